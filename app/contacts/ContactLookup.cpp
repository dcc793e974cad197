// The desktop's contact list: a contact for a key, looking a contact up by number or alias, the selection,
// deleting and clearing contacts, and the contact lines.
#include <QGuiApplication>
#include <QListWidget>
#include <QString>
#include <optional>

#include "app/contacts/DesktopContactList.h"
#include "app/binding/PluginLibraries.h"
#include "app/desktop/DesktopTexts.h"
#include "app/records/CallEventTexts.h"
#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/SysUtils.h"
#include "ui/core/Cursors.h"
#include "ui/listbox/FancyListBox.h"
#include "ui/pages/FancyPageControl.h"
#include "ui/standard/Lists.h"

namespace app {
namespace {

constexpr char kContactLineSeparator = '\x01';
// ContactForKey writes the key into this field; RemoveContact and SelectedContact read it back, so
// all three must agree on it.
constexpr int kContactLineKeyField = 13;
constexpr int kContactLineNumberField = 1;

bool EqualNoCase(const std::string& a, const std::string& b) {
  return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// Text without control bytes and blanks (codes below 33) and without "+".
std::string SqueezeNumber(const std::string& text) {
  std::string out;
  // The cast keeps bytes of 0x80 and above, as in UTF-8 letters, which a signed char would turn
  // negative and drop.
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 33 && c != '+') out += c;
  return out;
}

bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// A contact line's key as the contact line writes it (bytes below 0x20 left out).
std::string LineKey(const std::string& key) {
  // The line separator 0x01 is among the bytes left out, so a key can't split its line into extra
  // fields. A contact's ID must go through here too before it is compared with a key read from a
  // line.
  std::string out;
  for (char c : key)
    if (static_cast<unsigned char>(c) >= 0x20) out += c;
  return out;
}

}  // namespace

std::string TDesktopContacts::KeyOf(const std::string& ContactID) {
  return QString::fromStdString(ContactID).toCaseFolded().toStdString();
}

// Finds the contact by its folded key or makes one. A found contact is marked Loaded, so just a
// newly made one can get a line added here.
TQVO_Contact* TDesktopContactList::ContactForKey(const std::string& Key) {
  TQVO_Contact* contact = nullptr;
  const std::string key = TDesktopContacts::KeyOf(Key);
  {
    platform::Lock guard(List.Lock);
    if (auto found = List.ByKey.find(key); found != List.ByKey.end()) {
      contact = found->second;
      contact->Loaded = true;
    }
  }
  if (contact == nullptr) {
    auto made = std::make_unique<TQVO_Contact>();
    made->SetContactID(Key);
    // Taken before the move below: moving the unique_ptr hands over ownership but leaves the
    // contact at the same address.
    contact = made.get();
    platform::Lock guard(List.Lock);
    List.ByKey.emplace(key, contact);
    List.Items.push_back(std::move(made));
  }
  if (!contact->Loaded) {
    if (ui::TQelFancyListBox* list = ContactLines())
      contact->ListRowHint =
          list->Items().Add(base::SetField(kContactLineSeparator, "", kContactLineKeyField, LineKey(Key)));
  }
  return contact;
}

// Two all-digit user parts of at least five digits are compared from the end, ignoring the domain
// and, above five digits, one more leading digit of the shorter. "0301234567" and "+49301234567"
// have 10 and 11 digits, so the last 9, "301234567", decide and they match. Anything else must be
// equal as a whole, domain included, apart from case, blanks and "+".
bool TDesktopContactList::SameNumber(const std::string& A, const std::string& B) {
  const std::string a = SqueezeNumber(A), b = SqueezeNumber(B);
  const std::string ua = a.substr(0, a.find('@')), ub = b.substr(0, b.find('@'));
  size_t n = std::min(ua.size(), ub.size());
  if (n >= 5 && AllDigits(ua) && AllDigits(ub)) {
    if (n > 5) --n;
    return ua.compare(ua.size() - n, n, ub, ub.size() - n, n) == 0;
  }
  return EqualNoCase(a, b);
}

std::string TDesktopContactList::QualifyAddress(const std::string& Text) {
  if (Text.find('@') != std::string::npos) return Text;
  return Text + "@" + gLoginServer;
}

TQVO_Contact* TDesktopContactList::FindContact(const std::string& Key, bool Loose, bool Strict) {
  if (Key.empty()) return nullptr;
  const std::string key = QualifyAddress(Key);
  platform::Lock guard(List.Lock);
  // Separate passes let an exact ID anywhere in the list win over a mere number match nearer the
  // front. The other mode makes one pass, where the first contact that matches in some way wins.
  if (Strict) {
    for (const auto& c : List.Items)
      if (EqualNoCase(c->ContactID(), Key)) return c.get();
    for (const auto& c : List.Items)
      if (SameNumber(key, QualifyAddress(c->ContactID()))) return c.get();
    for (const auto& c : List.Items)
      if (SameNumber(key, c->Properties.Values("VoipPhone"))) return c.get();
    return nullptr;
  }
  // The blank put before both texts ties the match to the start of a word: "ann" finds "Mary Ann"
  // and "Annette", but not "Joanne".
  const QString word = " " + QString::fromStdString(Key).toLower();
  for (const auto& c : List.Items) {
    if (SameNumber(key, QualifyAddress(c->ContactID()))) return c.get();
    const std::string alias = c->Properties.Values("IMAlias");
    if (SameNumber(key, QualifyAddress(alias))) return c.get();
    if (Loose && (" " + QString::fromStdString(c->GetDisplayName()).toLower()).contains(word)) return c.get();
    if (SameNumber(key, QualifyAddress(c->Properties.Values("VoipPhone")))) return c.get();
  }
  return nullptr;
}

TQVO_Contact* TDesktopContactList::FindNotifiedContact(const std::string& Entity) {
  // The contact watched at that address, found by its key: thousands of notifications must not each walk the list.
  if (TQVO_Contact* contact = FindWatchedContact(Entity)) return contact;
  if (TQVO_Contact* contact = host_.DesktopFindContact(Entity, false, false)) return contact;
  if (Entity.empty()) return nullptr;
  const std::string key = PresenceEntityKey(Entity);
  platform::Lock guard(List.Lock);
  for (const auto& c : List.Items)
    for (const std::string& address : {c->ContactID(), c->Properties.Values("IMAlias")})
      if (!address.empty() && base::SameText(PresenceEntityKey(address), key)) return c.get();
  return nullptr;
}

TQVO_Contact* TDesktopContactList::ContactWithAddress(const std::string& Address) {
  const std::string key = AddressKey(Address);
  if (key.empty()) return nullptr;
  platform::Lock guard(List.Lock);
  for (const auto& c : List.Items)
    for (const std::string& address : {c->ContactID(), c->Properties.Values("IMAlias")})
      if (!address.empty() && AddressKey(address) == key) return c.get();
  return nullptr;
}

void TDesktopContactList::RemoveContact(const std::string& KeyIn, bool Remote, bool KeepPresenceRule) {
  std::optional<ui::WaitCursor> hourGlass;
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) hourGlass.emplace();
  std::string key = KeyIn;
  TQVO_Contact* contact = nullptr;
  // An empty key means the selected contact, and nothing happens without one. A given key that
  // finds no contact still goes on to the list line and the directory.
  if (key.empty()) {
    contact = host_.DesktopSelectedContact();
    if (contact == nullptr) return;
    // The contact tree's node of the contact goes with it.
    if (ContactTree != nullptr) {
      for (int i = 0; i < ContactTree->Count(); ++i) {
        if (ContactTree->Item(i) == contact->ContactID()) {
          // takeItem hands the item over to the caller, so it has to be deleted here.
          delete ContactTree->ListWidget()->takeItem(i);
          break;
        }
      }
    }
  } else {
    contact = host_.DesktopFindContact(key, false, true);
  }
  if (contact != nullptr) {
    // The caller may have passed a number, so the ID replaces it for the line and the directory.
    // It is copied because the contact is gone by then.
    key = contact->ContactID();
    const std::string alias = contact->Properties.Values("IMAlias");
    if (!alias.empty() && !KeepPresenceRule && OwnContact) {
      try {
        OwnContact->SetPresenceRule(alias, false, "");
      } catch (const std::exception& e) {
        Log(1, "", {"DeleteContact", "EXCEPTION", "SetPresenceRule", base::ExceptionMessage(e)});
      }
    }
    // Declared outside the lock's block, so the contact is destroyed after the lock is released
    // and is still valid for the index lookup that follows its removal from the items.
    std::unique_ptr<TQVO_Contact> going;
    {
      platform::Lock guard(List.Lock);
      for (auto it = List.Items.begin(); it != List.Items.end(); ++it) {
        if (it->get() == contact) {
          going = std::move(*it);
          List.Items.erase(it);
          // The entry goes only if it points to this contact; another one with the same folded ID
          // keeps its place in the index.
          if (auto indexed = List.ByKey.find(TDesktopContacts::KeyOf(contact->ContactID()));
              indexed != List.ByKey.end() && indexed->second == contact)
            List.ByKey.erase(indexed);
          watchFresh_ = 0;  // the places after it have moved
          break;
        }
      }
    }
  }
  if (ui::TQelFancyListBox* list = ContactSkinList()) {
    const std::string lineKey = LineKey(key);
    ui::TListBoxItems& items = list->Items();
    for (int i = 0; i < items.Count(); ++i) {
      if (EqualNoCase(base::GetField(kContactLineSeparator, items.Strings(i), kContactLineKeyField), lineKey)) {
        items.Delete(i);
        break;
      }
    }
  }
  TWBQ_Library* directory = host_.DirectoryLibrary();
  if (Remote && directory != nullptr && directory->Loaded()) {
    try {
      Log(7, "", {"WBQ_DeleteContact", "in"});
      directory->DeleteContact(key.c_str());
      Log(7, "", {"WBQ_DeleteContact", "out"});
    } catch (const std::exception& e) {
      Log(1, "", {"WBQ_DeleteContact", "EXCEPTION", base::ExceptionClassName(e), base::ExceptionMessage(e)});
    }
  }
}

