// The desktop form's call operations through the real binding and the real call-control library, logged in to
// kamailio on 127.0.0.1 as the program logs in (engine file by property, handler, SIP registration), placing a
// call to a number that a SIPp server registered: the INVITE reaches SIPp for the dialled digits with the
// caller's name; hold and hang-up reach it too.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

#include "app/forms/tests/CallsFixture.h"
#include "base/SysUtils.h"
#include "platform/ThreadSafety.h"
#include "platform/registry/Registry.h"
#include "testsupport/AudioAnalysis.h"
#include "testsupport/FreePort.h"
#include "testsupport/Kamailio.h"
#include "testsupport/Sipp.h"
#include "testsupport/TempFolder.h"

namespace calls_test {
namespace {

using namespace std::chrono_literals;
constexpr auto kPeerDeadline = 30s;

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

bool PortFree(int port) {
  for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    if (!ok) return false;
  }
  return true;
}

// The channel's first SIP port comes from the machine profile (1000..9999): an even one whose successors are free
// (the channel moves on by 2 when one is taken).
int ChannelPort() {
  std::mt19937 random{std::random_device{}()};
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int port = 6000 + 2 * static_cast<int>(random() % 1900);
    if (PortFree(port) && PortFree(port + 2) && PortFree(port + 4)) return port;
  }
  return 0;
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

class CallPeersTest : public CallsFixture {
 protected:
  void SetUp() override {
    CallsFixture::SetUp();
    if (HasFatalFailure()) return;
    form->VkrLibrary.reset();  // the fake's part ends here: the real library takes over
    form->VkrChannel = 0;
    env.setEnv("QUILLET_LOCAL_IPV4", "127.0.0.1");
    kamailio = std::make_unique<testsupport::Kamailio>(env.makeDir("kamailio"),
                                                       std::map<std::string, std::string>{
                                                           {"alice", "alice-secret"}, {"1234567", "number-secret"}});
    ASSERT_TRUE(kamailio->waitReady()) << kamailio->log();
    {
      platform::Lock guard(gEventsLock);
      gEvents.clear();
    }
  }
  void TearDown() override {
    // The channel goes while the registrar still answers; the library goes with the form.
    if (real != nullptr && channel != 0) real->DeAllocateChannel(channel);
    if (kamailio) kamailio->stop();
    CallsFixture::TearDown();
  }

  std::string Registrar() const { return "127.0.0.1:" + std::to_string(kamailio->port()); }

  // Loads the main call-control library of the build into the desktop form and registers alice, as the login does.
  void LogInAlice() {
    const std::string mic = env.root() + "/microphone.wav";
    ASSERT_TRUE(testsupport::WriteWav(mic, testsupport::Sine(8000, 1000, 0.5, 2.0), 8000));
    env.setEnv("QUILLET_AUDIO", "file");
    env.setEnv("QUILLET_AUDIO_INPUT", mic);
    env.setEnv("QUILLET_AUDIO_OUTPUT", env.root() + "/speaker.wav");
    const int port = ChannelPort();
    ASSERT_NE(port, 0);
    {
      platform::Registry reg(platform::RegRoot::LocalMachine);
      ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\LUMOX\\VKR30\\VKR_SIP30_OSIP", true));
      reg.WriteInteger("VKRD-SIP-LOCAL-PORT", port);
    }
    form->VkrLibrary = std::make_unique<app::TVKR_Library>("VKR_SIP30_OSIP.dll");
    real = form->VkrLibrary.get();
    ASSERT_NE(real->Handle(), nullptr);
    ASSERT_TRUE(real->AllocateChannel(1, channel));
    ASSERT_NE(real->SIP_SetProperty(channel, "library_file_name",
                                    (platform::ProgramFolder() + "/VKRD_SIP.dll").c_str()),
              0);
    ASSERT_NE(real->InitializeHandler(channel, app::MakeHandlerInfo(&CollectEvent), 1), 0);
    // The server dialect, in which a hold asks the peer with a re-INVITE (the service's login sets it as
    // "vkr_" values the same way); the program's own dialect holds locally.
    ASSERT_NE(real->SIP_SetProperty(channel, "protocol_mode", "ASTERISK"), 0);
    const std::string account = "alice@" + Registrar();
    const int32_t rid = real->SIP_Register(channel, account, "alice-secret", Registrar(), "", "", 115);
    ASSERT_NE(rid, -1);
    ASSERT_TRUE(PumpQtUntil([] { return SawEvent(VKE_ACCOUNT_REGISTERED, 0); }, kPeerDeadline))
        << EventList() << kamailio->log();
    form->VkrChannel = channel;
    app::gSipUsername = account;
    app::gImUsername = "alice@127.0.0.1";
    app::gImServer = "127.0.0.1";
  }

