#pragma once
// TZNB_NET_Client: the client of a framework server. Its thread connects (and in automatic mode reconnects) one
// framed connection, the server opens the session with message 0xA000, and the owner then sends, posts and
// replies text messages and sends raw data blocks. Received text messages are handled in order on a receive
// thread; data blocks go to the owner or, by their first four bytes, to a running operation.
//
// Threads: the client thread (run loop, connection timer), the connection's reader (data, loss, failing), the
// receive thread (text messages and the events called from it) and the callers. Lock guards the two states and
// the connection reference only: no send, connect or event handler runs under it, so OnConnectionStateChange is
// never called while the client holds it.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/StringList.h"
#include "base/threads/QelCriticalSection.h"
#include "base/threads/QelThread.h"
#include "framework/bsyc/BlockSyncSock.h"
#include "framework/security/ZnbUser.h"
#include "framework/znb/ZnbNetConst.h"
#include "framework/znb/ZnbNetOperation.h"
#include "platform/ThreadSafety.h"

namespace framework {

// Log level of the client's construction, destruction and state traces.
extern std::atomic<int32_t> ZnbClientLogLevel;

// Timing of the client; tests shorten it.
struct TZnbClientOptions {
  uint32_t ConnectWaitMs = 6000;       // a waiting connect gives up once more than 5 whole seconds have passed
  uint32_t ConnectPollMs = 100;        // how often a waiting connect looks at the link state (besides each change)
  uint32_t InnerWaitMs = 5000;         // the run loop's wait while connected
  uint32_t OpeningLimitMs = 11000;     // a connection not logged on more than 10 whole seconds after connecting is dropped
  uint32_t TimerIntervalMs = 1000;     // OnConnectionTimer
  uint32_t RetryPauseMs = 19000;       // after a failed attempt in automatic mode: more than 18 whole seconds
  uint32_t PauseStepMs = 1000;
  uint32_t ReconnectDelayMs = 500;     // after an attempt; a waiting connect sees state 7 for this long
  uint32_t FailingCloseMs = 30000;     // a silence reported longer than this closes the connection
  uint32_t UploadWaitMs = 10000;       // an upload gives up when its thread shows no sign for this long
  uint32_t FindNextLimitMs = 30000;    // FIND_NEXT stops reading rows after this long
  // The server's opening message counts as logged on (network state 19).
  bool AcceptWithoutLogOn = true;
  TBsycOptions Connection = TBsycOptions::Framework();

  static TZnbClientOptions Framework() { return {}; }
  // The file-transfer library's client: its connection's presets, and the properties reset when the link leaves 6.
  static TZnbClientOptions FileTransfer() {
    TZnbClientOptions o;
    o.Connection = TBsycOptions::FileTransfer();
    o.ResetOnLeavingConnected = true;
    return o;
  }
  // false: the connection properties are reset on every link change that is not a move away from 6; true: on a
  // move away from 6.
  bool ResetOnLeavingConnected = false;
};

// The receive thread: (invoke id, text) records handled one at a time, in order.
class TZNB_NET_ReceiveStringThread final : public base::TCThread {
 public:
  using Handler = std::function<void(const std::shared_ptr<TBlockSyncSock>& Sender, const std::string& Text,
                                     uint32_t InvokeID)>;
  explicit TZNB_NET_ReceiveStringThread(Handler handler);
  ~TZNB_NET_ReceiveStringThread() override;
  void Post(std::shared_ptr<TBlockSyncSock> Sender, std::string Text, uint32_t InvokeID);
  void Terminate() override;

 protected:
  void Execute() override;

