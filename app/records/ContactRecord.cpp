/*
 * Keeps a contact's ID, derives the names shown for it and records the dialog states of its calls.
 * SetCallStatus finds or adds an entry by its key, and CallStatus hands out copies; both hold the
 * same lock, so a reader gets no half-written entry. The names come from the properties, which
 * that lock does not cover.
 */
#include "app/records/ContactRecord.h"

#include <QString>

#include "base/Exceptions.h"
#include "base/core/SysClock.h"

namespace app {

namespace {

bool SameContactText(const std::string& a, const std::string& b) {
  return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

}  // namespace

int TQVO_Contact_CallStatus::LineState() const {
  // Status 0 and numbers outside the listed ones also end up as busy.
  if (Status == 1 || Status == 5) return 1;
  if (Status == 4) return 0;
  return 2;
}

TQVO_Contact::TQVO_Contact() : statusLock_("TQVO_Contact.CallStatus") {}

void TQVO_Contact::SetContactID(const std::string& Value) {
  // The test is for a non-empty ID, so setting an empty one does not use up the single write.
  if (!contactId_.empty())
    throw base::Exception("TQVO_Contact.SetContactID: property can only be written once");
  contactId_ = Value;
}

std::string TQVO_Contact::ContactName() const {
  for (const char* name : {"DisplayName", "IMAlias", "VoipPhone"}) {
    std::string value = Properties.Values(name);
    if (!value.empty()) return value;
  }
  return {};
}

std::string TQVO_Contact::ContactNameWithAlias() const {
  const std::string display = Properties.Values("DisplayName");
  const std::string alias = Properties.Values("imAlias");
  if (!display.empty() && !alias.empty()) {
    // "Bob" with alias "bob" gives "Bob"; with alias "rob" it gives "Bob (rob)".
    if (SameContactText(display, alias)) return display;
    return display + " (" + alias + ")";
  }
  if (!alias.empty()) return alias;
  if (!display.empty()) return display;
  return contactId_;
}

void TQVO_Contact::SetCallStatus(const std::string& Key, int32_t Status, const std::string& Text) {
  base::tQelLockGuard guard(statusLock_);
  TQVO_Contact_CallStatus* entry = nullptr;
  for (auto& e : callStatus_)
    if (SameContactText(e.Key, Key)) {
      entry = &e;
      break;
    }
  if (entry == nullptr) {
    callStatus_.push_back({});
    // Taken after push_back, which may move the entries.
    entry = &callStatus_.back();
    entry->Key = Key;
  }
  entry->Tick = base::SysTickCount();
  entry->Status = Status;
  entry->Text = Text;
}

std::vector<TQVO_Contact_CallStatus> TQVO_Contact::CallStatus() const {
  base::tQelLockGuard guard(statusLock_);
  return callStatus_;
}

}  // namespace app
