/*
 * Runs network operations as threads and keeps the list through which they are found by id and
 * reach the socket. An operation joins the list, which may give it an id, is started with START,
 * and sends through its owner list, which uses the current socket. StateLock guards state changes,
 * while DestroyLock keeps an operation alive while a message handler works on it. Ending goes in a
 * fixed order: off the list, state ENDING with the abort event set, wait for the handler, stop the
 * thread. Operations still listed when the list is destroyed are deleted by it.
 */
#include "framework/znb/ZnbNetOperation.h"

#include <algorithm>

#include "base/SysUtils.h"
#include "base/log/LogHook.h"
#include "framework/znb/ZnbNetConst.h"
#include "platform/ThreadSafety.h"

namespace framework {

// These levels gate the detailed level 5 entries only; warnings and exceptions are logged without
// looking at them.
std::atomic<int32_t> ZnbOperationLogLevel{5};
std::atomic<int32_t> ZnbOperationListLogLevel{5};

namespace {

constexpr uint32_t kStateLockWaitMs = 5000;
// Shorter than the state wait because the cleanup that uses it can simply give up and be called
// again.
constexpr uint32_t kReleaseLockWaitMs = 1000;

std::string Describe(const void* object, const char* name) {
  // Only the low 32 bits of the address are shown, so in a 64-bit process this is a label for the
  // log and not a full pointer.
  return base::Format("%s: %08X", name, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object)));
}

}  // namespace

// Operation

TZNB_NET_Operation::TZNB_NET_Operation(int32_t OperationID, uint16_t Kind, std::string Name)
    : base::TCThread(true),
      operationId_(OperationID),
      kind_(Kind),
      name_(std::move(Name)),
      abortEvent_(platform::CreateEvent(true, false)),
      completeEvent_(platform::CreateEvent(true, false)),
      dataEvent_(platform::CreateEvent(false, false)),
      startedEvent_(platform::CreateEvent(true, false)) {
  // Of the events created above only dataEvent_ resets itself, so one wait uses up its signal. The
  // other three stay signalled, and a waiter that comes late still sees them.
  stateLock_.SetName(Describe(this, "TZNB_NET_Operation") + ".StateLock");
  destroyLock_.SetName(Describe(this, "TZNB_NET_Operation") + ".DestroyLock");
  if (ZnbOperationLogLevel >= 5) LOG(5, "CREATE", base::Format("OperationID=%d, Kind=%u", OperationID, Kind));
}

TZNB_NET_Operation::~TZNB_NET_Operation() {
  if (ZnbOperationLogLevel >= 5) LOG(5, "DESTROY", "IN");
  // Must come before the handles are closed, since the thread and a running handler may still use
  // the events.
  EndOperation();
  platform::CloseHandle(abortEvent_);
  platform::CloseHandle(completeEvent_);
  platform::CloseHandle(dataEvent_);
  platform::CloseHandle(startedEvent_);
  if (ZnbOperationLogLevel >= 5) LOG(5, "DESTROY", "OUT");
}

void TZNB_NET_Operation::EndOperation() {
  // Only the first call does the work, so ending an operation early and then destroying it is
  // allowed. A second caller returns at once, even if the first is still busy.
  if (ended_.exchange(true)) return;
  Terminate();
  // Off the list first, so that LockOperation can no longer hand the operation to a new handler.
  // The owner is already null if the list let go of it earlier.
  if (TZNB_NET_OperationList* owner = owner_.load()) owner->REMOVE_OPERATION(this);
  // Ending: later handlers back off; one that holds DestroyLock finishes first.
  const auto markEnding = [this] {
    state_ = OPERATION_STATE_ENDING;
    platform::SetEvent(abortEvent_);
  };
  // The lock is refused after a timeout, or when Execute has already set ENDING. The marking is
  // done even then, because ENDING set through SET_OPERATION_STATE does not signal abortEvent_ and
  // a waiter would be left sleeping.
  if (LOCK_OPERATION()) {
    StateHeld held(*this);
    markEnding();
  } else {
    markEnding();
  }
  { base::tQelLockGuard waitForHandler(destroyLock_); }
  // Comes last: abortEvent_ is set by now, so a thread waiting on it can leave its wait.
  Stop();
}

