// Through kamailio on 127.0.0.1 as registrar and proxy: registration with digest, and a subscription routed between
// two registered user agents.
#include <gtest/gtest.h>

#include <filesystem>

#include "sipstack/tests/StackFixture.h"
#include "testsupport/Kamailio.h"

namespace sipua::test {
namespace {

// Runs user agents of the stack against a real kamailio process, each test once over UDP and once
// over TCP. Every test gets its own proxy with accounts for alice and bob in a fresh temporary
// folder, removed again afterwards. A test first polls the proxy until it answers, then registers,
// and from there follows the events in the order the exchange must produce them. Where events
// can't show what went over the wire, the proxy's log is searched.
class ThroughKamailio : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kamailio-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    folder_ = tmpl;
    proxy_ = std::make_unique<testsupport::Kamailio>(folder_, std::map<std::string, std::string>{
                                                                  {"alice", "secret1"}, {"bob", "secret2"}});
  }
  void TearDown() override {
    // Null when SetUp failed before the proxy was created, as TearDown runs even then.
    if (proxy_) {
      proxy_->stop();
      if (HasFailure()) std::cerr << "kamailio log:\n" << proxy_->log() << "\n";
    }
    std::filesystem::remove_all(folder_);
  }

  // Waits until kamailio answers an OPTIONS.
  bool ready(Peer& p) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Each round sends a new OPTIONS and gives it 300 ms, so a proxy still starting up costs a few
    // rounds instead of a failed test; after 15 s the answer is false.
    while (std::chrono::steady_clock::now() < end) {
      osip_message_t* opt = nullptr;
      if (p.stack.message_build_request(&opt, "OPTIONS", proxy_->uri().c_str(), p.uri("probe").c_str(), nullptr) != 0)
        return false;
      int tid = p.stack.message_send_request(opt);
      if (p.wait(MESSAGE_ANSWERED, [&](const Event& e) { return e.tid == tid; }, std::chrono::milliseconds(300)))
        return true;
    }
    return false;
  }

  // Registers `user` with digest; returns the rid.
  int registerUser(Peer& p, const std::string& user, const std::string& pass, int expires) {
    std::string aor = user + "@127.0.0.1";
    // The credentials must be in place before the REGISTER goes out: the stack answers the
    // challenge by itself, and the test never sends a second request.
    EXPECT_EQ(p.stack.add_authentication_info(aor.c_str(), user.c_str(), pass.c_str(), nullptr, ""), 0);
    std::string from = "<sip:" + user + "@127.0.0.1:" + std::to_string(proxy_->port()) + ">";
    // The transport is chosen by the registrar's URI alone; the From address is the same for UDP
    // and TCP.
    std::string registrar = proxy_->uri() + (GetParam() == IPPROTO_TCP ? ";transport=tcp" : "");
    osip_message_t* reg = nullptr;
    int rid = p.stack.register_build_initial_register(from.c_str(), registrar.c_str(), nullptr, expires, &reg);
    EXPECT_GT(rid, 0);
    EXPECT_EQ(p.stack.register_send_register(rid, reg), 0);
    return rid;
  }

  std::string folder_;
  std::unique_ptr<testsupport::Kamailio> proxy_;
};

TEST_P(ThroughKamailio, RegisterRefreshAndRemove) {
  Peer alice(GetParam());
  ASSERT_TRUE(ready(alice));
  int rid = registerUser(alice, "alice", "secret1", 5);  // kamailio grants at least 5 periods of 40 ms
  // The first REGISTER carries no credentials, so even a good password yields a failure event with
  // 401 before the success.
  auto challenged = alice.wait(REGISTRATION_FAILURE);
  ASSERT_TRUE(challenged);
  EXPECT_EQ(challenged->response->status_code, 401);
  auto ok = alice.wait(REGISTRATION_SUCCESS);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->rid, rid);
  auto refreshed = alice.wait(REGISTRATION_SUCCESS);  // by itself, before the binding expires
  ASSERT_TRUE(refreshed);
  osip_message_t* reg = nullptr;
  // An expiry of 0 under the same rid asks the registrar to drop the binding.
  ASSERT_EQ(alice.stack.register_build_register(rid, 0, &reg), 0);
  ASSERT_EQ(alice.stack.register_send_register(rid, reg), 0);
  auto removed = alice.wait(REGISTRATION_SUCCESS);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->response->contacts.nb_elt, 0);  // no binding left
}

