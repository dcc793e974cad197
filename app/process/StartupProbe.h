#pragma once
// Start-up measurement points for benchmarks and process tests: when the environment variable QUILLET_SHOWN_FD
// names an open file descriptor, the program writes "shown\n" to it once, when its main window is first shown,
// and closes it; QUILLET_LOGIN_SHOWN_FD likewise gets "login\n" when the login dialog is first shown. Without the
// variables nothing happens.
namespace app {

void ReportMainWindowShown();
void ReportLoginFormShown();

// The GUI thread's event loop as a test sees it: when QUILLET_STALL_FD names an open file descriptor, a timer of
// 20 ms runs on the loop from the call on, and every gap of 50 ms or more between two of its ticks is written to
// the descriptor as a line "<end> <gap>" (milliseconds; <end> on the monotonic clock, which the test shares).
// Without the variable nothing happens. Call on the GUI thread once the application object exists.
void StartStallProbe();

}  // namespace app
