#pragma once
// A start-up measurement point for benchmarks and process tests: when the environment variable QUILLET_SHOWN_FD
// names an open file descriptor, the program writes "shown\n" to it once, when its main window is first shown,
// and closes it. Without the variable nothing happens.
namespace app {

void ReportMainWindowShown();

}  // namespace app
