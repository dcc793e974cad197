// Interoperability with SIPp as an independent peer on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "sipstack/tests/StackFixture.h"
#include "testsupport/Sipp.h"

namespace sipua::test {
namespace {

// Runs the stack against a separate SIPp process, with one scenario per test, so that both sides
// judge the exchange. The Peer is created first, because SIPp may need its port, and SIPp is
// started before our stack sends it anything. The test then drives the stack and waits for its
// events, using the ids from one event or call in the next. An exit code of 0 from SIPp confirms
// that the traffic also matched its scenario.
int freeUdpPort() {
  RawUdp probe;
  return probe.port;  // closed again when probe goes; SIPp binds it right after
}

class Sipp : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/sipp-test-XXXXXX";
    // mkdtemp writes the final name into tmpl, which is why it is an array and is copied to
    // folder_ only afterwards.
    ASSERT_TRUE(mkdtemp(tmpl));
    folder_ = tmpl;
  }
  void TearDown() override {
    if (sipp_) {
      // SIPp is stopped before its traces are read and before its folder is deleted. sipp_ is
      // still null when a test fails ahead of start.
      sipp_->stop();
      if (HasFailure()) std::cerr << "SIPp output:\n" << sipp_->traces() << "\n";
    }
    std::filesystem::remove_all(folder_);
  }

  // Starts SIPp with a scenario; `target` empty for a UAS.
  void start(const std::string& scenario, int port, const std::string& target,
             const std::vector<std::string>& extra = {}) {
    sipp_ = std::make_unique<testsupport::Sipp>(folder_, std::string(SIPP_SCENARIOS) + "/" + scenario, port, target,
                                                extra);
    // A failed ASSERT leaves only this helper. The calling test goes on until one of its own
    // checks stops it.
    ASSERT_TRUE(sipp_->started());
  }
  // SIPp ends by itself when its scenario is through, and 0 means that its calls succeeded. Call
  // this after the last step SIPp waits for, or the 40 s pass for nothing.
  int sippExit() { return sipp_->waitExit(std::chrono::seconds(40)); }

  std::string folder_;
  std::unique_ptr<testsupport::Sipp> sipp_;
};

Options realTimers() {
  Options o;
  o.disableSrv = true;
  // A granted period of 2 thus lasts 200 ms. The retransmission timer t1Ms is left at its default
  // here.
  o.secondMs = 100;  // expiry periods in tenths of a second
  return o;
}

TEST_F(Sipp, MessageFromSippIsDeliveredAndAnswered) {
  Peer us(IPPROTO_UDP, realTimers());
  start("uac-message.xml", freeUdpPort(), "127.0.0.1:" + std::to_string(us.port));
  auto in = us.wait(MESSAGE_NEW, nullptr, std::chrono::seconds(20));
  ASSERT_TRUE(in);
  // The closing CRLF counts as part of the body and must be delivered with it.
  EXPECT_EQ(bodyOf(in->request), "hello from sipp\r\n");
  // The stack leaves the final answer to the application, and SIPp's scenario is complete only
  // once it has been sent.
  ASSERT_EQ(us.stack.message_send_answer(in->tid, 200, nullptr), 0);
  EXPECT_EQ(sippExit(), 0);
}

TEST_F(Sipp, MessageToSippIsAnswered) {
  Peer us(IPPROTO_UDP, realTimers());
  int port = freeUdpPort();
  start("uas-message.xml", port, "");
  osip_message_t* msg = nullptr;
  std::string to = "sip:sipp@127.0.0.1:" + std::to_string(port);
  ASSERT_EQ(us.stack.message_build_request(&msg, "MESSAGE", to.c_str(), us.uri("alice").c_str(), nullptr), 0);
  osip_message_set_content_type(msg, "text/plain");
  // 7 is the length of the text without its terminating zero.
  osip_message_set_body(msg, "hi sipp", 7);
  int tid = us.stack.message_send_request(msg);
  ASSERT_GT(tid, 0);
  auto answered = us.wait(MESSAGE_ANSWERED, nullptr, std::chrono::seconds(20));
  ASSERT_TRUE(answered);
  // The id returned on sending comes back in the event, which is how an answer is matched to its
  // request.
  EXPECT_EQ(answered->tid, tid);
  EXPECT_EQ(sippExit(), 0);
}