TEST_P(ThroughKamailio, WrongPasswordFails) {
  Peer alice(GetParam());
  ASSERT_TRUE(ready(alice));
  registerUser(alice, "alice", "wrong", 600);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(alice.wait(REGISTRATION_FAILURE));  // the first answer and three retries
  // Checked after the last retry, so a success at any of the four attempts would be counted.
  EXPECT_EQ(alice.count(REGISTRATION_SUCCESS), 0);
}

TEST_P(ThroughKamailio, SubscriptionRoutedBetweenTwoUserAgents) {
  Peer alice(GetParam()), bob(GetParam());
  // One probe is enough, since both user agents use the same proxy.
  ASSERT_TRUE(ready(alice));
  registerUser(alice, "alice", "secret1", 600);
  registerUser(bob, "bob", "secret2", 600);
  // Both bindings must exist before the SUBSCRIBE: the proxy finds bob through his registration
  // and would otherwise refuse with 404.
  ASSERT_TRUE(alice.wait(REGISTRATION_SUCCESS));
  ASSERT_TRUE(bob.wait(REGISTRATION_SUCCESS));

  std::string p = std::to_string(proxy_->port());
  osip_message_t* sub = nullptr;
  // The target is bob's name at the proxy's port, not bob's own address, so the request can reach
  // him only by way of his registration.
  ASSERT_EQ(alice.stack.subscribe_build_initial_request(&sub, ("sip:bob@127.0.0.1:" + p).c_str(),
                                                         ("sip:alice@127.0.0.1:" + p).c_str(), proxy_->route().c_str(),
                                                         "presence", 600),
            0);
  osip_message_set_accept(sub, "application/pidf+xml");
  int sid = alice.stack.subscribe_send_initial_request(sub);
  ASSERT_GT(sid, 0);
  auto in = bob.wait(IN_SUBSCRIPTION_NEW);
  ASSERT_TRUE(in);
  ASSERT_EQ(bob.stack.insubscription_send_answer(in->tid, 200, nullptr), 0);
  auto answered = alice.wait(SUBSCRIPTION_ANSWERED);
  ASSERT_TRUE(answered);
  // The repeat with credentials must stay the same subscription to the caller, under the sid
  // returned by the first send.
  EXPECT_EQ(answered->sid, sid);
  // The proxy asked for credentials first (it challenges every request of its users); the challenge answered is no
  // answer of the subscription.
  EXPECT_EQ(alice.count(SUBSCRIPTION_REQUESTFAILURE), 0);

  osip_message_t* n = nullptr;
  ASSERT_EQ(bob.stack.insubscription_build_notify(in->did, SUBSTATE_ACTIVE, 0, &n), 0);
  // The length is given by hand: "<presence/>" has 11 characters.
  osip_message_set_body(n, "<presence/>", 11);
  osip_message_set_content_type(n, "application/pidf+xml");
  ASSERT_GT(bob.stack.insubscription_send_request(in->did, n), 0);
  auto notified = alice.wait(SUBSCRIPTION_NOTIFY);
  ASSERT_TRUE(notified);
  EXPECT_EQ(notified->ss_status, SUBSTATE_ACTIVE);
  EXPECT_EQ(bodyOf(notified->request), "<presence/>");
  // Bob's own Via and the proxy's make two; a NOTIFY sent straight to alice would have one.
  EXPECT_GT(osip_list_size(&notified->request->vias), 1);  // it came through the proxy

  // A terminated state ends the subscription on both sides, so each user agent must report its
  // release.
  ASSERT_EQ(bob.stack.insubscription_build_notify(in->did, SUBSTATE_TERMINATED, NORESOURCE, &n), 0);
  ASSERT_GT(bob.stack.insubscription_send_request(in->did, n), 0);
  ASSERT_TRUE(alice.wait(SUBSCRIPTION_RELEASED));
  ASSERT_TRUE(bob.wait(IN_SUBSCRIPTION_RELEASED));
}

