/*
 * Runs the SIP stack and turns its events into records for the client's callback. initialize()
 * starts the stack, listen() opens the port and starts the event thread, and finalize() or another
 * initialize() ends both. For each event the thread lets the stack act first, then answers some
 * requests itself and hands over a record if the event has a code. callback_ doubles as the loop's
 * run flag: null means stop. mutex_ orders start, stop and property changes, while the forced
 * addresses have a lock of their own because the event thread reads them.
 */
#include "engine/sip/SipUa.h"

#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <osipparser2/osip_parser.h>
#include <osipparser2/osip_port.h>

#include "base/log/LogHook.h"
#include "engine/sip/EventRecordBuilder.h"
#include "engine/sip/MessageEdit.h"
#include "engine/sip/SipTexts.h"
#include "platform/ThreadSafety.h"

namespace engine::sip {
namespace {

// The event thread sleeps until an event comes or it is stopped (Stack::event_interrupt).
constexpr int kEventWaitSeconds = 3600;
constexpr size_t kMaxForcedAddress = 255;

bool methodIs(const osip_message_t* message, const char* method) {
  return message != nullptr && message->sip_method != nullptr && osip_strcasecmp(message->sip_method, method) == 0;
}

bool hasBody(const osip_message_t* message) {
  osip_body_t* body = nullptr;
  // The lookup gives a negative result when there is no first body. A body of length 0 counts as
  // none too.
  return message != nullptr && osip_message_get_body(message, 0, &body) >= 0 && body != nullptr &&
         body->length > 0;
}

// The record code of each stack event; CALL_MESSAGE_NEW and MESSAGE_NEW are decided by their request.
int32_t codeOf(sipua::EventType type) {
  using namespace sipua;
  switch (type) {
    case REGISTRATION_NEW: return EVENT_REGISTRATION_NEW;
    case REGISTRATION_SUCCESS: return EVENT_REGISTRATION_SUCCESS;
    case REGISTRATION_FAILURE: return EVENT_REGISTRATION_FAILURE;
    case REGISTRATION_REFRESHED: return EVENT_REGISTRATION_REFRESHED;
    case REGISTRATION_TERMINATED: return EVENT_REGISTRATION_TERMINATED;
    case CALL_INVITE: return EVENT_CALL_INVITE;
    case CALL_REINVITE: return EVENT_CALL_REINVITE;
    case CALL_NOANSWER: return EVENT_CALL_NO_ANSWER;
    case CALL_PROCEEDING: return EVENT_CALL_PROCEEDING;
    case CALL_RINGING: return EVENT_CALL_RINGING;
    case CALL_ANSWERED: return EVENT_CALL_ANSWERED;
    case CALL_REDIRECTED: return EVENT_CALL_REDIRECTED;
    case CALL_REQUESTFAILURE: return EVENT_CALL_REQUEST_FAILURE;
    case CALL_SERVERFAILURE: return EVENT_CALL_SERVER_FAILURE;
    case CALL_GLOBALFAILURE: return EVENT_CALL_GLOBAL_FAILURE;
    case CALL_ACK: return EVENT_CALL_ACKNOWLEDGE;
    case CALL_CANCELLED: return EVENT_CALL_CANCELLED;
    case CALL_TIMEOUT: return EVENT_CALL_TIMEOUT;
    case CALL_CLOSED: return EVENT_CALL_CLOSED;
    case CALL_RELEASED: return EVENT_CALL_RELEASED;
    case MESSAGE_PROCEEDING: return EVENT_MESSAGE_PROCEEDING;
    case MESSAGE_ANSWERED: return EVENT_MESSAGE_ANSWERED;
    case MESSAGE_REDIRECTED: return EVENT_MESSAGE_REDIRECTED;
    // The three failure classes of a message share one record code, while calls and subscriptions
    // keep one for each class.
    case MESSAGE_REQUESTFAILURE:
    case MESSAGE_SERVERFAILURE:
    case MESSAGE_GLOBALFAILURE: return EVENT_MESSAGE_FAILURE;
    case SUBSCRIPTION_UPDATE: return EVENT_SUBSCRIPTION_UPDATE;
    case SUBSCRIPTION_CLOSED: return EVENT_SUBSCRIPTION_CLOSED;
    case SUBSCRIPTION_NOANSWER: return EVENT_SUBSCRIPTION_NO_ANSWER;
    case SUBSCRIPTION_PROCEEDING: return EVENT_SUBSCRIPTION_PROCEEDING;
    case SUBSCRIPTION_ANSWERED: return EVENT_SUBSCRIPTION_ANSWERED;
    case SUBSCRIPTION_REDIRECTED: return EVENT_SUBSCRIPTION_REDIRECTED;
    case SUBSCRIPTION_REQUESTFAILURE: return EVENT_SUBSCRIPTION_REQUEST_FAILURE;
    case SUBSCRIPTION_SERVERFAILURE: return EVENT_SUBSCRIPTION_SERVER_FAILURE;
    case SUBSCRIPTION_GLOBALFAILURE: return EVENT_SUBSCRIPTION_GLOBAL_FAILURE;
    case SUBSCRIPTION_RELEASED: return EVENT_SUBSCRIPTION_RELEASED;
    case IN_SUBSCRIPTION_NEW: return EVENT_WATCHER_NEW;
    case IN_SUBSCRIPTION_RELEASED: return EVENT_WATCHER_REMOVED;
    case NOTIFICATION_REQUESTFAILURE: return EVENT_NOTIFICATION_REQUEST_FAILURE;
    // An event type without a record code is dropped by handleEvent(); the stack's default action
    // for it has run by then.
    default: return ::EVENT_NONE;
  }
}

// Changes ASCII letters only, whatever the locale, so that property names match in any case.
std::string upper(const char* text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

SipUa& SipUa::instance() {
  // Created at the first call; C++ makes sure that this happens once even when several threads
  // arrive together.
  static SipUa ua;
  return ua;
}

SipUa::SipUa() {
  // The stack's own lines go to the trace, at the trace level of their kind.
  stack_.set_log_callback([this](sipua::LogLevel level, const std::string& text) {
    // The number decides from which trace level on a line is written: at trace level 3 the stack's
    // errors (2) appear and its warnings (3) do not.
    int traceLevel = 7;  // the most detailed
    switch (level) {
      case sipua::LogLevel::Error: traceLevel = 2; break;
      case sipua::LogLevel::Warning: traceLevel = 3; break;
      case sipua::LogLevel::Info: traceLevel = 4; break;
      case sipua::LogLevel::Debug: traceLevel = 7; break;
    }
    trace_.write(traceLevel, text);
  });
}

SipUa::~SipUa() { finalize(); }

int32_t SipUa::initialize(int32_t userTag) {
  platform::Lock lock(mutex_);
  // A second start without a stop first ends what runs.
  stopEventThread();
  stack_.quit();
  {
    platform::Lock forcedLock(forcedMutex_);
    // Forced addresses, and with the reset below the trace path and level, do not outlive a start.
    // A client has to set these properties after initialize(), not before.
    for (auto& address : forced_) address.clear();
  }
  trace_.reset();
  // The tag stays 0 unless the stack starts, so a failed start leaves no tag of the earlier run
  // behind.
  userTag_ = 0;
  if (stack_.init() != 0) return 0;
  userTag_ = userTag;
  return 1;
}

void SipUa::finalize() {
  platform::Lock lock(mutex_);
  stopEventThread();
  stack_.quit();  // the stack thread, which writes to the trace, ends first
  trace_.reset();
}

void SipUa::stopEventThread() {
  // Cleared before the interrupt: the loop tests callback_ after each wait, and if it still found
  // the old value it could go back to sleep for up to an hour.
  callback_ = nullptr;
  if (!eventThread_.joinable()) return;
  stack_.event_interrupt();  // a wait under way ends now
  // A thread cannot join itself; std::thread::join would throw. This happens when the client stops
  // the user agent from its own callback.
  if (eventThread_.get_id() == std::this_thread::get_id())
    eventThread_.detach();  // stopped from inside the callback: the loop ends after it returns
  else
    eventThread_.join();
}

int32_t SipUa::listen(const char* address, uint16_t port, SIP_UA_EVENT_CALLBACK callback) {
  if (callback == nullptr) return 0;
  platform::Lock lock(mutex_);
  // One listener at a time: while an event thread exists, a second call is turned down and the
  // first callback stays in place.
  if (eventThread_.joinable()) return 0;
  ListenTarget target = parseListenTarget(address, port);
  // An empty address goes to the stack as null, which stands for all addresses. Only IPv4
  // (AF_INET) is listened on.
  int result = stack_.listen_addr(target.tcp ? IPPROTO_TCP : IPPROTO_UDP,
                                  target.address.empty() ? nullptr : target.address.c_str(), target.port, AF_INET, 0);
  if (result < 0) return 0;
  // Set before the thread starts, because eventLoop() ends at once when it finds no callback.
  callback_ = callback;
  eventThread_ = std::thread([this] { eventLoop(); });
  return 1;
}

void SipUa::setUserAgent(const char* text) { stack_.set_user_agent(text ? text : ""); }

int32_t SipUa::setProperty(const char* name, const char* value) {
  if (name == nullptr || value == nullptr) return 0;
  platform::Lock lock(mutex_);
  std::string key = upper(name);
  // In the order of the ForcedAddress enumeration, since the index found here is also the index
  // into forced_. A new address needs its name at the same position.
  static const char* const kForcedNames[kForcedAddressCount] = {
      "FORCE_CONTACT_ADDRESS", "FORCE_CONTACT_HOST_ADDRESS", "FORCE_VIA_HOST_ADDRESS", "FORCE_ROUTE_HOST_ADDRESS"};
  for (int i = 0; i < kForcedAddressCount; ++i) {
    if (key == kForcedNames[i]) {
      platform::Lock forcedLock(forcedMutex_);
      forced_[i] = std::string(value).substr(0, kMaxForcedAddress);
      return 1;
    }
  }
  if (key == "LOGGING_FILENAME") {
    if (strcasecmp(value, "VKR_SIP_TraceFileName") == 0) return 0;
    trace_.setPath(value);
    // Returns the level now in force, or 0 while the trace is off. After a start the level is -1,
    // so setting the file name first gives 0; LOGGING_LEVEL "3" then opens the file and gives 3.
    // Each successful call empties the file again.
    return trace_.apply();
  }
  if (key == "LOGGING_LEVEL") {
    // A value that is not a number reads as 0 and switches the trace off; "9" is capped at 8.
    trace_.setLevel(std::atoi(value));
    return trace_.apply();
  }
  if (key == "DISABLE_INFO_AUTO_ANSWER") {
    // The result is the number itself, so "0", which turns the automatic answer back on, returns 0
    // without having failed.
    disableInfoAutoAnswer_ = std::atoi(value);
    return disableInfoAutoAnswer_;
  }
  // Any other name is accepted and has no effect.
  return 1;
}

std::string SipUa::forcedAddress(ForcedAddress which) const {
  // Takes forcedMutex_ and not mutex_: the event thread comes here when it answers a request, and
  // stopEventThread() joins that thread with mutex_ held, so waiting for mutex_ here would block
  // both.
  platform::Lock lock(forcedMutex_);
  return forced_[which];
}

int SipUa::sendCallAnswer(int tid, int status, const char* contentType, const char* body) {
  osip_message_t* answer = nullptr;
  if (stack_.call_build_answer(tid, status, &answer) != 0 || answer == nullptr)
    return stack_.call_send_answer(tid, 400, nullptr);
  // A body goes out only together with its content type; if either is missing, the answer has
  // none.
  if (given(contentType) && given(body)) setBody(answer, contentType, body);
  std::string contact = forcedAddress(kForceContact);
  if (!contact.empty()) setContact(answer, contact, false);
  return stack_.call_send_answer(tid, status, answer);
}

int SipUa::optionsAnswer(int tid, int status) {
  osip_message_t* answer = nullptr;
  int result = stack_.options_build_answer(tid, status, &answer);
  // A build that reports success but yields no message becomes -1, so that the caller does not
  // take it for a sent answer.
  if (result != 0 || answer == nullptr) return result != 0 ? result : -1;
  return stack_.options_send_answer(tid, status, answer);
}

void SipUa::deliver(SIP_UA_EVENT& record) {
  record.Size = SIP_UA_EVENT_SIZE;
  record.UserTag = userTag_;
  // Read once into a local: a stop on another thread may clear callback_ between the test and the
  // call.
  if (SIP_UA_EVENT_CALLBACK callback = callback_.load()) callback(&record);
}

void SipUa::eventLoop() {
  while (callback_.load() != nullptr) {
    sipua::Event* event = stack_.event_wait(kEventWaitSeconds, 0);
    // The automatic steps run on each pass, also when the wait ended without an event.
    stack_.automatic_action();
    if (event != nullptr) stack_.default_action(event);
    stack_.automatic_refresh();
    if (event == nullptr) continue;
    // An exception that left the thread's function would end the process. Caught here, it costs
    // one event, and the event is still freed below.
    try {
      handleEvent(*event);
    } catch (const std::exception& e) {
      base::LogMessage(0, "SIP", std::string("EXCEPTION\tEVENT_THREAD\t") + e.what());
    } catch (...) {
      base::LogMessage(0, "SIP", "EXCEPTION\tEVENT_THREAD");
    }
    sipua::Stack::event_free(event);
  }
}

namespace {

// The whole body of the record being handed to the callback on this thread, and its id.
struct EventBody {
  uint32_t id = 0;
  std::string_view bytes;
};
// One per thread, so a lookup finds a body only on the thread that is running the callback;
// elsewhere the id is 0 and nothing matches.
thread_local EventBody currentEventBody;

}  // namespace

int32_t SipUa::copyEventBody(int32_t bodyId, char* buffer, int32_t size) {
  const EventBody& body = currentEventBody;
  // A null buffer with size 0 is allowed and asks for the length alone: a body of 5000 bytes gives
  // 5000 and copies nothing. A smaller buffer is filled and the result is still 5000. No
  // terminating zero is added.
  if (bodyId == 0 || static_cast<uint32_t>(bodyId) != body.id || size < 0 || (buffer == nullptr && size > 0))
    return OSIP_NOTFOUND;
  const size_t copied = std::min(body.bytes.size(), static_cast<size_t>(size));
  if (copied > 0) std::memcpy(buffer, body.bytes.data(), copied);
  return static_cast<int32_t>(std::min<size_t>(body.bytes.size(), INT32_MAX));
}

void SipUa::handleEvent(const sipua::Event& event) {
  // The automatic answers go out here, before the record is built, so the peer does not wait for
  // the client's callback.
  int32_t code = answerAndClassify(event);
  if (code == EVENT_NONE) return;
  SIP_UA_EVENT record;
  EventRecordBuilder builder(record);
  builder.reset(userTag_);
  builder.setIds({event.tid, event.did, event.rid, event.cid, event.sid, event.nid, event.ss_status,
                  event.ss_reason});
  builder.setCode(code);
  builder.fillFromMessages(code, event.request, event.response);
  // Read again, because a stop may have come since the loop last tested it.
  SIP_UA_EVENT_CALLBACK callback = callback_.load();
  if (callback == nullptr) return;
  // A body the record cannot hold whole is there for the callback to take while it runs.
  if (!builder.wholeBody().empty()) {
    // After 2147483647 the count goes back to 1, so the id stays positive as an int32_t and is
    // never 0, the value that copyEventBody() refuses.
    if (++lastBodyId_ > INT32_MAX) lastBodyId_ = 1;
    record.BodyId = lastBodyId_;
    currentEventBody = {lastBodyId_, builder.wholeBody()};
  }
  // Clears the body on each way out, also when the callback throws. Declared after the builder and
  // so destroyed before it, which leaves no moment where the stored view outlasts the builder.
  struct Forget {
    ~Forget() { currentEventBody = {}; }
  } forget;
  callback(&record);
}

int32_t SipUa::answerAndClassify(const sipua::Event& event) {
  switch (event.type) {
    case sipua::CALL_MESSAGE_NEW:
      return answerRequestInCall(event);
    case sipua::MESSAGE_NEW:
      return answerRequestOutsideCalls(event);
    case sipua::SUBSCRIPTION_NOTIFY:
      // A notification without a body has nothing to report and gives no record.
      return hasBody(event.request) ? EVENT_SUBSCRIPTION_NOTIFY : EVENT_NONE;
    default:
      return codeOf(event.type);
  }
}

int32_t SipUa::answerRequestInCall(const sipua::Event& event) {
  const osip_message_t* request = event.request;
  if (request == nullptr) return EVENT_NONE;
  bool inCall = event.cid > 0 && event.did > 0;
  auto refuse = [&] {
    if (event.tid > 0) stack_.call_send_answer(event.tid, 400, nullptr);
  };

  if (methodIs(request, "REFER")) {
    if (!inCall) {
      refuse();
      return EVENT_NONE;
    }
    // The first NOTIFY follows only when the 202 was sent. The client gets its record either way,
    // as the transfer itself is its task.
    if (sendCallAnswer(event.tid, 202, nullptr, nullptr) == 0) sendReferNotify(event.did);
    return EVENT_CALL_REFER;
  }
  // An UPDATE is settled here; the client gets no record of it.
  if (methodIs(request, "UPDATE")) {
    if (inCall) sendCallAnswer(event.tid, 200, nullptr, nullptr);
    else refuse();
    return EVENT_NONE;
  }
  if (methodIs(request, "NOTIFY")) {
    if (inCall) sendCallAnswer(event.tid, 200, nullptr, nullptr);
    else refuse();
    return hasBody(request) ? EVENT_CALL_NOTIFY : EVENT_NONE;
  }
  if (methodIs(request, "INFO")) {
    // Needs only a call, not a dialog id. A nonzero disableInfoAutoAnswer_ holds back the 200.
    if (event.cid <= 0) stack_.call_send_answer(event.tid, 400, nullptr);
    else if (disableInfoAutoAnswer_ == 0) sendCallAnswer(event.tid, 200, nullptr, nullptr);
    return hasBody(request) ? EVENT_CALL_TOUCH_TONE : EVENT_NONE;
  }
  if (methodIs(request, "MESSAGE")) {
    sendCallAnswer(event.tid, 200, nullptr, nullptr);
    return hasBody(request) ? EVENT_CALL_MESSAGE : EVENT_NONE;
  }
  // Nobody here takes other methods; say so rather than leave the peer retransmitting.
  if (event.tid > 0) stack_.call_send_answer(event.tid, 501, nullptr);
  return EVENT_NONE;
}

int32_t SipUa::answerRequestOutsideCalls(const sipua::Event& event) {
  const osip_message_t* request = event.request;
  if (request == nullptr) return EVENT_NONE;
  bool message = methodIs(request, "MESSAGE");
  bool notify = methodIs(request, "NOTIFY");
  // Left unanswered here; the client answers with _SIP_UA_MessageAcknowledge.
  if ((message || notify) && hasBody(request)) return EVENT_MESSAGE_NEW;  // the client answers it
  // OPTIONS and a MESSAGE without body both get 200 and reach the client under the same code.
  if (message || methodIs(request, "OPTIONS")) {
    optionsAnswer(event.tid, 200);
    return EVENT_MESSAGE_NEW_OPTIONS;
  }
  // A NOTIFY without body is taken; any other method is refused, so that the peer's transaction ends.
  stack_.message_send_answer(event.tid, notify ? 200 : 405, nullptr);
  return EVENT_NONE;
}

// A REFER sets up an implicit subscription, and its sender expects a NOTIFY about the progress.
// This one reports the state as active with "100 Trying" as a message/sipfrag body, that is, the
// transfer is under way but has no outcome yet. If it cannot be built, it is left out.
void SipUa::sendReferNotify(int did) {
  osip_message_t* notify = nullptr;
  if (stack_.call_build_notify(did, sipua::SUBSTATE_ACTIVE, &notify) != 0 || notify == nullptr) return;
  setHeader(notify, "Event", "refer");
  setBody(notify, "message/sipfrag", "SIP/2.0 100 Trying");
  stack_.call_send_request(did, notify);
}

}  // namespace engine::sip
