// Calls between two stacks on 127.0.0.1, and a hand-driven callee where timing matters.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "sipstack/tests/StackFixture.h"
#include "sipstack/tests/StackTesting.h"

namespace sipua::test {
namespace {

const char* kSdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n";
const char* kSdpHold =
    "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\na=sendonly\r\n";

void setSdp(osip_message_t* m, const char* sdp) {
  osip_message_set_body(m, sdp, strlen(sdp));
  osip_message_set_content_type(m, "application/sdp");
}

int sdpPort(sdp_message_t* sdp) {
  if (!sdp) return -1;
  int port = atoi(sdp_message_m_port_get(sdp, 0));
  sdp_message_free(sdp);
  return port;
}

// `a` calls `b` without SDP; gives the caller's cid and returns the callee's CALL_INVITE (null if none came).
std::shared_ptr<Event> dial(Peer& a, Peer& b, int* cid = nullptr) {
  osip_message_t* inv = nullptr;
  EXPECT_EQ(a.stack.call_build_initial_invite(&inv, b.uri("bob").c_str(), a.uri("alice").c_str(), nullptr, nullptr),
            0);
  int c = a.stack.call_send_initial_invite(inv);
  if (cid) *cid = c;
  return b.wait(CALL_INVITE);
}

struct Established {
  int aCid = 0, aDid = 0;  // caller side
  int bCid = 0, bDid = 0;  // callee side
};

// Invites `to`, rings, answers with SDP and acknowledges.
Established establish(Peer& a, Peer& b, const std::string& route = "") {
  Established e;
  osip_message_t* inv = nullptr;
  EXPECT_EQ(a.stack.call_build_initial_invite(&inv, b.uri("bob").c_str(), a.uri("alice").c_str(),
                                              route.empty() ? nullptr : route.c_str(), "hello"),
            0);
  setSdp(inv, kSdp);
  e.aCid = a.stack.call_send_initial_invite(inv);
  EXPECT_GT(e.aCid, 0);
  auto in = b.wait(CALL_INVITE);
  if (!in) return e;
  e.bCid = in->cid;
  e.bDid = in->did;
  EXPECT_GT(e.bDid, 0);
  EXPECT_EQ(header(in->request, "subject"), "hello");
  EXPECT_EQ(b.stack.call_send_answer(in->tid, 180, nullptr), 0);
  auto ringing = a.wait(CALL_RINGING);
  EXPECT_TRUE(ringing);
  if (ringing) {
    EXPECT_GT(ringing->did, 0);
  }
  osip_message_t* ok = nullptr;
  EXPECT_EQ(b.stack.call_build_answer(in->tid, 200, &ok), 0);
  setSdp(ok, kSdp);
  EXPECT_EQ(b.stack.call_send_answer(in->tid, 200, ok), 0);
  auto answered = a.wait(CALL_ANSWERED);
  if (!answered) return e;
  e.aDid = answered->did;
  EXPECT_EQ(answered->cid, e.aCid);
  if (ringing) {
    EXPECT_EQ(answered->did, ringing->did);
  }
  EXPECT_EQ(a.stack.call_send_ack(e.aDid, nullptr), 0);
  EXPECT_TRUE(b.wait(CALL_ACK));
  return e;
}

class CallsOverTransport : public ::testing::TestWithParam<int> {};

TEST_P(CallsOverTransport, CallRingAnswerHangUpFromEitherSide) {
  for (bool callerHangsUp : {true, false}) {
    SCOPED_TRACE(callerHangsUp ? "caller hangs up" : "callee hangs up");
    Peer alice(GetParam()), bob(GetParam());
    Established e = establish(alice, bob);
    ASSERT_GT(e.aDid, 0);
    EXPECT_EQ(sdpPort(alice.stack.get_remote_sdp(e.aDid)), 4000);
    EXPECT_EQ(sdpPort(alice.stack.get_local_sdp(e.aDid)), 4000);
    EXPECT_EQ(sdpPort(bob.stack.get_remote_sdp(e.bDid)), 4000);
    Peer& closer = callerHangsUp ? alice : bob;
    Peer& other = callerHangsUp ? bob : alice;
    ASSERT_EQ(closer.stack.call_terminate(callerHangsUp ? e.aCid : e.bCid, callerHangsUp ? e.aDid : e.bDid), 0);
    auto closed = other.wait(CALL_CLOSED);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->cid, callerHangsUp ? e.bCid : e.aCid);
    auto r1 = closer.wait(CALL_RELEASED);
    auto r2 = other.wait(CALL_RELEASED);
    ASSERT_TRUE(r1 && r2);
    EXPECT_EQ(r1->cid, callerHangsUp ? e.aCid : e.bCid);
    EXPECT_EQ(alice.stack.call_terminate(e.aCid, e.aDid), OSIP_NOTFOUND);
  }
}

// Each event carries the request of its transaction and the answer that made it, whole, also where the transaction
// ended with that answer and gave its own messages to the event: the caller's INVITE and 200, BYE and 200, the
// callee's BYE. Under the address sanitizer a message both the event and the transaction freed would fail here.
TEST_P(CallsOverTransport, EventsCarryTheRequestAndAnswerOfTheirTransaction) {
  Peer alice(GetParam()), bob(GetParam());
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    osip_message_t* inv = nullptr;
    ASSERT_EQ(alice.stack.call_build_initial_invite(&inv, bob.uri("bob").c_str(), alice.uri("alice").c_str(), nullptr,
                                                    "hello"),
              0);
    setSdp(inv, kSdp);
    const int aCid = alice.stack.call_send_initial_invite(inv);
    auto in = bob.wait(CALL_INVITE);
    ASSERT_TRUE(in && in->request);
    EXPECT_EQ(header(in->request, "subject"), "hello");
    EXPECT_EQ(bodyOf(in->request), kSdp);
    ASSERT_EQ(bob.stack.call_send_answer(in->tid, 180, nullptr), 0);
    auto ringing = alice.wait(CALL_RINGING);
    osip_message_t* ok = nullptr;
    ASSERT_EQ(bob.stack.call_build_answer(in->tid, 200, &ok), 0);
    setSdp(ok, kSdp);
    ASSERT_EQ(bob.stack.call_send_answer(in->tid, 200, ok), 0);
    auto answered = alice.wait(CALL_ANSWERED);
    ASSERT_TRUE(ringing && ringing->request && ringing->response);
    EXPECT_STREQ(ringing->request->sip_method, "INVITE");
    EXPECT_EQ(ringing->response->status_code, 180);
    ASSERT_TRUE(answered && answered->request && answered->response);
    EXPECT_EQ(answered->cid, aCid);
    EXPECT_STREQ(answered->request->sip_method, "INVITE");
    EXPECT_EQ(header(answered->request, "subject"), "hello");
    EXPECT_EQ(bodyOf(answered->request), kSdp);
    EXPECT_EQ(answered->response->status_code, 200);
    EXPECT_EQ(bodyOf(answered->response), kSdp);
    const std::string callId = answered->request->call_id->number;
    EXPECT_STREQ(answered->response->call_id->number, callId.c_str());
    ASSERT_EQ(alice.stack.call_send_ack(answered->did, nullptr), 0);
    ASSERT_TRUE(bob.wait(CALL_ACK));

    ASSERT_EQ(alice.stack.call_terminate(aCid, answered->did), 0);
    auto closed = bob.wait(CALL_CLOSED);
    ASSERT_TRUE(closed && closed->request);
    EXPECT_STREQ(closed->request->sip_method, "BYE");
    EXPECT_STREQ(closed->request->call_id->number, callId.c_str());
    auto byeAnswered = alice.wait(CALL_MESSAGE_ANSWERED);
    ASSERT_TRUE(byeAnswered && byeAnswered->request && byeAnswered->response);
    EXPECT_STREQ(byeAnswered->request->sip_method, "BYE");
    EXPECT_EQ(byeAnswered->response->status_code, 200);
    EXPECT_STREQ(byeAnswered->response->cseq->method, "BYE");
    EXPECT_STREQ(byeAnswered->response->call_id->number, callId.c_str());
    ASSERT_TRUE(alice.wait(CALL_RELEASED));
    ASSERT_TRUE(bob.wait(CALL_RELEASED));
  }
}

