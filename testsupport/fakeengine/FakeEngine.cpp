// The fake engine library (see FakeEngineControl.h). Self-contained: it links nothing of ours, so that a test can
// load several copies under the names the code under test looks for.
#include <condition_variable>
#include <cstring>
#include <deque>
#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "engine/RtpApi.h"
#include "engine/SipUaApi.h"
#include "testsupport/fakeengine/FakeEngineControl.h"
#include "testsupport/RecordedCalls.h"
#include "platform/ThreadSafety.h"

#define FAKE_API extern "C" __attribute__((visibility("default")))

namespace {

// Null is recorded as "(null)", so a test can tell it from an empty text.
std::string Text(const char* text) { return text ? std::string(text) : std::string("(null)"); }
std::string Int(int64_t value) { return std::to_string(value); }

// Keeps two separate groups of state. lock_ guards what tests set and read back: calls, results,
// message body, codecs, ids and volumes. eventLock_ guards the callback and the queue of injected
// events, which a thread of its own delivers. No method holds both locks at once, so there is no
// locking order to keep.
class Fake {
 public:
  ~Fake() { StopEvents(); }

  void Record(const char* name, std::initializer_list<std::string> args) {
    std::string line = name;
    for (const auto& arg : args) line += "\t" + arg;
    platform::Lock guard(lock_);
    calls_.push_back(std::move(line));
  }

  // The result a test set for `name`, else `fallback`.
  int32_t Result(const char* name, int32_t fallback) {
    platform::Lock guard(lock_);
    auto it = results_.find(name);
    return it == results_.end() ? fallback : it->second;
  }
  // Gives the next id unless a test set a result for the operation; a set result is returned as it
  // is and leaves the counter alone. The counter comes by reference so that it is incremented
  // under lock_.
  int32_t NextId(const char* name, int32_t& counter) {
    platform::Lock guard(lock_);
    auto it = results_.find(name);
    return it == results_.end() ? ++counter : it->second;
  }

  // Clears calls, results and the message body only. Id counters, codecs, volumes, the callback
  // and queued events stay, so the first id after a reset goes on from the last one.
  void Reset() {
    platform::Lock guard(lock_);
    calls_.clear();
    results_.clear();
    body_.clear();
    hasBody_ = false;
  }
  int32_t CallCount() {
    platform::Lock guard(lock_);
    return static_cast<int32_t>(calls_.size());
  }
  int32_t GetCall(int32_t index, char* buffer, int32_t size) {
    platform::Lock guard(lock_);
    return testsupport::CopyRecordedCall(calls_, index, buffer, size);
  }
  void SetResult(const char* name, int32_t value) {
    platform::Lock guard(lock_);
    if (name) results_[name] = value;
  }
  // Null means that there is no body, and GetBody then answers 0. An empty text is a body of its
  // own, for which GetBody writes just the zero and answers 1.
  void SetBody(const char* text) {
    platform::Lock guard(lock_);
    hasBody_ = text != nullptr;
    body_ = text ? text : "";
  }
  int32_t GetBody(char* buffer, int32_t size) {
    platform::Lock guard(lock_);
    if (!hasBody_ || !buffer || size < 1) return 0;
    // Size counts the closing zero: with size 4 the body "hello" is cut to "hel".
    size_t n = std::min(body_.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, body_.data(), n);
    buffer[n] = 0;
    return 1;
  }

  void Initialize(int32_t tag) {
    platform::Lock guard(eventLock_);
    userTag_ = tag;
  }
  void Listen(SIP_UA_EVENT_CALLBACK callback) {
    platform::Lock guard(eventLock_);
    callback_ = callback;
  }
  // Hands over what is queued, then stops the event thread; the callback is forgotten.
  void Finalize() {
    // Comes before the lock, which the event thread needs to finish, and before the callback is
    // cleared, so that queued events still reach it.
    StopEvents();
    platform::Lock guard(eventLock_);
    callback_ = nullptr;
  }

