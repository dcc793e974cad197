// The fake call-control library (see FakeVkrControl.h). It links nothing of ours, so that a test can load copies
// of it under the names the code under test looks for. Its entry points are made from the call-control library's
// list of exports: each runs the body of its export, the plain one unless the export has a body of its own.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "callcontrol/VkrExports.h"
#include "testsupport/fakecallcontrol/FakeVkrControl.h"
#include "platform/ThreadSafety.h"
#include "testsupport/RecordedCalls.h"

// C linkage keeps the exported names unmangled, so a lookup by plain string finds them, and
// default visibility exports them even in a build that hides symbols by default.
#define FAKE_VKR_API extern "C" __attribute__((visibility("default")))

namespace {

// These overloads give each argument its recorded text. A pointer that is not text becomes just
// "ptr" or "(nullptr)", because an address differs from run to run and could not be compared.
std::string Arg(const char* text) { return text ? std::string(text) : std::string("(null)"); }
std::string Arg(const void* pointer) { return pointer ? "ptr" : "(nullptr)"; }
std::string Arg(int32_t value) { return std::to_string(value); }
std::string Arg(uint32_t value) { return std::to_string(value); }

// Holds the state that the exports and the control functions share, all of it guarded by lock_.
// Posted records pass through queue_ to one event thread, which Post starts on demand and
// StopThread ends. The event thread and a blocked channel release both wait on wake_, each with a
// condition of its own, so every wake-up has to be notify_all.
class FakeVkr {
 public:
  FakeVkr() { ReadVariant(); }
  // The thread has to be joined here, since destroying a std::thread that is still joinable ends
  // the process.
  ~FakeVkr() { StopThread(); }

  template <class... A>
  void Record(const char* name, A... args) {
    // The line is built before the lock is taken. Record("VKR_MaxChannelCount", 0) stores the
    // name, a TAB and "0".
    std::string line = name;
    ((line += "\t" + Arg(args)), ...);
    platform::Lock guard(lock_);
    calls_.push_back(std::move(line));
  }

  // A value a test has set wins even when it is 0; the fallback counts only while the name has no
  // entry.
  int32_t Result(const char* name, int32_t fallback) {
    platform::Lock guard(lock_);
    auto it = results_.find(name);
    return it == results_.end() ? fallback : it->second;
  }
  std::string Text(const char* name) {
    platform::Lock guard(lock_);
    auto it = texts_.find(name);
    return it == texts_.end() ? std::string() : it->second;
  }
  // Increments first, so the counter at 1000 gives 1001 for the first call.
  uint32_t NextCallId() {
    platform::Lock guard(lock_);
    return ++lastCallId_;
  }

  void Reset() {
    // Comes before the lock is taken, because the event thread needs lock_ to finish. Records
    // still queued are delivered to the old handler here, before it is cleared below.
    StopThread();
    platform::Lock guard(lock_);
    calls_.clear();
    results_.clear();
    texts_.clear();
    lastCallId_ = 1000;
    handler_ = nullptr;
    logHandler_ = nullptr;
    // The lock is held already, so this takes the variant of the method that does not lock.
    ReadVariantLocked();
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
    // A null name is ignored, as a std::string key cannot be made from it.
    if (name) results_[name] = value;
  }
  void SetText(const char* name, const char* text) {
    platform::Lock guard(lock_);
    if (name) texts_[name] = text ? text : "";
  }

  bool InitFails() {
    platform::Lock guard(lock_);
    return initFails_;
  }
  // Handler and user value change under one lock, so the event thread reads a pair that belongs
  // together.
  void SetHandler(TVKR_EventHandler handler, uint32_t user) {
    platform::Lock guard(lock_);
    handler_ = handler;
    user_ = user;
  }
  void SetLogHandler(base::LogHookFn handler) {
    platform::Lock guard(lock_);
    logHandler_ = handler;
  }
  // The handler is copied under the lock but called after its release, so that it can call back
  // into this library, where Record takes the same lock.
  int32_t Log(int32_t level, const char* source, const char* text) {
    base::LogHookFn handler;
    {
      platform::Lock guard(lock_);
      handler = logHandler_;
    }
    return handler ? handler(level, source, text, 0) : 0;
  }

