#pragma once
// TQVO_AccountForm: the login dialog. The desktop form shows it modally at start-up while nobody is logged in;
// anything but OK ends the program. Its account fields and the login itself arrive with the dialog's own part;
// until then it can only be closed, which cancels it.
#include <string>

#include "ui/core/Form.h"

namespace app {

class TQVO_AccountForm : public ui::Form {
 public:
  explicit TQVO_AccountForm(ui::Component* owner);
  std::string ClassName() const override { return "TQVO_AccountForm"; }

  // Set by whoever opens it: 0 no automatic login, 1 log in on the first tick; ForceLogin logs in even when the
  // account did not change; PasswordText fills the password edit.
  int AutoLoginTick = 0;
  bool ForceLogin = false;
  std::string PasswordText;
};

}  // namespace app