 private:
  struct Entry {
    std::shared_ptr<TBlockSyncSock> sender;
    std::string text;
    uint32_t invokeId;
  };
  Handler handler_;
  platform::Mutex lock_;
  std::condition_variable wake_;
  std::deque<Entry> queue_ TS_GUARDED_BY(lock_);
};

// The creator calls AfterConstruction() once the object (of whatever subclass) is built: the run loop starts then.
// A subclass calls Shutdown() first in its destructor, so that no thread calls it while it is taken apart.
class TZNB_NET_Client : public base::TCThread {
 public:
  using StringEventHandler = std::function<void(TBlockSyncSock* Sender, const std::string& Text, uint32_t InvokeID)>;
  using DataHandler = std::function<void(TBlockSyncSock* Sender, const uint8_t* Data, int32_t Length)>;
  using StateChangeHandler = std::function<void(TZNB_NET_Client& Sender, int32_t LinkState, int32_t NetworkState)>;
  using TimerHandler = std::function<bool(TZNB_NET_Client& Sender)>;
  // A change of Users() (ZNB_USER_LIST_* codes): Record is a copy of the record for 5120 and 5122 (else null),
  // Handle the record's handle (0 for the domain codes). Called after the list's lock is left.
  using UserListChangeHandler =
      std::function<void(TZNB_NET_Client& Sender, int32_t Code, const TZNB_UserFields* Record, int32_t Handle)>;

  explicit TZNB_NET_Client(TZnbClientOptions Options = {});
  ~TZNB_NET_Client() override;
  // Disconnects and ends the client's threads; the destructor's work, done once.
  void Shutdown();

  // Written by the owner before connecting or logging on.
  void SetServer(const std::string& Address, const std::string& Port);
  void SetLogOn(const std::string& UserName, const std::string& Password, const std::string& DomainName);
  std::string ServerAddress() const;
  std::string ServerPort() const;
  std::string UserName() const;
  std::string DomainName() const;
  int32_t UserID() const { return userId_.load(); }
  bool AutoConnect() const { return autoConnect_.load(); }

  // Waits until the run loop runs; false when the client is being destroyed or the run loop has ended.
  virtual bool INITIALIZE();
  // Without waiting: automatic mode, ZNB_RESULT_OK at once. With waiting: one attempt and its outcome.
  virtual int32_t NET_CONNECT(bool WaitForConnect);
  // Posts "EA01", closes the connection, ends automatic mode.
  virtual void NET_DISCONNECT();
  virtual int32_t NET_LOG_ON(std::string& Answer);
  // The answer type (string kinds mapped to ROSE kinds; an empty 0xA2 answer counts as 0xA3); 0 without a
  // connection. TimeOut 0 waits the connection's Timeout.
  virtual int32_t SEND_STRING(const std::string& Message, std::string& Answer, int32_t TimeOut);
  virtual bool POST_STRING(const std::string& Message);
  virtual bool REPLY_STRING(const std::string& Message, uint32_t InvokeID);
  virtual bool SEND_DATA(const void* Data, int32_t Length);
  // Layer 0: link state; 1: network state; other layers: 0.
  virtual int32_t GET_CONNECTION_STATE(int32_t Layer);
  virtual void SET_CONNECTION_STATE(int32_t Layer, int32_t State);

  // Sends a file (MessageID 0: 0xEA06 opens the transfer); true once every block went out.
  virtual bool NET_UPLOAD_FILE(const std::string& FileName, const std::string& Value1, uint16_t MessageID,
                               const std::string& Value2);
  // Queries: FIND_FIRST opens one (QueryID > 0 on ZNB_RESULT_OK), FIND_NEXT appends rows First..Last to Rows,
  // FIND_CLOSE ends it.
  virtual int32_t FIND_FIRST(uint16_t MessageID, const std::string& Parameters, const std::string& SortKey,
                             int32_t& QueryID);
  virtual int32_t FIND_NEXT(int32_t QueryID, int32_t First, int32_t Last, base::TStringList* Rows, int32_t& Total);
  virtual int32_t FIND_CLOSE(int32_t QueryID);