  // Answers -1 for a null message or while no handler is installed; otherwise the record is queued
  // and the answer is 0 before it has been delivered.
  int32_t Post(const TVKR_EventMessage* message) {
    if (!message) return -1;
    platform::Lock guard(lock_);
    if (!handler_) return -1;
    // The bytes are copied, so the caller may reuse or free its message as soon as this returns.
    queue_.emplace_back(reinterpret_cast<const uint8_t*>(message),
                        reinterpret_cast<const uint8_t*>(message) + sizeof(TVKR_EventMessage));
    // True for the first record and again after StopThread has moved the thread out. stop_ has to
    // be cleared, or the new loop would end once the queue ran empty and leave thread_ joinable,
    // so that later posts would start no thread.
    if (!thread_.joinable()) {
      stop_ = false;
      thread_ = std::thread([this] { EventLoop(); });
    }
    wake_.notify_all();
    return 0;
  }
  // Counts the record being handled too, as it has left the queue by then. With two records posted
  // and the first in the handler this gives 1 + 1 = 2; 0 means that the handler has returned from
  // the last one.
  int32_t Pending() {
    platform::Lock guard(lock_);
    return static_cast<int32_t>(queue_.size()) + (delivering_ ? 1 : 0);
  }

  // VKR_DeAllocateChannel of the "deallocate-blocks" variant.
  void MaybeBlock() {
    // Returns at once unless the variant asks for blocking. The wait gives up lock_, so Blocked
    // and ReleaseBlocked can run meanwhile.
    platform::UniqueLock guard(lock_);
    if (!deallocateBlocks_) return;
    blocked_ = true;
    // Forgets earlier releases: only a ReleaseBlocked that comes after this point ends the wait.
    released_ = false;
    // The time limit lets the caller go on even if no release comes. The condition also guards
    // against wake-ups meant for the event thread.
    guard.wait_for(wake_, std::chrono::seconds(30), [this]() TS_REQUIRES(lock_) { return released_; });
    blocked_ = false;
  }
  // The answer tells whether a call was waiting. blocked_ is cleared by the waiting call itself
  // once it runs again, so Blocked can still answer 1 just after this.
  int32_t ReleaseBlocked() {
    platform::Lock guard(lock_);
    const bool was = blocked_;
    released_ = true;
    wake_.notify_all();
    return was ? 1 : 0;
  }
  int32_t Blocked() {
    platform::Lock guard(lock_);
    return blocked_ ? 1 : 0;
  }

 private:
  void ReadVariant() {
    platform::Lock guard(lock_);
    ReadVariantLocked();
  }
  void ReadVariantLocked() TS_REQUIRES(lock_) {
    const char* variant = std::getenv("QUILLET_FAKE_VKR");
    // Commas at both ends make each search match whole words only: "init-fails,deallocate-blocks"
    // becomes ",init-fails,deallocate-blocks,". An unset variable gives an empty text, which turns
    // both behaviours off. Blanks around a word would prevent a match.
    const std::string words = variant ? std::string(",") + variant + "," : std::string();
    initFails_ = words.find(",init-fails,") != std::string::npos;
    deallocateBlocks_ = words.find(",deallocate-blocks,") != std::string::npos;
  }

  // Delivers records one at a time in the order they were posted, holding the lock except while
  // the handler runs.
  void EventLoop() {
    platform::UniqueLock guard(lock_);
    for (;;) {
      guard.wait(wake_, [this]() TS_REQUIRES(lock_) { return stop_ || !queue_.empty(); });
      // The wait ends with an empty queue only when stop_ is set, so a stop first lets all queued
      // records through.
      if (queue_.empty()) return;  // stopped with nothing left
      std::vector<uint8_t> record = std::move(queue_.front());
      queue_.pop_front();
      // Handler and user value are read at delivery, not at posting, so a handler installed in
      // between receives the record.
      TVKR_EventHandler handler = handler_;
      const uint32_t user = user_;
      // Set before the lock is released, so Pending cannot report 0 while the handler still works
      // on the record.
      delivering_ = true;
      guard.unlock();
      if (handler) handler(record.data(), static_cast<uint32_t>(record.size()), user);
      guard.lock();
      delivering_ = false;
    }
  }
  // Asks the loop to end and waits until it has emptied the queue. Must be called without lock_.
  void StopThread() {
    std::thread thread;
    {
      platform::Lock guard(lock_);
      stop_ = true;
      wake_.notify_all();
      // A thread cannot join itself, so a call from inside the handler only sets the flag.
      // Otherwise the thread is moved to a local variable and joined after the lock is released,
      // as the loop needs the lock to finish.
      if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread = std::move(thread_);
    }
    if (thread.joinable()) thread.join();
  }

