// The monitor against framework test servers that it finds through unicast announcements on loopback.
#include "framework/monitor/RnqMonitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "framework/monitor/tests/FakeMonitorServer.h"
#include "framework/wqm/tests/WqmTestSupport.h"
#include "framework/znb/tests/LogCapture.h"
#include "testsupport/FrameworkTestServer.h"
#include "testsupport/FreePort.h"
#include "testsupport/OtherUser.h"
#include "testsupport/WaitUntil.h"

namespace framework::monitor {
namespace {

using testsupport::FrameworkTestServer;
using testsupport::waitUntil;
namespace fwire = testsupport::fwire;
using monitortest::FakeMonitorServer;
using monitortest::FastOptions;
using monitortest::gNow;
using monitortest::kSecond;

// Records what reaches the descendant's hook for server messages.
class RecordingMonitor : public TRNQ_Monitor {
 public:
  using TRNQ_Monitor::TRNQ_Monitor;
  ~RecordingMonitor() override { Shutdown(); }
  void SERVER_STRING_RECEIVE_HANDLER(TRNQ_Server& Server, const std::string& Text, uint32_t) override {
    std::lock_guard g(lock);
    received.push_back(Server.Address() + "|" + Text);
  }
  std::vector<std::string> seen() const {
    std::lock_guard g(lock);
    return received;
  }
  mutable std::mutex lock;
  std::vector<std::string> received;
};

class RnqMonitorTest : public ::testing::Test {
 protected:
  void start(uint32_t options = 0x00230045, TRnqMonitorOptions settings = FastOptions()) {
    gNow = 46000.0;
    monitor = std::make_unique<RecordingMonitor>(settings);
    ASSERT_TRUE(monitor->INITIALIZE("LOCALHOST", "DEV-1", options, nullptr, nullptr));
    ASSERT_EQ(monitor->InstanceId().size(), 32u);
  }
  void announce(const std::string& address, const std::string& name = "SRV", const char* code = "E001") {
    peer.sendTo(monitor->Settings().AnnouncementPort,
                std::string(code) + ";LOCALHOST;MEDIA_CONTROL_SERVER;;" + address + ";" + name);
  }
  bool listed(const std::string& address) {
    for (const std::string& a : monitor->ServerAddresses())
      if (a == address) return true;
    return false;
  }
  // Announces until the monitor lists the address (the first datagrams may come before the listener binds).
  bool announceUntilListed(const std::string& address) {
    return waitUntil([&] {
      if (listed(address)) return true;
      announce(address);
      return waitUntil([&] { return listed(address); }, std::chrono::milliseconds(50));
    });
  }
  // Announced, connected, opened and (optionally) assigned.
  void open(FakeMonitorServer& s, bool assign) {
    ASSERT_TRUE(announceUntilListed(s.address()));
    ASSERT_TRUE(waitUntil([&] { return monitor->GET_SERVER_STATE(s.address()) == RNQ_SERVER_STATE_OPENED; }));
    if (!assign) return;
    s.send("A064;0;MON-" + s.server.portText());
    ASSERT_TRUE(waitUntil([&] { return monitor->GET_SERVER_STATE(s.address()) == RNQ_SERVER_STATE_ASSIGNED; }));
  }

