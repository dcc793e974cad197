// The desktop's blocked users and the profile dialogs (the own profile and a contact's).
#include <QString>

#include "app/contacts/DesktopContactList.h"
#include "app/binding/PluginLibraries.h"
#include "app/desktop/DesktopTexts.h"
#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/SysUtils.h"

namespace app {
namespace {

// Keeps the blocked users as one string, BlockedUsers, its entries separated by byte 1, and runs
// the dialogs for the own and a contact's profile. Each edit splits the string with
// BlockedEntries, changes the entries, joins them with JoinBlocked and passes the whole list to
// the directory library through StoreBlockedUsers. A profile goes from contact to dialog and is
// written back and saved only when the dialog ends with OK.
constexpr char kBlockedSeparator = '\x01';

// The entries of a byte-1 list without the empty ones.
std::vector<std::string> BlockedEntries(const std::string& list) {
  // "a", byte 1, byte 1, "b" gives a and b. Without a further separator, end becomes the list's
  // size and start one more, which ends the loop; an empty list gives no entries.
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(kBlockedSeparator, start);
    if (end == std::string::npos) end = list.size();
    if (end > start) out.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Since empty entries are skipped first, out is empty only before the first kept entry, so no
// separator leads, trails or doubles.
std::string JoinBlocked(const std::vector<std::string>& entries) {
  std::string out;
  for (const std::string& entry : entries) {
    if (entry.empty()) continue;
    if (!out.empty()) out += kBlockedSeparator;
    out += entry;
  }
  return out;
}

// A failed Save is logged and goes no further: the callers carry on and refresh the list item with
// the values already in the contact.
void StoreProfile(TQVO_Contact& contact, const char* label) {
  try {
    contact.Save();
  } catch (const std::exception& e) {
    Log(1, "", {label, "EXCEPTION", base::ExceptionClassName(e), base::ExceptionMessage(e)});
  }
}

}  // namespace

// Without a loaded directory library nothing is sent, but BlockedUsers keeps the change in memory.
void TDesktopContactList::StoreBlockedUsers() {
  TWBQ_Library* directory = host_.DirectoryLibrary();
  if (directory == nullptr || !directory->Loaded()) return;
  Log(7, "", {"WBQ_SetBlockedUsers", "in"});
  directory->SetBlockedUsers(BlockedUsers.c_str());
  Log(7, "", {"WBQ_SetBlockedUsers", "out"});
}

void TDesktopContactList::ManageBlockedUsers1Click() {
  if (!CreateBlockedUsersDialog) return;
  std::unique_ptr<TBlockedUsersDialog> dialog = CreateBlockedUsersDialog();
  if (!dialog) return;
  dialog->SetLines(BlockedEntries(BlockedUsers));
  if (dialog->ShowModal() != ui::mrOk) return;
  std::vector<std::string> lines = dialog->Lines();
  // A line holding the separator would read back as two entries: each line is one entry.
  for (std::string& line : lines) {
    // The cast matters where char is signed: bytes of UTF-8 letters would be negative and dropped
    // as control bytes. Trimming comes last, so a line of blanks becomes empty and JoinBlocked
    // leaves it out.
    std::string clean;
    for (char c : line)
      if (static_cast<unsigned char>(c) >= 0x20) clean += c;
    line = base::Trim(clean);
  }
  BlockedUsers = JoinBlocked(lines);
  StoreBlockedUsers();
}

void TDesktopContactList::BlockThisUser1Click() {
  TQVO_Contact* contact = host_.DesktopSelectedContact();
  if (contact == nullptr) return;
  const std::string alias = contact->Properties.Values("imAlias");
  if (alias.empty()) return;
  std::vector<std::string> entries = BlockedEntries(BlockedUsers);
  bool known = false;
  // Letter case is ignored, also beyond ASCII, so "Anna" is not added beside "anna".
  for (const std::string& entry : entries)
    known = known || QString::fromStdString(entry).compare(QString::fromStdString(alias), Qt::CaseInsensitive) == 0;
  if (!known) entries.push_back(alias);
  BlockedUsers = JoinBlocked(entries);
  StoreBlockedUsers();
  // The block is stored by now; an exception from the presence rule is logged and does not undo
  // it.
  if (OwnContact) {
    try {
      OwnContact->SetPresenceRule(alias, false, "");
    } catch (const std::exception& e) {
      Log(1, "", {"BlockThisUser", "EXCEPTION", base::ExceptionClassName(e), base::ExceptionMessage(e)});
    }
  }
}

void TDesktopContactList::MyProfile1Click() {
  if (!OwnContact || !CreateContactProfileDialog) return;
  std::unique_ptr<TProfileDialog> dialog = CreateContactProfileDialog();
  if (!dialog) return;
  dialog->SetTitle(host_.CallText(27, "My Profile"), "");
  dialog->LoadFromContact(*OwnContact);
  dialog->ShowReadOnly(ShortAlias(gImUsername), OwnContact->Properties.Values("VoipPhone"));
  if (dialog->ShowModal() != ui::mrOk) return;
  dialog->SaveToContact(*OwnContact);
  StoreProfile(*OwnContact, "MyProfile");
  OwnContact->UpdateListItem(false);
}

void TDesktopContactList::ViewProfile1Click() {
  if (!CreateContactProfileDialog) return;
  TQVO_Contact* contact = host_.DesktopSelectedContact();
  if (contact == nullptr) return;
  std::unique_ptr<TProfileDialog> dialog = CreateContactProfileDialog();
  if (!dialog) return;
  // The old key and alias are copied before the dialog's values are saved, since SaveToContact may
  // write into this same record and both are needed afterwards.
  const std::string oldKey = contact->ContactID();
  const std::string oldAlias = contact->Properties.Values("IMAlias");
  const std::string allowed = OwnContact ? OwnContact->Properties.Values("AllowPresence") : std::string();
  dialog->SetTitle(contact->ContactName(), host_.CallText(13, ""));
  // An empty alias counts as not allowed, without a search of the ';' list.
  dialog->SetPresenceAllowed(!oldAlias.empty() && base::FindField(';', oldAlias, allowed) >= 0);
  dialog->LoadFromContact(*contact);
  if (dialog->ShowModal() != ui::mrOk) return;
  const std::string key = dialog->GetMasterId();
  TQVO_Contact* target = ContactForKey(key);
  dialog->SaveToContact(*target);
  StoreProfile(*target, "ViewProfile");
  target->UpdateListItem(false);
  // A changed key makes another record (a key differing only in letter case finds the same one).
  if (target != contact) host_.DesktopDeleteContact(oldKey, true);
  if (OwnContact) {
    try {
      OwnContact->SetPresenceRule(dialog->IMAlias(), dialog->PresenceAllowed(), oldAlias);
    } catch (const std::exception& e) {
      Log(1, "", {"ViewProfile", "EXCEPTION", base::ExceptionClassName(e), base::ExceptionMessage(e)});
    }
  }
  host_.DesktopRefreshLineSlots();
}

}  // namespace app
