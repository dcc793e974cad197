// Requests outside dialogs between two stacks on 127.0.0.1, and what a hand-written peer gets back.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "sipstack/tests/StackFixture.h"

namespace sipua::test {
namespace {

class MessagesOverTransport : public ::testing::TestWithParam<int> {};

TEST_P(MessagesOverTransport, MessageAndOptionsCarryIdsAndAnswers) {
  Peer alice(GetParam()), bob(GetParam());
  osip_message_t* msg = nullptr;
  ASSERT_EQ(alice.stack.message_build_request(&msg, "MESSAGE", bob.uri("bob").c_str(), alice.uri("alice").c_str(),
                                              nullptr),
            0);
  osip_message_set_content_type(msg, "text/plain");
  osip_message_set_body(msg, "hello bob", 9);
  int tid = alice.stack.message_send_request(msg);
  ASSERT_GT(tid, 0);

  auto in = bob.wait(MESSAGE_NEW);
  ASSERT_TRUE(in);
  ASSERT_TRUE(in->request);
  EXPECT_STREQ(in->request->sip_method, "MESSAGE");
  EXPECT_EQ(bodyOf(in->request), "hello bob");
  EXPECT_GT(in->tid, 0);
  EXPECT_EQ(in->cid, 0);
  EXPECT_EQ(in->did, 0);
  // every request carries our agent's headers and asks for rport
  EXPECT_FALSE(header(in->request, "user-agent").empty());
  EXPECT_EQ(header(in->request, "max-forwards"), "70");
  osip_via_t* via = static_cast<osip_via_t*>(osip_list_get(&in->request->vias, 0));
  ASSERT_TRUE(via);
  osip_generic_param_t* rport = nullptr;
  osip_via_param_get_byname(via, const_cast<char*>("rport"), &rport);
  EXPECT_TRUE(rport);
  EXPECT_STREQ(via->host, "127.0.0.1");

  ASSERT_EQ(bob.stack.message_send_answer(in->tid, 200, nullptr), 0);
  auto answered = alice.wait(MESSAGE_ANSWERED);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->tid, tid);
  ASSERT_TRUE(answered->response);
  EXPECT_EQ(answered->response->status_code, 200);
  // a second final answer on the same transaction is refused (the transaction may be gone already on TCP)
  EXPECT_LT(bob.stack.message_send_answer(in->tid, 200, nullptr), 0);

  ASSERT_EQ(alice.stack.message_build_request(&msg, "OPTIONS", bob.uri("bob").c_str(), alice.uri("alice").c_str(),
                                              nullptr),
            0);
  int tid2 = alice.stack.message_send_request(msg);
  ASSERT_GT(tid2, tid);
  auto opt = bob.wait(MESSAGE_NEW, [](const Event& e) { return e.request && MSG_IS_OPTIONS(e.request); });
  ASSERT_TRUE(opt);
  ASSERT_EQ(bob.stack.options_send_answer(opt->tid, 486, nullptr), 0);
  auto failed = alice.wait(MESSAGE_REQUESTFAILURE, [&](const Event& e) { return e.tid == tid2; });
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->response->status_code, 486);
}

