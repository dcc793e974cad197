// The monitor bridge as the log-in step makes it, on loopback ports of the test's own: the telephony provider's
// requests reach the form as monitor requests (a make call is answered with the new call's CallGUID, nothing while
// logged out), and every event reaches the provider with its party addresses cut to their user parts while the
// library's record stays as it was.
#include <cstring>
#include <optional>

#include "app/forms/tests/CallEventsFixture.h"
#include "framework/monitor/tests/FakeMonitorServer.h"
#include "framework/wqm/tests/WqmTestSupport.h"
#include "testsupport/FreePort.h"
#include "tspbridge/RnqLibrary.h"

namespace calls_test {
namespace {

using app::TQVO_MainDesktopForm;
using callevents_test::EventRecord;

class MonitorRequestsTest : public CallEventsTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CallEventsTest::SetUp());
    form->Login().CreateMonitorLibrary = [this] {
      framework::tspbridge::TRnqLibraryOptions options;
      options.Monitor.Monitor = monitortest::FastOptions();
      options.Monitor.RequestPort = static_cast<uint16_t>(testsupport::FreeUdpTcpPort());
      options.Monitor.ProviderPort = provider.port();
      options.Monitor.RequestRetryWaitMs = 10;
      options.Monitor.InstallProvider = [] { return true; };
      return TQVO_MainDesktopForm::TMonitorLibraryPtr(new framework::tspbridge::TRNQ_Library(options));
    };
    // Logged in as the program logs in: the registration's confirmation runs the log-in step, which makes the
    // bridge.
    form->Login().LoggedIn = false;
    form->Login().SipRegistrationId = 3;
    Post(EventRecord(VKE_ACCOUNT_REGISTERED).Info("$REGISTER:3,200,115,INVITE"));
    ASSERT_TRUE(form->Login().LoggedIn);
    ASSERT_TRUE(form->Login().MonitorLibrary);
    ASSERT_TRUE(PumpQtUntil([&] { return RequestPort() != 0; }, 10s));
  }

  uint16_t RequestPort() {
    auto* monitor = form->Login().MonitorLibrary ? form->Login().MonitorLibrary->Monitor() : nullptr;
    return monitor != nullptr ? monitor->RequestPort() : 0;
  }
  // The requester's next reply, read while the GUI thread serves the bridge's sends.
  std::optional<std::string> Reply(std::chrono::milliseconds deadline) {
    std::optional<std::string> reply;
    PumpQtUntil([&] { return (reply = requester.receiveOpened(0)).has_value(); }, deadline);
    return reply;
  }
  // The provider's first datagram that holds `part`.
  std::optional<std::string> ProviderDatagram(const std::string& part) {
    std::optional<std::string> found;
    PumpQtUntil(
        [&] {
          while (std::optional<std::string> datagram = provider.receiveOpened(0))
            if (datagram->find(part) != std::string::npos) return (found = datagram).has_value();
          return false;
        },
        10s);
    return found;
  }

  wqmtest::UdpPeer provider;
  wqmtest::UdpPeer requester;
};

TEST_F(MonitorRequestsTest, ProviderRequestsMakeAnswerAndDropCalls) {
  requester.sendSealed(RequestPort(), "A009;5551234");
  const std::optional<std::string> reply = Reply(10s);
  ASSERT_TRUE(reply.has_value());
  ASSERT_EQ(reply->rfind("A009;GUID", 0), 0u) << *reply;
  const std::string guid = reply->substr(5);
  app::TQVO_Call* call = form->FIND_CALL(guid, false);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->GetCalledParty(), "5551234");
  ASSERT_EQ(Calls("VKR_Setup").size(), 1u);

  requester.sendSealed(RequestPort(), "AC00;" + guid);
  EXPECT_TRUE(PumpQtUntil([&] { return Calls("VKR_Connect").size() == 1; }, 10s));
  requester.sendSealed(RequestPort(), "AC01;" + guid);
  EXPECT_TRUE(PumpQtUntil([&] { return !Calls("VKR_Disconnect").empty(); }, 10s));

  // Logged out: the request is turned down with 0, so the provider hears nothing back.
  form->Login().LoggedIn = false;
  requester.sendSealed(RequestPort(), "A009;5550000");
  ASSERT_TRUE(PumpQtUntil([] { return Logged("RNQ_MessageReceiveHandler\tWARNING: Not logged in"); }, 10s));
  EXPECT_FALSE(Reply(300ms).has_value());
  EXPECT_EQ(Calls("VKR_Setup").size(), 1u);
}

TEST_F(MonitorRequestsTest, EventsReachTheProviderCutWhileTheLibrarysRecordStays) {
  EventRecord record(VKE_PROCEEDING_IND);
  record.Guid(Guid(5)).Calling("bob@example.org", "Bob").Called("alice@sip.example");
  const auto before = std::make_unique<TVKR_EventMessage>(record.get());
  form->VKR_Event(&record.get());
  EXPECT_EQ(std::memcmp(before.get(), &record.get(), sizeof(TVKR_EventMessage)), 0);

  const std::optional<std::string> datagram = ProviderDatagram(Guid(5));
  ASSERT_TRUE(datagram.has_value());
  EXPECT_NE(datagram->find("bob"), std::string::npos) << *datagram;
  EXPECT_NE(datagram->find("alice"), std::string::npos) << *datagram;
  EXPECT_EQ(datagram->find("example.org"), std::string::npos) << *datagram;
  EXPECT_EQ(datagram->find("sip.example"), std::string::npos) << *datagram;
}

}  // namespace
}  // namespace calls_test