INSTANTIATE_TEST_SUITE_P(UdpAndTcp, CallsOverTransport, ::testing::Values(IPPROTO_UDP, IPPROTO_TCP),
                         [](const auto& info) { return info.param == IPPROTO_UDP ? "Udp" : "Tcp"; });

TEST(Calls, CancelAfterRingingEndsBothSides) {
  Peer alice, bob;
  int cid = 0;
  auto in = dial(alice, bob, &cid);
  ASSERT_TRUE(in);
  ASSERT_EQ(bob.stack.call_send_answer(in->tid, 180, nullptr), 0);
  ASSERT_TRUE(alice.wait(CALL_RINGING));
  ASSERT_EQ(alice.stack.call_terminate(cid, 0), 0);
  auto cancelled = bob.wait(CALL_CANCELLED);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->cid, in->cid);
  auto failed = alice.wait(CALL_REQUESTFAILURE);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->response->status_code, 487);
  EXPECT_TRUE(alice.wait(CALL_RELEASED));
  EXPECT_TRUE(bob.wait(CALL_RELEASED));
  // the answer that comes too late is refused
  EXPECT_LT(bob.stack.call_send_answer(in->tid, 200, nullptr), 0);
}

TEST(Calls, CancelBeforeAnyProvisionalWaitsForIt) {
  Peer alice;
  RawUdp callee;
  osip_message_t* inv = nullptr;
  std::string to = "sip:bob@127.0.0.1:" + std::to_string(callee.port);
  ASSERT_EQ(alice.stack.call_build_initial_invite(&inv, to.c_str(), alice.uri("alice").c_str(), nullptr, nullptr), 0);
  int cid = alice.stack.call_send_initial_invite(inv);
  std::string invite = callee.receive(std::chrono::seconds(5));
  ASSERT_EQ(invite.rfind("INVITE ", 0), 0u);
  ASSERT_EQ(alice.stack.call_terminate(cid, 0), 0);
  // answer with 100 built from the INVITE's headers: only now may the CANCEL go out
  auto headerLine = [&](const std::string& msg, const std::string& name) {
    size_t p = msg.find("\r\n" + name + ": ");
    return msg.substr(p + 2, msg.find("\r\n", p + 2) - p - 2);
  };
  std::string common = headerLine(invite, "Via") + "\r\n" + headerLine(invite, "From") + "\r\n" +
                       headerLine(invite, "To") + "\r\n" + headerLine(invite, "Call-ID") + "\r\n";
  std::string trying = "SIP/2.0 100 Trying\r\n" + common + headerLine(invite, "CSeq") + "\r\nContent-Length: 0\r\n\r\n";
  callee.send(trying, alice.port);
  std::string cancel;
  for (int i = 0; i < 10; ++i) {  // INVITE retransmissions may come first
    cancel = callee.receive(std::chrono::seconds(5));
    if (cancel.rfind("CANCEL ", 0) == 0) break;
  }
  ASSERT_EQ(cancel.rfind("CANCEL ", 0), 0u);
  EXPECT_EQ(headerLine(cancel, "Via"), headerLine(invite, "Via"));
  callee.send("SIP/2.0 200 OK\r\n" + headerLine(cancel, "Via") + "\r\n" + headerLine(cancel, "From") + "\r\n" +
                  headerLine(cancel, "To") + "\r\n" + headerLine(cancel, "Call-ID") + "\r\n" +
                  headerLine(cancel, "CSeq") + "\r\nContent-Length: 0\r\n\r\n",
              alice.port);
  std::string to487 = headerLine(invite, "To") + ";tag=callee1";
  callee.send("SIP/2.0 487 Request Terminated\r\n" + headerLine(invite, "Via") + "\r\n" + headerLine(invite, "From") +
                  "\r\n" + to487 + "\r\n" + headerLine(invite, "Call-ID") + "\r\n" + headerLine(invite, "CSeq") +
                  "\r\nContent-Length: 0\r\n\r\n",
              alice.port);
  auto released = alice.wait(CALL_RELEASED);
  ASSERT_TRUE(released);
  EXPECT_EQ(released->cid, cid);
}