// A proxy that asks for credentials is answered by a retry; only the retry's answer is the message's. A challenge
// that cannot be answered (no credentials for it) is.
TEST_P(MessagesOverTransport, AnsweredChallengeIsNoAnswerOfTheMessage) {
  struct Row {
    const char* name;
    bool credentials;
    int afterChallenge;  // bob's answer to the retry
    EventType outcome;
    int status;
  };
  const Row rows[] = {
      {"delivered after the challenge", true, 200, MESSAGE_ANSWERED, 200},
      {"no such user after the challenge", true, 404, MESSAGE_REQUESTFAILURE, 404},
      {"no credentials for the challenge", false, 0, MESSAGE_REQUESTFAILURE, 407},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Peer alice(GetParam()), bob(GetParam());
    if (row.credentials)
      ASSERT_EQ(alice.stack.add_authentication_info("alice@127.0.0.1", "alice", "secret", nullptr, ""), 0);
    std::atomic<int> retries{0};
    bob.onEvent = [&](const Event& e) {
      if (e.type != MESSAGE_NEW) return;
      if (osip_list_size(&e.request->proxy_authorizations) > 0) {
        ++retries;
        bob.stack.message_send_answer(e.tid, row.afterChallenge, nullptr);
        return;
      }
      osip_message_t* challenge = nullptr;
      if (bob.stack.message_build_answer(e.tid, 407, &challenge) != 0) return;
      osip_message_set_header(challenge, "Proxy-Authenticate", "Digest realm=\"proxy\", nonce=\"n1\"");
      bob.stack.message_send_answer(e.tid, 407, challenge);
    };
    // bob is the outbound proxy too: the account's password answers only its servers.
    const std::string proxy =
        "<sip:127.0.0.1:" + std::to_string(bob.port) + (GetParam() == IPPROTO_TCP ? ";transport=tcp" : "") + ";lr>";
    osip_message_t* msg = nullptr;
    ASSERT_EQ(alice.stack.message_build_request(&msg, "MESSAGE", bob.uri("bob").c_str(),
                                                alice.uri("alice").c_str(), proxy.c_str()),
              0);
    osip_message_set_content_type(msg, "text/plain");
    osip_message_set_body(msg, "ok", 2);
    const int tid = alice.stack.message_send_request(msg);
    ASSERT_GT(tid, 0);
    auto outcome = alice.wait(row.outcome, [&](const Event& e) { return e.tid == tid; });
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->response);
    EXPECT_EQ(outcome->response->status_code, row.status);
    EXPECT_EQ(retries.load(), row.credentials ? 1 : 0);
    // Nothing else answers the message: the answered challenge is not reported.
    EXPECT_EQ(alice.count(MESSAGE_REQUESTFAILURE), row.outcome == MESSAGE_REQUESTFAILURE ? 1 : 0);
    EXPECT_EQ(alice.count(MESSAGE_ANSWERED), row.outcome == MESSAGE_ANSWERED ? 1 : 0);
  }
}

INSTANTIATE_TEST_SUITE_P(UdpAndTcp, MessagesOverTransport, ::testing::Values(IPPROTO_UDP, IPPROTO_TCP),
                         [](const auto& info) { return info.param == IPPROTO_UDP ? "Udp" : "Tcp"; });

// Bodies far larger than the buffer a message is first printed into, over both transports: each goes out and comes
// in whole, a few times over so that buffers are used again.
TEST_P(MessagesOverTransport, LargeBodiesGoOutWhole) {
  Peer alice(GetParam()), bob(GetParam());
  bob.onEvent = [&](const Event& e) {
    if (e.type == MESSAGE_NEW) bob.stack.message_send_answer(e.tid, 200, nullptr);
  };
  for (size_t size : {7000u, 9000u, 30000u, 9000u}) {
    std::string body(size, 'b');
    for (size_t i = 0; i < size; i += 97) body[i] = static_cast<char>('a' + i % 26);
    osip_message_t* msg = nullptr;
    ASSERT_EQ(alice.stack.message_build_request(&msg, "MESSAGE", bob.uri("bob").c_str(), alice.uri("alice").c_str(),
                                                nullptr),
              0);
    osip_message_set_content_type(msg, "text/plain");
    osip_message_set_body(msg, body.data(), body.size());
    ASSERT_GT(alice.stack.message_send_request(msg), 0);
    auto in = bob.wait(MESSAGE_NEW);
    ASSERT_TRUE(in) << size;
    EXPECT_EQ(bodyOf(in->request), body) << size;
    EXPECT_TRUE(alice.wait(MESSAGE_ANSWERED)) << size;
  }
}