TEST_F(Sipp, RegisterWithDigestRefreshAndRemove) {
  Peer us(IPPROTO_UDP, realTimers());
  int port = freeUdpPort();
  // Each -key hands a name and its value to the scenario. The pair must equal the login and
  // password given to the stack below, or the digests differ.
  start("uas-register-auth.xml", port, "", {"-key", "user", "alice", "-key", "pass", "secret1"});
  // no realm: the credentials answer the registrar they were given for
  ASSERT_EQ(us.stack.add_authentication_info("alice@127.0.0.1", "alice", "secret1", nullptr, ""), 0);
  osip_message_t* reg = nullptr;
  std::string registrar = "sip:127.0.0.1:" + std::to_string(port);
  int rid = us.stack.register_build_initial_register("<sip:alice@127.0.0.1>", registrar.c_str(), nullptr, 3600, &reg);
  ASSERT_GT(rid, 0);
  ASSERT_EQ(us.stack.register_send_register(rid, reg), 0);
  // The first REGISTER carries no credentials, so a 401 is expected and reported, while the retry
  // goes out without help from the test.
  auto challenged = us.wait(REGISTRATION_FAILURE, nullptr, std::chrono::seconds(20));
  ASSERT_TRUE(challenged);
  EXPECT_EQ(challenged->response->status_code, 401);
  EXPECT_EQ(challenged->rid, rid);
  ASSERT_TRUE(us.wait(REGISTRATION_SUCCESS, nullptr, std::chrono::seconds(20)));
  // granted 2 "seconds" of 100 ms: the refresh comes by itself with credentials ready
  auto refreshed = us.wait(REGISTRATION_SUCCESS, nullptr, std::chrono::seconds(20));
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(refreshed->rid, rid);
  // A period of 0 asks the registrar to drop the binding. The same rid is used, so this request
  // belongs to the registration being refreshed.
  ASSERT_EQ(us.stack.register_build_register(rid, 0, &reg), 0);
  EXPECT_EQ(test::header(reg, "expires"), "0");
  ASSERT_EQ(us.stack.register_send_register(rid, reg), 0);
  ASSERT_TRUE(us.wait(REGISTRATION_SUCCESS, nullptr, std::chrono::seconds(20)));
  EXPECT_EQ(sippExit(), 0);
  // Only the very first request was challenged. A second failure would mean that the refresh or
  // the removal went out without usable credentials.
  EXPECT_EQ(us.count(REGISTRATION_FAILURE), 1);
}

TEST_F(Sipp, CallFromSippIsAnsweredAndClosed) {
  Peer us(IPPROTO_UDP, realTimers());
  start("uac-call.xml", freeUdpPort(), "127.0.0.1:" + std::to_string(us.port));
  auto invite = us.wait(CALL_INVITE, nullptr, std::chrono::seconds(20));
  ASSERT_TRUE(invite);
  EXPECT_GT(invite->cid, 0);
  EXPECT_GT(invite->did, 0);
  // 180 is provisional, so the same tid stays open for the 200 that follows.
  ASSERT_EQ(us.stack.call_send_answer(invite->tid, 180, nullptr), 0);
  osip_message_t* ok = nullptr;
  // The 180 is sent without a message of our own, but the 200 has to carry a session description,
  // so it is built first and then filled in.
  ASSERT_EQ(us.stack.call_build_answer(invite->tid, 200, &ok), 0);
  const char* sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n";
  osip_message_set_body(ok, sdp, strlen(sdp));
  osip_message_set_content_type(ok, "application/sdp");
  ASSERT_EQ(us.stack.call_send_answer(invite->tid, 200, ok), 0);
  ASSERT_TRUE(us.wait(CALL_ACK, nullptr, std::chrono::seconds(20)));
  // The description is handed to the caller, who has to free it.
  sdp_message_t* remote = us.stack.get_remote_sdp(invite->did);
  EXPECT_TRUE(remote);
  if (remote) sdp_message_free(remote);
  // The test does nothing to end the call, so the close has to come from SIPp's side and must name
  // the call that the INVITE opened.
  auto closed = us.wait(CALL_CLOSED, nullptr, std::chrono::seconds(20));
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->cid, invite->cid);
  EXPECT_EQ(sippExit(), 0);
  ASSERT_TRUE(us.wait(CALL_RELEASED, nullptr, std::chrono::seconds(40)));
}

