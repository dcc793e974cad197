#include "callcontrol/exports/ExportFrame.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <new>

#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/log/LogHook.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/Process.h"
#include "platform/ThreadSafety.h"
#include "platform/Waitables.h"

namespace callcontrol::exports {

namespace {

// How long freeing the channel waits for exports that other threads are running on it. Past it, the last of them
// to return hands the channel to its owner thread instead.
constexpr uint32_t kLeaseWaitMs = 10000;
// Posted to the owner thread's reaper window: free the channel in LParam (a heap copy of a channel reference).
constexpr platform::UINT kFreeChannelMessage = platform::WM_USER + 0x0C14;

// The exports running on one channel, by thread: freeing the channel waits until no other thread runs one.
class ChannelLeases {
 public:
  ChannelLeases() : released_(platform::CreateEvent(true, false)) {}
  ~ChannelLeases() {
    if (released_ != nullptr) platform::CloseHandle(released_);
  }
  ChannelLeases(const ChannelLeases&) = delete;
  ChannelLeases& operator=(const ChannelLeases&) = delete;

  void Take(uint32_t Thread) TS_EXCLUDES(lock_) {
    platform::Lock hold(lock_);
    ++byThread_[Thread];
  }
  void Give(uint32_t Thread) TS_EXCLUDES(lock_) {
    platform::Lock hold(lock_);
    auto it = byThread_.find(Thread);
    if (it != byThread_.end() && --it->second == 0) byThread_.erase(it);
    if (released_ != nullptr) platform::SetEvent(released_);
  }
  // Waits until no thread but the caller runs an export on the channel, running messages sent to the caller's
  // windows meanwhile (such an export may be sending to them). False when the time ran out first.
  bool WaitForOthers(uint32_t TimeoutMs) TS_EXCLUDES(lock_) {
    const uint32_t self = platform::CurrentThreadId();
    const uint32_t start = platform::GetTickCount();
    for (;;) {
      {
        platform::Lock hold(lock_);
        if (released_ != nullptr) platform::ResetEvent(released_);
        const bool others = std::any_of(byThread_.begin(), byThread_.end(),
                                        [self](const auto& entry) { return entry.first != self; });
        if (!others) return true;
      }
      const uint32_t waited = platform::TickDiff(platform::GetTickCount(), start);
      if (released_ == nullptr || waited >= TimeoutMs) return false;
      platform::WaitForSingleObject(released_, TimeoutMs - waited);
    }
  }

 private:
  platform::Mutex lock_;
  std::map<uint32_t, int> byThread_ TS_GUARDED_BY(lock_);
  platform::HANDLE released_;
};

// An export's hold on the channel. It lets go of the channel before it counts itself out, so that once the
// count says no other thread runs an export, no other thread holds the channel either.
struct ChannelLease {
  ChannelLease(std::shared_ptr<TVKR_SIP_Channel> Channel, std::shared_ptr<ChannelLeases> Leases)
      : channel(std::move(Channel)), leases(std::move(Leases)), thread(platform::CurrentThreadId()) {
    leases->Take(thread);
  }
  ~ChannelLease() {
    channel.reset();
    leases->Give(thread);
  }
  ChannelLease(const ChannelLease&) = delete;
  ChannelLease& operator=(const ChannelLease&) = delete;

  std::shared_ptr<TVKR_SIP_Channel> channel;
  std::shared_ptr<ChannelLeases> leases;
  uint32_t thread;
};

// Frees the channel on its owner thread, the thread that allocated it and whose hidden window and timer it holds:
// only that thread may destroy them, and a timer left behind would fire into a freed channel. When the last
// reference goes on another thread, the channel is posted to a window of the owner thread that frees it there.
// When it goes on the owner thread from inside the channel's own handling of a record or tick (a wait there ran
// the application's request), it is posted once that handling has returned: freed there, the handling would go on
// in a freed channel, and the channel's stop would wait for the SIP message thread, which waits for that handling.
// Without an owner thread left (its queue and timers went with it), the channel is freed where it is.
class OwnerThreadRelease {
 public:
  OwnerThreadRelease(std::shared_ptr<TVKR_SIP_Channel> Channel, platform::HWND Reaper)
      : channel_(std::move(Channel)), reaper_(Reaper) {}

  void operator()(TVKR_SIP_Channel*) { Free(std::move(channel_), reaper_); }

  // The owner thread's window that frees a posted channel; made on the allocating thread.
  static platform::HWND MakeReaper() {
    return platform::CreateMessageWindow(
        [](platform::HWND Window, platform::UINT Message, platform::WPARAM, platform::LPARAM LParam) -> platform::LRESULT {
          if (Message != kFreeChannelMessage || LParam == 0) return 0;
          std::unique_ptr<std::shared_ptr<TVKR_SIP_Channel>> parcel(
              reinterpret_cast<std::shared_ptr<TVKR_SIP_Channel>*>(LParam));
          Free(std::move(*parcel), Window);
          return 0;
        });
  }