TEST(StackLifetime, InitQuitInitAndPortBusy) {
  Stack s(fastOptions());
  s.quit();  // harmless before init
  ASSERT_EQ(s.init(), 0);
  EXPECT_EQ(s.init(), OSIP_WRONG_STATE);
  ASSERT_EQ(s.listen_addr(IPPROTO_UDP, "127.0.0.1", 0, AF_INET, 0), 0);
  int port = s.listening_port();
  ASSERT_GT(port, 0);

  Stack other(fastOptions());
  ASSERT_EQ(other.init(), 0);
  EXPECT_EQ(other.listen_addr(IPPROTO_UDP, "127.0.0.1", port, AF_INET, 0), OSIP_PORT_BUSY);
  EXPECT_EQ(other.listening_port(), 0);
  EXPECT_EQ(other.listen_addr(IPPROTO_UDP, "127.0.0.1", 0, AF_INET, 0), 0);  // a retry elsewhere works
  EXPECT_EQ(other.listen_addr(IPPROTO_UDP, "127.0.0.1", 0, AF_INET6, 0), OSIP_BADPARAMETER);

  s.quit();
  EXPECT_EQ(s.listening_port(), 0);
  ASSERT_EQ(s.init(), 0);
  EXPECT_EQ(s.listen_addr(IPPROTO_UDP, "127.0.0.1", port, AF_INET, 0), 0);  // the port was given back
  s.quit();
}

// Several threads stop one stack at the same moment, as a program's shutdown paths may: each quit() returns with the
// stack down, none joins the stack thread twice or frees it twice, and the stack starts again afterwards.
TEST(StackLifetime, QuitFromSeveralThreadsAtOnce) {
  constexpr int kQuitters = 4;
  Stack s(fastOptions());
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(s.init(), 0);
    ASSERT_EQ(s.listen_addr(IPPROTO_UDP, "127.0.0.1", 0, AF_INET, 0), 0);
    std::latch start(kQuitters);
    std::vector<std::thread> quitters;
    for (int i = 0; i < kQuitters; ++i)
      quitters.emplace_back([&] {
        start.arrive_and_wait();
        s.quit();
        EXPECT_EQ(s.listening_port(), 0);
      });
    for (auto& t : quitters) t.join();
  }
}

TEST(StackLifetime, OperationsOnUnknownIdsFail) {
  Peer p;
  osip_message_t* m = nullptr;
  EXPECT_EQ(p.stack.message_send_answer(99, 200, nullptr), OSIP_NOTFOUND);
  EXPECT_EQ(p.stack.call_send_answer(99, 200, nullptr), OSIP_NOTFOUND);
  EXPECT_EQ(p.stack.call_terminate(99, 0), OSIP_NOTFOUND);
  EXPECT_EQ(p.stack.call_build_request(99, "INFO", &m), OSIP_NOTFOUND);
  EXPECT_EQ(p.stack.message_build_request(&m, "MESSAGE", "not a uri", "sip:a@127.0.0.1", nullptr) < 0, true);
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(p.stack.get_remote_sdp(99), nullptr);
}