// The callee side written by hand, for the exchanges whose order the test must control.
class HandCallee {
 public:
  std::string invite;
  static std::string line(const std::string& msg, const std::string& name) {
    size_t p = msg.find("\r\n" + name + ": ");
    return p == std::string::npos ? std::string() : msg.substr(p + 2, msg.find("\r\n", p + 2) - p - 2);
  }
  // Next message that starts with `start` (retransmissions of others are skipped).
  std::string next(const std::string& start) {
    for (int i = 0; i < 20; ++i) {
      std::string m = raw.receive(std::chrono::seconds(5));
      if (m.empty()) return m;
      if (m.rfind(start, 0) == 0) return m;
    }
    return {};
  }
  void answer(const std::string& req, const std::string& status, int toPort, const std::string& extra = "") {
    std::string to = line(req, "To");
    if (to.find("tag=") == std::string::npos) to += ";tag=hand1";
    raw.send("SIP/2.0 " + status + "\r\n" + line(req, "Via") + "\r\n" + line(req, "From") + "\r\n" + to + "\r\n" +
                 line(req, "Call-ID") + "\r\n" + line(req, "CSeq") + "\r\n" + extra + "Content-Length: 0\r\n\r\n",
             toPort);
  }
  std::string uri() const { return "sip:bob@127.0.0.1:" + std::to_string(raw.port); }
  RawUdp raw;
};

TEST(Calls, RepeatedOkGetsTheSameAckAgain) {
  Peer alice;
  HandCallee bob;
  alice.onEvent = [&](const Event& e) {
    if (e.type == CALL_ANSWERED) alice.stack.call_send_ack(e.did, nullptr);
  };
  osip_message_t* inv = nullptr;
  ASSERT_EQ(alice.stack.call_build_initial_invite(&inv, bob.uri().c_str(), alice.uri("alice").c_str(), nullptr, nullptr),
            0);
  alice.stack.call_send_initial_invite(inv);
  std::string invite = bob.next("INVITE ");
  ASSERT_FALSE(invite.empty());
  std::string contact = "Contact: <" + bob.uri() + ">\r\n";
  bob.answer(invite, "200 OK", alice.port, contact);
  std::string ack1 = bob.next("ACK ");
  ASSERT_FALSE(ack1.empty());
  EXPECT_EQ(HandCallee::line(ack1, "CSeq"), "CSeq: 1 ACK");
  bob.answer(invite, "200 OK", alice.port, contact);  // as if the ACK had been lost
  std::string ack2 = bob.next("ACK ");
  EXPECT_EQ(ack2, ack1);
  // The event is recorded after its handler sent the first ACK: wait for it before counting.
  ASSERT_TRUE(alice.wait(CALL_ANSWERED));
  EXPECT_EQ(alice.count(CALL_ANSWERED), 1);
}

// A callee on TCP that writes its 180 and its 200 at once: the caller's stack reads both in one go and runs them on
// the INVITE's transaction one after the other. The ringing event keeps its own 180 although the 200 that follows
// replaces it in the transaction, which then ends and gives the 200 and the INVITE to the answered event.
TEST(Calls, RingingAndAnswerReadTogetherEachReachTheApplicationWhole) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t sl = sizeof(sa);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &sl);
  const std::string bobUri = "sip:bob@127.0.0.1:" + std::to_string(ntohs(sa.sin_port)) + ";transport=tcp";

  Peer alice(IPPROTO_TCP);
  osip_message_t* inv = nullptr;
  ASSERT_EQ(alice.stack.call_build_initial_invite(&inv, bobUri.c_str(), alice.uri("alice").c_str(), nullptr, nullptr),
            0);
  int cid = alice.stack.call_send_initial_invite(inv);
  ASSERT_GT(cid, 0);
  pollfd p{listener, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  int conn = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(conn, 0);
  std::string invite;
  while (invite.find("\r\n\r\n") == std::string::npos) {  // no body
    pollfd c{conn, POLLIN, 0};
    ASSERT_EQ(::poll(&c, 1, 5000), 1);
    char buf[4096];
    ssize_t n = ::recv(conn, buf, sizeof(buf), 0);
    ASSERT_GT(n, 0);
    invite.append(buf, static_cast<size_t>(n));
  }
  std::string common = HandCallee::line(invite, "Via") + "\r\n" + HandCallee::line(invite, "From") + "\r\n" +
                       HandCallee::line(invite, "To") + ";tag=tcp1\r\n" + HandCallee::line(invite, "Call-ID") +
                       "\r\n" + HandCallee::line(invite, "CSeq") + "\r\nContact: <" + bobUri + ">\r\n";
  std::string both = "SIP/2.0 180 Ringing\r\n" + common + "Content-Length: 0\r\n\r\n" + "SIP/2.0 200 OK\r\n" +
                     common + "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(strlen(kSdp)) +
                     "\r\n\r\n" + kSdp;
  ASSERT_EQ(::send(conn, both.data(), both.size(), 0), static_cast<ssize_t>(both.size()));

  auto ringing = alice.wait(CALL_RINGING);
  auto answered = alice.wait(CALL_ANSWERED);
  ASSERT_TRUE(ringing && ringing->request && ringing->response);
  ASSERT_TRUE(answered && answered->request && answered->response);
  EXPECT_EQ(ringing->response->status_code, 180);
  EXPECT_EQ(bodyOf(ringing->response), "");
  EXPECT_STREQ(ringing->request->sip_method, "INVITE");
  EXPECT_EQ(answered->response->status_code, 200);
  EXPECT_EQ(bodyOf(answered->response), kSdp);
  EXPECT_STREQ(answered->request->sip_method, "INVITE");
  EXPECT_EQ(answered->cid, cid);
  ::close(conn);
  ::close(listener);
}

TEST(Calls, OkAfterCancelIsAcknowledgedAndHungUp) {
  Peer alice;
  HandCallee bob;
  osip_message_t* inv = nullptr;
  ASSERT_EQ(alice.stack.call_build_initial_invite(&inv, bob.uri().c_str(), alice.uri("alice").c_str(), nullptr, nullptr),
            0);
  int cid = alice.stack.call_send_initial_invite(inv);
  std::string invite = bob.next("INVITE ");
  ASSERT_FALSE(invite.empty());
  bob.answer(invite, "180 Ringing", alice.port);
  ASSERT_TRUE(alice.wait(CALL_RINGING));
  ASSERT_EQ(alice.stack.call_terminate(cid, 0), 0);
  std::string cancel = bob.next("CANCEL ");
  ASSERT_FALSE(cancel.empty());
  // the callee answered before it saw the CANCEL
  bob.answer(cancel, "481 Call Does Not Exist", alice.port);
  bob.answer(invite, "200 OK", alice.port, "Contact: <" + bob.uri() + ">\r\n");
  EXPECT_FALSE(bob.next("ACK ").empty());
  std::string bye = bob.next("BYE ");
  ASSERT_FALSE(bye.empty());
  bob.answer(bye, "200 OK", alice.port);
  EXPECT_TRUE(alice.wait(CALL_RELEASED));
  EXPECT_EQ(alice.count(CALL_ANSWERED), 0);
}

