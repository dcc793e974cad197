// The desktop's contacts: the component, its window messages, and the call list's wait.
#include "app/contacts/DesktopContactList.h"

#include <QInputDialog>
#include <QTimer>

#include "app/callbacks/LibraryCallbacks.h"
#include "ui/listbox/FancyListBox.h"
#include "ui/standard/Lists.h"
#include "ui/standard/PageControl.h"
#include "ui/standard/ProgressBar.h"

namespace app {

// Connects the desktop's contact and call messages to their handlers and runs the wait shown while
// the call list arrives. The progress bar's existence marks a wait in progress. StartCallListWait
// creates it and disables the desktop, NoteCallListEntry advances it, and EndCallListWait deletes
// it and enables the desktop again. Two single-shot timers end the wait: one restarted by each
// entry, the other limiting the whole.
TDesktopContactList::TDesktopContactList(const TDesktopContext& Context, TDesktopContactListHost& Host)
    : TDesktopComponent(Context), host_(Host) {
  // The message parameters carry text pointers, so the text must stay valid until the handler has
  // run.
  host_.AddContactsMessage(WM_WBQ_CONTACT, [this](platform::WPARAM w, platform::LPARAM l) -> platform::LRESULT {
    WBQ_ContactAddedHandler(reinterpret_cast<const char*>(w), reinterpret_cast<const char*>(l));
    return 0;
  });
  host_.AddContactsMessage(WM_WBQ_CONTACT_DELETED, [this](platform::WPARAM w, platform::LPARAM) -> platform::LRESULT {
    WBQ_ContactDeletedHandler(reinterpret_cast<const char*>(w));
    return 0;
  });
  host_.AddContactsMessage(WM_WBQ_CONTACTS, [this](platform::WPARAM, platform::LPARAM) -> platform::LRESULT {
    TakeDirectoryContacts();
    return 0;
  });
  host_.AddContactsMessage(WM_YMT_CALL, [this](platform::WPARAM w, platform::LPARAM l) -> platform::LRESULT {
    YMT_CallAddedHandler(reinterpret_cast<const char*>(w), reinterpret_cast<const char*>(l));
    return 0;
  });
  host_.AddContactsMessage(WM_YMT_CALL_DELETED, [this](platform::WPARAM w, platform::LPARAM) -> platform::LRESULT {
    YMT_CallDeletedHandler(reinterpret_cast<const char*>(w));
    return 0;
  });
  // AddContactGroup asks for a name through this function and gives up if it is unset or returns
  // null.
  CreateInputBox = [] { return std::make_unique<QInputDialog>(); };
}

TDesktopContactList::~TDesktopContactList() = default;

void TDesktopContactList::NewOwnContact() {
  OwnContact = std::make_unique<TQVO_Contact>();
  OwnContact->IsMyProfile = true;
  WatchersBeforeProfile.clear();
}

void TDesktopContactList::StartCallListWait(ui::TTabSheet& Sheet) {
  if (ui::TQelFancyListBox* calls = CallLines()) calls->Items().Clear();
  if (CallListView != nullptr) CallListView->Clear();
  GetCallList();
  // The wait: a progress bar on the call-list sheet and the desktop disabled, until the entries stop arriving.
  if (pbCallList == nullptr) {
    pbCallList = new ui::TProgressBar(&Sheet);
    pbCallList->SetName("pbCallList");
    pbCallList->SetParent(&Sheet);
    pbCallList->SetMax(20);
    pbCallList->SetStep(1);
    pbCallList->SetPosition(0);
    pbCallList->SetBounds((Sheet.Width() - 150) / 2, (Sheet.Height() - 17) / 2, 150, 17);
    pbCallList->SetVisible(true);
  }
  host_.SetDesktopEnabled(false);
  // Both timers are made together once and reused by later waits, so testing one for null covers
  // both.
  if (callListQuiet_ == nullptr) {
    callListQuiet_ = std::make_unique<QTimer>();
    callListQuiet_->setSingleShot(true);
    callListQuiet_->setTimerType(Qt::PreciseTimer);
    QObject::connect(callListQuiet_.get(), &QTimer::timeout, [this] { EndCallListWait(); });
    callListLimit_ = std::make_unique<QTimer>();
    callListLimit_->setSingleShot(true);
    callListLimit_->setTimerType(Qt::PreciseTimer);
    QObject::connect(callListLimit_.get(), &QTimer::timeout, [this] { EndCallListWait(); });
  }
  // A quiet timer still running from an earlier start must not end this wait; it starts again with
  // the next entry. The limit ends the wait even if no entry comes.
  callListQuiet_->stop();
  callListLimit_->start(static_cast<int>(CallListLimitMs));
}

void TDesktopContactList::NoteCallListEntry() {
  if (pbCallList == nullptr) return;
  pbCallList->StepIt();
  // Starting a running timer restarts it, so the wait ends CallListQuietMs after the last entry
  // unless the limit comes first.
  callListQuiet_->start(static_cast<int>(CallListQuietMs));
}

void TDesktopContactList::EndCallListWait() {
  if (callListQuiet_ != nullptr) {
    callListQuiet_->stop();
    callListLimit_->stop();
  }
  // Without a bar no wait is on, so a second call leaves the desktop's enabled state alone.
  if (pbCallList == nullptr) return;
  delete pbCallList;
  pbCallList = nullptr;
  host_.SetDesktopEnabled(true);
}

}  // namespace app