// The proxy challenged the first subscription: the next ones through it answer that challenge at once, each
// going out once. A subscription directly to a peer carries no digest.
TEST_P(ThroughKamailio, SubscriptionsAfterTheFirstCarryTheProxysChallengeAnswer) {
  Peer alice(GetParam());
  ASSERT_TRUE(ready(alice));
  registerUser(alice, "alice", "secret1", 600);
  ASSERT_TRUE(alice.wait(REGISTRATION_SUCCESS));
  const std::string p = std::to_string(proxy_->port());
  auto subscribe = [&](const std::string& user, const std::string& route) {
    osip_message_t* sub = nullptr;
    EXPECT_EQ(alice.stack.subscribe_build_initial_request(&sub, ("sip:" + user + "@127.0.0.1:" + p).c_str(),
                                                           ("sip:alice@127.0.0.1:" + p).c_str(), route.c_str(),
                                                           "presence", 600),
              0);
    return alice.stack.subscribe_send_initial_request(sub);
  };
  // Nobody of these names is registered: each ends in 404.
  auto refused = [&](int sid) {
    // Asking for the sid and 404 keeps a challenge or another subscription's failure from passing
    // as the end of this one. The response is tested first because a failure event can come
    // without one.
    return alice.wait(SUBSCRIPTION_REQUESTFAILURE,
                      [&](const Event& e) { return e.sid == sid && e.response && e.response->status_code == 404; });
  };
  // This one must be over before the loop starts, so that the stack has seen the proxy's challenge
  // when the next request is built.
  const int first = subscribe("carol", proxy_->route());
  ASSERT_TRUE(refused(first));
  for (const char* user : {"dave", "erin", "frank"}) ASSERT_TRUE(refused(subscribe(user, proxy_->route()))) << user;
  // Taken only after all four were refused, so every request to be counted has already reached the
  // proxy.
  const std::string log = proxy_->log();
  auto received = [&](const std::string& user) {
    size_t n = 0;
    // The search resumes one character past the last hit, or it would find the same one forever.
    // The "@" ends the name, so a longer name with the same beginning does not count.
    for (size_t at = log.find("SUBSCRIBE sip:" + user + "@"); at != std::string::npos;
         at = log.find("SUBSCRIBE sip:" + user + "@", at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(received("carol"), 2u) << "challenged, then with the answer";
  // A count of 1 together with the 404 means the first attempt already carried an accepted answer;
  // a fresh challenge would have made it 2.
  for (const char* user : {"dave", "erin", "frank"}) EXPECT_EQ(received(user), 1u) << user;

  // To a peer directly, not through the proxy: no digest of the account goes with it.
  Peer bob(GetParam());
  // The From is the same account as before and only the path differs: bob's own address and no
  // route.
  osip_message_t* direct = nullptr;
  ASSERT_EQ(alice.stack.subscribe_build_initial_request(&direct, bob.uri("bob").c_str(),
                                                         ("sip:alice@127.0.0.1:" + p).c_str(), nullptr, "presence",
                                                         600),
            0);
  ASSERT_GT(alice.stack.subscribe_send_initial_request(direct), 0);
  auto in = bob.wait(IN_SUBSCRIPTION_NEW);
  ASSERT_TRUE(in);
  // Both headers are checked, since a proxy's challenge is answered in Proxy-Authorization and a
  // server's in Authorization.
  EXPECT_EQ(osip_list_size(&in->request->proxy_authorizations), 0);
  EXPECT_EQ(osip_list_size(&in->request->authorizations), 0);
}

// The lambda turns the protocol number into a readable suffix, so a failing run shows its
// transport, as in WrongPasswordFails/Tcp.
INSTANTIATE_TEST_SUITE_P(UdpAndTcp, ThroughKamailio, ::testing::Values(IPPROTO_UDP, IPPROTO_TCP),
                         [](const auto& info) { return info.param == IPPROTO_UDP ? "Udp" : "Tcp"; });

}  // namespace
}  // namespace sipua::test