void TZNB_NET_Operation::LOG(int Level, const std::string& Section, const std::string& Text) const {
  base::LogMessage(Level, "NET_CLIENT",
                   "TZNB_NET_Operation\t" + Describe(this, "TZNB_NET_Operation") + "\t\t" + Section + "\t" + Text);
}

// Has no work of its own: it signals startedEvent_ through RUNNING and moves on to ENDING, after
// which further state changes are ignored.
void TZNB_NET_Operation::Execute() {
  SET_OPERATION_STATE(OPERATION_STATE_RUNNING);
  SET_OPERATION_STATE(OPERATION_STATE_ENDING);
}

void TZNB_NET_Operation::SET_OPERATION_STATE(uint16_t NewState) {
  // ENDING is final. A change is also dropped when the state lock cannot be had in time.
  if (state_ == OPERATION_STATE_ENDING || !LOCK_OPERATION()) return;
  {
    StateHeld held(*this);
    // Events are signalled only on a real change, but the owner is notified below even when the
    // state stays the same, for example at each further row of a query.
    if (state_ != NewState) {
      state_ = NewState;
      switch (NewState) {
        // RESET clears only startedEvent_; a completion already signalled stays visible.
        case OPERATION_STATE_RESET: platform::ResetEvent(startedEvent_); break;
        case OPERATION_STATE_COMPLETED: platform::SetEvent(completeEvent_); break;
        case OPERATION_STATE_RUNNING: platform::SetEvent(startedEvent_); break;
        default: break;
      }
      if (ZnbOperationLogLevel >= 5) LOG(5, "SET_OPERATION_STATE", base::Format("%.8X", NewState));
    }
  }
  // Called after StateLock is released, so the handler does not run under it.
  if (TZNB_NET_OperationList* owner = owner_.load()) owner->notifyStateChange(*this);
}

// TS_NO_ANALYSIS: a timed Enter, whose outcome the declaration states.
bool TZNB_NET_Operation::LOCK_OPERATION() TS_NO_ANALYSIS {
  // A true result leaves StateLock held and must be paired with UNLOCK_OPERATION; false means
  // nothing was taken.
  if (state_ == OPERATION_STATE_ENDING) return false;
  if (stateLock_.Enter(kStateLockWaitMs)) return true;
  LOG(1, "LOCK_OPERATION", "WARNING\tENTER_CRITICAL_SECTION\tTIMEOUT");
  return false;
}

void TZNB_NET_Operation::UNLOCK_OPERATION() TS_NO_ANALYSIS { stateLock_.Leave(); }

// On true the caller holds DestroyLock, which EndOperation waits for, and must give it back with
// UNLOCK_DESTROY_OPERATION.
bool TZNB_NET_Operation::LOCK_DESTROY_OPERATION() {
  if (state_ == OPERATION_STATE_ENDING) {
    LOG(1, "LOCK_DESTROY_OPERATION", "WARNING\tOPERATION_FAILED");
    return false;
  }
  destroyLock_.Enter(0);
  return true;
}

void TZNB_NET_Operation::UNLOCK_DESTROY_OPERATION() { destroyLock_.Leave(); }

bool TZNB_NET_Operation::IS_TERMINATED() {
  base::tQelLockGuard lock(stateLock_);
  return Terminated();
}

void TZNB_NET_Operation::START() {
  // The thread is created suspended and runs only from here; a repeated START does nothing.
  if (!Started()) Resume();
}

int32_t TZNB_NET_Operation::SEND_STRING(const std::string& Message, std::string& Answer) {
  TZNB_NET_OperationList* owner = owner_.load();
  // Without an owner the result is 0, which matches no answer type, so a caller testing for 0xA2
  // sees a failure.
  int32_t result = owner ? owner->SEND_STRING(Message, Answer) : 0;
  if (ZnbOperationLogLevel >= 5) LOG(5, "SEND_STRING", base::Format("Result=%.8x", static_cast<uint32_t>(result)));
  return result;
}

