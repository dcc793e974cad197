// The fake call-control library (see FakeVkrControl.h). It links nothing of ours, so that a test can load copies
// of it under the names the code under test looks for.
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

#include "callcontrol/exports/VkrExports.h"
#include "testsupport/fakecallcontrol/FakeVkrControl.h"
#include "platform/ThreadSafety.h"
#include "testsupport/RecordedCalls.h"

#define FAKE_VKR_API extern "C" __attribute__((visibility("default")))

namespace {

std::string Arg(const char* text) { return text ? std::string(text) : std::string("(null)"); }
std::string Arg(const void* pointer) { return pointer ? "ptr" : "(nullptr)"; }
std::string Arg(int32_t value) { return std::to_string(value); }
std::string Arg(uint32_t value) { return std::to_string(value); }

class FakeVkr {
 public:
  FakeVkr() { ReadVariant(); }
  ~FakeVkr() { StopThread(); }

  template <class... A>
  void Record(const char* name, A... args) {
    std::string line = name;
    ((line += "\t" + Arg(args)), ...);
    platform::Lock guard(lock_);
    calls_.push_back(std::move(line));
  }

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
  uint32_t NextCallId() {
    platform::Lock guard(lock_);
    return ++lastCallId_;
  }

  void Reset() {
    StopThread();
    platform::Lock guard(lock_);
    calls_.clear();
    results_.clear();
    texts_.clear();
    lastCallId_ = 1000;
    handler_ = nullptr;
    logHandler_ = nullptr;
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
  void SetHandler(TVKR_EventHandler handler, uint32_t user) {
    platform::Lock guard(lock_);
    handler_ = handler;
    user_ = user;
  }
  void SetLogHandler(base::LogHookFn handler) {
    platform::Lock guard(lock_);
    logHandler_ = handler;
  }
  int32_t Log(int32_t level, const char* source, const char* text) {
    base::LogHookFn handler;
    {
      platform::Lock guard(lock_);
      handler = logHandler_;
    }
    return handler ? handler(level, source, text, 0) : 0;
  }

  int32_t Post(const TVKR_EventMessage* message) {
    if (!message) return -1;
    platform::Lock guard(lock_);
    if (!handler_) return -1;
    queue_.emplace_back(reinterpret_cast<const uint8_t*>(message),
                        reinterpret_cast<const uint8_t*>(message) + sizeof(TVKR_EventMessage));
    if (!thread_.joinable()) {
      stop_ = false;
      thread_ = std::thread([this] { EventLoop(); });
    }
    wake_.notify_all();
    return 0;
  }
  int32_t Pending() {
    platform::Lock guard(lock_);
    return static_cast<int32_t>(queue_.size()) + (delivering_ ? 1 : 0);
  }

  // VKR_DeAllocateChannel of the "deallocate-blocks" variant.
  void MaybeBlock() {
    platform::UniqueLock guard(lock_);
    if (!deallocateBlocks_) return;
    blocked_ = true;
    released_ = false;
    guard.wait_for(wake_, std::chrono::seconds(30), [this]() TS_REQUIRES(lock_) { return released_; });
    blocked_ = false;
  }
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
    const std::string words = variant ? std::string(",") + variant + "," : std::string();
    initFails_ = words.find(",init-fails,") != std::string::npos;
    deallocateBlocks_ = words.find(",deallocate-blocks,") != std::string::npos;
  }

