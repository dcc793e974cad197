#pragma once
// TQVO_AuthSubscrForm: answers a watcher request (another user of the instant-messaging service wants to see the
// own presence). The decision goes to the instant-messaging library as a watcher state and is kept in the own
// profile's lists "AllowPresence" and "DenyPresence", which answer later requests of that watcher without asking.
//
// The dialogs are not modal and free themselves when closed. There is at most one per watcher, and at most
// kMaxAuthSubscrForms at once: a peer can send requests without end, so further requests wait in arrival order
// and each is taken up when a dialog closes.
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/dialogs/DialogFrame.h"
#include "ui/controls/Label.h"
#include "ui/core/Fonts.h"
#include "ui/standard/Buttons.h"

namespace app {

class TQVO_AuthSubscrForm : public TQVO_DialogFrame {
 public:
  explicit TQVO_AuthSubscrForm(ui::Component* owner);
  ~TQVO_AuthSubscrForm() override;

  ui::TLabel* L_Title;
  ui::TLabel* L_Info;
  ui::TCheckBox* CB_AddToContacts;
  ui::TRadioButton* RB_Allow;
  ui::TRadioButton* RB_Deny;
  ui::TRadioButton* RB_Block;
  ui::TButton* B_OK;
  ui::TButton* B_Cancel;

  std::string Watcher;        // the watcher's alias
  std::string WatcherName;    // the request's display text before "(" (a known contact's own name instead)
  std::string WatcherNumber;  // the request's display text inside "(...)": the peer's words, naming no contact
  std::string TransactionID;
  std::string EventID;

  void FormShow();
  // Sends the answer, updates the own profile's lists and adds the watcher as a new contact, keyed by its address,
  // when asked and no contact has that address; closes. A store that fails (the directory plug-in not loaded) is
  // logged and leaves the dialog open.
  void B_OKClick();
  void B_CancelClick() { Close(); }
  void Button_CancelClick() { Close(); }

 protected:
  void DialogClose(ui::TCloseAction& action) override;

 private:
  void Unlist();
};

inline constexpr size_t kMaxAuthSubscrForms = 10;

// The open watcher dialogs.
extern std::vector<TQVO_AuthSubscrForm*> AuthSubscrForms;

// A request that waits for a free place.
struct TWatcherRequest {
  std::string Watcher, DisplayText, TransactionID, EventID;
};
extern std::deque<TWatcherRequest> PendingWatcherRequests;

// Whether the own profile's ";"-separated List ("AllowPresence", "DenyPresence") names Watcher: an entry equal to it
// ignoring case, or one that is the same address written otherwise (with or without the server, its port).
bool WatcherListed(const std::string& List, const std::string& Watcher);

// The answer to a request: the state 2 (allowed) or 3 (rejected) for the watcher's full address, the transaction
// id as a number (-1 when it is none). Allowing also makes the next watch step subscribe to a known contact.
void AllowWatcher(const std::string& Watcher, const std::string& TransactionID, const std::string& EventID);
void RejectWatcher(const std::string& Watcher, const std::string& TransactionID, const std::string& EventID);

// "%s" in each of the dialog's captions replaced by Display, as plain text.
std::string WatcherCaption(const std::string& Caption, const std::string& Display);
// WatcherCaption with Name, the name shortened with ".." (in Font) as far as Fits needs to take the whole caption;
// the first character and ".." at the least.
std::string FitNameIntoCaption(const std::string& Caption, const std::string& Name, const ui::FontSpec& Font,
                               const std::function<bool(const std::string&)>& Fits);

}  // namespace app
