/*
 * Turns the main program's event datagrams into calls and state reports for the telephony service,
 * and sends dial requests the other way. An opened datagram goes through MESSAGE_RECEIVE_HANDLER
 * to handleEvent, which updates the call with that id, creates one, or holds the event while
 * MAKE_CALL awaits its reply. eventLock_ covers event handling and the end of MAKE_CALL, listLock_
 * the call list. listLock_ is taken inside eventLock_, so code holding listLock_ must not take
 * eventLock_. The service's callback runs without listLock_.
 */
#include "tsp/TspiLine.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "base/CodePage.h"
#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/SysUtils.h"
#include "base/props/PropertyList.h"
#include "framework/net/LocalDatagram.h"
#include "framework/wqm/WqmListenThread.h"
#include "tsp/TspLog.h"
#include "tsp/TspiRequest.h"
#include "platform/ThreadSafety.h"

namespace tsp {

// The line's listener: loopback only, no address reuse. Its own entries go to the provider's log, the routine
// ones (level 5) only when the listener level is above 4.
class TspiListener : public framework::wqm::TWQM_NET_ListenThread {
 public:
  explicit TspiListener(const TSPI_Line* line) : line_(line) {}
  // The thread calls Log, which this class overrides: it is stopped before this part of the object goes.
  ~TspiListener() override {
    Terminate();
    Stop();
  }
  void Log(int32_t Level, const std::string&, const std::string& Fields) override {
    if (Level >= 5 && ListenerLogLevel() <= 4) return;
    std::string description = line_->Description();
    WriteLog(Level, "LINE", {description, Fields});
  }