TEST_F(Sipp, CallToSippAnsweredInfoAndHangUp) {
  Peer us(IPPROTO_UDP, realTimers());
  // The ACK is sent from the event callback, without waiting for the test to get to CALL_ANSWERED
  // below. A caller has to acknowledge a 200, which is otherwise repeated. The callback must be in
  // place before the INVITE goes out.
  us.onEvent = [&](const Event& e) {
    if (e.type == CALL_ANSWERED) us.stack.call_send_ack(e.did, nullptr);
  };
  int port = freeUdpPort();
  start("uas-call.xml", port, "");
  osip_message_t* inv = nullptr;
  std::string to = "sip:sipp@127.0.0.1:" + std::to_string(port);
  ASSERT_EQ(us.stack.call_build_initial_invite(&inv, to.c_str(), us.uri("alice").c_str(), nullptr, "test"), 0);
  int cid = us.stack.call_send_initial_invite(inv);
  ASSERT_GT(cid, 0);
  ASSERT_TRUE(us.wait(CALL_RINGING, nullptr, std::chrono::seconds(20)));
  auto answered = us.wait(CALL_ANSWERED, nullptr, std::chrono::seconds(20));
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->cid, cid);
  // SIPp's INFO says it is ready for the BYE.
  auto info = us.wait(CALL_MESSAGE_NEW, nullptr, std::chrono::seconds(20));
  ASSERT_TRUE(info);
  // The INFO travels inside the call, so it must be reported under the dialog that the 200 set up,
  // not as a new one.
  EXPECT_EQ(info->did, answered->did);
  // The INFO gets its answer before the call is ended, so no request of SIPp's is left open when
  // the BYE arrives.
  ASSERT_EQ(us.stack.call_send_answer(info->tid, 200, nullptr), 0);
  sdp_message_t* remote = us.stack.get_remote_sdp(answered->did);
  EXPECT_TRUE(remote);
  if (remote) sdp_message_free(remote);
  ASSERT_EQ(us.stack.call_terminate(cid, answered->did), 0);
  ASSERT_TRUE(us.wait(CALL_RELEASED, nullptr, std::chrono::seconds(40)));
  EXPECT_EQ(sippExit(), 0);
}

// Our retransmissions wait 2 s: a request resent while SIPp is already further on in its scenario would fail it.
Options patientTimers() {
  Options o = realTimers();
  // Changes only the retransmission timer. Expiry periods still count in units of 100 ms.
  o.t1Ms = 2000;
  return o;
}

// Subscribes `us` (alice) to SIPp on `port`; returns the sid.
int subscribeTo(Peer& us, int port, int expires) {
  osip_message_t* sub = nullptr;
  std::string to = "sip:sipp@127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(us.stack.subscribe_build_initial_request(&sub, to.c_str(), us.uri("alice").c_str(), nullptr, "presence",
                                                      expires),
            0);
  // The function returns a value and so can only use EXPECT. After a failed build nothing is sent,
  // and the 0 fails the caller's ASSERT_GT.
  if (!sub) return 0;
  // Names the document type that we accept in a NOTIFY body.
  osip_message_set_accept(sub, "application/pidf+xml");
  return us.stack.subscribe_send_initial_request(sub);
}

TEST_F(Sipp, NotifyBeforeTheAnswerCreatesTheDialog) {
  Peer us(IPPROTO_UDP, patientTimers());
  int port = freeUdpPort();
  start("uas-subscribe-notify-first.xml", port, "");
  // 600 units of 100 ms are 60 s, so no refresh is due while the scenario runs.
  int sid = subscribeTo(us, port, 600);
  ASSERT_GT(sid, 0);
  auto notified = us.wait(SUBSCRIPTION_NOTIFY, nullptr, std::chrono::seconds(20));
  ASSERT_TRUE(notified);
  EXPECT_EQ(notified->sid, sid);
  // The dialog id is already set although no answer to the SUBSCRIBE has been reported yet.
  EXPECT_GT(notified->did, 0);
  EXPECT_EQ(notified->ss_status, SUBSTATE_ACTIVE);
  EXPECT_NE(bodyOf(notified->request).find("<basic>open</basic>"), std::string::npos);
  auto answered = us.wait(SUBSCRIPTION_ANSWERED, nullptr, std::chrono::seconds(20));
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->sid, sid);
  EXPECT_EQ(answered->did, notified->did);  // the 2xx joins the dialog the NOTIFY made
  auto ended = us.wait(SUBSCRIPTION_NOTIFY, nullptr, std::chrono::seconds(20));
  ASSERT_TRUE(ended);
  // The terminated state ends the subscription from SIPp's side, and the release below follows
  // without a request from the test.
  EXPECT_EQ(ended->ss_status, SUBSTATE_TERMINATED);
  EXPECT_EQ(ended->ss_reason, NORESOURCE);
  auto released = us.wait(SUBSCRIPTION_RELEASED, nullptr, std::chrono::seconds(20));
  ASSERT_TRUE(released);
  EXPECT_EQ(released->sid, sid);
  EXPECT_EQ(sippExit(), 0);
  // the events came in this order
  auto t = us.types();
  // Gives the position of the first event of a type. The waits above ask for one type at a time
  // and so do not prove the order by themselves. A type that never came would give the size of the
  // list, but both have been seen by now.
  auto at = [&](EventType e) { return std::find(t.begin(), t.end(), e) - t.begin(); };
  EXPECT_LT(at(SUBSCRIPTION_NOTIFY), at(SUBSCRIPTION_ANSWERED));
}

