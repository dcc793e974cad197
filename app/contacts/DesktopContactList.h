#pragma once
// TDesktopContactList: the desktop's contacts. It owns the contact list and the own profile, the group shown and
// the known groups, the blocked users, the call list (its lines, their order and limit, and the wait while it
// loads) and the creation points of the contact dialogs, and handles the directory's and the call-list plug-in's
// window messages. What it needs of the rest of the desktop it reaches through TDesktopContactListHost.
//
// The directory's and the call list's messages arrive on the GUI thread (the call list's thread waits, the
// directory's reports are taken in runs); while the desktop is logged off each is logged and dropped.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/binding/VkrLibrary.h"
#include "app/desktop/DesktopComponent.h"
#include "app/dialogs/ContactDialogs.h"
#include "app/records/CallRecord.h"
#include "app/records/ContactRecord.h"
#include "platform/Messages.h"
#include "platform/ThreadSafety.h"

class QInputDialog;
class QTimer;

namespace ui {
class TListBox;
class TProgressBar;
class TQelFancyListBox;
class TTabSheet;
}  // namespace ui

namespace app {

class TWBQ_Library;
class TYMT_Library;

// What the contacts need of the rest of the desktop. The desktop's entry points that test desktops replace come
// first (its FindContact, SelectedContact, DeleteContact and RefreshLineSlots): the contacts reach them through the
// desktop as a caller would.
struct TDesktopContactListHost {
  using TMessageHandler = std::function<platform::LRESULT(platform::WPARAM, platform::LPARAM)>;

  virtual TQVO_Contact* DesktopFindContact(const std::string& Key, bool Loose, bool Strict) = 0;
  virtual TQVO_Contact* DesktopSelectedContact() = 0;
  virtual void DesktopDeleteContact(const std::string& Key, bool ThroughDirectory) = 0;
  virtual void DesktopRefreshLineSlots() = 0;
  // Sets the handler of one of the desktop window's messages.
  virtual void AddContactsMessage(platform::UINT Msg, TMessageHandler Handler) = 0;
  // Whether the log-in stands (the plug-ins' reports are dropped otherwise).
  virtual bool ContactsLoggedIn() const = 0;
  // The directory and the call-list plug-ins; null unless loaded.
  virtual TWBQ_Library* DirectoryLibrary() const = 0;
  virtual TYMT_Library* CallListLibrary() const = 0;
  // Text Index of the desktop's string resource without its translator's note, Default without one; and the text
  // as stored (a language file may replace it).
  virtual std::string CallText(int Index, const char* Default) const = 0;
  virtual std::string DesktopStoredText(int Index) const = 0;
  // A value the service gave at the log-in ("MSK_phonebook_num", ...).
  virtual std::string ContactsServiceValue(const std::string& Name) const = 0;
  // A message box for the user.
  virtual void ShowContactsMessage(const std::string& Text) = 0;
  // The call selected on the desktop; null without one.
  virtual TQVO_Call* DesktopSelectedCall() = 0;
  // The desktop disabled while the call list loads, and enabled again.
  virtual void SetDesktopEnabled(bool Enabled) = 0;

 protected:
  ~TDesktopContactListHost() = default;
};

// The contact list. Plug-in threads read the list, so it is locked; the GUI thread holds the lock only while it
// searches and while it adds or removes.
struct TDesktopContacts {
  mutable platform::Mutex Lock;
  std::vector<std::unique_ptr<TQVO_Contact>> Items TS_GUARDED_BY(Lock);
  // Each contact by its key compared ignoring case (KeyOf), kept with Items: a directory of thousands of contacts
  // finds each one without a walk through the others.
  std::unordered_map<std::string, TQVO_Contact*> ByKey TS_GUARDED_BY(Lock);
  static std::string KeyOf(const std::string& ContactID);

  int Count() const TS_EXCLUDES(Lock) {
    platform::Lock guard(Lock);
    return static_cast<int>(Items.size());
  }
};

class TDesktopContactList : public TDesktopComponent {
 public:
  // Adds the handlers of the directory's and the call list's window messages.
  TDesktopContactList(const TDesktopContext& Context, TDesktopContactListHost& Host);
  ~TDesktopContactList() override;

  TDesktopContacts List;
  // The own profile: made at the desktop's creation and again at each log-off; null after its tear-down.
  std::unique_ptr<TQVO_Contact> OwnContact;
  void NewOwnContact();
  // The group shown: "*" all, empty the contacts without a group.
  std::string GroupFilter = "*";
  std::string ContactGroups;     // the known group names, TAB-separated
  std::string BlockedUsers;      // instant-messaging aliases of blocked users, separated by the byte 1
  uint8_t CallListSortMode = 0;  // 0 newest first, 1 by display name, 3 by number; others as 0
  // Presence subscriptions for the contacts (off with the "/nosubscribe" switch).
  bool SubscribeEnabled = true;