  // Queues an event for the event thread; -1 when it is null or nobody listens. It returns before
  // the callback has run.
  int32_t Inject(const SIP_UA_EVENT* event) {
    if (!event) return -1;
    platform::UniqueLock guard(eventLock_);
    if (!callback_) return -1;
    SIP_UA_EVENT copy;
    // Works on a copy, so the test's event stays as it was when Size and UserTag are filled in.
    std::memcpy(&copy, event, sizeof copy);
    copy.Size = SIP_UA_EVENT_SIZE;
    // A tag of 0 stands for the one given to Initialize. It is filled in now, so a later
    // Initialize does not change events already queued.
    if (copy.UserTag == 0) copy.UserTag = userTag_;
    events_.push_back(copy);
    // Starts the thread at the first event and again after StopEvents. Clearing stopping_ keeps
    // the new loop waiting for further events once the queue is empty.
    if (!thread_.joinable()) {
      stopping_ = false;
      thread_ = std::thread([this] { EventLoop(); });
    }
    wake_.notify_all();
    return 0;
  }
  int32_t Pending() {
    platform::Lock guard(eventLock_);
    // The event in the callback has left the queue already, so it is added here; 0 means that all
    // have been handled.
    return static_cast<int32_t>(events_.size()) + (delivering_ ? 1 : 0);
  }

  // The engine's codec entries, "NAME=pt/rate".
  std::vector<std::string> Codecs() {
    platform::Lock guard(lock_);
    return codecs_;
  }
  // Replaces the list, splitting the text at commas and keeping the order, which gives the indexes
  // PayloadDetails uses. Empty pieces are skipped, and null or an empty text leaves no codecs.
  void SetCodecs(const char* list) {
    platform::Lock guard(lock_);
    codecs_.clear();
    std::string text = list ? list : "";
    size_t start = 0;
    while (start < text.size()) {
      size_t comma = text.find(',', start);
      // The last entry has no comma, so the end of the text serves as one. For
      // "GSM=3/8000,G722=9/16000" the commas are taken at 10 and 23, and start moves from 0 to 11
      // and then 24, which ends the loop.
      if (comma == std::string::npos) comma = text.size();
      if (comma > start) codecs_.push_back(text.substr(start, comma - start));
      start = comma + 1;
    }
  }

  // Public, because the volume operations below lock it themselves to reach the volumes.
  platform::Mutex lock_;
  std::vector<std::string> codecs_ TS_GUARDED_BY(lock_){"PCMU=0/8000", "PCMA=8/8000", "GSM=3/8000", "G722=9/16000",
                                   "telephone-event=101/8000"};
  // Counted under lock_ by NextId, which is handed the counter.
  int32_t registrations_ = 0, calls_made_ = 0, subscriptions_ = 0, messages_ = 0, channels_ = -1;
  int32_t speakerVolume_ TS_GUARDED_BY(lock_) = 500, microphoneVolume_ TS_GUARDED_BY(lock_) = 500;

 private:
  // Hands events over one by one in the order they were injected, holding eventLock_ except while
  // the callback runs.
  void EventLoop() {
    platform::UniqueLock guard(eventLock_);
    for (;;) {
      guard.wait(wake_, [this]() TS_REQUIRES(eventLock_) { return stopping_ || !events_.empty(); });
      // The wait ends with an empty queue only when stopping_ is set, so stopping never drops
      // queued events.
      if (events_.empty()) return;  // stopping, and everything handed over
      SIP_UA_EVENT event = events_.front();
      events_.pop_front();
      SIP_UA_EVENT_CALLBACK callback = callback_;
      // Set before the lock is released, so Pending does not miss the event now in hand.
      delivering_ = true;
      guard.unlock();
      // Called without the lock, so the callback can call back into the engine, for example to
      // inject another event.
      if (callback) callback(&event);
      guard.lock();
      delivering_ = false;
    }
  }
  // Asks the loop to end and joins it once the queue is empty. The caller must not hold
  // eventLock_.
  void StopEvents() {
    std::thread thread;
    {
      platform::Lock guard(eventLock_);
      stopping_ = true;
      wake_.notify_all();
      // Called from the callback, this only sets the flag, since a thread cannot join itself.
      // Otherwise the thread is moved out and joined after the lock is released.
      if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread = std::move(thread_);
    }
    if (thread.joinable()) thread.join();
  }

  // The methods touch these four only under lock_.
  std::vector<std::string> calls_;
  std::map<std::string, int32_t> results_;
  std::string body_;
  bool hasBody_ = false;

