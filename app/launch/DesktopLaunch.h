#pragma once
// TDesktopLaunch: the desktop's start. Its start-up timer's first tick puts the desktop in the logged-out state,
// loads the terminal plug-ins and, with nobody logged in, has the login dialog ask for an account; it keeps what
// the command line handed over for later (the link suffix, the server and a number to dial once logged in) and
// frees the terminal plug-ins it loaded when the desktop goes. What it needs of the rest of the desktop it reaches
// through TDesktopLaunchHost.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/desktop/DesktopComponent.h"

class QTimer;

namespace ui {
class Component;
class Form;
}  // namespace ui

namespace app {

class TLibraryLoader;
class TQVO_KZT_Library;
class TTerminalList;

// What the start needs of the rest of the desktop.
struct TDesktopLaunchHost {
  // The URL check starts; the desktop goes to its logged-out state; whether an account is logged in already.
  virtual void StartUrlCheck() = 0;
  virtual void EnterLoggedOut() = 0;
  virtual bool AccountLoggedIn() const = 0;
  // Tells the user (a message box) what went wrong at start.
  virtual void ShowStartMessage(const std::string& Text) = 0;

 protected:
  ~TDesktopLaunchHost() = default;
};

class TDesktopLaunch : public TDesktopComponent {
 public:
  // Terminals: the list the loaded terminal plug-ins join. Owner: the form that owns the start-up timer.
  TDesktopLaunch(const TDesktopContext& Context, TDesktopLaunchHost& Host, TTerminalList& Terminals,
                 ui::Form& Owner);
  ~TDesktopLaunch() override;

  // The start-up timer (100 ms; the desktop starts it when its creation ends) and its handler: only the first
  // tick does anything, and a tick while one runs (a modal login dialog serves the timer) returns at once.
  QTimer* QVO_StartupTimer = nullptr;
  void QVO_StartupTimerHandler();
  // Where the terminal plug-ins are looked for: the desktop sets the program folder at creation; tests name another.
  std::string PluginFolder;
  // Creation point of the login dialog (modal; cancelling it at start ends the program). Without one the start
  // asks for no login.
  std::function<std::unique_ptr<ui::Form>(ui::Component* Owner)> CreateLoginDialog;

  // What the command line handed over: the suffix of the program's links, the server the account form offers,
  // and a number or call link to dial once the log-in has succeeded (the last one given wins).
  std::string LinkSuffix;
  std::string CommandLineServer;
  std::string DialAfterLogin;

  // Takes the terminal plug-ins off the list and frees them, last first.
  void FreeTerminals();

 private:
  void LoadTerminalPlugins();
  // Tells the user (message box and log) what was found damaged and set aside at start, and when this start runs
  // without the single-instance guard.
  void ShowStartupProblems();

  TDesktopLaunchHost& host_;
  TTerminalList& terminals_;
  bool busy_ = false;
  bool firstTick_ = true;
  std::unique_ptr<TLibraryLoader> pluginLoader_;
  std::vector<std::unique_ptr<TQVO_KZT_Library>> ownedTerminals_;
};

}  // namespace app
