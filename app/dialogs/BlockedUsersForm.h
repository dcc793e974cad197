#pragma once
// TQVO_BlockedUsers: edits the list of blocked user names, one entry per line. Blocking adds the trimmed text of
// the box unless the list has it already (ignoring case) and selects its line; unblocking deletes the selected
// lines. Typing makes "Block" the default button, blocking gives it back to "OK".
#include <memory>
#include <string>
#include <vector>

#include "app/dialogs/ContactDialogs.h"
#include "app/dialogs/DialogFrame.h"
#include "ui/controls/Label.h"
#include "ui/standard/Buttons.h"
#include "ui/standard/Edit.h"
#include "ui/standard/Lists.h"

namespace app {

class TQVO_BlockedUsers : public TQVO_DialogFrame, public TBlockedUsersDialog {
 public:
  explicit TQVO_BlockedUsers(ui::Component* owner);

  ui::TLabel* L_Title;
  ui::TLabel* L_Info;
  ui::TLabel* Label1;  // "Block this user:"
  ui::TEdit* E_BlockUser;
  ui::TButton* B_Block;
  ui::TLabel* Label2;  // "Blocked users:"
  ui::TListBox* LB_BlockedUsers;
  ui::TButton* B_Unblock;
  ui::TButton* B_OK;
  ui::TButton* B_Cancel;

  void E_BlockUserChange();
  void B_BlockClick();
  void B_UnblockClick();
  // The selected lines' indexes, in order.
  std::vector<int> SelectedLines() const;

  void SetLines(const std::vector<std::string>& Lines) override;
  std::vector<std::string> Lines() override;
  ui::TModalResult ShowModal() override { return TQVO_DialogFrame::ShowModal(); }
};

// The desktop form's blocked-users dialog.
std::unique_ptr<TBlockedUsersDialog> MakeBlockedUsersDialog();

}  // namespace app
