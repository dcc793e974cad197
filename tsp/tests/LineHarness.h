#pragma once
// Test parties of the provider's line: the telephony service (records every line event and fills or refuses
// new-call handles), the main program's request listener (a UDP double), an event sender and a log receiver.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "callcontrol/EventRecord.h"
#include "framework/net/LocalDatagram.h"
#include "tspbridge/VkrRnqMonitor.h"
#include "platform/tapi/Tapi.h"

namespace tsp::testing {

struct LineEventRecord {
  std::thread::id thread;
  tapi::HTAPILINE htLine;
  tapi::HTAPICALL htCall;
  tapi::TDword msg;
  uintptr_t p1, p2, p3;
};

// The telephony service's side of one line. One at a time per process: the event procedure is a plain function.
class ServiceHarness {
 public:
  ServiceHarness() { current() = this; }
  ~ServiceHarness() { current() = nullptr; }

  static void EventProc(tapi::HTAPILINE htLine, tapi::HTAPICALL htCall, tapi::TDword msg, uintptr_t p1, uintptr_t p2,
                        uintptr_t p3) {
    ServiceHarness* h = current();
    if (!h) return;
    std::lock_guard<std::mutex> guard(h->lock_);
    if (msg == tapi::LINE_NEWCALL) {
      tapi::HTAPICALL given = h->refuse_ ? tapi::HTAPICALL{} : static_cast<tapi::HTAPICALL>(++h->nextCall_);
      *reinterpret_cast<tapi::HTAPICALL*>(p2) = given;
    }
    h->events_.push_back({std::this_thread::get_id(), htLine, htCall, msg, p1, p2, p3});
    h->changed_.notify_all();
  }

  void SetRefuse(bool refuse) {
    std::lock_guard<std::mutex> guard(lock_);
    refuse_ = refuse;
  }
  std::vector<LineEventRecord> Events() {
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
  }
  bool WaitFor(const std::function<bool(const std::vector<LineEventRecord>&)>& predicate,
               std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, timeout, [&] { return predicate(events_); });
  }
  bool WaitForCount(size_t n) {
    return WaitFor([n](const auto& e) { return e.size() >= n; });
  }
  // The handle the service gave the n-th new call (1-based).
  static tapi::HTAPICALL NthCall(uintptr_t n) { return static_cast<tapi::HTAPICALL>(n); }

 private:
  static ServiceHarness*& current() {
    static ServiceHarness* h = nullptr;
    return h;
  }
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<LineEventRecord> events_;
  bool refuse_ = false;
  uintptr_t nextCall_ = 0;
};

// A UDP socket on 127.0.0.1 with a receiving thread; every datagram is kept, and OnDatagram may answer it. As the
// main program's end of the provider link it keeps only datagrams sealed by this user and seals its replies; as a
// log viewer (sealedLink false) it keeps every datagram as it came.
class UdpParty {
 public:
  explicit UdpParty(std::function<std::optional<std::string>(const std::string&)> onDatagram = {},
                    bool sealedLink = true)
      : onDatagram_(std::move(onDatagram)), sealed_(sealedLink) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~UdpParty() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  uint16_t Port() const { return port_; }
  std::vector<std::string> Received() {
    std::lock_guard<std::mutex> guard(lock_);
    return received_;
  }
  bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& predicate,
               std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, timeout, [&] { return predicate(received_); });
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    received_.clear();
  }
  bool WaitForText(const std::string& text) {
    return WaitFor([&](const auto& r) { return std::find(r.begin(), r.end(), text) != r.end(); });
  }

 private:
  void run() {
    char buffer[65536];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) continue;
      // The main program's end of the link: only datagrams sealed by this user count, and replies are sealed.
      const std::string_view raw(buffer, static_cast<size_t>(n));
      const std::optional<std::string> opened = sealed_ ? framework::OpenLocalDatagram(raw) : std::string(raw);
      if (!opened) continue;
      const std::string& text = *opened;
      {
        std::lock_guard<std::mutex> guard(lock_);
        received_.push_back(text);
      }
      changed_.notify_all();
      if (onDatagram_) {
        if (auto reply = onDatagram_(text)) {
          const std::string sealed = sealed_ ? framework::SealLocalDatagram(*reply) : *reply;
          ::sendto(fd_, sealed.data(), sealed.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
      }
    }
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::function<std::optional<std::string>(const std::string&)> onDatagram_;
  const bool sealed_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> received_;
  std::thread thread_;
};

// Sends text sealed as this user's main program does; SendRawDatagram sends it as it stands.
inline void SendRawDatagram(uint16_t port, const std::string& text) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::close(fd);
}

inline void SendDatagram(uint16_t port, const std::string& text) {
  SendRawDatagram(port, framework::SealLocalDatagram(text));
}

// The datagram the main program's bridge sends for a call event.
inline std::string EventDatagram(uint16_t id, const std::string& callId, const std::string& called = {},
                                 const std::string& calling = {}) {
  auto m = std::make_unique<TVKR_EventMessage>();
  InitEventMessage(*m);
  m->Event.EventId = id;
  WriteShortText(m->Event.CALL_GUID, callId);
  WriteShortText(m->Event.CALLED_PARTY_ADDRESS, called);
  WriteShortText(m->Event.CALLING_PARTY_ADDRESS, calling);
  return framework::tspbridge::TVKR_RNQ_Monitor::BuildProviderDatagram(*m);
}

}  // namespace tsp::testing
