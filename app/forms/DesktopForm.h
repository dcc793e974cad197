#pragma once
// TQVO_MainDesktopForm: the hidden form that drives login, calls, presence, chat, contacts and file transfer. Its
// start-up timer, work queue and handlers arrive with the issues that build them; the start-up makes it second.
#include <string>

#include "ui/core/Form.h"

namespace app {

class TQVO_MainDesktopForm : public ui::Form {
 public:
  explicit TQVO_MainDesktopForm(ui::Component* owner);
  ~TQVO_MainDesktopForm() override;

  std::string ClassName() const override { return "TQVO_MainDesktopForm"; }
};

}  // namespace app
