// Presence and messages with the real engine library against SIPp peers on 127.0.0.1: a party asking to watch the
// user (allowed, then seeing presence changes; refused; blocked and refused again without asking the user), the
// dialog states of a watched contact, instant messages both ways, and registrars' answers.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "callcontrol/tests/ComponentState.h"
#include "callcontrol/presence/tests/PresenceTestChannel.h"
#include "testsupport/Baresip.h"
#include "testsupport/FreePort.h"
#include "testsupport/Kamailio.h"
#include "testsupport/Sipp.h"
#include "testsupport/TempFolder.h"
#include "testsupport/WaitUntil.h"

namespace callcontrol {
namespace {

using namespace std::chrono_literals;
using testing::Posted;
using testing::PresenceTestChannel;
using testsupport::waitUntil;

// The engine's records reach the events through the channel's own frame.
using PeerChannel = PresenceTestChannel;

class PresencePeers : public ::testing::Test {
 protected:
  void SetUp() override {
    bool started = false;
    owner_.InvokeSync([&] {
      channel_ = std::make_unique<PeerChannel>();
      AccountOf(*channel_).LibraryFileName = "VKRD_KarspSIP.DLL";
      AccountOf(*channel_).DisableMediaLibrary = !withMedia_;
      AccountOf(*channel_).LocalPort = testsupport::FreeUdpTcpPort();
      started = channel_->INITIALIZE_EX(nullptr, 1);
    });
    ASSERT_TRUE(started);
  }
  // Freed from the owner thread's loop, as the program frees it: a sent closure would run inside whatever wait
  // the channel's handling of a record holds there (a released call's), and free the channel under that handling.
  void TearDown() override {
    owner_.InvokeAndWait([&] { channel_.reset(); });
  }
  PeerChannel& ch() { return *channel_; }
  template <class F>
  void run(F&& f) {
    owner_.InvokeSync([&] { f(ch()); });
  }
  // The user alice of the domain 127.0.0.1:port (which is the peer's address).
  void account(int port) {
    run([&](PeerChannel& c) {
      AccountOf(c).RegisteredAddress = "alice@127.0.0.1:" + std::to_string(port);
      AccountOf(c).RegisteredDomain = "127.0.0.1:" + std::to_string(port);
      AccountOf(c).RegisteredProxy = AccountOf(c).RegisteredDomain;
    });
  }
  std::string target() const { return "127.0.0.1:" + std::to_string(AccountOf(*channel_).LocalPort); }
  // The first posted event with the id after `from` events; waits for it.
  bool waitPosted(uint16_t id, Posted& out, size_t from = 0) {
    return waitUntil([&] {
      auto posted = ch().Snapshot();
      for (size_t i = from; i < posted.size(); ++i)
        if (posted[i].EventId == id) {
          out = posted[i];
          return true;
        }
      return false;
    }, 20s);
  }
  size_t count(uint16_t id) {
    size_t n = 0;
    for (const Posted& p : ch().Snapshot()) n += p.EventId == id ? 1 : 0;
    return n;
  }

