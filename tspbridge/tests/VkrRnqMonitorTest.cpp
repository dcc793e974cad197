// The telephony provider bridge: requests from the provider over loopback UDP, event datagrams to it, and the
// messages for the monitor servers.
#include "tspbridge/VkrRnqMonitor.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/props/PropertyList.h"
#include "framework/monitor/tests/FakeMonitorServer.h"
#include "framework/wqm/tests/WqmTestSupport.h"
#include "framework/znb/tests/LogCapture.h"
#include "testsupport/FreePort.h"
#include "testsupport/OtherUser.h"
#include "testsupport/WaitUntil.h"
#include "testsupport/LoopbackDatagrams.h"

namespace framework::tspbridge {
namespace {

using testsupport::waitUntil;
using wqmtest::UdpPeer;

// What the device callback saw, and how it answers.
struct Requests {
  std::mutex lock;
  std::vector<TVKR_EventMessage> seen;
  int32_t result = 1;
  std::string guid = "g-1";
};
Requests gRequests;

extern "C" int32_t RecordingCallback(void* Data, uint32_t Size, int32_t Extra) {
  std::lock_guard g(gRequests.lock);
  if (Size != VKR_EVENT_MESSAGE_SIZE || Extra != 0) return 0;
  auto* message = static_cast<TVKR_EventMessage*>(Data);
  if (message->Event.EventId == VKR_MAKE_PREDICTIVE_CALL) WriteShortText(message->Event.CALL_GUID, gRequests.guid);
  gRequests.seen.push_back(*message);
  return gRequests.result;
}

std::unique_ptr<TVKR_EventMessage> Event(uint16_t id, const std::string& called, const std::string& calling,
                                         const std::string& guid = "guid-1") {
  auto m = std::make_unique<TVKR_EventMessage>();
  InitEventMessage(*m);
  m->Event.EventId = id;
  WriteShortText(m->Event.CALLED_PARTY_ADDRESS, called);
  WriteShortText(m->Event.CALLING_PARTY_ADDRESS, calling);
  WriteShortText(m->Event.CALL_GUID, guid);
  return m;
}



class TspBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard g(gRequests.lock);
    gRequests.seen.clear();
    gRequests.result = 1;
    gRequests.guid = "g-1";
  }
  void start(uint32_t options = 0x11, uint16_t requestPort = 0) {
    // A port the test picks was free a moment ago; another program of a parallel run may take it before the
    // listener binds it, and the listener then waits for it: the test starts again on another one.
    for (int attempt = 0; attempt < 3; ++attempt) {
      TVkrMonitorOptions o;
      o.Monitor = monitortest::FastOptions();
      o.RequestPort = requestPort ? requestPort : static_cast<uint16_t>(testsupport::FreeUdpTcpPort());
      o.RequestRetryWaitMs = 10;
      o.ProviderPort = provider.port();
      o.InstallProvider = [] { return true; };
      monitor.reset();
      monitor = std::make_unique<TVKR_RNQ_Monitor>(o);
      ASSERT_TRUE(monitor->INITIALIZE("", "dev-7", options, reinterpret_cast<void*>(&RecordingCallback), nullptr));
      ASSERT_TRUE(waitUntil([&] { return monitor->RequestPort() != 0; }));
      if (requestPort != 0 || waitUntil([&] {
            return monitor->ProviderLink() == TVKR_RNQ_Monitor::TProviderLink::Available;
          }, std::chrono::seconds(5)))
        return;
    }
  }
  size_t requestCount() {
    std::lock_guard g(gRequests.lock);
    return gRequests.seen.size();
  }
  TVKR_EventMessage request(size_t i) {
    std::lock_guard g(gRequests.lock);
    return gRequests.seen.at(i);
  }
  // Sends a make call that succeeds and returns the first reply the sender gets; every request sent before it
  // has been handled once it is answered (the listener reads in order).
  std::optional<std::string> sync() {
    {
      std::lock_guard g(gRequests.lock);
      gRequests.result = 1;
      gRequests.guid = "sync";
    }
    // Sent again only after a long silence: a repeat sent while a slow machine was still handling the first
    // would be handled later as one more request, with its reply taken for the next case's.
    std::optional<std::string> reply;
    for (int attempt = 0; attempt < 5 && !reply; ++attempt) {
      requester.sendSealed(monitor->RequestPort(), "A009;sync");
      reply = requester.receiveOpened(2000);
    }
    return reply;
  }

  UdpPeer requester;
  UdpPeer provider;
  std::unique_ptr<TVKR_RNQ_Monitor> monitor;
};

