// The provider library as the telephony service meets it: loaded with dlopen by the harness, driven through its
// entry points, talking to a UDP double of the main program or to the main program's own provider bridge.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/monitor/tests/FakeMonitorServer.h"
#include "tspbridge/VkrRnqMonitor.h"
#include "platform/tapi/ProviderHarness.h"
#include "testsupport/FreePort.h"
#include "testsupport/WaitUntil.h"
#include "tsp/tests/LineHarness.h"

namespace tapi {
namespace {

using tsp::testing::EventDatagram;
using tsp::testing::SendDatagram;
using tsp::testing::UdpParty;

constexpr TDword kProviderId = 7;
constexpr TDword kDeviceBase = 3;
const std::string kLibrary = std::string(QUILLET_BIN_DIR) + "/JTQ_TSP.tsp";

std::u16string textAt(const void* structure, TDword offset, TDword size) {
  if (size < 2) return {};
  std::u16string text(size / 2 - 1, u'\0');
  std::memcpy(text.data(), static_cast<const char*>(structure) + offset, size - 2);
  return text;
}

// A structure of the given total size inside a larger, patterned buffer, so that writes past it show.
template <typename T>
struct Sized {
  explicit Sized(TDword total) : bytes(sizeof(T) + 512, 0xAB) { std::memcpy(bytes.data(), &total, 4); }
  T* get() { return reinterpret_cast<T*>(bytes.data()); }
  bool untouchedFrom(size_t offset) const {
    for (size_t i = offset; i < bytes.size(); ++i)
      if (bytes[i] != 0xAB) return false;
    return true;
  }
  std::vector<unsigned char> bytes;
};

class JtqTspTest : public ::testing::Test {
 protected:
  // The provider reads its ports and the make-call wait when a line opens.
  void SetUp() override {
    listenPort = static_cast<uint16_t>(testsupport::FreeUdpTcpPort());
    ASSERT_NE(listenPort, 0);
    setenv("QUILLET_TSP_LISTEN_PORT", std::to_string(listenPort).c_str(), 1);
    setenv("QUILLET_TSP_MAKE_CALL_WAIT_MS", "300", 1);
    setenv("QUILLET_TSP_LOG_PORT", std::to_string(logs.Port()).c_str(), 1);
    setRequestPort(requests.Port());
    harness = std::make_unique<ProviderHarness>(kLibrary);
    ASSERT_EQ(harness->Start(kProviderId, kDeviceBase), 0);
  }
  void TearDown() override {
    if (line != HDRVLINE{}) harness->LineClose(line);
    harness.reset();  // unloads: the line and the log sender end with the library
  }
  static void setRequestPort(uint16_t port) {
    setenv("QUILLET_TSP_REQUEST_PORT", std::to_string(port).c_str(), 1);
  }
  void open() {
    ASSERT_EQ(harness->OpenLine(static_cast<HTAPILINE>(0x51), &line), 0);
    ASSERT_NE(line, HDRVLINE{});
  }
  // An incoming call from an event, as the service saw it: its driver handle, once its first state is reported
  // (the call is listed by then). The line's listener binds on its own thread, so the event goes again until the
  // call shows; a repeated set-up for a known call is ignored.
  HDRVCALL incoming(const std::string& callId) {
    const size_t before = harness->Events().size();
    const bool arrived = testsupport::waitUntil([&] {
      SendDatagram(listenPort, EventDatagram(0x200, callId, "200", "100"));
      return harness->WaitForEvents([&](const auto& e) { return e.size() > before + 1; },
                                    std::chrono::milliseconds(50));
    });
    EXPECT_TRUE(arrived);
    auto events = harness->Events();
    for (size_t i = before; i < events.size(); ++i)
      if (events[i].msg == LINE_NEWCALL) return static_cast<HDRVCALL>(events[i].p1);
    return HDRVCALL{};
  }