// Hanging up before the callee has answered anything: the CANCEL must wait for a provisional answer, which may
// never come, but the application hears of the release at once. What comes later is handled without it: a 1xx
// gets the CANCEL, a 2xx its ACK and a BYE, and no second event about the call reaches the application.
TEST(Calls, HangUpBeforeAnyAnswerIsReleasedAtOnce) {
  for (const char* late : {"180 Ringing", "200 OK"}) {
    SCOPED_TRACE(late);
    Options o = fastOptions();
    o.t1Ms = 500;  // the real timers: the INVITE would run 32 s
    o.t2Ms = 4000;
    o.secondMs = 1000;
    Peer alice(IPPROTO_UDP, o);
    HandCallee bob;
    osip_message_t* inv = nullptr;
    ASSERT_EQ(
        alice.stack.call_build_initial_invite(&inv, bob.uri().c_str(), alice.uri("alice").c_str(), nullptr, nullptr),
        0);
    int cid = alice.stack.call_send_initial_invite(inv);
    std::string invite = bob.next("INVITE ");
    ASSERT_FALSE(invite.empty());
    ASSERT_EQ(bob.next("INVITE "), invite);  // T1 later, still unanswered
    auto hungUp = std::chrono::steady_clock::now();
    ASSERT_EQ(alice.stack.call_terminate(cid, 0), 0);
    auto released = alice.wait(CALL_RELEASED, nullptr, std::chrono::seconds(2));
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - hungUp);
    ASSERT_TRUE(released);
    EXPECT_EQ(released->cid, cid);
    std::printf("[          ] release reached the application %lld ms after the hang-up\n",
                static_cast<long long>(took.count()));
    EXPECT_LT(took, std::chrono::seconds(2));  // far from timer B's 32 s
    EXPECT_EQ(alice.stack.call_terminate(cid, 0), OSIP_NOTFOUND);

    if (std::string(late).rfind("180", 0) == 0) {
      bob.answer(invite, late, alice.port);
      std::string cancel = bob.next("CANCEL ");
      ASSERT_FALSE(cancel.empty());
      bob.answer(cancel, "200 OK", alice.port);
      bob.answer(invite, "487 Request Terminated", alice.port);
      EXPECT_FALSE(bob.next("ACK ").empty());
    } else {
      bob.answer(invite, late, alice.port, "Contact: <" + bob.uri() + ">\r\n");
      EXPECT_FALSE(bob.next("ACK ").empty());
      std::string bye = bob.next("BYE ");
      ASSERT_FALSE(bye.empty());
      bob.answer(bye, "200 OK", alice.port);
    }
    // A request from the callee after all that: once the application has it, the stack has handled what came before.
    std::string probe = "MESSAGE sip:alice@127.0.0.1:" + std::to_string(alice.port) +
                        " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(bob.raw.port) +
                        ";branch=z9hG4bKprobe1\r\nFrom: <sip:bob@127.0.0.1>;tag=p1\r\nTo: <sip:alice@127.0.0.1>\r\n"
                        "Call-ID: probe1\r\nCSeq: 1 MESSAGE\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    bob.raw.send(probe, alice.port);
    ASSERT_TRUE(alice.wait(MESSAGE_NEW));
    EXPECT_EQ(alice.types(), (std::vector<EventType>{CALL_RELEASED, MESSAGE_NEW}));
  }
}

TEST(Calls, SecondForkAnswerOpensASecondDialog) {
  Peer alice;
  HandCallee bob;
  alice.onEvent = [&](const Event& e) {
    if (e.type == CALL_ANSWERED) alice.stack.call_send_ack(e.did, nullptr);
  };
  osip_message_t* inv = nullptr;
  ASSERT_EQ(alice.stack.call_build_initial_invite(&inv, bob.uri().c_str(), alice.uri("alice").c_str(), nullptr, nullptr),
            0);
  int cid = alice.stack.call_send_initial_invite(inv);
  std::string invite = bob.next("INVITE ");
  ASSERT_FALSE(invite.empty());
  std::string contact = "Contact: <" + bob.uri() + ">\r\n";
  bob.answer(invite, "200 OK", alice.port, contact);
  ASSERT_FALSE(bob.next("ACK ").empty());
  // a second phone behind a forking proxy answers too, with its own tag
  std::string forked = invite;
  std::string to = HandCallee::line(invite, "To");
  forked.replace(forked.find(to), to.size(), to + ";tag=fork2");
  bob.answer(forked, "200 OK", alice.port, contact);
  ASSERT_FALSE(bob.next("ACK ").empty());
  auto first = alice.wait(CALL_ANSWERED);
  auto second = alice.wait(CALL_ANSWERED);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->cid, cid);
  EXPECT_EQ(second->cid, cid);
  EXPECT_NE(first->did, second->did);
}

TEST(Calls, PeerChallengeGetsNoAccountDigest) {
  Peer alice;
  HandCallee bob;
  // credentials without realm: meant for the account's own servers, never for a call peer
  ASSERT_EQ(alice.stack.add_authentication_info("alice@127.0.0.1", "alice", "secret", nullptr, ""), 0);
  alice.onEvent = [&](const Event& e) {
    if (e.type == CALL_ANSWERED) alice.stack.call_send_ack(e.did, nullptr);
  };
  osip_message_t* inv = nullptr;
  ASSERT_EQ(alice.stack.call_build_initial_invite(&inv, bob.uri().c_str(), "sip:alice@127.0.0.1", nullptr, nullptr), 0);
  int cid = alice.stack.call_send_initial_invite(inv);
  std::string invite = bob.next("INVITE ");
  ASSERT_FALSE(invite.empty());
  bob.answer(invite, "200 OK", alice.port, "Contact: <" + bob.uri() + ">\r\n");
  auto answered = alice.wait(CALL_ANSWERED);
  ASSERT_TRUE(answered);
  ASSERT_FALSE(bob.next("ACK ").empty());
  ASSERT_EQ(alice.stack.call_terminate(cid, answered->did), 0);
  std::string bye = bob.next("BYE ");
  ASSERT_FALSE(bye.empty());
  bob.answer(bye, "401 Unauthorized", alice.port, "WWW-Authenticate: Digest realm=\"127.0.0.1\", nonce=\"x\"\r\n");
  auto failed = alice.wait(CALL_MESSAGE_REQUESTFAILURE);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->response->status_code, 401);
  // released without a second BYE: a retry would have kept the call alive
  EXPECT_TRUE(alice.wait(CALL_RELEASED));
}