  // The desktop's designed controls the contacts fill: the contact tree (its first line is the tree's first
  // top-level node) and the call-list view.
  ui::TListBox* ContactTree = nullptr;
  ui::TListBox* CallListView = nullptr;

  // Creation points of the dialogs and input boxes the contacts open; tests put scripted ones here. Without one
  // the handler does nothing.
  std::function<std::unique_ptr<TAddContactDialog>()> CreateProfileDialog;
  std::function<std::unique_ptr<TProfileDialog>()> CreateContactProfileDialog;
  std::function<std::unique_ptr<TBlockedUsersDialog>()> CreateBlockedUsersDialog;
  std::function<std::unique_ptr<QInputDialog>()> CreateInputBox;

  // ---- the list (ContactLookup.cpp, DirectoryContacts.cpp) ----
  // The contact of that key (compared ignoring case), made and given a list line when new.
  TQVO_Contact* ContactForKey(const std::string& Key);
  TQVO_Contact* FindContact(const std::string& Key, bool Loose, bool Strict);
  // The contact a presence or dialog document's entity speaks for: found by FindContact, else the contact whose
  // address compares alike by PresenceEntityKey (a server named with or without its port).
  TQVO_Contact* FindNotifiedContact(const std::string& Entity);
  // The contact whose address (its key or its instant-messaging alias) is Address (SameAddress), or null. Unlike
  // FindContact it matches no look-alike number: it tells whom a peer's own address names.
  TQVO_Contact* ContactWithAddress(const std::string& Address);
  TQVO_Contact* SelectedContact();
  // The number of the selection (a list line's number without the own domain, else the selected call's peer).
  std::string SelectedNumber();
  // DeleteContact's body; KeepPresenceRule leaves the own presence rules alone (a contact only filtered out).
  void RemoveContact(const std::string& Key, bool Remote, bool KeepPresenceRule);
  void ClearContacts();
  // Each contact in list order, under the list's lock (Visit must not change the list).
  void VisitContacts(const std::function<void(const TQVO_Contact&)>& Visit) const;
  // Every contact's line rewritten, in list order.
  void RefreshContactLines();
  // Two numbers or addresses are the same: blanks, control bytes and "+" left out, user parts of five or more
  // digits compared by their last digits (all but one of the shorter's from six on), anything else ignoring case.
  static bool SameNumber(const std::string& A, const std::string& B);
  // Text with "@" and the service domain appended when it has no "@".
  static std::string QualifyAddress(const std::string& Text);

  // The directory's messages: WParam the name or key (text), LParam name=value lines.
  void WBQ_ContactAddedHandler(const char* Name, const char* Data);
  void WBQ_ContactDeletedHandler(const char* Name);
  // WM_WBQ_CONTACTS: the directory's reports that have arrived, through the two handlers above.
  void TakeDirectoryContacts();
  // Asks the directory for the contact list.
  void GetContacts();
  // The add-contact button: the profile dialog, within the service's limit of contacts.
  void AddContactClick();

  // ---- groups (ContactGroups.cpp) ----
  // Shows one group ("*" all, empty the contacts without a group) and asks the directory for the list again.
  void SetGroupFilter(const std::string& Name);
  // An empty Name is asked for in an input box; Select also shows the new group.
  void AddContactGroup(const std::string& Name, bool Select);
  void QVO_RemoveContactGroup(const std::string& Name);
  void AssignContactToGroup(const std::string& Key, const std::string& Groups);
  void RemoveContactFromGroup(const std::string& Key, const std::string& Groups);

  // ---- blocked users and the profiles (BlockedUsers.cpp), watcher requests (WatcherRequests.cpp) ----
  void ManageBlockedUsers1Click();
  void BlockThisUser1Click();
  void MyProfile1Click();
  void ViewProfile1Click();
  // A peer asks to watch the own presence: answered from the own profile's lists, else through a watcher dialog.
  void HandleWatcherRequest(const std::string& Watcher, const std::string& DisplayName,
                            const std::string& TransactionId, const std::string& Event);
  // Requests that came before the directory gave the own profile, whose lists decide them: they wait for it
  // (HoldsWatcherRequest keeps one, a newer request of a watcher in the place of its older one) and are handled
  // when it comes. A new own profile (the log-off) drops them.
  struct TWatcherBeforeProfile {
    std::string Watcher, DisplayName, TransactionId, Event;
  };
  std::vector<TWatcherBeforeProfile> WatchersBeforeProfile;
  bool HoldsWatcherRequest(const TWatcherBeforeProfile& Request);