  // Security sections, users, groups and domains on the server. Each sends (or posts) one request and is true
  // as described in ZnbNetClientSecurity.cpp. A text argument holding ";" would add fields to the request: it is
  // refused, nothing is sent and the result is false.
  virtual bool NET_READ_SECURITY(const std::string& Section, const std::string& SectionID, std::string& Answer);
  virtual bool NET_WRITE_SECURITY(const std::string& Section, const std::string& SectionID,
                                  const std::string& Values, std::string& Answer);
  virtual bool BEGIN_EDIT_USER(int32_t UserHandle, const std::string& Domain, std::string& Answer);
  virtual bool END_EDIT_USER(int32_t UserHandle, bool Commit);
  virtual bool NET_SET_USER_PROPERTIES(const std::string& Properties, std::string& Answer);
  virtual bool NET_REMOVE_USER(int32_t UserHandle, std::string& Answer);
  virtual bool NET_RETRIEVE_DOMAIN_LIST(std::string& Answer);
  virtual bool NET_ADD_DOMAIN(const std::string& Domain, std::string& Answer);
  virtual bool NET_REMOVE_DOMAIN(const std::string& Domain, std::string& Answer);
  virtual bool BEGIN_EDIT_DOMAIN(const std::string& Domain, std::string& Answer);
  virtual bool END_EDIT_DOMAIN(const std::string& Domain, bool Commit);
  virtual bool NET_ADD_USER_CHILD(int32_t UserHandle, const std::string& Child, std::string& Answer);
  virtual bool NET_REMOVE_USER_CHILD(int32_t UserHandle, const std::string& Child, std::string& Answer);
  // Reads the server's users (at most 1000) into Users(); a result code.
  virtual int32_t RETRIEVE_USER_LIST();

  // The user list, filled from RETRIEVE_USER_LIST and the server's notifications; emptied when the connection
  // changes.
  TZNB_UserList& Users() { return *users_; }
  // A copy of the record with Handle; false when there is none.
  bool FindUser(int32_t Handle, TZNB_UserFields& Record);
  // Maintenance of the list: a property text updates (or adds) the record of its USER_HANDLE.
  virtual void SET_USER_PROPERTIES(const std::string& Text);
  virtual void USER_CHILD_LIST_CHANGED(int32_t Handle, const std::string& ChildList);
  virtual void REMOVE_USER(int32_t Handle);
  virtual void ADD_DOMAIN(const std::string& Domain);
  virtual void REMOVE_DOMAIN(const std::string& Domain);

  virtual bool ADD_OPERATION(TZNB_NET_Operation* Operation);
  virtual bool REMOVE_OPERATION(TZNB_NET_Operation* Operation);
  virtual bool FIND_OPERATION(int32_t Id, TZNB_NET_Operation*& Operation);
  TZNB_NET_OperationList& Operations() { return *operations_; }

  // Set before NET_CONNECT; the state handler before AfterConstruction (the run loop reports its first states).
  void SET_ON_USER_MESSAGE(StringEventHandler Handler) { onUserMessage_ = std::move(Handler); }
  void SET_ON_STRING_EVENT(StringEventHandler Handler) { onStringEvent_ = std::move(Handler); }
  void SET_ON_DATA_RECEIVED(DataHandler Handler) { onDataReceived_ = std::move(Handler); }
  void SET_ON_CONNECTION_TIMER(TimerHandler Handler) { onConnectionTimer_ = std::move(Handler); }
  void SET_ON_CONNECTION_STATE_CHANGE(StateChangeHandler Handler) { onStateChange_ = std::move(Handler); }
  void SET_ON_USER_LIST_CHANGE(UserListChangeHandler Handler) { onUserListChange_ = std::move(Handler); }
  void SET_ON_OPERATION_STATE_CHANGE(TZNB_NET_OperationList::StateChangeHandler Handler) {
    operations_->SET_ON_OPERATION_STATE_CHANGE(std::move(Handler));
  }

 protected:
  void Execute() override;
  virtual void THREAD_STARTED() {}
  virtual void THREAD_STOPPED() {}
  virtual void SET_CLIENT_SOCKET(std::shared_ptr<TBlockSyncSock> Socket);
  virtual void RESET_CONNECTION_PROPERTIES();
  virtual void HANDLE_DATA_RECEIVED(TBlockSyncSock& Sender, const uint8_t* Data, int32_t Length);
  virtual void HANDLE_STRING_EVENT(TBlockSyncSock& Sender, const std::string& Text, uint32_t InvokeID);
  virtual void HANDLE_CONNECTION_LOST(TBlockSyncSock& Sender);
  virtual void HANDLE_CONNECTION_FAILING(TBlockSyncSock& Sender, uint32_t MsSinceLastPacket, uint32_t FailCount);
  virtual void HANDLE_THREAD_STRING_EVENT(const std::shared_ptr<TBlockSyncSock>& Sender, const std::string& Text,
                                          uint32_t InvokeID);
  // A row message of a query (0xEA14), on the receive thread.
  virtual void QUERY_STRING_HANDLER(const std::string& Text);
  // The server's user, member and domain notifications, on the receive thread.
  virtual void USER_STRING_HANDLER(uint16_t Id, const std::string& Text);
  void LOG(int Level, const std::string& Section, const std::string& Text) const;

