#pragma once
// Stand-ins for the program's skinned forms: a form named as the program names it (its class name without the
// leading "T"), carrying the controls its dialog designs before the skin is loaded.
#include <memory>
#include <string>
#include <vector>

#include "ui/core/Form.h"

namespace skintest {

struct DesignedControl {
  const char* name;
  const char* className;  // a class of the component registry
};

struct SkinnedForm {
  const char* name;       // "QVO_Form_Main", ...
  int borderStyle;        // what the skin must set
  std::vector<DesignedControl> designed;
};

// The skinned forms: the main window, the lines window, the dialogs and the network test.
const std::vector<SkinnedForm>& SkinnedForms();

class StubForm : public ui::Form {
 public:
  explicit StubForm(const std::string& name) : ui::Form(nullptr), className_("T" + name) { SetName(name); }
  std::string ClassName() const override { return className_; }

 private:
  std::string className_;
};

// The form with its designed controls, each on the form with a small default geometry.
std::unique_ptr<StubForm> MakeStubForm(const SkinnedForm& form);

}  // namespace skintest