bool TZNB_NET_Operation::POST_STRING(const std::string& Message) {
  TZNB_NET_OperationList* owner = owner_.load();
  if (!owner) {
    LOG(1, "POST_STRING", "WARNING");
    return false;
  }
  bool result = owner->POST_STRING(Message);
  if (ZnbOperationLogLevel >= 5) LOG(5, "POST_STRING", base::Format("Result=%d", result));
  return result;
}

bool TZNB_NET_Operation::SEND_DATA(const void* Data, int32_t Length) {
  TZNB_NET_OperationList* owner = owner_.load();
  return owner && owner->SEND_DATA(Data, Length);
}

void TZNB_NET_Operation::DATA_RECEIVED(const uint8_t*, int32_t) {}

// List

TZNB_NET_OperationList::TZNB_NET_OperationList(std::shared_ptr<TBlockSyncSock> Socket) : socket_(std::move(Socket)) {}

TZNB_NET_OperationList::~TZNB_NET_OperationList() {
  // Takes one operation at a time out under the lock and deletes it outside, because its
  // destructor waits for handlers and the thread, which may need the list themselves. Clearing
  // owner_ keeps that destructor from calling back into this list.
  for (;;) {
    TZNB_NET_Operation* operation = nullptr;
    {
      Held list(*this);
      if (!list->empty()) {
        operation = list->front();
        list->erase(list->begin());
        operation->owner_ = nullptr;
      }
    }
    if (!operation) break;
    delete operation;
  }
}

void TZNB_NET_OperationList::LOG(int Level, const std::string& Text) const {
  base::LogMessage(Level, "NET_CLIENT",
                   "TZNB_NET_OperationList\t" + Describe(this, "TZNB_NET_OperationList") + "\t\t" + Text);
}

int32_t TZNB_NET_OperationList::NEW_OPERATION_ID() {
  // ADD_OPERATION calls this while it already holds the list, so the list lock has to allow
  // re-entry by the same thread.
  Held list(*this);
  // An id still held by a listed operation is skipped: its data blocks would reach the wrong one.
  int32_t id = lastId_;
  for (uint32_t tries = 0; tries < kBsycInvokeIdRange; ++tries) {
    // Keeps ids in 1 to kBsycInvokeIdRange: a last id of 0 gives 1, and the highest id wraps round
    // to 1.
    id = static_cast<int32_t>(static_cast<uint32_t>(id) % kBsycInvokeIdRange + 1);
    if (std::none_of(list->begin(), list->end(), [&](auto* op) { return op->OperationID() == id; })) break;
  }
  lastId_ = id;
  return id;
}

void TZNB_NET_OperationList::SET_SOCKET(std::shared_ptr<TBlockSyncSock> Socket) {
  platform::Lock lock(socketLock_);
  socket_ = std::move(Socket);
}

std::shared_ptr<TBlockSyncSock> TZNB_NET_OperationList::socket() {
  platform::Lock lock(socketLock_);
  // Returns a shared copy, so a send in progress keeps its socket alive even if SET_SOCKET
  // replaces it meanwhile.
  return socket_;
}

bool TZNB_NET_OperationList::ADD_OPERATION(TZNB_NET_Operation* Operation) {
  if (!Operation) return false;
  Held list(*this);
  // The list stays held from choosing the id to push_back, so two threads adding at once cannot be
  // given the same one.
  if (Operation->OperationID() == -1) Operation->operationId_ = NEW_OPERATION_ID();
  Operation->owner_ = this;
  if (ZnbOperationListLogLevel >= 5)
    LOG(5, base::Format("ADD_OPERATION\t%s\t%d", Describe(Operation, "TZNB_NET_Operation").c_str(),
                        Operation->OperationID()));
  list->push_back(Operation);
  return true;
}

// Does not delete the operation: after true, freeing it is up to the caller. False means it was
// not listed, and the object was not touched.
bool TZNB_NET_OperationList::REMOVE_OPERATION(TZNB_NET_Operation* Operation) {
  Held list(*this);
  auto it = std::find(list->begin(), list->end(), Operation);
  const bool found = it != list->end();
  if (found) {
    list->erase(it);
    Operation->owner_ = nullptr;
    if (ZnbOperationListLogLevel >= 5)
      LOG(5, "REMOVE_OPERATION\t" + Describe(Operation, "TZNB_NET_Operation"));
  }
  return found;
}

