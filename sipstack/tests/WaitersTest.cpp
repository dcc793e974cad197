// Who does the stack's work: users waiting in event_wait() serve messages themselves, the stack thread serves them
// when nobody waits, and every event reaches exactly one waiter.
#include <gtest/gtest.h>

#include <pthread.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sipstack/tests/StackFixture.h"
#include "testsupport/ThreadSleep.h"
#include "testsupport/WaitUntil.h"

namespace sipua::test {
namespace {

// A stack nobody collects events from: each test waits on it as it needs.
struct Bare {
  explicit Bare(int proto) : stack(fastOptions()) {
    EXPECT_EQ(stack.init(), 0);
    EXPECT_EQ(stack.listen_addr(proto, "127.0.0.1", 0, AF_INET, 0), 0);
    uri = "sip:bob@127.0.0.1:" + std::to_string(stack.listening_port()) + (proto == IPPROTO_TCP ? ";transport=tcp" : "");
  }
  Stack stack;
  std::string uri;
};

class Waiters : public ::testing::TestWithParam<int> {};

// Several threads wait on one stack while a burst of requests comes in: each request is handed to one of them,
// none twice and none lost, and all of them are answered.
TEST_P(Waiters, EveryEventGoesToExactlyOneOfSeveralWaiters) {
  constexpr int kRequests = 40;
  Peer alice(GetParam());
  Bare callee(GetParam());
  Stack& bob = callee.stack;
  const std::string& bobUri = callee.uri;

  std::mutex mu;
  std::multiset<std::string> seen;  // bodies as the waiters got them
  std::atomic<bool> running{true};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      while (running) {
        Event* e = bob.event_wait(0, 20);
        if (!e) continue;
        if (e->type == MESSAGE_NEW) {
          {
            std::lock_guard<std::mutex> g(mu);
            seen.insert(bodyOf(e->request));
          }
          bob.message_send_answer(e->tid, 200, nullptr);
        }
        Stack::event_free(e);
      }
    });

  for (int i = 0; i < kRequests; ++i) {
    osip_message_t* msg = nullptr;
    ASSERT_EQ(alice.stack.message_build_request(&msg, "MESSAGE", bobUri.c_str(), alice.uri("alice").c_str(),
                                                nullptr),
              0);
    std::string body = "message " + std::to_string(i);
    osip_message_set_content_type(msg, "text/plain");
    osip_message_set_body(msg, body.data(), body.size());
    ASSERT_GT(alice.stack.message_send_request(msg), 0);
  }
  EXPECT_TRUE(testsupport::waitUntil([&] { return alice.count(MESSAGE_ANSWERED) == kRequests; },
                                     std::chrono::seconds(20)));
  running = false;
  for (auto& t : waiters) t.join();
  bob.quit();

  std::lock_guard<std::mutex> g(mu);
  EXPECT_EQ(seen.size(), static_cast<size_t>(kRequests));
  for (int i = 0; i < kRequests; ++i) EXPECT_EQ(seen.count("message " + std::to_string(i)), 1u) << i;
}

// Nobody ever waits for the callee's events: its stack thread still answers an INVITE with 100 at once, and a
// user who turns up later finds the call waiting in the queue.
TEST_P(Waiters, StackThreadServesWhenNobodyWaits) {
  Peer alice(GetParam());
  Bare callee(GetParam());
  Stack& bob = callee.stack;
  const std::string& bobUri = callee.uri;
  osip_message_t* inv = nullptr;
  ASSERT_EQ(alice.stack.call_build_initial_invite(&inv, bobUri.c_str(), alice.uri("alice").c_str(), nullptr, nullptr),
            0);
  ASSERT_GT(alice.stack.call_send_initial_invite(inv), 0);
  ASSERT_TRUE(alice.wait(CALL_PROCEEDING));

  Event* e = bob.event_wait(5, 0);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->type, CALL_INVITE);
  EXPECT_EQ(bob.call_send_answer(e->tid, 486, nullptr), 0);
  Stack::event_free(e);
  EXPECT_TRUE(alice.wait(CALL_REQUESTFAILURE));
  EXPECT_TRUE(alice.wait(CALL_RELEASED));
  bob.quit();
}