ui::TQelFancyListBox* TDesktopContactList::ContactSkinList() const {
  return dynamic_cast<ui::TQelFancyListBox*>(MainSkinComponent("ListBoxContacts"));
}

// The list set in contactLinesOfRun_ takes precedence; the result can be null when the skin has no
// such list box.
ui::TQelFancyListBox* TDesktopContactList::ContactLines() const {
  return contactLinesOfRun_ != nullptr ? contactLinesOfRun_ : ContactSkinList();
}

ui::TQelFancyListBox* TDesktopContactList::CurrentListBox() const {
  auto* pages = dynamic_cast<ui::TQelFancyPageControl*>(MainSkinComponent("QVO_MainPageControl"));
  if (pages == nullptr || pages->ActivePage() == nullptr) return nullptr;
  const std::string page = pages->ActivePage()->Name();
  if (EqualNoCase(page, "TabSheet_Contacts")) return ContactSkinList();
  if (EqualNoCase(page, "TabSheet_CallList")) return CallLines();
  return nullptr;
}

std::string TDesktopContactList::SelectedNumber() {
  ui::TQelFancyListBox* list = CurrentListBox();
  if (list != nullptr && list->ItemIndex() >= 0 && list->ItemIndex() < list->Items().Count()) {
    return StripDomain(
        base::GetField(list->SeparatorChar(), list->Items().Strings(list->ItemIndex()), kContactLineNumberField));
  }
  if (TQVO_Call* call = host_.DesktopSelectedCall()) return call->ContactID;
  return {};
}