  std::unique_ptr<testsupport::Kamailio> kamailio;
  app::TVKR_Library* real = nullptr;  // the form's
  TVKR_ChannelHandle channel = 0;
};

TEST_F(CallPeersTest, MakeCallHoldAndReleaseReachTheCalledNumber) {
  // The number's phone: a SIPp server, registered at kamailio by a SIPp client.
  const int phonePort = testsupport::FreeUdpTcpPort();
  testsupport::Sipp phone(testsupport::TestTempPath("sipp-phone"), Scenario("uas-call-hold-bye.xml"), phonePort, "",
                          {"-mp", std::to_string(testsupport::FreeUdpTcpPort())});
  ASSERT_TRUE(phone.waitBound(phonePort, 10s)) << phone.traces();
  testsupport::Sipp registration(testsupport::TestTempPath("sipp-register"), Scenario("uac-register-number.xml"),
                                 testsupport::FreeUdpTcpPort(), Registrar(),
                                 {"-key", "number", "1234567", "-key", "contact_port", std::to_string(phonePort), "-au",
                                  "1234567", "-ap", "number-secret"});
  ASSERT_EQ(registration.waitExit(kPeerDeadline), 0) << registration.traces() << kamailio->log();
  ASSERT_NO_FATAL_FAILURE(LogInAlice());

  form->OwnContact->SetDisplayName("Alice Example");
  std::string guid;
  ASSERT_TRUE(form->MAKE_CALL("", "", "12 34-56 (7)", "", "", guid, 3, false)) << app::gSipUsername;
  ASSERT_FALSE(guid.empty());
  const uint32_t id = real->GUIDToCallID(channel, guid);
  ASSERT_NE(id, 0u);
  ASSERT_NE(form->FIND_CALL(guid, false), nullptr);
  ASSERT_TRUE(PumpQtUntil([&] { return SawEvent(VKE_CONNECT_ACK, id) || SawEvent(VKE_CONNECT_IND, id); },
                          kPeerDeadline))
      << EventList() << phone.traces();

  ASSERT_TRUE(form->HOLD_CALL(guid));
  ASSERT_TRUE(PumpQtUntil([&] { return SawEvent(VKE_HOLD_ACK, id); }, kPeerDeadline)) << EventList() << phone.traces();
  ASSERT_TRUE(form->RELEASE_CALL(guid, ""));
  ASSERT_TRUE(PumpQtUntil([&] { return SawEvent(VKE_RELEASE_IND, id); }, kPeerDeadline))
      << EventList() << phone.traces();
  form->REMOVE_CALL(guid);

  // SIPp took the INVITE, the re-INVITE of the hold and the BYE, in that order, or it would not end with 0.
  EXPECT_EQ(phone.waitExit(kPeerDeadline), 0) << phone.traces();
  const std::string trace = phone.traces();
  EXPECT_NE(trace.find("INVITE sip:1234567@127.0.0.1:" + std::to_string(phonePort)), std::string::npos) << trace;
  EXPECT_TRUE(HeaderHolds(trace, "To:", "sip:1234567@")) << trace;
  EXPECT_TRUE(HeaderHolds(trace, "From:", "Alice Example (alice)")) << trace;
  EXPECT_TRUE(HeaderHolds(trace, "From:", "sip:alice@")) << trace;
  EXPECT_NE(trace.find("c=IN IP4 0.0.0.0"), std::string::npos) << trace;  // the hold's offer
  EXPECT_NE(trace.find("BYE sip:"), std::string::npos) << trace;
}

}  // namespace
}  // namespace calls_test