// Users who wait for long are let go at once by event_interrupt(), and so is every later wait, until the stack is
// started again; after that, waits and events work as before.
TEST_P(Waiters, InterruptEndsLongWaitsUntilTheStackStartsAgain) {
  using namespace std::chrono_literals;
  Bare callee(GetParam());
  Stack& bob = callee.stack;
  std::atomic<int> returned{0};
  auto waitLong = [&] {
    Event* e = bob.event_wait(30, 0);  // far beyond the deadlines below
    if (e) Stack::event_free(e);
    ++returned;
  };
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) waiters.emplace_back(waitLong);
  bob.event_interrupt();
  EXPECT_TRUE(testsupport::waitUntil([&] { return returned == 2; }, 10s));
  waiters.emplace_back(waitLong);  // a wait that begins after the interrupt
  EXPECT_TRUE(testsupport::waitUntil([&] { return returned == 3; }, 10s));
  for (auto& t : waiters) t.join();

  bob.quit();
  ASSERT_EQ(bob.init(), 0);
  ASSERT_EQ(bob.listen_addr(GetParam(), "127.0.0.1", 0, AF_INET, 0), 0);
  Peer alice(GetParam());
  std::string bobUri = "sip:bob@127.0.0.1:" + std::to_string(bob.listening_port()) +
                       (GetParam() == IPPROTO_TCP ? ";transport=tcp" : "");
  osip_message_t* msg = nullptr;
  ASSERT_EQ(alice.stack.message_build_request(&msg, "MESSAGE", bobUri.c_str(), alice.uri("alice").c_str(), nullptr), 0);
  ASSERT_GT(alice.stack.message_send_request(msg), 0);
  Event* e = bob.event_wait(20, 0);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->type, MESSAGE_NEW);
  Stack::event_free(e);
  bob.quit();
}

// Idle, the stack thread sleeps in epoll without waking, before any traffic and again once the transactions of an
// exchange have ended: no wake-up of its own at a fixed rate.
TEST_P(Waiters, StackThreadSleepsWhileNothingIsDue) {
  using namespace std::chrono_literals;
  auto stackIdle = [] { return testsupport::ThreadSleepsIn("sip stack", "epoll", 120ms); };
  Bare callee(GetParam());
  Stack& bob = callee.stack;
  EXPECT_TRUE(testsupport::waitUntil(stackIdle(), 10s, 20ms));
  {
    Peer alice(GetParam());
    osip_message_t* msg = nullptr;
    ASSERT_EQ(alice.stack.message_build_request(&msg, "MESSAGE", callee.uri.c_str(), alice.uri("alice").c_str(),
                                                nullptr),
              0);
    ASSERT_GT(alice.stack.message_send_request(msg), 0);
    Event* e = bob.event_wait(20, 0);
    ASSERT_TRUE(e);
    EXPECT_EQ(bob.message_send_answer(e->tid, 200, nullptr), 0);
    Stack::event_free(e);
    EXPECT_TRUE(alice.wait(MESSAGE_ANSWERED));
  }  // alice's stack thread ends here: bob's is the only one left
  // The answered request lingers for its last timer (64*T1 on UDP): the thread sleeps until then.
  EXPECT_TRUE(testsupport::waitUntil(stackIdle(), 20s, 20ms));
  bob.quit();
}

// A request a user sends brings the sleeping stack thread's deadline forward (its first retransmission, T1 later on
// UDP) without waking it: the thread wakes once, when the retransmission is due, and sends it then.
TEST(WaitersOnUdp, ARequestMovesTheStackThreadsDeadlineWithoutWakingIt) {
  using namespace std::chrono_literals;
  Bare alice(IPPROTO_UDP);
  RawUdp silent;  // never answers
  ASSERT_TRUE(testsupport::waitUntil(testsupport::ThreadSleepsIn("sip stack", "epoll", 120ms), 10s, 20ms));
  long before = testsupport::ThreadWakeups("sip stack");
  osip_message_t* msg = nullptr;
  std::string to = "sip:bob@127.0.0.1:" + std::to_string(silent.port);
  ASSERT_EQ(alice.stack.message_build_request(&msg, "MESSAGE", to.c_str(), alice.uri.c_str(), nullptr), 0);
  ASSERT_GT(alice.stack.message_send_request(msg), 0);
  std::string first = silent.receive(5s), again = silent.receive(5s);
  long wakeups = testsupport::ThreadWakeups("sip stack") - before;
  EXPECT_FALSE(first.empty()) << "the request was not sent";
  EXPECT_EQ(again, first) << "no retransmission of the request";
  EXPECT_LE(wakeups, 1) << "the stack thread woke " << wakeups << " times before the first retransmission";
}

