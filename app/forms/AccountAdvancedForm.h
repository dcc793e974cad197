#pragma once
// TQVO_AccountAdvancedForm: the SIP and web credentials of the login dialog, each pair in a group of its own with
// its caption. While "same settings" is ticked the web fields are read-only, take a muted colour and follow the SIP
// fields.
#include "app/dialogs/DialogFrame.h"
#include "ui/controls/Label.h"
#include "ui/core/Colors.h"
#include "ui/standard/Buttons.h"
#include "ui/standard/Edit.h"
#include "ui/standard/Shapes.h"

namespace app {

class TQVO_AccountAdvancedForm : public TQVO_DialogFrame {
 public:
  explicit TQVO_AccountAdvancedForm(ui::Component* owner);

  ui::TLabel* Ltitle;
  // The two groups: a frame and its caption each.
  ui::TBevel* GB_SIP;
  ui::TLabel* L_SIP;
  ui::TBevel* GB_WEB;
  ui::TLabel* L_WEB;
  ui::TLabel* L_SIP_Username;
  ui::TEdit* E_SIP_Username;
  ui::TLabel* L_SIP_Password;
  ui::TEdit* E_SIP_Password;
  ui::TLabel* L_WEB_Username;
  ui::TEdit* E_WEB_Username;
  ui::TLabel* L_WEB_Password;
  ui::TEdit* E_WEB_Password;
  ui::TCheckBox* CB_WEB_Same;
  ui::TButton* B_OK;
  ui::TButton* B_Cancel;

  void FormShow();
  // Applies the same-settings rule to the web fields.
  void ApplySameSettings();

 private:
  ui::TColor editable_ = ui::clWindow;
};

}  // namespace app
