#pragma once
// Framework operations: a request that outlives one question and answer (a query, an upload) is an operation with
// an id from 1 to 8192 that travels in every message belonging to it, a state, its own locks and events, and a
// thread of its own. The operation list hands out the ids, finds operations by id and gives them the connection.
//
// Lock order: the list's lock before an operation's StateLock or DestroyLock. OnOperationStateChange is called
// after StateLock is left, on the thread that changed the state.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/threads/QelCriticalSection.h"
#include "base/threads/QelThread.h"
#include "base/props/ZnbClasses.h"
#include "framework/bsyc/BlockSyncSock.h"
#include "platform/Waitables.h"
#include "platform/ThreadSafety.h"

namespace framework {

// Operation states.
constexpr uint16_t OPERATION_STATE_CREATED = 0;
constexpr uint16_t OPERATION_STATE_RESET = 2;
constexpr uint16_t OPERATION_STATE_COMPLETED = 4;
constexpr uint16_t OPERATION_STATE_ENDING = 5;
constexpr uint16_t OPERATION_STATE_FAILED = 6;
constexpr uint16_t OPERATION_STATE_RUNNING = 16;
constexpr uint16_t OPERATION_STATE_ROWS = 18;
constexpr uint16_t OPERATION_STATE_AWAITING_DIGEST = 19;

// Operation kinds.
constexpr uint16_t OPERATION_KIND_UPLOAD = 1;
constexpr uint16_t OPERATION_KIND_QUERY = 2;  // also a download

class TZNB_NET_OperationList;

// Log levels of the two classes (5: traces; below: warnings and errors only).
extern std::atomic<int32_t> ZnbOperationLogLevel;
extern std::atomic<int32_t> ZnbOperationListLogLevel;

class TZNB_NET_Operation : public base::TCThread {
 public:
  // The thread is created suspended; START runs it. OperationID -1: the list assigns one.
  TZNB_NET_Operation(int32_t OperationID, uint16_t Kind, std::string Name = {});
  ~TZNB_NET_Operation() override;

  int32_t OperationID() const { return operationId_.load(); }
  uint16_t Kind() const { return kind_; }
  const std::string& Name() const { return name_; }
  uint16_t State() const { return state_.load(); }
  TZNB_NET_OperationList* Owner() const { return owner_.load(); }

  platform::HANDLE AbortEvent() const { return abortEvent_; }        // manual reset
  platform::HANDLE CompleteEvent() const { return completeEvent_; }  // manual reset
  platform::HANDLE DataEvent() const { return dataEvent_; }          // auto reset
  platform::HANDLE StartedEvent() const { return startedEvent_; }    // manual reset

  // Stores the state and applies its event (2 resets Started, 4 sets Complete, 16 sets Started); then, outside
  // StateLock, calls the list's OnOperationStateChange, also when the state did not change. Nothing once the
  // operation is ending (5).
  virtual void SET_OPERATION_STATE(uint16_t NewState);
  // Enters StateLock (5000 ms at most). False when ending, or when the wait ran out (logged): the caller then does
  // not hold the lock and must not call UNLOCK_OPERATION.
  virtual bool LOCK_OPERATION() TS_TRY_ACQUIRE(true, stateLock_);
  virtual void UNLOCK_OPERATION() TS_RELEASE(stateLock_);
  // Takes over StateLock that a successful LOCK_OPERATION took and leaves it (UNLOCK_OPERATION) however the scope
  // ends, an exception included:  if (!LOCK_OPERATION()) return;  StateHeld held(*this);
  class TS_SCOPED_CAPABILITY StateHeld {
   public:
    explicit StateHeld(TZNB_NET_Operation& Operation) TS_REQUIRES(Operation.stateLock_) : operation_(Operation) {}
    ~StateHeld() TS_RELEASE() TS_NO_ANALYSIS { operation_.UNLOCK_OPERATION(); }
    StateHeld(const StateHeld&) = delete;
    StateHeld& operator=(const StateHeld&) = delete;

   private:
    TZNB_NET_Operation& operation_;
  };
  // Keeps the operation from being destroyed while a handler works on it. False (logged) once it is ending.
  virtual bool LOCK_DESTROY_OPERATION();
  virtual void UNLOCK_DESTROY_OPERATION();
  // Takes over the hold that a successful LOCK_DESTROY_OPERATION (or the list's LockOperation) took and gives it
  // back (UNLOCK_DESTROY_OPERATION) however the scope ends, an exception included.
  class DestroyHeld {
   public:
    explicit DestroyHeld(TZNB_NET_Operation& Operation) : operation_(Operation) {}
    ~DestroyHeld() { operation_.UNLOCK_DESTROY_OPERATION(); }
    DestroyHeld(const DestroyHeld&) = delete;
    DestroyHeld& operator=(const DestroyHeld&) = delete;

