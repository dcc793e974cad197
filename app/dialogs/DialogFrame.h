#pragma once
// TQVO_DialogFrame: what every dialog of the program shares. The dialog makes its controls with their designed
// names and a default place, then runs FormCreate, which makes the skin engine (owned by the form), points the
// engine's commands where the dialog's kind says, builds the form from the program's skin package (which places
// and paints the controls) and prepares the texts (brand words, translation).
//
//  - F1 asks the engine's help with an empty command and no data.
//  - Closing with Shift and Ctrl both held writes the form back into the skin package (dialogs that save at
//    close); a save that fails is logged and the dialog still closes.
//  - Becoming visible moves the window into the work area of its screen.
#include <QtCore/qnamespace.h>
#include <functional>
#include <string>

#include "ui/controls/FancyLabel.h"
#include "ui/core/Form.h"
#include "ui/forms/SkinEngine.h"

namespace app {

// Where the skin's commands of a dialog go.
enum class TDialogCommands {
  Global,   // the main window's global command handler
  Own,      // the dialog's own handler (OwnCommand)
  Nowhere,  // no handler: only the engine's built-in commands run
};

class TQVO_DialogFrame : public ui::Form {
 public:
  // `name` is the form's name as the skin knows it ("QVO_CFForm").
  TQVO_DialogFrame(ui::Component* owner, const std::string& name, TDialogCommands commands, bool savesSkinAtClose);
  ~TQVO_DialogFrame() override;

  std::string ClassName() const override { return "T" + Name(); }
  ui::TQelSkinEngine* SkinEngine() const { return skinEngine_; }
  TDialogCommands Commands() const { return commands_; }
  bool SavesSkinAtClose() const { return savesSkinAtClose_; }

  // The modifier keys held right now: the keyboard's state by default; tests set their own (an empty function
  // restores the default).
  static void SetModifierProbe(std::function<Qt::KeyboardModifiers()> probe);
  static bool ShiftAndCtrlHeld();

  // Makes a control of class T on the form with its designed name and place.
  template <class T>
  T* MakeControl(const std::string& name, int left, int top, int width, int height) {
    auto* c = new T(this);
    c->SetName(name);
    c->SetParent(this);
    c->SetBounds(left, top, width, height);
    return c;
  }
  // A label for a text from outside (a name, a file name, a peer's request): shown as written, an "&" included,
  // cut with ".." where its place ends (at `at`), and whole as its hint when cut. The layout keeps its size.
  ui::TQelFancyLabel* MakeOutsideTextLabel(const std::string& name, int left, int top, int width, int height,
                                           ui::TShortenAt at = ui::TShortenAt::End) {
    auto* label = MakeControl<ui::TQelFancyLabel>(name, left, top, width, height);
    label->SetAutoSize(false);
    label->SetShowAccelChar(false);
    label->SetShortenAt(at);
    return label;
  }

 protected:
  // The frame's part of the creation: engine, command route, skin, texts. An error of the skin or the texts
  // propagates to the dialog's maker; the steps after it are skipped.
  void FormCreate();
  // The dialog's own commands (TDialogCommands::Own); nothing by default.
  virtual void OwnCommand(ui::TQelSkinEngine& sender, const std::string& controlName, const std::string& command,
                          std::string& response, bool& handled);
  // Runs right before the form is written into the skin package at close.
  virtual void BeforeSkinSave() {}
  // The dialog's own close step, before the frame's; nothing by default.
  virtual void DialogClose(ui::TCloseAction& action);

  void showEvent(QShowEvent* event) override;

 private:
  void FrameClose(ui::TCloseAction& action);

  ui::TQelSkinEngine* skinEngine_ = nullptr;  // owned by the form
  TDialogCommands commands_;
  bool savesSkinAtClose_;
};

// The main window's global command handler as the dialogs reach it.
void DialogGlobalCommand(ui::TQelSkinEngine& sender, const std::string& controlName, const std::string& command,
                         std::string& response, bool& handled);

}  // namespace app
