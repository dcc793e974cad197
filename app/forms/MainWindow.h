#pragma once
// TQVO_Form_Main: the skinned main window, the first form the program makes and so its main form (closing it ends
// the message loop). Making it loads the skin and reads the start switches; each step that needs the desktop
// form checks DesktopForm first, since the desktop form is made after it.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/startup/StartSwitches.h"
#include "ui/core/Form.h"

class QTimer;

namespace ui {
class TQelSkinEngine;
}

namespace app {

class TQVO_Form_Main : public ui::Form {
 public:
  // Makes the window and runs its creation steps for the command line (program path first). An exception of a
  // step ends the creation at that step: it is logged and handed to the application (which shows it unless
  // message boxes are off); the window still exists and Started stays false.
  TQVO_Form_Main(ui::Component* owner, std::vector<std::string> commandLine);
  ~TQVO_Form_Main() override;

  std::string ClassName() const override { return "TQVO_Form_Main"; }

  // True once every creation step has run; the window's timer does nothing while it is false.
  bool Started() const { return started_; }
  const TStartSwitches& Switches() const { return switches_; }
  // 1 (normal) or 7 (minimised without activation, "/minimized").
  int ShowCommand() const { return showCommand_; }
  // Set by "/minimized": the window goes to the tray on its first timer tick.
  bool GoToTrayOnFirstTick() const { return toTrayOnFirstTick_; }
  ui::TQelSkinEngine* SkinEngine() const { return skinEngine_; }
  // The SIP response texts, "code=text" in lookup order: each listed code comes before the one-digit line of its
  // response class. Several texts carry a trailing blank, as stored.
  static const std::vector<std::string>& SIPErrorCodes();

  // Shows the window as its show command says.
  void ShowAsCommanded();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FormCreate();
  void ReadSwitches();

  std::vector<std::string> commandLine_;
  ui::TQelSkinEngine* skinEngine_ = nullptr;  // owned by the form
  TStartSwitches switches_;
  bool started_ = false;
  int showCommand_ = kShowNormal;
  bool toTrayOnFirstTick_ = false;
  bool shownReported_ = false;

  // ---- links, commands from a later start (MainLinks.cpp, SecondStartCommands.cpp) ----
 public:
  // The handler of the commands no dispatcher entry knows, and the skin handler of most dialogs. It takes every
  // "START:" command (ignoring case): Handled becomes true for those and false for anything else, which is left
  // to the skin engine's built-in commands. A link that is an http:// or https:// address gets the interface
  // language ("lang=") and the start switch "-urlsuffix" in its query, its placeholders replaced, and opens in
  // the desktop's browser as one argument, never through a shell; any other link is ignored. Response is not
  // changed; an error is logged, never shown.
  void HandleCommand_Global(ui::TQelSkinEngine* Sender, const std::string& ControlName, const std::string& Command,
                            std::string& Response, bool& Handled);
  // One step of the window's timer: the command line a later start left in the instance block is taken (once)
  // and carried out. Nothing before the window has started.
  void TakeSecondStartCommand();
  // Carries out one command line of a start (program path first): its first argument becomes a dispatcher
  // command, or a test switch (those only with "/debug") acts on the desktop form. Errors are logged.
  void RunSecondStartLine(const std::string& CommandLine);
  // The interface language's two-letter code, as links carry it.
  std::string LinkLanguage() const;  // stand-in (lead reconciles): entry 2 of the window's text table
  // The dispatcher.
  void HandleCommand(const std::string& Command);  // stand-in (lead reconciles)
  // Sees every command that reaches HandleCommand (tests watch the dispatcher through it).
  std::function<void(const std::string& Command)> CommandTrace;  // stand-in (lead reconciles)

 private:
  // stand-in (lead reconciles): calls TakeSecondStartCommand every 100 ms until the window's own timer does.
  QTimer* StartSecondStartTimer();
  QTimer* secondStartTimer_ = StartSecondStartTimer();
  // ---- end links, commands from a later start ----
};

}  // namespace app
