#include "callcontrol/exports/ExportFrame.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <atomic>
#include <mutex>

#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/log/LogHook.h"
#include "platform/Messages.h"
#include "platform/Process.h"
#include "platform/ThreadSafety.h"

namespace callcontrol::exports {

namespace {

struct LibrarySlot {
  platform::Mutex lock;
  void (*firstUse)() = nullptr;  // set once as the library loads, before any caller can use it
  std::once_flag firstUseOnce;
  std::atomic<bool> firstUseDone{false};
  std::shared_ptr<TVKR_SIP_Channel> channel TS_GUARDED_BY(lock);
  ChannelFactory factory TS_GUARDED_BY(lock);
};

// Not a static object: at process exit the library's unload runs after the static objects are gone. The unload
// frees it (ReleaseLibrary).
LibrarySlot* gSlot = nullptr;

LibrarySlot& Slot() {
  static LibrarySlot* slot = gSlot = new LibrarySlot;
  return *slot;
}

// A channel left at process exit stays reachable from here.
std::shared_ptr<TVKR_SIP_Channel>* gAbandoned = nullptr;

std::shared_ptr<TVKR_SIP_Channel> MakeChannel() {
  ChannelFactory factory;
  {
    platform::Lock hold(Slot().lock);
    factory = Slot().factory;
  }
  if (factory) return factory();
  return std::make_shared<TVKR_SIP_Channel>();
}

std::shared_ptr<TVKR_SIP_Channel> TakeChannel() {
  platform::Lock hold(Slot().lock);
  return std::move(Slot().channel);
}

}  // namespace

void SetChannelFactory(ChannelFactory Factory) {
  platform::Lock hold(Slot().lock);
  Slot().factory = std::move(Factory);
}

void SetFirstUseAction(void (*Action)()) { Slot().firstUse = Action; }

bool FirstUseDone() { return Slot().firstUseDone.load(); }

TVKR_ChannelHandle AllocateLibraryChannel() {
  std::call_once(Slot().firstUseOnce, [] {
    Slot().firstUseDone.store(true);
    if (Slot().firstUse != nullptr) Slot().firstUse();
  });
  {
    platform::Lock hold(Slot().lock);
    if (Slot().channel) return 0;
  }
  // Made outside the lock: the channel's set-up reads the registry and starts its message thread.
  std::shared_ptr<TVKR_SIP_Channel> channel = MakeChannel();
  if (!channel) return 0;
  platform::Lock hold(Slot().lock);
  if (Slot().channel) return 0;  // another caller was first; ours goes when this function returns
  Slot().channel = channel;
  return channel->Handle();
}

std::shared_ptr<TVKR_SIP_Channel> FindLibraryChannel(TVKR_ChannelHandle Handle) {
  if (Handle == 0) return nullptr;
  platform::Lock hold(Slot().lock);
  if (!Slot().channel || Slot().channel->Handle() != Handle) return nullptr;
  return Slot().channel;
}

void ReleaseLibraryChannel() {
  std::shared_ptr<TVKR_SIP_Channel> channel = TakeChannel();
  // An export still running on this thread (the application released the channel from its event handling)
  // holds its own reference; the channel then goes when that export returns.
  channel.reset();
}

void UnloadLibraryChannel(bool Exiting) {
  std::shared_ptr<TVKR_SIP_Channel> channel = TakeChannel();
  if (!channel) return;
  const platform::HWND window = channel->WindowHandle();
  const bool ownerHere = !Exiting && platform::HasQueue() && platform::IsWindow(window) &&
                         platform::GetWindowThreadId(window) == platform::CurrentThreadId();
  if (ownerHere) {
    channel.reset();
    return;
  }
  gAbandoned = new std::shared_ptr<TVKR_SIP_Channel>(std::move(channel));
}

void ReleaseLibrary() {
  if (gAbandoned != nullptr || gSlot == nullptr) return;
  delete gSlot;
  gSlot = nullptr;
}

void LogExportException(const char* Tag) {
  try {
    base::LogMessage(0, kExportLogModule,
                     base::JoinTabFields({Tag, "EXCEPTION", base::ExceptionMessage(std::current_exception())}));
  } catch (...) {
    // A log line is never worth an error of the export.
  }
}

void CopyToBuffer(const std::string& Value, char* Buffer, int32_t Size) {
  if (Buffer == nullptr || Size < 1) return;
  const size_t n = std::min(Value.size(), static_cast<size_t>(Size) - 1);
  std::memcpy(Buffer, Value.data(), n);
  Buffer[n] = '\0';
}

}  // namespace callcontrol::exports
