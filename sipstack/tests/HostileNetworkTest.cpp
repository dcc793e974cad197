// The stack against slow and silent parties: a name server that never answers, peers that misbehave.
#include <gtest/gtest.h>

#include <arpa/nameser.h>

#include <atomic>
#include <cstdio>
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

// Look-ups to a silent server hold up no request to a hosts-file name or a numeric address: those go at once.
TEST(HostileNetwork, HostsFileAndNumericDestinationsDoNotWaitForSilentLookUps) {
  DnsServer blackHole(false);
  Peer alice, bob;
  StackTesting::useDnsServer(alice.stack, "127.0.0.1", blackHole.raw.port, 10000);
  char hostsPath[] = "/tmp/quillet-hosts-XXXXXX";
  int fd = mkstemp(hostsPath);
  ASSERT_GE(fd, 0);
  std::string hosts = "127.0.0.1 bob.hosts.test\n";
  ASSERT_EQ(::write(fd, hosts.data(), hosts.size()), static_cast<ssize_t>(hosts.size()));
  ::close(fd);
  StackTesting::useHostsFile(alice.stack, hostsPath);
  for (const char* silent : {"sip:carol@hole1.test", "sip:carol@hole2.test", "sip:carol@hole3.test"})
    EXPECT_GT(sendMessage(alice, silent), 0);
  ASSERT_TRUE(testsupport::waitUntil([&] { return blackHole.questions >= 3; }));
  for (std::string host : {"bob.hosts.test", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    auto start = Clock::now();
    int tid = sendMessage(alice, "sip:bob@" + host + ":" + std::to_string(bob.port));
    ASSERT_GT(tid, 0);
    auto in = bob.wait(MESSAGE_NEW, nullptr, 5s);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    ASSERT_TRUE(in);
    std::printf("[          ] MESSAGE to %s arrived after %lld ms\n", host.c_str(), static_cast<long long>(took.count()));
    EXPECT_LT(took, 1s) << "waited for the silent look-ups";
    ASSERT_EQ(bob.stack.message_send_answer(in->tid, 200, nullptr), 0);
    EXPECT_TRUE(alice.wait(MESSAGE_ANSWERED, [&](const Event& e) { return e.tid == tid; }));
  }
  ::unlink(hostsPath);
}

// Stopping the stack while a look-up waits for a silent server ends the wait: quit() does not sit out the server's
// time-out, and nothing is left running.
TEST(HostileNetwork, QuitDuringALookUpReturnsAtOnce) {
  DnsServer blackHole(false);
  Peer alice;
  StackTesting::useDnsServer(alice.stack, "127.0.0.1", blackHole.raw.port, 30000);
  EXPECT_GT(sendMessage(alice, "sip:carol@nowhere.test"), 0);
  ASSERT_TRUE(testsupport::waitUntil([&] { return blackHole.questions > 0; }));
  auto start = Clock::now();
  alice.stack.quit();
  EXPECT_LT(Clock::now() - start, 5s);
  // and it starts again
  ASSERT_EQ(alice.stack.init(), 0);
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

// TCP sockets for the hostile side: a listener that accepts and never reads, one that never accepts, clients.
int tcpListener(int backlog, int rcvbuf) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (rcvbuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  ::listen(fd, backlog);
  return fd;
}

int portOf(int fd) {
  sockaddr_in sa{};
  socklen_t sl = sizeof(sa);
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &sl);
  return ntohs(sa.sin_port);
}

// A client connection from `fromIp` (any 127.x address is this machine) to 127.0.0.1:port; -1 when refused.
int tcpClient(const char* fromIp, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in me{};
  me.sin_family = AF_INET;
  inet_pton(AF_INET, fromIp, &me.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof(me));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True when the peer closed the connection (EOF or reset) within the deadline.
bool closedByPeer(int fd, std::chrono::milliseconds deadline) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(deadline.count())) <= 0) return false;
  char c;
  return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