   private:
    TZNB_NET_Operation& operation_;
  };
  virtual bool IS_TERMINATED();
  virtual void START();
  // Through the list's connection; 0 or false without a list.
  virtual int32_t SEND_STRING(const std::string& Message, std::string& Answer);
  virtual bool POST_STRING(const std::string& Message);
  virtual bool SEND_DATA(const void* Data, int32_t Length);
  // A raw data block whose first 4 bytes are this operation's id; the base class ignores it.
  virtual void DATA_RECEIVED(const uint8_t* Data, int32_t Length);

 protected:
  void Execute() override;
  void LOG(int Level, const std::string& Section, const std::string& Text) const;
  // StateLock, for the annotations of what a subclass keeps under it.
  base::tQelCriticalSection& StateLock() TS_RETURN_CAPABILITY(stateLock_) { return stateLock_; }
  // The destructor's first half, done once: leaves the list, marks the operation ending, sets AbortEvent, waits
  // for a handler that holds DestroyLock and joins the thread. A subclass calls it first in its own destructor,
  // so that neither its thread nor a handler still uses its members while they are freed.
  void EndOperation();

 private:
  friend class TZNB_NET_OperationList;
  std::atomic<bool> ended_{false};

  base::tQelCriticalSection stateLock_;
  base::tQelCriticalSection destroyLock_;
  std::atomic<int32_t> operationId_;
  std::atomic<uint16_t> state_{OPERATION_STATE_CREATED};
  const uint16_t kind_;
  const std::string name_;
  std::atomic<TZNB_NET_OperationList*> owner_{nullptr};
  platform::HANDLE abortEvent_;
  platform::HANDLE completeEvent_;
  platform::HANDLE dataEvent_;
  platform::HANDLE startedEvent_;
};

// The running operations. It refers to them; their creators own them, and an operation removes itself when it is
// destroyed. Operations still listed when the list is destroyed are destroyed with it (they must come from new).
class TZNB_NET_OperationList : public base::TZNB_ThreadList<TZNB_NET_Operation> {
 public:
  using StateChangeHandler = std::function<void(TZNB_NET_Operation& Operation)>;

  explicit TZNB_NET_OperationList(std::shared_ptr<TBlockSyncSock> Socket = nullptr);
  ~TZNB_NET_OperationList() override;

  // The next id: (LastID mod 8192) + 1, skipping ids that listed operations hold.
  virtual int32_t NEW_OPERATION_ID();
  virtual void SET_SOCKET(std::shared_ptr<TBlockSyncSock> Socket);
  // An operation without an id (-1) gets one. False for none.
  virtual bool ADD_OPERATION(TZNB_NET_Operation* Operation);
  virtual bool REMOVE_OPERATION(TZNB_NET_Operation* Operation);
  // Destroys every completed (state 4) operation.
  virtual void RELEASE_COMPLETED_OPERATIONS();
  // The answer type (string kinds mapped to ROSE kinds); 0 without a connection.
  virtual int32_t SEND_STRING(const std::string& Message, std::string& Answer);
  virtual bool POST_STRING(const std::string& Message);
  virtual bool SEND_DATA(const void* Data, int32_t Length);
  virtual void SET_ON_OPERATION_STATE_CHANGE(StateChangeHandler Handler);

  bool FindOperation(int32_t Id, TZNB_NET_Operation*& Operation);
  // Finds the operation and takes its DestroyLock before the list's lock is left, so that it cannot be destroyed
  // in between. The caller works on it and then calls UNLOCK_DESTROY_OPERATION.
  bool LockOperation(int32_t Id, TZNB_NET_Operation*& Operation);
  int32_t LastID() const { return lastId_; }
  void SetLastID(int32_t Id) { lastId_ = Id; }
  size_t Count();

 private:
  friend class TZNB_NET_Operation;
  void notifyStateChange(TZNB_NET_Operation& Operation);
  std::shared_ptr<TBlockSyncSock> socket();
  void LOG(int Level, const std::string& Text) const;

  int32_t lastId_ = 0;  // under the list's lock
  platform::Mutex socketLock_;
  std::shared_ptr<TBlockSyncSock> socket_ TS_GUARDED_BY(socketLock_);
  platform::Mutex handlerLock_;
  StateChangeHandler onStateChange_ TS_GUARDED_BY(handlerLock_);
};

}  // namespace framework
