#pragma once
// TQVO_Contact: one directory entry as name=value properties, with the contact's presence and the dialog states of
// its own calls (busy-lamp information); TQVO_Contact_CallStatus is one such dialog state.
//
// Property names (case-insensitive): "DisplayName", "Categories", "IMAlias", "VoipPhone", "homePhone",
// "workPhone", "mobilePhone", "portrait", "Ringtone", "AllowPresence", "DenyPresence" (";"-separated watcher
// aliases), "LinesSlot", "VoipChanged".
//
// Used on the GUI thread; the call-status list has its own lock.
#include <cstdint>
#include <string>
#include <vector>

#include "base/StringList.h"
#include "base/threads/QelCriticalSection.h"

namespace ui {
class TQelFancyListBox;
}

namespace app {

struct TQVO_Contact_CallStatus {
  // 0 none, 1 "pending", 2 "active", 3 "blocked", 4 "terminated", 5 "early", 6 "confirmed".
  int32_t Status = 0;
  std::string Text;   // the state word as received
  uint32_t Tick = 0;  // tick count of the last update
  std::string Key;    // the dialog identifier

  // 1 ringing (pending, early), 0 ended (terminated), 2 busy (anything else).
  int LineState() const;
};

class TQVO_Contact {
 public:
  TQVO_Contact();
  TQVO_Contact(const TQVO_Contact&) = delete;
  TQVO_Contact& operator=(const TQVO_Contact&) = delete;

  const std::string& ContactID() const { return contactId_; }
  // Raises base::Exception "TQVO_Contact.SetContactID: property can only be written once" when already set.
  void SetContactID(const std::string& Value);

  std::string GetDisplayName() const { return Properties.Values("DisplayName"); }
  void SetDisplayName(const std::string& Value) { Properties.SetValue("DisplayName", Value); }
  std::string GetCategories() const { return Properties.Values("Categories"); }
  void SetCategories(const std::string& Value) { Properties.SetValue("Categories", Value); }

  // "DisplayName", else "IMAlias", else "VoipPhone".
  std::string ContactName() const;
  // "Name (alias)" when both are set and differ ignoring case; the one that is set; else ContactID.
  std::string ContactNameWithAlias() const;
  void AssignProperties(const TQVO_Contact& Source) { Properties.Assign(Source.Properties); }

  // Updates the entry whose Key matches ignoring case, or appends one; entries stay while the contact lives.
  void SetCallStatus(const std::string& Key, int32_t Status, const std::string& Text);
  // A copy of the entries in their order.
  std::vector<TQVO_Contact_CallStatus> CallStatus() const;

  // Keeps "AllowPresence" and "DenyPresence" for a watcher: allowing puts it on the allow list and off the deny
  // list, denying the reverse; Previous (an alias the watcher had before) leaves both lists. When a list changed
  // the record is saved and the watcher's new state (2 allowed, 3 denied) goes to the instant-messaging library.
  void SetPresenceRule(const std::string& Watcher, bool Allow, const std::string& Previous);
  // Stores the record through the directory plug-in (own profile or contact). Raises base::Exception
  // "WBQ Library not initialized" when the plug-in is not loaded.
  void Save();
  // Rewrites the contact's line in the main window's "ListBoxContacts" (not for the own profile); selects it when
  // Select is true. A contact without a line gets none here.
  void UpdateListItem(bool Select);
  // The same in List, when the caller has found the main window's contact list already (null: nothing).
  void UpdateListItem(bool Select, ui::TQelFancyListBox* List);
  // The contact's list line: 14 fields joined by 0x01, field 13 the ContactID.
  std::string ListItemText() const;

  // The watch of the contact's presence: when its subscription was last sent or last failed (0: never sent, or to
  // be sent at once) and how long after that it is sent again (after a failure, a delay that grows with each
  // failure in a row); whether it was sent and has not failed since.
  uint32_t WatchTick = 0;
  uint32_t WatchDelay = 0;
  uint32_t WatchFailures = 0;
  bool WatchSent = false;
  // Basic state, note, free text.
  std::string Presence = "inactive;offline;Offline";
  int32_t PresenceCode = 0;  // image index of the presence; 0 = not set
  bool Loaded = false;       // the record has its list line and its data
  int ListRowHint = -1;      // where its list line was last found (checked before use: rows move)
  base::TStringList Properties;
  bool IsMyProfile = false;

 private:
  std::string contactId_;
  mutable base::tQelCriticalSection statusLock_;
  std::vector<TQVO_Contact_CallStatus> callStatus_ TS_GUARDED_BY(statusLock_);
};

}  // namespace app
