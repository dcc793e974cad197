#pragma once
// TQVO_LinesForm: the lines window, made third by the start-up. Its skin and line slots arrive with the lines
// window's own issue.
#include <string>

#include "ui/core/Form.h"

namespace app {

class TQVO_LinesForm : public ui::Form {
 public:
  explicit TQVO_LinesForm(ui::Component* owner);
  ~TQVO_LinesForm() override;

  std::string ClassName() const override { return "TQVO_LinesForm"; }
};

}  // namespace app