  void EventLoop() {
    platform::UniqueLock guard(lock_);
    for (;;) {
      guard.wait(wake_, [this]() TS_REQUIRES(lock_) { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopped with nothing left
      std::vector<uint8_t> record = std::move(queue_.front());
      queue_.pop_front();
      TVKR_EventHandler handler = handler_;
      const uint32_t user = user_;
      delivering_ = true;
      guard.unlock();
      if (handler) handler(record.data(), static_cast<uint32_t>(record.size()), user);
      guard.lock();
      delivering_ = false;
    }
  }
  void StopThread() {
    std::thread thread;
    {
      platform::Lock guard(lock_);
      stop_ = true;
      wake_.notify_all();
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

FakeVkr& Fake() {
  static FakeVkr fake;
  return fake;
}

constexpr int32_t kTrue = -1;

// The plain export: records itself and answers its result (-1 unless set).
#define FAKE_VKR_BOOL(name, ...)  \
  Fake().Record(#name __VA_OPT__(, ) __VA_ARGS__); \
  return Fake().Result(#name, kTrue)

std::string GuidOf(uint32_t callId) {
  char text[40];
  std::snprintf(text, sizeof text, "GUID%028u", callId);
  return text;
}

int32_t WriteCallId(const char* name, uint32_t* CallID) {
  const int32_t result = Fake().Result(name, kTrue);
  if (result != 0 && CallID) *CallID = Fake().NextCallId();
  return result;
}

}  // namespace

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

VKR_API int32_t VKR_SetLoggingHandlerEx(base::LogHookFn Handler) {
  Fake().Record("VKR_SetLoggingHandlerEx", reinterpret_cast<const void*>(Handler));
  Fake().SetLogHandler(Handler);
  return kTrue;
}
VKR_API uint32_t VKR_GetVersion() {
  Fake().Record("VKR_GetVersion");
  return static_cast<uint32_t>(Fake().Result("VKR_GetVersion", 0x30001));
}
VKR_API int32_t VKR_MaxControllerCount() {
  Fake().Record("VKR_MaxControllerCount");
  return Fake().Result("VKR_MaxControllerCount", 1);
}
VKR_API int32_t VKR_MaxChannelCount(int32_t Controller) {
  Fake().Record("VKR_MaxChannelCount", Controller);
  return Fake().Result("VKR_MaxChannelCount", 1);
}
VKR_API int32_t VKR_AllocateChannel(int32_t Reserved, TVKR_ChannelHandle* Channel) {
  Fake().Record("VKR_AllocateChannel", Reserved);
  const int32_t result = Fake().Result("VKR_AllocateChannel", kTrue);
  if (result != 0 && Channel) *Channel = 7;
  return result;
}
VKR_API int32_t VKR_DeAllocateChannel(TVKR_ChannelHandle Channel) {
  Fake().Record("VKR_DeAllocateChannel", Channel);
  Fake().MaybeBlock();
  return Fake().Result("VKR_DeAllocateChannel", kTrue);
}
VKR_API int32_t VKR_InitializeEx(TVKR_ChannelHandle Channel, TVKR_EventHandler Handler, uint32_t User) {
  Fake().Record("VKR_InitializeEx", Channel, reinterpret_cast<const void*>(Handler), User);
  if (Fake().InitFails()) return 0;
  Fake().SetHandler(Handler, User);
  return Fake().Result("VKR_InitializeEx", kTrue);
}
VKR_API int32_t VKR_InitializeHandler(TVKR_ChannelHandle Channel, const TVKR_HandlerInfo* Info, uint32_t User) {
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
VKR_API int32_t VKR_Finalize(TVKR_ChannelHandle Channel) { FAKE_VKR_BOOL(VKR_Finalize, Channel); }
VKR_API int32_t VKR_InitializeAccount(TVKR_ChannelHandle Channel, int32_t Reserved1, int32_t Reserved2) {
  FAKE_VKR_BOOL(VKR_InitializeAccount, Channel, Reserved1, Reserved2);
}
VKR_API int32_t VKR_SIP_Register(TVKR_ChannelHandle Channel, const char* AddressOfRecord, const char* Password,
                                 const char* Registrar, const char* Domain, const char* Kind, int32_t Expires) {
  Fake().Record("VKR_SIP_Register", Channel, AddressOfRecord, Password, Registrar, Domain, Kind, Expires);
  return Fake().Result("VKR_SIP_Register", 1);
}
VKR_API int32_t VKR_SIP_UnRegister(TVKR_ChannelHandle Channel) { FAKE_VKR_BOOL(VKR_SIP_UnRegister, Channel); }
VKR_API int32_t VKR_SIP_SetProperty(TVKR_ChannelHandle Channel, const char* Name, const char* Value) {
  FAKE_VKR_BOOL(VKR_SIP_SetProperty, Channel, Name, Value);
}
VKR_API int32_t VKR_Setup(TVKR_ChannelHandle Channel, const char* Destination, const char* Reserved2,
                          const char* LocalUser, const char* DisplayName, const char* Reserved5,
                          const char* MessageText, int32_t CallType, uint32_t* CallID) {
  Fake().Record("VKR_Setup", Channel, Destination, Reserved2, LocalUser, DisplayName, Reserved5, MessageText,
                CallType);
  return WriteCallId("VKR_Setup", CallID);
}
VKR_API int32_t VKR_Accept(TVKR_ChannelHandle Channel, uint32_t CallID, const char* Text) {
  FAKE_VKR_BOOL(VKR_Accept, Channel, CallID, Text);
}
VKR_API int32_t VKR_Reject(TVKR_ChannelHandle Channel, uint32_t CallID, int32_t Cause, const char* Text) {
  FAKE_VKR_BOOL(VKR_Reject, Channel, CallID, Cause, Text);
}
VKR_API int32_t VKR_Connect(TVKR_ChannelHandle Channel, uint32_t CallID, const char* Text, int32_t Value) {
  FAKE_VKR_BOOL(VKR_Connect, Channel, CallID, Text, Value);
}
VKR_API int32_t VKR_Disconnect(TVKR_ChannelHandle Channel, uint32_t CallID, int32_t Reserved) {
  FAKE_VKR_BOOL(VKR_Disconnect, Channel, CallID, Reserved);
}
VKR_API int32_t VKR_Deflect(TVKR_ChannelHandle Channel, uint32_t CallID, const char* Destination) {
  FAKE_VKR_BOOL(VKR_Deflect, Channel, CallID, Destination);
}
VKR_API int32_t VKR_Dial(TVKR_ChannelHandle Channel, uint32_t CallID, const char* Text1, const char* Text2) {
  FAKE_VKR_BOOL(VKR_Dial, Channel, CallID, Text1, Text2);
}
VKR_API int32_t VKR_Consultation(TVKR_ChannelHandle Channel, uint32_t CallID, const char* Destination,
                                 const char* Reserved3, const char* LocalUser, const char* DisplayName,
                                 const char* Reserved6, uint32_t* NewCallID) {
  Fake().Record("VKR_Consultation", Channel, CallID, Destination, Reserved3, LocalUser, DisplayName, Reserved6);
  return WriteCallId("VKR_Consultation", NewCallID);
}
VKR_API int32_t VKR_Hold(TVKR_ChannelHandle Channel, uint32_t CallID) { FAKE_VKR_BOOL(VKR_Hold, Channel, CallID); }
VKR_API int32_t VKR_Retrieve(TVKR_ChannelHandle Channel, uint32_t CallID) {
  FAKE_VKR_BOOL(VKR_Retrieve, Channel, CallID);
}
VKR_API int32_t VKR_Alternate(TVKR_ChannelHandle Channel, uint32_t CallToActivate, uint32_t CallToHold) {
  FAKE_VKR_BOOL(VKR_Alternate, Channel, CallToActivate, CallToHold);
}
VKR_API int32_t VKR_Reconnect(TVKR_ChannelHandle Channel, uint32_t CallToActivate, uint32_t CallToDrop) {
  FAKE_VKR_BOOL(VKR_Reconnect, Channel, CallToActivate, CallToDrop);
}
VKR_API int32_t VKR_PickUp(TVKR_ChannelHandle Channel, const char* Target, uint32_t* CallID) {
  Fake().Record("VKR_PickUp", Channel, Target);
  return WriteCallId("VKR_PickUp", CallID);
}
VKR_API int32_t VKR_Transfer(TVKR_ChannelHandle Channel, uint32_t HeldCallID, uint32_t ActiveCallID) {
  FAKE_VKR_BOOL(VKR_Transfer, Channel, HeldCallID, ActiveCallID);
}
VKR_API int32_t VKR_UnAttendedCallTransfer(TVKR_ChannelHandle Channel, uint32_t CallID, const char* Destination,
                                           const char* Text2) {
  FAKE_VKR_BOOL(VKR_UnAttendedCallTransfer, Channel, CallID, Destination, Text2);
}
VKR_API int32_t VKR_ConferenceAddUser(TVKR_ChannelHandle Channel, uint32_t CallID1, uint32_t CallID2) {
  FAKE_VKR_BOOL(VKR_ConferenceAddUser, Channel, CallID1, CallID2);
}
VKR_API int32_t VKR_ConferenceDeleteUser(TVKR_ChannelHandle Channel, uint32_t CallID1, uint32_t CallID2) {
  FAKE_VKR_BOOL(VKR_ConferenceDeleteUser, Channel, CallID1, CallID2);
}
VKR_API int32_t VKR_ConferenceMake(TVKR_ChannelHandle Channel, uint32_t HeldCallID, uint32_t ActiveCallID) {
  FAKE_VKR_BOOL(VKR_ConferenceMake, Channel, HeldCallID, ActiveCallID);
}
VKR_API int32_t VKR_ConferenceSplit(TVKR_ChannelHandle Channel, uint32_t CallID) {
  FAKE_VKR_BOOL(VKR_ConferenceSplit, Channel, CallID);
}
VKR_API int32_t VKR_DialTouchTones(TVKR_ChannelHandle Channel, uint32_t CallID, const char* Digits) {
  FAKE_VKR_BOOL(VKR_DialTouchTones, Channel, CallID, Digits);
}
VKR_API int32_t VKR_PlayTouchTones(TVKR_ChannelHandle Channel, const char* Digits, int32_t Duration) {
  FAKE_VKR_BOOL(VKR_PlayTouchTones, Channel, Digits, Duration);
}
VKR_API int32_t VKR_SetSpeakerVolume(TVKR_ChannelHandle Channel, int32_t Volume) {
  FAKE_VKR_BOOL(VKR_SetSpeakerVolume, Channel, Volume);
}
VKR_API int32_t VKR_GetSpeakerVolume(TVKR_ChannelHandle Channel, int32_t* Volume) {
  Fake().Record("VKR_GetSpeakerVolume", Channel);
  if (Volume) *Volume = 55;
  return Fake().Result("VKR_GetSpeakerVolume", kTrue);
}
VKR_API int32_t VKR_SetMicrophoneVolume(TVKR_ChannelHandle Channel, int32_t Volume) {
  FAKE_VKR_BOOL(VKR_SetMicrophoneVolume, Channel, Volume);
}
VKR_API int32_t VKR_GetMicrophoneVolume(TVKR_ChannelHandle Channel, int32_t* Volume) {
  Fake().Record("VKR_GetMicrophoneVolume", Channel);
  if (Volume) *Volume = 66;
  return Fake().Result("VKR_GetMicrophoneVolume", kTrue);
}
VKR_API int32_t VKR_SetMicrophoneMute(TVKR_ChannelHandle Channel, int32_t Mute) {
  FAKE_VKR_BOOL(VKR_SetMicrophoneMute, Channel, Mute);
}
VKR_API int32_t VKR_StartPlayFile(TVKR_ChannelHandle Channel, uint32_t CallID, const char* FileName, int32_t Options) {
  FAKE_VKR_BOOL(VKR_StartPlayFile, Channel, CallID, FileName, Options);
}
VKR_API int32_t VKR_StopPlayFile(TVKR_ChannelHandle Channel, uint32_t CallID) {
  FAKE_VKR_BOOL(VKR_StopPlayFile, Channel, CallID);
}
VKR_API int32_t VKR_OpenAudioSettingsForm(TVKR_ChannelHandle Channel, void* Owner) {
  FAKE_VKR_BOOL(VKR_OpenAudioSettingsForm, Channel, static_cast<const void*>(Owner));
}
VKR_API int32_t VKR_OpenAccountSettingsForm(TVKR_ChannelHandle Channel, void* Owner) {
  FAKE_VKR_BOOL(VKR_OpenAccountSettingsForm, Channel, static_cast<const void*>(Owner));
}
VKR_API int32_t VKR_SetLocalPresence(TVKR_ChannelHandle Channel, const char* Status, const char* SubStatus,
                                     const char* Note) {
  FAKE_VKR_BOOL(VKR_SetLocalPresence, Channel, Status, SubStatus, Note);
}
VKR_API int32_t VKR_AddContact(TVKR_ChannelHandle Channel, const char* DisplayName, const char* Contact,
                               int32_t Reserved3, int32_t Reserved4) {
  FAKE_VKR_BOOL(VKR_AddContact, Channel, DisplayName, Contact, Reserved3, Reserved4);
}
VKR_API int32_t VKR_SetWatcherState(TVKR_ChannelHandle Channel, const char* Watcher, const char* Event,
                                    int32_t TransactionId, int32_t State) {
  FAKE_VKR_BOOL(VKR_SetWatcherState, Channel, Watcher, Event, TransactionId, State);
}
VKR_API int32_t VKR_MonitorStart(TVKR_ChannelHandle Channel, const char* DisplayName, const char* Target,
                                 int32_t Reserved3, const char* Kind) {
  FAKE_VKR_BOOL(VKR_MonitorStart, Channel, DisplayName, Target, Reserved3, Kind);
}
VKR_API int32_t VKR_MonitorStop(TVKR_ChannelHandle Channel, int32_t Reserved1, int32_t Reserved2, int32_t Reserved3) {
  FAKE_VKR_BOOL(VKR_MonitorStop, Channel, Reserved1, Reserved2, Reserved3);
}
VKR_API int32_t VKR_MessageSend(TVKR_ChannelHandle Channel, const char* To, const char* From, const char* Text) {
  FAKE_VKR_BOOL(VKR_MessageSend, Channel, To, From, Text);
}
VKR_API uint32_t VKR_SupplementaryServiceActivate(TVKR_ChannelHandle Channel, const char* Service,
                                                  const char* Parameter) {
  Fake().Record("VKR_SupplementaryServiceActivate", Channel, Service, Parameter);
  return static_cast<uint32_t>(Fake().Result("VKR_SupplementaryServiceActivate", 0));
}
VKR_API uint32_t VKR_SupplementaryServiceDeActivate(TVKR_ChannelHandle Channel, const char* Service) {
  Fake().Record("VKR_SupplementaryServiceDeActivate", Channel, Service);
  return static_cast<uint32_t>(Fake().Result("VKR_SupplementaryServiceDeActivate", 0));
}
VKR_API uint32_t VKR_SupplementaryServiceQueryStatus(TVKR_ChannelHandle Channel, const char* Service) {
  Fake().Record("VKR_SupplementaryServiceQueryStatus", Channel, Service);
  return static_cast<uint32_t>(Fake().Result("VKR_SupplementaryServiceQueryStatus", 0));
}
VKR_API int32_t VKR_GetLibraryCapabilities(TVKR_ChannelHandle Channel, uint32_t* Capabilities, int32_t Reserved) {
  Fake().Record("VKR_GetLibraryCapabilities", Channel, Reserved);
  if (Capabilities) *Capabilities = static_cast<uint32_t>(Fake().Result("Capabilities", 0x10));
  return Fake().Result("VKR_GetLibraryCapabilities", kTrue);
}
VKR_API uint32_t VKR_GUIDToCallID(TVKR_ChannelHandle Channel, const char* CallGUID) {
  Fake().Record("VKR_GUIDToCallID", Channel, CallGUID);
  const std::string guid = CallGUID ? CallGUID : "";
  if (guid.size() != 32 || guid.compare(0, 4, "GUID") != 0) return 0;
  return static_cast<uint32_t>(std::strtoul(guid.c_str() + 4, nullptr, 10));
}
VKR_API int32_t VKR_CallIDToGUID(TVKR_ChannelHandle Channel, uint32_t CallID, char* Buffer, int32_t Size) {
  Fake().Record("VKR_CallIDToGUID", Channel, CallID, Size);
  const int32_t result = Fake().Result("VKR_CallIDToGUID", kTrue);
  if (result == 0 || !Buffer || Size < 1) return result;
  const std::string guid = GuidOf(CallID);
  const size_t n = std::min(guid.size(), static_cast<size_t>(Size - 1));
  std::memcpy(Buffer, guid.data(), n);
  Buffer[n] = 0;
  return result;
}
VKR_API int32_t VKR_Listen(int32_t Reserved1, int32_t Reserved2) { FAKE_VKR_BOOL(VKR_Listen, Reserved1, Reserved2); }
VKR_API int32_t PKR_RTP_SetProperty(TVKR_ChannelHandle Channel, const char* Name, const char* Value) {
  FAKE_VKR_BOOL(PKR_RTP_SetProperty, Channel, Name, Value);
}
VKR_API int32_t PKR_RTP_GetProperty(TVKR_ChannelHandle Channel, const char* Name, char* Buffer, int32_t Size) {
  Fake().Record("PKR_RTP_GetProperty", Channel, Name, Size);
  const int32_t result = Fake().Result("PKR_RTP_GetProperty", kTrue);
  if (result == 0 || !Buffer || Size < 0) return result;
  // At most Size characters and a terminating zero, as the interface allows.
  const std::string text = Fake().Text("PKR_RTP_GetProperty");
  const size_t n = std::min(text.size(), static_cast<size_t>(Size));
  std::memcpy(Buffer, text.data(), n);
  Buffer[n] = 0;
  return result;
}
VKR_API int32_t PKR_RTP_MicrophoneMute(TVKR_ChannelHandle Channel, uint32_t CallID, int32_t Mute) {
  FAKE_VKR_BOOL(PKR_RTP_MicrophoneMute, Channel, CallID, Mute);
}
VKR_API int32_t PKR_RTP_StartPlayFile(TVKR_ChannelHandle Channel, uint32_t CallID, const char* FileName,
                                      int32_t Options) {
  FAKE_VKR_BOOL(PKR_RTP_StartPlayFile, Channel, CallID, FileName, Options);
}
VKR_API int32_t PKR_RTP_StopPlayFile(TVKR_ChannelHandle Channel, uint32_t CallID) {
  FAKE_VKR_BOOL(PKR_RTP_StopPlayFile, Channel, CallID);
}
VKR_API int32_t PKR_RTP_IsPlayingFile(TVKR_ChannelHandle Channel, uint32_t CallID) {
  FAKE_VKR_BOOL(PKR_RTP_IsPlayingFile, Channel, CallID);
}
VKR_API int32_t PKR_RTP_GetPlayBackPosition(TVKR_ChannelHandle Channel, uint32_t CallID) {
  FAKE_VKR_BOOL(PKR_RTP_GetPlayBackPosition, Channel, CallID);
}
VKR_API int32_t PKR_RTP_GetFileDuration(TVKR_ChannelHandle Channel, const char* FileName) {
  Fake().Record("PKR_RTP_GetFileDuration", Channel, FileName);
  return Fake().Result("PKR_RTP_GetFileDuration", 1500);
}
VKR_API int32_t PKR_RTP_StartRecordFile(TVKR_ChannelHandle Channel, uint32_t CallID, const char* FileName) {
  FAKE_VKR_BOOL(PKR_RTP_StartRecordFile, Channel, CallID, FileName);
}
VKR_API int32_t PKR_RTP_StopRecordFile(TVKR_ChannelHandle Channel, uint32_t CallID) {
  FAKE_VKR_BOOL(PKR_RTP_StopRecordFile, Channel, CallID);
}