// A hand-written request from a raw socket.
std::string request(const std::string& method, int fromPort, const std::string& branch, const std::string& extra = "",
                    const std::string& body = "") {
  return method + " sip:bob@127.0.0.1 SIP/2.0\r\n"
                  "Via: SIP/2.0/UDP 127.0.0.1:" +
         std::to_string(fromPort) + ";branch=z9hG4bK" + branch +
         "\r\n"
         "From: <sip:raw@127.0.0.1>;tag=r1\r\n"
         "To: <sip:bob@127.0.0.1>\r\n"
         "Call-ID: " +
         branch +
         "@raw\r\n"
         "CSeq: 1 " +
         method + "\r\nMax-Forwards: 70\r\n" + extra + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

int statusOf(const std::string& datagram) {
  if (datagram.rfind("SIP/2.0 ", 0) != 0) return 0;
  return atoi(datagram.c_str() + 8);
}

TEST(StackFromRawPeer, RetransmittedRequestIsAbsorbedAndAnswerRepeated) {
  Peer bob;
  RawUdp raw;
  std::string msg = request("MESSAGE", raw.port, "retr1", "Content-Type: text/plain\r\n", "hi");
  raw.send(msg, bob.port);
  auto in = bob.wait(MESSAGE_NEW);
  ASSERT_TRUE(in);
  raw.send(msg, bob.port);  // before the answer: absorbed by the transaction
  ASSERT_EQ(bob.stack.message_send_answer(in->tid, 202, nullptr), 0);
  EXPECT_EQ(statusOf(raw.receive(std::chrono::seconds(5))), 202);
  raw.send(msg, bob.port);  // after the answer: the transaction repeats it
  EXPECT_EQ(statusOf(raw.receive(std::chrono::seconds(5))), 202);
  EXPECT_EQ(bob.count(MESSAGE_NEW), 1);
}

// A user that does not take its events: requests beyond the bound are refused 503 and queue nothing; once the user
// catches up, requests come through again.
TEST(StackFromRawPeer, EventQueueIsBounded) {
  Options o = fastOptions();
  o.maxQueuedEvents = 5;
  Stack bob(o);
  ASSERT_EQ(bob.init(), 0);
  ASSERT_EQ(bob.listen_addr(IPPROTO_UDP, "127.0.0.1", 0, AF_INET, 0), 0);
  RawUdp raw;
  std::vector<int> statuses;
  for (int i = 0; i < 8; ++i) {
    raw.send(request("OPTIONS", raw.port, "flood" + std::to_string(i)), bob.listening_port());
    if (i >= 5) statuses.push_back(statusOf(raw.receive(std::chrono::seconds(5))));
  }
  EXPECT_EQ(statuses, std::vector<int>(3, 503));
  int taken = 0;
  while (Event* e = bob.event_wait(0, 200)) {
    taken += e->type == MESSAGE_NEW;
    Stack::event_free(e);
  }
  EXPECT_EQ(taken, 5);
  raw.send(request("OPTIONS", raw.port, "after"), bob.listening_port());
  Event* e = bob.event_wait(5, 0);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->type, MESSAGE_NEW);
  Stack::event_free(e);
}

TEST(StackFromRawPeer, UnknownMethodGets405AndStrayByeGets481) {
  Peer bob;
  RawUdp raw;
  raw.send(request("PUBLISH", raw.port, "pub1"), bob.port);
  std::string answer = raw.receive(std::chrono::seconds(5));
  EXPECT_EQ(statusOf(answer), 405);
  EXPECT_NE(answer.find("Allow:"), std::string::npos);
  raw.send(request("BYE", raw.port, "bye1"), bob.port);
  EXPECT_EQ(statusOf(raw.receive(std::chrono::seconds(5))), 481);
}

TEST(StackFromRawPeer, AnswerGoesToReceivedAndRport) {
  Peer bob;
  RawUdp raw;
  // the Via names a port nobody listens on; rport makes the answer come back to the sender
  std::string msg = request("OPTIONS", 9, "rport1");
  msg.replace(msg.find(";branch"), 0, ";rport");
  raw.send(msg, bob.port);
  auto in = bob.wait(MESSAGE_NEW);
  ASSERT_TRUE(in);
  ASSERT_EQ(bob.stack.options_send_answer(in->tid, 200, nullptr), 0);
  std::string answer = raw.receive(std::chrono::seconds(5));
  EXPECT_EQ(statusOf(answer), 200);
  EXPECT_NE(answer.find("rport=" + std::to_string(raw.port)), std::string::npos);
}

struct Malformed {
  const char* name;
  std::string text;
  int expect;  // 400 or 505, or 0 for silence
};

