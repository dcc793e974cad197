// The stack against slow and silent parties: a name server that never answers, peers that misbehave.
#include <gtest/gtest.h>

#include <arpa/nameser.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "sipstack/tests/StackFixture.h"
#include "sipstack/tests/StackTesting.h"

namespace sipua::test {
namespace {

using namespace std::chrono_literals;

// A name server on 127.0.0.1 that counts the questions and answers each with one A record for 127.0.0.1, or, as a
// black hole, never answers.
class DnsServer {
 public:
  explicit DnsServer(bool answers) : answers_(answers) {
    thread_ = std::thread([this] {
      while (!stop_) {
        std::string q = raw.receive(20ms);
        if (q.size() < 12) continue;
        ++questions;
        if (!answers_) continue;
        std::string a = q;
        a[2] = static_cast<char>(0x81);  // a response, recursion desired
        a[3] = static_cast<char>(0x80);  // recursion available, no error
        a[6] = 0;
        a[7] = 1;                                          // one answer
        a[8] = a[9] = a[10] = a[11] = 0;                   // nothing else
        a += std::string("\xc0\x0c\x00\x01\x00\x01", 6);   // the question's name, A, IN
        a += std::string("\x00\x00\x00\x3c\x00\x04", 6);   // TTL 60, 4 bytes
        a += std::string("\x7f\x00\x00\x01", 4);           // 127.0.0.1
        raw.sendTo(a, lastPort());
      }
    });
  }
  ~DnsServer() {
    stop_ = true;
    thread_.join();
  }
  int lastPort() { return raw.lastFromPort; }
  RawUdp raw;
  std::atomic<int> questions{0};

 private:
  bool answers_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Answers every re-INVITE and acknowledges its own answers as the callee of a call.
void answerReInvites(Peer& p) {
  p.onEvent = [&p](const Event& e) {
    if (e.type == CALL_REINVITE) p.stack.call_send_answer(e.tid, 200, nullptr);
  };
}

struct LiveCall {
  int aCid = 0, aDid = 0, bDid = 0;
};

LiveCall callUp(Peer& a, Peer& b) {
  LiveCall c;
  osip_message_t* inv = nullptr;
  EXPECT_EQ(a.stack.call_build_initial_invite(&inv, b.uri("bob").c_str(), a.uri("alice").c_str(), nullptr, nullptr),
            0);
  c.aCid = a.stack.call_send_initial_invite(inv);
  auto in = b.wait(CALL_INVITE);
  if (!in) return c;
  c.bDid = in->did;
  EXPECT_EQ(b.stack.call_send_answer(in->tid, 200, nullptr), 0);
  auto answered = a.wait(CALL_ANSWERED);
  if (!answered) return c;
  c.aDid = answered->did;
  EXPECT_EQ(a.stack.call_send_ack(c.aDid, nullptr), 0);
  EXPECT_TRUE(b.wait(CALL_ACK));
  return c;
}

int sendMessage(Peer& from, const std::string& to) {
  osip_message_t* msg = nullptr;
  if (from.stack.message_build_request(&msg, "MESSAGE", to.c_str(), from.uri("alice").c_str(), nullptr) != 0)
    return -1;
  osip_message_set_content_type(msg, "text/plain");
  osip_message_set_body(msg, "hi", 2);
  return from.stack.message_send_request(msg);
}

TEST(HostileNetwork, SilentNameServerHoldsUpOnlyItsOwnRequest) {
  DnsServer blackHole(false);
  Peer alice, bob;
  StackTesting::useDnsServer(alice.stack, "127.0.0.1", blackHole.raw.port, 400);
  answerReInvites(bob);
  LiveCall c = callUp(alice, bob);
  ASSERT_GT(c.aDid, 0);

  // a request to a name: its look-up goes to the black hole, from another thread as a second user would send it
  int lost = 0;
  std::thread other([&] { lost = sendMessage(alice, "sip:carol@nowhere.test"); });
  ASSERT_TRUE(testsupport::waitUntil([&] { return blackHole.questions > 0; }));

  auto start = Clock::now();
  osip_message_t* re = nullptr;
  ASSERT_EQ(alice.stack.call_build_request(c.aDid, "INVITE", &re), 0);
  ASSERT_GT(alice.stack.call_send_request(c.aDid, re), 0);
  ASSERT_TRUE(alice.wait(CALL_ANSWERED, nullptr, 2s));
  EXPECT_LT(Clock::now() - start, 200ms) << "the re-INVITE waited for the name server";
  ASSERT_EQ(alice.stack.call_send_ack(c.aDid, nullptr), 0);

  start = Clock::now();
  ASSERT_EQ(alice.stack.call_terminate(c.aCid, c.aDid), 0);
  ASSERT_TRUE(alice.wait(CALL_RELEASED, nullptr, 2s));
  EXPECT_LT(Clock::now() - start, 200ms) << "the BYE waited for the name server";
  other.join();
  ASSERT_GT(lost, 0);

  // the failed look-up ends that request alone, long before its transaction would time out
  auto failed = alice.wait(MESSAGE_REQUESTFAILURE, [&](const Event& e) { return e.tid == lost; }, 5s);
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->response);
  EXPECT_TRUE(bob.wait(CALL_RELEASED));
  // the name is known to fail for a while: the next request to it fails at once, without asking again
  int asked = blackHole.questions;
  int again = sendMessage(alice, "sip:carol@nowhere.test");
  EXPECT_TRUE(alice.wait(MESSAGE_REQUESTFAILURE, [&](const Event& e) { return e.tid == again; }, 1s));
  EXPECT_EQ(blackHole.questions, asked);
}

TEST(HostileNetwork, NameIsLookedUpOnceAndItsRequestsGoOut) {
  DnsServer dns(true);
  Peer alice, bob;
  StackTesting::useDnsServer(alice.stack, "127.0.0.1", dns.raw.port, 2000);
  std::string to = "sip:bob@bob.test:" + std::to_string(bob.port);
  int first = sendMessage(alice, to);
  int second = sendMessage(alice, to);  // while the first look-up may still run
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  for (int i = 0; i < 2; ++i) {
    auto in = bob.wait(MESSAGE_NEW);
    ASSERT_TRUE(in);
    ASSERT_EQ(bob.stack.message_send_answer(in->tid, 200, nullptr), 0);
  }
  EXPECT_TRUE(alice.wait(MESSAGE_ANSWERED, [&](const Event& e) { return e.tid == first; }));
  EXPECT_TRUE(alice.wait(MESSAGE_ANSWERED, [&](const Event& e) { return e.tid == second; }));
  int third = sendMessage(alice, to);  // from the cache
  auto in = bob.wait(MESSAGE_NEW);
  ASSERT_TRUE(in);
  ASSERT_EQ(bob.stack.message_send_answer(in->tid, 200, nullptr), 0);
  EXPECT_TRUE(alice.wait(MESSAGE_ANSWERED, [&](const Event& e) { return e.tid == third; }));
  EXPECT_EQ(dns.questions, 1);
}

}  // namespace
}  // namespace sipua::test
