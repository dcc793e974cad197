// The desktop's contacts from the directory: its reports of added and deleted contacts (the own profile's among
// them), the request for the list, and a contact the user adds.
#include <charconv>

#include "app/contacts/DesktopContactList.h"
#include "app/binding/PluginLibraries.h"
#include "app/callbacks/LibraryCallbacks.h"
#include "app/desktop/DesktopTexts.h"
#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/FormatText.h"
#include "base/SysUtils.h"
#include "ui/core/Form.h"
#include "ui/listbox/FancyListBox.h"

namespace app {
namespace {

constexpr int32_t kDefaultContactLimit = 1000;
// The most watcher requests that wait for the own profile.
constexpr size_t kMaxWatchersBeforeProfile = 256;

int32_t ContactLimit(const std::string& value) {
  const std::string text = base::Trim(value);
  int32_t limit = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), limit);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return kDefaultContactLimit;
  return limit;
}

}  // namespace

void TDesktopContactList::WBQ_ContactAddedHandler(const char* NameText, const char* Data) {
  if (!host_.ContactsLoggedIn()) {
    Log(7, "", {"WBQ_ContactAddedHandler", "WARNING: Not logged in; message ignored"});
    return;
  }
  const std::string name = NameText ? NameText : "";
  const std::string lines = Data ? Data : "";
  if (!name.empty()) {
    TQVO_Contact* contact = ContactForKey(name);
    contact->Properties.SetText(lines);
    std::string groups = contact->GetCategories();
    for (char& c : groups)
      if (c == ',') c = base::TAB;
    for (const std::string& group : SplitTabs(groups)) {
      if (!group.empty() && base::FindField(base::TAB, group, ContactGroups) < 0)
        ContactGroups = base::AddField(base::TAB, ContactGroups, group);
    }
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
  const std::string phone = OwnContact->Properties.Values("VoipPhone");
  OwnContact->Properties.SetText(lines);
  if (!phone.empty()) OwnContact->Properties.SetValue("VoipPhone", phone);
  if (OwnContact->Properties.Values("IMAlias").empty())
    OwnContact->Properties.SetValue("IMAlias", base::GetField('@', gImUsername, 0));
  if (OwnContact->Properties.Values("VoipPhone").empty())
    OwnContact->Properties.SetValue("VoipPhone", base::GetField('@', gSipUsername, 0));
  OwnContact->Loaded = true;
  OwnContact->UpdateListItem(false);
  // The watchers that asked meanwhile are answered by its lists now.
  const std::vector<TWatcherBeforeProfile> waiting = std::move(WatchersBeforeProfile);
  WatchersBeforeProfile.clear();
  for (const TWatcherBeforeProfile& request : waiting)
    HandleWatcherRequest(request.Watcher, request.DisplayName, request.TransactionId, request.Event);
}

bool TDesktopContactList::HoldsWatcherRequest(const TWatcherBeforeProfile& Request) {
  // Without a directory no profile comes: its (empty) lists decide at once.
  if (!OwnContact || OwnContact->Loaded || host_.DirectoryLibrary() == nullptr) return false;
  Log(7, "", {"HandleWatcherRequest", "waiting for the own profile", Request.Watcher});
  for (TWatcherBeforeProfile& held : WatchersBeforeProfile) {
    if (base::SameText(held.Watcher, Request.Watcher) && base::SameText(held.Event, Request.Event)) {
      held = Request;
      return true;
    }
  }
  // Peers choose their addresses: past a bound the request is left unanswered (the watcher asks again later).
  if (WatchersBeforeProfile.size() >= kMaxWatchersBeforeProfile) {
    Log(3, "", {"HandleWatcherRequest", "WARNING", "too many watchers before the own profile; dropped",
                Request.Watcher});
    return true;
  }
  WatchersBeforeProfile.push_back(Request);
  return true;
}

void TDesktopContactList::TakeDirectoryContacts() {
  const std::vector<TDirectoryEntry> entries = TakeDirectoryEntries();
  // What arrived since the last time goes into the list as one change: one repaint, in the directory's order. The
  // list is looked up once for the run.
  ui::TQelFancyListBox* list = ContactSkinList();
  const ui::TListBoxItems::UpdateScope oneChange(list != nullptr ? &list->Items() : nullptr);
  contactLinesOfRun_ = list;
  struct TRunEnd {
    ui::TQelFancyListBox*& lines;
    ~TRunEnd() { lines = nullptr; }
  } runEnd{contactLinesOfRun_};
  for (const TDirectoryEntry& entry : entries) {
    const platform::UINT msg = entry.Deleted ? WM_WBQ_CONTACT_DELETED : WM_WBQ_CONTACT;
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

void TDesktopContactList::WBQ_ContactDeletedHandler(const char* Name) {
  if (!host_.ContactsLoggedIn()) {
    Log(7, "", {"WBQ_ContactDeletedHandler", "WARNING: Not logged in; message ignored"});
    return;
  }
  // An empty name would take the selected contact: the directory names the one it deleted, or nothing goes.
  if (Name == nullptr || *Name == '\0') return;
  // Only out of the list: the directory also reports a record that it stored under another key (a contact just
  // added goes from its new id to its number), and the user's presence rules for that contact stay. A contact the
  // user removes has had its rules changed already, before the directory was asked.
  RemoveContact(Name, false, true);
}

void TDesktopContactList::GetContacts() {
  TWBQ_Library* directory = host_.DirectoryLibrary();
  if (directory == nullptr) return;
  Log(7, "", {"WBQ_ReqContactList", "in"});
  directory->ReqContactList(nullptr, nullptr);
  Log(7, "", {"WBQ_ReqContactList", "out"});
}

void TDesktopContactList::AddContactClick() {
  const int count = List.Count();
  const int32_t limit = ContactLimit(host_.ContactsServiceValue("MSK_phonebook_num"));
  if (count >= limit) {
    // The text may come from a language file: formatted by the safe formatter, never by printf.
    host_.ShowContactsMessage(base::Format(host_.DesktopStoredText(64), {limit}));
    return;
  }
  if (!CreateProfileDialog) {
    Log(7, "", {"AddContact", "no profile dialog"});
    return;
  }
  std::unique_ptr<TAddContactDialog> dialog = CreateProfileDialog();
  if (!dialog) return;
  dialog->PrepareForNewContact(host_.DesktopStoredText(11), host_.DesktopStoredText(12), host_.DesktopStoredText(13),
                               host_.DesktopStoredText(14));
  if (dialog->ShowModal() != ui::mrOk) return;
  TQVO_Contact* contact = ContactForKey(dialog->GetMasterId());
  dialog->SaveToContact(*contact);
  contact->Save();
  contact->UpdateListItem(false);
  OwnContact->SetPresenceRule(dialog->IMAlias(), dialog->PresenceAllowed(), "");
  host_.DesktopRefreshLineSlots();
}

}  // namespace app