TEST_F(TspBridgeTest, ProviderRequestsReachTheCallbackAndMakeCallsAreAnswered) {
  start();
  ASSERT_EQ(sync(), "A009;sync");
  struct Case {
    std::string request;
    int32_t result;
    std::optional<std::string> reply;
    uint16_t eventId;
    std::string called, calling, info, guid;
  } cases[] = {
      {"A009;5551234", 1, "A009;g-1", VKR_MAKE_PREDICTIVE_CALL, "5551234", "", "", "g-1"},
      {"AC09;5551234;me;note", 1, "A009;g-1", VKR_MAKE_PREDICTIVE_CALL, "5551234", "me", "note", "g-1"},
      {"A009;5551234", 0, std::nullopt, VKR_MAKE_PREDICTIVE_CALL, "5551234", "", "", "g-1"},
      {"AC00;g-1", 1, std::nullopt, VKR_ANSWER_CALL, "", "", "", "g-1"},
      {"AC01;g-2;ignored;bye", 1, std::nullopt, VKR_RELEASE_CALL, "", "", "bye", "g-2"},
      {"A009;" + std::string(300, '7'), 1, "A009;g-1", VKR_MAKE_PREDICTIVE_CALL, std::string(255, '7'), "", "", "g-1"},
  };
  for (const Case& c : cases) {
    const size_t before = requestCount();
    {
      std::lock_guard g(gRequests.lock);
      gRequests.result = c.result;
      gRequests.guid = "g-1";
    }
    requester.sendSealed(monitor->RequestPort(), c.request);
    if (c.reply) {
      EXPECT_EQ(requester.receiveOpened(5000), c.reply) << c.request;
    } else {
      ASSERT_TRUE(waitUntil([&] { return requestCount() == before + 1; })) << c.request;
      EXPECT_EQ(sync(), "A009;sync") << c.request;  // no reply came before the sentinel's
    }
    const TVKR_EventMessage m = request(before);
    EXPECT_EQ(ReadShortText(m.Source), "TSPI");
    EXPECT_EQ(m.Event.EventId, c.eventId) << c.request;
    EXPECT_EQ(ReadShortText(m.Event.CALLED_PARTY_ADDRESS), c.called) << c.request;
    EXPECT_EQ(ReadShortText(m.Event.CALLING_PARTY_ADDRESS), c.calling) << c.request;
    EXPECT_EQ(ReadShortText(m.Event.InformationText), c.info) << c.request;
    EXPECT_EQ(ReadShortText(m.Event.CALL_GUID), c.guid) << c.request;
  }
}

// While another program holds the request port the provider link is unavailable, and says why (once, in the
// log and to whoever asks); it waits for that port rather than moving on, and is available again once it is free.
TEST_F(TspBridgeTest, TheRequestListenerWaitsForItsBusyPortInsteadOfMovingOn) {
  LogCapture log;
  auto holder = std::make_unique<UdpPeer>();
  const uint16_t port = holder->port();
  start(0x11, port);
  const std::string failed = "BIND_SOCKET_FAILED\t";
  ASSERT_TRUE(waitUntil([&] { return log.count("NO_FREE_PORT\t" + std::to_string(port)) >= 2; }));
  EXPECT_EQ(log.count(failed + std::to_string(port + 1)), 0);
  std::string why;
  EXPECT_EQ(monitor->ProviderLink(&why), TVKR_RNQ_Monitor::TProviderLink::Unavailable);
  EXPECT_EQ(why, "UDP port " + std::to_string(port) + " of 127.0.0.1 is in use by another program");
  EXPECT_EQ(log.count("TELEPHONY_SERVICE_PROVIDER\tNOT_AVAILABLE\tthe telephony provider is not available: " + why),
            1);
  holder.reset();
  EXPECT_EQ(sync(), "A009;sync");
  EXPECT_EQ(monitor->RequestPort(), port);
  EXPECT_EQ(monitor->ProviderLink(), TVKR_RNQ_Monitor::TProviderLink::Available);
  EXPECT_EQ(log.count("TELEPHONY_SERVICE_PROVIDER\tAVAILABLE"), 1);
}

