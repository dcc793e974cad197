/*
 * Lets the user edit a list of names in a modal dialog, with the list box as the only store while
 * it is open. The caller fills it through SetLines, runs ShowModal and reads Lines afterwards;
 * nothing here saves the list, so it is up to the caller to ignore the lines after a cancel. The
 * handlers pass the default button between Block and OK, so Enter first adds the typed name and
 * then confirms.
 */
#include "app/dialogs/BlockedUsersForm.h"

#include <QListWidget>
#include <QString>

#include "base/SysUtils.h"

namespace app {

TQVO_BlockedUsers::TQVO_BlockedUsers(ui::Component* owner)
    : TQVO_DialogFrame(owner, "QVO_BlockedUsers", TDialogCommands::Nowhere, true) {
  SetCaption("Blocked users");
  SetBounds(0, 0, 360, 392);
  L_Title = MakeControl<ui::TLabel>("L_Title", 16, 12, 328, 20);
  L_Title->SetCaption("Manage Blocked Users");
  L_Info = MakeControl<ui::TLabel>("L_Info", 16, 40, 328, 32);
  L_Info->SetWordWrap(true);
  // Blocking matches whole names and numbers only: the explanation says so.
  L_Info->SetCaption("People on this list cannot call you, write to you or see when you are online.");
  Label2 = MakeControl<ui::TLabel>("Label2", 16, 80, 228, 16);
  Label2->SetCaption("Blocked users:");
  LB_BlockedUsers = MakeControl<ui::TListBox>("LB_BlockedUsers", 16, 100, 228, 180);
  LB_BlockedUsers->ListWidget()->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Rows stay in the order they were added; B_BlockClick counts on this when it takes Count() - 1
  // as the row it has just appended.
  LB_BlockedUsers->ListWidget()->setSortingEnabled(false);
  B_Unblock = MakeControl<ui::TButton>("B_Unblock", 252, 100, 92, 28);
  B_Unblock->SetCaption("Unblock user");
  Label1 = MakeControl<ui::TLabel>("Label1", 16, 290, 228, 16);
  Label1->SetCaption("Block this user:");
  E_BlockUser = MakeControl<ui::TEdit>("E_BlockUser", 16, 310, 228, 24);
  B_Block = MakeControl<ui::TButton>("B_Block", 252, 308, 92, 28);
  B_Block->SetCaption("Block user");
  B_OK = MakeControl<ui::TButton>("B_OK", 168, 350, 84, 28);
  B_OK->SetCaption("OK");
  B_Cancel = MakeControl<ui::TButton>("B_Cancel", 260, 350, 84, 28);
  B_Cancel->SetCaption("Cancel");
  B_Cancel->SetCancel(true);

  E_BlockUser->OnChange = [this](ui::Component&) { E_BlockUserChange(); };
  B_Block->OnClick = [this](ui::Component&) { B_BlockClick(); };
  B_Unblock->OnClick = [this](ui::Component&) { B_UnblockClick(); };
  B_OK->OnClick = [this](ui::Component&) { SetModalResult(ui::mrOk); };
  B_Cancel->OnClick = [this](ui::Component&) { SetModalResult(ui::mrCancel); };
  OnShow = [this](ui::Component&) { E_BlockUser->setFocus(); };
  FormCreate();
  // Enter blocks what is typed; until then it confirms.
  B_OK->SetDefault(false);
  B_Block->SetDefault(true);
}

void TQVO_BlockedUsers::E_BlockUserChange() {
  B_OK->SetDefault(false);
  B_Block->SetDefault(true);
}

void TQVO_BlockedUsers::B_BlockClick() {
  const std::string entry = base::Trim(E_BlockUser->Text());
  E_BlockUser->SetText(entry);
  // Input of spaces only ends here: the box is left empty, nothing is added and the default button
  // stays as it was.
  if (entry.empty()) return;
  const QString wanted = QString::fromStdString(entry);
  int line = -1;
  for (int i = 0; i < LB_BlockedUsers->Count() && line < 0; ++i)
    if (QString::fromStdString(LB_BlockedUsers->Item(i)).compare(wanted, Qt::CaseInsensitive) == 0) line = i;
  if (line < 0) {
    LB_BlockedUsers->AddItem(entry);
    line = LB_BlockedUsers->Count() - 1;
  }
  QListWidget* list = LB_BlockedUsers->ListWidget();
  // setSelected adds to an extended selection, so without clearing, a following Unblock would also
  // delete rows picked earlier.
  list->clearSelection();
  LB_BlockedUsers->SetItemIndex(line);
  list->item(line)->setSelected(true);
  E_BlockUser->SetText("");
  // Comes after emptying the box, because an OnChange raised by that would hand the default back
  // to Block.
  B_Block->SetDefault(false);
  B_OK->SetDefault(true);
}

std::vector<int> TQVO_BlockedUsers::SelectedLines() const {
  std::vector<int> lines;
  QListWidget* list = LB_BlockedUsers->ListWidget();
  for (int i = 0; i < list->count(); ++i)
    if (list->item(i)->isSelected()) lines.push_back(i);
  return lines;
}

void TQVO_BlockedUsers::B_UnblockClick() {
  const std::vector<int> lines = SelectedLines();
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) delete LB_BlockedUsers->ListWidget()->takeItem(*it);
}

void TQVO_BlockedUsers::SetLines(const std::vector<std::string>& Lines) { LB_BlockedUsers->SetItems(Lines); }

std::vector<std::string> TQVO_BlockedUsers::Lines() {
  std::vector<std::string> lines;
  for (int i = 0; i < LB_BlockedUsers->Count(); ++i) lines.push_back(LB_BlockedUsers->Item(i));
  return lines;
}

std::unique_ptr<TBlockedUsersDialog> MakeBlockedUsersDialog() { return std::make_unique<TQVO_BlockedUsers>(nullptr); }

}  // namespace app
