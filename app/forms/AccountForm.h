#pragma once
// TQVO_AccountForm: the login dialog. The desktop form shows it modally at start-up while nobody is logged in;
// anything but OK ends the program. Its account fields and the login itself arrive with the dialog's own part;
// until then it can only be closed, which cancels it.
#include "ui/core/Form.h"

namespace app {

class TQVO_AccountForm : public ui::Form {
 public:
  explicit TQVO_AccountForm(ui::Component* owner);
  std::string ClassName() const override { return "TQVO_AccountForm"; }
};

}  // namespace app
