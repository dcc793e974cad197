// The SIP channel with the real engine library against real registrars on 127.0.0.1: kamailio with digest
// authentication, and SIPp scenarios that grant a short expiry (to see the engine's refresh) or challenge with
// 407. Registration, its events, the account status event, refresh, unregistering, and the port fallback.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>

#include "base/settings/RegSettings.h"
#include "callcontrol/tests/ComponentState.h"
#include "callcontrol/account/tests/AccountTestChannel.h"
#include "testsupport/FreePort.h"
#include "testsupport/Kamailio.h"
#include "testsupport/Sipp.h"
#include "testsupport/TempFolder.h"
#include "testsupport/WaitUntil.h"

namespace callcontrol {
namespace {

using namespace std::chrono_literals;
using testing::AccountTestChannel;
using testing::OwnedChannel;
using testing::PostedEvent;
using testsupport::waitUntil;

// A UDP socket bound to 127.0.0.1:port; -1 when the port is taken.
int BindUdp(int port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class SipChannelRegistrar : public ::testing::Test {
 protected:
  void SetUp() override {
    channel_ = std::make_unique<OwnedChannel>();
    key_ = (*channel_)->AccountKeyPath();
    testing::DeleteKeyEverywhere(key_);
  }
  void TearDown() override {
    channel_.reset();
    testing::DeleteKeyEverywhere(key_);
  }
  AccountTestChannel& ch() { return **channel_; }
  // Starts the channel on the real engine, listening from a port that was free a moment ago.
  void start(bool media) {
    bool started = false;
    channel_->run([&](AccountTestChannel& a) {
      AccountOf(a).LibraryFileName = "VKRD_KarspSIP.DLL";
      AccountOf(a).DisableMediaLibrary = !media;
      AccountOf(a).LocalPort = testsupport::FreeUdpTcpPort();
      started = a.INITIALIZE_EX(nullptr, 1);
    });
    ASSERT_TRUE(started);
  }
  void saveAccount(const std::string& user, const std::string& password, const std::string& proxy) {
    platform::Registry reg(platform::RegRoot::CurrentUser);
    ASSERT_TRUE(reg.OpenKey(key_, true));
    reg.WriteString("UserName", user);
    reg.WriteString("UserPassword", base::ScrambleString(password));
    reg.WriteString("ProxyAddress", proxy);
  }
  // Engine records of `code` for registration `rid`.
  int count(int32_t code, int32_t rid) {
    int n = 0;
    for (const auto& r : ch().Records()) n += r.Code == code && r.Rid == rid ? 1 : 0;
    return n;
  }
  // The account status event after the registrar confirmed (which the event handling marks as Registered).
  PostedEvent confirmedStatus() {
    channel_->run([](AccountTestChannel& a) {
      AccountOf(a).Registered = true;
      a.posted.clear();
      a.tick += AccountTestChannel::kStatusIntervalMs;
      a.UPDATE_REGISTRATION_STATUS();
    });
    auto posted = ch().Posted();
    return posted.empty() ? PostedEvent{} : posted.back();
  }

  std::unique_ptr<OwnedChannel> channel_;
  std::string key_;
};

TEST_F(SipChannelRegistrar, RegistersWithKamailioReportsStatusAndUnregisters) {
  testsupport::Kamailio kamailio(testsupport::TestTempPath("kamailio"), {{"bob", "secret"}});
  ASSERT_TRUE(kamailio.waitReady()) << kamailio.log();
  start(true);
  EXPECT_NE(ch().MediaLibrary, nullptr);
  const std::string proxy = "127.0.0.1:" + std::to_string(kamailio.port());
  saveAccount("bob", "secret", proxy);
  channel_->run([](AccountTestChannel& a) { a.INITIALIZE_ACCOUNT(0, 0); });
  const int32_t rid = AccountOf(ch()).RegistrationId;
  ASSERT_GT(rid, 0);
  EXPECT_EQ(AccountOf(ch()).RegisteredAddress, "bob@" + proxy);
  ASSERT_TRUE(waitUntil([&] { return count(EVENT_REGISTRATION_SUCCESS, rid) > 0; }, 20s)) << kamailio.log();
  EXPECT_NE(kamailio.log().find("Authorization: Digest username=\"bob\""), std::string::npos);

  PostedEvent status = confirmedStatus();
  EXPECT_EQ(status.EventId, VKE_ACCOUNT_STATUS_IND);
  EXPECT_EQ(status.Cause, 1);
  EXPECT_EQ(status.Information, "bob@" + proxy);

  int32_t result = 0;
  channel_->run([&](AccountTestChannel& a) { result = a.SIP_UNREGISTER(); });
  EXPECT_EQ(result, -1);
  // The removal reaches the registrar: a REGISTER with expiry 0.
  EXPECT_TRUE(waitUntil([&] {
    std::string log = kamailio.log();
    return log.find("Expires: 0") != std::string::npos || log.find("expires=0") != std::string::npos;
  }, 20s)) << kamailio.log();

  // A wrong password ends in a failure record, never in success.
  channel_->run([&](AccountTestChannel& a) {
    result = a.SIP_REGISTER(proxy, "bob@" + proxy, "wrong", "", "", 60);
  });
  ASSERT_GT(result, 0);
  EXPECT_TRUE(waitUntil([&] { return count(EVENT_REGISTRATION_FAILURE, result) > 0; }, 30s)) << kamailio.log();
  EXPECT_EQ(count(EVENT_REGISTRATION_SUCCESS, result), 0);
}

TEST_F(SipChannelRegistrar, EngineRefreshesTheRegistrationAndTheRemovalIsAnswered) {
  const int port = testsupport::FreeUdpTcpPort();
  testsupport::Sipp sipp(testsupport::TestTempPath("sipp-refresh"), std::string(SIPP_SCENARIOS) + "/uas-register-auth.xml",
                         port, "", {"-key", "user", "alice", "-key", "pass", "secret1"});
  ASSERT_TRUE(sipp.waitBound(port, 10s));
  start(false);
  saveAccount("alice", "secret1", "127.0.0.1:" + std::to_string(port));
  channel_->run([](AccountTestChannel& a) { a.INITIALIZE_ACCOUNT(0, 0); });
  const int32_t rid = AccountOf(ch()).RegistrationId;
  ASSERT_GT(rid, 0);
  // Granted for 2 s: the engine refreshes on its own.
  ASSERT_TRUE(waitUntil([&] {
    return count(EVENT_REGISTRATION_SUCCESS, rid) + count(EVENT_REGISTRATION_REFRESHED, rid) >= 2;
  }, 20s)) << sipp.traces();
  int32_t result = 0;
  channel_->run([&](AccountTestChannel& a) { result = a.SIP_UNREGISTER(); });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(sipp.waitExit(20s), 0) << sipp.traces();
}

TEST_F(SipChannelRegistrar, AProxyChallengeToRegisterIsAnsweredLikeARegistrarChallenge) {
  const int port = testsupport::FreeUdpTcpPort();
  testsupport::Sipp sipp(testsupport::TestTempPath("sipp-407"),
                         std::string(SIPP_SCENARIOS) + "/uas-register-proxy-auth.xml", port, "",
                         {"-key", "user", "alice"});
  ASSERT_TRUE(sipp.waitBound(port, 10s));
  start(false);
  saveAccount("alice", "secret1", "127.0.0.1:" + std::to_string(port));
  channel_->run([](AccountTestChannel& a) { a.INITIALIZE_ACCOUNT(0, 0); });
  const int32_t rid = AccountOf(ch()).RegistrationId;
  ASSERT_GT(rid, 0);
  ASSERT_TRUE(waitUntil([&] { return count(EVENT_REGISTRATION_SUCCESS, rid) > 0; }, 20s)) << sipp.traces();
  channel_->run([](AccountTestChannel& a) { a.SIP_UNREGISTER(); });
  EXPECT_EQ(sipp.waitExit(20s), 0) << sipp.traces();
}

// Stopping the channel keeps the engine until the registrar has answered the removal, not for a fixed pause: with
// kamailio answering at once it ends long before its pause, the binding gone; a registrar that never answers keeps
// it the whole pause, and no longer.
TEST_F(SipChannelRegistrar, StoppingWaitsForTheRemovalsAnswerAtMostItsPause) {
  testsupport::Kamailio kamailio(testsupport::TestTempPath("kamailio"), {{"bob", "secret"}});
  ASSERT_TRUE(kamailio.waitReady()) << kamailio.log();
  start(false);
  const std::string proxy = "127.0.0.1:" + std::to_string(kamailio.port());
  saveAccount("bob", "secret", proxy);
  channel_->run([](AccountTestChannel& a) { a.INITIALIZE_ACCOUNT(0, 0); });
  const int32_t rid = AccountOf(ch()).RegistrationId;
  ASSERT_GT(rid, 0);
  ASSERT_TRUE(waitUntil([&] { return count(EVENT_REGISTRATION_SUCCESS, rid) > 0; }, 20s)) << kamailio.log();
  ASSERT_TRUE(waitUntil([&] { return kamailio.registered("bob"); }, 20s)) << kamailio.locationDump();

  constexpr auto kPause = 20s;
  const auto stopping = std::chrono::steady_clock::now();
  channel_->run([&](AccountTestChannel& a) {
    a.FinalizePauseMs = static_cast<uint32_t>(std::chrono::milliseconds(kPause).count());
    a.FINALIZE();
  });
  const auto took = std::chrono::steady_clock::now() - stopping;
  EXPECT_LT(took, kPause / 2) << "the stop waited for its pause, not for the answer";
  EXPECT_FALSE(kamailio.registered("bob")) << kamailio.locationDump();
}

TEST_F(SipChannelRegistrar, StoppingWaitsItsWholePauseForARegistrarThatNeverAnswers) {
  const int port = testsupport::FreeUdpTcpPort();
  const int silent = BindUdp(port);  // takes the REGISTERs and answers none
  ASSERT_GE(silent, 0);
  start(false);
  saveAccount("bob", "secret", "127.0.0.1:" + std::to_string(port));
  channel_->run([](AccountTestChannel& a) { a.INITIALIZE_ACCOUNT(0, 0); });
  ASSERT_GT(AccountOf(ch()).RegistrationId, 0);

  constexpr auto kPause = 400ms;
  const auto stopping = std::chrono::steady_clock::now();
  channel_->run([&](AccountTestChannel& a) {
    a.FinalizePauseMs = static_cast<uint32_t>(kPause.count());
    a.FINALIZE();
  });
  EXPECT_GE(std::chrono::steady_clock::now() - stopping, kPause);
  ::close(silent);
}

TEST_F(SipChannelRegistrar, ListensOnTheNextEvenPortWhenTheFirstIsTaken) {
  // A port whose next even neighbour was free a moment ago.
  int first = 0, holder = -1;
  for (int attempt = 0; attempt < 20 && holder < 0; ++attempt) {
    int p = testsupport::FreeUdpTcpPort();
    if (p <= 0 || p > 65000) continue;
    int probe = BindUdp(p + 2);
    if (probe < 0) continue;
    ::close(probe);
    holder = BindUdp(p);
    first = p;
  }
  ASSERT_GE(holder, 0);
  bool started = false;
  channel_->run([&](AccountTestChannel& a) {
    AccountOf(a).LibraryFileName = "VKRD_KarspSIP.DLL";
    AccountOf(a).DisableMediaLibrary = true;
    AccountOf(a).LocalPort = first;
    started = a.INITIALIZE_EX(nullptr, 1);
  });
  EXPECT_TRUE(started);
  int taken = BindUdp(first + 2);
  EXPECT_LT(taken, 0) << "the engine does not listen on " << first + 2;
  if (taken >= 0) ::close(taken);
  EXPECT_EQ(AccountOf(ch()).LocalPort, first);
  ::close(holder);
}

}  // namespace
}  // namespace callcontrol