  testsupport::OwnerThread owner_;
  std::unique_ptr<PeerChannel> channel_;
  bool withMedia_ = false;  // a channel without media answers every call 488
};

// A channel that takes calls.
class PresencePeersWithCalls : public PresencePeers {
 protected:
  PresencePeersWithCalls() { withMedia_ = true; }
};

std::string scenario(const char* name) { return std::string(SIPP_SCENARIOS) + "/" + name; }

TEST_F(PresencePeers, AnAllowedWatcherSeesThePresenceAndItsChanges) {
  const int port = testsupport::FreeUdpTcpPort();
  account(port);
  run([](PeerChannel& c) { c.SET_PRESENCE_STATUS("online", "", "at my desk"); });
  testsupport::Sipp sipp(testsupport::TestTempPath("sipp-watcher"), scenario("uac-watcher-allowed.xml"), port,
                         target());
  Posted request;
  ASSERT_TRUE(waitPosted(VKE_WATCHER_NEW, request)) << sipp.traces();
  EXPECT_EQ(request.Calling, "walter@127.0.0.1");
  EXPECT_EQ(request.CallingDisplay, "\"Watching Walter\"");
  // "$WATCHER:<tid>,<nid>,<event>,<accept>": the transaction id goes back with the user's decision.
  ASSERT_EQ(request.Information.rfind("$WATCHER:", 0), 0u) << request.Information;
  EXPECT_NE(request.Information.find(",presence,application/xpidf+xml"), std::string::npos) << request.Information;
  const int32_t tid = base::StrToIntDef(base::GetField(',', request.Information.substr(9), 0), -1);
  run([&](PeerChannel& c) {
    c.SET_WATCHER_STATE(request.Calling, "presence", tid, 2);
    c.SET_PRESENCE_STATUS("away", "", "lunch");
  });
  EXPECT_EQ(sipp.waitExit(30s), 0) << sipp.traces();
}

// A party's SUBSCRIBE is accepted at once and stays pending while the user decides: its refresh in that time is
// accepted again, still pending, and the user is asked once. The user's answer then makes it active.
TEST_F(PresencePeers, APendingWatcherIsAnsweredAtOnceAndAskedAboutOnce) {
  const int port = testsupport::FreeUdpTcpPort();
  account(port);
  run([](PeerChannel& c) { c.SET_PRESENCE_STATUS("online", "", "at my desk"); });
  testsupport::Sipp sipp(testsupport::TestTempPath("sipp-asked"), scenario("uac-watcher-asked.xml"), port,
                         target());
  Posted request;
  ASSERT_TRUE(waitPosted(VKE_WATCHER_NEW, request)) << sipp.traces();
  EXPECT_EQ(request.Calling, "anyone@127.0.0.1");
  // The refresh reaches the channel as a second request of the same watcher, in its dialog.
  auto refreshed = [&] {
    bool seen = false;
    run([&](PeerChannel& c) {
      base::TThreadStringList& watchers = *PresenceOf(c).WatcherList();
      const int i = watchers.IndexOf("ANYONE@127.0.0.1;PRESENCE");
      const auto* w = i < 0 ? nullptr : static_cast<const TVKRD_SIP_Watcher*>(watchers.GetObject(i));
      seen = w != nullptr && w->State == 1 && w->TransactionId != base::StrToIntDef(
          base::GetField(',', request.Information.substr(9), 0), -1);
    });
    return seen;
  };
  ASSERT_TRUE(waitUntil(refreshed, 20s)) << sipp.traces();
  run([&](PeerChannel& c) { c.SET_WATCHER_STATE(request.Calling, "presence", -1, 2); });
  EXPECT_EQ(sipp.waitExit(30s), 0) << sipp.traces();
  EXPECT_EQ(count(VKE_WATCHER_NEW), 1u);
}

TEST_F(PresencePeers, ARefusedOrBlockedWatcherGetsATerminatedSubscription) {
  run([](PeerChannel& c) { c.SET_PRESENCE_STATUS("online", "", ""); });
  // Refused, then blocked: each time the party is accepted as pending and the user is asked. Once blocked, the
  // party is refused without asking.
  for (int32_t decision : {0, 3, -1}) {
    SCOPED_TRACE(decision);
    const size_t asked = count(VKE_WATCHER_NEW);
    const int port = testsupport::FreeUdpTcpPort();
    testsupport::Sipp sipp(testsupport::TestTempPath("sipp-refused"),
                           scenario(decision >= 0 ? "uac-watcher-refused.xml" : "uac-watcher-blocked.xml"), port,
                           target());
    if (decision >= 0) {
      Posted request;
      ASSERT_TRUE(waitUntil([&] { return count(VKE_WATCHER_NEW) > asked; }, 20s)) << sipp.traces();
      for (const Posted& p : ch().Snapshot())
        if (p.EventId == VKE_WATCHER_NEW) request = p;  // the newest request
      const int32_t tid = base::StrToIntDef(base::GetField(',', request.Information.substr(9), 0), -1);
      run([&](PeerChannel& c) { c.SET_WATCHER_STATE(request.Calling, "presence", tid, decision); });
    }
    EXPECT_EQ(sipp.waitExit(30s), 0) << sipp.traces();
    EXPECT_EQ(count(VKE_WATCHER_NEW), asked + (decision >= 0 ? 1 : 0));
  }
}

// A display name that spells another party's address names nobody: the request is the sender's own. Mallory is a
// party the user has not decided on: the request is accepted as pending and listed so, and the user is asked, as
// for any new watcher; walter's subscription stays active and his alone gets the presence.
TEST_F(PresencePeers, ASpoofedDisplayNameGetsNeitherTheWatchOfTheNamedPartyNorEndsIt) {
  const int walterPort = testsupport::FreeUdpTcpPort();
  account(walterPort);
  run([](PeerChannel& c) { c.SET_PRESENCE_STATUS("online", "", "at my desk"); });
  testsupport::Sipp walter(testsupport::TestTempPath("sipp-walter"), scenario("uac-watcher-allowed.xml"),
                           walterPort, target());
  Posted request;
  ASSERT_TRUE(waitPosted(VKE_WATCHER_NEW, request)) << walter.traces();
  ASSERT_EQ(request.Calling, "walter@127.0.0.1");
  int32_t tid = base::StrToIntDef(base::GetField(',', request.Information.substr(9), 0), -1);
  // Allowed: walter's subscription is active from here on (the presence document is on its way).
  run([&](PeerChannel& c) { c.SET_WATCHER_STATE(request.Calling, "presence", tid, 2); });

  const size_t asked = ch().Snapshot().size();
  testsupport::Sipp mallory(testsupport::TestTempPath("sipp-mallory"), scenario("uac-watcher-spoofed.xml"),
                            testsupport::FreeUdpTcpPort(), target());
  ASSERT_TRUE(waitPosted(VKE_WATCHER_NEW, request, asked)) << mallory.traces();
  EXPECT_EQ(request.Calling, "mallory@127.0.0.1");
  EXPECT_EQ(request.CallingDisplay, "\"<sip:walter@127.0.0.1>\"");
  // The watcher states as listed (0: not listed): mallory pending the user's answer, walter still active.
  auto states = [&] {
    std::vector<int> out;
    run([&](PeerChannel& c) {
      for (const char* key : {"MALLORY@127.0.0.1;presence", "WALTER@127.0.0.1;presence"}) {
        base::TThreadStringList& watchers = *PresenceOf(c).WatcherList();
        const int i = watchers.IndexOf(key);
        out.push_back(i < 0 ? 0 : static_cast<const TVKRD_SIP_Watcher*>(watchers.GetObject(i))->State);
      }
    });
    return out;
  };
  EXPECT_EQ(states(), (std::vector<int>{1, 2}));

  // The next change of presence reaches walter; mallory, still pending, gets nothing (its scenario fails on
  // anything before the user's answer below).
  run([](PeerChannel& c) { c.SET_PRESENCE_STATUS("away", "", "lunch"); });
  EXPECT_EQ(walter.waitExit(30s), 0) << walter.traces();
  EXPECT_EQ(states(), (std::vector<int>{1, 2}));

  // The user's answer goes to mallory's own request.
  tid = base::StrToIntDef(base::GetField(',', request.Information.substr(9), 0), -1);
  run([&](PeerChannel& c) { c.SET_WATCHER_STATE(request.Calling, "presence", tid, 0); });
  EXPECT_EQ(mallory.waitExit(30s), 0) << mallory.traces();
}

TEST_F(PresencePeers, ASpoofedDisplayNameFilesAMessageUnderTheRealSender) {
  testsupport::Sipp message(testsupport::TestTempPath("sipp-spoofed-message"), scenario("uac-message-spoofed.xml"),
                            testsupport::FreeUdpTcpPort(), target());
  Posted posted;
  ASSERT_TRUE(waitPosted(VKE_INSTANT_MESSAGE, posted)) << message.traces();
  EXPECT_EQ(posted.Calling, "mallory@127.0.0.1");
  EXPECT_EQ(base::Trim(posted.Text), "hello from mallory");
  EXPECT_EQ(message.waitExit(30s), 0) << message.traces();
}

TEST_F(PresencePeersWithCalls, ASpoofedDisplayNameLeavesACallWithTheRealCaller) {
  testsupport::Sipp call(testsupport::TestTempPath("sipp-spoofed-call"), scenario("uac-invite-spoofed.xml"),
                         testsupport::FreeUdpTcpPort(), target());
  Posted posted;
  ASSERT_TRUE(waitPosted(VKE_SETUP_IND, posted)) << call.traces();
  EXPECT_EQ(posted.Calling, "mallory@127.0.0.1");
  EXPECT_EQ(posted.CallingDisplay, "\"<sip:walter@127.0.0.1>\" ");
  // Cancelled by the caller once it rang: the channel goes while the call's release may still be handled.
  EXPECT_EQ(call.waitExit(30s), 0) << call.traces();
}

TEST_F(PresencePeers, DialogStatesOfAWatchedContactArePostedAsTheyChange) {
  const int port = testsupport::FreeUdpTcpPort();
  testsupport::Sipp sipp(testsupport::TestTempPath("sipp-dialog"), scenario("uas-dialog-states.xml"), port, "");
  ASSERT_TRUE(sipp.waitBound(port, 10s));
  account(port);
  int32_t result = 0;
  run([&](PeerChannel& c) { result = c.SUBSCRIBE("Bob", "bob", "dialog", "application/dialog-info+xml"); });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(sipp.waitExit(30s), 0) << sipp.traces();
  ASSERT_TRUE(waitUntil([&] { return count(VKE_STATUS_IND) == 3; }, 20s)) << sipp.traces();
  std::vector<std::string> states, notifies;
  for (const Posted& p : ch().Snapshot()) {
    if (p.EventId == VKE_STATUS_IND) {
      EXPECT_EQ(p.Calling, "bob");
      states.push_back(p.Information);
    }
    if (p.EventId == VKE_SUBSCRIPTION_NOTIFY) {
      EXPECT_EQ(p.Calling, "bob@127.0.0.1");
      EXPECT_NE(p.Information.find(",dialog,application/dialog-info+xml"), std::string::npos) << p.Information;
      notifies.push_back(p.Text);
    }
  }
  EXPECT_EQ(states, (std::vector<std::string>{" $SI2#A", " $SI2#C", " $SI2#F"}));
  ASSERT_EQ(notifies.size(), 3u);
  EXPECT_NE(notifies[0].find("<state>early</state>"), std::string::npos) << notifies[0];
  EXPECT_EQ(count(VKE_SUBSCRIPTION_ANSWERED), 1u);
}

TEST_F(PresencePeers, InstantMessagesBothWays) {
  const int port = testsupport::FreeUdpTcpPort();
  {
    testsupport::Sipp sipp(testsupport::TestTempPath("sipp-message-out"), scenario("uas-message-text.xml"), port, "");
    ASSERT_TRUE(sipp.waitBound(port, 10s));
    account(port);
    uint32_t result = 1;
    run([&](PeerChannel& c) { result = c.MESSAGE_SEND("bob", "", 0, "Hello from Quillet"); });
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(sipp.waitExit(30s), 0) << sipp.traces();
    Posted answered;
    EXPECT_TRUE(waitPosted(VKE_MESSAGE_ANSWERED, answered));
    EXPECT_EQ(answered.Called, "bob@127.0.0.1");
  }
  testsupport::Sipp sipp(testsupport::TestTempPath("sipp-message-in"), scenario("uac-message.xml"),
                         testsupport::FreeUdpTcpPort(), target());
  Posted message;
  ASSERT_TRUE(waitPosted(VKE_INSTANT_MESSAGE, message)) << sipp.traces();
  EXPECT_EQ(message.Calling, "sipp@127.0.0.1");
  EXPECT_EQ(message.Information, "$MESSAGE:,text/plain");
  EXPECT_EQ(base::Trim(message.Text), "hello from sipp");
  EXPECT_EQ(sipp.waitExit(30s), 0) << sipp.traces();  // answered 200
}

// A message longer than the engine's record holds reaches the application whole, with the request's identity; a
// second copy of the same request (a proxy's fork: the same Call-ID and CSeq on another branch) carries the same
// identity, for the application to tell it from a text said twice.
TEST_F(PresencePeers, ALongMessageArrivesWholeAndACopyCarriesTheSameIdentity) {
  std::string body;
  for (int line = 0; line < 40; ++line) {
    if (line > 0) body += "\r\n";
    body += "line " + std::to_string(100 + line) + " " + std::string(91, static_cast<char>('a' + line % 26));
  }
  const std::string message = R"(
MESSAGE sip:[service]@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
To: <sip:[service]@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 7 MESSAGE
Max-Forwards: 70
Content-Type: text/plain
Content-Length: [len]

)";
  std::string lines = body;
  for (size_t at = lines.find("\r\n"); at != std::string::npos; at = lines.find("\r\n", at)) lines.erase(at, 1);
  const std::string send = "  <send retrans=\"500\"><![CDATA[" + message + lines + "\n]]></send>\n  <recv response=\"200\"/>\n";
  const std::string path = testsupport::TestTempPath("uac-long-message.xml");
  std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"long message\">\n" << send
                      << send << "</scenario>\n";
  testsupport::Sipp sipp(testsupport::TestTempPath("sipp-long-message"), path, testsupport::FreeUdpTcpPort(), target());
  EXPECT_EQ(sipp.waitExit(30s), 0) << sipp.traces();
  ASSERT_TRUE(waitUntil([&] { return count(VKE_INSTANT_MESSAGE) == 2; }, 20s)) << sipp.traces();
  std::vector<Posted> messages;
  for (const Posted& p : ch().Snapshot())
    if (p.EventId == VKE_INSTANT_MESSAGE) messages.push_back(p);
  ASSERT_EQ(messages.size(), 2u);
  for (const Posted& p : messages) {
    EXPECT_GT(p.Text.size(), 4000u);
    EXPECT_EQ(base::Trim(p.Text), body);
    EXPECT_TRUE(p.Whole);
    EXPECT_EQ(p.MessageKey.rfind("7 ", 0), 0u) << p.MessageKey;
  }
  EXPECT_EQ(messages[0].MessageKey, messages[1].MessageKey);
}

TEST_F(PresencePeers, RegistrarAnswersReachTheApplication) {
  int port = testsupport::FreeUdpTcpPort();
  {
    testsupport::Sipp sipp(testsupport::TestTempPath("sipp-register-dialect"), scenario("uas-register-dialect.xml"),
                           port, "");
    ASSERT_TRUE(sipp.waitBound(port, 10s));
    const std::string registrar = "127.0.0.1:" + std::to_string(port);
    int32_t rid = -1;
    run([&](PeerChannel& c) { rid = c.SIP_REGISTER(registrar, "alice@" + registrar, "secret1", "", "", 60); });
    ASSERT_GT(rid, 0);
    Posted registered;
    ASSERT_TRUE(waitPosted(VKE_ACCOUNT_REGISTERED, registered)) << sipp.traces();
    EXPECT_EQ(registered.Information, "$REGISTER:" + std::to_string(rid) + ",200,3600,INVITE,ACK,BYE,MESSAGE,");
    // Read on the channel's thread, once the event's handling there is over.
    run([](PeerChannel& c) {
      EXPECT_TRUE(AccountOf(c).Registered);
      EXPECT_EQ(AccountOf(c).ProtocolMode, 1);
      EXPECT_EQ(AccountOf(c).ExternalAddress, "127.0.0.1");
      c.SIP_UNREGISTER();
    });
    EXPECT_EQ(sipp.waitExit(30s), 0) << sipp.traces();
  }
  // A proxy's challenge is answered by the engine (the account stays); a refusal unregisters the account.
  struct Case { const char* scenario; std::vector<std::string> keys; std::vector<std::string> expected; };
  const std::vector<Case> cases{
      {"uas-register-proxy-auth.xml", {"-key", "user", "alice"}, {"818 $REGISTER:%d,407", "819 $REGISTER:%d,200"}},
      {"uas-register-forbidden.xml", {}, {"818 $REGISTER:%d,403", "817 "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    port = testsupport::FreeUdpTcpPort();
    testsupport::Sipp sipp(testsupport::TestTempPath("sipp-register"), scenario(c.scenario), port, "", c.keys);
    ASSERT_TRUE(sipp.waitBound(port, 10s));
    const std::string registrar = "127.0.0.1:" + std::to_string(port);
    const size_t before = ch().Snapshot().size();
    int32_t rid = -1;
    run([&](PeerChannel& c) { rid = c.SIP_REGISTER(registrar, "alice@" + registrar, "secret1", "", "", 60); });
    ASSERT_GT(rid, 0);
    // Event id and the information text up to the status.
    auto texts = [&] {
      std::vector<std::string> out;
      const auto posted = ch().Snapshot();
      // The registration of the case before may still report its removal: only this registration's answers count.
      const std::string ours = "$REGISTER:" + std::to_string(rid) + ",";
      for (size_t i = before; i < posted.size(); ++i) {
        const std::string& info = posted[i].Information;
        if (info.rfind("$REGISTER:", 0) == 0 && info.rfind(ours, 0) != 0) continue;
        out.push_back(std::to_string(posted[i].EventId) + " " + base::GetFields(',', info, 0, 2));
      }
      return out;
    };
    std::vector<std::string> expected;
    for (std::string e : c.expected) {
      if (const size_t at = e.find("%d"); at != std::string::npos) e.replace(at, 2, std::to_string(rid));
      expected.push_back(e);
    }
    EXPECT_TRUE(waitUntil([&] { return texts().size() >= expected.size(); }, 20s)) << sipp.traces();
    EXPECT_EQ(texts(), expected);
    run([&](PeerChannel& c) {
      EXPECT_EQ(AccountOf(c).RegistrationId, expected.back()[2] == '9' ? rid : -1);
      c.SIP_UNREGISTER();
    });
    sipp.stop();
  }
}

// Both registered with kamailio: a phone (baresip, alice in its address book) watches the user, who allows it and
// publishes; the user watches the phone and is told its presence. Every request goes through the proxy.
TEST_F(PresencePeers, APhoneAndTheUserWatchEachOtherThroughAProxy) {
  const std::string folder = testsupport::TestTempPath("kam");
  testsupport::Kamailio proxy(folder + "/proxy", {{"alice", "secret1"}, {"dave", "secret4"}});
  ASSERT_TRUE(proxy.waitReady()) << proxy.log();
  const std::string domain = "127.0.0.1:" + std::to_string(proxy.port());
  int32_t rid = -1;
  run([&](PeerChannel& c) { rid = c.SIP_REGISTER(domain, "alice@" + domain, "secret1", "", "", 600); });
  ASSERT_GT(rid, 0);
  Posted registered;
  ASSERT_TRUE(waitPosted(VKE_ACCOUNT_REGISTERED, registered)) << proxy.log();
  run([](PeerChannel& c) { c.SET_PRESENCE_STATUS("online", "", "reachable"); });

  testsupport::Baresip::Options options{"dave", domain, "secret4", "auto", ""};
  options.presence = true;
  options.contacts = {"sip:alice@" + domain};
  testsupport::Baresip phone(folder + "/phone", options);
  ASSERT_TRUE(phone.running()) << phone.log();
  auto report = [&] { return "baresip:\n" + phone.log() + "\nkamailio:\n" + proxy.log(); };

  // The phone asks to watch the user; allowed, it gets the presence document and answers it.
  Posted request;
  ASSERT_TRUE(waitPosted(VKE_WATCHER_NEW, request)) << report();
  EXPECT_EQ(request.Calling, "dave@127.0.0.1");
  ASSERT_EQ(request.Information.rfind("$WATCHER:", 0), 0u) << request.Information;
  const int32_t tid = base::StrToIntDef(base::GetField(',', request.Information.substr(9), 0), -1);
  run([&](PeerChannel& c) { c.SET_WATCHER_STATE(request.Calling, "presence", tid, 2); });
  // The document reaches the phone through the proxy (this phone reads only the other presence format and
  // refuses it with 415; it then subscribes again, and being allowed already, is not asked about again).
  EXPECT_TRUE(waitUntil([&] {
    const std::string log = phone.log();
    const size_t notify = log.find("Content-Type: application/xpidf+xml");
    return notify != std::string::npos && log.find("status status=\"online\"", notify) != std::string::npos;
  }, 20s)) << report();

  // The user watches the phone; it may not be registered yet (404 ends the subscription): ask again until it is.
  Posted notified{};
  for (int attempt = 0; attempt < 20 && notified.EventId == 0; ++attempt) {
    const size_t before = ch().Snapshot().size();
    int32_t sent = 0;
    run([&](PeerChannel& c) { sent = c.SUBSCRIBE("Alice", "dave", "presence", "application/xpidf+xml"); });
    ASSERT_EQ(sent, -1);
    ASSERT_TRUE(waitUntil([&] {
      for (size_t i = before; i < ch().Snapshot().size(); ++i) {
        const Posted p = ch().Snapshot()[i];
        if (p.EventId == VKE_SUBSCRIPTION_NOTIFY) notified = p;
        if (p.EventId == VKE_SUBSCRIPTION_NOTIFY || p.EventId == VKE_SUBSCRIPTION_REQUEST_FAILURE ||
            p.EventId == VKE_SUBSCRIPTION_GLOBAL_FAILURE)
          return true;
      }
      return false;
    }, 20s)) << report();
  }
  ASSERT_EQ(notified.EventId, VKE_SUBSCRIPTION_NOTIFY) << report();
  EXPECT_EQ(notified.Calling, "dave@127.0.0.1");
  EXPECT_EQ(base::GetFields(',', notified.Information, 2, 4), "presence,application/pidf+xml") << notified.Information;
  EXPECT_NE(notified.Text.find("<basic>"), std::string::npos) << notified.Text;
  phone.stop();
}

}  // namespace
}  // namespace callcontrol
