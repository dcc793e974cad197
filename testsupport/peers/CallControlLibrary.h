#pragma once
// The call-control library as the main program sees it: a shared object opened by path (RTLD_NOW | RTLD_LOCAL, so
// that each copy keeps its own globals and its own engine), its entry points bound by name, and a thread that stands
// in for the program's GUI thread. Every entry point is called on that thread, as the program does, and the events
// the library posts through the handler are copied and collected for the test to wait on.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "callcontrol/EventRecord.h"
#include "platform/Process.h"
#include "platform/ThreadSafety.h"
#include "testsupport/OwnerThread.h"

namespace testsupport::peers {

// One event as the handler received it, with the fields the scenarios read.
struct ReceivedEvent {
  uint32_t Size = 0;  // 5431 for a whole message, 2061 for a data record
  uint32_t Tag = 0;
  TVKR_ChannelHandle Channel = 0;
  uint16_t EventId = 0;
  uint32_t CallID = 0;
  std::string Called, Calling, CallingDisplay, Redirection, Information, Guid, Text;
  uint16_t Cause = 0;
  uint16_t Detail = 0;
  std::string Data;  // a data record's bytes (recorded call audio)
};

// The entry points the scenarios use, with the argument lists of the exported interface. A name the library does
// not export stays null.
struct CallControlExports {
  int32_t (*VKR_AllocateChannel)(int32_t, TVKR_ChannelHandle*) = nullptr;
  int32_t (*VKR_DeAllocateChannel)(TVKR_ChannelHandle) = nullptr;
  int32_t (*VKR_InitializeHandler)(TVKR_ChannelHandle, const TVKR_HandlerInfo*, uint32_t) = nullptr;
  int32_t (*VKR_Finalize)(TVKR_ChannelHandle) = nullptr;
  int32_t (*VKR_SIP_Register)(TVKR_ChannelHandle, const char*, const char*, const char*, const char*, const char*,
                              int32_t) = nullptr;
  int32_t (*VKR_SIP_UnRegister)(TVKR_ChannelHandle) = nullptr;
  int32_t (*VKR_SIP_SetProperty)(TVKR_ChannelHandle, const char*, const char*) = nullptr;
  int32_t (*VKR_Setup)(TVKR_ChannelHandle, const char*, const char*, const char*, const char*, const char*,
                       const char*, int32_t, uint32_t*) = nullptr;
  int32_t (*VKR_Accept)(TVKR_ChannelHandle, uint32_t, const char*) = nullptr;
  int32_t (*VKR_Connect)(TVKR_ChannelHandle, uint32_t, const char*, int32_t) = nullptr;
  int32_t (*VKR_Disconnect)(TVKR_ChannelHandle, uint32_t, int32_t) = nullptr;
  int32_t (*VKR_Deflect)(TVKR_ChannelHandle, uint32_t, const char*) = nullptr;
  int32_t (*VKR_Hold)(TVKR_ChannelHandle, uint32_t) = nullptr;
  int32_t (*VKR_Retrieve)(TVKR_ChannelHandle, uint32_t) = nullptr;
  int32_t (*VKR_UnAttendedCallTransfer)(TVKR_ChannelHandle, uint32_t, const char*, const char*) = nullptr;
  int32_t (*VKR_ConferenceMake)(TVKR_ChannelHandle, uint32_t, uint32_t) = nullptr;
  int32_t (*VKR_ConferenceSplit)(TVKR_ChannelHandle, uint32_t) = nullptr;
  int32_t (*VKR_StartPlayFile)(TVKR_ChannelHandle, uint32_t, const char*, int32_t) = nullptr;
  int32_t (*VKR_SetLocalPresence)(TVKR_ChannelHandle, const char*, const char*, const char*) = nullptr;
  int32_t (*VKR_AddContact)(TVKR_ChannelHandle, const char*, const char*, int32_t, int32_t) = nullptr;
  int32_t (*VKR_SetWatcherState)(TVKR_ChannelHandle, const char*, const char*, int32_t, int32_t) = nullptr;
  int32_t (*VKR_MessageSend)(TVKR_ChannelHandle, const char*, const char*, const char*) = nullptr;
  uint32_t (*VKR_SupplementaryServiceActivate)(TVKR_ChannelHandle, const char*, const char*) = nullptr;
  uint32_t (*VKR_SupplementaryServiceDeActivate)(TVKR_ChannelHandle, const char*) = nullptr;
  int32_t (*VKR_GetLibraryCapabilities)(TVKR_ChannelHandle, uint32_t*, int32_t) = nullptr;
  int32_t (*VKR_DialTouchTones)(TVKR_ChannelHandle, uint32_t, const char*) = nullptr;
  int32_t (*PKR_RTP_SetProperty)(TVKR_ChannelHandle, const char*, const char*) = nullptr;
};

class CallControlLibrary {
 public:
  // Opens `path` and binds the entry points; loaded() tells whether the open succeeded.
  explicit CallControlLibrary(const std::string& path);
  // Frees a channel still allocated (on the GUI thread), then closes the library.
  ~CallControlLibrary();
  CallControlLibrary(const CallControlLibrary&) = delete;
  CallControlLibrary& operator=(const CallControlLibrary&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }
  // Whether the library exports `name` (looked up now, by name).
  bool exports(const char* name) const;
  const CallControlExports& api() const { return api_; }