// A stack on UDP whose log notes which thread served each message it received ("sip stack" or another).
struct Served {
  explicit Served(int handOverMs) : stack([&] {
    Options o = fastOptions();
    o.handOverMs = handOverMs;
    return o;
  }()) {
    stack.set_log_callback([this](LogLevel, const std::string& text) {
      if (text.rfind("received from ", 0) != 0) return;
      char name[32] = {};
      pthread_getname_np(pthread_self(), name, sizeof(name));
      std::lock_guard<std::mutex> g(mu);
      std::string message = text.substr(text.find('\n') + 1);
      servedBy.push_back(message.substr(0, message.find(' ')) + " by " + name);
    });
    EXPECT_EQ(stack.init(), 0);
    EXPECT_EQ(stack.listen_addr(IPPROTO_UDP, "127.0.0.1", 0, AF_INET, 0), 0);
    port = stack.listening_port();
  }
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> g(mu);
    return servedBy;
  }
  // An INVITE from the raw peer at `fromPort`, its own transaction by `n`.
  std::string invite(int fromPort, int n) const {
    std::string me = "sip:bob@127.0.0.1:" + std::to_string(port), from = "127.0.0.1:" + std::to_string(fromPort);
    return "INVITE " + me + " SIP/2.0\r\nVia: SIP/2.0/UDP " + from + ";branch=z9hG4bKhand" + std::to_string(n) +
           "\r\nMax-Forwards: 70\r\nFrom: <sip:alice@" + from + ">;tag=h" + std::to_string(n) + "\r\nTo: <" + me +
           ">\r\nCall-ID: hand" + std::to_string(n) + "@127.0.0.1\r\nCSeq: 1 INVITE\r\nContact: <sip:alice@" + from +
           ">\r\nContent-Length: 0\r\n\r\n";
  }
  Stack stack;
  int port = 0;
  std::mutex mu;
  std::vector<std::string> servedBy;
};

// A user who has just taken an event and comes back to event_wait() serves what came meanwhile itself: the stack
// thread is not woken for it, so the request waits for the user (no 100 Trying before), and nobody but the user
// touches it.
TEST(WaitersOnUdp, AUserBackFromAnEventServesWhatCameMeanwhile) {
  using namespace std::chrono_literals;
  Served bob(60000);  // the stack thread would take over only after a minute
  RawUdp alice;
  alice.send(bob.invite(alice.port, 1), bob.port);
  Event* e = bob.stack.event_wait(5, 0);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->type, CALL_INVITE);
  Stack::event_free(e);
  ASSERT_EQ(alice.receive(5s).rfind("SIP/2.0 100", 0), 0u);
  ASSERT_TRUE(testsupport::waitUntil(testsupport::ThreadSleepsIn("sip stack", "epoll", 120ms), 10s, 20ms));

  alice.send(bob.invite(alice.port, 2), bob.port);  // while the user is away
  EXPECT_EQ(alice.receive(300ms), "") << "served before the user came back";
  e = bob.stack.event_wait(5, 0);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->type, CALL_INVITE);
  Stack::event_free(e);
  EXPECT_EQ(alice.receive(5s).rfind("SIP/2.0 100", 0), 0u);
  char me[32] = {};
  pthread_getname_np(pthread_self(), me, sizeof(me));
  ASSERT_EQ(bob.seen().size(), 2u);
  EXPECT_EQ(bob.seen()[1], std::string("INVITE by ") + me);
  bob.stack.quit();
}

// A user who took an event and stays away hands the sockets back to the stack thread after handOverMs: a request
// that comes then is served (100 Trying) without the user.
TEST(WaitersOnUdp, TheStackThreadTakesOverFromAUserWhoStaysAway) {
  using namespace std::chrono_literals;
  Served bob(50);
  RawUdp alice;
  alice.send(bob.invite(alice.port, 1), bob.port);
  Event* e = bob.stack.event_wait(5, 0);
  ASSERT_TRUE(e);
  Stack::event_free(e);
  ASSERT_EQ(alice.receive(5s).rfind("SIP/2.0 100", 0), 0u);
  alice.send(bob.invite(alice.port, 2), bob.port);
  EXPECT_EQ(alice.receive(5s).rfind("SIP/2.0 100", 0), 0u);
  ASSERT_EQ(bob.seen().size(), 2u);
  EXPECT_EQ(bob.seen()[1], "INVITE by sip stack");
  bob.stack.quit();
}

INSTANTIATE_TEST_SUITE_P(UdpAndTcp, Waiters, ::testing::Values(IPPROTO_UDP, IPPROTO_TCP),
                         [](const auto& info) { return info.param == IPPROTO_UDP ? "Udp" : "Tcp"; });

}  // namespace
}  // namespace sipua::test
