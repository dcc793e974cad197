// The desktop's answer to a watcher request: from the own profile's lists, else through a watcher dialog.
#include <QString>

#include "app/contacts/DesktopContactList.h"
#include "app/desktop/DesktopTexts.h"
#include "app/dialogs/AuthSubscrForm.h"
#include "base/Fields.h"

namespace app {

namespace {

bool SameWatcher(const std::string& A, const std::string& B) {
  return QString::fromStdString(A).compare(QString::fromStdString(B), Qt::CaseInsensitive) == 0;
}

}  // namespace

void TDesktopContactList::HandleWatcherRequest(const std::string& Watcher, const std::string& DisplayName,
                                                const std::string& TransactionId, const std::string& Event) {
  Log(7, "", {"HandleWatcherRequest", Watcher, TransactionId, Event});
  if (HoldsWatcherRequest({Watcher, DisplayName, TransactionId, Event})) return;
  // The watcher's open (or waiting) dialog answers.
  for (const TQVO_AuthSubscrForm* form : AuthSubscrForms)
    if (SameWatcher(form->Watcher, Watcher)) return;
  for (const TWatcherRequest& waiting : PendingWatcherRequests)
    if (SameWatcher(waiting.Watcher, Watcher)) return;

  const std::string deny = OwnContact ? OwnContact->Properties.Values("DenyPresence") : std::string();
  if (WatcherListed(deny, Watcher)) {
    RejectWatcher(Watcher, TransactionId, Event);
    return;
  }
  const std::string allow = OwnContact ? OwnContact->Properties.Values("AllowPresence") : std::string();
  if (WatcherListed(allow, Watcher)) {
    AllowWatcher(Watcher, TransactionId, Event);
    return;
  }
  if (AuthSubscrForms.size() >= kMaxAuthSubscrForms) {
    Log(3, "", {"HandleWatcherRequest", "waiting", Watcher});
    PendingWatcherRequests.push_back({Watcher, DisplayName, TransactionId, Event});
    return;
  }
  // Not owned by the desktop: several dialogs of one name are open at once, and each frees itself when closed.
  auto* form = new TQVO_AuthSubscrForm(nullptr);
  form->Watcher = Watcher;
  const size_t open = DisplayName.find('(');
  form->WatcherName = base::Trim(DisplayName.substr(0, open));
  if (open != std::string::npos) {
    const size_t close = DisplayName.find(')', open + 1);
    form->WatcherNumber = base::Trim(DisplayName.substr(open + 1, close == std::string::npos ? std::string::npos
                                                                                             : close - open - 1));
  }
  // A watcher that is a contact (by its address) is named as the user named it, and there is nothing to add.
  if (TQVO_Contact* known = ContactWithAddress(Watcher)) {
    if (!known->GetDisplayName().empty()) form->WatcherName = known->GetDisplayName();
    form->CB_AddToContacts->SetChecked(false);
    form->CB_AddToContacts->SetEnabled(false);
    Log(7, "", {"HandleWatcherRequest", Watcher, "contact", known->ContactID()});
  }
  form->TransactionID = TransactionId;
  form->EventID = Event;
  AuthSubscrForms.push_back(form);
  form->Show();
}

}  // namespace app
