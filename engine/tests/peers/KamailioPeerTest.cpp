// The engine library through kamailio as registrar and proxy with digest authentication: two copies of the
// library register, call, message and watch each other through it, as users of one service do.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "engine/tests/EngineLibrary.h"
#include "testsupport/Kamailio.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestEnvironment.h"

namespace engine::testing {
namespace {

using namespace std::chrono_literals;

// The tag given to start() is also the key by which EventLog::forTag finds that library's events,
// so the two values must differ to keep alice's and bob's events apart.
constexpr int32_t kTagA = 1;  // alice, VKRD_KarspSIP
constexpr int32_t kTagB = 2;  // bob, VKRD_SIP

// Gives each test its own kamailio, a temporary folder for the logs and two started engines. Tests
// register the users they need through registerUser(), then drive one engine and wait for the
// resulting event in the other's log.
class KamailioPeer : public TwoEngineLibraries {
 protected:
  void SetUp() override {
    folder_ = testsupport::TestTempPath("kamailio");
    std::filesystem::create_directories(folder_);
    // Created before the first ASSERT: a fatal failure in SetUp skips the test body but still runs
    // TearDown, which uses proxy_ without a null check.
    proxy_ = std::make_unique<testsupport::Kamailio>(
        folder_, std::map<std::string, std::string>{{"alice", "secret1"}, {"bob", "secret2"}});
    ASSERT_NE(a().start(kTagA), 0);
    ASSERT_NE(b().start(kTagB), 0);
    a().SetProperty("LOGGING_FILENAME", (folder_ + "/alice-trace.txt").c_str());
    a().SetProperty("LOGGING_LEVEL", "8");
    b().SetProperty("LOGGING_FILENAME", (folder_ + "/bob-trace.txt").c_str());
    b().SetProperty("LOGGING_LEVEL", "8");
    // The last step, because the tests send to the proxy at once; a proxy that is not ready stops
    // the test here with its log instead of as a timeout later.
    ASSERT_TRUE(proxy_->waitReady()) << proxy_->log();
  }
  void TearDown() override {
    a().Finalize();
    b().Finalize();
    proxy_->stop();
    // The traces are read from folder_, so this has to come before the folder is removed.
    if (HasFailure())
      std::cerr << "== kamailio\n" << proxy_->log() << "\n== alice\n"
                << testsupport::ReadFile(folder_ + "/alice-trace.txt") << "\n== bob\n"
                << testsupport::ReadFile(folder_ + "/bob-trace.txt") << "\n";
    std::filesystem::remove_all(folder_);
  }

  std::string registrar() const { return "127.0.0.1:" + std::to_string(proxy_->port()); }
  // A user's address at the service; the port makes kamailio take it as its own domain.
  std::string aor(const char* user) const { return "<sip:" + std::string(user) + "@" + registrar() + ">"; }

  // Registers `user` of `lib` and waits for the service's 200 (after its 401).
  int32_t registerUser(EngineLibrary& lib, EventLog& log, const char* user, const char* password) {
    // The expiry of 600 seconds differs from the 900 used in the refresh test, which lets that
    // test tell the two registrations apart.
    int32_t rid = lib.RegisterInitiate(user, (std::string(user) + "@127.0.0.1").c_str(), user, password,
                                       registrar().c_str(), "127.0.0.1", 600);
    EXPECT_GT(rid, 0);
    // The engine reports the 401 as a failure event even though it goes on to answer the
    // challenge. Taking that event here, before the success, checks the order and that the service
    // really asked for credentials.
    EXPECT_EQ(log.waitFor(EVENT_REGISTRATION_FAILURE).Status, 401);
    SIP_UA_EVENT ok = log.waitFor(EVENT_REGISTRATION_SUCCESS);
    EXPECT_EQ(ok.Rid, rid);
    EXPECT_EQ(ok.Status, 200);
    return rid;
  }

  EventLog& eventsA() { return EventLog::forTag(kTagA); }
  EventLog& eventsB() { return EventLog::forTag(kTagB); }

