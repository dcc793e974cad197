// The desktop form's call operations through the real binding and the real call-control library, logged in to
// kamailio on 127.0.0.1 as the program logs in (engine file by property, handler, SIP registration), placing a
// call to the number 1001 of the peer network, which a SIPp server registered: the INVITE reaches SIPp for the
// dialled digits with the caller's name; hold and hang-up reach it too.
#include "app/forms/tests/ProgramPeers.h"
#include "base/SysUtils.h"
#include "platform/Clock.h"
#include "platform/ThreadSafety.h"
#include "testsupport/FreePort.h"
#include "testsupport/Sipp.h"
#include "testsupport/TempFolder.h"
#include "testsupport/peers/PeerNetwork.h"

namespace calls_test {
namespace {

using namespace std::chrono_literals;

// The events the library hands to the handler (from its message thread).
struct TSeenEvent {
  uint16_t EventId;
  uint32_t CallID;
  std::string Information;
};
platform::Mutex gEventsLock;
std::vector<TSeenEvent> gEvents TS_GUARDED_BY(gEventsLock);

void CollectEvent(void* Data, uint32_t Size, uint32_t) {
  if (Data == nullptr || Size != VKR_EVENT_MESSAGE_SIZE) return;
  const auto* message = static_cast<const TVKR_EventMessage*>(Data);
  platform::Lock guard(gEventsLock);
  const TVKR_ShortText& info = message->Event.InformationText;
  gEvents.push_back({message->Event.EventId, message->Event.CallID, std::string(info.Chars, info.Length)});
}

bool SawEvent(uint16_t id, uint32_t call) {
  platform::Lock guard(gEventsLock);
  for (const TSeenEvent& e : gEvents)
    if (e.EventId == id && (call == 0 || e.CallID == call)) return true;
  return false;
}

std::string EventList() {
  platform::Lock guard(gEventsLock);
  std::string out;
  for (const TSeenEvent& e : gEvents) out += std::to_string(e.EventId) + "/" + std::to_string(e.CallID) + " ";
  return out;
}

// Whether a line of the trace that starts with `header` holds `part`.
bool HeaderHolds(const std::string& trace, const std::string& header, const std::string& part) {
  size_t start = 0;
  while (start < trace.size()) {
    size_t end = trace.find('\n', start);
    if (end == std::string::npos) end = trace.size();
    const std::string line = base::Trim(trace.substr(start, end - start));
    if (line.rfind(header, 0) == 0 && line.find(part) != std::string::npos) return true;
    start = end + 1;
  }
  return false;
}

std::string Scenario(const char* name) { return std::string(SIPP_SCENARIOS) + "/" + name; }

class CallPeersTest : public ProgramPeersTest {
 protected:
  void BeforeForms() override {
    platform::Lock guard(gEventsLock);
    gEvents.clear();
  }

  std::string Registrar() const { return "127.0.0.1:" + std::to_string(kamailio_->port()); }

  // Registers the number 1001 at kamailio for the SIPp phone on `port` (a SIPp client does the registration).
  void RegisterNumber(testsupport::Sipp& phone, int port) {
    using testsupport::peers::kDeadline;
    ASSERT_TRUE(phone.waitBound(port, kDeadline)) << phone.traces();
    testsupport::Sipp registration(testsupport::TestTempPath("sipp-register"), Scenario("uac-register-number.xml"),
                                   testsupport::FreeUdpTcpPort(), Registrar(),
                                   {"-key", "number", "1001", "-key", "contact_port", std::to_string(port), "-au",
                                    "1001", "-ap", passwords_["1001"]});
    ASSERT_EQ(registration.waitExit(kDeadline), 0) << registration.traces() << diagnostics();
  }

