// The desktop's contact groups: the group shown, the known groups, and a contact's groups (its
// "Categories", a comma-separated list).
#include <QInputDialog>
#include <QString>

#include "app/contacts/DesktopContactList.h"
#include "app/desktop/DesktopTexts.h"
#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/SysUtils.h"

namespace app {
namespace {

// Edits the TAB-separated list of known groups and the comma-separated categories of the contacts,
// and resets the shown group when it is removed. Adding a group changes just the known list and
// may show the group; removing one takes it from the contacts first, then from the known list.
// Assigning and unassigning change one contact, found by key or, with an empty key, taken from the
// selection. Contacts whose categories were set are saved through one helper, which logs a
// failure.
bool SameGroup(const std::string& a, const std::string& b) {
  return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// Stores a contact whose groups changed; without the directory the change stays local (logged).
void StoreGroupsOf(TQVO_Contact& contact, const char* label) {
  try {
    contact.Save();
  } catch (const std::exception& e) {
    // The exception ends here, so one contact that can't be saved doesn't keep
    // QVO_RemoveContactGroup from storing the others and dropping the group.
    Log(1, "", {label, "EXCEPTION", base::ExceptionClassName(e), base::ExceptionMessage(e)});
  }
}

}  // namespace

// Empty fields are kept: "a", TAB, TAB, "b" gives three strings, the middle one empty. Empty text
// gives no strings at all.
std::vector<std::string> SplitTabs(const std::string& text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  size_t start = 0;
  for (;;) {
    const size_t tab = text.find(base::TAB, start);
    out.push_back(text.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return out;
    start = tab + 1;
  }
}

void TDesktopContactList::SetGroupFilter(const std::string& Name) {
  GroupFilter = Name;
  GetContacts();
}

void TDesktopContactList::AddContactGroup(const std::string& NameIn, bool Select) {
  std::string name = NameIn;
  if (name.empty()) {
    if (!CreateInputBox) return;
    std::unique_ptr<QInputDialog> box = CreateInputBox();
    if (!box) return;
    box->setInputMode(QInputDialog::TextInput);
    box->setWindowTitle("Add a new group");
    box->setLabelText("Group name");
    box->setTextValue({});
    if (box->exec() != QDialog::Accepted) return;
    name = box->textValue().trimmed().toStdString();
  }
  // A group name lives in TAB- and comma-separated lists: those characters would split it.
  for (char& c : name)
    if (c == base::TAB || c == ',' || static_cast<unsigned char>(c) < 0x20) c = ' ';
  // Blanking can leave spaces at the ends, so the name is trimmed here: ",Work" became " Work" and
  // now "Work", while "," alone ends up empty and adds nothing.
  name = base::Trim(name);
  if (name.empty()) return;
  if (base::FindField(base::TAB, name, ContactGroups) < 0)
    ContactGroups = base::AddField(base::TAB, ContactGroups, name);
  if (Select) SetGroupFilter(name);
}

void TDesktopContactList::QVO_RemoveContactGroup(const std::string& Name) {
  if (Name.empty()) return;
  // Checked before any change, so a refused name leaves contacts and groups as they were.
  if (Name.find(base::TAB) != std::string::npos)
    throw base::Exception("TQVO_MainDesktopForm.QVO_RemoveContactGroup: can't handle multiple groups yet");
  std::vector<TQVO_Contact*> changed;
  {
    platform::Lock guard(List.Lock);
    for (const auto& c : List.Items) {
      const std::string groups = c->GetCategories();
      const int index = base::FindField(',', Name, groups);
      if (index < 0) continue;
      c->SetCategories(base::DeleteField(',', groups, index));
      changed.push_back(c.get());
    }
  }
  // Stored outside the lock: the plug-in is not called while the list is held.
  for (TQVO_Contact* c : changed) StoreGroupsOf(*c, "QVO_RemoveContactGroup");
  const int index = base::FindField(base::TAB, Name, ContactGroups);
  if (index >= 0) ContactGroups = base::DeleteField(base::TAB, ContactGroups, index);
  // The comparison ignores case, so removing "Work" also resets a filter set as "work".
  if (SameGroup(Name, GroupFilter)) SetGroupFilter("*");
}

void TDesktopContactList::AssignContactToGroup(const std::string& Key, const std::string& Groups) {
  if (Groups.empty()) return;
  TQVO_Contact* contact = Key.empty() ? host_.DesktopSelectedContact() : host_.DesktopFindContact(Key, false, false);
  if (contact == nullptr) return;
  std::string groups = contact->GetCategories();
  // The list grows within the loop, so a name that Groups repeats is added once.
  for (const std::string& group : SplitTabs(Groups)) {
    if (!group.empty() && base::FindField(',', group, groups) < 0) groups = base::AddField(',', groups, group);
  }
  contact->SetCategories(groups);
  StoreGroupsOf(*contact, "AssignContactToGroup");
}

void TDesktopContactList::RemoveContactFromGroup(const std::string& Key, const std::string& Groups) {
  TQVO_Contact* contact = Key.empty() ? host_.DesktopSelectedContact() : host_.DesktopFindContact(Key, false, false);
  if (contact == nullptr) return;
  if (Groups == "*") {
    contact->SetCategories("");
  } else {
    std::string groups = contact->GetCategories();
    for (const std::string& group : SplitTabs(Groups)) {
      // The position is looked up anew for each name, since a deletion moves the fields after it.
      const int index = base::FindField(',', group, groups);
      if (index >= 0) groups = base::DeleteField(',', groups, index);
    }
    contact->SetCategories(groups);
  }
  StoreGroupsOf(*contact, "RemoveContactFromGroup");
}

}  // namespace app
