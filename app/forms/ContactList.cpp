// The desktop form's contacts: the directory's messages, looking a contact up by number or alias, deleting
// contacts, the selection and the contact lines.
#include <QGuiApplication>
#include <QInputDialog>
#include <QListWidget>
#include <optional>
#include <QString>

#include "app/callbacks/LibraryCallbacks.h"
#include "app/desktop/DesktopTexts.h"
#include "app/records/CallEventTexts.h"
#include "app/forms/DesktopForm.h"
#include "app/forms/MainWindow.h"
#include "app/globals/Globals.h"
#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/SysUtils.h"
#include "ui/core/Cursors.h"
#include "ui/forms/SkinEngine.h"
#include "ui/listbox/FancyListBox.h"
#include "ui/pages/FancyPageControl.h"

namespace app {
namespace {

// Byte 1 parts the fields of a contact line, and LineKey strips such bytes from a key, so a key
// can't break the line into extra fields.
constexpr char kContactLineSeparator = '\x01';
// Field numbers count from 0, so the key is the fourteenth field of a line.
constexpr int kContactLineKeyField = 13;
constexpr int kContactLineNumberField = 1;

// Compares through QString, so letters outside ASCII are matched without regard to case too.
bool EqualNoCase(const std::string& a, const std::string& b) {
  return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// Text without control bytes and blanks (codes below 33) and without "+".
std::string SqueezeNumber(const std::string& text) {
  // The unsigned cast matters where char is signed: bytes above 127, as in UTF-8 names, would
  // otherwise be negative and be dropped. "+49 30 12" becomes "493012".
  std::string out;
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

// Gives null when the window, the skin or the control is absent, and also when the control is of
// another type, so callers test the result.
ui::TQelFancyListBox* SkinList(const char* name) {
  if (MainWindow == nullptr || MainWindow->SkinEngine() == nullptr) return nullptr;
  return dynamic_cast<ui::TQelFancyListBox*>(MainWindow->SkinEngine()->FindComponentR(name));
}

// A contact line's key as the contact line writes it (bytes below 0x20 left out).
std::string LineKey(const std::string& key) {
  std::string out;
  for (char c : key)
    if (static_cast<unsigned char>(c) >= 0x20) out += c;
  return out;
}

}  // namespace

// Keeps empty parts: "a", two tabs and "b" give "a", "" and "b", and a trailing tab gives a last
// empty part. Empty text gives no parts at all.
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

bool TQVO_MainDesktopForm::InstallContactList() {
  // The two parameters carry pointers to text, so that text must still be alive when the handler
  // runs. WM_WBQ_CONTACTS carries nothing; its handler fetches the waiting entries itself.
  SetMessageHandler(WM_WBQ_CONTACT, [this](platform::WPARAM w, platform::LPARAM l) -> platform::LRESULT {
    WBQ_ContactAddedHandler(reinterpret_cast<const char*>(w), reinterpret_cast<const char*>(l));
    return 0;
  });
  SetMessageHandler(WM_WBQ_CONTACT_DELETED, [this](platform::WPARAM w, platform::LPARAM) -> platform::LRESULT {
    WBQ_ContactDeletedHandler(reinterpret_cast<const char*>(w));
    return 0;
  });
  SetMessageHandler(WM_WBQ_CONTACTS, [this](platform::WPARAM, platform::LPARAM) -> platform::LRESULT {
    TakeDirectoryContacts();
    return 0;
  });
  SetMessageHandler(WM_YMT_CALL, [this](platform::WPARAM w, platform::LPARAM l) -> platform::LRESULT {
    YMT_CallAddedHandler(reinterpret_cast<const char*>(w), reinterpret_cast<const char*>(l));
    return 0;
  });
  SetMessageHandler(WM_YMT_CALL_DELETED, [this](platform::WPARAM w, platform::LPARAM) -> platform::LRESULT {
    YMT_CallDeletedHandler(reinterpret_cast<const char*>(w));
    return 0;
  });
  CreateInputBox = [] { return std::make_unique<QInputDialog>(); };
  return true;
}

// A named message updates that contact; an empty or null name means the user's own contact,
// handled at the end.
void TQVO_MainDesktopForm::WBQ_ContactAddedHandler(const char* NameText, const char* Data) {
  if (!login_->LoggedIn) {
    Log(7, "", {"WBQ_ContactAddedHandler", "WARNING: Not logged in; message ignored"});
    return;
  }
  const std::string name = NameText ? NameText : "";
  const std::string lines = Data ? Data : "";
  if (!name.empty()) {
    TQVO_Contact* contact = ContactForKey(name);
    contact->Properties.SetText(lines);
    // The categories come separated by commas but ContactGroups is separated by tabs, so they are
    // converted before being compared and added. A group already listed is not added twice.
    std::string groups = contact->GetCategories();
    for (char& c : groups)
      if (c == ',') c = base::TAB;
    for (const std::string& group : SplitTabs(groups)) {
      if (!group.empty() && base::FindField(base::TAB, group, ContactGroups) < 0)
        ContactGroups = base::AddField(base::TAB, ContactGroups, group);
    }
    // "*" shows every contact, an empty filter only those without a group, and any other text only
    // members of that one group. The groups were collected above, so even a contact hidden here
    // adds its groups to ContactGroups.
    if (GroupFilter != "*") {
      if (GroupFilter.find(base::TAB) != std::string::npos)
        throw base::Exception("TQVO_MainDesktopForm.WBQ_ContactAddedHandler: can't handle multiple groups yet");
      const bool hidden = GroupFilter.empty() ? !groups.empty() : base::FindField(base::TAB, GroupFilter, groups) < 0;
      if (hidden) {
        // Only out of view: the user's presence rules for the contact stay as they are.
        RemoveContact(name, false, true);
        return;
      }
    }
    contact->Loaded = true;
    contact->UpdateListItem(false, ContactLines());
    return;
  }
  if (!OwnContact) return;
  // SetText replaces the properties, so the phone is saved first and put back afterwards; a phone
  // that was already set wins over the one in the message.
  const std::string phone = OwnContact->Properties.Values("VoipPhone");
  OwnContact->Properties.SetText(lines);
  if (!phone.empty()) OwnContact->Properties.SetValue("VoipPhone", phone);
  // Only gaps are filled: an alias or phone still empty takes the part before "@" of the login
  // names.
  if (OwnContact->Properties.Values("IMAlias").empty())
    OwnContact->Properties.SetValue("IMAlias", base::GetField('@', gImUsername, 0));
  if (OwnContact->Properties.Values("VoipPhone").empty())
    OwnContact->Properties.SetValue("VoipPhone", base::GetField('@', gSipUsername, 0));
  OwnContact->Loaded = true;
  OwnContact->UpdateListItem(false);
}

void TQVO_MainDesktopForm::TakeDirectoryContacts() {
  const std::vector<TDirectoryEntry> entries = TakeDirectoryEntries();
  // What arrived since the last time goes into the list as one change: one repaint, in the directory's order. The
  // list is looked up once for the run.
  ui::TQelFancyListBox* list = SkinList("ListBoxContacts");
  const ui::TListBoxItems::UpdateScope oneChange(list != nullptr ? &list->Items() : nullptr);
  contactLinesOfRun_ = list;
  // Clears the cached list pointer however the run ends, so ContactLines never returns it after
  // the run. Being declared after the update scope, it is destroyed before that scope closes.
  struct TRunEnd {
    ui::TQelFancyListBox*& lines;
    ~TRunEnd() { lines = nullptr; }
  } runEnd{contactLinesOfRun_};
  for (const TDirectoryEntry& entry : entries) {
    const platform::UINT msg = entry.Deleted ? WM_WBQ_CONTACT_DELETED : WM_WBQ_CONTACT;
    // Caught per entry, so one failing contact is logged under the message it stands for and the
    // rest of the run goes on.
    try {
      if (entry.Deleted)
        WBQ_ContactDeletedHandler(entry.Name.c_str());
      else
        WBQ_ContactAddedHandler(entry.Name.c_str(), entry.Data.c_str());
    } catch (const std::exception& e) {
      CallbackLog(1, "", {CallbackExceptionLabel(msg), "EXCEPTION", base::ExceptionClassName(e),
                          base::ExceptionMessage(e)});
    }
  }
}

void TQVO_MainDesktopForm::WBQ_ContactDeletedHandler(const char* Name) {
  if (!login_->LoggedIn) {
    Log(7, "", {"WBQ_ContactDeletedHandler", "WARNING: Not logged in; message ignored"});
    return;
  }
  // An empty name would take the selected contact: the directory names the one it deleted, or nothing goes.
  if (Name == nullptr || *Name == '\0') return;
  // Remote is false because the deletion came from the directory; sending it back would ask for
  // the same deletion again.
  DeleteContact(Name, false);
}

// Numbers of at least five digits are compared by their endings, ignoring domains, so national and
// international forms meet. "+4930123456" and "030123456" have 10 and 9 digits; the shorter length
// less one is 8, and both end in "30123456". With a shorter length of exactly five, all five
// count. Anything else must be equal as a whole, domain included, apart from case.
bool TQVO_MainDesktopForm::SameNumber(const std::string& A, const std::string& B) {
  const std::string a = SqueezeNumber(A), b = SqueezeNumber(B);
  const std::string ua = a.substr(0, a.find('@')), ub = b.substr(0, b.find('@'));
  size_t n = std::min(ua.size(), ub.size());
  if (n >= 5 && AllDigits(ua) && AllDigits(ub)) {
    if (n > 5) --n;
    return ua.compare(ua.size() - n, n, ub, ub.size() - n, n) == 0;
  }
  return EqualNoCase(a, b);
}

std::string TQVO_MainDesktopForm::QualifyAddress(const std::string& Text) {
  if (Text.find('@') != std::string::npos) return Text;
  return Text + "@" + gLoginServer;
}

// Strict runs whole passes in order of certainty: exact ID, then similar ID, then phone. Otherwise
// a similar number earlier in the list could win: for "3012345", a contact "2012345" also matches,
// since their last six digits agree. Without Strict, the first contact matching in any way is
// taken. The pointer is borrowed from Contacts.Items and ends with the contact.
TQVO_Contact* TQVO_MainDesktopForm::FindContact(const std::string& Key, bool Loose, bool Strict) {
  if (Key.empty()) return nullptr;
  const std::string key = QualifyAddress(Key);
  platform::Lock guard(Contacts.Lock);
  if (Strict) {
    for (const auto& c : Contacts.Items)
      if (EqualNoCase(c->ContactID(), Key)) return c.get();
    for (const auto& c : Contacts.Items)
      if (SameNumber(key, QualifyAddress(c->ContactID()))) return c.get();
    for (const auto& c : Contacts.Items)
      if (SameNumber(key, c->Properties.Values("VoipPhone"))) return c.get();
    return nullptr;
  }
  // The leading blank, added to the display name as well, makes the key match only at the start of
  // a word: "an" finds "Mary Ann" but "nn" does not.
  const QString word = " " + QString::fromStdString(Key).toLower();
  for (const auto& c : Contacts.Items) {
    if (SameNumber(key, QualifyAddress(c->ContactID()))) return c.get();
    const std::string alias = c->Properties.Values("IMAlias");
    if (SameNumber(key, QualifyAddress(alias))) return c.get();
    if (Loose && (" " + QString::fromStdString(c->GetDisplayName()).toLower()).contains(word)) return c.get();
    if (SameNumber(key, QualifyAddress(c->Properties.Values("VoipPhone")))) return c.get();
  }
  return nullptr;
}

TQVO_Contact* TQVO_MainDesktopForm::FindNotifiedContact(const std::string& Entity) {
  if (TQVO_Contact* contact = FindContact(Entity, false, false)) return contact;
  if (Entity.empty()) return nullptr;
  // Both sides go through PresenceEntityKey, so they are compared in the same form. Empty
  // addresses are skipped.
  const std::string key = PresenceEntityKey(Entity);
  platform::Lock guard(Contacts.Lock);
  for (const auto& c : Contacts.Items)
    for (const std::string& address : {c->ContactID(), c->Properties.Values("IMAlias")})
      if (!address.empty() && base::SameText(PresenceEntityKey(address), key)) return c.get();
  return nullptr;
}

void TQVO_MainDesktopForm::DeleteContact(const std::string& Key, bool Remote) { RemoveContact(Key, Remote, false); }

// An empty key means the selected contact. Even when no contact is found for a given key, the list
// line and, with Remote, the directory entry are still deleted under that key.
void TQVO_MainDesktopForm::RemoveContact(const std::string& KeyIn, bool Remote, bool KeepPresenceRule) {
  std::optional<ui::WaitCursor> hourGlass;
  // The wait cursor needs a GUI application; without one the removal runs with no cursor change.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) hourGlass.emplace();
  std::string key = KeyIn;
  TQVO_Contact* contact = nullptr;
  if (key.empty()) {
    contact = SelectedContact();
    if (contact == nullptr) return;
    // The contact tree's node of the contact goes with it.
    if (QVO_TreeViewContacts != nullptr) {
      for (int i = 0; i < QVO_TreeViewContacts->Count(); ++i) {
        if (QVO_TreeViewContacts->Item(i) == contact->ContactID()) {
          // takeItem hands the item over to the caller, hence the delete. The loop must stop here,
          // as the positions have shifted.
          delete QVO_TreeViewContacts->ListWidget()->takeItem(i);
          break;
        }
      }
    }
  } else {
    contact = FindContact(key, false, true);
  }
  if (contact != nullptr) {
    // The key given may have matched only by similar digits or by phone; the line and the
    // directory need the contact's own ID.
    key = contact->ContactID();
    const std::string alias = contact->Properties.Values("IMAlias");
    if (!alias.empty() && !KeepPresenceRule && OwnContact) {
      // A failure to drop the presence rule is logged and does not stop the removal.
      try {
        OwnContact->SetPresenceRule(alias, false, "");
      } catch (const std::exception& e) {
        Log(1, "", {"DeleteContact", "EXCEPTION", "SetPresenceRule", base::ExceptionMessage(e)});
      }
    }
    // Takes ownership under the lock but is declared outside it, so the contact is destroyed only
    // after the lock is released.
    std::unique_ptr<TQVO_Contact> going;
    {
      platform::Lock guard(Contacts.Lock);
      for (auto it = Contacts.Items.begin(); it != Contacts.Items.end(); ++it) {
        if (it->get() == contact) {
          going = std::move(*it);
          Contacts.Items.erase(it);
          // The index entry goes only if it points at this contact; another contact stored under
          // the same key keeps its entry.
          if (auto indexed = Contacts.ByKey.find(TDesktopContacts::KeyOf(contact->ContactID()));
              indexed != Contacts.ByKey.end() && indexed->second == contact)
            Contacts.ByKey.erase(indexed);
          break;
        }
      }
    }
  }
  if (ui::TQelFancyListBox* list = SkinList("ListBoxContacts")) {
    const std::string lineKey = LineKey(key);
    ui::TListBoxItems& items = list->Items();
    for (int i = 0; i < items.Count(); ++i) {
      if (EqualNoCase(base::GetField(kContactLineSeparator, items.Strings(i), kContactLineKeyField), lineKey)) {
        items.Delete(i);
        break;
      }
    }
  }
  if (Remote && login_->WbqLibrary && login_->WbqLibrary->Loaded()) {
    try {
      Log(7, "", {"WBQ_DeleteContact", "in"});
      login_->WbqLibrary->DeleteContact(key.c_str());
      Log(7, "", {"WBQ_DeleteContact", "out"});
    } catch (const std::exception& e) {
      Log(1, "", {"WBQ_DeleteContact", "EXCEPTION", base::ExceptionClassName(e), base::ExceptionMessage(e)});
    }
  }
}

// During a directory run this returns the list found at its start, sparing a lookup by name for
// each contact.
ui::TQelFancyListBox* TQVO_MainDesktopForm::ContactLines() const {
  return contactLinesOfRun_ != nullptr ? contactLinesOfRun_ : SkinList("ListBoxContacts");
}

ui::TQelFancyListBox* TQVO_MainDesktopForm::CurrentListBox() const {
  if (MainWindow == nullptr || MainWindow->SkinEngine() == nullptr) return nullptr;
  auto* pages =
      dynamic_cast<ui::TQelFancyPageControl*>(MainWindow->SkinEngine()->FindComponentR("QVO_MainPageControl"));
  if (pages == nullptr || pages->ActivePage() == nullptr) return nullptr;
  const std::string page = pages->ActivePage()->Name();
  if (EqualNoCase(page, "TabSheet_Contacts")) return SkinList("ListBoxContacts");
  if (EqualNoCase(page, "TabSheet_CallList")) return SkinList("ListBoxCalls");
  return nullptr;
}

// Without a selected line in the visible list it falls back to the selected call, whose ContactID
// is returned with its domain, if it has one.
std::string TQVO_MainDesktopForm::SelectedNumber() {
  ui::TQelFancyListBox* list = CurrentListBox();
  if (list != nullptr && list->ItemIndex() >= 0 && list->ItemIndex() < list->Items().Count()) {
    return StripDomain(
        base::GetField(list->SeparatorChar(), list->Items().Strings(list->ItemIndex()), kContactLineNumberField));
  }
  if (TQVO_Call* call = FIND_SELECTED_CALL("")) return call->ContactID;
  return {};
}

// A selected contact line is resolved by its key field, not its number, because similar numbers
// can belong to several contacts. If no contact has that key the result is null, with no fallback
// to the number.
TQVO_Contact* TQVO_MainDesktopForm::SelectedContact() {
  ui::TQelFancyListBox* list = CurrentListBox();
  if (list != nullptr && list == SkinList("ListBoxContacts") && list->ItemIndex() >= 0 &&
      list->ItemIndex() < list->Items().Count()) {
    const std::string key =
        base::GetField(kContactLineSeparator, list->Items().Strings(list->ItemIndex()), kContactLineKeyField);
    platform::Lock guard(Contacts.Lock);
    for (const auto& c : Contacts.Items)
      if (EqualNoCase(LineKey(c->ContactID()), key)) return c.get();
    return nullptr;
  }
  return FindContact(SelectedNumber(), false, true);
}

void TQVO_MainDesktopForm::ClearContacts() {
  std::vector<std::unique_ptr<TQVO_Contact>> going;
  {
    platform::Lock guard(Contacts.Lock);
    // The contacts are swapped out under the lock and destroyed on return, after it is released.
    // ByKey holds plain pointers to them, so it is emptied in the same locked step.
    going.swap(Contacts.Items);
    Contacts.ByKey.clear();
  }
  if (ui::TQelFancyListBox* list = SkinList("ListBoxContacts")) list->Items().Clear();
}

void TQVO_MainDesktopForm::RefreshContactLines() {
  // Held for the whole loop, so no contact can be removed under the iteration.
  platform::Lock guard(Contacts.Lock);
  for (const auto& c : Contacts.Items) c->UpdateListItem(false);
}

}  // namespace app
