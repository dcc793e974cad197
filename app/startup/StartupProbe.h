#pragma once
// Start-up measurement points for benchmarks and process tests: when the environment variable QUILLET_SHOWN_FD
// names an open file descriptor, the program writes "shown\n" to it once, when its main window is first shown,
// and closes it; QUILLET_LOGIN_SHOWN_FD likewise gets "login\n" when the login dialog is first shown. Without the
// variables nothing happens.
namespace app {

void ReportMainWindowShown();
void ReportLoginFormShown();

}  // namespace app
