/*
 * Runs a SIP stack on loopback and drains its events on a background thread into a list that the
 * test searches by type and predicate. The collector thread and the test thread meet only at that
 * list, which a mutex guards and a condition variable signals. A callback can answer requests
 * straight from the collector thread, while the test thread drives the stack directly. The raw
 * socket stands in for a remote party when a test needs exact bytes on the wire.
 */
#pragma once
// Test support for the SIP stack: a stack with an event collector, and a raw UDP socket to play a peer by hand.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sipstack/Stack.h"
#include "testsupport/WaitUntil.h"

namespace sipua::test {

// Timers are scaled down so that time-outs show within a test. With secondMs at 40, a protocol
// second lasts 40 ms, so an Expires of 50 runs out after 2 s.
inline Options fastOptions() {
  Options o;
  o.t1Ms = 40;
  o.t2Ms = 320;
  o.t4Ms = 400;
  o.secondMs = 40;
  o.disableSrv = true;
  return o;
}

// Header value of a message ("" when absent).
inline std::string header(osip_message_t* m, const char* name) {
  // The osip parser keeps Accept in a list of its own, so the generic look-up below would not find
  // it. Only the first entry is returned.
  if (m && strcasecmp(name, "accept") == 0 && osip_list_size(&m->accepts) > 0) {
    char* text = nullptr;
    osip_accept_to_str(static_cast<osip_accept_t*>(osip_list_get(&m->accepts, 0)), &text);
    std::string v = text ? text : "";
    osip_free(text);
    return v;
  }
  osip_header_t* h = nullptr;
  if (m && osip_message_header_get_byname(m, name, 0, &h) >= 0 && h && h->hvalue) return h->hvalue;
  return {};
}

inline std::string bodyOf(osip_message_t* m) {
  osip_body_t* b = m ? static_cast<osip_body_t*>(osip_list_get(&m->bodies, 0)) : nullptr;
  // The length is passed on so that a body with zero bytes in it is not cut short.
  return b && b->body ? std::string(b->body, b->length) : std::string();
}

// A stack whose events are collected by a thread, so tests wait on them with a deadline.
class Peer {
 public:
  explicit Peer(int proto = IPPROTO_UDP, Options o = fastOptions()) : stack(o) {
    // ASSERT_ macros return from the function and cannot be used in a constructor, so a failure
    // here is recorded and the test carries on.
    EXPECT_EQ(stack.init(), 0);
    EXPECT_EQ(stack.listen_addr(proto, "127.0.0.1", 0, AF_INET, 0), 0);
    port = stack.listening_port();
    proto_ = proto;
    running_ = true;
    // running_ must be true before the thread starts, or the loop could end at once.
    pump_ = std::thread([this] {
      while (running_) {
        Event* e = stack.event_wait(0, 20);
        if (!e) continue;
        std::shared_ptr<Event> ev(e, [](Event* x) { Stack::event_free(x); });
        // The callback runs before the event is stored and without mu_, so it may call count() or
        // types(). Once wait() hands out an event, the callback for it has finished. Set onEvent
        // before any traffic can arrive, as it is read without a lock.
        if (onEvent) onEvent(*ev);
        std::lock_guard<std::mutex> g(mu_);
        events_.push_back(ev);
        cv_.notify_all();
      }
    });
  }
  ~Peer() {
    // The collector is joined before quit(), so it is no longer waiting on the stack when that
    // goes down; its 20 ms wait keeps the join short.
    running_ = false;
    pump_.join();
    stack.quit();
  }

  std::string uri(const std::string& user) const {
    return "sip:" + user + "@127.0.0.1:" + std::to_string(port) + (proto_ == IPPROTO_TCP ? ";transport=tcp" : "");
  }

  // Waits for the next not yet taken event that matches; nullptr on time-out.
  std::shared_ptr<Event> wait(EventType type, std::function<bool(const Event&)> pred = nullptr,
                              std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> g(mu_);
    std::shared_ptr<Event> found;
    cv_.wait_for(g, deadline, [&] {
      // taken_ runs parallel to events_ and is brought up to its length here, under the same lock.
      for (size_t i = taken_.size(); i < events_.size(); ++i) taken_.push_back(false);
      for (size_t i = 0; i < events_.size(); ++i) {
        // Each search starts at the oldest event, so one passed over now can still be taken later,
        // and waits need not follow arrival order. pred runs with mu_ held and must not call back
        // into wait(), count() or types().
        if (taken_[i] || events_[i]->type != type || (pred && !pred(*events_[i]))) continue;
        taken_[i] = true;
        found = events_[i];
        return true;
      }
      return false;
    });
    return found;
  }

  // Counts taken events too, so it gives the total since the start.
  int count(EventType type) {
    std::lock_guard<std::mutex> g(mu_);
    int n = 0;
    for (auto& e : events_) n += e->type == type;
    return n;
  }

  std::vector<EventType> types() {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<EventType> t;
    for (auto& e : events_) t.push_back(e->type);
    return t;
  }

  Stack stack;
  int port = 0;
  std::function<void(const Event&)> onEvent;  // runs on the collector thread

 private:
  int proto_ = IPPROTO_UDP;
  std::atomic<bool> running_{false};
  std::thread pump_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<Event>> events_;
  std::vector<bool> taken_;
};

// A bare UDP socket on 127.0.0.1 for hand-written messages.
class RawUdp {
 public:
  RawUdp() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    // sin_port was left at zero, so the system picked a free port; getsockname reads it back.
    socklen_t sl = sizeof(sa);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &sl);
    port = ntohs(sa.sin_port);
  }
  ~RawUdp() { ::close(fd_); }
  void send(const std::string& data, int toPort) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(toPort));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  }
  void sendTo(const std::string& data, int toPort) { send(data, toPort); }
  // Next datagram within the deadline, "" when none came. lastFromPort: the port it came from.
  std::string receive(std::chrono::milliseconds deadline) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(deadline.count())) <= 0) return {};
    // Larger than any UDP payload, so a datagram is never truncated.
    char buf[65536];
    sockaddr_in from{};
    socklen_t fl = sizeof(from);
    ssize_t n = ::recvfrom(fd_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &fl);
    lastFromPort = ntohs(from.sin_port);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
  int port = 0;
  int lastFromPort = 0;

 private:
  int fd_ = -1;
};

}  // namespace sipua::test