TEST_F(TspBridgeTest, UnknownRequestsAndOtherSendersAreRefused) {
  LogCapture log;
  start();
  ASSERT_EQ(sync(), "A009;sync");
  const size_t before = requestCount();
  requester.sendSealed(monitor->RequestPort(), "B000;x");
  // Another address of this machine: not the provider.
  UdpPeer stranger("127.0.0.2");
  stranger.sendSealed(monitor->RequestPort(), "A009;900");
  stranger.sendSealed(monitor->RequestPort(), "AC01;g-1");
  ASSERT_EQ(sync(), "A009;sync");
  ASSERT_EQ(requestCount(), before + 1);  // the sentinel only
  EXPECT_EQ(ReadShortText(request(before).Event.CALLED_PARTY_ADDRESS), "sync");
  EXPECT_EQ(log.count("UNKNOWN_MESSAGE\tB000;x"), 1);
  EXPECT_FALSE(stranger.receive(0));
}

// Another local account can reach the request port, but it is not this user's provider: its requests, bare or
// with a forged seal, reach no callback and get no reply, while the owner's go on working.
TEST_F(TspBridgeTest, RequestsFromAnotherLocalUserChangeNothing) {
  if (const std::string why = testsupport::OtherUser::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  start();
  ASSERT_EQ(sync(), "A009;sync");
  const size_t before = requestCount();
  const uint16_t port = monitor->RequestPort();
  testsupport::OtherUser other([port](testsupport::OtherUser& me) {
    const int fd = testsupport::SendFromLoopback(port, {"A009;900", "AC01;g-1", testsupport::ForgedSeal("A009;901")});
    if (fd < 0) return 3;
    me.signal();
    // The owner's request has been answered, so ours were handled before it: a reply would be here by now.
    if (!me.awaitSignal()) return 2;
    char reply[256];
    return ::recv(fd, reply, sizeof reply, MSG_DONTWAIT) >= 0 ? 1 : 0;
  });
  ASSERT_TRUE(other.started());
  ASSERT_TRUE(other.awaitSignal());
  ASSERT_EQ(sync(), "A009;sync");
  other.signal();
  EXPECT_EQ(other.exitCode(), 0) << "1: the other account got a reply";
  // The owner's requests only (sync() repeats its request until one is answered in time).
  ASSERT_GE(requestCount(), before + 1);
  for (size_t i = before; i < requestCount(); ++i)
    EXPECT_EQ(ReadShortText(request(i).Event.CALLED_PARTY_ADDRESS), "sync") << i;
}

TEST_F(TspBridgeTest, EveryEventGoesToTheProviderAsOneDatagram) {
  start();
  auto bad = Event(VKE_SETUP_IND, "bad", "bad");
  bad->Tag = 0;
  monitor->DEVICE_EVENT_HANDLER(*bad);
  auto shortRecord = Event(VKE_SETUP_IND, "short", "short");
  shortRecord->Size = VKR_EVENT_MESSAGE_SIZE - 1;
  monitor->DEVICE_EVENT_HANDLER(*shortRecord);
  // 518 is no server message, but the provider hears of it; empty addresses keep their entries.
  monitor->DEVICE_EVENT_HANDLER(*Event(518, "", "", ""));
  // Long escaped values still make one datagram.
  const std::string longCalled(255, '\x01');
  const std::string longCalling = "sip:b@host;" + std::string(244, '\x06');
  monitor->DEVICE_EVENT_HANDLER(*Event(VKE_SETUP_IND, longCalled, longCalling));

  auto first = provider.receiveOpened(5000);
  ASSERT_TRUE(first);
  base::TZNB_PropertyList one(*first, true);
  ASSERT_EQ(one.Count(), 4);
  EXPECT_EQ(one.GetNameAt(0), "MESSAGE_ID");
  EXPECT_EQ(one.GetValue("MESSAGE_ID"), "518");
  EXPECT_EQ(one.GetNameAt(1), "CALL_GUID");
  EXPECT_EQ(one.GetNameAt(2), "CALLED_PARTY_ADDRESS");
  EXPECT_EQ(one.GetNameAt(3), "CALLING_PARTY_ADDRESS");
  EXPECT_EQ(one.GetValue("CALLED_PARTY_ADDRESS"), "");

  auto second = provider.receiveOpened(5000);
  ASSERT_TRUE(second);
  EXPECT_GT(second->size(), 1024u);
  base::TZNB_PropertyList two(*second, true);
  EXPECT_EQ(two.GetValue("MESSAGE_ID"), "512");
  EXPECT_EQ(two.GetValue("CALL_GUID"), "guid-1");
  EXPECT_EQ(two.GetValue("CALLED_PARTY_ADDRESS"), longCalled);
  EXPECT_EQ(two.GetValue("CALLING_PARTY_ADDRESS"), longCalling);
}

TEST(TspBridgeMessages, ServerMessagePerEvent) {
  auto with = [](uint16_t id, const std::string& called, const std::string& calling) {
    auto m = Event(id, called, calling, "G");
    WriteShortText(m->Event.RedirectionAddress, "R");
    m->Event.Value520 = 42;
    WriteShortText(m->Event.InformationText, id == VKE_INFO_USER ? "info" : "");
    return TVKR_RNQ_Monitor::BuildServerMessage(*m, "I", "D");
  };
  struct Case {
    uint16_t id;
    std::string calling, expected;
  } cases[] = {
      {512, "B", "AE00;I;G;D;;;;A;B;A;R"},
      {513, "B", "AE06;I;G;D;;;;B;A"},
      {516, "B", "AE06;I;G;D;;;;B;A"},
      {514, "B", "AE01;I;G;D;;;;B;A;B"},
      {515, "B", "AE01;I;G;D;;;;B;A;B"},
      {523, "B", "AE03;I;G;D;;;;B;A;B"},
      {523, "", "AE03;I;G;D;;;;D"},
      {534, "", "AE03;I;G;D;;;;;A;"},
      {528, "B", "AE07;I;G;D;;;"},
      {530, "B", "AE04;I;G;D;;;"},
      {520, "B", "AE08;I;G;D;;;;42"},
      {522, "B", "AE08;I;G;D;;;;info"},
      {518, "B", ""},
      {517, "B", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(with(c.id, "A", c.calling), c.expected) << c.id;

  // The user information of the call-control library arrives in the message text.
  auto m = Event(VKE_INFO_USER, "", "", "G");
  WriteMessageText(*m, std::string(300, 'u'));
  EXPECT_EQ(TVKR_RNQ_Monitor::BuildServerMessage(*m, "I", "D"), "AE08;I;G;D;;;;" + std::string(255, 'u'));
}

TEST_F(TspBridgeTest, AssignedServersGetReportsAndMayRequest) {
  monitortest::FakeMonitorServer server;
  start(0x11);
  const std::string address = server.address();
  ASSERT_TRUE(waitUntil([&] {
    if (monitor->GET_SERVER_STATE(address) != 0) return true;
    requester.sendTo(monitor->AnnouncementPort(), "E001;LOCALHOST;MEDIA_CONTROL_SERVER;;" + address + ";S");
    return waitUntil([&] { return monitor->GET_SERVER_STATE(address) != 0; }, std::chrono::milliseconds(50));
  }));
  ASSERT_TRUE(waitUntil([&] { return monitor->GET_SERVER_STATE(address) == monitor::RNQ_SERVER_STATE_OPENED; }));
  server.send("A064;0;MON");
  ASSERT_TRUE(waitUntil([&] { return monitor->GET_SERVER_STATE(address) == monitor::RNQ_SERVER_STATE_ASSIGNED; }));

  monitor->DEVICE_EVENT_HANDLER(*Event(VKE_CONNECT_IND, "A", "B", "G"));
  const std::string report = "AE01;" + monitor->InstanceId() + ";G;dev-7;;;;B;A;B";
  EXPECT_TRUE(waitUntil([&] { return server.hasText(report); }));

  server.send("AC01;G");
  ASSERT_TRUE(waitUntil([&] { return requestCount() == 1; }));
  EXPECT_EQ(ReadShortText(request(0).Source), address);
  EXPECT_EQ(request(0).Event.EventId, VKR_RELEASE_CALL);
}

TEST(TspBridge, NoProviderLinkWithoutItsOptionOrInstallation) {
  UdpPeer provider;
  for (bool installed : {false, true}) {
    TVkrMonitorOptions o;
    o.Monitor = monitortest::FastOptions();
    o.RequestPort = static_cast<uint16_t>(testsupport::FreeUdpTcpPort());
    o.ProviderPort = provider.port();
    o.InstallProvider = [installed] { return installed; };
    TVKR_RNQ_Monitor monitor(o);
    // With the provider bit only when not installed; without it when installed.
    const uint32_t options = installed ? 0x01 : 0x11;
    ASSERT_TRUE(monitor.INITIALIZE("", "dev", options, reinterpret_cast<void*>(&RecordingCallback), nullptr));
    ASSERT_TRUE(monitor.Started());
    monitor.DEVICE_EVENT_HANDLER(*Event(VKE_SETUP_IND, "A", "B"));
    EXPECT_EQ(monitor.RequestPort(), 0);
  }
  EXPECT_FALSE(provider.receive(0));
}

}  // namespace
}  // namespace framework::tspbridge
