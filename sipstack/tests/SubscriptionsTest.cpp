// Subscriptions in both directions between two stacks on 127.0.0.1.
#include <gtest/gtest.h>

#include "sipstack/tests/StackFixture.h"

namespace sipua::test {
namespace {

// The ids that each side gave to the same subscription. A zero means not known yet: subscribe()
// leaves aDid at 0, because the subscriber learns its dialog only from an answer or a NOTIFY.
struct Subscribed {
  int sid = 0, aDid = 0;       // subscriber
  int nid = 0, bDid = 0, tid = 0;  // notifier
};

// Sends a SUBSCRIBE from a to b and returns while it is still unanswered; the caller answers it
// through tid. If it does not reach b in time, the result comes back with nid still 0, which
// callers can assert on.
Subscribed subscribe(Peer& a, Peer& b, int expires) {
  Subscribed s;
  osip_message_t* sub = nullptr;
  EXPECT_EQ(a.stack.subscribe_build_initial_request(&sub, b.uri("bob").c_str(), a.uri("alice").c_str(), nullptr,
                                                     "presence", expires),
            0);
  osip_message_set_accept(sub, "application/pidf+xml");
  s.sid = a.stack.subscribe_send_initial_request(sub);
  EXPECT_GT(s.sid, 0);
  auto in = b.wait(IN_SUBSCRIPTION_NEW);
  if (!in) return s;
  s.nid = in->nid;
  s.bDid = in->did;
  s.tid = in->tid;
  EXPECT_GT(s.nid, 0);
  EXPECT_GT(s.bDid, 0);
  EXPECT_EQ(header(in->request, "event"), "presence");
  return s;
}

// A failed ASSERT_ leaves only this helper, so the calling test goes on and fails later at its own
// wait.
void notify(Peer& b, int did, int state, int reason, const std::string& body = "") {
  osip_message_t* n = nullptr;
  ASSERT_EQ(b.stack.insubscription_build_notify(did, state, reason, &n), 0);
  if (!body.empty()) {
    osip_message_set_body(n, body.c_str(), body.size());
    osip_message_set_content_type(n, "application/pidf+xml");
  }
  ASSERT_GT(b.stack.insubscription_send_request(did, n), 0);
}

// Takes one subscription through its whole life: provisional and final answer, pending, active, an
// automatic refresh, and termination by the notifier. Waits for the same event type rely on the
// earlier ones having been taken already.
TEST(Subscriptions, PendingActiveRefreshTerminated) {
  Peer alice, bob;
  Subscribed s = subscribe(alice, bob, 50);  // 50 periods of 40 ms: refreshed after 1.8 s
  ASSERT_GT(s.nid, 0);
  ASSERT_EQ(bob.stack.insubscription_send_answer(s.tid, 100, nullptr), 0);  // a 1xx first is fine
  ASSERT_TRUE(alice.wait(SUBSCRIPTION_PROCEEDING));
  ASSERT_EQ(bob.stack.insubscription_send_answer(s.tid, 202, nullptr), 0);
  auto answered = alice.wait(SUBSCRIPTION_ANSWERED);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->sid, s.sid);
  s.aDid = answered->did;
  ASSERT_GT(s.aDid, 0);

  notify(bob, s.bDid, SUBSTATE_PENDING, 0);
  auto n1 = alice.wait(SUBSCRIPTION_NOTIFY);
  ASSERT_TRUE(n1);
  EXPECT_EQ(n1->ss_status, SUBSTATE_PENDING);
  EXPECT_EQ(n1->did, s.aDid);
  std::string state = header(n1->request, "subscription-state");
  EXPECT_EQ(state.rfind("pending;expires=", 0), 0u);
  // "pending;expires=" is 16 characters long, so "pending;expires=49" gives 49. The remaining time
  // depends on how long the test has run, hence a range and not an exact value.
  int left = atoi(state.c_str() + 16);
  EXPECT_GE(left, 0);
  EXPECT_LE(left, 50);
  EXPECT_EQ(header(n1->request, "event"), "presence");