// The account's password answers only the servers it was configured with, the registrar and the outbound proxy. A
// peer reached directly gets no digest, even when it names the registrar's realm, with or without a realm given
// with the credentials.
TEST(Calls, OnlyTheRegistrarAndTheOutboundProxyGetTheAccountDigest) {
  enum Where { kRegistrar, kProxy, kDirect };
  struct Row {
    const char* name;
    Where where;
    const char* realm;
    bool answered;
  };
  const Row rows[] = {
      {"registrar", kRegistrar, "test", true},
      {"outbound proxy", kProxy, "test", true},
      {"direct peer, registrar's realm", kDirect, "test", false},
      {"direct peer, other realm", kDirect, "other", false},
  };
  struct HostsFile {
    HostsFile() {
      int fd = mkstemp(path);
      std::string line = "127.0.0.1 registrar.test\n";
      if (fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) ::close(fd);
    }
    ~HostsFile() { ::unlink(path); }
    char path[32] = "/tmp/quillet-hosts-XXXXXX";
  } hosts;
  // the next request that is not a repeat of `before` (a retransmission may still be on its way)
  auto nextNew = [](HandCallee& h, const std::string& start, const std::string& before) {
    for (int i = 0; i < 20; ++i)
      if (std::string m = h.next(start); m != before) return m;
    return std::string();
  };
  for (const char* credRealm : {"test", ""}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + ", credentials for realm \"" + credRealm + "\"");
      Peer alice;
      HandCallee registrar, other;
      ASSERT_EQ(alice.stack.add_authentication_info("alice@127.0.0.1", "alice", "secret", nullptr, credRealm), 0);
      // registered first, so the registrar and its realm are known; the registrar by name, the call to it by address
      StackTesting::useHostsFile(alice.stack, hosts.path);
      osip_message_t* reg = nullptr;
      std::string registrarUri = "sip:registrar.test:" + std::to_string(registrar.raw.port);
      int rid = alice.stack.register_build_initial_register("<sip:alice@127.0.0.1>", registrarUri.c_str(), nullptr,
                                                            600, &reg);
      ASSERT_GT(rid, 0);
      ASSERT_EQ(alice.stack.register_send_register(rid, reg), 0);
      std::string r1 = registrar.next("REGISTER ");
      ASSERT_FALSE(r1.empty());
      registrar.answer(r1, "401 Unauthorized", alice.port, "WWW-Authenticate: Digest realm=\"test\", nonce=\"r1\"\r\n");
      std::string r2 = nextNew(registrar, "REGISTER ", r1);
      ASSERT_NE(r2.find("Authorization: Digest"), std::string::npos);
      registrar.answer(r2, "200 OK", alice.port);
      ASSERT_TRUE(alice.wait(REGISTRATION_SUCCESS));

      HandCallee& callee = row.where == kRegistrar ? registrar : other;
      std::string route = row.where == kProxy ? "<sip:127.0.0.1:" + std::to_string(other.raw.port) + ";lr>" : "";
      std::string to = row.where == kProxy ? "sip:bob@far.invalid" : callee.uri();
      osip_message_t* inv = nullptr;
      ASSERT_EQ(alice.stack.call_build_initial_invite(&inv, to.c_str(), "sip:alice@127.0.0.1",
                                                      route.empty() ? nullptr : route.c_str(), nullptr),
                0);
      int cid = alice.stack.call_send_initial_invite(inv);
      std::string invite = callee.next("INVITE ");
      ASSERT_FALSE(invite.empty());
      callee.answer(invite, "407 Proxy Authentication Required", alice.port,
                    std::string("Proxy-Authenticate: Digest realm=\"") + row.realm + "\", nonce=\"i1\"\r\n");
      if (row.answered) {
        std::string retried = nextNew(callee, "INVITE ", invite);
        ASSERT_NE(retried.find("Proxy-Authorization: Digest"), std::string::npos);
        callee.answer(retried, "486 Busy Here", alice.port);
      }
      // unanswered, the call ends with the challenge: a retry would have kept it alive
      auto released = alice.wait(CALL_RELEASED);
      ASSERT_TRUE(released);
      EXPECT_EQ(released->cid, cid);
      // An answered challenge is no answer of the call: the one failure is the retry's answer, or the challenge.
      auto failure = alice.wait(CALL_REQUESTFAILURE);
      ASSERT_TRUE(failure);
      EXPECT_EQ(failure->response->status_code, row.answered ? 486 : 407);
      EXPECT_EQ(alice.count(CALL_REQUESTFAILURE), 1);
    }
  }
}

