#include "app/forms/DesktopForm.h"

namespace app {

TQVO_MainDesktopForm::TQVO_MainDesktopForm(ui::Component* owner) : ui::Form(owner) {
  SetName("QVO_MainDesktopForm");
}

TQVO_MainDesktopForm::~TQVO_MainDesktopForm() = default;

}  // namespace app
