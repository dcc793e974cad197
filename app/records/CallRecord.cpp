/*
 * Implements the call record, its registry of live records and its conference tree. A record
 * enters the registry under a fresh serial when constructed and leaves it when destroyed, so a
 * serial can be looked up after its call may have gone. A conference owns its members through
 * unique_ptr while each member points back with a plain pointer, and both sides must change
 * together. The party texts alone are read and written under the record's lock.
 */
#include "app/records/CallRecord.h"

#include <algorithm>
#include <unordered_map>

#include "base/Exceptions.h"
#include "base/core/SysClock.h"

namespace app {

namespace {

// Live records by serial. GUI thread only.
std::unordered_map<uint32_t, TQVO_Call*>& LiveCalls() {
  static std::unordered_map<uint32_t, TQVO_Call*> calls;
  return calls;
}

uint32_t NextCallSerial() {
  static uint32_t last = 0;
  // Zero is skipped when the counter wraps, as are serials still in use: after 4294967295 comes 1,
  // or the next free number.
  do {
    ++last;
  } while (last == 0 || LiveCalls().count(last) != 0);
  return last;
}

}  // namespace

TQVO_Call::TQVO_Call(std::string CallGUID, int32_t Kind)
    : serial_(NextCallSerial()), callGuid_(std::move(CallGUID)), kind_(Kind), lock_("TQVO_Call.Lock") {
  Created = base::CachedNow();
  LiveCalls()[serial_] = this;
}

void TQVO_Call::AssignCallGUID(const std::string& Value) {
  // Accepts one non-empty value, and only if the constructor was given an empty one; a second or
  // empty assignment throws and changes nothing.
  if (!callGuid_.empty() || Value.empty()) throw base::Exception("TQVO_Call.AssignCallGUID: CallGUID can only be given once");
  callGuid_ = Value;
}

TQVO_Call::~TQVO_Call() {
  while (!members_.empty()) {
    std::unique_ptr<TQVO_Call> last = std::move(members_.back());
    members_.pop_back();
    // Clearing the back pointer first makes the member's own destructor skip the search in this
    // list, from which it has already been taken.
    last->conference_ = nullptr;
    last.reset();
  }
  if (conference_ != nullptr) {
    // A member freed by someone else than its conference: the conference no longer holds it.
    auto& list = conference_->members_;
    auto it = std::find_if(list.begin(), list.end(), [this](const auto& m) { return m.get() == this; });
    if (it != list.end()) {
      (void)it->release();
      // The owner was made to let go just before; erasing it while it still held the pointer would
      // delete this record a second time.
      list.erase(it);
    }
  }
  LiveCalls().erase(serial_);
}

TQVO_Call* TQVO_Call::FindBySerial(uint32_t Serial) {
  auto it = LiveCalls().find(Serial);
  return it == LiveCalls().end() ? nullptr : it->second;
}

void TQVO_Call::SetState(TQVO_CallState Value) {
  state_ = Value;
  // The tick is renewed on every call, even when the state stays the same.
  stateTick_ = base::SysTickCount();
}

std::string TQVO_Call::GetCallingParty() {
  // The result is copied while the lock is held, so the caller gets a string that later setters
  // cannot change; the other party getters work alike.
  base::tQelLockGuard guard(lock_);
  return callingParty_;
}
void TQVO_Call::SetCallingParty(const std::string& Value) {
  base::tQelLockGuard guard(lock_);
  callingParty_ = Value;
}
std::string TQVO_Call::GetCallingSub() {
  base::tQelLockGuard guard(lock_);
  return callingSub_;
}
void TQVO_Call::SetCallingSub(const std::string& Value) {
  base::tQelLockGuard guard(lock_);
  callingSub_ = Value;
}
std::string TQVO_Call::GetCalledParty() {
  base::tQelLockGuard guard(lock_);
  return calledParty_;
}
void TQVO_Call::SetCalledParty(const std::string& Value) {
  base::tQelLockGuard guard(lock_);
  calledParty_ = Value;
}
std::string TQVO_Call::GetCalledSub() {
  base::tQelLockGuard guard(lock_);
  return calledSub_;
}
void TQVO_Call::SetCalledSub(const std::string& Value) {
  base::tQelLockGuard guard(lock_);
  calledSub_ = Value;
}

TQVO_Call* TQVO_Call::AddMember(std::unique_ptr<TQVO_Call> Member) {
  if (!Member || Member.get() == this) return nullptr;
  TQVO_Call* member = Member.get();
  // Moving the owner leaves the record where it is, so the plain pointer taken before stays good
  // for the caller until the member is destroyed.
  members_.push_back(std::move(Member));
  member->conference_ = this;
  return member;
}

std::unique_ptr<TQVO_Call> TQVO_Call::ReleaseMember(TQVO_Call* Member) {
  auto it = std::find_if(members_.begin(), members_.end(), [Member](const auto& m) { return m.get() == Member; });
  if (it == members_.end()) return nullptr;
  std::unique_ptr<TQVO_Call> result = std::move(*it);
  members_.erase(it);
  // Ownership passes to the caller; with the back pointer cleared, destroying the record later no
  // longer touches this conference.
  result->conference_ = nullptr;
  return result;
}

base::TDateTime TQVO_Call::Duration() const {
  if (Connected == 0) return 0;
  // While Ended is 0 the call counts as running and is measured up to now; afterwards the value is
  // fixed, as with Connected 100.25 and Ended 100.5, which give 0.25.
  return (Ended != 0 ? Ended : base::CachedNow()) - Connected;
}

}  // namespace app
