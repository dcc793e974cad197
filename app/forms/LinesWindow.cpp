#include "app/forms/LinesWindow.h"

namespace app {

TQVO_LinesForm::TQVO_LinesForm(ui::Component* owner) : ui::Form(owner) { SetName("QVO_LinesForm"); }

TQVO_LinesForm::~TQVO_LinesForm() = default;

}  // namespace app
