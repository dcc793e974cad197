// The main window's commands and its closing.
#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <cctype>

#include "app/desktop/DesktopTexts.h"
#include "app/forms/MainWindow.h"
#include "base/settings/RegSettings.h"
#include "base/sys/AppSound.h"
#include "ui/controls/Label.h"
#include "ui/forms/SkinEngine.h"
#include "ui/standard/Buttons.h"
#include "ui/standard/Menus.h"

namespace app {

namespace {

// The part of a command before its first ":", in upper case.
std::string CommandVerb(const std::string& Command) {
  std::string verb = Command.substr(0, Command.find(':'));
  for (char& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return verb;
}

}  // namespace

void TQVO_Form_Main::HandleCommand(ui::Component* Sender, const std::string& ControlName,
                                   const std::string& Command, std::string& Response, bool& Handled) {
  // Every command is logged on its way in and out, whether a control, a key, the handset or the program sent it.
  Log(7, "", {"MainForm.HandleCommand", "in", "cmd=" + Command, "ctrl=" + ControlName});
  RouteCommand(Sender, ControlName, Command, Response, Handled);
  Log(7, "", {"MainForm.HandleCommand", "out", "res=" + Response});
}

void TQVO_Form_Main::RouteCommand(ui::Component* Sender, const std::string& ControlName, const std::string& Command,
                                  std::string& Response, bool& Handled) {
  if (DispatchCommand(Sender, ControlName, Command, Response)) {
    Handled = true;
    return;
  }
  // What no dispatcher entry knows: links ("START:") open through the window's own handler.
  HandleCommand_Global(dynamic_cast<ui::TQelSkinEngine*>(Sender), ControlName, Command, Response, Handled);
  if (Handled) return;
  // The tray belongs to this window: "CLOSE" sends the program there, and "QUIT" takes the icon away before the
  // engine's own QUIT closes the window.
  const std::string verb = CommandVerb(Command);
  if (verb == "CLOSE") {
    GoToTray();
    Handled = true;
  } else if (verb == "QUIT") {
    DeleteTrayIcon();
  }
}

void TQVO_Form_Main::HandleCommand(const std::string& Command) {
  if (CommandTrace) CommandTrace(Command);
  if (skinEngine_ != nullptr) {
    // Through the skin engine, as a control's command goes: what the window leaves runs as the engine's own.
    skinEngine_->DoCommand("", Command);
  } else {
    std::string response;
    bool handled = false;
    HandleCommand(nullptr, "", Command, response, handled);
  }
}

void TQVO_Form_Main::FormClose(ui::TCloseAction&) {
  if (isMinimized()) showNormal();
  Show();
  auto settings = base::AppRegIniFile();
  settings->WriteInteger("winpos\\MainForm", "x", Left());
  settings->WriteInteger("winpos\\MainForm", "y", Top());
  Hide();
  const Qt::KeyboardModifiers mods =
      ModifiersSource ? ModifiersSource() : QGuiApplication::queryKeyboardModifiers();
  if (!(mods & Qt::ShiftModifier) || !(mods & Qt::ControlModifier) || skinEngine_ == nullptr) return;
  // Writes the skin back as the skin alone: without the window's own parts, the debug menu and the texts the
  // program put into the status lines.
  FreeNonSkinComponents();
  for (const char* name : {"L_Status", "L_Info"}) {
    if (auto* label = Find<ui::TLabel>(name)) {
      label->SetCaption("");
      label->SetCommand("");
    }
  }
  // A package that cannot be written (a read-only program folder) is logged; the window closes all the same.
  skinEngine_->SaveSkinAtClose(ui::SkinEnginePackagePath());
}

void TQVO_Form_Main::FreeNonSkinComponents() {
  if (auto* background = Find<ui::Control>("IMG_Background"); background && background->PopupMenu() == PopupMenu_Debug)
    background->SetPopupMenu(nullptr);
  for (const char* name : {"XQTRefresh1", "XQTRefreshglobalID1", "DumpObjectInfoStats1"})
    delete FindComponentDeep(name);
  delete PopupMenu_Debug;
  PopupMenu_Debug = nullptr;
  delete Button_Default;
  Button_Default = nullptr;
  delete Button_Cancel;
  Button_Cancel = nullptr;
  if (Timer1 != nullptr) {
    Timer1->stop();
    delete Timer1;
    Timer1 = nullptr;
  }
  StringResource.reset();
}

}  // namespace app
