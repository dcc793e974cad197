// Both builds of the call-control library loaded by name in one process, as the main program loads them: their
// export sets, one channel in each (each on its own copy of the engine library), both registered with kamailio
// on 127.0.0.1, a call through the first, a message through the second, and the unload of a library whose channel is still allocated.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "callcontrol/EventRecord.h"
#include "callcontrol/tests/TestProcess.h"
#include "platform/DynLib.h"
#include "platform/registry/Registry.h"
#include "testsupport/ChannelPorts.h"
#include "testsupport/Kamailio.h"
#include "testsupport/OwnerThread.h"
#include "testsupport/TempFolder.h"
#include "testsupport/WaitUntil.h"
#include "testsupport/fakecallcontrol/VkrExportNames.h"

namespace callcontrol {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kImLeftOut = {
    "VKR_PickUp",          "VKR_ConferenceMake",          "VKR_ConferenceSplit",     "VKR_OpenAccountSettingsForm",
    "VKR_MonitorStart",    "VKR_MonitorStop",             "PKR_RTP_GetProperty",     "PKR_RTP_StartPlayFile",
    "PKR_RTP_StopPlayFile", "PKR_RTP_IsPlayingFile",      "PKR_RTP_GetPlayBackPosition", "PKR_RTP_GetFileDuration",
    "PKR_RTP_StartRecordFile", "PKR_RTP_StopRecordFile"};

const std::vector<std::string> kAllExports = {
    "VKR_AllocateChannel", "VKR_DeAllocateChannel", "VKR_InitializeEx", "VKR_InitializeHandler", "VKR_Finalize",
    "VKR_InitializeAccount", "VKR_SIP_Register", "VKR_SIP_UnRegister", "VKR_SIP_SetProperty", "VKR_Setup",
    "VKR_Accept", "VKR_Reject", "VKR_Connect", "VKR_Disconnect", "VKR_Deflect", "VKR_Dial", "VKR_Consultation",
    "VKR_Hold", "VKR_Retrieve", "VKR_Alternate", "VKR_Reconnect", "VKR_PickUp", "VKR_Transfer",
    "VKR_UnAttendedCallTransfer", "VKR_ConferenceAddUser", "VKR_ConferenceDeleteUser", "VKR_ConferenceMake",
    "VKR_ConferenceSplit", "VKR_DialTouchTones", "VKR_PlayTouchTones", "VKR_SetSpeakerVolume",
    "VKR_GetSpeakerVolume", "VKR_SetMicrophoneVolume", "VKR_GetMicrophoneVolume", "VKR_SetMicrophoneMute",
    "VKR_StartPlayFile", "VKR_StopPlayFile", "VKR_OpenAudioSettingsForm", "VKR_OpenAccountSettingsForm",
    "VKR_SetLocalPresence", "VKR_AddContact", "VKR_SetWatcherState", "VKR_MonitorStart", "VKR_MonitorStop",
    "VKR_MessageSend", "VKR_SupplementaryServiceActivate", "VKR_SupplementaryServiceDeActivate",
    "VKR_SupplementaryServiceQueryStatus", "VKR_GetLibraryCapabilities", "VKR_GUIDToCallID", "VKR_CallIDToGUID",
    "VKR_Listen", "PKR_RTP_SetProperty", "PKR_RTP_GetProperty", "PKR_RTP_MicrophoneMute", "PKR_RTP_StartPlayFile",
    "PKR_RTP_StopPlayFile", "PKR_RTP_IsPlayingFile", "PKR_RTP_GetPlayBackPosition", "PKR_RTP_GetFileDuration",
    "PKR_RTP_StartRecordFile", "PKR_RTP_StopRecordFile", "VKR_SetLoggingHandlerEx", "VKR_GetVersion",
    "VKR_MaxControllerCount", "VKR_MaxChannelCount"};

// The dynamic symbols a file defines.
std::set<std::string> DefinedDynamicSymbols(const std::string& file) {
  std::set<std::string> names;
  FILE* pipe = ::popen(("nm -D --defined-only '" + file + "'").c_str(), "r");
  if (pipe == nullptr) return names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const size_t space = text.rfind(' ');
    if (space != std::string::npos) names.insert(text.substr(space + 1));
  }
  ::pclose(pipe);
  return names;
}

bool UdpPortFree(int port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  ::close(fd);
  return free;
}