  platform::Mutex lock_;
  std::condition_variable wake_;
  std::vector<std::string> calls_ TS_GUARDED_BY(lock_);
  std::map<std::string, int32_t> results_ TS_GUARDED_BY(lock_);
  std::map<std::string, std::string> texts_ TS_GUARDED_BY(lock_);
  uint32_t lastCallId_ TS_GUARDED_BY(lock_) = 1000;
  TVKR_EventHandler handler_ TS_GUARDED_BY(lock_) = nullptr;
  uint32_t user_ TS_GUARDED_BY(lock_) = 0;
  base::LogHookFn logHandler_ TS_GUARDED_BY(lock_) = nullptr;
  std::deque<std::vector<uint8_t>> queue_ TS_GUARDED_BY(lock_);
  bool delivering_ TS_GUARDED_BY(lock_) = false;
  bool stop_ TS_GUARDED_BY(lock_) = false;
  std::thread thread_ TS_GUARDED_BY(lock_);
  bool initFails_ TS_GUARDED_BY(lock_) = false;
  bool deallocateBlocks_ TS_GUARDED_BY(lock_) = false;
  bool blocked_ TS_GUARDED_BY(lock_) = false;
  bool released_ TS_GUARDED_BY(lock_) = false;
};

// Built at the first call, which is when the environment is first read, and destroyed at exit or
// unload, which stops the event thread.
FakeVkr& Fake() {
  static FakeVkr fake;
  return fake;
}

// The "true" of the boolean exports has all bits set; the bodies below test for non-zero rather
// than for this value.
constexpr int32_t kTrue = -1;

// Four letters and 28 zero-padded digits make 32 characters, which fit the buffer with their zero.
// CallID 1001 gives "GUID", 24 zeros and "1001".
std::string GuidOf(uint32_t callId) {
  char text[40];
  std::snprintf(text, sizeof text, "GUID%028u", callId);
  return text;
}

// Shared by the exports that create a call. When the result is 0 or CallID is null, nothing is
// written and no number is used up.
int32_t WriteCallId(const char* name, uint32_t* CallID) {
  const int32_t result = Fake().Result(name, kTrue);
  if (result != 0 && CallID) *CallID = Fake().NextCallId();
  return result;
}

// The exports of the list, and their names.
enum class Export {
// The list is expanded once for the enumerators and once for the names below, so an enumerator's
// value is the index of its name.
#define VKR_EXPORT(Builds, Result, Prefix, Name, Parameters, Arguments) Name,
#include "callcontrol/VkrExportList.h"
#undef VKR_EXPORT
};

// The two literals join into the full export name, as "VKR_" and "Setup" give "VKR_Setup".
constexpr const char* kExportNames[] = {
#define VKR_EXPORT(Builds, Result, Prefix, Name, Parameters, Arguments) #Prefix #Name,
#include "callcontrol/VkrExportList.h"
#undef VKR_EXPORT
};

constexpr const char* NameOf(Export e) { return kExportNames[static_cast<int>(e)]; }

// What an export does. The plain export records itself with its arguments and answers its result (-1 unless
// set); the exports that do more have a body of their own below.
template <Export E, class R>
struct Body {
  // Chosen for each export without a specialization. A specialization has to name the export and
  // its exact result type as in the list, or this one is used instead without a warning. For an
  // unsigned result the -1 becomes 0xFFFFFFFF.
  template <class... A>
  static R Run(A... args) {
    Fake().Record(NameOf(E), args...);
    return static_cast<R>(Fake().Result(NameOf(E), kTrue));
  }
};

template <>
struct Body<Export::SetLoggingHandlerEx, int32_t> {
  // The cast is needed because a function pointer does not convert to const void* by itself. The
  // answer is fixed, so a result set for this name has no effect.
  static int32_t Run(base::LogHookFn Handler) {
    Fake().Record("VKR_SetLoggingHandlerEx", reinterpret_cast<const void*>(Handler));
    Fake().SetLogHandler(Handler);
    return kTrue;
  }
};

template <>
struct Body<Export::GetVersion, uint32_t> {
  static uint32_t Run() {
    Fake().Record("VKR_GetVersion");
    return static_cast<uint32_t>(Fake().Result("VKR_GetVersion", 0x30001));
  }
};

template <>
struct Body<Export::MaxControllerCount, int32_t> {
  static int32_t Run() {
    Fake().Record("VKR_MaxControllerCount");
    return Fake().Result("VKR_MaxControllerCount", 1);
  }
};

template <>
struct Body<Export::MaxChannelCount, int32_t> {
  static int32_t Run(int32_t Controller) {
    Fake().Record("VKR_MaxChannelCount", Controller);
    return Fake().Result("VKR_MaxChannelCount", 1);
  }
};

template <>
struct Body<Export::AllocateChannel, int32_t> {
  static int32_t Run(int32_t Reserved, TVKR_ChannelHandle* Channel) {
    Fake().Record("VKR_AllocateChannel", Reserved);
    const int32_t result = Fake().Result("VKR_AllocateChannel", kTrue);
    // A result of 0 leaves the caller's variable untouched, as a failed allocation has no channel
    // to give.
    if (result != 0 && Channel) *Channel = 7;
    return result;
  }
};

template <>
struct Body<Export::DeAllocateChannel, int32_t> {
  static int32_t Run(TVKR_ChannelHandle Channel) {
    // Recorded before the wait, so a test can see the call while it blocks. The result is looked
    // up after the wait, so one set in the meantime still counts.
    Fake().Record("VKR_DeAllocateChannel", Channel);
    Fake().MaybeBlock();
    return Fake().Result("VKR_DeAllocateChannel", kTrue);
  }
};

template <>
struct Body<Export::InitializeEx, int32_t> {
  static int32_t Run(TVKR_ChannelHandle Channel, TVKR_EventHandler Handler, uint32_t User) {
    Fake().Record("VKR_InitializeEx", Channel, reinterpret_cast<const void*>(Handler), User);
    // This failure leaves the installed handler as it was. A 0 set through FakeVkr_SetResult
    // changes only the answer, as the handler is installed by then.
    if (Fake().InitFails()) return 0;
    Fake().SetHandler(Handler, User);
    return Fake().Result("VKR_InitializeEx", kTrue);
  }
};

template <>
struct Body<Export::InitializeHandler, int32_t> {
  static int32_t Run(TVKR_ChannelHandle Channel, const TVKR_HandlerInfo* Info, uint32_t User) {
    // Without Info a single "(null)" stands in the record for the version, size and handler. With
    // it, version and size are recorded but not checked.
    if (!Info) {
      Fake().Record("VKR_InitializeHandler", Channel, "(null)", User);
      return 0;
    }
    Fake().Record("VKR_InitializeHandler", Channel, Info->InterfaceVersion, Info->Size,
                  reinterpret_cast<const void*>(Info->Handler), User);
    if (Fake().InitFails()) return 0;
    Fake().SetHandler(Info->Handler, User);
    return Fake().Result("VKR_InitializeHandler", kTrue);
  }
};

template <>
struct Body<Export::SIP_Register, int32_t> {
  static int32_t Run(TVKR_ChannelHandle Channel, const char* AddressOfRecord, const char* Password,
                     const char* Registrar, const char* Domain, const char* Kind, int32_t Expires) {
    Fake().Record("VKR_SIP_Register", Channel, AddressOfRecord, Password, Registrar, Domain, Kind, Expires);
    return Fake().Result("VKR_SIP_Register", 1);
  }
};

template <>
struct Body<Export::Setup, int32_t> {
  static int32_t Run(TVKR_ChannelHandle Channel, const char* Destination, const char* Reserved2,
                     const char* LocalUser, const char* DisplayName, const char* Reserved5, const char* MessageText,
                     int32_t CallType, uint32_t* CallID) {
    // CallID is an output and is left out of the record; the new number is written by WriteCallId.
    Fake().Record("VKR_Setup", Channel, Destination, Reserved2, LocalUser, DisplayName, Reserved5, MessageText,
                  CallType);
    return WriteCallId("VKR_Setup", CallID);
  }
};

template <>
struct Body<Export::Consultation, int32_t> {
  static int32_t Run(TVKR_ChannelHandle Channel, uint32_t CallID, const char* Destination, const char* Reserved3,
                     const char* LocalUser, const char* DisplayName, const char* Reserved6, uint32_t* NewCallID) {
    // The record holds the existing call's CallID; the new call's number goes to NewCallID only.
    Fake().Record("VKR_Consultation", Channel, CallID, Destination, Reserved3, LocalUser, DisplayName, Reserved6);
    return WriteCallId("VKR_Consultation", NewCallID);
  }
};

template <>
struct Body<Export::PickUp, int32_t> {
  static int32_t Run(TVKR_ChannelHandle Channel, const char* Target, uint32_t* CallID) {
    Fake().Record("VKR_PickUp", Channel, Target);
    return WriteCallId("VKR_PickUp", CallID);
  }
};

// The volume getters write a volume of their own (55 for the speaker, 66 for the microphone).
template <Export E, int32_t kVolume>
struct VolumeBody {
  static int32_t Run(TVKR_ChannelHandle Channel, int32_t* Volume) {
    Fake().Record(NameOf(E), Channel);
    // Written whatever the result is, so a test that sets 0 still finds the volume here.
    if (Volume) *Volume = kVolume;
    return Fake().Result(NameOf(E), kTrue);
  }
};
template <>
struct Body<Export::GetSpeakerVolume, int32_t> : VolumeBody<Export::GetSpeakerVolume, 55> {};
template <>
struct Body<Export::GetMicrophoneVolume, int32_t> : VolumeBody<Export::GetMicrophoneVolume, 66> {};

// The supplementary services answer 0 unless set.
template <Export E>
struct ServiceBody {
  // One body for the three exports, which inherit Run through their specializations.
  template <class... A>
  static uint32_t Run(A... args) {
    Fake().Record(NameOf(E), args...);
    return static_cast<uint32_t>(Fake().Result(NameOf(E), 0));
  }
};
template <>
struct Body<Export::SupplementaryServiceActivate, uint32_t> : ServiceBody<Export::SupplementaryServiceActivate> {};
template <>
struct Body<Export::SupplementaryServiceDeActivate, uint32_t> : ServiceBody<Export::SupplementaryServiceDeActivate> {};
template <>
struct Body<Export::SupplementaryServiceQueryStatus, uint32_t>
    : ServiceBody<Export::SupplementaryServiceQueryStatus> {};

template <>
struct Body<Export::GetLibraryCapabilities, int32_t> {
  static int32_t Run(TVKR_ChannelHandle Channel, uint32_t* Capabilities, int32_t Reserved) {
    Fake().Record("VKR_GetLibraryCapabilities", Channel, Reserved);
    // "Capabilities" is a key of its own, not an export name: it sets the value written, while the
    // export's name sets the answer.
    if (Capabilities) *Capabilities = static_cast<uint32_t>(Fake().Result("Capabilities", 0x10));
    return Fake().Result("VKR_GetLibraryCapabilities", kTrue);
  }
};

template <>
struct Body<Export::GUIDToCallID, uint32_t> {
  static uint32_t Run(TVKR_ChannelHandle Channel, const char* CallGUID) {
    Fake().Record("VKR_GUIDToCallID", Channel, CallGUID);
    const std::string guid = CallGUID ? CallGUID : "";
    // Takes only the shape GuidOf makes, 32 characters starting with "GUID"; a null text counts as
    // empty and gives 0.
    if (guid.size() != 32 || guid.compare(0, 4, "GUID") != 0) return 0;
    // Base 10 is given explicitly, because base 0 would read the leading zeros as octal.
    return static_cast<uint32_t>(std::strtoul(guid.c_str() + 4, nullptr, 10));
  }
};

template <>
struct Body<Export::CallIDToGUID, int32_t> {
  static int32_t Run(TVKR_ChannelHandle Channel, uint32_t CallID, char* Buffer, int32_t Size) {
    Fake().Record("VKR_CallIDToGUID", Channel, CallID, Size);
    const int32_t result = Fake().Result("VKR_CallIDToGUID", kTrue);
    if (result == 0 || !Buffer || Size < 1) return result;
    const std::string guid = GuidOf(CallID);
    // Size counts the closing zero here: 33 holds the whole text, and 10 gives 9 characters and
    // the zero.
    const size_t n = std::min(guid.size(), static_cast<size_t>(Size - 1));
    std::memcpy(Buffer, guid.data(), n);
    Buffer[n] = 0;
    return result;
  }
};

template <>
struct Body<Export::RTP_GetProperty, int32_t> {
  static int32_t Run(TVKR_ChannelHandle Channel, const char* Name, char* Buffer, int32_t Size) {
    Fake().Record("PKR_RTP_GetProperty", Channel, Name, Size);
    const int32_t result = Fake().Result("PKR_RTP_GetProperty", kTrue);
    if (result == 0 || !Buffer || Size < 0) return result;
    // At most Size characters and a terminating zero, as the interface allows.
    const std::string text = Fake().Text("PKR_RTP_GetProperty");
    // Size does not count the closing zero here, so the buffer needs Size + 1 bytes. With Size 5
    // the text "abcdefgh" writes "abcde" and a zero in Buffer[5]; Size 0 writes the zero alone.
    const size_t n = std::min(text.size(), static_cast<size_t>(Size));
    std::memcpy(Buffer, text.data(), n);
    Buffer[n] = 0;
    return result;
  }
};

template <>
struct Body<Export::RTP_GetFileDuration, int32_t> {
  static int32_t Run(TVKR_ChannelHandle Channel, const char* FileName) {
    Fake().Record("PKR_RTP_GetFileDuration", Channel, FileName);
    return Fake().Result("PKR_RTP_GetFileDuration", 1500);
  }
};

}  // namespace

