#pragma once
// The forms handed to the code below them: the main window as the texts, records, dialogs and callbacks see it
// (app/desktop/MainWindowView.h), the desktop form as the dialogs see it (app/dialogs/DesktopHost.h) and the line
// slots the profile dialog offers. Each is looked up through the global form references when it is asked for, so
// that what runs while a form is being made, or after it went, finds none.
namespace app {

// Called by the skin engine's unit, before any form exists, and again by CreateForms. GUI thread; calling it
// again changes nothing.
void ConnectFormsBelow();

}  // namespace app
