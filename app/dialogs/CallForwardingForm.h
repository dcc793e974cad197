#pragma once
// TQVO_CFForm: edits one of the three call-forwarding services (kind 1 unconditional, 2 busy, 3 no answer). The
// box "enable" follows the address as it is typed; OK sets the service, with an empty address when the box is
// not ticked.
#include <functional>
#include <string>

#include "app/dialogs/DialogFrame.h"
#include "ui/controls/Label.h"
#include "ui/standard/Buttons.h"
#include "ui/standard/Edit.h"

namespace app {

// The service code of the kind last shown: "CFU", "CFB" or "CFNR".
extern std::string CallForwardingService;

class TQVO_CFForm : public TQVO_DialogFrame {
 public:
  // Kind: 1, 2 or 3 (the tag of the desktop form's forwarding menu item).
  TQVO_CFForm(ui::Component* owner, int Kind);

  ui::TLabel* L_Title;
  ui::TLabel* L_Info;
  ui::TLabel* L_NumberExample;
  ui::TCheckBox* CB_Enable;
  ui::TEdit* E_Address;
  ui::TButton* B_OK;
  ui::TButton* B_Cancel;
  std::string PreviousAddress;

  // The desktop form's setService (service, user, value, server, password) by default; tests set their own. The
  // dialog gives no password: the desktop adds the account's own.
  std::function<void(const std::string& Service, const std::string& User, const std::string& Value,
                     const std::string& Server, const std::string& Password)>
      SetService;

  int Kind() const { return kind_; }
  void FormShow();
  void E_AddressChange();
  void B_OKClick();

 private:
  int kind_;
};

// The forwarding dialog as the desktop form asks for it: Kind's dialog with Address filled, modal, then freed.
void RunForwardingDialog(int Kind, const std::string& Address);

}  // namespace app