TEST_F(Sipp, RefreshAnswered481ReleasesTheSubscription) {
  Peer us(IPPROTO_UDP, patientTimers());
  int port = freeUdpPort();
  start("uas-subscribe-refresh-481.xml", port, "");
  int sid = subscribeTo(us, port, 2);  // 2 "seconds" of 100 ms: the refresh follows at once
  ASSERT_GT(sid, 0);
  auto answered = us.wait(SUBSCRIPTION_ANSWERED, nullptr, std::chrono::seconds(20));
  ASSERT_TRUE(answered);
  auto refused = us.wait(SUBSCRIPTION_REQUESTFAILURE, nullptr, std::chrono::seconds(20));
  ASSERT_TRUE(refused);
  // 481 says that the other side no longer knows the subscription, so the failed refresh is
  // followed by a release, not by another attempt.
  EXPECT_EQ(refused->response->status_code, 481);
  EXPECT_EQ(refused->sid, sid);
  auto released = us.wait(SUBSCRIPTION_RELEASED, nullptr, std::chrono::seconds(20));
  ASSERT_TRUE(released);
  EXPECT_EQ(released->sid, sid);
  EXPECT_EQ(us.stack.subscribe_remove(answered->did), OSIP_NOTFOUND);  // nothing left of it
  EXPECT_EQ(sippExit(), 0);
}

TEST_F(Sipp, SubscriptionFromSippAndItsForgottenNotify) {
  Peer us(IPPROTO_UDP, patientTimers());
  start("uac-subscribe.xml", freeUdpPort(), "127.0.0.1:" + std::to_string(us.port));
  auto in = us.wait(IN_SUBSCRIPTION_NEW, nullptr, std::chrono::seconds(20));
  ASSERT_TRUE(in);
  EXPECT_EQ(header(in->request, "event"), "presence");
  // The 100 leaves the transaction open, so the same tid can still take the 200 that accepts the
  // subscription.
  ASSERT_EQ(us.stack.insubscription_send_answer(in->tid, 100, nullptr), 0);
  ASSERT_EQ(us.stack.insubscription_send_answer(in->tid, 200, nullptr), 0);
  osip_message_t* n = nullptr;
  ASSERT_EQ(us.stack.insubscription_build_notify(in->did, SUBSTATE_PENDING, 0, &n), 0);
  // Sending a request returns a positive id, whereas sending an answer returns 0 on success.
  ASSERT_GT(us.stack.insubscription_send_request(in->did, n), 0);
  // The state moves from pending, sent without a body, to active, which carries the presence
  // document.
  ASSERT_EQ(us.stack.insubscription_build_notify(in->did, SUBSTATE_ACTIVE, 0, &n), 0);
  const char* pidf = "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" entity=\"sip:bob@127.0.0.1\"/>";
  osip_message_set_body(n, pidf, strlen(pidf));
  osip_message_set_content_type(n, "application/pidf+xml");
  ASSERT_GT(us.stack.insubscription_send_request(in->did, n), 0);
  // SIPp answers the second NOTIFY 481: it has forgotten the subscription
  auto failed = us.wait(NOTIFICATION_REQUESTFAILURE, nullptr, std::chrono::seconds(20));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->response->status_code, 481);
  EXPECT_EQ(failed->nid, in->nid);
  // The test does not end the subscription itself. The 481 alone has to release it, after which no
  // further NOTIFY can be built for its dialog.
  auto released = us.wait(IN_SUBSCRIPTION_RELEASED, nullptr, std::chrono::seconds(20));
  ASSERT_TRUE(released);
  EXPECT_EQ(released->nid, in->nid);
  EXPECT_EQ(us.stack.insubscription_build_notify(in->did, SUBSTATE_ACTIVE, 0, &n), OSIP_NOTFOUND);
  EXPECT_EQ(sippExit(), 0);  // the Subscription-State texts and the answers matched what it expects
}

}  // namespace
}  // namespace sipua::test
