#pragma once
// TQVO_MessageBoxForm: a title and a message with an OK button. ShowMessageBoxForm shows one modally; a skin
// saved from it keeps the designed texts, not the message of the moment.
#include <string>

#include "app/dialogs/DialogFrame.h"
#include "ui/controls/Label.h"
#include "ui/standard/Buttons.h"

namespace app {

class TQVO_MessageBoxForm : public TQVO_DialogFrame {
 public:
  explicit TQVO_MessageBoxForm(ui::Component* owner);

  ui::TLabel* L_Title;
  ui::TLabel* L_Notice;
  ui::TButton* B_OK;

 protected:
  void BeforeSkinSave() override;
};

// Makes a message box without owner, shows Caption and Text (as plain text) modally and frees it.
void ShowMessageBoxForm(const std::string& Caption, const std::string& Text);

}  // namespace app