// Through the configured proxy, the proxy's own realm (learnt from its 407 to the INVITE) is answered later in the
// dialog too, while a far peer that challenges the BYE with another realm gets no digest of the account's password.
TEST(Calls, ThroughTheProxyOnlyItsRealmIsAnswered) {
  for (bool farPeer : {true, false}) {
    SCOPED_TRACE(farPeer ? "far peer challenges the BYE" : "proxy challenges the BYE");
    Peer alice;
    HandCallee proxy;  // proxy and callee in one: what passes the proxy comes to this socket
    ASSERT_EQ(alice.stack.add_authentication_info("alice@127.0.0.1", "alice", "secret", nullptr, ""), 0);
    alice.onEvent = [&](const Event& e) {
      if (e.type == CALL_ANSWERED) alice.stack.call_send_ack(e.did, nullptr);
    };
    std::string route = "<sip:127.0.0.1:" + std::to_string(proxy.raw.port) + ";lr>";
    osip_message_t* inv = nullptr;
    ASSERT_EQ(alice.stack.call_build_initial_invite(&inv, "sip:bob@far.invalid", "sip:alice@127.0.0.1",
                                                    route.c_str(), nullptr),
              0);
    int cid = alice.stack.call_send_initial_invite(inv);
    std::string invite = proxy.next("INVITE ");
    ASSERT_FALSE(invite.empty());
    proxy.answer(invite, "407 Proxy Authentication Required", alice.port,
                 "Proxy-Authenticate: Digest realm=\"proxyrealm\", nonce=\"n1\"\r\n");
    std::string retried = proxy.next("INVITE ");
    ASSERT_NE(retried.find("Proxy-Authorization: Digest"), std::string::npos);
    proxy.answer(retried, "200 OK", alice.port,
                 "Contact: <" + proxy.uri() + ">\r\nRecord-Route: " + route + "\r\n");
    auto answered = alice.wait(CALL_ANSWERED);
    ASSERT_TRUE(answered);
    ASSERT_FALSE(proxy.next("ACK ").empty());
    ASSERT_EQ(alice.stack.call_terminate(cid, answered->did), 0);
    std::string bye = proxy.next("BYE ");
    ASSERT_FALSE(bye.empty());
    if (farPeer) {
      proxy.answer(bye, "401 Unauthorized", alice.port, "WWW-Authenticate: Digest realm=\"far\", nonce=\"n2\"\r\n");
      auto failed = alice.wait(CALL_MESSAGE_REQUESTFAILURE);
      ASSERT_TRUE(failed);
      EXPECT_TRUE(alice.wait(CALL_RELEASED));
      EXPECT_TRUE(proxy.raw.receive(std::chrono::milliseconds(300)).find("BYE ") != 0) << "the BYE was retried";
    } else {
      proxy.answer(bye, "407 Proxy Authentication Required", alice.port,
                   "Proxy-Authenticate: Digest realm=\"proxyrealm\", nonce=\"n3\"\r\n");
      std::string again = proxy.next("BYE ");
      ASSERT_NE(again.find("realm=\"proxyrealm\""), std::string::npos);
      proxy.answer(again, "200 OK", alice.port);
      EXPECT_TRUE(alice.wait(CALL_RELEASED));
    }
  }
}

// A call whose INVITE was challenged or redirected is released as soon as its BYE is answered, not when the first
// INVITE transaction's last timer runs out.
TEST(Calls, ChallengedOrRedirectedCallIsReleasedAtOnceAfterBye) {
  for (bool challenged : {true, false}) {
    SCOPED_TRACE(challenged ? "challenged" : "redirected");
    Options o = fastOptions();
    o.t1Ms = 100;  // timer D: 6.4 s
    Peer alice(IPPROTO_UDP, o);
    HandCallee bob;
    ASSERT_EQ(alice.stack.add_authentication_info("alice", "alice", "secret", nullptr, "bobs"), 0);
    alice.onEvent = [&](const Event& e) {
      if (e.type == CALL_ANSWERED) alice.stack.call_send_ack(e.did, nullptr);
    };
    // bob is the outbound proxy as well, the one a challenge is answered for
    std::string route = "<sip:127.0.0.1:" + std::to_string(bob.raw.port) + ";lr>";
    osip_message_t* inv = nullptr;
    ASSERT_EQ(alice.stack.call_build_initial_invite(&inv, bob.uri().c_str(), alice.uri("alice").c_str(),
                                                    route.c_str(), nullptr),
              0);
    int cid = alice.stack.call_send_initial_invite(inv);
    std::string invite = bob.next("INVITE ");
    ASSERT_FALSE(invite.empty());
    if (challenged)
      bob.answer(invite, "401 Unauthorized", alice.port, "WWW-Authenticate: Digest realm=\"bobs\", nonce=\"n\"\r\n");
    else
      bob.answer(invite, "302 Moved Temporarily", alice.port,
                 "Contact: <sip:bob2@127.0.0.1:" + std::to_string(bob.raw.port) + ">\r\n");
    std::string ack = bob.next("ACK ");  // the transaction's own ACK of the failure answer
    EXPECT_EQ(HandCallee::line(ack, "Max-Forwards"), "Max-Forwards: 70");
    std::string second = bob.next("INVITE ");
    ASSERT_FALSE(second.empty());
    // the failure answer repeated (as if the ACK was lost) gets the same ACK again from the finished transaction
    if (challenged)
      bob.answer(invite, "401 Unauthorized", alice.port, "WWW-Authenticate: Digest realm=\"bobs\", nonce=\"n\"\r\n");
    else
      bob.answer(invite, "302 Moved Temporarily", alice.port,
                 "Contact: <sip:bob2@127.0.0.1:" + std::to_string(bob.raw.port) + ">\r\n");
    EXPECT_EQ(bob.next("ACK "), ack);
    bob.answer(second, "200 OK", alice.port, "Contact: <" + bob.uri() + ">\r\n");
    auto answered = alice.wait(CALL_ANSWERED);
    ASSERT_TRUE(answered);
    ASSERT_FALSE(bob.next("ACK ").empty());
    ASSERT_EQ(alice.stack.call_terminate(cid, answered->did), 0);
    std::string bye = bob.next("BYE ");
    ASSERT_FALSE(bye.empty());
    bob.answer(bye, "200 OK", alice.port);
    EXPECT_TRUE(alice.wait(CALL_RELEASED, nullptr, std::chrono::seconds(1)));
  }
}

// A caller whose INVITE crossed our 2xx sends it again: it gets the same 2xx back, and no second call starts.
TEST(Calls, InviteRepeatedAfterTheOkIsAbsorbed) {
  Peer bob;
  RawUdp alice;
  bob.onEvent = [&](const Event& e) {
    if (e.type == CALL_INVITE) bob.stack.call_send_answer(e.tid, 200, nullptr);
  };
  std::string from = "<sip:alice@127.0.0.1:" + std::to_string(alice.port) + ">;tag=a1";
  std::string invite = "INVITE " + bob.uri("bob") + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                       std::to_string(alice.port) + ";branch=z9hG4bKrepeat1\r\nMax-Forwards: 70\r\nFrom: " + from +
                       "\r\nTo: <" + bob.uri("bob") + ">\r\nCall-ID: repeat1@127.0.0.1\r\nCSeq: 1 INVITE\r\n" +
                       "Contact: <sip:alice@127.0.0.1:" + std::to_string(alice.port) + ">\r\nContent-Length: 0\r\n\r\n";
  alice.send(invite, bob.port);
  auto nextOk = [&] {
    for (int i = 0; i < 10; ++i) {
      std::string m = alice.receive(std::chrono::seconds(5));
      if (m.empty()) return std::string();
      if (m.rfind("SIP/2.0 200", 0) == 0) return m;
    }
    return std::string();
  };
  std::string firstOk = nextOk(), firstTo = HandCallee::line(firstOk, "To");
  ASSERT_NE(firstTo.find("tag="), std::string::npos);
  ASSERT_TRUE(bob.wait(CALL_INVITE));
  alice.send(invite, bob.port);  // the INVITE again, after the transaction ended with the 2xx
  EXPECT_EQ(nextOk(), firstOk);  // the 2xx again, as it first went out
  std::string ack = "ACK " + bob.uri("bob") + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(alice.port) +
                    ";branch=z9hG4bKrepeat2\r\nMax-Forwards: 70\r\nFrom: " + from + "\r\n" + firstTo +
                    "\r\nCall-ID: repeat1@127.0.0.1\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n";
  alice.send(ack, bob.port);
  ASSERT_TRUE(bob.wait(CALL_ACK));
  while (!alice.receive(std::chrono::milliseconds(100)).empty()) {
  }  // repeats of the 200 sent before the ACK came
  alice.send(invite, bob.port);  // and once more after the ACK: dropped
  EXPECT_TRUE(alice.receive(std::chrono::milliseconds(300)).empty());
  EXPECT_EQ(bob.count(CALL_INVITE), 1);
}