TQVO_Contact* TDesktopContactList::SelectedContact() {
  ui::TQelFancyListBox* list = CurrentListBox();
  if (list != nullptr && list == ContactSkinList() && list->ItemIndex() >= 0 &&
      list->ItemIndex() < list->Items().Count()) {
    const std::string key =
        base::GetField(kContactLineSeparator, list->Items().Strings(list->ItemIndex()), kContactLineKeyField);
    // A line whose key matches no contact gives null here; the lookup by number below serves the
    // other cases, such as the call list.
    platform::Lock guard(List.Lock);
    for (const auto& c : List.Items)
      if (EqualNoCase(LineKey(c->ContactID()), key)) return c.get();
    return nullptr;
  }
  return host_.DesktopFindContact(SelectedNumber(), false, true);
}

void TDesktopContactList::ClearContacts() {
  // The swap keeps the lock short: the contacts are destroyed when the function returns, after the
  // index and the lines that refer to them are emptied.
  std::vector<std::unique_ptr<TQVO_Contact>> going;
  {
    platform::Lock guard(List.Lock);
    going.swap(List.Items);
    List.ByKey.clear();
  }
  watched_.clear();
  // The next fill of the watch allowance then starts again from the full burst.
  watchFilledOnce_ = false;
  watchFresh_ = 0;
  if (ui::TQelFancyListBox* list = ContactSkinList()) list->Items().Clear();
}

// Visit runs with the list's lock held, so a slow one holds up other threads that need the list.
void TDesktopContactList::VisitContacts(const std::function<void(const TQVO_Contact&)>& Visit) const {
  platform::Lock guard(List.Lock);
  for (const auto& c : List.Items) Visit(*c);
}

void TDesktopContactList::RefreshContactLines() {
  platform::Lock guard(List.Lock);
  for (const auto& c : List.Items) c->UpdateListItem(false);
}

}  // namespace app
