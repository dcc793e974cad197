#include "app/forms/AccountForm.h"

namespace app {

TQVO_AccountForm::TQVO_AccountForm(ui::Component* owner) : ui::Form(owner) {
  SetName("QVO_AccountForm");
  SetCaption("Log in");
  SetBorderStyle(ui::TBorderStyle::bsDialog);
  SetBounds(0, 0, 360, 300);
}

}  // namespace app
