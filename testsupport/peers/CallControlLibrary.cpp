/*
 * Opens a call-control library, calls its exports on a GUI thread of its own and collects the
 * events it posts. An instance goes through loading, allocate() and initialize(), which hands the
 * library the user value that Enlist() gave the instance. OnLibraryEvent() turns that value back
 * into the instance, and deliver() copies the event into received_ under mutex_ and wakes
 * waitEvent(). Log lines of all instances go to one shared list instead, which LibraryLogTail()
 * reads.
 */
#include "testsupport/peers/CallControlLibrary.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace testsupport::peers {
namespace {

// The handler's user value names the instance; 0 is never handed out.
std::array<std::atomic<CallControlLibrary*>, 16> gInstances{};

extern "C" void OnLibraryEvent(void* Data, uint32_t Size, uint32_t User) {
  if (User == 0 || User >= gInstances.size() || Data == nullptr) return;
  if (CallControlLibrary* library = gInstances[User].load()) library->deliver(Data, Size);
}

// Slot 0 stays empty, so 15 instances fit; the next one gets 0, which initialize() turns into an
// error. The exchange succeeds only on an empty slot, so two constructors running at once cannot
// get the same number.
uint32_t Enlist(CallControlLibrary* library) {
  for (uint32_t i = 1; i < gInstances.size(); ++i) {
    CallControlLibrary* expected = nullptr;
    if (gInstances[i].compare_exchange_strong(expected, library)) return i;
  }
  return 0;
}

platform::Mutex gLogLock;
std::vector<std::string> gLogLines TS_GUARDED_BY(gLogLock);

extern "C" int32_t OnLibraryLog(int32_t Level, const char* Module, const char* Text, uint32_t) {
  platform::Lock lock(gLogLock);
  // Drops the oldest 10000 once past 20000 lines: with 20001 held, 10001 stay and the new line
  // makes 10002.
  if (gLogLines.size() > 20000) gLogLines.erase(gLogLines.begin(), gLogLines.begin() + 10000);
  gLogLines.push_back(std::to_string(Level) + "\t" + (Module ? Module : "") + "\t" + (Text ? Text : ""));
  return -1;
}

template <class Fn>
void Bind(void* handle, Fn*& slot, const char* name) {
  // A missing export leaves the slot null, which is why allocate(), initialize() and deallocate()
  // test theirs before calling.
  slot = reinterpret_cast<Fn*>(::dlsym(handle, name));
}

}  // namespace

