#pragma once
// The end of a desktop session (or a kill from a terminal) reaches the program as SIGTERM, SIGINT or SIGHUP. The
// program then leaves its message loop normally, so the forms go in their order and the log writes what it holds,
// instead of the process ending mid-way.
namespace app {

// Installs the handlers; the loop of the running application ends with code 0 when one of the signals arrives.
// Call once, on the GUI thread, after the application object exists.
void InstallEndSignals();

}  // namespace app