  notify(bob, s.bDid, SUBSTATE_ACTIVE, 0, "<presence/>");
  auto n2 = alice.wait(SUBSCRIPTION_NOTIFY);
  ASSERT_TRUE(n2);
  EXPECT_EQ(n2->ss_status, SUBSTATE_ACTIVE);
  EXPECT_EQ(bodyOf(n2->request), "<presence/>");

  // the subscriber refreshes by itself at about 90 % of the period, with Event and Accept again
  auto refresh = bob.wait(IN_SUBSCRIPTION_NEW);
  // subscribe() already took the first IN_SUBSCRIPTION_NEW, so this one is the refresh. It has to
  // carry the same nid and did, which shows that it stayed in the existing dialog and did not open
  // a second subscription. 90 % of 50 periods of 40 ms is 1.8 s, well inside the 10 s deadline.
  ASSERT_TRUE(refresh);
  EXPECT_EQ(refresh->nid, s.nid);
  EXPECT_EQ(refresh->did, s.bDid);
  EXPECT_EQ(header(refresh->request, "event"), "presence");
  EXPECT_EQ(header(refresh->request, "accept"), "application/pidf+xml");
  EXPECT_EQ(header(refresh->request, "expires"), "50");
  ASSERT_EQ(bob.stack.insubscription_send_answer(refresh->tid, 200, nullptr), 0);
  ASSERT_TRUE(alice.wait(SUBSCRIPTION_ANSWERED));

  // One terminating NOTIFY ends both sides: the subscriber gets the NOTIFY and then a release, and
  // the notifier gets a release of its own.
  notify(bob, s.bDid, SUBSTATE_TERMINATED, TIMEOUT);
  auto n3 = alice.wait(SUBSCRIPTION_NOTIFY);
  ASSERT_TRUE(n3);
  EXPECT_EQ(n3->ss_status, SUBSTATE_TERMINATED);
  EXPECT_EQ(n3->ss_reason, TIMEOUT);
  EXPECT_EQ(header(n3->request, "subscription-state"), "terminated;reason=timeout");
  auto gone = alice.wait(SUBSCRIPTION_RELEASED);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->sid, s.sid);
  auto watcherGone = bob.wait(IN_SUBSCRIPTION_RELEASED);
  ASSERT_TRUE(watcherGone);
  EXPECT_EQ(watcherGone->nid, s.nid);
}

// A NOTIFY may overtake the answer to the SUBSCRIBE. The subscriber then creates the dialog from
// the NOTIFY, and the 200 that follows must be matched to that same did and not create another.
TEST(Subscriptions, NotifyBeforeTheAnswerCreatesTheDialog) {
  Peer alice, bob;
  Subscribed s = subscribe(alice, bob, 600);
  ASSERT_GT(s.nid, 0);
  notify(bob, s.bDid, SUBSTATE_PENDING, 0);
  auto n = alice.wait(SUBSCRIPTION_NOTIFY);
  ASSERT_TRUE(n);
  EXPECT_GT(n->did, 0);
  EXPECT_EQ(n->sid, s.sid);
  ASSERT_EQ(bob.stack.insubscription_send_answer(s.tid, 200, nullptr), 0);
  auto answered = alice.wait(SUBSCRIPTION_ANSWERED);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->did, n->did);
}

