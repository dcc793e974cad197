#pragma once
// The program-wide references of the three long-lived forms and the debug switch. The forms are made in this
// order by the start-up and freed in the reverse order; code that runs while the main window is made finds
// DesktopForm still null and leaves out what needs it.
namespace app {

class TQVO_Form_Main;
class TQVO_MainDesktopForm;
class TQVO_LinesForm;

extern TQVO_Form_Main* MainWindow;
extern TQVO_MainDesktopForm* DesktopForm;
extern TQVO_LinesForm* LinesWindow;

// Set by "/debug" or "-debug" on the command line. Read on the GUI thread only.
extern bool DebugMode;

}  // namespace app