// Both sides re-INVITE at once: the peer's gets 491 from us, ours gets 491 from the peer and goes again, by itself,
// after the wait of the side that owns the Call-ID (2.1 to 4 "seconds" in tenths of 10 ms; a second is 40 ms here).
TEST(Calls, ReInviteGlareGets491AndOursIsRetriedAfterItsWait) {
  Peer alice;
  HandCallee bob;
  alice.onEvent = [&](const Event& e) {
    if (e.type == CALL_ANSWERED) alice.stack.call_send_ack(e.did, nullptr);
  };
  osip_message_t* inv = nullptr;
  ASSERT_EQ(alice.stack.call_build_initial_invite(&inv, bob.uri().c_str(), alice.uri("alice").c_str(), nullptr, nullptr),
            0);
  alice.stack.call_send_initial_invite(inv);
  std::string invite = bob.next("INVITE ");
  ASSERT_FALSE(invite.empty());
  bob.answer(invite, "200 OK", alice.port, "Contact: <" + bob.uri() + ">\r\n");
  auto answered = alice.wait(CALL_ANSWERED);
  ASSERT_TRUE(answered);
  ASSERT_FALSE(bob.next("ACK ").empty());

  osip_message_t* re = nullptr;
  ASSERT_EQ(alice.stack.call_build_request(answered->did, "INVITE", &re), 0);
  ASSERT_GT(alice.stack.call_send_request(answered->did, re), 0);
  std::string ours = bob.next("INVITE ");
  ASSERT_FALSE(ours.empty());
  // bob's own re-INVITE crosses ours
  std::string from = HandCallee::line(invite, "From").substr(6), to = HandCallee::line(invite, "To").substr(4);
  bob.raw.send("INVITE " + alice.uri("alice") + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                   std::to_string(bob.raw.port) + ";branch=z9hG4bKglare1\r\nMax-Forwards: 70\r\nFrom: " + to +
                   ";tag=hand1\r\nTo: " + from + "\r\n" + HandCallee::line(invite, "Call-ID") +
                   "\r\nCSeq: 7 INVITE\r\nContact: <" + bob.uri() + ">\r\nContent-Length: 0\r\n\r\n",
               alice.port);
  std::string refused = bob.next("SIP/2.0 ");
  EXPECT_EQ(refused.rfind("SIP/2.0 491", 0), 0u) << refused;
  auto sent491 = std::chrono::steady_clock::now();
  bob.answer(ours, "491 Request Pending", alice.port);
  std::string again = bob.next("INVITE ");
  ASSERT_FALSE(again.empty());
  EXPECT_GE(std::chrono::steady_clock::now() - sent491, std::chrono::milliseconds(84));
  EXPECT_GT(atoi(HandCallee::line(again, "CSeq").substr(6).c_str()), atoi(HandCallee::line(ours, "CSeq").substr(6).c_str()));
  bob.answer(again, "200 OK", alice.port, "Contact: <" + bob.uri() + ">\r\n");
  EXPECT_TRUE(alice.wait(CALL_ANSWERED));
  EXPECT_EQ(alice.count(CALL_REQUESTFAILURE), 0);  // the 491 was handled, not reported
  EXPECT_EQ(alice.count(CALL_REINVITE), 0);
}