// The exports the test uses, bound by name from one loaded library.
struct Library {
  using Allocate = int32_t (*)(int32_t, TVKR_ChannelHandle*);
  using DeAllocate = int32_t (*)(TVKR_ChannelHandle);
  using SetProperty = int32_t (*)(TVKR_ChannelHandle, const char*, const char*);
  using InitializeHandler = int32_t (*)(TVKR_ChannelHandle, const TVKR_HandlerInfo*, uint32_t);
  using Register = int32_t (*)(TVKR_ChannelHandle, const char*, const char*, const char*, const char*, const char*,
                               int32_t);
  using Setup = int32_t (*)(TVKR_ChannelHandle, const char*, const char*, const char*, const char*, const char*,
                            const char*, int32_t, uint32_t*);
  using Disconnect = int32_t (*)(TVKR_ChannelHandle, uint32_t, int32_t);
  using MessageSend = int32_t (*)(TVKR_ChannelHandle, const char*, const char*, const char*);

  explicit Library(const std::string& name) : module(platform::LoadLibrary(name)) {
    if (module == nullptr) return;
    bind(allocate, "VKR_AllocateChannel");
    bind(deallocate, "VKR_DeAllocateChannel");
    bind(setProperty, "VKR_SIP_SetProperty");
    bind(initializeHandler, "VKR_InitializeHandler");
    bind(registerAccount, "VKR_SIP_Register");
    bind(setup, "VKR_Setup");
    bind(disconnect, "VKR_Disconnect");
    bind(messageSend, "VKR_MessageSend");
  }
  template <typename Fn>
  void bind(Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(platform::GetProcAddress(module, name));
  }
  bool complete() const {
    return module && allocate && deallocate && setProperty && initializeHandler && registerAccount && setup &&
           disconnect && messageSend;
  }

  platform::LibHandle module = nullptr;
  Allocate allocate = nullptr;
  DeAllocate deallocate = nullptr;
  SetProperty setProperty = nullptr;
  InitializeHandler initializeHandler = nullptr;
  Register registerAccount = nullptr;
  Setup setup = nullptr;
  Disconnect disconnect = nullptr;
  MessageSend messageSend = nullptr;
};

extern "C" void IgnoreEvents(void*, uint32_t, uint32_t) {}

TEST(LibraryPair, EachBuildExportsExactlyItsNamedFunctions) {
  const std::string folder = testing::ProgramFolder();
  const std::vector<std::string> fullList = testsupport::VkrExportNames(testsupport::VkrBuild::Full);
  const std::vector<std::string> imList = testsupport::VkrExportNames(testsupport::VkrBuild::InstantMessaging);
  const std::set<std::string> all(fullList.begin(), fullList.end());
  const std::set<std::string> im(imList.begin(), imList.end());
  // The list of exports holds every name callers bind to, and the instant-messaging build leaves out just the
  // named ones.
  EXPECT_EQ(all.size(), fullList.size()) << "a name listed twice";
  const std::set<std::string> leftOut(kImLeftOut.begin(), kImLeftOut.end());
  for (const auto& name : kAllExports) {
    EXPECT_EQ(all.count(name), 1u) << name;
    EXPECT_EQ(im.count(name), leftOut.count(name) ? 0u : 1u) << name;
  }
  EXPECT_EQ(kAllExports.size(), 66u);
  EXPECT_EQ(kAllExports.size() - leftOut.size(), 52u);
  // Each build exports exactly what the list gives it.
  EXPECT_EQ(DefinedDynamicSymbols(folder + "/VKR_SIP30_OSIP.so"), all);
  EXPECT_EQ(DefinedDynamicSymbols(folder + "/VKR_SIP30_OSIP_IM.so"), im);
}