  // Loads the main call-control library of the build into the desktop form and registers alice, as the login
  // does: the engine file by property, the handler, the SIP registration.
  void RegisterAlice() {
    ASSERT_NO_FATAL_FAILURE(useFileSoundDevice());
    ASSERT_NO_FATAL_FAILURE(useChannelPort("VKR_SIP30_OSIP"));
    form->Login().VkrLibrary = std::make_unique<app::TVKR_Library>("VKR_SIP30_OSIP.dll");
    app::TVKR_Library& library = *form->Login().VkrLibrary;
    ASSERT_NE(library.Handle(), nullptr);
    ASSERT_TRUE(library.AllocateChannel(1, form->Login().VkrChannel));
    const TVKR_ChannelHandle channel = form->Login().VkrChannel;
    const std::string engine = platform::ProgramFolder() + "/VKRD_SIP.dll";
    ASSERT_NE(library.SIP_SetProperty(channel, "library_file_name", engine.c_str()), 0);
    ASSERT_NE(library.InitializeHandler(channel, app::MakeHandlerInfo(&CollectEvent), 1), 0);
    // The server dialect, in which a hold asks the peer with a re-INVITE (the service's login sets it as
    // "vkr_" values the same way); the program's own dialect holds locally.
    ASSERT_NE(library.SIP_SetProperty(channel, "protocol_mode", "ASTERISK"), 0);
    const int32_t rid = library.SIP_Register(channel, aor("alice"), passwords_["alice"], Registrar(), "", "", 115);
    ASSERT_NE(rid, -1);
    ASSERT_TRUE(PumpQtUntil([] { return SawEvent(VKE_ACCOUNT_REGISTERED, 0); }, testsupport::peers::kDeadline))
        << EventList() << diagnostics();
    app::gSipUsername = aor("alice");
    app::gImUsername = "alice@127.0.0.1";
    app::gImServer = "127.0.0.1";
  }
};

TEST_F(CallPeersTest, MakeCallHoldAndReleaseReachTheCalledNumber) {
  // The number's phone: a SIPp server, registered at kamailio by a SIPp client.
  using testsupport::peers::kDeadline;
  const int phonePort = testsupport::FreeUdpTcpPort();
  testsupport::Sipp phone(testsupport::TestTempPath("sipp-phone"), Scenario("uas-call-hold-bye.xml"), phonePort, "",
                          {"-mp", std::to_string(testsupport::FreeUdpTcpPort())});
  ASSERT_NO_FATAL_FAILURE(RegisterNumber(phone, phonePort));
  ASSERT_NO_FATAL_FAILURE(RegisterAlice());

  form->Contacts().OwnContact->SetDisplayName("Alice Example");
  std::string guid;
  ASSERT_TRUE(form->MAKE_CALL("", "", "(10) 0-1", "", "", guid, 3, false)) << app::gSipUsername;
  ASSERT_FALSE(guid.empty());
  const uint32_t id = form->Login().VkrLibrary->GUIDToCallID(form->Login().VkrChannel, guid);
  ASSERT_NE(id, 0u);
  ASSERT_NE(form->FIND_CALL(guid, false), nullptr);
  ASSERT_TRUE(PumpQtUntil([&] { return SawEvent(VKE_CONNECT_ACK, id); }, kDeadline)) << EventList() << phone.traces();
  // The proxy has the ACK before the hold's re-INVITE leaves: the phone takes them in that order.
  ASSERT_TRUE(PumpQtUntil([&] { return kamailioSaw({"ACK sip:sipp@"}); }, kDeadline)) << diagnostics();

  ASSERT_TRUE(form->HOLD_CALL(guid));
  ASSERT_TRUE(PumpQtUntil([&] { return SawEvent(VKE_HOLD_ACK, id); }, kDeadline)) << EventList() << phone.traces();
  ASSERT_TRUE(form->RELEASE_CALL(guid, ""));
  ASSERT_TRUE(PumpQtUntil([&] { return SawEvent(VKE_RELEASE_IND, id); }, kDeadline))
      << EventList() << phone.traces();
  form->REMOVE_CALL(guid);

  // SIPp took the INVITE, the re-INVITE of the hold and the BYE, in that order, or it would not end with 0.
  EXPECT_EQ(phone.waitExit(kDeadline), 0) << phone.traces();
  const std::string trace = phone.traces();
  EXPECT_NE(trace.find("INVITE sip:1001@127.0.0.1:" + std::to_string(phonePort)), std::string::npos) << trace;
  EXPECT_TRUE(HeaderHolds(trace, "To:", "sip:1001@")) << trace;
  EXPECT_TRUE(HeaderHolds(trace, "From:", "Alice Example (alice)")) << trace;
  EXPECT_TRUE(HeaderHolds(trace, "From:", "sip:alice@")) << trace;
  EXPECT_NE(trace.find("c=IN IP4 0.0.0.0"), std::string::npos) << trace;  // the hold's offer
  EXPECT_NE(trace.find("BYE sip:"), std::string::npos) << trace;
}


// An outgoing call that only rings is given up once it has rung for more than 300 s on the form's clock: the
// misc timer's time-out releases it and the called phone gets the CANCEL.
TEST_F(CallPeersTest, ACallThatOnlyRingsIsCancelledAfterFiveMinutes) {
  using testsupport::peers::kDeadline;
  const int phonePort = testsupport::FreeUdpTcpPort();
  testsupport::Sipp phone(testsupport::TestTempPath("sipp-ringer"), Scenario("uas-ring-cancel.xml"), phonePort, "",
                          {"-mp", std::to_string(testsupport::FreeUdpTcpPort())});
  ASSERT_NO_FATAL_FAILURE(RegisterNumber(phone, phonePort));
  ASSERT_NO_FATAL_FAILURE(RegisterAlice());

  uint32_t skipped = 0;  // how far the form's clock runs ahead
  form->TickSource = [&skipped] { return platform::GetTickCount() + skipped; };
  std::string guid;
  ASSERT_TRUE(form->MAKE_CALL("", "", "1001", "", "", guid, 3, false));
  const uint32_t id = form->Login().VkrLibrary->GUIDToCallID(form->Login().VkrChannel, guid);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(PumpQtUntil([&] { return kamailioSaw({"SIP/2.0 180 Ringing"}); }, kDeadline)) << diagnostics();
  form->MiscStep10_CallTimeouts();
  EXPECT_FALSE(SawEvent(VKE_RELEASE_IND, id)) << "not before its time";

  skipped = 300001;
  form->MiscStep10_CallTimeouts();
  EXPECT_EQ(phone.waitExit(kDeadline), 0) << phone.traces();
  EXPECT_NE(phone.traces().find("CANCEL sip:"), std::string::npos) << phone.traces();
  form->REMOVE_CALL(guid);
}

}  // namespace
}  // namespace calls_test
