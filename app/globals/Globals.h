#pragma once
// The program-wide references of the three long-lived forms and the debug switch. The forms are made in this
// order by the start-up and freed in the reverse order. They are the start-up's: it hands each form the others it
// works with (the main window's Desktop(), the lines window's main window), and the forms reach them through those,
// null until handed in, so that code that runs while the main window is made leaves out what needs the others.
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