// Checks the Subscription-State text for each state and reason on messages that are built but not
// sent. Building a terminated NOTIFY does not end the subscription, so the same did serves all the
// rows.
TEST(Subscriptions, SubscriptionStateTexts) {
  Peer alice, bob;
  Subscribed s = subscribe(alice, bob, 600);
  ASSERT_EQ(bob.stack.insubscription_send_answer(s.tid, 200, nullptr), 0);
  struct Case {
    int state, reason;
    std::string prefix;
  } cases[] = {
      {SUBSTATE_ACTIVE, 0, "active;expires="},          {SUBSTATE_PENDING, 0, "pending;expires="},
      {SUBSTATE_TERMINATED, DEACTIVATED, "terminated;reason=deactivated"},
      {SUBSTATE_TERMINATED, PROBATION, "terminated;reason=probation"},
      {SUBSTATE_TERMINATED, REJECTED, "terminated;reason=rejected"},
      {SUBSTATE_TERMINATED, GIVEUP, "terminated;reason=giveup"},
      {SUBSTATE_TERMINATED, NORESOURCE, "terminated;reason=noresource"},
  };
  for (const auto& c : cases) {
    osip_message_t* n = nullptr;
    ASSERT_EQ(bob.stack.insubscription_build_notify(s.bDid, c.state, c.reason, &n), 0);
    std::string value = header(n, "subscription-state");
    // rfind with position 0 is a starts-with test. The active and pending rows end in "expires=",
    // so the number that follows is checked separately, against the 600 that was asked for.
    EXPECT_EQ(value.rfind(c.prefix, 0), 0u) << value;
    if (c.state != SUBSTATE_TERMINATED) {
      EXPECT_LE(atoi(value.c_str() + c.prefix.size()), 600);
    }
    // The message was not handed to a send call, so it is freed here.
    osip_message_free(n);
  }
  osip_message_t* n = nullptr;
  // Each call has one wrong argument: first a state that does not exist on a known dialog, then a
  // valid state on an unknown dialog. This keeps the two error codes apart.
  EXPECT_EQ(bob.stack.insubscription_build_notify(s.bDid, 7, 0, &n), OSIP_BADPARAMETER);
  EXPECT_EQ(bob.stack.insubscription_build_notify(999, SUBSTATE_ACTIVE, 0, &n), OSIP_NOTFOUND);
}

TEST(Subscriptions, RefreshAnswered481EndsTheSubscription) {
  Peer alice, bob;
  Subscribed s = subscribe(alice, bob, 600);
  ASSERT_EQ(bob.stack.insubscription_send_answer(s.tid, 200, nullptr), 0);
  auto answered = alice.wait(SUBSCRIPTION_ANSWERED);
  ASSERT_TRUE(answered);
  // the notifier forgets everything (a restart on the same port)
  int port = bob.port;
  // Restarting the stack inside the same Peer drops its dialogs but keeps the address, so the old
  // port must be named again for alice's refresh to reach it.
  bob.stack.quit();
  ASSERT_EQ(bob.stack.init(), 0);
  ASSERT_EQ(bob.stack.listen_addr(IPPROTO_UDP, "127.0.0.1", port, AF_INET, 0), 0);
  osip_message_t* refresh = nullptr;
  // The refresh is sent by hand because the automatic one would come at about 90 % of 600 periods
  // of 40 ms, some 21.6 s, past the 10 s that wait() allows.
  ASSERT_EQ(alice.stack.subscribe_build_refresh_request(answered->did, &refresh), 0);
  ASSERT_GT(alice.stack.subscribe_send_refresh_request(answered->did, refresh), 0);
  auto failed = alice.wait(SUBSCRIPTION_REQUESTFAILURE);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->response->status_code, 481);
  auto gone = alice.wait(SUBSCRIPTION_RELEASED);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->sid, s.sid);
  // The release has already removed the dialog, so there is nothing left to remove.
  EXPECT_EQ(alice.stack.subscribe_remove(answered->did), OSIP_NOTFOUND);
}

