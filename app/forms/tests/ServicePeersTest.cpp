// A supplementary service set through the desktop form with the real call-control library, logged in to kamailio
// on 127.0.0.1: the activation is dialled as the service's code, and kamailio routes service codes to a SIPp
// server standing in for the service's feature server.
#include "app/forms/tests/ProgramPeers.h"
#include "platform/ThreadSafety.h"
#include "testsupport/FreePort.h"
#include "testsupport/Sipp.h"
#include "testsupport/TempFolder.h"
#include "testsupport/peers/PeerNetwork.h"

namespace services_peer_test {
namespace {

using namespace std::chrono_literals;
using testsupport::peers::kDeadline;

platform::Mutex gServiceEventsLock;
std::vector<uint16_t> gServiceEvents TS_GUARDED_BY(gServiceEventsLock);

void CollectServiceEvent(void* Data, uint32_t Size, uint32_t) {
  if (Data == nullptr || Size != VKR_EVENT_MESSAGE_SIZE) return;
  platform::Lock guard(gServiceEventsLock);
  gServiceEvents.push_back(static_cast<const TVKR_EventMessage*>(Data)->Event.EventId);
}

bool SawServiceEvent(uint16_t id) {
  platform::Lock guard(gServiceEventsLock);
  return std::find(gServiceEvents.begin(), gServiceEvents.end(), id) != gServiceEvents.end();
}

class ServicePeersTest : public calls_test::ProgramPeersTest {
 protected:
  void BeforeForms() override {
    {
      platform::Lock guard(gServiceEventsLock);
      gServiceEvents.clear();
    }
    // A registrar that sends service codes to the feature server's port.
    featurePort = testsupport::FreeUdpTcpPort();
    kamailio_->stop();
    kamailio_ = std::make_unique<testsupport::Kamailio>(env_->makeDir("kamailio-services"), passwords_,
                                                        "127.0.0.1:" + std::to_string(featurePort));
    ASSERT_TRUE(kamailio_->waitReady()) << kamailio_->log();
  }

  int featurePort = 0;
};

TEST_F(ServicePeersTest, ActivatingDndDialsItsCodeToTheFeatureServer) {
  testsupport::Sipp feature(testsupport::TestTempPath("sipp-feature"), std::string(SIPP_SCENARIOS) + "/uas-486.xml",
                            featurePort, "");
  ASSERT_TRUE(feature.waitBound(featurePort, kDeadline)) << feature.traces();

  ASSERT_NO_FATAL_FAILURE(useFileSoundDevice());
  ASSERT_NO_FATAL_FAILURE(useChannelPort("VKR_SIP30_OSIP"));
  form->Login().VkrLibrary = std::make_unique<app::TVKR_Library>("VKR_SIP30_OSIP.dll");
  app::TVKR_Library& library = *form->Login().VkrLibrary;
  ASSERT_NE(library.Handle(), nullptr);
  ASSERT_TRUE(library.AllocateChannel(1, form->Login().VkrChannel));
  const std::string engine = platform::ProgramFolder() + "/VKRD_SIP.dll";
  ASSERT_NE(library.SIP_SetProperty(form->Login().VkrChannel, "library_file_name", engine.c_str()), 0);
  ASSERT_NE(library.InitializeHandler(form->Login().VkrChannel, app::MakeHandlerInfo(&CollectServiceEvent), 1), 0);
  const std::string registrar = "127.0.0.1:" + std::to_string(kamailio_->port());
  ASSERT_NE(library.SIP_Register(form->Login().VkrChannel, aor("alice"), passwords_["alice"], registrar, "", "", 115),
            -1);
  ASSERT_TRUE(calls_test::PumpQtUntil([] { return SawServiceEvent(VKE_ACCOUNT_REGISTERED); }, kDeadline))
      << diagnostics();
  app::gSipUsername = aor("alice");

  form->setService("DND", "alice", "1", "", "");
  EXPECT_EQ(form->Duties().WorkQueue.Count(), 2);  // the two interrogations of the service plug-in

  // The feature server took the INVITE to the code and the ACK of its refusal, or it would not end with 0.
  EXPECT_EQ(feature.waitExit(kDeadline), 0) << feature.traces() << diagnostics();
  const std::string trace = feature.traces();
  EXPECT_NE(trace.find("INVITE sip:*261@"), std::string::npos) << trace;
  EXPECT_NE(trace.find("From: "), std::string::npos) << trace;
}

}  // namespace
}  // namespace services_peer_test