TEST(Calls, ReInviteReferNotifyAndInfoInsideTheDialog) {
  Peer alice, bob;
  Established e = establish(alice, bob);
  ASSERT_GT(e.aDid, 0);

  osip_message_t* req = nullptr;
  ASSERT_EQ(alice.stack.call_build_request(e.aDid, "INVITE", &req), 0);
  setSdp(req, kSdpHold);
  ASSERT_GT(alice.stack.call_send_request(e.aDid, req), 0);
  auto re = bob.wait(CALL_REINVITE);
  ASSERT_TRUE(re);
  EXPECT_EQ(re->did, e.bDid);
  EXPECT_NE(bodyOf(re->request).find("sendonly"), std::string::npos);
  ASSERT_EQ(bob.stack.call_send_answer(re->tid, 200, nullptr), 0);
  auto answered = alice.wait(CALL_ANSWERED);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->did, e.aDid);
  ASSERT_EQ(alice.stack.call_send_ack(e.aDid, nullptr), 0);
  ASSERT_TRUE(bob.wait(CALL_ACK));
  sdp_message_t* local = alice.stack.get_local_sdp(e.aDid);
  ASSERT_TRUE(local);
  EXPECT_STREQ(sdp_message_a_att_field_get(local, 0, 0), "sendonly");
  sdp_message_free(local);

  ASSERT_EQ(alice.stack.call_build_refer(e.aDid, "<sip:carol@127.0.0.1>", &req), 0);
  osip_message_set_header(req, "Referred-By", "<sip:alice@127.0.0.1>");
  ASSERT_GT(alice.stack.call_send_request(e.aDid, req), 0);
  auto refer = bob.wait(CALL_MESSAGE_NEW);
  ASSERT_TRUE(refer);
  EXPECT_STREQ(refer->request->sip_method, "REFER");
  EXPECT_EQ(header(refer->request, "refer-to"), "<sip:carol@127.0.0.1>");
  ASSERT_EQ(bob.stack.call_send_answer(refer->tid, 202, nullptr), 0);
  ASSERT_EQ(bob.stack.call_build_notify(e.bDid, SUBSTATE_ACTIVE, &req), 0);
  osip_message_set_header(req, "Event", "refer");
  osip_message_set_body(req, "SIP/2.0 100 Trying", 18);
  osip_message_set_content_type(req, "message/sipfrag");
  ASSERT_GT(bob.stack.call_send_request(e.bDid, req), 0);
  auto notify = alice.wait(CALL_MESSAGE_NEW);
  ASSERT_TRUE(notify);
  EXPECT_STREQ(notify->request->sip_method, "NOTIFY");
  EXPECT_EQ(bodyOf(notify->request), "SIP/2.0 100 Trying");
  EXPECT_EQ(header(notify->request, "subscription-state").rfind("active", 0), 0u);
  ASSERT_EQ(alice.stack.call_send_answer(notify->tid, 200, nullptr), 0);

  ASSERT_EQ(alice.stack.call_build_info(e.aDid, &req), 0);
  osip_message_set_body(req, "Signal=1\r\n", 10);
  osip_message_set_content_type(req, "application/dtmf-relay");
  ASSERT_GT(alice.stack.call_send_request(e.aDid, req), 0);
  auto info = bob.wait(CALL_MESSAGE_NEW, [](const Event& ev) { return MSG_IS_INFO(ev.request); });
  ASSERT_TRUE(info);
  ASSERT_EQ(bob.stack.call_send_answer(info->tid, 200, nullptr), 0);
  EXPECT_TRUE(alice.wait(CALL_MESSAGE_ANSWERED, [](const Event& ev) { return MSG_IS_INFO(ev.request); }));

  // CSeq rose with every request of the dialog
  EXPECT_GT(atoi(info->request->cseq->number), atoi(refer->request->cseq->number));
  ASSERT_EQ(alice.stack.call_terminate(e.aCid, e.aDid), 0);
  EXPECT_TRUE(alice.wait(CALL_RELEASED));
  EXPECT_TRUE(bob.wait(CALL_RELEASED));
}

TEST(Calls, RedirectIsFollowedInTheSameCall) {
  Peer alice, bob, carol;
  int cid = 0;
  auto in = dial(alice, bob, &cid);
  ASSERT_TRUE(in);
  osip_message_t* moved = nullptr;
  ASSERT_EQ(bob.stack.call_build_answer(in->tid, 302, &moved), 0);
  osip_message_set_contact(moved, ("<" + carol.uri("carol") + ">").c_str());
  ASSERT_EQ(bob.stack.call_send_answer(in->tid, 302, moved), 0);
  auto redirected = alice.wait(CALL_REDIRECTED);
  ASSERT_TRUE(redirected);
  EXPECT_EQ(redirected->cid, cid);
  auto atCarol = carol.wait(CALL_INVITE);
  ASSERT_TRUE(atCarol);
  EXPECT_STREQ(atCarol->request->req_uri->username, "carol");
  ASSERT_EQ(carol.stack.call_send_answer(atCarol->tid, 200, nullptr), 0);
  auto answered = alice.wait(CALL_ANSWERED);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->cid, cid);
  EXPECT_TRUE(bob.wait(CALL_RELEASED));  // the callee that redirected answered >= 300
  ASSERT_EQ(alice.stack.call_send_ack(answered->did, nullptr), 0);
  ASSERT_TRUE(carol.wait(CALL_ACK));
  ASSERT_EQ(alice.stack.call_terminate(cid, answered->did), 0);
  EXPECT_TRUE(carol.wait(CALL_CLOSED));
  EXPECT_TRUE(alice.wait(CALL_RELEASED));
}

TEST(Calls, LostAckLeadsToByeAndRelease) {
  Peer alice, bob;
  auto in = dial(alice, bob);
  ASSERT_TRUE(in);
  ASSERT_EQ(bob.stack.call_send_answer(in->tid, 200, nullptr), 0);
  ASSERT_TRUE(alice.wait(CALL_ANSWERED));
  // alice never acknowledges: bob gives up after 64*T1 and hangs up
  auto closed = alice.wait(CALL_CLOSED);
  ASSERT_TRUE(closed);
  EXPECT_TRUE(bob.wait(CALL_RELEASED));
  EXPECT_TRUE(alice.wait(CALL_RELEASED));
  EXPECT_EQ(bob.count(CALL_ACK), 0);
}

TEST(Calls, RefusedCallIsReleasedOnBothSides) {
  Peer alice, bob;
  auto in = dial(alice, bob);
  ASSERT_TRUE(in);
  ASSERT_EQ(bob.stack.call_terminate(in->cid, in->did), 0);  // unanswered incoming call: 603
  auto failed = alice.wait(CALL_GLOBALFAILURE);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->response->status_code, 603);
  EXPECT_TRUE(bob.wait(CALL_RELEASED));
  EXPECT_TRUE(alice.wait(CALL_RELEASED));
}

TEST(Calls, StrictRouteFormWithoutLr) {
  Peer alice;
  osip_message_t* inv = nullptr;
  ASSERT_EQ(alice.stack.call_build_initial_invite(&inv, "sip:bob@127.0.0.1:5999", "sip:alice@127.0.0.1",
                                                  "<sip:127.0.0.1:5998>", nullptr),
            0);
  char* ruri = nullptr;
  osip_uri_to_str(inv->req_uri, &ruri);
  EXPECT_STREQ(ruri, "sip:127.0.0.1:5998");
  osip_free(ruri);
  osip_route_t* route = static_cast<osip_route_t*>(osip_list_get(&inv->routes, 0));
  ASSERT_TRUE(route);
  EXPECT_STREQ(route->url->username, "bob");
  osip_message_free(inv);

  ASSERT_EQ(alice.stack.call_build_initial_invite(&inv, "sip:bob@127.0.0.1:5999", "sip:alice@127.0.0.1",
                                                  "<sip:127.0.0.1:5998;lr>", nullptr),
            0);
  EXPECT_STREQ(inv->req_uri->username, "bob");
  route = static_cast<osip_route_t*>(osip_list_get(&inv->routes, 0));
  ASSERT_TRUE(route);
  EXPECT_STREQ(route->url->port, "5998");
  osip_message_free(inv);
}

}  // namespace
}  // namespace sipua::test