// The control functions forward to the one instance. It has internal linkage, so each library
// built from this file keeps state of its own.
FAKE_VKR_API void FakeVkr_Reset() { Fake().Reset(); }
FAKE_VKR_API int32_t FakeVkr_CallCount() { return Fake().CallCount(); }
FAKE_VKR_API int32_t FakeVkr_GetCall(int32_t index, char* buffer, int32_t size) {
  return Fake().GetCall(index, buffer, size);
}
FAKE_VKR_API void FakeVkr_SetResult(const char* name, int32_t value) { Fake().SetResult(name, value); }
FAKE_VKR_API void FakeVkr_SetText(const char* name, const char* text) { Fake().SetText(name, text); }
FAKE_VKR_API int32_t FakeVkr_Post(const TVKR_EventMessage* message) { return Fake().Post(message); }
FAKE_VKR_API int32_t FakeVkr_Pending() { return Fake().Pending(); }
FAKE_VKR_API int32_t FakeVkr_ReleaseBlocked() { return Fake().ReleaseBlocked(); }
FAKE_VKR_API int32_t FakeVkr_Blocked() { return Fake().Blocked(); }
FAKE_VKR_API int32_t FakeVkr_Log(int32_t level, const char* source, const char* text) {
  return Fake().Log(level, source, text);
}

// Every export of the list, each running its body.
#define VKR_EXPORT(Builds, Result, Prefix, Name, Parameters, Arguments) \
  VKR_API Result Prefix##Name Parameters { return Body<Export::Name, Result>::Run Arguments; }
#include "callcontrol/VkrExportList.h"
#undef VKR_EXPORT