 private:
  const TSPI_Line* const line_;
};

namespace {

// Keeps only 0-9, * and #, so "+49 (30) 12-34#" is sent as "49301234#"; a leading plus is lost,
// not translated.
std::string dialDigits(std::u16string_view destination) {
  std::string digits;
  for (char16_t c : destination) {
    if ((c >= u'0' && c <= u'9') || c == u'*' || c == u'#') digits += static_cast<char>(c);
  }
  return digits;
}

// Tells which events may be held for a waiting make-call. The list must match the cases in
// handleEvent: an id missing here would be handled at once and could overtake the reply.
bool isTableEvent(int32_t id) {
  switch (id) {
    case TSPI_EVENT_SETUP:
    case TSPI_EVENT_DIALTONE:
    case TSPI_EVENT_CONNECT_IN:
    case TSPI_EVENT_CONNECT_OUT:
    case TSPI_EVENT_PROCEEDING:
    case TSPI_EVENT_ALERTING:
    case TSPI_EVENT_RELEASE:
    case TSPI_EVENT_HOLD:
    case TSPI_EVENT_RETRIEVE:
    case TSPI_EVENT_DISCONNECT:
      return true;
    default:
      return false;
  }
}

}  // namespace

TSPI_Line::TSPI_Line(tapi::TDword deviceId, tapi::LINEEVENT eventProc, tapi::HTAPILINE htLine,
                     TspiLineOptions options)
    : deviceId_(deviceId),
      options_(options),
      link_(std::make_shared<const TspiLineLink>(
          TspiLineLink{htLine, eventProc, "127.0.0.1:" + std::to_string(options.RequestPort)})) {
  // The handler uses the locks, the list and link_. listener_ is declared last, so these members
  // exist before it is built, and the handler, address and port are set before Initialize.
  listener_ = std::make_unique<TspiListener>(this);
  listener_->SetBindAddress("127.0.0.1");
  listener_->SetReuseAddress(false);
  // Only this user's main program may report calls: a datagram not sealed with this user's key is dropped.
  listener_->SetMessageHandler([this](framework::wqm::TWQM_NET_ListenThread*, const std::string& host, int port,
                                      const std::string& datagram, std::string&) {
    if (const std::optional<std::string> text = framework::OpenLocalDatagram(datagram)) {
      MESSAGE_RECEIVE_HANDLER(host, port, *text);
    } else {
      log(1, {"MESSAGE_RECEIVE_HANDLER", "WARNING", "NOT_FROM_THIS_USER", host, std::to_string(port)});
    }
    return false;
  });
  listener_->SetPort(options_.ListenPort);
  listener_->Initialize("", "JTQ_TSP", 0);
}

TSPI_Line::~TSPI_Line() {
  // The listener goes first: no event is being handled once the calls are released.
  listener_.reset();
  std::vector<std::shared_ptr<TSPI_Call>> calls;
  {
    platform::Lock guard(listLock_);
    // The list is emptied under the lock but the calls are destroyed outside it, because Destroy
    // sends a datagram and calls the service, which may look up a call in return.
    calls.swap(calls_);
  }
  for (auto& call : calls) {
    try {
      call->Destroy();
    } catch (const std::exception& e) {
      log(0, {"DESTROY", "CALL_LIST", "EXCEPTION", e.what()});
    }
  }
}

uint16_t TSPI_Line::ListenPort() const {
  return listener_ && listener_->GetSocket() != -1 ? listener_->GetPort() : 0;
}

std::string TSPI_Line::Description() const { return Described(this, "TSPI_Line"); }

size_t TSPI_Line::HeldEventCount() {
  platform::Lock guard(eventLock_);
  return heldEvents_.size();
}

void TSPI_Line::log(int32_t level, std::initializer_list<std::string_view> values) const {
  std::string description = Description();
  std::vector<std::string_view> all{description};
  all.insert(all.end(), values.begin(), values.end());
  WriteLog(level, "LINE", all);
}

std::shared_ptr<TSPI_Call> TSPI_Line::ADD_CALL(std::shared_ptr<TSPI_Call> call) {
  platform::Lock guard(listLock_);
  calls_.push_back(call);
  return call;
}

void TSPI_Line::REMOVE_CALL(const std::shared_ptr<TSPI_Call>& call) {
  if (!call) return;
  try {
    // Idle is reported while the call is still listed, so the service can still find it by handle
    // during the callback. Destroy below sets idle again, but the state is then unchanged and no
    // second report goes out.
    call->SET_CALL_STATE(tapi::LINECALLSTATE_IDLE, 0);
    {
      platform::Lock guard(listLock_);
      calls_.erase(std::remove(calls_.begin(), calls_.end(), call), calls_.end());
    }
    call->Destroy();
  } catch (...) {
    log(0, {"REMOVE_CALL", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
}

size_t TSPI_Line::GET_ACTIVE_CALLS_COUNT() const {
  platform::Lock guard(listLock_);
  return static_cast<size_t>(std::count_if(calls_.begin(), calls_.end(), [](const auto& c) {
    return c->State() != tapi::LINECALLSTATE_IDLE;
  }));
}

// Normalises the id as the TSPI_Call constructor does, so case and outer blanks don't matter. The
// returned pointer shares ownership and stays valid after the lock is released, even if the call
// leaves the list.
std::shared_ptr<TSPI_Call> TSPI_Line::FIND_CALL_ID(std::string_view callId) const {
  const std::string id = base::UpperCase(base::Trim(callId));
  platform::Lock guard(listLock_);
  for (const auto& call : calls_) {
    if (call->CallId() == id) return call;
  }
  return nullptr;
}

// A handle is the call object's address. It is only compared with listed calls, never
// dereferenced, so a handle whose call has gone yields null instead of an access to freed memory.
std::shared_ptr<TSPI_Call> TSPI_Line::FindCall(tapi::HDRVCALL handle) const {
  platform::Lock guard(listLock_);
  for (const auto& call : calls_) {
    if (call->Handle() == handle) return call;
  }
  return nullptr;
}

void TSPI_Line::INVOKE_EVENT(tapi::HTAPICALL htCall, tapi::TDword msg, uintptr_t p1, uintptr_t p2, uintptr_t p3) {
  link_->InvokeEvent(htCall, msg, p1, p2, p3);
}

std::shared_ptr<TSPI_Call> TSPI_Line::CREATE_CALL(const std::string& callId, tapi::TDword origin,
                                                  base::TZNB_PropertyList& event, tapi::TDword state) {
  try {
    {
      platform::Lock guard(listLock_);
      // With 32 calls listed, the next event that needs a new call ends here: neither the service
      // nor the main program is told, only the log.
      if (calls_.size() >= kMaxCalls) {
        log(1, {"CREATE_CALL", "WARNING", "CALL_LIMIT", callId});
        return nullptr;
      }
    }
    auto call = std::make_shared<TSPI_Call>(link_, origin, callId, tapi::HTAPICALL{});
    // The service must fill the handle slot before this callback returns, since the next line
    // takes a zero handle as a refusal.
    INVOKE_EVENT(tapi::HTAPICALL{}, tapi::LINE_NEWCALL, static_cast<uintptr_t>(call->Handle()),
                 reinterpret_cast<uintptr_t>(call->HtCallSlot()), 0);
    if (call->HtCall() == tapi::HTAPICALL{}) {
      // Refused by the service: the main program is told to drop the call.
      call->Destroy();
      return nullptr;
    }
    call->SetOrigin(origin);
    call->CalledParty = event.GetValue("CALLED_PARTY_ADDRESS");
    call->CallingParty = event.GetValue("CALLING_PARTY_ADDRESS");
    // Listed before its first state is reported, so that the service finds the call complete when it asks.
    ADD_CALL(call);
    call->SET_CALL_STATE(state, 0);
    return call;
  } catch (...) {
    log(0, {"CREATE_CALL", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
    return nullptr;
  }
}

// Asks the main program to dial and blocks until the reply brings the call id or MakeCallWaitMs
// runs out, 10000 ms by default. The new call takes the service's handle from htCall, so no
// LINE_NEWCALL is sent for it.
tapi::TResult TSPI_Line::MAKE_CALL(tapi::TDword, tapi::HTAPICALL htCall, const void*, tapi::TDword,
                                   std::u16string_view destination, tapi::HDRVCALL* callOut) {
  tapi::TResult result = tapi::LINEERR_RESOURCEUNAVAIL;
  if (callOut) *callOut = tapi::HDRVCALL{};
  {
    platform::Lock guard(eventLock_);
    // Counted before the request goes out. Otherwise an event arriving ahead of the reply would
    // find no call and create a second one for the same id. The lock is released during the wait
    // so that the listener can go on taking datagrams.
    ++makeCallsWaiting_;
  }
  std::string callId;
  try {
    std::string reply;
    if (SendRequest(link_->requestAddress, "A009;" + dialDigits(destination), options_.MakeCallWaitMs, &reply)) {
      uint16_t code = 0;
      std::string fields;
      // The reply's code is not looked at: its first field is the call id.
      base::ParseDelimitedMessage(reply, code, fields);
      // A reply whose fields are "ab12;x" gives "AB12". A blank id becomes empty and counts as a
      // failure.
      callId = base::UpperCase(base::Trim(base::GetDelimitedMessageField(fields, 0, ';')));
    }
  } catch (...) {
    log(0, {"MAKE_CALL", Described(static_cast<uint64_t>(htCall), "HTAPICall"), "EXCEPTION",
            base::ExceptionMessage(std::current_exception())});
  }
  platform::Lock guard(eventLock_);
  try {
    // The id is empty after a timeout, a failed send or a reply without one; the result then stays
    // LINEERR_RESOURCEUNAVAIL and *callOut stays zero.
    if (!callId.empty()) {
      auto call = std::make_shared<TSPI_Call>(link_, tapi::LINECALLORIGIN_OUTBOUND, callId, htCall);
      call->CalledParty = base::WideToUtf8(destination);
      ADD_CALL(call);
      if (callOut) *callOut = call->Handle();
      result = 0;
    }
  } catch (...) {
    log(0, {"MAKE_CALL", Described(static_cast<uint64_t>(htCall), "HTAPICall"), "EXCEPTION",
            base::ExceptionMessage(std::current_exception())});
  }
  // Events that overtook the reply belong to the call just added (or to a call of its own): replay them now,
  // still holding the event lock so that later datagrams wait their turn.
  if (--makeCallsWaiting_ == 0) {
    std::vector<std::string> held;
    held.swap(heldEvents_);
    for (const auto& text : held) handleEvent(text, false);
  }
  return result;
}

void TSPI_Line::MESSAGE_RECEIVE_HANDLER(const std::string&, int, const std::string& text) {
  if (text.empty()) return;
  platform::Lock guard(eventLock_);
  handleEvent(text, true);
}

// Parses one event, looks up its call and acts on it. Exceptions end here in the log, so one bad
// event doesn't stop the replay of those after it. Replay passes mayHold as false, so a replayed
// event is acted on and not held again.
void TSPI_Line::handleEvent(const std::string& text, bool mayHold) {
  try {
    base::TZNB_PropertyList event(text);
    const int32_t id = event.GetIntValue("MESSAGE_ID", 0);
    const std::string callId = event.GetValue("CALL_GUID");
    auto call = FIND_CALL_ID(callId);
    // Events for a listed call are handled even during a make-call; only those without a call are
    // held, including events of an unrelated incoming call. Once 256 are held, further ones are
    // dropped without a log entry.
    if (!call && mayHold && makeCallsWaiting_ > 0 && isTableEvent(id)) {
      if (heldEvents_.size() < kMaxHeldEvents) heldEvents_.push_back(text);
      return;
    }
    // For events that imply a live call: an unknown id creates the call directly in that state, so
    // ALERTING without an earlier DIALTONE gives an outbound call in ringback. The origin matters
    // only on creation.
    auto stateOrCreate = [&](tapi::TDword state, tapi::TDword origin) {
      if (call) {
        call->SET_CALL_STATE(state, 0);
      } else {
        CREATE_CALL(callId, origin, event, state);
      }
    };
    // For events that make sense only on an existing call: an unknown id is ignored, so a late
    // RELEASE does not create a call.
    auto stateOnly = [&](tapi::TDword state) {
      if (call) call->SET_CALL_STATE(state, 0);
    };
    switch (id) {
      case TSPI_EVENT_SETUP:
        // A repeated SETUP for a listed call changes nothing, so a connected call does not fall
        // back to offering.
        if (!call) CREATE_CALL(callId, tapi::LINECALLORIGIN_EXTERNAL, event, tapi::LINECALLSTATE_OFFERING);
        break;
      case TSPI_EVENT_DIALTONE:
        stateOrCreate(tapi::LINECALLSTATE_DIALTONE, tapi::LINECALLORIGIN_OUTBOUND);
        break;
      case TSPI_EVENT_CONNECT_IN:
        stateOrCreate(tapi::LINECALLSTATE_CONNECTED, tapi::LINECALLORIGIN_EXTERNAL);
        break;
      case TSPI_EVENT_CONNECT_OUT:
        stateOrCreate(tapi::LINECALLSTATE_CONNECTED, tapi::LINECALLORIGIN_OUTBOUND);
        break;
      case TSPI_EVENT_PROCEEDING:
        stateOrCreate(tapi::LINECALLSTATE_PROCEEDING, tapi::LINECALLORIGIN_OUTBOUND);
        break;
      case TSPI_EVENT_ALERTING:
        stateOrCreate(tapi::LINECALLSTATE_RINGBACK, tapi::LINECALLORIGIN_OUTBOUND);
        break;
      case TSPI_EVENT_RELEASE:
        // The call goes idle but stays listed and can still be looked up; REMOVE_CALL takes it
        // out.
        stateOnly(tapi::LINECALLSTATE_IDLE);
        break;
      case TSPI_EVENT_HOLD:
        stateOnly(tapi::LINECALLSTATE_ONHOLDPENDTRANSFER);
        break;
      case TSPI_EVENT_RETRIEVE:
        // A retrieved call talks again.
        stateOnly(tapi::LINECALLSTATE_CONNECTED);
        break;
      case TSPI_EVENT_DISCONNECT:
        stateOnly(tapi::LINECALLSTATE_DISCONNECTED);
        break;
      default: {
        char hex[16];
        // The mask keeps the text to four digits: 0x217 gives "0217", and -1 gives "FFFF".
        std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(id) & 0xFFFFu);
        log(1, {"MESSAGE_RECEIVE_HANDLER", "UNKNOWN_MESSAGE", hex});
        break;
      }
    }
  } catch (...) {
    log(0, {"MESSAGE_RECEIVE_HANDLER", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
}

}  // namespace tsp
