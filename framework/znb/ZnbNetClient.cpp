/*
 * Builds and takes down the client, keeps its link and network states, and runs the queue of
 * received texts. setState changes a state under lock_, queues a report for the owner, wakes
 * waiting threads and may then reset what belonged to the old connection. reportStates hands the
 * queued reports out in order, one thread at a time. Posted texts wait in the receive thread's
 * queue, from which Execute passes them singly to the client. Shutdown keeps a fixed order: first
 * the run loop ends, then the receive thread, and then the operation list is freed.
 */
#include "framework/znb/ZnbNetClient.h"

#include "base/Fields.h"
#include "base/SysUtils.h"
#include "base/log/LogHook.h"
#include "base/props/PropertyList.h"
#include "base/props/ZnbConst.h"
#include "platform/Clock.h"
#include "platform/ThreadSafety.h"

namespace framework {

std::atomic<int32_t> ZnbClientLogLevel{5};

namespace {

constexpr uint32_t kForever = 0xFFFFFFFFu;

}  // namespace

// Receive thread

TZNB_NET_ReceiveStringThread::TZNB_NET_ReceiveStringThread(Handler handler)
    : base::TCThread(true), handler_(std::move(handler)) {
  Resume();
}

TZNB_NET_ReceiveStringThread::~TZNB_NET_ReceiveStringThread() {
  Stop();
  std::deque<Entry> left;
  {
    platform::Lock lock(lock_);
    handler_ = nullptr;
    left.swap(queue_);
  }
  // Freed outside the lock: a connection freed here waits for its reader, which may be posting.
}

// The flag is set before the notify, and the notify is made under lock_. Execute has then either
// not yet tested the flag or is already waiting, so the wake can't fall between its test and its
// wait and be lost.
void TZNB_NET_ReceiveStringThread::Terminate() {
  base::TCThread::Terminate();
  platform::Lock lock(lock_);
  wake_.notify_all();
}

// The entry shares ownership of the connection, which therefore lives at least until its text is
// handled or dropped. Once the thread is terminated, texts are dropped silently.
void TZNB_NET_ReceiveStringThread::Post(std::shared_ptr<TBlockSyncSock> Sender, std::string Text, uint32_t InvokeID) {
  platform::Lock lock(lock_);
  if (Terminated()) return;
  queue_.push_back({std::move(Sender), std::move(Text), InvokeID});
  wake_.notify_all();
}

void TZNB_NET_ReceiveStringThread::Execute() {
  for (;;) {
    Entry entry;
    Handler handler;
    {
      platform::UniqueLock lock(lock_);
      lock.wait(wake_, [this]() TS_REQUIRES(lock_) { return Terminated() || !queue_.empty(); });
      // Termination is tested before the queue, so texts still waiting are not handled.
      if (Terminated()) return;
      entry = std::move(queue_.front());
      queue_.pop_front();
      // Copied so that the call runs without lock_; a slow handler then doesn't hold up Post.
      handler = handler_;
    }
    if (handler) {
      try {
        handler(entry.sender, entry.text, entry.invokeId);
      } catch (...) {
        base::LogCaughtException("NET_CLIENT", "STRING_EVENT_HANDLER");
      }
    }
  }
}

// Construction and destruction

TZNB_NET_Client::TZNB_NET_Client(TZnbClientOptions Options) : base::TCThread(false), options_(std::move(Options)) {
  lock_.SetName(base::ObjectDescription(this, "TZNB_NET_Client") + ".Lock");
  if (ZnbClientLogLevel >= 5) LOG(5, "CREATE", "IN");
  receiveThread_ = std::make_unique<TZNB_NET_ReceiveStringThread>(
      [this](const std::shared_ptr<TBlockSyncSock>& sender, const std::string& text, uint32_t id) {
        HANDLE_THREAD_STRING_EVENT(sender, text, id);
      });
  operations_ = std::make_unique<TZNB_NET_OperationList>();
  users_ = std::make_unique<TZNB_UserList>();
  if (ZnbClientLogLevel >= 5) LOG(5, "CREATE", "OUT");
}

// Virtual calls made from here reach this class's versions, no longer a subclass's, which is why a
// subclass has to call Shutdown itself.
TZNB_NET_Client::~TZNB_NET_Client() { Shutdown(); }

void TZNB_NET_Client::Shutdown() {
  // Only the first call does the work; a later one returns at once, even if the first is still
  // busy.
  if (destroying_.exchange(true)) return;
  if (ZnbClientLogLevel >= 5) LOG(5, "DESTROY", "IN");
  Terminate();
  NET_DISCONNECT();
  autoConnect_ = false;
  {
    platform::Lock lock(eventLock_);
    destroyEvent_ = true;
  }
  eventSignal_.notify_all();
  Stop();  // the run loop frees its connection
  std::unique_ptr<TZNB_NET_ReceiveStringThread> receiveThread;
  {
    platform::Lock lock(receiveLock_);
    // Moved out under the lock but destroyed after it, so that a reader wanting receiveLock_ isn't
    // blocked while the thread ends; it finds a null pointer instead.
    receiveThread = std::move(receiveThread_);
  }
  receiveThread.reset();
  // From here on the operation methods below return false, as they test this pointer.
  operations_.reset();
  RESET_CONNECTION_PROPERTIES();
  if (ZnbClientLogLevel >= 5) LOG(5, "DESTROY", "OUT");
}

// Fields

void TZNB_NET_Client::SetServer(const std::string& Address, const std::string& Port) {
  platform::Lock lock(fieldLock_);
  serverAddress_ = Address;
  serverPort_ = Port;
}

void TZNB_NET_Client::SetLogOn(const std::string& UserName, const std::string& Password,
                               const std::string& DomainName) {
  platform::Lock lock(fieldLock_);
  userName_ = UserName;
  userPassword_ = Password;
  domainName_ = DomainName;
}

std::string TZNB_NET_Client::ServerAddress() const {
  platform::Lock lock(fieldLock_);
  return serverAddress_;
}

std::string TZNB_NET_Client::ServerPort() const {
  platform::Lock lock(fieldLock_);
  return serverPort_;
}

std::string TZNB_NET_Client::UserName() const {
  platform::Lock lock(fieldLock_);
  return userName_;
}

std::string TZNB_NET_Client::DomainName() const {
  platform::Lock lock(fieldLock_);
  return domainName_;
}

// Takes fieldLock_ through ServerAddress, so call it without holding that lock.
void TZNB_NET_Client::LOG(int Level, const std::string& Section, const std::string& Text) const {
  std::string address = ServerAddress();
  base::LogMessage(Level, "NET_CLIENT",
                   Section + "\t" + base::ObjectDescription(this, "TZNB_NET_Client") + "\t" +
                       (address.empty() ? "--.--.--.--" : address) + "\t" + Text);
}

std::string TZNB_NET_Client::stateLine() const {
  int32_t link, network;
  {
    base::tQelLockGuard lock(lock_);
    link = linkState_;
    network = networkState_;
  }
  return base::Format("LinkLayerState=%s (%x), NetworkLayerState=%s (%X)", LayerStateToString(link).c_str(), link,
                      LayerStateToString(network).c_str(), network);
}

// Events

TZNB_NET_Client::Wake TZNB_NET_Client::waitEvents(uint32_t timeoutMs) {
  platform::UniqueLock lock(eventLock_);
  auto ready = [this]() TS_REQUIRES(eventLock_) { return destroyEvent_ || connectionEvent_; };
  if (timeoutMs == kForever)
    lock.wait(eventSignal_, ready);
  else
    lock.wait_for(eventSignal_, std::chrono::milliseconds(timeoutMs), ready);
  // Destroy wins when both events are set. A connection event is cleared as it is taken, so
  // several set before one wait count as one.
  if (destroyEvent_) return Wake::Destroy;
  if (connectionEvent_) {
    connectionEvent_ = false;
    return Wake::Connection;
  }
  return Wake::Timeout;
}

void TZNB_NET_Client::setConnectionEvent() {
  {
    platform::Lock lock(eventLock_);
    connectionEvent_ = true;
  }
  eventSignal_.notify_all();
}

bool TZNB_NET_Client::INITIALIZE() {
  if (destroying_) return false;
  platform::UniqueLock lock(eventLock_);
  // There is no time limit; loopEnded_ is in the condition so that a caller isn't left waiting for
  // a run loop that has already ended.
  lock.wait(eventSignal_, [this]() TS_REQUIRES(eventLock_) { return readyEvent_ || destroyEvent_ || loopEnded_; });
  const bool ready = readyEvent_ && !destroyEvent_ && !loopEnded_;
  lock.unlock();
  if (ZnbClientLogLevel >= 5) LOG(5, "INITIALIZE", ready ? "OK" : "FAILED");
  return ready;
}

// States

int32_t TZNB_NET_Client::GET_CONNECTION_STATE(int32_t Layer) {
  base::tQelLockGuard lock(lock_);
  return Layer == 0 ? linkState_ : Layer == 1 ? networkState_ : 0;
}

void TZNB_NET_Client::SET_CONNECTION_STATE(int32_t Layer, int32_t State) { setState(Layer, State, nullptr); }

// The test and the write happen under one hold of lock_, so no other change slips between them.
// For example, Layer 1 with expectedLayer 0 and *expected 6 writes the network state only while
// the link is at 6.
bool TZNB_NET_Client::setState(int32_t Layer, int32_t State, const int32_t* expected, int32_t expectedLayer,
                               const TBlockSyncSock* onlyFor) {
  if (Layer != 0 && Layer != 1) return false;
  if (expectedLayer < 0) expectedLayer = Layer;
  int32_t prior;
  {
    base::tQelLockGuard lock(lock_);
    int32_t& field = Layer == 0 ? linkState_ : networkState_;
    if (expected && (expectedLayer == 0 ? linkState_ : networkState_) != *expected) return false;
    // Keeps a late event of a replaced connection from changing the state of its successor.
    // Without onlyFor, setting the state a layer already has still counts as a change and is
    // reported.
    if (onlyFor && (socket_.get() != onlyFor || field == State)) return false;
    prior = field;
    field = State;
    // Queued under the lock that orders the changes, so that two threads' changes are reported as they were made.
    if (onStateChange_) pendingReports_.emplace_back(linkState_, networkState_);
  }
  if (Layer == 0 && (State == LINK_LAYER_STATE_CONNECTED || State == LINK_LAYER_STATE_NETWORK_FAILURE ||
                     State == LINK_LAYER_STATE_EXCEPTION))
    attemptOutcome_ = State;
  if (ZnbClientLogLevel >= 5)
    LOG(5, "SET_CONNECTION_STATE",
        base::Format("PRIOR_STATE: %s (%x)\tNEW_STATE: %s (%x)", LayerStateToString(prior).c_str(), prior,
                     LayerStateToString(State).c_str(), State));
  {
    // The empty hold is needed: a waiter that tested its condition under eventLock_ before this
    // change is surely waiting by the time of the notify, and doesn't miss it.
    platform::Lock lock(eventLock_);  // wakes a waiting connect
  }
  eventSignal_.notify_all();
  reportStates();
  if (Layer != 0) return true;
  const bool leftConnected = prior == LINK_LAYER_STATE_CONNECTED && State != LINK_LAYER_STATE_CONNECTED;
  // A link change from 6 to 2 resets only with the option on, one from 7 to 2 only with it off.
  if (options_.ResetOnLeavingConnected ? leftConnected : !leftConnected) {
    // Only while the link is still in the state set here: an opening handled on the receive thread meanwhile
    // (link 6, then logged on) must not be undone by the reset of an older change.
    base::tQelLockGuard lock(lock_);
    // RESET_CONNECTION_PROPERTIES takes lock_ again, so this relies on the lock letting its holder
    // re-enter.
    if (linkState_ == State) RESET_CONNECTION_PROPERTIES();
  }
  return true;
}

// A handler that changes a state itself causes no nested call: reporting_ is set, so its change is
// queued and delivered after it returns. A change may thus be reported by another thread than the
// one that made it.
void TZNB_NET_Client::reportStates() {
  {
    base::tQelLockGuard lock(lock_);
    if (reporting_ || pendingReports_.empty()) return;  // the thread reporting now takes this change too
    reporting_ = true;
  }
  for (;;) {
    std::pair<int32_t, int32_t> states;
    {
      base::tQelLockGuard lock(lock_);
      if (pendingReports_.empty()) {
        // Cleared under the same hold that found the queue empty; otherwise a change queued in
        // between would see reporting_ set and stay unreported.
        reporting_ = false;
        return;
      }
      states = pendingReports_.front();
      pendingReports_.pop_front();
    }
    try {
      onStateChange_(*this, states.first, states.second);
    } catch (const std::exception& e) {
      // Exceptions stop here, because leaving the loop would keep reporting_ set and silence all
      // later reports.
      LOG(0, "EXCEPTION", "CONNECTION_STATE_CHANGE_HANDLER\t" + base::ExceptionMessage(e));
    } catch (...) {
      base::LogCaughtException("NET_CLIENT", "CONNECTION_STATE_CHANGE_HANDLER");
    }
  }
}

void TZNB_NET_Client::RESET_CONNECTION_PROPERTIES() {
  if (ZnbClientLogLevel >= 5) LOG(5, "RESET_CONNECTION_PROPERTIES", "");
  {
    base::tQelLockGuard lock(lock_);
    // Written directly rather than through setState, so the owner gets no report of this change.
    networkState_ = NETWORK_LAYER_STATE_IDLE;
  }
  // The records belong to the server of the previous connection. The user list's lock is never held while the
  // client's lock is taken (change events run after it is left), so taking it here cannot deadlock.
  if (users_) users_->Clear();
}

void TZNB_NET_Client::SET_CLIENT_SOCKET(std::shared_ptr<TBlockSyncSock> Socket) {
  {
    base::tQelLockGuard lock(lock_);
    socket_ = Socket;
  }
  if (operations_) operations_->SET_SOCKET(std::move(Socket));
}

// The caller gets shared ownership, so the connection outlives a replacement while it is in use.
std::shared_ptr<TBlockSyncSock> TZNB_NET_Client::socket() const {
  base::tQelLockGuard lock(lock_);
  return socket_;
}

// Operations

bool TZNB_NET_Client::ADD_OPERATION(TZNB_NET_Operation* Operation) {
  return operations_ && operations_->ADD_OPERATION(Operation);
}

bool TZNB_NET_Client::REMOVE_OPERATION(TZNB_NET_Operation* Operation) {
  bool result = operations_ && Operation && operations_->REMOVE_OPERATION(Operation);
  // Operation is read again after its removal, so it must still exist then.
  if (ZnbClientLogLevel >= 5 && Operation)
    LOG(5, "REMOVE_OPERATION", base::Format("OperationID=%d, Result=%d", Operation->OperationID(), result));
  return result;
}

bool TZNB_NET_Client::FIND_OPERATION(int32_t Id, TZNB_NET_Operation*& Operation) {
  Operation = nullptr;
  return operations_ && operations_->FindOperation(Id, Operation);
}

}  // namespace framework