 private:
  static void Free(std::shared_ptr<TVKR_SIP_Channel> Channel, platform::HWND Reaper) {
    if (platform::IsWindow(Reaper)) {
      if (platform::GetWindowThreadId(Reaper) != platform::CurrentThreadId()) {
        if (Post(Channel, Reaper)) return;
      } else if (Channel && Channel->InOwnHandling()) {
        TVKR_SIP_Channel* handling = Channel.get();
        handling->AfterOwnHandling([Channel = std::move(Channel), Reaper]() mutable {
          // Freed here after all only without memory for the parcel: the handling is over by now.
          if (!Post(Channel, Reaper)) Release(std::move(Channel), Reaper);
        });
        return;
      }
    }
    Release(std::move(Channel), Reaper);
  }
  // False (the channel still held) when it could not be posted.
  static bool Post(std::shared_ptr<TVKR_SIP_Channel>& Channel, platform::HWND Reaper) {
    // A deleter must not throw: without memory for the parcel the caller frees the channel.
    auto* parcel = new (std::nothrow) std::shared_ptr<TVKR_SIP_Channel>(std::move(Channel));
    if (parcel == nullptr) return false;
    if (platform::PostMessage(Reaper, kFreeChannelMessage, 0, reinterpret_cast<platform::LPARAM>(parcel))) return true;
    Channel = std::move(*parcel);
    delete parcel;
    return false;
  }
  static void Release(std::shared_ptr<TVKR_SIP_Channel> Channel, platform::HWND Reaper) {
    Channel.reset();
    platform::DestroyWindow(Reaper);  // only on the owner thread; elsewhere the window went with its thread
  }

  std::shared_ptr<TVKR_SIP_Channel> channel_;
  platform::HWND reaper_;
};

struct LibrarySlot {
  platform::Mutex lock;
  void (*firstUse)() = nullptr;  // set once as the library loads, before any caller can use it
  std::once_flag firstUseOnce;
  std::atomic<bool> firstUseDone{false};
  // Freed on its owner thread, whoever lets go of it last.
  std::shared_ptr<TVKR_SIP_Channel> channel TS_GUARDED_BY(lock);
  std::shared_ptr<ChannelLeases> leases TS_GUARDED_BY(lock);  // the exports running on it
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

std::shared_ptr<TVKR_SIP_Channel> TakeChannel(std::shared_ptr<ChannelLeases>* Leases = nullptr) {
  platform::Lock hold(Slot().lock);
  if (Leases != nullptr) *Leases = Slot().leases;
  Slot().leases.reset();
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
  std::shared_ptr<TVKR_SIP_Channel> made = MakeChannel();
  if (!made) return 0;
  TVKR_SIP_Channel* raw = made.get();
  std::shared_ptr<TVKR_SIP_Channel> channel(raw, OwnerThreadRelease(std::move(made), OwnerThreadRelease::MakeReaper()));
  platform::Lock hold(Slot().lock);
  if (Slot().channel) return 0;  // another caller was first; ours goes when this function returns
  Slot().channel = channel;
  Slot().leases = std::make_shared<ChannelLeases>();
  return channel->Handle();
}

std::shared_ptr<TVKR_SIP_Channel> FindLibraryChannel(TVKR_ChannelHandle Handle) {
  if (Handle == 0) return nullptr;
  platform::Lock hold(Slot().lock);
  if (!Slot().channel || !Slot().leases || Slot().channel->Handle() != Handle) return nullptr;
  auto lease = std::make_shared<ChannelLease>(Slot().channel, Slot().leases);
  TVKR_SIP_Channel* channel = lease->channel.get();
  return std::shared_ptr<TVKR_SIP_Channel>(std::move(lease), channel);
}

void ReleaseLibraryChannel() {
  std::shared_ptr<ChannelLeases> leases;
  std::shared_ptr<TVKR_SIP_Channel> channel = TakeChannel(&leases);
  if (!channel) return;
  // Exports that other threads run on the channel finish first, so the channel goes here, on this thread. One
  // that is still running when the wait gives up lets go last and hands the channel to its owner thread.
  if (leases && !leases->WaitForOthers(kLeaseWaitMs)) {
    base::LogMessage(1, kExportLogModule,
                     base::JoinTabFields({"VKR_DEALLOCATE_CHANNEL", "WARNING", "EXPORTS_STILL_RUNNING"}));
  }
  // The application's thread does not wait for the engine's last removals; the library's end does
  // (WaitForRetiredEngines).
  channel->RetireEngineWhenFreed = true;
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