  wqmtest::UdpPeer peer;
  std::unique_ptr<RecordingMonitor> monitor;
};

TEST_F(RnqMonitorTest, OpeningIsAnsweredOnceAndAnnouncesTheMonitor) {
  struct Case {
    uint32_t options;
    std::vector<std::string> posts;  // with DEV-1 and the instance id after each
  } cases[] = {
      {0x00230045, {"AE22;69"}},
      // The upper half goes without its request bit 0x1000.
      {0x10230045, {"A063;35", "AE22;69"}},
  };
  for (const Case& c : cases) {
    FakeMonitorServer s;
    start(c.options);
    open(s, false);
    std::vector<std::string> expected;
    for (const std::string& p : c.posts) expected.push_back(p + ";DEV-1;" + monitor->InstanceId());
    ASSERT_TRUE(waitUntil([&] { return s.texts().size() >= expected.size(); }));
    EXPECT_EQ(s.texts(), expected) << c.options;
    // Exactly one answer to the opening, "A000;1".
    EXPECT_EQ(s.texts(0xA2), std::vector<std::string>{"A000;1"}) << c.options;
    monitor.reset();
  }
}

TEST_F(RnqMonitorTest, KeepAliveQuestionIsAnsweredInItsOwnFormWithANumberBelow1000) {
  FakeMonitorServer s;
  start();
  open(s, false);
  const std::regex semicolon("A001;([0-9]{1,3})");
  const std::regex byteOne("\x01" "A001\x01([0-9]{1,3})");
  for (int i = 0; i < 20; ++i) {
    s.send("A001;" + std::to_string(i));
    s.send("\x01" "A001\x01" "q");
  }
  ASSERT_TRUE(waitUntil([&] { return s.texts(0xA2).size() >= 41; }));
  int semicolons = 0, byteOnes = 0;
  for (const std::string& t : s.texts(0xA2)) {
    if (t == "A000;1") continue;
    std::smatch m;
    if (std::regex_match(t, m, semicolon)) ++semicolons;
    else if (std::regex_match(t, m, byteOne)) ++byteOnes;
    else ADD_FAILURE() << "unexpected answer " << t;
    EXPECT_LT(std::stoi(m[1].str()), 1000);
  }
  EXPECT_EQ(semicolons, 20);
  EXPECT_EQ(byteOnes, 20);
}

TEST_F(RnqMonitorTest, ReportsAndRequestsOnlyWithAssignedServers) {
  FakeMonitorServer a, b;
  start();
  open(a, true);
  open(b, false);
  EXPECT_EQ(monitor->GET_CONNECTED_SERVER_COUNT({RNQ_SERVER_STATE_ASSIGNED}), 1);
  EXPECT_EQ(monitor->GET_CONNECTED_SERVER_COUNT({RNQ_SERVER_STATE_OPENED, RNQ_SERVER_STATE_ASSIGNED}), 2);

  // A call report reaches the assigned server only; also when posted for the other one by address.
  ASSERT_TRUE(monitor->POST_MESSAGE("AE07;r1;;;"));
  ASSERT_TRUE(monitor->POST_MESSAGE("AE07;r1b;;;", b.address()));
  ASSERT_TRUE(monitor->POST_MESSAGE("AE07;r1a;;;", a.address()));
  EXPECT_FALSE(monitor->POST_MESSAGE(""));
  ASSERT_TRUE(waitUntil([&] { return a.hasText("AE07;r1a;;;"); }));
  EXPECT_TRUE(a.hasText("AE07;r1;;;"));

  // A request from the unassigned server is refused; from the assigned one it is handed on.
  b.send("AC00;call-b");
  a.send("AC00;call-a");
  ASSERT_TRUE(waitUntil([&] { return monitor->seen().size() == 1; }));

  // Once b is assigned it gets the next report and its requests, never the earlier report.
  b.send("A064;0;MON-B");
  ASSERT_TRUE(waitUntil([&] { return monitor->GET_SERVER_STATE(b.address()) == RNQ_SERVER_STATE_ASSIGNED; }));
  ASSERT_TRUE(monitor->POST_MESSAGE("AE07;r2;;;"));
  b.send("AC01;call-b");
  ASSERT_TRUE(waitUntil([&] { return b.hasText("AE07;r2;;;") && monitor->seen().size() == 2; }));
  EXPECT_FALSE(b.hasText("AE07;r1;;;"));
  EXPECT_FALSE(b.hasText("AE07;r1b;;;"));
  EXPECT_EQ(monitor->seen(), (std::vector<std::string>{a.address() + "|AC00;call-a", b.address() + "|AC01;call-b"}));
}

TEST_F(RnqMonitorTest, UnassignedServerIsDroppedAfter30SecondsAndComesBack) {
  FakeMonitorServer s;
  start();
  open(s, true);
  s.send("A065;0");
  s.send("A001;mark");  // answered on the same thread after the unassignment
  ASSERT_TRUE(waitUntil([&] { return s.texts(0xA2).size() == 2; }));
  // An unassigned server keeps its state until the link drops.
  EXPECT_EQ(monitor->GET_SERVER_STATE(s.address()), RNQ_SERVER_STATE_ASSIGNED);
  EXPECT_EQ(s.server.acceptedCount(), 1);

  // The next session assigns at once, as a server that still wants the monitor does.
  s.assignOnConnect("A064;0;MON-2");
  gNow = gNow.load() + 31 * kSecond;
  ASSERT_TRUE(waitUntil([&] { return s.server.acceptedCount() >= 2; }));
  ASSERT_TRUE(waitUntil([&] { return monitor->GET_SERVER_STATE(s.address()) == RNQ_SERVER_STATE_ASSIGNED; }));
}

TEST_F(RnqMonitorTest, LostLinkReconnectsAndIsOpenedAgain) {
  FakeMonitorServer s;
  start();
  open(s, true);
  s.server.dropClient();
  ASSERT_TRUE(waitUntil([&] { return s.server.acceptedCount() == 2; }));
  ASSERT_TRUE(waitUntil([&] { return s.texts(0xA2) == std::vector<std::string>{"A000;1", "A000;1"}; }));
  ASSERT_TRUE(waitUntil([&] { return monitor->GET_SERVER_STATE(s.address()) == RNQ_SERVER_STATE_OPENED; }));
}

TEST_F(RnqMonitorTest, UnreachableServerFailsIsRemovedAndComesBackWithItsNextAnnouncement) {
  LogCapture log;
  start();
  const std::string address = "127.0.0.1:" + std::to_string(testsupport::FreeUdpTcpPort());
  ASSERT_TRUE(announceUntilListed(address));
  ASSERT_TRUE(waitUntil([&] { return !listed(address); }, std::chrono::seconds(10)));
  EXPECT_GE(log.count("FAILURE\t" + address), 1);
  EXPECT_EQ(monitor->GET_SERVER_STATE(address), 0);
  ASSERT_TRUE(announceUntilListed(address));
}

TEST_F(RnqMonitorTest, OneServerPerAddressInAnyCaseAndOnlyOnTheMonitorsHost) {
  LogCapture log;
  FakeMonitorServer s;
  start();
  const std::string port = s.server.portText();
  ASSERT_TRUE(announceUntilListed("localhost:" + port));
  announce("LOCALHOST:" + port);
  announce("LocalHost:" + port);
  announce("10.1.2.3:" + port);
  announce("[::1]:" + port);
  // Announcements are handled in order: once the last one is listed, all before it were seen.
  FakeMonitorServer marker;
  ASSERT_TRUE(announceUntilListed(marker.address()));
  EXPECT_EQ(monitor->ServerAddresses().size(), 2u);
  EXPECT_EQ(log.count("REFUSED_ADDRESS\tSRV\t10.1.2.3:" + port), 1);
  // Both spellings name one server. Its state moves on while it connects, so two reads agree once it settles.
  EXPECT_TRUE(waitUntil([&] {
    int upper = monitor->GET_SERVER_STATE("LOCALHOST:" + port);
    return upper != 0 && upper == monitor->GET_SERVER_STATE("localhost:" + port);
  }));
  // The unregistration removes it whatever the case.
  announce("LOCALHOST:" + port, "SRV", "E002");
  ASSERT_TRUE(waitUntil([&] { return monitor->ServerAddresses().size() == 1; }));
}

// The local addresses a UDP port is bound to, as /proc/net/udp writes them ("0100007F" is 127.0.0.1).
std::vector<std::string> udpBindings(uint16_t port) {
  std::ifstream in("/proc/net/udp");
  std::string line;
  std::getline(in, line);
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  std::vector<std::string> out;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local;
    fields >> slot >> local;
    const size_t colon = local.find(':');
    if (colon != std::string::npos && local.substr(colon) == wanted) out.push_back(local.substr(0, colon));
  }
  return out;
}

// A monitor whose host is this machine takes announcements from this machine only: it listens on loopback, not
// on the network's addresses.
TEST_F(RnqMonitorTest, LocalHostListensOnLoopbackOnly) {
  start();
  const uint16_t port = monitor->Settings().AnnouncementPort;
  ASSERT_TRUE(waitUntil([&] { return !udpBindings(port).empty(); }));
  EXPECT_EQ(udpBindings(port), std::vector<std::string>{"0100007F"});
}

// Any account on this machine can announce a server from it. A server here whose port another account listens on
// is refused, so that the calls are never reported to it; this user's own server is taken.
TEST_F(RnqMonitorTest, LocalServerOfAnotherUserIsRefused) {
  if (const std::string why = testsupport::OtherUser::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  LogCapture log;
  const uint16_t port = static_cast<uint16_t>(testsupport::FreeUdpTcpPort());
  testsupport::OtherUser other([port](testsupport::OtherUser& me) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) return 3;
    me.signal();
    if (!me.awaitSignal()) return 2;
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 ? 1 : 0;  // a connection from the monitor is waiting
  });
  ASSERT_TRUE(other.started());
  ASSERT_TRUE(other.awaitSignal());
  start();
  // This user's server is taken; once it is listed the monitor listens, and no announcement is lost from then on.
  FakeMonitorServer own;
  ASSERT_TRUE(announceUntilListed(own.address()));
  const std::string planted = "localhost:" + std::to_string(port);
  announce(planted);
  // Announcements are handled in order: once another server of this user's is listed, the planted one was seen.
  FakeMonitorServer later;
  ASSERT_TRUE(announceUntilListed(later.address()));
  EXPECT_FALSE(listed(planted));
  EXPECT_GE(log.count("REFUSED_ADDRESS\tSRV\t" + planted), 1);
  other.signal();
  EXPECT_EQ(other.exitCode(), 0) << "1: the monitor connected to the other account's server";
}

TEST_F(RnqMonitorTest, StopsCleanlyWhileServersAreBusy) {
  FakeMonitorServer a, b;
  start();
  open(a, true);
  open(b, true);
  std::atomic<bool> stop{false};
  // The servers keep asking while the monitor goes.
  std::thread asker([&] {
    while (!stop) {
      a.send("A001;x");
      b.send("AC00;x");
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 2000; ++i) monitor->POST_MESSAGE("AE07;load" + std::to_string(i) + ";;;");
  monitor.reset();
  stop = true;
  asker.join();
  EXPECT_TRUE(a.server.waitForNoClient());
  EXPECT_TRUE(b.server.waitForNoClient());
}

TEST(RnqMonitor, UnknownHostDoesNotStart) {
  TRNQ_Monitor monitor(FastOptions());
  EXPECT_FALSE(monitor.INITIALIZE("no-such-host.invalid", "DEV", 0, nullptr, nullptr));
  EXPECT_EQ(monitor.AnnouncementPort(), 0);
  EXPECT_FALSE(monitor.Started());
}

}  // namespace
}  // namespace framework::monitor