  // Runs `fn` on the library's GUI thread and returns after it ran. It is posted to the thread's own loop, as the
  // program calls the exports from its events: a sent request would also run inside the library's own waits on
  // that thread (a release timer hanging up a call) and call into the channel under them.
  void run(const std::function<void()>& fn) { gui_->InvokeAndWait(fn); }
  uint32_t guiThreadId() const { return gui_->threadId(); }

  // VKR_AllocateChannel on the GUI thread. False, with the reason in error(), when it fails.
  bool allocate();
  // Sets the properties (name, value, in order) and starts the channel with a handler that takes whole messages.
  bool initialize(const std::vector<std::pair<std::string, std::string>>& properties);
  bool start(const std::vector<std::pair<std::string, std::string>>& properties) {
    return allocate() && initialize(properties);
  }
  TVKR_ChannelHandle channel() const { return channel_; }
  // VKR_DeAllocateChannel on the GUI thread; the channel is then gone.
  int32_t deallocate();

  // Every event received so far.
  std::vector<ReceivedEvent> events();
  // Waits for the first event not taken before that satisfies `match`, and takes it; false at the deadline.
  bool waitEvent(const std::function<bool(const ReceivedEvent&)>& match, std::chrono::milliseconds deadline,
                 ReceivedEvent* out = nullptr);
  // The same for an event id, optionally of one call.
  bool waitEvent(uint16_t id, std::chrono::milliseconds deadline, ReceivedEvent* out = nullptr, uint32_t call = 0);
  // The event ids received so far, for failure messages.
  std::string eventList();

  // Called by the handler shared by all instances.
  void deliver(const void* data, uint32_t size);

 private:
  void* handle_ = nullptr;
  std::string error_;
  CallControlExports api_;
  std::unique_ptr<testsupport::OwnerThread> gui_;
  TVKR_ChannelHandle channel_ = 0;
  uint32_t user_ = 0;

  platform::Mutex mutex_;
  std::condition_variable changed_;
  struct Entry {
    ReceivedEvent event;
    bool taken = false;
  };
  std::vector<Entry> received_ TS_GUARDED_BY(mutex_);
};

// The log lines of every library loaded here (the main program's log handler stands in for them), for failure
// reports: the last `count` lines.
std::string LibraryLogTail(size_t count = 150);

// Threads of this process now (entries of /proc/self/task).
int ThreadCount();

}  // namespace testsupport::peers