CallControlLibrary::CallControlLibrary(const std::string& path) {
  // The settings forms bring Qt, and with it the OpenMP runtime, whose start-up allocation is lost (and reported
  // as a leak) each time it is unloaded with the library: it stays loaded for the process instead.
  static void* const openmp = ::dlopen("libgomp.so.1", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  (void)openmp;
  user_ = Enlist(this);
  gui_ = std::make_unique<testsupport::OwnerThread>();
  // Opened on the GUI thread, as the program loads its libraries there.
  run([&] {
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // dlerror() keeps its message per thread, so it has to be read here, on the thread that called
    // dlopen().
    if (!handle_) error_ = ::dlerror();
  });
  if (!handle_) return;
// The one name serves as member of api_ and as symbol to look up, so both must be spelt alike.
#define QUILLET_BIND(name) Bind(handle_, api_.name, #name)
  QUILLET_BIND(VKR_AllocateChannel);
  QUILLET_BIND(VKR_DeAllocateChannel);
  QUILLET_BIND(VKR_InitializeHandler);
  QUILLET_BIND(VKR_Finalize);
  QUILLET_BIND(VKR_SIP_Register);
  QUILLET_BIND(VKR_SIP_UnRegister);
  QUILLET_BIND(VKR_SIP_SetProperty);
  QUILLET_BIND(VKR_Setup);
  QUILLET_BIND(VKR_Accept);
  QUILLET_BIND(VKR_Connect);
  QUILLET_BIND(VKR_Disconnect);
  QUILLET_BIND(VKR_Deflect);
  QUILLET_BIND(VKR_Hold);
  QUILLET_BIND(VKR_Retrieve);
  QUILLET_BIND(VKR_UnAttendedCallTransfer);
  QUILLET_BIND(VKR_ConferenceMake);
  QUILLET_BIND(VKR_ConferenceSplit);
  QUILLET_BIND(VKR_StartPlayFile);
  QUILLET_BIND(VKR_SetLocalPresence);
  QUILLET_BIND(VKR_AddContact);
  QUILLET_BIND(VKR_SetWatcherState);
  QUILLET_BIND(VKR_MessageSend);
  QUILLET_BIND(VKR_SupplementaryServiceActivate);
  QUILLET_BIND(VKR_SupplementaryServiceDeActivate);
  QUILLET_BIND(VKR_GetLibraryCapabilities);
  QUILLET_BIND(VKR_DialTouchTones);
  QUILLET_BIND(PKR_RTP_SetProperty);
#undef QUILLET_BIND
  using LogHandler = int32_t (*)(int32_t, const char*, const char*, uint32_t);
  using SetLogging = int32_t (*)(LogHandler);
  if (auto set = reinterpret_cast<SetLogging>(::dlsym(handle_, "VKR_SetLoggingHandlerEx")))
    run([&] { set(&OnLibraryLog); });
}

CallControlLibrary::~CallControlLibrary() {
  // The order matters: freeing the channel needs the library's code and the GUI thread, and
  // closing the library still needs that thread. The slot is emptied last, so events posted while
  // the channel is freed still reach deliver() and the number is not handed out again too early.
  if (channel_ != 0) deallocate();
  if (handle_) run([&] { ::dlclose(handle_); });
  gui_.reset();
  if (user_ != 0) gInstances[user_].store(nullptr);
}

bool CallControlLibrary::exports(const char* name) const { return handle_ && ::dlsym(handle_, name) != nullptr; }

bool CallControlLibrary::allocate() {
  if (!handle_) return false;
  if (!api_.VKR_AllocateChannel) {
    error_ = "the library lacks VKR_AllocateChannel";
    return false;
  }
  run([&] {
    TVKR_ChannelHandle channel = 0;
    // A result of 0 means failure, and a zero handle counts as one too, since channel_ == 0 stands
    // for "no channel" elsewhere.
    if (api_.VKR_AllocateChannel(0, &channel) == 0 || channel == 0)
      error_ = "VKR_AllocateChannel failed";
    else
      channel_ = channel;
  });
  return channel_ != 0;
}

bool CallControlLibrary::initialize(const std::vector<std::pair<std::string, std::string>>& properties) {
  if (channel_ == 0) return false;
  if (!api_.VKR_InitializeHandler || !api_.VKR_SIP_SetProperty) {
    error_ = "the library lacks VKR_InitializeHandler or VKR_SIP_SetProperty";
    return false;
  }
  if (user_ == 0) {
    error_ = "too many libraries in one process";
    return false;
  }
  bool ok = false;
  run([&] {
    for (const auto& [name, value] : properties) {
      // The return leaves only the closure; ok stays false, so a refused property ends the start
      // before the handler is set. Properties already set are not undone.
      if (api_.VKR_SIP_SetProperty(channel_, name.c_str(), value.c_str()) == 0) {
        error_ = "VKR_SIP_SetProperty " + name + " failed";
        return;
      }
    }
    TVKR_HandlerInfo info{VKR_HANDLER_VERSION, 12, &OnLibraryEvent};
    if (api_.VKR_InitializeHandler(channel_, &info, user_) == 0) {
      error_ = "VKR_InitializeHandler failed";
      return;
    }
    ok = true;
  });
  return ok;
}

int32_t CallControlLibrary::deallocate() {
  int32_t result = 0;
  if (api_.VKR_DeAllocateChannel) run([&] { result = api_.VKR_DeAllocateChannel(channel_); });
  // Cleared whatever the result, so that the destructor does not free the channel a second time.
  channel_ = 0;
  return result;
}

void CallControlLibrary::deliver(const void* data, uint32_t size) {
  ReceivedEvent e;
  e.Size = size;
  const TVKR_Event* event = nullptr;
  std::string text;
  // Only the size tells the record types apart. One of an unknown size is still queued, with just
  // Size filled in, and so shows up in eventList() with id 0.
  if (size == VKR_EVENT_MESSAGE_SIZE) {
    const auto* message = static_cast<const TVKR_EventMessage*>(data);
    e.Tag = message->Tag;
    event = &message->Event;
    text = ReadMessageText(*message);
  } else if (size == VKR_EVENT_SIZE) {
    event = static_cast<const TVKR_Event*>(data);
  } else if (size == VKR_DATA_RECORD_SIZE) {
    const auto* record = static_cast<const TVKR_DataRecord*>(data);
    e.Channel = record->Channel;
    e.EventId = record->RecordId;
    e.CallID = record->CallID;
    e.Data.assign(reinterpret_cast<const char*>(record->Data), std::min<size_t>(record->Length, VKR_DATA_MAX));
  }
  if (event) {
    e.Channel = event->Channel;
    e.EventId = event->EventId;
    e.CallID = event->CallID;
    e.Called = ReadShortText(event->CALLED_PARTY_ADDRESS);
    e.Calling = ReadShortText(event->CALLING_PARTY_ADDRESS);
    e.CallingDisplay = ReadShortText(event->CallingPartyDisplay);
    e.Redirection = ReadShortText(event->RedirectionAddress);
    e.Information = ReadShortText(event->InformationText);
    e.Guid = ReadShortText(event->CALL_GUID);
    e.Cause = event->Cause;
    e.Detail = event->DetailCode;
    e.Text = std::move(text);
  }
  platform::Lock lock(mutex_);
  received_.push_back({std::move(e), false});
  changed_.notify_all();
}

std::vector<ReceivedEvent> CallControlLibrary::events() {
  platform::Lock lock(mutex_);
  std::vector<ReceivedEvent> out;
  for (const auto& entry : received_) out.push_back(entry.event);
  return out;
}

bool CallControlLibrary::waitEvent(const std::function<bool(const ReceivedEvent&)>& match,
                                   std::chrono::milliseconds deadline, ReceivedEvent* out) {
  platform::UniqueLock lock(mutex_);
  // Scans from the oldest entry, so an event that came before the wait counts too, and two waits
  // for the same id take the first and then the second. match runs with mutex_ held, the lock that
  // events() and eventList() take as well.
  return lock.wait_for(changed_, deadline, [&]() TS_REQUIRES(mutex_) {
    for (auto& entry : received_) {
      if (entry.taken || !match(entry.event)) continue;
      entry.taken = true;
      if (out) *out = entry.event;
      return true;
    }
    return false;
  });
}

bool CallControlLibrary::waitEvent(uint16_t id, std::chrono::milliseconds deadline, ReceivedEvent* out,
                                   uint32_t call) {
  return waitEvent([&](const ReceivedEvent& e) { return e.EventId == id && (call == 0 || e.CallID == call); },
                   deadline, out);
}

std::string CallControlLibrary::eventList() {
  std::ostringstream out;
  platform::Lock lock(mutex_);
  for (const auto& entry : received_) {
    const ReceivedEvent& e = entry.event;
    out << e.EventId << "(call " << e.CallID << ", cause " << e.Cause;
    if (!e.Calling.empty()) out << ", from " << e.Calling;
    if (!e.Called.empty()) out << ", to " << e.Called;
    if (!e.Information.empty()) out << ", \"" << e.Information << "\"";
    out << ") ";
  }
  return out.str();
}

std::string LibraryLogTail(size_t count) {
  platform::Lock lock(gLogLock);
  std::string out;
  // With 200 lines and a count of 150 this starts at 50; with 100 lines it starts at 0, where the
  // unsigned difference would wrap.
  for (size_t i = gLogLines.size() > count ? gLogLines.size() - count : 0; i < gLogLines.size(); ++i)
    out += gLogLines[i] + "\n";
  return out;
}

int ThreadCount() {
  // An error ends the loop without throwing, and the count so far is returned.
  std::error_code ec;
  int n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

}  // namespace testsupport::peers