  // ---- watching the contacts' presence (ContactWatch.cpp) ----
  // Each contact with a chat address is subscribed to once, at a bounded rate (the contacts never subscribed to
  // before those whose subscription failed); a subscription that failed is sent again after a delay that doubles
  // with each failure in a row, from WatchFirstRetryMs up to WatchLongestRetryMs; one that was not reported failed
  // is looked at again after WatchCheckMs (the library sends nothing for a subscription it still holds).
  // Sends what is due within the rate to Im's Channel.
  void WatchContacts(TVKR_Library& Im, TVKR_ChannelHandle Channel, uint32_t Now);
  // When WatchContacts next has something to send; nothing when no contact is waiting.
  std::optional<uint32_t> NextWatchDue(uint32_t Now);
  // A subscription failed or was answered (Address: its target as the library names it): the watched contact, found
  // by its address's key, is sent again later, or starts its delays afresh. The contact, null when none watches it.
  TQVO_Contact* SubscriptionFailed(const std::string& Address, uint32_t Now);
  TQVO_Contact* SubscriptionAnswered(const std::string& Address);
  // The contact whose subscription has that address (a target, a notification's entity); null when none.
  TQVO_Contact* FindWatchedContact(const std::string& Address);
  // The key of a watched address: the user part, folded (the library subscribes users of the presence domain).
  static std::string WatchKey(const std::string& Address);
  uint32_t WatchRatePerSecond = 20;
  uint32_t WatchBurst = 60;
  uint32_t WatchFirstRetryMs = 60000;
  uint32_t WatchLongestRetryMs = 30 * 60000;
  uint32_t WatchCheckMs = 30 * 60000;

  // ---- the call list (ContactCallList.cpp; its wait in DesktopContactList.cpp) ----
  // The most lines the call list keeps, and the most old lines one addition deletes.
  static constexpr int kCallListLimit = 1000;
  static constexpr int kCallListTrimPerAdd = 100;
  // The call-list plug-in's messages (WParam the key, LParam name=value lines).
  void YMT_CallAddedHandler(const char* Key, const char* Data);
  void YMT_CallDeletedHandler(const char* Key);
  void GetCallList();
  // Adds a line to "ListBoxCalls" and trims the list to its limit (each trimmed line's plug-in entry and recording
  // go with it). Times are date-times; Duration a span of days.
  void QVO_CallListAdd(const std::string& Number, int Kind, double Start, double End, double Duration,
                       const std::string& Key, const std::string& Display, const std::string& FileName,
                       const std::string& Data, const std::string& ContactId);
  // The call-list line of those values in the current sort mode (14 fields joined by the byte 1).
  std::string CallListLine(const std::string& Number, int Kind, double Start, double Duration, const std::string& Key,
                           const std::string& Display, const std::string& FileName, const std::string& Data) const;
  // Deletes line Index of "ListBoxCalls" with its entry in the call-list plug-in and its recording.
  void DeleteCallListLine(int Index);
  void ClearCallList();

  // The call-list wait: the lists emptied and the list asked for, then a progress bar on Sheet and the desktop
  // disabled until the entries stop arriving (CallListQuietMs after the last one) or CallListLimitMs have passed.
  void StartCallListWait(ui::TTabSheet& Sheet);
  // A call-list entry arrived: the wait ends CallListQuietMs later.
  void NoteCallListEntry();
  void EndCallListWait();
  bool CallListWaiting() const { return pbCallList != nullptr; }
  uint32_t CallListQuietMs = 2000;
  uint32_t CallListLimitMs = 10000;
  // The progress bar of the call-list sheet while the list loads; null otherwise.
  ui::TProgressBar* pbCallList = nullptr;

 private:
  // The list box the main window shows on its current page ("ListBoxContacts" or "ListBoxCalls"); null else.
  ui::TQelFancyListBox* CurrentListBox() const;
  // The main window's "ListBoxContacts" (null without it), found once for a run of the directory's reports.
  ui::TQelFancyListBox* ContactLines() const;
  ui::TQelFancyListBox* ContactSkinList() const;
  // The main window's "ListBoxCalls"; null without it.
  ui::TQelFancyListBox* CallLines() const;
  void StoreBlockedUsers();

  TDesktopContactListHost& host_;
  ui::TQelFancyListBox* contactLinesOfRun_ = nullptr;
  // The contacts' subscriptions: the watched addresses' keys and their contacts' keys, and the rate's allowance
  // (thousandths of a subscription) with when it was last filled. GUI thread.
  std::unordered_map<std::string, std::string> watched_;
  uint64_t watchAllowance_ = 0;
  uint32_t watchFilled_ = 0;
  bool watchFilledOnce_ = false;
  // The contacts before this place in the list have been watched (a hint: a removal or a new watch of one of them
  // sets it back); the never watched are looked for from here.
  size_t watchFresh_ = 0;
  void FillWatchAllowance(uint32_t Now);
  std::unique_ptr<QTimer> callListQuiet_;
  std::unique_ptr<QTimer> callListLimit_;
};

}  // namespace app