  platform::Mutex eventLock_;
  std::condition_variable wake_;
  std::deque<SIP_UA_EVENT> events_ TS_GUARDED_BY(eventLock_);
  SIP_UA_EVENT_CALLBACK callback_ TS_GUARDED_BY(eventLock_) = nullptr;
  int32_t userTag_ TS_GUARDED_BY(eventLock_) = 0;
  bool stopping_ TS_GUARDED_BY(eventLock_) = false;
  bool delivering_ TS_GUARDED_BY(eventLock_) = false;
  std::thread thread_;
};

// Built at first use; its destructor stops the event thread.
Fake& fake() {
  static Fake instance;
  return instance;
}

}  // namespace

// ---- control

FAKE_API void FakeEngine_Reset() { fake().Reset(); }
FAKE_API int32_t FakeEngine_CallCount() { return fake().CallCount(); }
FAKE_API int32_t FakeEngine_GetCall(int32_t index, char* buffer, int32_t size) {
  return fake().GetCall(index, buffer, size);
}
FAKE_API void FakeEngine_SetResult(const char* name, int32_t value) { fake().SetResult(name, value); }
FAKE_API void FakeEngine_SetMessageBody(const char* text) { fake().SetBody(text); }
FAKE_API int32_t FakeEngine_InjectEvent(const SIP_UA_EVENT* event) { return fake().Inject(event); }
FAKE_API int32_t FakeEngine_PendingEvents() { return fake().Pending(); }
FAKE_API void FakeEngine_SetPayloadList(const char* list) { fake().SetCodecs(list); }

// ---- SIP user agent

// Every operation of the engine's list is exported; it records its call (its export name, then its arguments)
// and returns the result a test set, else 0. The operations below that do more are overloads of Handle.
namespace {

// Each operation gets an empty type of its own, so that overload resolution picks its Handle at
// compile time. It also carries the result type and the export name under which calls are recorded
// and results are set.
#define SIP_UA_OP(Result, Name, Parameters, Arguments) \
  struct Op_##Name {                                   \
    using Type = Result;                               \
    static constexpr const char* name = "_SIP_UA_" #Name; \
  };
#include "engine/SipUaOps.h"
#undef SIP_UA_OP

// These have to stand before the Handle template: for plain types such as int32_t, a template
// finds only the overloads declared ahead of it.
std::string Arg(const char* text) { return Text(text); }
std::string Arg(int32_t value) { return Int(value); }

// Serves each operation without an overload of its own. An overload wins only if its parameter
// types match the exported ones exactly; if one needed a conversion, this template would be the
// better match and the special behaviour would be lost without a warning.
template <class Op, class... Args>
typename Op::Type Handle(Op, Args... args) {
  // A braced list is evaluated from left to right, so the arguments are recorded in their order.
  fake().Record(Op::name, {Arg(args)...});
  if constexpr (!std::is_void_v<typename Op::Type>) return fake().Result(Op::name, 0);
}