 private:
  enum class Wake { Destroy, Connection, Timeout };
  // Waits for DestroyEvent or ConnectionEvent (auto-reset); 0xFFFFFFFF waits without limit.
  Wake waitEvents(uint32_t timeoutMs);
  void setConnectionEvent();
  std::shared_ptr<TBlockSyncSock> socket() const;
  std::string stateLine() const;
  void runOnce(bool& leave);
  void handleOpening(const std::shared_ptr<TBlockSyncSock>& Sender, uint32_t InvokeID);
  // SET_CONNECTION_STATE; with `expected`, only while layer `expectedLayer` (-1: the same layer) is in that state;
  // with `onlyFor`, only while that connection is still the client's and the layer is not already in State.
  // False when nothing changed.
  bool setState(int32_t Layer, int32_t State, const int32_t* expected, int32_t expectedLayer = -1,
                const TBlockSyncSock* onlyFor = nullptr);
  // A request of the security set: sent (or posted) unless `send` is false; traced under Label.
  bool securityRequest(const char* Label, const std::string& Arguments, bool send, const std::string& Message,
                       bool confirm, bool post, std::string& Answer);
  void userListChanged(int32_t Code, const TZNB_UserFields* Record, int32_t Handle);
  // Hands the pending state changes to the handler in order, unless another thread is already doing so.
  void reportStates();

  const TZnbClientOptions options_;
  // A connection's reader may still hand over a text while Shutdown ends the receive thread.
  platform::Mutex receiveLock_;
  std::unique_ptr<TZNB_NET_ReceiveStringThread> receiveThread_ TS_GUARDED_BY(receiveLock_);
  std::unique_ptr<TZNB_NET_OperationList> operations_;
  std::unique_ptr<TZNB_UserList> users_;

  StringEventHandler onUserMessage_;
  StringEventHandler onStringEvent_;
  DataHandler onDataReceived_;
  TimerHandler onConnectionTimer_;
  StateChangeHandler onStateChange_;
  UserListChangeHandler onUserListChange_;

  std::atomic<bool> autoConnect_{false};
  std::atomic<bool> destroying_{false};

  // The three events.
  mutable platform::Mutex eventLock_;
  std::condition_variable eventSignal_;
  bool destroyEvent_ TS_GUARDED_BY(eventLock_) = false;     // manual reset
  bool connectionEvent_ TS_GUARDED_BY(eventLock_) = false;  // auto reset
  bool readyEvent_ TS_GUARDED_BY(eventLock_) = false;       // manual reset
  bool loopEnded_ TS_GUARDED_BY(eventLock_) = false;
  // How the latest attempt went (6, 7 or 8; 0 while none ended), so that a waiting connect that looks late
  // still sees the outcome after the link state has moved on to 2.
  std::atomic<int32_t> attemptOutcome_{0};

  mutable base::tQelCriticalSection lock_;  // the states and the connection reference
  std::shared_ptr<TBlockSyncSock> socket_ TS_GUARDED_BY(lock_);
  int32_t linkState_ TS_GUARDED_BY(lock_) = LINK_LAYER_STATE_CREATE;
  int32_t networkState_ TS_GUARDED_BY(lock_) = NETWORK_LAYER_STATE_CREATE;
  // Changes waiting to be reported, in the order they were made; one thread at a time reports them.
  std::deque<std::pair<int32_t, int32_t>> pendingReports_ TS_GUARDED_BY(lock_);
  bool reporting_ TS_GUARDED_BY(lock_) = false;

  mutable platform::Mutex fieldLock_;  // the texts below
  std::string serverAddress_ TS_GUARDED_BY(fieldLock_), serverPort_ TS_GUARDED_BY(fieldLock_),
      domainName_ TS_GUARDED_BY(fieldLock_), userName_ TS_GUARDED_BY(fieldLock_),
      userPassword_ TS_GUARDED_BY(fieldLock_);
  std::atomic<int32_t> userId_{0};
};

}  // namespace framework
