/*
 * Carries a dialog from creation to closing. The constructor sets the window's frame and the close
 * handler; a derived constructor makes its controls and then calls FormCreate, because the skin
 * load works on controls that exist. The engine made there serves the commands, the help key and
 * the save at close. On closing, the derived class's step runs first and the write-back of the
 * skin follows.
 */
#include "app/dialogs/DialogFrame.h"

#include <QGuiApplication>

#include "app/desktop/FormTexts.h"
#include "platform/ThreadSafety.h"
#include "ui/graphics/Drawing.h"

namespace app {

namespace {

// GUI thread only, like the dialogs; the lock keeps a test's probe and a reader apart all the same.
platform::Mutex gProbeLock;
std::function<Qt::KeyboardModifiers()> gModifierProbe TS_GUARDED_BY(gProbeLock);

}  // namespace

TQVO_DialogFrame::TQVO_DialogFrame(ui::Component* owner, const std::string& name, TDialogCommands commands,
                                   bool savesSkinAtClose)
    : ui::Form(owner), commands_(commands), savesSkinAtClose_(savesSkinAtClose) {
  SetName(name);
  SetBorderStyle(ui::TBorderStyle::bsSingle);
  SetBorderIcons(ui::biSystemMenu);
  OnClose = [this](ui::Component&, ui::TCloseAction& action) { FrameClose(action); };
}

TQVO_DialogFrame::~TQVO_DialogFrame() = default;

void TQVO_DialogFrame::SetModifierProbe(std::function<Qt::KeyboardModifiers()> probe) {
  platform::Lock guard(gProbeLock);
  gModifierProbe = std::move(probe);
}

bool TQVO_DialogFrame::ShiftAndCtrlHeld() {
  std::function<Qt::KeyboardModifiers()> probe;
  {
    platform::Lock guard(gProbeLock);
    // The probe is copied under the lock and called after its release, so the lock is not held
    // while a caller's function runs.
    probe = gModifierProbe;
  }
  const Qt::KeyboardModifiers held = probe ? probe() : QGuiApplication::queryKeyboardModifiers();
  return held.testFlag(Qt::ShiftModifier) && held.testFlag(Qt::ControlModifier);
}

void TQVO_DialogFrame::FormCreate() {
  skinEngine_ = new ui::TQelSkinEngine(this);
  switch (commands_) {
    case TDialogCommands::Global: skinEngine_->OnCommand = DialogGlobalCommand; break;
    case TDialogCommands::Own:
      skinEngine_->OnCommand = [this](ui::TQelSkinEngine& sender, const std::string& controlName,
                                      const std::string& command, std::string& response, bool& handled) {
        OwnCommand(sender, controlName, command, response, handled);
      };
      break;
    case TDialogCommands::Nowhere: break;
  }
  // F1 goes to the engine's help whatever the skin connects.
  OnHelp = [this](uint16_t, intptr_t, bool& callHelp) { return skinEngine_->HandleHelp(0, 0, callHelp); };
  // The command and help routes are set before the load, so a dialog that catches a failed load
  // still has both.
  skinEngine_->LoadSkinFromFile(ui::SkinEnginePackagePath());
  PrepareFormTexts(*this);
}

void TQVO_DialogFrame::OwnCommand(ui::TQelSkinEngine&, const std::string&, const std::string&, std::string&,
                                  bool&) {}

void TQVO_DialogFrame::DialogClose(ui::TCloseAction&) {}

void TQVO_DialogFrame::FrameClose(ui::TCloseAction& action) {
  DialogClose(action);
  // The engine is null when a dialog closes without FormCreate having run. The keys are asked
  // last, so a dialog that does not save leaves the keyboard alone.
  if (!savesSkinAtClose_ || skinEngine_ == nullptr || !ShiftAndCtrlHeld()) return;
  BeforeSkinSave();
  // A program folder that cannot be written is the usual case here: the failure is logged, the closing goes on.
  skinEngine_->SaveSkinAtClose(ui::SkinEnginePackagePath());
}

void TQVO_DialogFrame::showEvent(QShowEvent* event) {
  ui::Form::showEvent(event);
  ui::FitFormToWorkArea(*this);
}

}  // namespace app
