/*
 * Loads an engine library at run time, binds its exports to typed function pointers and collects
 * the events it delivers, so that tests can wait for them. Once the constructor has bound
 * everything, start() empties the log of a tag, hands it the library's GetEventBody, and only then
 * initializes and listens. Each record then goes through the one static callback to the log its
 * UserTag picks, and waitFor takes it from that queue under the log's mutex.
 */
#include <algorithm>
#include "engine/tests/EngineLibrary.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <stdexcept>

namespace engine::testing {

// The low three bits of the tag pick the log, so the index stays within the eight entries, and
// tags 1 and 9 would share one (9 & 7 is 1).
EventLog& EventLog::forTag(int32_t tag) {
  static std::array<EventLog, 8> logs;
  return logs.at(static_cast<size_t>(tag) & 7);
}

void EventLog::callback(const SIP_UA_EVENT* event) {
  EventLog& log = forTag(event->UserTag);
  Delivered delivered{*event, {}, 0};
  // A BodyLength above 0 tells that Body does not hold the whole body. The library is asked for it
  // before the mutex is taken, so that call does not hold up a thread in waitFor.
  if (auto source = log.bodySource.load(); source != nullptr && event->BodyLength > 0) {
    delivered.wholeBody.resize(event->BodyLength);
    delivered.wholeBodyResult = source(static_cast<int32_t>(event->BodyId), delivered.wholeBody.data(),
                                       static_cast<int32_t>(delivered.wholeBody.size()));
    // A negative answer counts as 0 and one above the buffer is capped, so this can only shrink:
    // with BodyLength 3000, an answer of 2500 leaves 2500 bytes and -1 leaves none.
    delivered.wholeBody.resize(std::min<size_t>(delivered.wholeBody.size(),
                                                static_cast<size_t>(std::max(delivered.wholeBodyResult, 0))));
  }
  std::lock_guard lock(log.mutex_);
  log.events_.push_back(std::move(delivered));
  log.changed_.notify_all();
}

std::string EventLog::lastWholeBody() {
  std::lock_guard lock(mutex_);
  return last_.wholeBody;
}

int32_t EventLog::lastWholeBodyResult() {
  std::lock_guard lock(mutex_);
  return last_.wholeBodyResult;
}

void EventLog::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

bool EventLog::has(int32_t code) {
  std::lock_guard lock(mutex_);
  for (const auto& event : events_)
    if (event.record.Code == code) return true;
  return false;
}

SIP_UA_EVENT EventLog::waitFor(int32_t code, const std::function<bool(const SIP_UA_EVENT&)>& extra,
                               std::chrono::milliseconds deadline) {
  std::unique_lock lock(mutex_);
  SIP_UA_EVENT found{};
  // The condition runs with the mutex held, first at once and then after each wake-up, so a record
  // already queued is found without waiting. For the same reason extra must not call this log's
  // methods: the mutex is not recursive.
  bool ok = changed_.wait_for(lock, deadline, [&] {
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if (it->record.Code == code && (!extra || extra(it->record))) {
        found = it->record;
        // Copied before the erase destroys the entry. With codes 5, 7, 9 queued, a wait for 7
        // drops 5 and 7 and leaves 9, so waits must follow the order of arrival.
        last_ = *it;
        events_.erase(events_.begin(), it + 1);
        return true;
      }
    }
    return false;
  });
  if (!ok) {
    std::string seen;
    for (const auto& event : events_) seen += " " + std::to_string(event.record.Code);
    // This failure does not end the test: the caller goes on with the zeroed record, and both the
    // queue and last_ stay as they were.
    ADD_FAILURE() << "no event " << code << " arrived; queued:" << seen;
  }
  return found;
}

EngineLibrary::EngineLibrary(const char* windowsName) {
  handle = platform::LoadLibrary(windowsName);
  if (handle == nullptr) throw std::runtime_error("cannot load " + std::string(windowsName) + ": " +
                                                  platform::LastLibraryError());
  auto bind = [&](auto& entry, const char* name) {
    entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(platform::GetProcAddress(handle, name));
    if (entry == nullptr) throw std::runtime_error(std::string("missing export ") + name);
  };
  bind(Initialize, "_SIP_UA_Initialize");
  bind(Finalize, "_SIP_UA_Finalize");
  bind(Listen, "_SIP_UA_Listen");
  bind(SetUserAgent, "_SIP_UA_SetUserAgent");
  bind(SetProperty, "_SIP_UA_SetProperty");
  bind(RegisterInitiate, "_SIP_UA_RegisterInitiate");
  bind(RegisterUpdate, "_SIP_UA_RegisterUpdate");
  bind(RegisterRemove, "_SIP_UA_RegisterRemove");
  bind(Invite, "_SIP_UA_Invite");
  bind(ReInvite, "_SIP_UA_ReInvite");
  bind(CallAcknowledge, "_SIP_UA_CallAcknowledge");
  bind(CallAnswer, "_SIP_UA_CallAnswer");
  bind(CallDeflect, "_SIP_UA_CallDeflect");
  bind(CallRefuse, "_SIP_UA_CallRefuse");
  bind(CallTerminate, "_SIP_UA_CallTerminate");
  bind(CallTransfer, "_SIP_UA_CallTransfer");
  bind(InfoSend, "_SIP_UA_InfoSend");
  bind(GetMessageBody, "_SIP_UA_GetMessageBody");
  bind(SubscribeInitiate, "_SIP_UA_SubscribeInitiate");
  bind(SubscribeRefresh, "_SIP_UA_SubscribeRefresh");
  bind(SubscribeRemove, "_SIP_UA_SubscribeRemove");
  bind(SubscribeAnswer, "_SIP_UA_SubscribeAnswer");
  bind(SubscribeNotify, "_SIP_UA_SubscribeNotify");
  bind(MessageSend, "_SIP_UA_MessageSend");
  bind(MessageAcknowledge, "_SIP_UA_MessageAcknowledge");
  bind(GetEventBody, "_SIP_UA_GetEventBody");
  bind(Terminate, kSipUaTerminateExportName);
  bind(UnHold, kSipUaUnHoldExportName);
}

EngineLibrary::~EngineLibrary() {
  if (handle != nullptr) {
    // Finalize is code inside the library, so it has to run before the unload.
    Finalize();
    platform::FreeLibrary(handle);
  }
}

int EngineLibrary::start(int32_t tag, bool tcp) {
  EventLog::forTag(tag).clear();
  // Set before Listen, so that the callback finds it from the first event on.
  EventLog::forTag(tag).bodySource = GetEventBody;
  if (Initialize(tag) != 1) return 0;
  // The kernel's free port may be taken by someone else before we bind it: try a few.
  for (int attempt = 0; attempt < 5; ++attempt) {
    int port = freePort(tcp);
    std::string address = std::string(tcp ? "TCP:" : "") + "127.0.0.1";
    if (Listen(address.c_str(), static_cast<uint16_t>(port), &EventLog::callback) == 1) return port;
  }
  return 0;
}

int freePort(bool tcp) {
  int fd = ::socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  // Port 0 in the zeroed address lets the kernel choose, and getsockname reads the choice back. If
  // either call fails, the result stays 0.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

}  // namespace engine::testing