// The pointer carries no hold on the operation once the list is released; LockOperation is the
// form that keeps it from being destroyed.
bool TZNB_NET_OperationList::FindOperation(int32_t Id, TZNB_NET_Operation*& Operation) {
  Held list(*this);
  auto it = std::find_if(list->begin(), list->end(), [&](auto* op) { return op->OperationID() == Id; });
  Operation = it != list->end() ? *it : nullptr;
  return Operation != nullptr;
}

bool TZNB_NET_OperationList::LockOperation(int32_t Id, TZNB_NET_Operation*& Operation) {
  Held list(*this);
  auto it = std::find_if(list->begin(), list->end(), [&](auto* op) { return op->OperationID() == Id; });
  // DestroyLock is taken while the list is still held, so the operation cannot be removed and
  // deleted between being found and being locked.
  Operation = it != list->end() && (*it)->LOCK_DESTROY_OPERATION() ? *it : nullptr;
  return Operation != nullptr;
}

size_t TZNB_NET_OperationList::Count() {
  Held list(*this);
  return list->size();
}

void TZNB_NET_OperationList::RELEASE_COMPLETED_OPERATIONS() {
  for (;;) {
    TZNB_NET_Operation* completed = nullptr;
    {
      Held list(*this, kReleaseLockWaitMs);
      // The list was not free within the wait, so the cleanup is left to a later call.
      if (!list) return;
      auto it = std::find_if(list->begin(), list->end(),
                             [](auto* op) { return op->State() == OPERATION_STATE_COMPLETED; });
      if (it != list->end()) completed = *it;
    }
    // The deletion happens outside the list lock, and the search then starts again from the front
    // because the list may have changed.
    if (!completed) return;
    delete completed;  // removes itself from the list
  }
}

int32_t TZNB_NET_OperationList::SEND_STRING(const std::string& Message, std::string& Answer) {
  // Cleared first, so a call without a socket does not leave an earlier answer behind.
  Answer.clear();
  auto connection = socket();
  if (!connection) return 0;
  return MapResponseType(connection->BSYC_SendString(Message, Answer, 0));
}

bool TZNB_NET_OperationList::POST_STRING(const std::string& Message) {
  auto connection = socket();
  bool result = false;
  if (connection) {
    // Exceptions from the socket become false here, whereas SEND_STRING lets them through to its
    // caller.
    try {
      result = connection->BSYC_PostString(Message);
    } catch (const std::exception& e) {
      LOG(0, "POST_STRING\tEXCEPTION\t" + base::ExceptionMessage(e));
    }
  }
  if (ZnbOperationListLogLevel >= 5)
    LOG(5, base::Format("POST_STRING\t%08X\t%s\t%d", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(connection.get())),
                        Message.c_str(), result));
  return result;
}

bool TZNB_NET_OperationList::SEND_DATA(const void* Data, int32_t Length) {
  auto connection = socket();
  return connection && connection->BSYC_SendRawString(Data, Length);
}

void TZNB_NET_OperationList::SET_ON_OPERATION_STATE_CHANGE(StateChangeHandler Handler) {
  platform::Lock lock(handlerLock_);
  onStateChange_ = std::move(Handler);
}

void TZNB_NET_OperationList::notifyStateChange(TZNB_NET_Operation& Operation) {
  StateChangeHandler handler;
  {
    platform::Lock lock(handlerLock_);
    // The handler is copied under the lock and called without it, so it may itself set a new
    // handler.
    handler = onStateChange_;
  }
  if (!handler) return;
  try {
    handler(Operation);
  } catch (...) {
    // Whatever the handler throws is logged and stops here, so it does not break off the state
    // change that caused the call.
    base::LogCaughtException("NET_CLIENT", "OPERATION_STATE_HANDLER");
  }
}

}  // namespace framework