int32_t Handle(Op_Initialize op, int32_t userTag) {
  fake().Record(op.name, {Int(userTag)});
  // The tag is kept even when a test makes the answer a failure.
  fake().Initialize(userTag);
  return fake().Result(op.name, 1);
}
void Handle(Op_Finalize op) {
  fake().Record(op.name, {});
  fake().Finalize();
}
int32_t Handle(Op_Listen op, const char* address, uint16_t port, SIP_UA_EVENT_CALLBACK callback) {
  fake().Record(op.name, {Text(address), Int(port), callback ? "callback" : "(null)"});
  // "_SIP_UA_Listen:<port>" sets the result for one port, over the result for every port.
  int32_t result = fake().Result(("_SIP_UA_Listen:" + std::to_string(port)).c_str(), fake().Result(op.name, 1));
  // Only a result of exactly 1 installs the callback; any other leaves the previous one in place.
  // With "_SIP_UA_Listen:5060" set to 0, listening on 5060 fails while 5062 still succeeds.
  if (result == 1) fake().Listen(callback);
  return result;
}
int32_t Handle(Op_SetProperty op, const char* name, const char* value) {
  fake().Record(op.name, {Text(name), Text(value)});
  return fake().Result(op.name, 1);
}
int32_t Handle(Op_GetMessageBody op, int32_t did, char* buffer, int32_t size) {
  // The id is recorded but does not choose the body; there is one body for all messages.
  fake().Record(op.name, {Int(did), Int(size)});
  return fake().GetBody(buffer, size);
}
// The operations that start something give ids counted from 1.
int32_t Handle(Op_RegisterInitiate op, const char* displayName, const char* address, const char* authUser,
               const char* password, const char* registrarHost, const char* realm, int32_t expires) {
  fake().Record(op.name, {Text(displayName), Text(address), Text(authUser), Text(password), Text(registrarHost),
                          Text(realm), Int(expires)});
  return fake().NextId(op.name, fake().registrations_);
}
int32_t Handle(Op_Invite op, const char* to, const char* from, const char* subject, const char* route,
               const char* contentType, const char* body) {
  fake().Record(op.name, {Text(to), Text(from), Text(subject), Text(route), Text(contentType), Text(body)});
  // Each kind of operation has its own counter, so the first call gets 1 even after registrations.
  return fake().NextId(op.name, fake().calls_made_);
}
int32_t Handle(Op_SubscribeInitiate op, const char* from, const char* to, const char* route, const char* event,
               const char* accept, int32_t expires) {
  fake().Record(op.name, {Text(from), Text(to), Text(route), Text(event), Text(accept), Int(expires)});
  return fake().NextId(op.name, fake().subscriptions_);
}
int32_t Handle(Op_MessageSend op, const char* from, const char* to, const char* route, const char* contentType,
               const char* body) {
  fake().Record(op.name, {Text(from), Text(to), Text(route), Text(contentType), Text(body)});
  return fake().NextId(op.name, fake().messages_);
}

// Calls the Handle of one operation, the special one where there is one.
template <class Op>
struct Dispatch {
  // The list's Arguments bring their own parentheses, so they can follow an object directly but
  // leave no room for the tag, which this call operator adds in front. Handle is looked up through
  // the tag's namespace when the template is instantiated, so the media overloads further down are
  // found as well.
  template <class... Args>
  typename Op::Type operator()(Args... args) const {
    return Handle(Op{}, args...);
  }
};

}  // namespace

#define SIP_UA_OP(Result, Name, Parameters, Arguments) \
  SIP_UA_API Result _SIP_UA_##Name Parameters { return Dispatch<Op_##Name>{} Arguments; }
#include "engine/SipUaOps.h"
#undef SIP_UA_OP

// ---- media

// Every operation of the engine's media list is exported, the one the binding does not bind as well; as above,
// the operations below that do more are overloads of Handle.
namespace {

// The separate RtpOp_ prefix keeps these types apart from the SIP ones, as both lists have an
// Initialize.
#define RTP_OP(Result, Name, Parameters, Arguments) \
  struct RtpOp_##Name {                             \
    using Type = Result;                            \
    static constexpr const char* name = "_RTP_" #Name; \
  };
// Entries marked as unbound expand the same way as the others, so they are exported and recorded
// too.
#define RTP_OP_UNBOUND RTP_OP
#include "engine/RtpOps.h"
#undef RTP_OP_UNBOUND
#undef RTP_OP