TEST(HostileNetwork, TcpPeersThatNeverReadOrAcceptDoNotDelayACall) {
  Peer alice(IPPROTO_TCP), bob(IPPROTO_TCP);
  int sink = tcpListener(8, 2048);  // accepts (in the kernel) and never reads
  int stuck = tcpListener(0, 0);    // never accepts: once its queue is full, connects hang
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(portOf(stuck)));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    fillers.push_back(fd);
  }
  // the sink takes nothing: the kernel's buffers fill, then the connection's queue, then sends fail, each at once
  std::string body(32000, 'x');
  std::string toSink = "sip:sink@127.0.0.1:" + std::to_string(portOf(sink)) + ";transport=tcp";
  auto slowest = Clock::duration::zero();
  for (int i = 0; i < 2000 && alice.count(MESSAGE_REQUESTFAILURE) == 0; ++i) {
    osip_message_t* msg = nullptr;
    ASSERT_EQ(alice.stack.message_build_request(&msg, "MESSAGE", toSink.c_str(), alice.uri("alice").c_str(), nullptr),
              0);
    osip_message_set_content_type(msg, "text/plain");
    osip_message_set_body(msg, body.data(), body.size());
    auto before = Clock::now();
    alice.stack.message_send_request(msg);
    slowest = std::max(slowest, Clock::now() - before);
  }
  EXPECT_TRUE(alice.wait(MESSAGE_REQUESTFAILURE, nullptr, 2s)) << "the queue toward the sink has no bound";
  auto before = Clock::now();
  EXPECT_GT(sendMessage(alice, "sip:stuck@127.0.0.1:" + std::to_string(portOf(stuck)) + ";transport=tcp"), 0);
  slowest = std::max(slowest, Clock::now() - before);
  // A send or a call that waited on these peers would wait for the kernel's first retry of the connect (1 s) or for
  // good: the bounds leave what lies below that to a loaded machine (a thread under ThreadSanitizer that is not
  // scheduled for a few hundred milliseconds).
  EXPECT_LT(slowest, 1s) << "a send waited for a peer that does not take what is sent";

  auto start = Clock::now();
  LiveCall c = callUp(alice, bob);
  ASSERT_GT(c.aDid, 0);
  ASSERT_EQ(alice.stack.call_terminate(c.aCid, c.aDid), 0);
  EXPECT_TRUE(alice.wait(CALL_RELEASED, nullptr, 2s));
  EXPECT_LT(Clock::now() - start, 1s) << "the call waited for the stuck peers";
  for (int fd : fillers) ::close(fd);
  ::close(sink);
  ::close(stuck);
}

TEST(HostileNetwork, ConnectionFloodFromOneAddressLeavesRoomForOthers) {
  Options o = fastOptions();
  o.tcpIdleMs = 300;
  Peer alice(IPPROTO_TCP, o), bob(IPPROTO_TCP);
  std::vector<int> flood;
  // the flood comes in waves no larger than the listen queue: a wave beyond it would leave connections half-open in
  // the kernel, retried at its own pace, and what is measured here is the stack, not the kernel's retries
  for (int wave = 0; wave < 10; ++wave) {
    for (int i = 0; i < 30; ++i) {
      int fd = tcpClient("127.0.0.2", alice.port);
      if (fd >= 0) flood.push_back(fd);
    }
    ASSERT_FALSE(flood.empty());
    // the stack keeps only a few from that address: the others are closed at once
    EXPECT_TRUE(closedByPeer(flood.back(), 2s)) << "wave " << wave;
  }
  // bob, from another address, still gets through
  LiveCall c = callUp(bob, alice);
  ASSERT_GT(c.aDid, 0);
  ASSERT_EQ(bob.stack.call_terminate(c.aCid, c.aDid), 0);
  EXPECT_TRUE(bob.wait(CALL_RELEASED));
  // the ones it kept are closed once idle
  EXPECT_TRUE(closedByPeer(flood.front(), 5s));
  for (int fd : flood) ::close(fd);
}

// A connection a peer opened and left silent is closed at the idle limit even when nothing else happens in the
// stack: the stack thread sleeps until that deadline rather than looking now and then.
TEST(HostileNetwork, SilentConnectionIsClosedWhenNothingElseWakesTheStack) {
  Options o = fastOptions();
  o.tcpIdleMs = 300;
  Stack quiet(o);  // nobody waits for its events
  ASSERT_EQ(quiet.init(), 0);
  ASSERT_EQ(quiet.listen_addr(IPPROTO_TCP, "127.0.0.1", 0, AF_INET, 0), 0);
  int fd = tcpClient("127.0.0.1", quiet.listening_port());
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(closedByPeer(fd, 5s));
  ::close(fd);
  quiet.quit();
}

}  // namespace
}  // namespace sipua::test
