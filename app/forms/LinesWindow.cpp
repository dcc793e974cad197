/*
 * Runs a window filled by its skin. Construction creates the skin engine, points its commands at
 * HandleCommand, loads the skin, then sets the texts and the close handler. A command travels from
 * this engine through HandleCommand to the OnCommand of the main window's engine. Showing the
 * window fits it to the work area and refreshes the line slots; closing only hides it, so one
 * object serves many showings.
 */
#include "app/forms/LinesWindow.h"

#include <QShowEvent>

#include "app/desktop/DesktopTexts.h"
#include "app/desktop/FormTexts.h"
#include "app/forms/DesktopForm.h"
#include "app/forms/MainWindow.h"
#include "base/Exceptions.h"
#include "ui/core/Cursors.h"
#include "ui/forms/SkinEngine.h"
#include "ui/graphics/Drawing.h"

namespace app {

TQVO_LinesForm::TQVO_LinesForm(ui::Component* owner, TQVO_Form_Main* Main) : ui::Form(owner), main_(Main) {
  SetName("QVO_LinesForm");
  resize(554, 292);
  FormCreate();
}

TQVO_LinesForm::~TQVO_LinesForm() = default;

void TQVO_LinesForm::FormCreate() {
  ui::WaitCursor hourGlass;
  skinEngine_ = new ui::TQelSkinEngine(this);
  skinEngine_->OnCommand = [this](ui::TQelSkinEngine& sender, const std::string& control, const std::string& command,
                                  std::string& response, bool& handled) {
    HandleCommand(sender, control, command, response, handled);
  };
  // A failed load is caught here so that the constructor still finishes, with skinEngine_ set;
  // FormClose uses that pointer without a test.
  try {
    skinEngine_->LoadSkinFromFile(ui::SkinEnginePackagePath());
  } catch (const std::exception& e) {
    // The window stays as designed: empty.
    Log(1, "", {"LinesForm.FormCreate", "EXCEPTION", base::ExceptionClassName(e), base::ExceptionMessage(e)});
  }
  PrepareFormTexts(*this);
  OnClose = [this](ui::Component&, ui::TCloseAction& action) { FormClose(action); };
}

void TQVO_LinesForm::HandleCommand(ui::TQelSkinEngine& Sender, const std::string& ControlName,
                                   const std::string& Command, std::string& Response, bool& Handled) {
  Log(7, "", {"MainForm.HandleCommand", "in", "cmd=" + Command, "ctrl=" + ControlName});
  try {
    // An unset OnCommand would throw when called, so it is tested too. With no dispatcher,
    // Response and Handled stay as the caller set them.
    if (main_ != nullptr && main_->SkinEngine() != nullptr && main_->SkinEngine()->OnCommand)
      main_->SkinEngine()->OnCommand(Sender, ControlName, Command, Response, Handled);
  } catch (...) {
    Log(1, "", {"MainForm.HandleCommand", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
  Log(7, "", {"MainForm.HandleCommand", "out", "res=" + Response});
}

void TQVO_LinesForm::FormClose(ui::TCloseAction& Action) {
  const Qt::KeyboardModifiers held = HeldModifiers ? HeldModifiers() : Qt::NoModifier;
  if ((held & Qt::ShiftModifier) && (held & Qt::ControlModifier))
    skinEngine_->SaveSkinAtClose(SkinSavePath.empty() ? ui::SkinEnginePackagePath() : SkinSavePath);
  Action = ui::TCloseAction::caHide;
}

void TQVO_LinesForm::showEvent(QShowEvent* event) {
  ui::Form::showEvent(event);
  // Spontaneous show events come from the window system, such as a restore after minimizing; they
  // need no new fit or refresh.
  if (event->spontaneous()) return;
  ui::FitFormToWorkArea(*this);
  if (main_ != nullptr && main_->Desktop() != nullptr) main_->Desktop()->RefreshLineSlots();
}

}  // namespace app
