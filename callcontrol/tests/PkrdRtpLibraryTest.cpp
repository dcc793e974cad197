// The media binding against the fake engine: the profile in the registry and in the engine, the media
// properties, ports, local addresses and the channel wrappers with their results.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <vector>

#include "callcontrol/tests/MediaFixture.h"

namespace callcontrol {
namespace {

using testing::MediaFixture;

// Checks how the binding joins three places: the stored profile, its own property values and the
// calls it makes to the engine. INITIALIZE reads the profile, fills in what is absent and passes
// settings on, so tests that need a certain profile store it before they start a library. A bound
// library refuses a second INITIALIZE, which is why tests that try several set-ups make a new one
// per round on the same engine module. The wrapper tests set engine answers and check the
// translated result, also after the instance has ended.
class PkrdRtpLibrary : public MediaFixture {};

TEST_F(PkrdRtpLibrary, InitializeWithAnEmptyStoreWritesTheDefaultProfile) {
  fake->reset();
  ASSERT_TRUE(media->INITIALIZE());
  EXPECT_EQ(Stored("PKRD-RTP-PAYLOAD-LIST"), "");
  EXPECT_EQ(Stored("PKRD-RTP-DISABLE-RECORD-CALL"), "0");
  // The stored -1 selects no particular mode, and DtmfMode below then gives INFO.
  EXPECT_EQ(Stored("PKRD-RTP-DTMF_MODE"), "-1");
  EXPECT_EQ(Stored("PKRD-RTP-ECHO-CANCELLATION-STATUS"), "1");
  EXPECT_EQ(Stored("PKRD-RTP-ECHO-CANCELLATION-TYPE"), "0");
  EXPECT_EQ(Stored("PKRD-RTP-VOICE-ACTIVATION-DETECTION-STATUS"), "0");
  EXPECT_EQ(Stored("PKRD-RTP-AUTOMATIC-GAIN-CONTROL-STATUS"), "1");
  EXPECT_EQ(Stored("PKRD-RTP-ENABLE-RTCP-STATUS"), "1");
  EXPECT_EQ(Stored("PKRD-RTP-GQOS"), "3");
  // The empty payload list written above stands for no choice, so all seven codecs are offered, in
  // this order.
  EXPECT_EQ(CodecEntries(), (std::vector<std::string>{"iLBC=97/8000", "G723=4/8000", "G729=18/8000", "PCMA=8/8000",
                                                      "PCMU=0/8000", "GSM=3/8000", "CN=13/8000"}));
  EXPECT_EQ(media->DtmfMode(), PKR_DTMF_INFO);
  EXPECT_FALSE(media->DisableRecordCall());
  // The six settings reach the engine under its names.
  EXPECT_EQ(fake->callsOf("_RTP_SetProperty"),
            (std::vector<std::string>{"_RTP_SetProperty\tECHO_CANCELLATION_STATUS\t1",
                                      "_RTP_SetProperty\tECHO_CANCELLATION_TYPE\t0",
                                      "_RTP_SetProperty\tVOICE_ACTIVATION_DETECTION_STATUS\t0",
                                      "_RTP_SetProperty\tAUTOMATIC_GAIN_CONTROL_STATUS\t1",
                                      "_RTP_SetProperty\tENABLE_RTCP\t1", "_RTP_SetProperty\tGQOS\t3"}));
  EXPECT_EQ(fake->callsOf("_RTP_Initialize").size(), 1u);
  EXPECT_FALSE(media->INITIALIZE()) << "bound already";
}

TEST_F(PkrdRtpLibrary, StoredProfileWinsAndIsNeverOverwritten) {
  struct Case {
    const char* dtmf;
    uint8_t mode;
  };
  // 1 and 0 select RFC 2833 and in-band tones. The other values tried, among them the unreadable
  // "x", end as INFO instead of failing the start.
  for (const Case& c : {Case{"1", PKR_DTMF_RFC2833}, Case{"0", PKR_DTMF_INBAND}, Case{"3", PKR_DTMF_INFO},
                        Case{"-1", PKR_DTMF_INFO}, Case{"x", PKR_DTMF_INFO}}) {
    // INITIALIZE writes defaults for absent values, so the store is emptied to keep one round's
    // profile out of the next.
    EraseProfile();
    Store("PKRD-RTP-DTMF_MODE", c.dtmf);
    Store("PKRD-RTP-PAYLOAD-LIST", " pcmu, GSM ");
    Store("PKRD-RTP-DISABLE-RECORD-CALL", "1");
    Store("PKRD-RTP-ECHO-CANCELLATION-STATUS", "0");
    // A new library is needed per round, since one that is already bound would answer false to
    // INITIALIZE.
    testing::FixedTickRtpLibrary library(sip.Module());
    fake->reset();
    ASSERT_TRUE(library.INITIALIZE()) << c.dtmf;
    EXPECT_EQ(library.DtmfMode(), c.mode) << c.dtmf;
    EXPECT_TRUE(library.DisableRecordCall());
    ASSERT_EQ(library.Codecs().size(), 2u);
    // The entry " pcmu" is trimmed and matched without regard to case, then completed with its
    // payload type and rate.
    EXPECT_EQ(library.Codecs()[0].first, "PCMU=0/8000");
    EXPECT_EQ(library.Codecs()[1].first, "GSM=3/8000");
    // The text stays as it was typed, spaces included; just the list in memory is tidied.
    EXPECT_EQ(Stored("PKRD-RTP-PAYLOAD-LIST"), " pcmu, GSM ");
    EXPECT_EQ(Stored("PKRD-RTP-ECHO-CANCELLATION-STATUS"), "0");
    EXPECT_EQ(fake->callsOf("_RTP_SetProperty").at(0), "_RTP_SetProperty\tECHO_CANCELLATION_STATUS\t0");
    // A codec list from the properties does not replace the configured one.
    EXPECT_FALSE(library.SET_PROPERTY("PKR_CODECS", "PCMA"));
    EXPECT_EQ(library.Codecs().size(), 2u);
  }
}

TEST_F(PkrdRtpLibrary, PropertiesTable) {
  ASSERT_TRUE(media->INITIALIZE());
  struct Case {
    std::string name, value;
    // In these rows true means that the engine was given the property and accepted it. Properties
    // the binding keeps for itself answer false even when the value is taken.
    bool result;
    std::function<bool()> holds;  // what must hold afterwards
    std::string sent;             // the _RTP_SetProperty call, "" for none
  };
  // The wanted mode is captured by value because the parameter is gone by the time the table calls
  // the inner function.
  auto mode = [&](uint8_t m) { return [&, m] { return media->DtmfMode() == m; }; };
  auto record = [&](bool on) { return [&, on] { return media->DisableRecordCall() == on; }; };
  // The rows depend on their order. "tones" is not a mode and must leave the INBAND of the row
  // before it. The record switch differs: "yes" and "2" are not ignored but turn it off, which
  // shows because the row before each had turned it on.
  const std::vector<Case> cases = {
      {"PKR_DTMF_MODE", "  rfc2833 ", false, mode(PKR_DTMF_RFC2833), ""},
      {" pkr_dtmf_mode", "Inband", false, mode(PKR_DTMF_INBAND), ""},
      {"PKR_DTMF_MODE", "tones", false, mode(PKR_DTMF_INBAND), ""},
      {"PKR_DTMF_MODE", "INFO", false, mode(PKR_DTMF_INFO), ""},
      {"PKR_DISABLE_RECORD_CALL", "tRuE", false, record(true), ""},
      {"PKR_DISABLE_RECORD_CALL", "yes", false, record(false), ""},
      {"PKR_DISABLE_RECORD_CALL", " 1 ", false, record(true), ""},
      {"PKR_DISABLE_RECORD_CALL", "2", false, record(false), ""},
      {"PKR_MICROPHONE_DEVICE_NAME", "USB Headset", false,
       [&] { return media->GET_PROPERTY("pkr_microphone_device_name") == "USB Headset"; }, ""},
      // The stored profile value is what the engine gets.
      {"PKR_ECHO_CANCELLATION_STATUS", "0", true, [] { return true; },
       "_RTP_SetProperty\tECHO_CANCELLATION_STATUS\t1"},
      {"pkr_enable_rtcp_status ", "0", true, [] { return true; }, "_RTP_SetProperty\tENABLE_RTCP\t1"},
      {"PKR_TOS", "184", true, [] { return true; }, "_RTP_SetProperty\tTOS\t184"},
      // Unlisted names, and listed ones without a value, pass unchanged.
      {" touch_tone_feedback ", "1", true, [] { return true; }, "_RTP_SetProperty\t touch_tone_feedback \t1"},
      {"PKR_GQOS", "", true, [] { return true; }, "_RTP_SetProperty\tPKR_GQOS\t"},
      {"", "1", false, [] { return true; }, ""},
  };
  for (const auto& c : cases) {
    // Clearing the calls for each row lets the whole list be compared, so an extra call fails as
    // surely as a missing one.
    fake->reset();
    EXPECT_EQ(media->SET_PROPERTY(c.name, c.value), c.result) << c.name << "=" << c.value;
    EXPECT_TRUE(c.holds()) << c.name << "=" << c.value;
    auto sent = fake->callsOf("_RTP_SetProperty");
    EXPECT_EQ(sent, c.sent.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.sent})
        << c.name << "=" << c.value;
  }
  // The engine's refusal is reported.
  fake->setResult("_RTP_SetProperty", -1);
  // The same kind of property that returned true in the table returns false once the engine
  // answers -1.
  EXPECT_FALSE(media->SET_PROPERTY("PKR_GQOS", "2"));
}

TEST_F(PkrdRtpLibrary, CodecsPropertyWithoutAConfiguredList) {
  ASSERT_TRUE(media->INITIALIZE());
  EXPECT_EQ(media->GET_PROPERTY("PKR_CODECS"),
            "iLBC=97/8000,G723=4/8000,G729=18/8000,PCMA=8/8000,PCMU=0/8000,GSM=3/8000,CN=13/8000");
  // With no list in the profile the property does replace the codecs, in the order given, and
  // still answers false.
  EXPECT_FALSE(media->SET_PROPERTY("PKR_CODECS", " gsm , pcma "));
  EXPECT_EQ(media->GET_PROPERTY("PKR_CODECS"), "GSM=3/8000,PCMA=8/8000");
  EXPECT_EQ(media->GET_PROPERTY("PKR_SOMETHING"), "");
}

TEST_F(PkrdRtpLibrary, LocalPortsCycleEveryFourThousandCalls) {
  std::vector<uint16_t> ports;
  // Call n gives 15000 plus 5 times the remainder of n by 4000. Call 3999, at index 3998, gives
  // 34995, call 4000 gives 15000, and call 4001 starts again at 15005. Two calls past the cycle
  // are enough to show the wrap.
  for (int i = 0; i < 4002; ++i) ports.push_back(media->NextLocalPort());
  EXPECT_EQ(ports[0], 15005);
  EXPECT_EQ(ports[1], 15010);
  EXPECT_EQ(ports[3998], 34995);
  EXPECT_EQ(ports[3999], 15000);
  EXPECT_EQ(ports[4000], 15005);
  // The set drops duplicates, so a size of 4000 proves that no port comes twice within one cycle.
  EXPECT_EQ(std::set<uint16_t>(ports.begin(), ports.begin() + 4000).size(), 4000u);
}

TEST_F(PkrdRtpLibrary, LocalAddressesLeaveOutEveryLoopbackAddress) {
  struct Case {
    const char* interfaces;
    const char* list;
    const char* first;
  };
  for (const Case& c : {Case{"127.0.0.1", "", ""}, Case{"127.0.1.1,127.0.0.1", "", ""},
                        Case{"10.0.0.5,127.0.1.1,192.168.1.2", "10.0.0.5,192.168.1.2", "10.0.0.5"}}) {
    ::setenv("QUILLET_LOCAL_IPV4", c.interfaces, 1);
    // The library is made after the variable is set, so that it starts with this round's
    // addresses.
    testing::FixedTickRtpLibrary library(sip.Module());
    ASSERT_TRUE(library.INIT_INSTANCE());
    EXPECT_EQ(library.LocalAddresses(), c.list) << c.interfaces;
    EXPECT_EQ(library.GetLocalAddress(), c.first) << c.interfaces;
  }
  ::unsetenv("QUILLET_LOCAL_IPV4");
}

TEST_F(PkrdRtpLibrary, ChannelWrappersReportTheEnginesSuccess) {
  ASSERT_TRUE(media->INIT_INSTANCE());
  EXPECT_TRUE(media->MissingEntries().empty());
  // The first channel is 0, so 0 is a valid id and failure has to be told by -1.
  EXPECT_EQ(media->ALLOCATE_CHANNEL(), 0);
  EXPECT_EQ(media->ALLOCATE_CHANNEL(), 1);
  struct Case {
    const char* entry;
    std::function<bool()> call;
    // The entries do not agree on what success is: most answer 1, while the payload type calls and
    // the deallocation answer 0. A failure may be 0, -1 or 2, so no single test for zero fits them
    // all.
    int32_t success, failure;  // what the engine returns for each
    const char* recorded;
  };
  const std::vector<Case> cases = {
      {"_RTP_DeAllocateChannel", [&] { return media->DEALLOCATE_CHANNEL(1); }, 0, -1, "\t1"},
      {"_RTP_RX_SetPort", [&] { return media->RX_SET_PORT(1, 15010); }, 1, 0, "\t1\t15010"},
      {"_RTP_RX_SetPayloadType", [&] { return media->RX_SET_PAYLOAD_TYPE(1, "PCMU", 0); }, 0, -1, "\t1\tPCMU\t0"},
      {"_RTP_RX_Start", [&] { return media->RX_START(1); }, 1, 0, "\t1"},
      {"_RTP_RX_Stop", [&] { return media->RX_STOP(1); }, 1, 0, "\t1"},
      {"_RTP_TX_SetPort", [&] { return media->TX_SET_PORT(1, 4000); }, 1, 0, "\t1\t4000"},
      {"_RTP_TX_SetAddress", [&] { return media->TX_SET_ADDRESS(1, "10.1.2.3"); }, 1, 0, "\t1\t10.1.2.3"},
      {"_RTP_TX_SetPayloadType", [&] { return media->TX_SET_PAYLOAD_TYPE(1, "iLBC", 102); }, 0, 2,
       "\t1\tiLBC\t102"},
      {"_RTP_TX_Start", [&] { return media->TX_START(1); }, 1, 0, "\t1"},
      {"_RTP_TX_Stop", [&] { return media->TX_STOP(1); }, 1, 0, "\t1"},
      {"_RTP_AUDIO_Start", [&] { return media->AUDIO_START(1); }, 1, 0, "\t1"},
      {"_RTP_AUDIO_Stop", [&] { return media->AUDIO_STOP(1); }, 1, 0, "\t1"},
  };
  for (const auto& c : cases) {
    fake->reset();
    fake->setResult(c.entry, c.success);
    EXPECT_TRUE(c.call()) << c.entry;
    fake->setResult(c.entry, c.failure);
    EXPECT_FALSE(c.call()) << c.entry;
    // The wrapper ran twice since the reset; the first recorded call is the one compared.
    EXPECT_EQ(fake->callsOf(c.entry).at(0), std::string(c.entry) + c.recorded);
  }
  fake->setResult("_RTP_AllocateChannel", -1);
  EXPECT_EQ(media->ALLOCATE_CHANNEL(), -1);

  // After DONE_INSTANCE every wrapper gives its default, and a channel id of 0 is never made up.
  EXPECT_TRUE(media->DONE_INSTANCE());
  EXPECT_EQ(media->ALLOCATE_CHANNEL(), -1);
  // The same calls run again without an engine, and now all must be false, whatever result was
  // last set for them.
  for (const auto& c : cases) EXPECT_FALSE(c.call()) << c.entry;
  EXPECT_EQ(media->GET_PAYLOAD_LIST_COUNT(), 0);
  EXPECT_EQ(media->GET_PAYLOAD_DETAILS(0), "");
  EXPECT_FALSE(media->SET_PROPERTY("PKR_GQOS", "1"));
}

TEST(PkrdRtpLibraryWithoutEngine, ALibraryWithoutMediaExportsDoesNotStart) {
  std::filesystem::path folder = std::filesystem::path(testsupport::ProcessTempFolder()) / "sparse";
  std::filesystem::create_directories(folder);
  // The copy gives the sparse engine the file name under which it is loaded, and overwriting lets
  // the test be repeated in the same folder.
  std::filesystem::copy_file(std::filesystem::path(testing::ProgramFolder()) / "FakeEngineSparse.so",
                             folder / "VKRD_SIP.so", std::filesystem::copy_options::overwrite_existing);
  TVKRD_SIP_Library sip;
  ASSERT_TRUE(sip.INIT_INSTANCE((folder / "VKRD_SIP.so").string()));
  TPKRD_RTP_Library media(sip.Module());
  // The library file itself loads, so the refusal comes from the media entries it lacks, which are
  // counted next.
  EXPECT_FALSE(media.INITIALIZE());
  EXPECT_EQ(media.MissingEntries().size(), 41u);
  EXPECT_EQ(media.ALLOCATE_CHANNEL(), -1);
  EXPECT_EQ(media.BUILD_MESSAGE_BODY("10.0.0.1", 15000, "", 0, ""), "") << "no codecs, nothing to offer";
}

}  // namespace
}  // namespace callcontrol
