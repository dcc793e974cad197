#pragma once
// TQVO_LinesForm: the lines window, made third by the start-up and hidden until asked for. It has no controls of
// its own: the skin builds them, line slots most of all, and every command of its skin goes to the main window's
// dispatcher, so a slot behaves here exactly as on the main window.
#include <QGuiApplication>
#include <functional>
#include <string>

#include "ui/core/Form.h"

namespace ui {
class TQelSkinEngine;
}

namespace app {

class TQVO_Form_Main;

class TQVO_LinesForm : public ui::Form {
 public:
  // Loads the skin (a package that cannot be read leaves the window empty) and its texts. Main: the main window its
  // commands go to (and through it the desktop form its slots show), from the start-up; null: the commands go
  // nowhere.
  TQVO_LinesForm(ui::Component* owner, TQVO_Form_Main* Main);
  ~TQVO_LinesForm() override;

  std::string ClassName() const override { return "TQVO_LinesForm"; }
  ui::TQelSkinEngine* SkinEngine() const { return skinEngine_; }

  // The skin engine's command handler: logs the command and hands it unchanged to the main window's skin command
  // handler (its dispatcher). Errors of the dispatcher are logged and go no further.
  void HandleCommand(ui::TQelSkinEngine& Sender, const std::string& ControlName, const std::string& Command,
                     std::string& Response, bool& Handled);

  // Where closing with Shift and Ctrl held saves the skin: the program's package unless a test names another.
  std::string SkinSavePath;
  // The modifier keys held while the window closes; the keyboard's unless a test gives its own.
  std::function<Qt::KeyboardModifiers()> HeldModifiers = [] { return QGuiApplication::queryKeyboardModifiers(); };

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FormCreate();
  // Closing hides the window; with Shift and Ctrl held the skin is saved first (a failed save is logged).
  void FormClose(ui::TCloseAction& Action);

  ui::TQelSkinEngine* skinEngine_ = nullptr;  // owned by the form
  TQVO_Form_Main* main_ = nullptr;
};

}  // namespace app
