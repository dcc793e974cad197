#pragma once
// The start of the main program: the fixed order in which its units start before any window exists, the main
// block that makes the three long-lived forms and runs the message loop, and the way out.
//
// A second start of the program ends in step 2 with exit code 13, before the application object, any window,
// setting or log line of its own exists.
#include <string>
#include <vector>

namespace app {

class TQVO_MainDesktopForm;

// The unit start-ups, in the order RunProgram calls them. Step 3, the form library, is the application object.
void InitBaseCore();                     // 1: program folder, main thread, first registry base path
void InitInstanceGuard();                // 2: a second start ends here with exit code 13
void InitRegistryBasePath();             // 4: "\Software\<program name>"
void InitTempFilesAndDebugHook();        // 5
void InitSockets(const std::string& commandLineText);  // 6: "-nolocks" sets the sockets' no-locks switch
void InitTranslation(const std::vector<std::string>& commandLine);  // 7
void InitBitmapCacheAndLogFolder();      // 8: the log manager and its folder
void InitSkinEngineUnit();               // 9
void InitFrameworkBaseClasses();         // 10
void InitObjectStatistics();             // 11
void InitOsInformation();                // 12
void InitAuthorizeSubscriptionForms();   // 13
void InitCodecAndBindingUnits();         // 14
void InitSoundUnit();                    // 14a: the process's sound player, also for the sound events
void InitDesktopFormUnit();              // 15

// Main block: makes the main window (the application's main form), the desktop form and the lines window, in
// that order, into MainWindow, DesktopForm and LinesWindow, hands each form the others it works with, and shows
// the main window as its show command says. commandLine: the program path first, then the arguments.
void CreateForms(const std::vector<std::string>& commandLine);
// Puts Form (null: none) in the desktop form's place, owned here from now on, and hands it to the main window.
// The form it replaces is taken from the main window first, then freed (the same form again changes nothing).
// Tests put forms of their own in with it.
void ReplaceDesktopForm(TQVO_MainDesktopForm* Form);
// Frees the lines window and the desktop form, then the main window. Harmless when nothing is made.
void DestroyForms();

// main(): every step above, the message loop until the main window closes, then the forms and the units go.
int RunProgram(int argc, char** argv);

}  // namespace app