  std::string folder_;
  std::unique_ptr<testsupport::Kamailio> proxy_;
};

TEST_F(KamailioPeer, RegisterRefreshAndRemove) {
  int32_t rid = registerUser(a(), eventsA(), "alice", "secret1");
  registerUser(b(), eventsB(), "bob", "secret2");
  const char* body = "while registered";
  // Bob addresses alice at the service, not at her own port, so the message arrives only if the
  // proxy has stored her binding.
  ASSERT_GT(b().MessageSend(aor("bob").c_str(), aor("alice").c_str(), nullptr, nullptr, body), 0);
  EXPECT_STREQ(eventsA().waitFor(EVENT_MESSAGE_NEW).Body, body);

  ASSERT_EQ(a().RegisterUpdate(rid, 900), 0);  // a refresh answers the service's new challenge by itself
  SIP_UA_EVENT refreshed = eventsA().waitFor(EVENT_REGISTRATION_SUCCESS);
  EXPECT_EQ(refreshed.Rid, rid);
  // The Contact in the 200 carries the lifetime granted by the registrar: 900 shows that the
  // update took effect, where the first registration asked for 600.
  EXPECT_NE(shortText(refreshed.Contact).find("expires=900"), std::string::npos) << shortText(refreshed.Contact);

  // An expiry of 0 is how SIP removes a binding; the registrar still answers with 200, hence a
  // success event.
  ASSERT_EQ(a().RegisterUpdate(rid, 0), 0);
  SIP_UA_EVENT removed = eventsA().waitFor(EVENT_REGISTRATION_SUCCESS);
  EXPECT_EQ(removed.Rid, rid);
  EXPECT_EQ(removed.Contact[0], 0);  // no binding left
  EXPECT_EQ(a().RegisterRemove(rid), 0);
  // Nobody to deliver to any more.
  ASSERT_GT(b().MessageSend(aor("bob").c_str(), aor("alice").c_str(), nullptr, nullptr, body), 0);
  // The predicate accepts only status 404, so a failure with another status does not satisfy the
  // wait.
  eventsB().waitFor(EVENT_MESSAGE_FAILURE, [](const SIP_UA_EVENT& e) { return e.Status == 404; });
}

TEST_F(KamailioPeer, CallThroughTheProxy) {
  registerUser(a(), eventsA(), "alice", "secret1");
  registerUser(b(), eventsB(), "bob", "secret2");
  // This is only text to carry: the test opens no audio port. The answer below uses 43000 instead
  // of 42000, so the two descriptions cannot be mistaken for each other.
  const std::string offer =
      "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 42000 RTP/AVP 0\r\n"
      "a=rtpmap:0 PCMU/8000\r\n";
  int32_t cid = a().Invite(aor("bob").c_str(), aor("alice").c_str(), "through the proxy", nullptr, nullptr,
                           offer.c_str());
  ASSERT_GT(cid, 0);

  // The proxy wanted credentials first; that challenge, answered, is no answer of the call.
  SIP_UA_EVENT invite = eventsB().waitFor(EVENT_CALL_INVITE);
  // Checked only after the INVITE has reached bob: the proxy challenges before it forwards, so by
  // now a wrongly reported challenge would be in alice's log.
  EXPECT_FALSE(eventsA().has(EVENT_CALL_REQUEST_FAILURE));
  EXPECT_EQ(shortText(invite.Subject), "through the proxy");
  EXPECT_EQ(std::string(invite.Body), offer);
  // Position 0 means the header starts with the address; parameters such as the tag may follow it.
  EXPECT_EQ(shortText(invite.From).find(aor("alice")), 0u) << shortText(invite.From);
  // A proxy adds its own Via, so finding its address and port shows that the request did not go
  // directly from alice to bob.
  EXPECT_NE(shortText(invite.Via).find(registrar()), std::string::npos) << shortText(invite.Via);
  ASSERT_EQ(b().CallAnswer(invite.Tid, 180, nullptr, nullptr), 0);
  EXPECT_EQ(eventsA().waitFor(EVENT_CALL_RINGING).Cid, cid);
  const std::string answer =
      "v=0\r\no=- 2 2 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 43000 RTP/AVP 0\r\n"
      "a=rtpmap:0 PCMU/8000\r\n";
  ASSERT_EQ(b().CallAnswer(invite.Tid, 200, "application/sdp", answer.c_str()), 0);
  SIP_UA_EVENT answered = eventsA().waitFor(EVENT_CALL_ANSWERED);
  EXPECT_EQ(answered.Cid, cid);
  char sdp[1024] = {};
  ASSERT_EQ(a().GetMessageBody(answered.Did, sdp, sizeof sdp), 1);
  // GetMessageBody returns a rewritten form of the SDP, not its raw lines. Bob's "m=audio 43000
  // RTP/AVP 0" is expected to show up as port 43000, a colon and payload type 0.
  EXPECT_NE(std::string(sdp).find("43000:0,"), std::string::npos) << sdp;
  ASSERT_EQ(a().CallAcknowledge(answered.Did), 0);
  EXPECT_EQ(eventsB().waitFor(EVENT_CALL_ACKNOWLEDGE).Did, invite.Did);

  // In-dialog requests follow the recorded route.
  ASSERT_GE(a().InfoSend(answered.Did, "application/dtmf-relay", "Signal=7\r\nDuration=160\r\n"), 0);
  EXPECT_STREQ(eventsB().waitFor(EVENT_CALL_TOUCH_TONE).Body, "Signal=7\r\nDuration=160\r\n");

  // Bob, the called side, hangs up: alice gets the closed event for her Cid, while bob's own call
  // ends with a released event.
  ASSERT_EQ(b().CallTerminate(invite.Cid, invite.Did), 0);
  EXPECT_EQ(eventsA().waitFor(EVENT_CALL_CLOSED).Cid, cid);
  EXPECT_EQ(eventsB().waitFor(EVENT_CALL_RELEASED).Cid, invite.Cid) << "bob";
}

TEST_F(KamailioPeer, MessageThroughTheProxy) {
  registerUser(a(), eventsA(), "alice", "secret1");
  registerUser(b(), eventsB(), "bob", "secret2");
  const char* body = "hello through the proxy";
  int32_t tid = a().MessageSend(aor("alice").c_str(), aor("bob").c_str(), nullptr, nullptr, body);
  ASSERT_GT(tid, 0);
  SIP_UA_EVENT in = eventsB().waitFor(EVENT_MESSAGE_NEW);
  EXPECT_FALSE(eventsA().has(EVENT_MESSAGE_FAILURE));  // the proxy's challenge, answered, is no failure
  EXPECT_STREQ(in.Body, body);
  EXPECT_EQ(shortText(in.ContentType), "text/plain");
  EXPECT_EQ(shortText(in.From).find(aor("alice")), 0u) << shortText(in.From);
  // Bob's engine is told which status to send; the 200 given here is the one alice must see in her
  // answered event.
  ASSERT_EQ(b().MessageAcknowledge(in.Tid, 200), 0);
  SIP_UA_EVENT answered = eventsA().waitFor(EVENT_MESSAGE_ANSWERED);
  EXPECT_EQ(answered.Status, 200);
}

TEST_F(KamailioPeer, PresenceSubscriptionThroughTheProxy) {
  registerUser(a(), eventsA(), "alice", "secret1");
  registerUser(b(), eventsB(), "bob", "secret2");
  int32_t sid =
      a().SubscribeInitiate(aor("alice").c_str(), aor("bob").c_str(), nullptr, "presence", "application/pidf+xml", 600);
  ASSERT_GT(sid, 0);
  SIP_UA_EVENT watcher = eventsB().waitFor(EVENT_WATCHER_NEW);
  EXPECT_EQ(shortText(watcher.Event), "presence");
  EXPECT_EQ(shortText(watcher.From).find(aor("alice")), 0u) << shortText(watcher.From);
  // The subscription is answered by transaction (Tid), while the notification below is sent in its
  // dialog (Did).
  ASSERT_EQ(b().SubscribeAnswer(watcher.Tid, 200), 0);
  EXPECT_EQ(eventsA().waitFor(EVENT_SUBSCRIPTION_ANSWERED).Status, 200);

  // Kept in a variable because the body is compared whole at the far end: the proxy and both
  // engines must deliver it unchanged.
  const std::string document = "<presence entity=\"sip:bob@" + registrar() + "\"><tuple id=\"1\"><status><basic>"
                               "open</basic></status></tuple></presence>";
  ASSERT_GE(b().SubscribeNotify(watcher.Did, 2, 0, "presence", "application/pidf+xml", document.c_str()), 0);
  SIP_UA_EVENT notify = eventsA().waitFor(EVENT_SUBSCRIPTION_NOTIFY);
  EXPECT_EQ(notify.Sid, sid);
  // The same 2 that bob passed to SubscribeNotify, carried across and read back by alice's engine.
  EXPECT_EQ(notify.SsStatus, 2);
  EXPECT_EQ(shortText(notify.ContentType), "application/pidf+xml");
  EXPECT_EQ(std::string(notify.Body), document);
  EXPECT_NE(shortText(notify.Via).find(registrar()), std::string::npos) << shortText(notify.Via);  // via the proxy
}

}  // namespace
}  // namespace engine::testing
