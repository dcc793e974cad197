// The dispatcher's actions that add or remove contacts: from the call list, from a web link, the selected one.
#include <QMessageBox>
#include <algorithm>

#include "app/desktop/DesktopTexts.h"
#include "app/dialogs/MyProfileForm.h"
#include "app/forms/CommandHelpers.h"
#include "app/forms/CommandTable.h"
#include "app/forms/DesktopForm.h"
#include "app/records/ContactRecord.h"
#include "base/SysUtils.h"

namespace app::command_actions {

// Fills a new-contact dialog from the selected call-list line and creates the contact only after
// OK. Each missing piece on the way (form, dialog factory, list, selection, dialog) ends the
// action quietly.
void AddContactFromCallList(TCommandContext& C) {
  if (C.Desktop() == nullptr || !C.Desktop()->Contacts().CreateProfileDialog) return;
  auto* list = SkinFind<ui::TQelFancyListBox>(C.Main, "ListBoxCalls");
  if (list == nullptr || list->ItemIndex() < 0) return;
  std::unique_ptr<TAddContactDialog> dialog = C.Desktop()->Contacts().CreateProfileDialog();
  if (!dialog) return;
  dialog->PrepareForNewContact(C.Main.Text(14), "", C.Main.Text(16), C.Main.Text(15));
  // The party's name is "Name (alias)" or one text for both.
  const std::string party = SelectedField(*list, 5);
  // Without a "(" both keep the whole text.
  std::string name = party, alias = party;
  // The last "(" splits the text, so "Desk (Hall) (desk1)" gives the name "Desk (Hall)" and the
  // alias "desk1". If the ")" is missing, the alias runs to the end of the text.
  if (const size_t open = party.rfind('('); open != std::string::npos) {
    name = base::Trim(party.substr(0, open));
    const size_t close = party.find(')', open + 1);
    alias = base::Trim(party.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1));
  }
  // The call's details can be filled in only when the factory made a TQVO_MyProfile; another kind
  // of dialog is shown with just what PrepareForNewContact gave it.
  if (auto* profile = dynamic_cast<TQVO_MyProfile*>(dialog.get())) {
    profile->E_VoipPhone->SetText(StripDomain(SelectedField(*list, 1)));
    profile->E_DisplayName->SetText(name);
    profile->E_IMAlias->SetText(alias);
  }
  if (dialog->ShowModal() != ui::mrOk) return;
  // ContactForKey is called only after OK, so a cancelled dialog leaves the contacts untouched.
  // The dialog's values must be in the contact before Save and the list update.
  TQVO_Contact* contact = C.Desktop()->ContactForKey(dialog->GetMasterId());
  dialog->SaveToContact(*contact);
  contact->Save();
  contact->UpdateListItem(false);
  C.Desktop()->RefreshLineSlots();
}

// Arg is the number, then optionally a tab and "&"-separated pairs, such as "100", tab,
// "dn=Desk&im=desk1". An empty number ends the action before a contact is looked up.
void AddContactFromUrl(TCommandContext& C) {
  if (C.Desktop() == nullptr) return;
  const size_t tab = C.Arg.find('\t');
  // Without a tab, find gives npos and the whole argument is the number.
  const std::string number = C.Arg.substr(0, tab);
  const std::string query = tab == std::string::npos ? std::string() : C.Arg.substr(tab + 1);
  if (number.empty()) return;
  TQVO_Contact* contact = C.Desktop()->ContactForKey(number);
  contact->Properties.SetValue("VoipPhone", number);
  // The end is capped at the query's size, so the last pair needs no "&" after it, and start then
  // passes the size and ends the loop. An empty query makes one pass with an empty pair, which is
  // skipped for lack of "=".
  for (size_t start = 0; start <= query.size();) {
    const size_t end = std::min(query.find('&', start), query.size());
    const std::string pair = query.substr(start, end - start);
    start = end + 1;
    const size_t eq = pair.find('=');
    if (eq == std::string::npos) continue;
    // Names match in either case. Only the first "=" splits the pair, so a value may contain more
    // of them, and of two pairs with the same name the later one is applied last.
    const std::string name = base::UpperCase(pair.substr(0, eq));
    if (name == "DN") contact->SetDisplayName(pair.substr(eq + 1));
    if (name == "IM") contact->Properties.SetValue("IMAlias", pair.substr(eq + 1));
  }
  contact->UpdateListItem(true);
  if (C.Desktop()->Login().WbqLibrary)
    C.Desktop()->Login().WbqLibrary->ReqContactList(contact->ContactID().c_str(), nullptr);
  // A web page sends this command: it may add a contact, but letting someone watch the user's presence is the
  // user's own decision, asked here with the alias named.
  const std::string alias = contact->Properties.Values("IMAlias");
  // Without an alias, or without the user's own contact to hold the rule, no question is asked and
  // no rule is set.
  if (alias.empty() || !C.Desktop()->Contacts().OwnContact) return;
  const std::string question = "Allow " + alias + " to see your presence?";
  // ConfirmPresenceWatcher, when set, answers in place of the message box. Any result of the box
  // other than Yes counts as a refusal.
  const bool allowed = C.Main.ConfirmPresenceWatcher
                           ? C.Main.ConfirmPresenceWatcher(question)
                           : QMessageBox::question(&C.Main, C.Main.windowTitle(),
                                                   QString::fromStdString(question)) == QMessageBox::Yes;
  Log(3, "",
      {"MainForm.HandleCommand", "AddContactFromUrl", alias, allowed ? "presence allowed" : "presence not allowed"});
  // A refusal only reaches the log; it does not write a denying rule.
  if (allowed) C.Desktop()->Contacts().OwnContact->SetPresenceRule(alias, true, "");
}

void RemoveContact(TCommandContext& C) {
  if (C.Desktop() == nullptr) return;
  auto* list = SkinFind<ui::TQelFancyListBox>(C.Main, "ListBoxContacts");
  if (list == nullptr || list->ItemIndex() < 0) return;
  // Field 13 of a contact line holds the contact's ID, the same field NumberChange compares with
  // ContactID().
  C.Desktop()->DeleteContact(SelectedField(*list, 13), true);
}

}  // namespace app::command_actions
