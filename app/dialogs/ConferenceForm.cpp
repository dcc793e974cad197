/*
 * Lets the user move names between a contact list and a participant list and returns the chosen
 * names with a topic. Buttons and double clicks both end in MoveSelected, and the two list boxes
 * hold the whole state of the choice. RunConferenceDialog fills the contacts, waits for the modal
 * result and copies the answer out while the form still exists.
 */
#include "app/dialogs/ConferenceForm.h"

#include <QListWidget>
#include <memory>

#include "ui/core/Application.h"

namespace app {

namespace {

// Moves the selected rows of `from` to the end of `to`, keeping their order.
void MoveSelected(ui::TListBox& from, ui::TListBox& to) {
  QListWidget* source = from.ListWidget();
  std::vector<int> picked;
  for (int i = 0; i < source->count(); ++i)
    if (source->item(i)->isSelected()) picked.push_back(i);
  // The texts are copied while the source is still complete, so the picked indexes still fit.
  for (int i : picked) to.AddItem(from.Item(i));
  // Removal runs from the bottom. With rows A, B, C, D and A and C selected, picked is {0, 2}: row
  // 2 goes, then row 0, leaving B and D. Starting with row 0 would shift D into row 2 and delete
  // it instead of C.
  for (auto it = picked.rbegin(); it != picked.rend(); ++it) delete source->takeItem(*it);
}

}  // namespace

std::vector<std::string> ListItems(const ui::TListBox& list) {
  std::vector<std::string> items;
  for (int i = 0; i < list.Count(); ++i) items.push_back(list.Item(i));
  return items;
}

TQVO_Conf::TQVO_Conf(ui::Component* owner) : TQVO_DialogFrame(owner, "QVO_Conf", TDialogCommands::Global, true) {
  SetCaption("Conference");
  SetBorderStyle(ui::TBorderStyle::bsSizeable);
  SetBounds(0, 0, 470, 344);
  L_Title = MakeControl<ui::TLabel>("L_Title", 16, 12, 438, 20);
  L_Title->SetCaption("Start MORIV Conference Call");
  L_Topic = MakeControl<ui::TLabel>("L_Topic", 16, 46, 110, 16);
  L_Topic->SetCaption("Conference topic:");
  E_Topic = MakeControl<ui::TEdit>("E_Topic", 130, 42, 324, 24);
  L_AllContacts = MakeControl<ui::TLabel>("L_AllContacts", 16, 80, 164, 16);
  L_AllContacts->SetCaption("All Contacts:");
  LB_AllContacts = MakeControl<ui::TListBox>("LB_AllContacts", 16, 100, 164, 190);
  L_Participants = MakeControl<ui::TLabel>("L_Participants", 300, 66, 154, 30);
  L_Participants->SetCaption("Conference participants (max 4 + host):");
  LB_Participants = MakeControl<ui::TListBox>("LB_Participants", 300, 100, 154, 190);
  B_Add = MakeControl<ui::TButton>("B_Add", 188, 150, 104, 28);
  B_Add->SetCaption("Add >>>");
  B_Remove = MakeControl<ui::TButton>("B_Remove", 188, 186, 104, 28);
  B_Remove->SetCaption("<<< Remove");
  B_Start = MakeControl<ui::TButton>("B_Start", 278, 302, 84, 28);
  B_Start->SetCaption("Start");
  B_Start->SetDefault(true);
  B_Cancel = MakeControl<ui::TButton>("B_Cancel", 370, 302, 84, 28);
  B_Cancel->SetCaption("Cancel");
  B_Cancel->SetCancel(true);

  for (ui::TListBox* list : {LB_AllContacts, LB_Participants})
    list->ListWidget()->setSelectionMode(QAbstractItemView::ExtendedSelection);
  B_Add->OnClick = [this](ui::Component&) { B_AddClick(); };
  B_Remove->OnClick = [this](ui::Component&) { B_RemoveClick(); };
  // Passing the dialog as context makes Qt drop the connection when the dialog is destroyed. The
  // handler moves the whole selection, not just the row that was clicked.
  QObject::connect(LB_AllContacts->ListWidget(), &QListWidget::itemDoubleClicked, this,
                   [this](QListWidgetItem*) { ui::Guarded([this] { B_AddClick(); }); });
  QObject::connect(LB_Participants->ListWidget(), &QListWidget::itemDoubleClicked, this,
                   [this](QListWidgetItem*) { ui::Guarded([this] { B_RemoveClick(); }); });
  B_Start->OnClick = [this](ui::Component&) { SetModalResult(ui::mrOk); };
  B_Cancel->OnClick = [this](ui::Component&) { SetModalResult(ui::mrCancel); };
  FormCreate();
}

void TQVO_Conf::B_AddClick() { MoveSelected(*LB_AllContacts, *LB_Participants); }

// A removed participant lands at the end of the contacts, not at its former place.
void TQVO_Conf::B_RemoveClick() { MoveSelected(*LB_Participants, *LB_AllContacts); }

bool RunConferenceDialog(const std::vector<std::string>& AllContacts, std::vector<std::string>& Participants,
                         std::string& Topic) {
  auto form = std::make_unique<TQVO_Conf>(nullptr);
  form->LB_AllContacts->SetItems(AllContacts);
  // On any result but mrOk, Participants and Topic keep what the caller passed in.
  if (form->ShowModal() != ui::mrOk) return false;
  // Replaces the caller's earlier content; an empty participant list still returns true.
  Participants = ListItems(*form->LB_Participants);
  Topic = form->E_Topic->Text();
  return true;
}

}  // namespace app