  uint16_t listenPort = 0;
  UdpParty logs{{}, false};
  UdpParty requests{[](const std::string& text) -> std::optional<std::string> {
    if (text.rfind("A009;", 0) == 0) return std::string("A009;abc");
    return std::nullopt;
  }};
  std::unique_ptr<ProviderHarness> harness;
  HDRVLINE line{};
};

TEST_F(JtqTspTest, VersionNegotiation) {
  struct Case {
    TDword low, high;
    TResult result;
    TDword version;
  };
  const Case cases[] = {{0x00010004, 0x00030000, 0, 0x00020000},
                        {0x00010004, 0x00010004, 0, 0x00010004},
                        {0x00020000, 0x00020000, 0, 0x00020000},
                        {0x00020001, 0x00030000, LINEERR_INCOMPATIBLEAPIVERSION, 0xFFFF}};
  for (const Case& c : cases) {
    TDword version = 0xFFFF;
    EXPECT_EQ(harness->LineNegotiateTSPIVersion(kDeviceBase, c.low, c.high, &version), c.result) << c.low;
    EXPECT_EQ(version, c.version) << c.low;
  }
}

TEST_F(JtqTspTest, DeviceAndAddressCapabilities) {
  // Exactly the fixed part: success, no room for the names.
  Sized<LINEDEVCAPS> fixed(252);
  EXPECT_EQ(harness->LineGetDevCaps(kDeviceBase, 0x00020000, 0, fixed.get()), 0);
  EXPECT_EQ(fixed.get()->dwNeededSize, 252u + 22 + 46);
  EXPECT_EQ(fixed.get()->dwUsedSize, 252u);
  EXPECT_EQ(fixed.get()->dwLineNameSize, 0u);
  EXPECT_EQ(fixed.get()->dwProviderInfoOffset, 0u);
  EXPECT_TRUE(fixed.untouchedFrom(252));

  Sized<LINEDEVCAPS> full(400);
  auto* caps = full.get();
  EXPECT_EQ(harness->LineGetDevCaps(kDeviceBase, 0x00020000, 0, caps), 0);
  EXPECT_EQ(caps->dwUsedSize, 320u);
  EXPECT_EQ(caps->dwPermanentLineID, kProviderId);
  EXPECT_EQ(caps->dwLineStates, 0x010406CEu);
  EXPECT_EQ(textAt(caps, caps->dwLineNameOffset, caps->dwLineNameSize), u"LUMOX Line");
  EXPECT_EQ(textAt(caps, caps->dwProviderInfoOffset, caps->dwProviderInfoSize), u"LUMOX Service Provider");
  EXPECT_TRUE(full.untouchedFrom(320));
  EXPECT_EQ(harness->LineGetDevCaps(kDeviceBase + 1, 0x00020000, 0, caps), LINEERR_NODEVICE);
  EXPECT_EQ(harness->LineGetDevCaps(kDeviceBase, 0x00020000, 0, nullptr), LINEERR_NODEVICE);

  Sized<LINEADDRESSCAPS> address(300);
  EXPECT_EQ(harness->LineGetAddressCaps(kDeviceBase, 1, 0x00020000, 0, address.get()), LINEERR_INVALADDRESSID);
  EXPECT_EQ(harness->LineGetAddressCaps(kDeviceBase + 1, 0, 0x00020000, 0, address.get()), LINEERR_NODEVICE);
  EXPECT_EQ(harness->LineGetAddressCaps(kDeviceBase, 0, 0x00020000, 0, address.get()), 0);
  auto* a = address.get();
  EXPECT_EQ(a->dwUsedSize, 256u);
  EXPECT_EQ(a->dwLineDeviceID, kDeviceBase);
  EXPECT_EQ(a->dwCallFeatures, 0x8C4u);
  EXPECT_EQ(textAt(a, a->dwAddressOffset, a->dwAddressSize), u"LUMOX Address");

  TDword count = 0;
  EXPECT_EQ(harness->LineGetNumAddressIDs(HDRVLINE{}, &count), 0);
  EXPECT_EQ(count, 1u);
}

// Every structure entry point refuses a buffer below its fixed part and writes no byte past the total size.
TEST_F(JtqTspTest, ShortStructuresAreRefused) {
  open();
  const HDRVCALL call = incoming("short-1");
  ASSERT_NE(call, HDRVCALL{});
  struct Case {
    const char* name;
    TDword fixed, needed;
    std::function<TResult(void*)> run;
  };
  const Case cases[] = {
      {"dev caps", 252, 320,
       [&](void* s) { return harness->LineGetDevCaps(kDeviceBase, 0x20000, 0, static_cast<LINEDEVCAPS*>(s)); }},
      {"address caps", 228, 256,
       [&](void* s) {
         return harness->LineGetAddressCaps(kDeviceBase, 0, 0x20000, 0, static_cast<LINEADDRESSCAPS*>(s));
       }},
      // Caller "100" and called "200": 8 bytes each.
      {"call info", 324, 340, [&](void* s) { return harness->LineGetCallInfo(call, static_cast<LINECALLINFO*>(s)); }},
      {"call status", 56, 56,
       [&](void* s) { return harness->LineGetCallStatus(call, static_cast<LINECALLSTATUS*>(s)); }},
      {"address status", 64, 64,
       [&](void* s) { return harness->LineGetAddressStatus(line, 0, static_cast<LINEADDRESSSTATUS*>(s)); }},
      {"line status", 88, 88,
       [&](void* s) { return harness->LineGetLineDevStatus(line, static_cast<LINEDEVSTATUS*>(s)); }},
  };
  for (const Case& c : cases) {
    for (TDword total : {c.fixed - 1, TDword{12}, TDword{8}}) {
      SCOPED_TRACE(std::string(c.name) + " total " + std::to_string(total));
      Sized<LINEDEVCAPS> buffer(total);  // the largest fixed part, so every structure fits
      EXPECT_EQ(c.run(buffer.get()), LINEERR_STRUCTURETOOSMALL);
      TDword needed = 0;
      std::memcpy(&needed, buffer.bytes.data() + 4, 4);
      if (total >= 12) {
        EXPECT_EQ(needed, c.needed);
        EXPECT_TRUE(buffer.untouchedFrom(12));
      } else {
        EXPECT_TRUE(buffer.untouchedFrom(4));
      }
    }
  }
  // Call info with room for the fixed part only: the texts are left out and the needed size tells.
  Sized<LINECALLINFO> info(324);
  EXPECT_EQ(harness->LineGetCallInfo(call, info.get()), LINEERR_STRUCTURETOOSMALL);
  EXPECT_EQ(info.get()->dwNeededSize, 340u);
  EXPECT_EQ(info.get()->dwCallerIDFlags, LINECALLPARTYID_ADDRESS);
  EXPECT_EQ(info.get()->dwCallerIDSize, 0u);
  EXPECT_TRUE(info.untouchedFrom(324));
}

TEST_F(JtqTspTest, SecondOpenAndForeignClose) {
  open();
  HDRVLINE again{};
  EXPECT_EQ(harness->OpenLine(static_cast<HTAPILINE>(0x52), &again), 0);
  EXPECT_EQ(again, line);
  LINEDEVSTATUS status{};
  status.dwTotalSize = sizeof status;
  for (HDRVLINE other : {HDRVLINE{}, static_cast<HDRVLINE>(0x1234)}) {
    EXPECT_EQ(harness->LineClose(other), 0);
    EXPECT_EQ(harness->LineGetAddressStatus(other, 0, reinterpret_cast<LINEADDRESSSTATUS*>(&status)),
              LINEERR_INVALLINEHANDLE);
  }
  EXPECT_EQ(harness->LineGetLineDevStatus(line, &status), 0);
  EXPECT_EQ(status.dwDevStatusFlags, 5u);

  // Events for the first open's line handle go on after the second open.
  incoming("keep-1");
  EXPECT_EQ(harness->Events().front().htLine, static_cast<HTAPILINE>(0x51));

  EXPECT_EQ(harness->LineClose(line), 0);
  EXPECT_EQ(harness->LineGetLineDevStatus(line, &status), LINEERR_INVALLINEHANDLE);
  line = HDRVLINE{};
  open();  // a new line after the close
}

TEST_F(JtqTspTest, MakeCallWithAndWithoutReply) {
  open();
  HDRVCALL call{};
  EXPECT_EQ(harness->LineMakeCall(11, line, static_cast<HTAPICALL>(0x77), &call, u"+49 (30) 1234", 0, nullptr), 0);
  ASSERT_NE(call, HDRVCALL{});
  ASSERT_EQ(harness->Completions().size(), 1u);
  EXPECT_EQ(harness->Completions()[0].requestId, 11u);
  EXPECT_EQ(harness->Completions()[0].result, 0);
  EXPECT_EQ(requests.Received().front(), "A009;49301234");

  Sized<LINECALLINFO> info(400);
  ASSERT_EQ(harness->LineGetCallInfo(call, info.get()), 0);
  auto* i = info.get();
  EXPECT_EQ(i->dwOrigin, LINECALLORIGIN_OUTBOUND);
  EXPECT_EQ(i->dwCallerIDFlags, LINECALLPARTYID_UNAVAILABLE);
  EXPECT_EQ(i->dwCalledIDFlags, LINECALLPARTYID_ADDRESS);
  EXPECT_EQ(textAt(i, i->dwCalledIDOffset, i->dwCalledIDSize), u"+49 (30) 1234");
  EXPECT_EQ(i->dwUsedSize, i->dwNeededSize);

  EXPECT_EQ(harness->LineMakeCall(12, static_cast<HDRVLINE>(0x99), HTAPICALL{}, &call, u"1", 0, nullptr),
            LINEERR_INVALLINEHANDLE);
  EXPECT_EQ(call, HDRVCALL{});

  // No one answers: resource unavailable after the wait, and no completion.
  UdpParty silent;
  setRequestPort(silent.Port());
  harness->LineClose(line);
  line = HDRVLINE{};
  open();
  harness->ClearRecords();
  EXPECT_EQ(harness->LineMakeCall(13, line, static_cast<HTAPICALL>(0x78), &call, u"555", 0, nullptr),
            LINEERR_RESOURCEUNAVAIL);
  EXPECT_EQ(call, HDRVCALL{});
  EXPECT_TRUE(silent.WaitForText("A009;555"));
  EXPECT_TRUE(harness->Completions().empty());
}

TEST_F(JtqTspTest, AnswerAcceptDropAndInvalidHandles) {
  open();
  const HDRVCALL call = incoming("in-1");
  ASSERT_NE(call, HDRVCALL{});
  EXPECT_EQ(harness->LineAccept(21, call, "uui", 3), 0);
  EXPECT_EQ(harness->LineAnswer(22, call, nullptr, 0), 0);
  EXPECT_TRUE(requests.WaitForText("AC00;IN-1") || requests.WaitForText("AC00;in-1"));
  LINECALLSTATUS status{};
  status.dwTotalSize = sizeof status;
  EXPECT_EQ(harness->LineGetCallStatus(call, &status), 0);
  EXPECT_EQ(status.dwCallFeatures, 0x020011A4u);
  EXPECT_EQ(harness->LineDrop(23, call, nullptr, 0), 23);
  EXPECT_EQ(harness->LineGetCallStatus(call, &status), 0);
  EXPECT_EQ(status.dwCallState, LINECALLSTATE_IDLE);
  EXPECT_EQ(status.dwCallFeatures, 0u);
  auto done = harness->Completions();
  ASSERT_EQ(done.size(), 3u);
  EXPECT_EQ(done[0].requestId, 21u);
  EXPECT_EQ(done[1].requestId, 22u);
  EXPECT_EQ(done[2].requestId, 23u);
  for (auto& c : done) EXPECT_EQ(c.result, 0);

  EXPECT_EQ(harness->LineCloseCall(call), 0);
  EXPECT_EQ(harness->LineCloseCall(HDRVCALL{}), 0);
  // Closed, never issued, and none: refused without touching memory through the handle.
  for (HDRVCALL bad : {call, static_cast<HDRVCALL>(0x1234), HDRVCALL{}}) {
    SCOPED_TRACE(static_cast<uintptr_t>(bad));
    EXPECT_EQ(harness->LineAnswer(31, bad, nullptr, 0), LINEERR_INVALCALLHANDLE);
    EXPECT_EQ(harness->LineAccept(32, bad, nullptr, 0), LINEERR_INVALCALLHANDLE);
    EXPECT_EQ(harness->LineDrop(33, bad, nullptr, 0), LINEERR_INVALCALLHANDLE);
    EXPECT_EQ(harness->LineGetCallInfo(bad, reinterpret_cast<LINECALLINFO*>(&status)), LINEERR_INVALCALLHANDLE);
    EXPECT_EQ(harness->LineGetCallStatus(bad, &status), LINEERR_INVALCALLHANDLE);
  }
  EXPECT_EQ(harness->LineCloseCall(static_cast<HDRVCALL>(0x1234)), LINEERR_INVALCALLHANDLE);
  EXPECT_EQ(harness->Completions().size(), 3u);
}

// The line closes while a make-call waits for the main program and events stream in: the waiting call ends with
// its own result, the line goes when the last user lets go, and the library then unloads cleanly.
TEST_F(JtqTspTest, CloseWhileMakeCallWaitsAndEventsStream) {
  UdpParty silent;
  setRequestPort(silent.Port());
  open();
  std::atomic<bool> streaming{true};
  std::thread events([&] {
    for (int i = 0; streaming; ++i) SendDatagram(listenPort, EventDatagram(0x200, "s-" + std::to_string(i % 50)));
  });
  TResult made = 1;
  HDRVCALL call{};
  std::thread caller(
      [&] { made = harness->LineMakeCall(51, line, static_cast<HTAPICALL>(0x61), &call, u"42", 0, nullptr); });
  EXPECT_TRUE(silent.WaitForText("A009;42"));
  EXPECT_EQ(harness->LineClose(line), 0);
  caller.join();
  streaming = false;
  events.join();
  EXPECT_EQ(made, LINEERR_RESOURCEUNAVAIL);
  EXPECT_EQ(call, HDRVCALL{});
  LINEDEVSTATUS status{};
  status.dwTotalSize = sizeof status;
  EXPECT_EQ(harness->LineGetLineDevStatus(line, &status), LINEERR_INVALLINEHANDLE);
  line = HDRVLINE{};
}

TEST_F(JtqTspTest, EveryEntryPointLogsOneLine) {
  EXPECT_EQ(harness->ProviderInstall(0, kProviderId), 0);
  EXPECT_TRUE(logs.WaitFor([](const auto& r) {
    for (auto& d : r)
      if (d.find("PROVIDER_INSTALL") != std::string::npos && d.find("00000000") != std::string::npos) return true;
    return false;
  }));
  char16_t name[8];
  std::fill(std::begin(name), std::end(name), u'x');
  EXPECT_EQ(harness->ProviderUIIdentify(name), 0);
  EXPECT_EQ(name[0], u'\0');
  EXPECT_EQ(name[7], u'\0');
  uintptr_t icon = 0;
  EXPECT_EQ(harness->LineGetIcon(kDeviceBase, u"tapi/line", &icon), 0);
  EXPECT_NE(icon, 0u);
  for (const char* name : {"PROVIDER_INIT", "PROVIDER_ENUM_DEVICES", "PROVIDER_UI_IDENTIFY", "LINE_GET_ICON"}) {
    EXPECT_TRUE(logs.WaitFor([&](const auto& r) {
      for (auto& d : r)
        if (d.find(name) != std::string::npos) return true;
      return false;
    })) << name;
  }
}

// The provider against the main program's provider bridge, with a fake call-control callback.
struct BridgeRequests {
  std::mutex lock;
  std::vector<TVKR_EventMessage> seen;
};
BridgeRequests gBridge;

extern "C" int32_t BridgeCallback(void* data, uint32_t size, int32_t) {
  if (size != VKR_EVENT_MESSAGE_SIZE) return 0;
  auto* message = static_cast<TVKR_EventMessage*>(data);
  if (message->Event.EventId == framework::tspbridge::VKR_MAKE_PREDICTIVE_CALL)
    WriteShortText(message->Event.CALL_GUID, "g-77");
  std::lock_guard<std::mutex> guard(gBridge.lock);
  gBridge.seen.push_back(*message);
  return 1;
}

TEST_F(JtqTspTest, AgainstTheMainProgramBridge) {
  using namespace framework::tspbridge;
  {
    std::lock_guard<std::mutex> guard(gBridge.lock);
    gBridge.seen.clear();
  }
  TVkrMonitorOptions options;
  options.Monitor = monitortest::FastOptions();
  options.RequestPort = static_cast<uint16_t>(testsupport::FreeUdpTcpPort());
  options.ProviderPort = listenPort;
  options.InstallProvider = [] { return true; };
  TVKR_RNQ_Monitor bridge(options);
  ASSERT_TRUE(bridge.INITIALIZE("", "dev-1", kRnqOptionTelephonyProvider, reinterpret_cast<void*>(&BridgeCallback),
                                nullptr));
  ASSERT_TRUE(testsupport::waitUntil([&] { return bridge.RequestPort() != 0; }));
  setRequestPort(bridge.RequestPort());
  open();

  // An incoming call event from the main program becomes a new call at the service.
  auto event = std::make_unique<TVKR_EventMessage>();
  InitEventMessage(*event);
  event->Event.EventId = 0x200;
  WriteShortText(event->Event.CALL_GUID, "in-9");
  WriteShortText(event->Event.CALLING_PARTY_ADDRESS, "4711");
  ASSERT_TRUE(testsupport::waitUntil([&] {
    bridge.DEVICE_EVENT_HANDLER(*event);  // again until the line's listener has bound
    return harness->WaitForEvents([](const auto& e) { return e.size() >= 2 && e[0].msg == LINE_NEWCALL; },
                                  std::chrono::milliseconds(50));
  }, std::chrono::seconds(20))) << [&] {
    std::string seen;
    for (const auto& e : harness->Events()) seen += std::to_string(e.msg) + " ";
    return "events: " + seen;
  }();
  const auto incomingCall = static_cast<HDRVCALL>(harness->Events()[0].p1);
  Sized<LINECALLINFO> info(400);
  ASSERT_EQ(harness->LineGetCallInfo(incomingCall, info.get()), 0);
  EXPECT_EQ(info.get()->dwOrigin, LINECALLORIGIN_EXTERNAL);
  EXPECT_EQ(textAt(info.get(), info.get()->dwCallerIDOffset, info.get()->dwCallerIDSize), u"4711");

  // A make-call reaches the callback as a dial request; the reply names the new call.
  HDRVCALL call{};
  ASSERT_EQ(harness->LineMakeCall(5, line, static_cast<HTAPICALL>(0x90), &call, u"0301234", 0, nullptr), 0);
  ASSERT_NE(call, HDRVCALL{});
  // A drop reaches it as a release.
  EXPECT_EQ(harness->LineDrop(6, call, nullptr, 0), 6);
  ASSERT_TRUE(testsupport::waitUntil([] {
    std::lock_guard<std::mutex> guard(gBridge.lock);
    return gBridge.seen.size() >= 2;
  }));
  std::lock_guard<std::mutex> guard(gBridge.lock);
  const uint16_t first = gBridge.seen[0].Event.EventId, second = gBridge.seen[1].Event.EventId;
  EXPECT_EQ(first, VKR_MAKE_PREDICTIVE_CALL);
  EXPECT_EQ(ReadShortText(gBridge.seen[0].Event.CALLED_PARTY_ADDRESS), "0301234");
  EXPECT_EQ(second, VKR_RELEASE_CALL);
  EXPECT_EQ(ReadShortText(gBridge.seen[1].Event.CALL_GUID), "G-77");  // the provider writes call ids in capitals
}

}  // namespace
}  // namespace tapi
