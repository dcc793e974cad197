#pragma once
// The end of a desktop session (or a kill from a terminal) reaches the program as SIGTERM, SIGINT or SIGHUP. The
// program then leaves its message loop normally, so the forms go in their order and the log writes what it holds,
// instead of the process ending mid-way.
namespace app {

// Installs the handlers. When one of the signals arrives, the log says which, open modal dialogs are closed, and the
// main form is closed as a user's quit closes it (its close steps keep the window's place), which asks the
// application to end (ui::Application::Terminate): the loop ends with code 0, after a log-off when one is needed.
// Call once, on the GUI thread, after the application object exists.
void InstallEndSignals();

}  // namespace app