TEST(StackFromRawPeer, MalformedMessagesGet400Or505OrSilence) {
  Peer bob;
  RawUdp raw;
  const std::string ok = request("OPTIONS", raw.port, "mf");
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string s = ok;
    size_t p = s.find(from);
    if (p != std::string::npos) s.replace(p, from.size(), to);
    return s;
  };
  std::vector<Malformed> cases = {
      {"missing From", replace("From: <sip:raw@127.0.0.1>;tag=r1\r\n", ""), 400},
      {"missing Call-ID, From and To",
       replace("From: <sip:raw@127.0.0.1>;tag=r1\r\nTo: <sip:bob@127.0.0.1>\r\nCall-ID: mf@raw\r\n", ""), 400},
      {"Request-URI in angle brackets", replace("OPTIONS sip:bob@127.0.0.1 ", "OPTIONS <sip:bob@127.0.0.1> "), 400},
      {"Request-URI with a space", replace("OPTIONS sip:bob@127.0.0.1 ", "OPTIONS sip:bob@127.0.0.1 x "), 0},
      {"unknown SIP version", replace("OPTIONS sip:bob@127.0.0.1 SIP/2.0", "OPTIONS sip:bob@127.0.0.1 SIP/7.0"), 505},
      {"ACK of another version", replace("OPTIONS sip:bob@127.0.0.1 SIP/2.0", "ACK sip:bob@127.0.0.1 SIP/7.0"), 0},
      {"duplicate To", replace("To: <sip:bob@127.0.0.1>\r\n", "To: <sip:bob@127.0.0.1>\r\nTo: <sip:eve@127.0.0.1>\r\n"),
       400},
      {"duplicate Call-ID", replace("Call-ID: mf@raw\r\n", "Call-ID: mf@raw\r\ni: other@raw\r\n"), 400},
      {"negative Content-Length", replace("Content-Length: 0", "Content-Length: -5"), 400},
      {"oversized Content-Length", replace("Content-Length: 0", "Content-Length: 99999999999"), 400},
      {"duplicate Content-Length", replace("Content-Length: 0", "Content-Length: 0\r\nl: 4"), 400},
      {"body shorter than Content-Length", replace("Content-Length: 0", "Content-Length: 40"), 400},
      {"CSeq method differs", replace("CSeq: 1 OPTIONS", "CSeq: 1 INVITE"), 400},
      {"oversized CSeq", replace("CSeq: 1 OPTIONS", "CSeq: 99999999999999999999 OPTIONS"), 400},
      {"oversized Expires", replace("Max-Forwards: 70", "Max-Forwards: 70\r\nExpires: 4294967296"), 400},
      {"no Via", replace("Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(raw.port) + ";branch=z9hG4bKmf\r\n", ""), 0},
      {"status out of range", "SIP/2.0 999 Odd\r\nVia: SIP/2.0/UDP 127.0.0.1:5;branch=z9hG4bKx\r\nFrom: <sip:a@b>;tag=1\r\n"
                              "To: <sip:c@d>\r\nCall-ID: x\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n", 0},
      {"garbage", std::string("\x01\x02\xff garbage\r\n\r\n", 16), 0},
      {"no end of headers", "OPTIONS sip:bob@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 1.2.3.4", 0},
      {"empty", "", 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.text.empty()) raw.send(c.text, bob.port);
    // a valid request after it: when its answer comes first, the bad one was met with silence
    std::string probeBranch = "probe" + std::to_string(++n);
    raw.send(request("OPTIONS", raw.port, probeBranch), bob.port);
    auto probe = bob.wait(MESSAGE_NEW, [&](const Event& e) {
      return e.request && e.request->call_id && std::string(e.request->call_id->number) == probeBranch;
    });
    ASSERT_TRUE(probe);
    bob.stack.options_send_answer(probe->tid, 200, nullptr);
    // datagrams come back in order: a 400 for the bad one would arrive before the probe's answer
    bool probeSeen = false;
    int status = 0;
    for (int i = 0; i < 4 && !probeSeen; ++i) {
      std::string got = raw.receive(std::chrono::seconds(5));
      if (got.empty()) break;
      if (got.find(probeBranch) != std::string::npos)
        probeSeen = true;
      else if (got.find("branch=z9hG4bKmf") != std::string::npos)
        status = statusOf(got);
    }
    EXPECT_TRUE(probeSeen);
    EXPECT_EQ(status, c.expect);
  }
  // none of the bad ones reached the user
  EXPECT_EQ(bob.count(MESSAGE_NEW), static_cast<int>(cases.size()));
}

}  // namespace
}  // namespace sipua::test