TEST(LibraryPair, BothBuildsInOneProcessRegisterCallAndSendAMessage) {
  setenv("QUILLET_LOCAL_IPV4", "127.0.0.1", 1);
  testsupport::Kamailio kamailio(testsupport::TestTempPath("kamailio"), {{"alice", "secret1"}, {"bob", "secret2"}});
  ASSERT_TRUE(kamailio.waitReady()) << kamailio.log();
  const std::string proxy = "127.0.0.1:" + std::to_string(kamailio.port());

  // Each build listens where its own profile section says.
  const std::vector<int> ports = testsupport::UseFreeChannelPorts({"VKR_SIP30_OSIP", "VKR_SIP30_OSIP_IM"});
  ASSERT_TRUE(testsupport::AllPortsGiven(ports));
  const int portA = ports[0], portB = ports[1];

  testsupport::OwnerThread gui;  // the program's GUI thread: loads the libraries and calls every export from its loop
  std::unique_ptr<Library> a, b;
  gui.InvokeAndWait([&] {
    a = std::make_unique<Library>("VKR_SIP30_OSIP.DLL");
    b = std::make_unique<Library>("VKR_SIP30_OSIP_IM.DLL");
  });
  ASSERT_TRUE(a->complete()) << platform::LastLibraryError();
  ASSERT_TRUE(b->complete()) << platform::LastLibraryError();
  EXPECT_NE(a->module, b->module);
  // Two copies: neither binds to the other's functions.
  EXPECT_NE(reinterpret_cast<void*>(a->allocate), reinterpret_cast<void*>(b->allocate));

  TVKR_ChannelHandle ha = 0, hb = 0;
  const TVKR_HandlerInfo info{VKR_HANDLER_VERSION, sizeof(TVKR_HandlerInfo), &IgnoreEvents};
  int32_t startedA = 0, startedB = 0;
  gui.InvokeAndWait([&] {
    ASSERT_EQ(a->allocate(0, &ha), -1);
    ASSERT_EQ(b->allocate(0, &hb), -1);
    TVKR_ChannelHandle again = 0;
    EXPECT_EQ(a->allocate(0, &again), 0);  // one channel per library
    a->setProperty(ha, "LIBRARY_FILE_NAME", "VKRD_SIP.DLL");
    b->setProperty(hb, "LIBRARY_FILE_NAME", "VKRD_SIP_IM.DLL");
    b->setProperty(hb, "DISABLE_MEDIA_LIBRARY", "1");
    startedA = a->initializeHandler(ha, &info, 1);
    startedB = b->initializeHandler(hb, &info, 2);
  });
  ASSERT_EQ(startedA, -1);
  ASSERT_EQ(startedB, -1);
  EXPECT_FALSE(UdpPortFree(portA));
  EXPECT_FALSE(UdpPortFree(portB));

  int32_t ridA = -1, ridB = -1;
  gui.InvokeAndWait([&] {
    ridA = a->registerAccount(ha, ("alice@" + proxy).c_str(), "secret1", proxy.c_str(), "", "", 60);
    ridB = b->registerAccount(hb, ("bob@" + proxy).c_str(), "secret2", proxy.c_str(), nullptr, nullptr, 60);
  });
  EXPECT_GT(ridA, 0);
  EXPECT_GT(ridB, 0);
  ASSERT_TRUE(testsupport::waitUntil(
      [&] {
        const std::string log = kamailio.log();
        return log.find("Digest username=\"alice\"") != std::string::npos &&
               log.find("Digest username=\"bob\"") != std::string::npos;
      },
      20s))
      << kamailio.log();

  // A call from the first library to the account of the second: the proxy relays it to bob's contact only once
  // bob is registered there, and bob's library, whose media is off, turns it away with 488 (a 4xx, which a forking
  // proxy holds while another branch may still answer) and raises no call of its own.
  uint32_t callId = 0;
  int32_t placed = 0;
  gui.InvokeAndWait([&] { placed = a->setup(ha, ("bob@" + proxy).c_str(), "", "", "", "", "", 0, &callId); });
  ASSERT_EQ(placed, -1);
  EXPECT_NE(callId, 0u);
  const std::string fromBob = "received from 127.0.0.1:" + std::to_string(portB) + ":\nSIP/2.0 488";
  EXPECT_TRUE(testsupport::waitUntil([&] { return kamailio.log().find(fromBob) != std::string::npos; }, 20s))
      << kamailio.log();

  // A message through the second library, to the account of the first.
  int32_t sent = 1;
  gui.InvokeAndWait([&] { sent = b->messageSend(hb, ("alice@" + proxy).c_str(), nullptr, "hello from the IM build"); });
  EXPECT_EQ(sent, 0);
  EXPECT_TRUE(testsupport::waitUntil(
      [&] {
        const std::string log = kamailio.log();
        const size_t at = log.find("received from 127.0.0.1:" + std::to_string(portB) + ":\nMESSAGE sip:alice@");
        return at != std::string::npos && log.find("hello from the IM build", at) != std::string::npos;
      },
      20s))
      << kamailio.log();

  // Unloading the first library with its channel still allocated frees the channel: its port is free again.
  gui.InvokeAndWait([&] {
    platform::FreeLibrary(a->module);
    a.reset();
  });
  EXPECT_TRUE(UdpPortFree(portA));
  gui.InvokeAndWait([&] {
    EXPECT_EQ(b->deallocate(hb), -1);
    platform::FreeLibrary(b->module);
    b.reset();
  });
  EXPECT_TRUE(UdpPortFree(portB));
}

}  // namespace
}  // namespace callcontrol
