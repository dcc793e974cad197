// TZNB_NET_Client: the run loop, connect and disconnect, log-on, the send paths and what the connection reports.
#include "base/Fields.h"
#include "base/SysUtils.h"
#include "base/log/LogHook.h"
#include "base/props/PropertyList.h"
#include "base/props/ZnbConst.h"
#include "framework/znb/ZnbNetClient.h"
#include "platform/Clock.h"
#include "platform/ThreadSafety.h"

namespace framework {

namespace {

// Passed to waitEvents when a pass has no reason to connect, so the idle run loop wakes on an
// event and not on a time limit.
constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

// The later tick goes first, so the result is the time elapsed since start. The opening limit, the
// timer interval, the retry pause and the connect wait are all measured this way.
uint32_t Since(uint32_t start) { return platform::TickDiff(platform::GetTickCount(), start); }

// These ids can be taken over as a group by onUserMessage_. Without that handler
// ZNBM_RETRIEVE_USER_LIST goes to QUERY_STRING_HANDLER and the others to USER_STRING_HANDLER, so
// an id added here needs a case there too.
bool IsUserMessage(uint16_t id) {
  switch (id) {
    case ZNBM_END_EDIT_USER:
    case ZNBM_REMOVE_USER:
    case ZNBM_RETRIEVE_USER_LIST:
    case ZNBM_ADD_USER_CHILD:
    case ZNBM_REMOVE_USER_CHILD:
    case ZNBM_ADD_DOMAIN:
    case ZNBM_REMOVE_DOMAIN:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Run loop

void TZNB_NET_Client::Execute() {
  // Body of the client's thread: it reports both layers idle, signals that the loop is ready, then
  // repeats runOnce until termination or until a pass asks to leave. One pass covers at most one
  // connection, so reconnecting means going round this loop again.
  LOG(5, "EXECUTE", "IN\t" + stateLine());
  SET_CONNECTION_STATE(0, LINK_LAYER_STATE_IDLE);
  SET_CONNECTION_STATE(1, NETWORK_LAYER_STATE_IDLE);
  {
    // The flag changes under the lock that goes with eventSignal_, and the notification follows
    // after the release, so a woken waiter can take the lock at once.
    platform::Lock lock(eventLock_);
    readyEvent_ = true;
  }
  eventSignal_.notify_all();
  THREAD_STARTED();
  bool leave = false;
  while (!Terminated() && !leave) {
    try {
      runOnce(leave);
    } catch (const std::exception& e) {
      LOG(0, "EXECUTE", "EXCEPTION\t" + base::ExceptionMessage(e));
      // An exception that escapes a pass ends the thread and is not retried.
      leave = true;
    }
  }
  {
    platform::Lock lock(eventLock_);
    readyEvent_ = false;
    loopEnded_ = true;
  }
  eventSignal_.notify_all();
  THREAD_STOPPED();
}

// One pass: wait for a reason to connect if there is none, run a single connection from creation
// to close, then put both layers back to idle. Setting leave ends the thread, while returning with
// it false starts another pass.
void TZNB_NET_Client::runOnce(bool& leave) {
  LOG(9, "EXECUTE", base::Format("LOOP IN\tZNB_NET_AutoConnect=%d\t", autoConnect_.load()) + stateLine());
  std::shared_ptr<TBlockSyncSock> connection;
  // There are two reasons to connect: automatic mode, which holds for every pass until it is
  // switched off, and a link state of INITIATED, which a waiting NET_CONNECT sets for one attempt.
  bool attempt = autoConnect_ || GET_CONNECTION_STATE(0) == LINK_LAYER_STATE_INITIATED;
  if (!attempt) {
    if (waitEvents(kWaitForever) == Wake::Destroy) {
      LOG(7, "EXECUTE", "CLIENT_EVENT_DESTROY was set");
      leave = true;
    } else {
      LOG(7, "EXECUTE", "CLIENT_EVENT_CONNECTION was set");
      // Being woken is not enough to connect. The same two conditions are read again, and if
      // neither holds the pass ends without creating a socket.
      attempt = autoConnect_ || GET_CONNECTION_STATE(0) == LINK_LAYER_STATE_INITIATED;
    }
  }
  if (!leave && attempt) {
    const std::string address = ServerAddress();
    const std::string port = ServerPort();
    // An empty address or port ends the whole loop. NET_CONNECT turns the EXCEPTION state set here
    // into ZNB_ERROR_INVALID_PARAMETERS.
    if (address.empty() || port.empty()) {
      {
        platform::Lock lock(eventLock_);
        loopEnded_ = true;  // no waiting connect starts on a loop that is about to end
      }
      SET_CONNECTION_STATE(0, LINK_LAYER_STATE_EXCEPTION);
      leave = true;
    } else {
      connection = std::make_shared<TBlockSyncSock>(nullptr, options_.Connection);
      // The callbacks are attached before BSYC_Connect, because the server's opening can arrive
      // before that call has returned. They capture this, so the client must outlive the
      // connection's use of them.
      connection->OnBSYC_DataReceived = [this](TBlockSyncSock& s, const uint8_t* d, int32_t l) {
        HANDLE_DATA_RECEIVED(s, d, l);
      };
      connection->OnBSYC_StringEventReceivedEx = [this](TBlockSyncSock& s, const std::string& t, uint32_t id) {
        HANDLE_STRING_EVENT(s, t, id);
      };
      connection->OnBSYC_ConnectionLost = [this](TBlockSyncSock& s) { HANDLE_CONNECTION_LOST(s); };
      connection->OnBSYC_ConnectionFailing = [this](TBlockSyncSock& s, uint32_t ms, uint32_t count) {
        HANDLE_CONNECTION_FAILING(s, ms, count);
      };
      connection->SetIPAddress(address);
      connection->SetPort(port);
      SET_CONNECTION_STATE(0, LINK_LAYER_STATE_CONNECTING);
      // Published before connecting: HANDLE_STRING_EVENT and HANDLE_CONNECTION_LOST compare the
      // sender with this socket, and NET_DISCONNECT can only close an attempt that it finds here.
      SET_CLIENT_SOCKET(connection);
      if (connection->BSYC_Connect()) {
        // The server's opening may already have been handled (state 6): the link does not go back to 5.
        const int32_t connecting = LINK_LAYER_STATE_CONNECTING;
        setState(0, LINK_LAYER_STATE_CLIENT_CONNECTED, &connecting);
        const uint32_t connectTime = platform::GetTickCount();
        uint32_t timerTime = connectTime;
        bool keep = true;
        // The connection is served until its socket leaves state 2, the client terminates, or keep
        // turns false through the opening limit or the timer handler.
        while (!Terminated() && connection->State() == 2 && keep) {
          LOG(9, "EXECUTE", "INNER LOOP IN");
          Wake wake = waitEvents(options_.InnerWaitMs);
          if (wake == Wake::Destroy) {
            LOG(7, "EXECUTE", "CLIENT_EVENT_DESTROY");
            leave = true;
            break;
          }
          if (wake == Wake::Connection) {
            LOG(9, "EXECUTE", "CLIENT_EVENT_CONNECTION");
          } else {
            LOG(9, "EXECUTE", "WAIT_TIMEOUT");
            // The opening limit is tested only when a wait ran out, not after a connection event.
            // It applies where no log-on is expected, so the network layer should become LOGGED
            // through handleOpening alone; if it has not by then, the connection is given up.
            if (options_.AcceptWithoutLogOn && GET_CONNECTION_STATE(1) != NETWORK_LAYER_STATE_LOGGED &&
                Since(connectTime) >= options_.OpeningLimitMs)
              keep = false;
          }
          // The interval is checked once per wake, so it is a minimum and not an exact period.
          // With InnerWaitMs 300 and TimerIntervalMs 1000, timeouts at 300, 600 and 900 do nothing
          // and the handler runs at about 1200.
          if (!Terminated() && connection->State() == 2 && Since(timerTime) >= options_.TimerIntervalMs) {
            if (onConnectionTimer_) {
              LOG(9, "EXECUTE", "call CONNECTION_TIMER_HANDLER");
              try {
                // The handler stands first so that it is called even if keep is already false, and
                // its true cannot revive a connection that was given up. If it throws, keep stays
                // as it was.
                keep = onConnectionTimer_(*this) && keep;
              } catch (const std::exception& e) {
                LOG(0, "EXCEPTION", "CONNECTION_TIMER_HANDLER\t" + base::ExceptionMessage(e));
              }
            }
            // Taken after the handler returns, so the time a slow handler uses does not count
            // towards the next interval.
            timerTime = platform::GetTickCount();
          }
          LOG(9, "EXECUTE",
              base::Format("INNER LOOP OUT\tP.SocketState=%x, Terminated=%d", connection->State(), Terminated()));
        }
        setState(0, LINK_LAYER_STATE_DISCONNECTED, nullptr, -1, connection.get());  // once, whoever saw it first
        connection->BSYC_Disconnect();
      } else {
        LOG(1, "EXECUTE", base::Format("WARNING\tCONNECT_FAILED, Terminated=%d", Terminated()));
        // A waiting NET_CONNECT reports this state as ZNB_ERROR_NETWORK.
        SET_CONNECTION_STATE(0, LINK_LAYER_STATE_NETWORK_FAILURE);
        if (autoConnect_) {
          const uint32_t failedAt = platform::GetTickCount();
          for (;;) {
            // The pause is cut into steps so that switching automatic mode off is noticed early.
            // With PauseStepMs 1000 and RetryPauseMs 5000, a NET_DISCONNECT at 2200 ends the pause
            // by about 3000. A connection event only causes an earlier check.
            if (waitEvents(options_.PauseStepMs) == Wake::Destroy) {
              LOG(9, "EXECUTE", "PAUSE LOOP\tCLIENT_EVENT_DESTROY");
              leave = true;
              break;
            }
            if (!autoConnect_ || Since(failedAt) >= options_.RetryPauseMs) break;
          }
          LOG(9, "EXECUTE", "after Pause Loop");
        }
      }
      SET_CLIENT_SOCKET(nullptr);
    }
  }
  if (connection) {
    connection.reset();
    {
      platform::Lock lock(eventLock_);
      // Events raised for the connection just finished, such as the one from
      // HANDLE_CONNECTION_LOST, would otherwise wake the next idle wait for nothing. An automatic
      // connect is not lost by this, since autoConnect_ is read again at the start of the next
      // pass.
      connectionEvent_ = false;
    }
    if (!Terminated() && !leave) {
      platform::UniqueLock lock(eventLock_);
      // Pause before the next pass. The condition names destroyEvent_ alone, so other
      // notifications on the shared eventSignal_ do not shorten it, while a destroy request ends
      // it at once.
      lock.wait_for(eventSignal_, std::chrono::milliseconds(options_.ReconnectDelayMs),
                    [this]() TS_REQUIRES(eventLock_) { return destroyEvent_; });
    }
  }
  SET_CLIENT_SOCKET(nullptr);
  // A pass that gets here leaves the link idle, which also replaces a failure state set above.
  // NET_CONNECT therefore falls back on attemptOutcome_ to learn how its attempt ended.
  SET_CONNECTION_STATE(0, LINK_LAYER_STATE_IDLE);
  SET_CONNECTION_STATE(1, NETWORK_LAYER_STATE_IDLE);
  LOG(9, "EXECUTE", base::Format("LOOP OUT\tTerminated=%d", Terminated()));
}

// Connect and disconnect

int32_t TZNB_NET_Client::NET_CONNECT(bool WaitForConnect) {
  // With WaitForConnect false this switches automatic mode on, wakes the run loop and returns OK
  // at once, so OK does not mean connected. With true it asks for one attempt and blocks until the
  // link is connected, has failed or the time is up. The connecting itself is done by the run loop
  // in both cases.
  int32_t result = ZNB_ERROR_GENERAL;
  LOG(5, "NET_CONNECT", std::string("IN\tWaitForConnect=") + (WaitForConnect ? "True" : "False"));
  try {
    if (base::Trim(ServerAddress()).empty() || base::Trim(ServerPort()).empty()) return ZNB_ERROR_INVALID_PARAMETERS;
    // A waiting connect also switches automatic mode off, even when the link is already up, so the
    // run loop does not reconnect by itself after that connection ends.
    autoConnect_ = !WaitForConnect;
    if (!WaitForConnect) {
      setConnectionEvent();
      return ZNB_RESULT_OK;
    }
    if (!INITIALIZE()) return result;
    const uint32_t start = platform::GetTickCount();
    const int32_t link = GET_CONNECTION_STATE(0);
    bool wait = true;
    if (link == LINK_LAYER_STATE_IDLE) {
      // Cleared before the request is made, so an outcome left by an earlier attempt cannot be
      // taken for this one.
      attemptOutcome_ = 0;
      SET_CONNECTION_STATE(0, LINK_LAYER_STATE_INITIATED);
      setConnectionEvent();
    } else if (link == LINK_LAYER_STATE_CONNECTED) {
      result = ZNB_RESULT_OK;
      // Only an idle link gets a new request. A link already being set up is joined and waited
      // for, a connected one is a success at once, and the remaining states are refused.
      wait = false;
    } else if (link != LINK_LAYER_STATE_INITIATED && link != LINK_LAYER_STATE_CONNECTING) {
      LOG(1, "NET_CONNECT", "WARNING\tINVALID_STATE, " + stateLine());
      result = ZNB_ERROR_INVALID_STATE;
      wait = false;
    }
    while (wait) {
      LOG(9, "NET_CONNECT", "LOOP IN");
      int32_t state = GET_CONNECTION_STATE(0);
      // The run loop may have gone through failure and back to idle between two polls. The stored
      // outcome then stands in for the state that was missed.
      if (state == LINK_LAYER_STATE_IDLE && attemptOutcome_ != 0) state = attemptOutcome_;
      // CONNECTED is set by handleOpening, not by the socket connect, so OK here means that the
      // server's opening has been handled as well.
      if (state == LINK_LAYER_STATE_CONNECTED) {
        result = ZNB_RESULT_OK;
      } else if (state >= LINK_LAYER_STATE_INITIATED && state <= LINK_LAYER_STATE_CLIENT_CONNECTED) {
        if (Since(start) >= options_.ConnectWaitMs) {
          result = ZNB_ERROR_TIMEOUT;
        } else {
          platform::UniqueLock lock(eventLock_);
          // There is no condition on this wait: any wake only leads to another look at the state,
          // and the poll time bounds the delay if a notification is missed. The limit is tested
          // before each wait, so a timeout can be reported up to one poll late.
          lock.wait_for(eventSignal_, std::chrono::milliseconds(options_.ConnectPollMs));
          continue;
        }
      } else if (state == LINK_LAYER_STATE_NETWORK_FAILURE) {
        result = ZNB_ERROR_NETWORK;
      } else if (state == LINK_LAYER_STATE_EXCEPTION) {
        result = ZNB_ERROR_INVALID_PARAMETERS;
      } else {
        result = ZNB_ERROR_ABORTED;
      }
      break;
    }
    LOG(9, "NET_CONNECT", base::Format("LOOP OUT\tResult=%.8X", static_cast<uint32_t>(result)));
    // Without this, an attempt that timed out could still complete after the caller was told it
    // had failed. Refused states come through here too, so a call made during a disconnect also
    // closes the connection still held.
    if (result != ZNB_RESULT_OK) NET_DISCONNECT();
  } catch (const std::exception& e) {
    LOG(0, "NET_CONNECT", "EXCEPTION\t" + base::ExceptionMessage(e));
  }
  LOG(5, "NET_CONNECT",
      base::Format("OUT\tZNB_NET_ServerAddress=%s, ZNB_NET_ServerPort=%s, WaitForConnect=%s, Result=%.8X",
                   ServerAddress().c_str(), ServerPort().c_str(), WaitForConnect ? "True" : "False",
                   static_cast<uint32_t>(result)));
  return result;
}

void TZNB_NET_Client::NET_DISCONNECT() {
  LOG(5, "DISCONNECT", "IN");
  // Automatic mode ends also while no connection is held (between attempts).
  autoConnect_ = false;
  try {
    // The local shared pointer keeps the connection alive to the end of this method, even if the
    // run loop drops its own meanwhile.
    std::shared_ptr<TBlockSyncSock> connection = socket();
    if (!connection) return;
    // Read before DISCONNECTING overwrites it, because it decides below whether the run loop needs
    // waking.
    const int32_t prior = GET_CONNECTION_STATE(0);
    SET_CONNECTION_STATE(0, LINK_LAYER_STATE_DISCONNECTING);
    autoConnect_ = false;
    // The close message has to go out while the socket is still open, so it comes before
    // BSYC_Disconnect.
    POST_STRING(BuildFrameworkMessage(ZNBM_CLOSE_CONNECTION));
    if (connection->State() != 0) {
      LOG(9, "DISCONNECT", "ZNB_NET_ClientSocket.BSYC_Disconnect");
      connection->BSYC_Disconnect();
      if (prior != LINK_LAYER_STATE_IDLE && prior != LINK_LAYER_STATE_DISCONNECTED) setConnectionEvent();
    }
  } catch (const std::exception& e) {
    LOG(0, "DISCONNECT", "EXCEPTION\t" + base::ExceptionMessage(e));
  }
}

// Log-on

int32_t TZNB_NET_Client::NET_LOG_ON(std::string& Answer) {
  Answer.clear();
  int32_t result = ZNB_ERROR_GENERAL;
  std::string user, password, domain;
  {
    platform::Lock lock(fieldLock_);
    // The fields are copied and the lock released before the request, so other users of these
    // fields are not held up while the server answers.
    user = userName_;
    password = userPassword_;
    domain = domainName_;
  }
  // The password never reaches a log.
  LOG(5, "NET_LOG_ON",
      "IN\tZNB_NET_UserName=" + user + ", ZNB_NET_UserPassword=***, ZNB_NET_DomainName=" + domain);
  try {
    // Without a user name nothing is sent and the network layer keeps its state.
    if (user.empty()) return result;
    SET_CONNECTION_STATE(1, NETWORK_LAYER_STATE_LOGGING);
    const std::string request = BuildFrameworkMessage(ZNBM_LOGON, {user, base::ScrambleToHex(password), domain});
    // Type 0xA2 from SEND_STRING guarantees a non-empty answer, so field 0 can be read below. Any
    // other type gives ZNB_ERROR_GENERAL.
    if (SEND_STRING(request, Answer, 0) != 0xA2) {
      SET_CONNECTION_STATE(1, NETWORK_LAYER_STATE_LOG_FAILED);
      return result;
    }
    // Field 0 is the server's result code and is returned to the caller as it is. Field 1 holds
    // the properties of the logged-on user.
    result = GetMessageFieldAsInteger(Answer, 0, ZNB_RESULT_NONE);
    if (result != ZNB_RESULT_OK) {
      SET_CONNECTION_STATE(1, NETWORK_LAYER_STATE_LOG_FAILED);
      return result;
    }
    base::TZNB_PropertyList properties(GetMessageField(Answer, 1));
    {
      platform::Lock lock(fieldLock_);
      // The names given by the server replace those the caller supplied, so a later log-on sends
      // these.
      domainName_ = properties.GetValue("USER_DOMAIN");
      userName_ = properties.GetValue("USER_NAME");
    }
    userId_ = properties.GetIntValue("USER_ID", 0);
    // Set last, so code that sees LOGGED also finds the user's id and names in place.
    SET_CONNECTION_STATE(1, NETWORK_LAYER_STATE_LOGGED);
  } catch (const std::exception& e) {
    LOG(0, "NET_LOG_ON", "EXCEPTION\t" + base::ExceptionMessage(e));
  }
  return result;
}

// Sending

int32_t TZNB_NET_Client::SEND_STRING(const std::string& Message, std::string& Answer, int32_t TimeOut) {
  Answer.clear();
  // 0 stays the result when there is no connection or the send throws, so callers test for 0xA2
  // and not for non-zero.
  int32_t result = 0;
  LOG(5, "SEND_STRING", base::Format("IN\tTimeOut=%d, Message=%s", TimeOut, RedactPasswords(Message).c_str()));
  try {
    if (auto connection = socket()) {
      result = MapResponseType(connection->BSYC_SendString(Message, Answer, TimeOut));
      // An empty answer is moved to type 0xA3, which lets callers that test for 0xA2 read fields
      // without checking for empty text.
      if (result == 0xA2 && Answer.empty()) result = 0xA3;
    }
  } catch (const std::exception& e) {
    LOG(0, "SEND_STRING", "EXCEPTION\t" + base::ExceptionMessage(e));
  }
  LOG(5, "SEND_STRING",
      base::Format("OUT\tResult=%.8x, Message=%s\tR=%s", static_cast<uint32_t>(result),
                   RedactPasswords(Message).c_str(), RedactPasswords(Answer).c_str()));
  return result;
}

bool TZNB_NET_Client::POST_STRING(const std::string& Message) {
  // There is no answer to wait for: the result is what the connection returned for the post, or
  // false without a connection or after an exception.
  bool result = false;
  try {
    if (auto connection = socket()) result = connection->BSYC_PostString(Message);
  } catch (const std::exception& e) {
    LOG(0, "POST_STRING", "EXCEPTION\t" + base::ExceptionMessage(e));
  }
  LOG(5, "POST_STRING", base::Format("Message=%s, Result=%d", RedactPasswords(Message).c_str(), result));
  return result;
}

bool TZNB_NET_Client::REPLY_STRING(const std::string& Message, uint32_t InvokeID) {
  // InvokeID must be the one that came with the message being answered. The reply goes out on the
  // current socket, which may be newer than the one the message arrived on; handleOpening
  // therefore prefers its Sender.
  bool result = false;
  try {
    if (auto connection = socket()) result = connection->BSYC_ReplyString(Message, InvokeID);
  } catch (const std::exception& e) {
    LOG(0, "REPLY_STRING", "EXCEPTION\t" + base::ExceptionMessage(e));
  }
  LOG(5, "REPLY_STRING", base::Format("Message=%s, InvokeID=%u, Result=%d", Message.c_str(), InvokeID, result));
  return result;
}

bool TZNB_NET_Client::SEND_DATA(const void* Data, int32_t Length) {
  try {
    // Only exceptions are logged here, unlike in the text paths.
    if (auto connection = socket()) return connection->BSYC_SendRawString(Data, Length);
  } catch (const std::exception& e) {
    LOG(0, "SEND_DATA", base::Format("EXCEPTION\t%d\t", Length) + base::ExceptionMessage(e));
  }
  return false;
}

// What the connection reports

void TZNB_NET_Client::HANDLE_DATA_RECEIVED(TBlockSyncSock& Sender, const uint8_t* Data, int32_t Length) {
  // Four bytes are needed for the operation id.
  if (!Data || Length < 4) return;
  // An installed handler takes over completely: operations do not see the data, even if the
  // handler throws.
  if (onDataReceived_) {
    try {
      onDataReceived_(&Sender, Data, Length);
    } catch (...) {
      base::LogCaughtException("NET_CLIENT", "DATA_RECEIVED_HANDLER");
    }
    return;
  }
  // The id is the first four bytes, lowest first: 2C 01 00 00 gives 0x12C, which is 300. The bytes
  // are widened to unsigned before shifting because a top byte of 0x80 or more would overflow a
  // signed int.
  const int32_t id = static_cast<int32_t>(static_cast<uint32_t>(Data[0]) | static_cast<uint32_t>(Data[1]) << 8 |
                                          static_cast<uint32_t>(Data[2]) << 16 | static_cast<uint32_t>(Data[3]) << 24);
  TZNB_NET_Operation* operation = nullptr;
  if (operations_ && operations_->LockOperation(id, operation)) {
    // The guard covers the whole DATA_RECEIVED call and ends with this block, also when the call
    // throws. The operation gets the full buffer, id included.
    TZNB_NET_Operation::DestroyHeld held(*operation);
    try {
      operation->DATA_RECEIVED(Data, Length);
    } catch (...) {
      base::LogCaughtException("NET_CLIENT", "OPERATION_DATA_RECEIVED");
    }
    return;
  }
  LOG(1, "HANDLE_DATA_RECEIVED", base::Format("WARNING\tINVALID_OPERATION_ID\t%d", id));
}

void TZNB_NET_Client::HANDLE_STRING_EVENT(TBlockSyncSock& Sender, const std::string& Text, uint32_t InvokeID) {
  if (Text.empty()) return;
  std::shared_ptr<TBlockSyncSock> sender;
  {
    base::tQelLockGuard lock(lock_);
    // Turns the plain reference into a shared pointer, so the connection stays alive while the
    // text waits in the receive thread. If the run loop has already let it go, the text is still
    // posted, with a null sender.
    if (socket_.get() == &Sender) sender = socket_;
  }
  platform::Lock receiveLock(receiveLock_);
  if (receiveThread_) receiveThread_->Post(std::move(sender), Text, InvokeID);
}

void TZNB_NET_Client::HANDLE_CONNECTION_LOST(TBlockSyncSock& Sender) {
  LOG(5, "HANDLE_CONNECTION_LOST", "IN");
  if (Terminated()) return;
  {
    base::tQelLockGuard lock(lock_);
    if (socket_.get() != &Sender) return;  // a connection the run loop has already let go
  }
  // Checked again with the change itself: the run loop may let the connection go (and report the link idle) in
  // between, and may already have reported the link closed while closing it.
  setState(0, LINK_LAYER_STATE_DISCONNECTED, nullptr, -1, &Sender);
  // Wakes the inner loop, which then sees the socket's state without sitting out the rest of
  // InnerWaitMs.
  setConnectionEvent();
  LOG(5, "HANDLE_CONNECTION_LOST", "OUT");
}

void TZNB_NET_Client::HANDLE_CONNECTION_FAILING(TBlockSyncSock& Sender, uint32_t MsSinceLastPacket,
                                                uint32_t FailCount) {
  const std::string fields = base::Format("LAST_PACKET_TIME = %u\tFAIL_COUNT = %u", MsSinceLastPacket, FailCount);
  // Strictly greater: with FailingCloseMs 30000, a silence of 30000 only warns and 30001 closes
  // the connection.
  if (MsSinceLastPacket > options_.FailingCloseMs) {
    LOG(0, "HANDLE_CONNECTION_FAILING", "EXCEPTION\t" + fields);
    Sender.BSYC_Disconnect();
  } else {
    LOG(1, "HANDLE_CONNECTION_FAILING", "WARNING\t" + fields);
  }
}

void TZNB_NET_Client::handleOpening(const std::shared_ptr<TBlockSyncSock>& Sender, uint32_t InvokeID) {
  try {
    const std::string reply = BuildFrameworkMessage(ZNBM_OPEN_CONNECTION, {true});
    if (Sender)
      Sender->BSYC_ReplyString(reply, InvokeID);
    else
      REPLY_STRING(reply, InvokeID);
    // The network layer is set before the link, because CONNECTED releases a waiting NET_CONNECT.
    // In the other order a log-on started at once could have its LOGGING state overwritten by
    // CREATE.
    SET_CONNECTION_STATE(1, NETWORK_LAYER_STATE_CREATE);
    SET_CONNECTION_STATE(0, LINK_LAYER_STATE_CONNECTED);
    // Only while the link is still up: a disconnect in between has already reset the network layer.
    const int32_t connected = LINK_LAYER_STATE_CONNECTED;
    if (options_.AcceptWithoutLogOn) setState(1, NETWORK_LAYER_STATE_LOGGED, &connected, 0);
  } catch (const std::exception& e) {
    LOG(0, "EXCEPTION", "ZNBM_LINK_LAYER_CONNECTION\t" + base::ExceptionMessage(e));
    SET_CONNECTION_STATE(0, LINK_LAYER_STATE_NETWORK_FAILURE);
  }
}

void TZNB_NET_Client::HANDLE_THREAD_STRING_EVENT(const std::shared_ptr<TBlockSyncSock>& Sender,
                                                 const std::string& Text, uint32_t InvokeID) {
  if (Text.empty()) return;
  uint16_t id = 0;
  std::string fields;
  base::ParseDelimitedMessage(Text, id, fields);
  LOG(9, "HANDLE_THREAD_STRING_EVENT", base::Format("IN\tMessage=%s (%x)", MessageIdToString(id).c_str(), id));
  try {
    if (id == ZNBM_OPEN_CONNECTION) {
      handleOpening(Sender, InvokeID);
    } else if (id == ZNBM_OPERATION_EXCEPTION) {
      // The text's own first character is passed as the delimiter. An id that is not a number
      // becomes -1 and normally ends in the warning below.
      const std::string idText = base::GetField(Text[0], Text, 2);
      TZNB_NET_Operation* operation = nullptr;
      if (operations_ && operations_->LockOperation(base::StrToIntDef(idText, -1), operation)) {
        TZNB_NET_Operation::DestroyHeld held(*operation);
        operation->SET_OPERATION_STATE(OPERATION_STATE_FAILED);
      } else {
        LOG(1, "HANDLE_THREAD_STRING_EVENT", "WARNING\tOPERATION_EXCEPTION\tINVALID_OPERATION_ID\t" + idText);
      }
    } else if (id == ZNBM_STREAM_OPEN) {
      // Returns from the method, so onStringEvent_ is not told about this message. The other
      // branches go on to it, even after an exception.
      return;
    } else if (IsUserMessage(id) && onUserMessage_) {
      onUserMessage_(Sender.get(), Text, InvokeID);
    } else if (id == ZNBM_RETRIEVE_USER_LIST) {
      QUERY_STRING_HANDLER(Text);
    } else if (IsUserMessage(id)) {
      USER_STRING_HANDLER(id, Text);
    }
  } catch (const std::exception& e) {
    LOG(0, "HANDLE_THREAD_STRING_EVENT", "EXCEPTION\t" + base::ExceptionMessage(e));
  }
  if (onStringEvent_) {
    try {
      // Runs in addition to the handling above. The sender pointer may be null if its connection
      // was already gone when the text was queued.
      onStringEvent_(Sender.get(), Text, InvokeID);
    } catch (...) {
      base::LogCaughtException("NET_CLIENT", "STRING_EVENT_HANDLER");
    }
  }
}

}  // namespace framework
