#pragma once
// TQVO_Conf: picks the participants of a conference. The caller fills LB_AllContacts, shows the dialog modally
// and on OK reads LB_Participants and E_Topic. The participant limit its label states is kept by the call
// operations, not here.
#include <string>
#include <vector>

#include "app/dialogs/DialogFrame.h"
#include "ui/controls/Label.h"
#include "ui/standard/Buttons.h"
#include "ui/standard/Edit.h"
#include "ui/standard/Lists.h"

namespace app {

class TQVO_Conf : public TQVO_DialogFrame {
 public:
  explicit TQVO_Conf(ui::Component* owner);

  ui::TLabel* L_Title;
  ui::TLabel* L_Topic;
  ui::TEdit* E_Topic;
  ui::TLabel* L_AllContacts;
  ui::TListBox* LB_AllContacts;
  ui::TLabel* L_Participants;
  ui::TListBox* LB_Participants;
  ui::TButton* B_Add;
  ui::TButton* B_Remove;
  ui::TButton* B_Start;
  ui::TButton* B_Cancel;

  // Every selected item of the one list appended to the other in list order, then taken out of the first
  // (also a double click on the list).
  void B_AddClick();
  void B_RemoveClick();
};

// The items of a list box, in order.
std::vector<std::string> ListItems(const ui::TListBox& list);

// The conference dialog as the call operations ask for it: AllContacts in; true on OK with the participants and
// the topic.
bool RunConferenceDialog(const std::vector<std::string>& AllContacts, std::vector<std::string>& Participants,
                         std::string& Topic);

}  // namespace app