// Covers two ways in which a notifier loses a watcher: its NOTIFY is refused with 481, or the
// period runs out. Ten periods of 40 ms make 400 ms.
TEST(Subscriptions, UnrefreshedWatcherExpiresAndForgottenOneGets481) {
  Peer alice, bob;
  Subscribed s = subscribe(alice, bob, 10);
  ASSERT_EQ(bob.stack.insubscription_send_answer(s.tid, 200, nullptr), 0);
  auto answered = alice.wait(SUBSCRIPTION_ANSWERED);
  ASSERT_TRUE(answered);
  // Removing the subscription also stops its automatic refresh, which would otherwise keep the
  // watcher alive.
  ASSERT_EQ(alice.stack.subscribe_remove(answered->did), 0);  // forgotten without a word
  // a NOTIFY to the forgotten subscription: 481, reported to the notifier, which lets the watcher go
  notify(bob, s.bDid, SUBSTATE_ACTIVE, 0, "<presence/>");
  auto failure = bob.wait(NOTIFICATION_REQUESTFAILURE);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->response->status_code, 481);
  auto gone = bob.wait(IN_SUBSCRIPTION_RELEASED);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->nid, s.nid);

  // a second watcher that is simply not refreshed expires on its own
  Subscribed s2 = subscribe(alice, bob, 10);
  ASSERT_EQ(bob.stack.insubscription_send_answer(s2.tid, 200, nullptr), 0);
  auto answered2 = alice.wait(SUBSCRIPTION_ANSWERED);
  ASSERT_TRUE(answered2);
  ASSERT_EQ(alice.stack.subscribe_remove(answered2->did), 0);
  // The first watcher's release was taken above, so this one can only belong to the second. No
  // NOTIFY is sent by the test here; the release comes from the 400 ms running out.
  auto expired = bob.wait(IN_SUBSCRIPTION_RELEASED);
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->nid, s2.nid);
  // count() includes events of both rounds, so neither removal may have raised a release at the
  // subscriber.
  EXPECT_EQ(alice.count(SUBSCRIPTION_RELEASED), 0);  // remove reports nothing
}

// A watcher that lets its subscription run out is told so before it is forgotten.
TEST(Subscriptions, ExpiredWatcherGetsATimeoutNotify) {
  Peer bob;
  RawUdp watcher;
  // Set before the SUBSCRIBE goes out, so that the answer is sent from the collector thread while
  // the test thread reads the socket.
  bob.onEvent = [&](const Event& e) {
    if (e.type == IN_SUBSCRIPTION_NEW) bob.stack.insubscription_send_answer(e.tid, 200, nullptr);
  };
  std::string me = "sip:watcher@127.0.0.1:" + std::to_string(watcher.port);
  // The Contact names the raw socket's own port, because that is where requests within the dialog
  // are sent. Expires: 5 lasts 200 ms here.
  watcher.send("SUBSCRIBE " + bob.uri("bob") + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                   std::to_string(watcher.port) + ";branch=z9hG4bKw1\r\nMax-Forwards: 70\r\nFrom: <" + me +
                   ">;tag=w1\r\nTo: <" + bob.uri("bob") + ">\r\nCall-ID: watch1@127.0.0.1\r\nCSeq: 1 SUBSCRIBE\r\n" +
                   "Contact: <" + me + ">\r\nEvent: presence\r\nExpires: 5\r\nContent-Length: 0\r\n\r\n",
               bob.port);
  std::string notify;
  // The 200 and any other datagrams are skipped until the terminating NOTIFY arrives. The loop
  // gives up after 20 datagrams or 5 s of silence, so a missing NOTIFY fails the test and does not
  // hang it.
  for (int i = 0; i < 20 && notify.empty(); ++i) {
    std::string m = watcher.receive(std::chrono::seconds(5));
    if (m.empty()) break;
    if (m.rfind("NOTIFY ", 0) == 0 && m.find("terminated") != std::string::npos) notify = m;
  }
  ASSERT_FALSE(notify.empty());
  EXPECT_NE(notify.find("Subscription-State: terminated;reason=timeout"), std::string::npos);
  // The watcher never answers the NOTIFY, yet the notifier must still let the subscription go.
  EXPECT_TRUE(bob.wait(IN_SUBSCRIPTION_RELEASED));
}

}  // namespace
}  // namespace sipua::test