// The operations that answer "1 ok, 0 failed" succeed unless a test set a result.
template <class Op>
int32_t SucceedOne(Op op, std::initializer_list<std::string> args) {
  fake().Record(op.name, args);
  return fake().Result(op.name, 1);
}
int32_t Handle(RtpOp_Initialize op) { return SucceedOne(op, {}); }
// With "_RTP_RX_SetPort:5004" set to 0, port 5004 fails while 5006 still succeeds.
int32_t Handle(RtpOp_RX_SetPort op, int32_t channel, uint16_t port) {
  fake().Record(op.name, {Int(channel), Int(port)});
  // "_RTP_RX_SetPort:<port>" sets the result for one port (one taken by another program), over that for every port.
  return fake().Result(("_RTP_RX_SetPort:" + std::to_string(port)).c_str(), fake().Result(op.name, 1));
}
int32_t Handle(RtpOp_RX_Start op, int32_t channel) { return SucceedOne(op, {Int(channel)}); }
int32_t Handle(RtpOp_RX_Stop op, int32_t channel) { return SucceedOne(op, {Int(channel)}); }
int32_t Handle(RtpOp_TX_SetPort op, int32_t channel, uint16_t port) {
  return SucceedOne(op, {Int(channel), Int(port)});
}
int32_t Handle(RtpOp_TX_SetAddress op, int32_t channel, const char* address) {
  return SucceedOne(op, {Int(channel), Text(address)});
}
int32_t Handle(RtpOp_TX_Start op, int32_t channel) { return SucceedOne(op, {Int(channel)}); }
int32_t Handle(RtpOp_TX_Stop op, int32_t channel) { return SucceedOne(op, {Int(channel)}); }
int32_t Handle(RtpOp_AUDIO_Start op, int32_t channel) { return SucceedOne(op, {Int(channel)}); }
int32_t Handle(RtpOp_AUDIO_Stop op, int32_t channel) { return SucceedOne(op, {Int(channel)}); }
// The callback is only noted, never stored or called, so no recorded audio reaches the caller.
int32_t Handle(RtpOp_AUDIO_StartRecordCall op, RTP_RECORD_CALL_CALLBACK callback, int32_t user) {
  return SucceedOne(op, {callback ? "callback" : "(null)", Int(user)});
}
int32_t Handle(RtpOp_AUDIO_StopRecordCall op) { return SucceedOne(op, {}); }

// Channels are numbered from 0.
int32_t Handle(RtpOp_AllocateChannel op) {
  fake().Record(op.name, {});
  // channels_ starts at -1, so the first increment gives channel 0.
  return fake().NextId(op.name, fake().channels_);
}
// The codecs are the fake's list (FakeEngine_SetPayloadList).
int32_t Handle(RtpOp_GetPayloadListCount op) {
  fake().Record(op.name, {});
  // A set result changes the count alone; PayloadDetails still goes by the list itself.
  return fake().Result(op.name, static_cast<int32_t>(fake().Codecs().size()));
}
int32_t Handle(RtpOp_PayloadDetails op, int32_t index, char* buffer, int32_t size) {
  fake().Record(op.name, {Int(index), Int(size)});
  // One copy serves both the range check and the read, so a list replaced in between cannot make
  // the index wrong.
  std::vector<std::string> codecs = fake().Codecs();
  if (index < 0 || static_cast<size_t>(index) >= codecs.size() || !buffer || size < 1) return 0;
  const std::string& text = codecs[static_cast<size_t>(index)];
  // Size counts the closing zero, so 5 turns "PCMU=0/8000" into "PCMU".
  size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
  return 1;
}
// The volumes are kept and read back.
void Handle(RtpOp_AUDIO_SetSpeakerVolume op, int32_t volume) {
  // Recorded before the lock is taken, since Record takes the same lock.
  fake().Record(op.name, {Int(volume)});
  platform::Lock guard(fake().lock_);
  fake().speakerVolume_ = volume;
}
// Answers the stored volume, 500 until one is set; a result set for this name is not looked at.
int32_t Handle(RtpOp_AUDIO_GetSpeakerVolume op) {
  fake().Record(op.name, {});
  platform::Lock guard(fake().lock_);
  return fake().speakerVolume_;
}
void Handle(RtpOp_AUDIO_SetMicrophoneVolume op, int32_t volume) {
  fake().Record(op.name, {Int(volume)});
  platform::Lock guard(fake().lock_);
  fake().microphoneVolume_ = volume;
}
int32_t Handle(RtpOp_AUDIO_GetMicrophoneVolume op) {
  fake().Record(op.name, {});
  platform::Lock guard(fake().lock_);
  return fake().microphoneVolume_;
}

}  // namespace

// Defines the exported functions from the same list as the types above, so an operation added to
// the list gets its export, its type and the plain Handle together.
#define RTP_OP(Result, Name, Parameters, Arguments) \
  RTP_API Result _RTP_##Name Parameters { return Dispatch<RtpOp_##Name>{} Arguments; }
#define RTP_OP_UNBOUND RTP_OP
#include "engine/RtpOps.h"
#undef RTP_OP_UNBOUND
#undef RTP_OP
