// The SIP channel's start and stop against the fake engine library: which ports it listens on, what it does
// when the engine or the media fail, how properties are routed, the registry profile and the local addresses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>

#include "callcontrol/tests/ComponentState.h"
#include "callcontrol/account/tests/AccountTestChannel.h"
#include "callcontrol/perfmon/PerfMonMngr.h"
#include "platform/DynLib.h"
#include "platform/Network.h"
#include "platform/Process.h"
#include "testsupport/fakeengine/FakeEngineControl.h"

namespace callcontrol {
namespace {

using testing::AccountTestChannel;
using testing::OwnedChannel;

// Loads the same library path that the tests give the channel as LibraryFileName, so what the
// channel calls in the engine can be read, and its results preset, through fake_.
class SipChannelStart : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = platform::LoadLibrary(testing::FakeEnginePath());
    ASSERT_NE(module_, nullptr);
    fake_ = std::make_unique<testsupport::FakeEngineControl>(module_);
    // A reset drops both the recorded calls and the preset results, so a test that needs a failure
    // must preset it after this point.
    fake_->reset();
  }
  void TearDown() override {
    // The control object was built on module_, so it has to go before the library is unloaded.
    fake_.reset();
    platform::FreeLibrary(module_);
  }
  // The ports of the recorded _SIP_UA_Listen calls.
  std::vector<int> listenPorts() {
    std::vector<int> ports;
    // A recorded call is one tab-separated line with the function name as field 0. In
    // "_SIP_UA_Listen", "(null)", "5060", "callback" the port is therefore field 2.
    for (const auto& call : fake_->callsOf("_SIP_UA_Listen")) ports.push_back(std::stoi(base::GetField('\t', call, 2)));
    return ports;
  }

  platform::LibHandle module_ = nullptr;
  std::unique_ptr<testsupport::FakeEngineControl> fake_;
};

// Compares the whole sequence of tried ports, not just the last one, so a skipped port fails the
// test and so does a further try after a successful listen. With 5060 busy, for example, the
// channel must try 5060, then 5062, and stop there.
TEST_F(SipChannelStart, ListensOnTheFirstFreeOfEightEvenPortsAndFailsWhenAllAreBusy) {
  struct Case {
    const char* name;
    std::set<int> busy;
    bool starts;
    // In order of trying. When the start succeeds, the last entry is the port that was taken.
    std::vector<int> tried;
  };
  const std::vector<Case> cases = {
      {"first free", {}, true, {5060}},
      {"5060 busy", {5060}, true, {5060, 5062}},
      {"odd ports are never tried", {5060, 5062, 5061}, true, {5060, 5062, 5064}},
      {"seven busy", {5060, 5062, 5064, 5066, 5068, 5070, 5072}, true,
       {5060, 5062, 5064, 5066, 5068, 5070, 5072, 5074}},
      {"all eight busy", {5060, 5062, 5064, 5066, 5068, 5070, 5072, 5074}, false,
       {5060, 5062, 5064, 5066, 5068, 5070, 5072, 5074}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Busy ports preset for the previous case would otherwise still be refused in this one.
    fake_->reset();
    // The port in the key limits the result to that one port; 0 makes the listen call fail.
    for (int port : c.busy) fake_->setResult("_SIP_UA_Listen:" + std::to_string(port), 0);
    OwnedChannel channel;
    testing::LogCapture log;
    bool started = false;
    channel.run([&](AccountTestChannel& ch) {
      AccountOf(ch).LibraryFileName = testing::FakeEnginePath();
      // Without media the result of the start depends on the engine alone.
      AccountOf(ch).DisableMediaLibrary = true;
      AccountOf(ch).LocalPort = 5060;
      started = ch.INITIALIZE_EX(nullptr, 7);
    });
    EXPECT_EQ(started, c.starts);
    EXPECT_EQ(listenPorts(), c.tried);
    EXPECT_EQ(AccountOf(*channel).LocalPort, 5060);  // the port used is not written back
    // Every listen call listens on all addresses and hands over the channel's callback.
    for (const auto& call : fake_->callsOf("_SIP_UA_Listen")) {
      EXPECT_EQ(base::GetField('\t', call, 1), "(null)");  // all addresses
      EXPECT_EQ(base::GetField('\t', call, 3), "callback");
    }
    // Exactly one initialisation with the channel's handle, even when all eight ports were
    // refused: moving on to the next port does not initialise the engine again.
    EXPECT_EQ(fake_->callsOf("_SIP_UA_Initialize"),
              std::vector<std::string>{"_SIP_UA_Initialize\t" + std::to_string(channel->Handle())});
    if (c.starts) {
      EXPECT_NE(channel->EngineLibrary, nullptr);
      EXPECT_NE(channel->SipMessageThread(), nullptr);
      // The 7 passed to INITIALIZE_EX is kept as the handler's user value only when the start
      // succeeds; after a failure it reads 0.
      EXPECT_EQ(channel->Handler().UserValue, 7u);
    } else {
      EXPECT_EQ(channel->EngineLibrary, nullptr);
      EXPECT_EQ(channel->Handler().UserValue, 0u);
      EXPECT_FALSE(log.linesWith("SIP_UA_LISTEN\tFAILED").empty());
      // A second start tries the engine again rather than reporting success without listening.
      fake_->reset();
      // The reset above has also freed the ports, so the first try on 5060 succeeds and no other
      // port is tried.
      channel.run([&](AccountTestChannel& ch) { started = ch.INITIALIZE_EX(nullptr, 7); });
      EXPECT_TRUE(started);
      EXPECT_EQ(listenPorts(), std::vector<int>{5060});
    }
  }
}

// Checks the order by the positions of the calls in the fake's record: initialise, listen, the two
// logging properties, then media. The stop must finalise media before the engine.
TEST_F(SipChannelStart, StartsEngineThenMediaAndStopsInReverse) {
  OwnedChannel channel;
  bool started = false;
  channel.run([&](AccountTestChannel& ch) {
    AccountOf(ch).LibraryFileName = testing::FakeEnginePath();
    AccountOf(ch).LoggingFileName = "/tmp/engine.log";
    AccountOf(ch).LoggingLevel = 4;
    // The second member carries the size of the structure, and the version in the first must turn
    // up in the channel's handler.
    TVKR_HandlerInfo info{0x30001, sizeof(TVKR_HandlerInfo), nullptr};
    started = ch.INITIALIZE_HANDLER(&info, 3);
  });
  ASSERT_TRUE(started);
  EXPECT_NE(channel->MediaLibrary, nullptr);
  EXPECT_EQ(channel->Handler().InterfaceVersion, 0x30001u);
  std::vector<std::string> calls = fake_->calls();
  // Gives the index of a recorded call, or calls.size() when it is absent. It captures calls by
  // reference, so it also searches the new list assigned after the stop.
  auto at = [&](const std::string& text) {
    return std::find(calls.begin(), calls.end(), text) - calls.begin();
  };
  auto initialize = at("_SIP_UA_Initialize\t" + std::to_string(channel->Handle()));
  auto listen = at("_SIP_UA_Listen\t(null)\t5060\tcallback");
  auto logFile = at("_SIP_UA_SetProperty\tLOGGING_FILENAME\t/tmp/engine.log");
  auto logLevel = at("_SIP_UA_SetProperty\tLOGGING_LEVEL\t4");
  auto media = at("_RTP_Initialize");
  // Media is expected last, so finding it inside the list anchors the chain below: a missing
  // earlier call would get the index calls.size() and could not be less than the one after it.
  ASSERT_LT(media, static_cast<long>(calls.size())) << ::testing::PrintToString(calls);
  EXPECT_LT(initialize, listen);
  EXPECT_LT(listen, logFile);
  EXPECT_LT(logFile, logLevel);
  EXPECT_LT(logLevel, media);

  // Empties the record, so that the positions checked below belong to the stop alone.
  fake_->reset();
  channel.run([](AccountTestChannel& ch) { EXPECT_TRUE(ch.FINALIZE()); });
  EXPECT_EQ(channel->EngineLibrary, nullptr);
  EXPECT_EQ(channel->MediaLibrary, nullptr);
  EXPECT_EQ(channel->SipMessageThread(), nullptr);
  calls = fake_->calls();
  EXPECT_LT(at("_RTP_Finalize"), at("_SIP_UA_Finalize")) << ::testing::PrintToString(calls);
  // Together with the check above this proves that both finalise calls took place, since an absent
  // one would be at calls.size().
  EXPECT_LT(at("_SIP_UA_Finalize"), static_cast<long>(calls.size()));
}

// Each block makes its own channel, but the fake is common to them all, so a block that needs
// clean results resets it first.
TEST_F(SipChannelStart, FailuresOfEngineAndMedia) {
  {
    SCOPED_TRACE("engine refuses twice: one retry, then false");
    // The preset result applies to every call of the function, so the retry is refused as well.
    fake_->setResult("_SIP_UA_Initialize", 0);
    OwnedChannel channel;
    testing::LogCapture log;
    // Starts as the opposite of the expected result, so the check fails if the start never assigns
    // it.
    bool started = true;
    channel.run([&](AccountTestChannel& ch) {
      AccountOf(ch).LibraryFileName = testing::FakeEnginePath();
      started = ch.INITIALIZE_EX(nullptr, 1);
    });
    EXPECT_FALSE(started);
    EXPECT_EQ(fake_->callsOf("_SIP_UA_Initialize").size(), 2u);
    EXPECT_TRUE(fake_->callsOf("_SIP_UA_Listen").empty());
    EXPECT_EQ(channel->EngineLibrary, nullptr);
    EXPECT_FALSE(log.linesWith("SIP_UA_INITIALIZE\tFAILED\tRETRY").empty());
  }
  {
    SCOPED_TRACE("media fails: engine kept, the next start retries only the media");
    fake_->reset();
    fake_->setResult("_RTP_Initialize", 0);
    OwnedChannel channel;
    bool started = true;
    channel.run([&](AccountTestChannel& ch) {
      AccountOf(ch).LibraryFileName = testing::FakeEnginePath();
      started = ch.INITIALIZE_EX(nullptr, 1);
    });
    EXPECT_FALSE(started);
    // A media failure makes the start return false but leaves the engine bound, which is what lets
    // the next start skip it.
    EXPECT_NE(channel->EngineLibrary, nullptr);
    EXPECT_EQ(channel->MediaLibrary, nullptr);
    // Only the media result changes here. The record is not reset, so the counts below cover both
    // starts: one engine initialisation and two media initialisations.
    fake_->setResult("_RTP_Initialize", 1);
    channel.run([&](AccountTestChannel& ch) { started = ch.INITIALIZE_EX(nullptr, 1); });
    EXPECT_TRUE(started);
    EXPECT_NE(channel->MediaLibrary, nullptr);
    EXPECT_EQ(fake_->callsOf("_SIP_UA_Initialize").size(), 1u);
    EXPECT_EQ(fake_->callsOf("_RTP_Initialize").size(), 2u);
  }
  {
    SCOPED_TRACE("media disabled: no media binding at all");
    fake_->reset();
    OwnedChannel channel;
    bool started = false;
    channel.run([&](AccountTestChannel& ch) {
      AccountOf(ch).LibraryFileName = testing::FakeEnginePath();
      AccountOf(ch).DisableMediaLibrary = true;
      started = ch.INITIALIZE_EX(nullptr, 1);
    });
    EXPECT_TRUE(started);
    EXPECT_EQ(channel->MediaLibrary, nullptr);
    EXPECT_TRUE(fake_->callsOf("_RTP_Initialize").empty());
  }
  {
    SCOPED_TRACE("a null handler descriptor");
    OwnedChannel channel;
    channel.run([&](AccountTestChannel& ch) { EXPECT_FALSE(ch.INITIALIZE_HANDLER(nullptr, 1)); });
    EXPECT_EQ(channel->EngineLibrary, nullptr);
  }
}

// Sends each name through SIP_SET_PROPERTY and checks both places it can end up: the list routed,
// filled by the test channel, and the calls recorded by the fake engine. A name that belongs in
// neither must leave both empty.
TEST_F(SipChannelStart, PropertiesAreRoutedByNameInAnyCase) {
  struct Case {
    std::string name, value;
    bool result;
    std::vector<std::string> routed;  // to the service codes and media properties
    std::vector<std::string> engine;  // recorded engine calls of SetProperty and SetUserAgent
  };
  // The vkr_svc_ and pkr_rtp_ prefixes are recognised in any case and cut off, while the rest of
  // the name keeps its spelling. A name the channel does not know goes to the engine unchanged,
  // blanks included, and an empty value is recorded there as "(null)". An empty user agent is
  // accepted but not passed on.
  const std::vector<Case> cases = {
      {"vkr_svc_Call_Forward_All", "*21*", true, {"SVC Call_Forward_All=*21*"}, {}},
      {"VKR_SVC_DND_ON_OFF", "x", false, {"SVC DND_ON_OFF=x"}, {}},  // the service profile refused
      {"pkr_rtp_dtmf_mode", "1", true, {"RTP dtmf_mode=1"}, {}},
      {"library_file_name", "", true, {}, {}},
      {"USER_AGENT", "Test Agent 1.0", true, {}, {"_SIP_UA_SetUserAgent\tTest Agent 1.0"}},
      {"user_agent", "", true, {}, {}},
      {"query_object_memory_status", "", true, {}, {}},
      {"LOCAL_RTP_SOMETHING", "v", true, {}, {"_SIP_UA_SetProperty\tLOCAL_RTP_SOMETHING\tv"}},
      {" some_engine_value ", "", true, {}, {"_SIP_UA_SetProperty\t some_engine_value \t(null)"}},
  };
  OwnedChannel channel;
  channel.run([&](AccountTestChannel& ch) {
    AccountOf(ch).LibraryFileName = testing::FakeEnginePath();
    AccountOf(ch).DisableMediaLibrary = true;
    ASSERT_TRUE(ch.INITIALIZE_EX(nullptr, 1));
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->reset();
    channel->routed.clear();
    // A non-zero code is a refusal by the service, which SIP_SET_PROPERTY must turn into false.
    channel->serviceResult = c.result ? 0 : 5;
    bool result = !c.result;
    channel.run([&](AccountTestChannel& ch) { result = ch.SIP_SET_PROPERTY(c.name, c.value); });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(channel->routed, c.routed);
    std::vector<std::string> engine = fake_->callsOf("_SIP_UA_SetProperty");
    // User agent calls are appended after the property calls, so the order between the two kinds
    // is not tested; no case expects both.
    for (const auto& call : fake_->callsOf("_SIP_UA_SetUserAgent")) engine.push_back(call);
    EXPECT_EQ(engine, c.engine);
  }
  // The channel's own settings.
  channel.run([&](AccountTestChannel& ch) {
    std::string before = AccountOf(ch).LibraryFileName;
    // An empty path is accepted but leaves the configured one in place.
    EXPECT_TRUE(ch.SIP_SET_PROPERTY("library_file_name", ""));
    EXPECT_EQ(AccountOf(ch).LibraryFileName, before);
    // For the channel's own settings the name is trimmed as well as matched in any case.
    EXPECT_TRUE(ch.SIP_SET_PROPERTY(" Library_File_Name ", "/opt/other.so"));
    EXPECT_EQ(AccountOf(ch).LibraryFileName, "/opt/other.so");
    EXPECT_TRUE(ch.SIP_SET_PROPERTY("disable_media_library", "0"));
    EXPECT_FALSE(AccountOf(ch).DisableMediaLibrary);
    // Any number other than 0 turns the setting on, not just 1.
    EXPECT_TRUE(ch.SIP_SET_PROPERTY("disable_media_library", "2"));
    EXPECT_TRUE(AccountOf(ch).DisableMediaLibrary);
    EXPECT_TRUE(ch.SIP_SET_PROPERTY("disable_media_library", "yes"));  // not a number: 0
    EXPECT_FALSE(AccountOf(ch).DisableMediaLibrary);
    // The value is trimmed and matched in any case too: "  zodiv " selects mode 2 and "Asterisk"
    // mode 1.
    EXPECT_TRUE(ch.SIP_SET_PROPERTY("protocol_mode", "  zodiv "));
    EXPECT_EQ(AccountOf(ch).ProtocolMode, 2);
    // An unknown mode still returns true and leaves the previous mode, 2, unchanged.
    EXPECT_TRUE(ch.SIP_SET_PROPERTY("PROTOCOL_MODE", "other"));
    EXPECT_EQ(AccountOf(ch).ProtocolMode, 2);
    EXPECT_TRUE(ch.SIP_SET_PROPERTY("PROTOCOL_MODE", "Asterisk"));
    EXPECT_EQ(AccountOf(ch).ProtocolMode, 1);
  });
  // Without an engine, unknown names go nowhere.
  OwnedChannel idle;
  fake_->reset();
  // The result is true even though no engine received the value, so a caller cannot tell from it
  // that the property arrived.
  idle.run([&](AccountTestChannel& ch) { EXPECT_TRUE(ch.SIP_SET_PROPERTY("ANYTHING", "1")); });
  EXPECT_TRUE(fake_->calls().empty());
}

// The profile lives under a key named after the running program. It is deleted before and after
// each test, so neither an aborted run nor another test leaves values behind.
class SipChannelProfile : public ::testing::Test {
 protected:
  // The file name without its directory and last extension: /opt/bin/phone.exe would give "phone".
  static std::string section() { return std::filesystem::path(platform::ProgramPath()).stem().string(); }
  static std::string key() { return "\\SOFTWARE\\LUMOX\\VKR30\\" + section(); }
  void SetUp() override { testing::DeleteKeyEverywhere("\\SOFTWARE\\LUMOX\\VKR30"); }
  void TearDown() override { testing::DeleteKeyEverywhere("\\SOFTWARE\\LUMOX\\VKR30"); }
};

TEST_F(SipChannelProfile, PortOutsideItsRangeBecomes5060AndEveryValueIsWrittenBack) {
  // 999 and 10000 lie just outside the range, 1000 and 9999 just inside; -1 covers a negative
  // value.
  for (int32_t stored : {999, 1000, 9999, 10000, -1}) {
    SCOPED_TRACE(stored);
    {
      platform::Registry reg(platform::RegRoot::LocalMachine);
      // SetUp has deleted the key, so it has to be created here.
      ASSERT_TRUE(reg.OpenKey(key(), true));
      reg.WriteInteger("VKRD-SIP-LOCAL-PORT", stored);
      reg.WriteInteger("VKRD-SIP-LOGGING-LEVEL", -3);
      reg.WriteString("VKRD-SIP-PROTOCOL-MODE", " asterisk");
      reg.WriteBool("VKRD-SIP-DISABLE-LOCAL-RING-TONE", true);
    }
    // Making the channel is enough to read the profile; no start is needed.
    OwnedChannel channel;
    // For example, 9999 is kept, while 10000 becomes 5060.
    int32_t expected = stored >= 1000 && stored < 10000 ? stored : 5060;
    EXPECT_EQ(AccountOf(*channel).LocalPort, expected);
    // The stored level of -3 is raised to 0.
    EXPECT_EQ(AccountOf(*channel).LoggingLevel, 0);
    EXPECT_EQ(AccountOf(*channel).ProtocolMode, 1);
    EXPECT_TRUE(AccountOf(*channel).DisableLocalRingTone);
    platform::Registry reg(platform::RegRoot::LocalMachine);
    ASSERT_TRUE(reg.OpenKeyReadOnly(key()));
    // The corrected value replaces the stored one, so the registry and the channel agree
    // afterwards.
    EXPECT_EQ(reg.ReadInteger("VKRD-SIP-LOCAL-PORT"), expected);
    EXPECT_EQ(reg.ReadInteger("VKRD-SIP-LOGGING-LEVEL"), 0);
  }
}

TEST_F(SipChannelProfile, MissingKeyKeepsDefaultsAndCreatesIt) {
  testing::LogCapture log;
  OwnedChannel channel;
  EXPECT_EQ(AccountOf(*channel).LocalPort, 5060);
  EXPECT_EQ(AccountOf(*channel).ProtocolMode, 0);
  EXPECT_EQ(PerformanceFigures().IntervalMs.load(), 250u);
  // A missing key is only logged as a warning; the channel carries on with its defaults.
  EXPECT_FALSE(log.linesWith("RETRIEVE_DEFAULT_PROFILE\tWARNING\tREGISTRY\tOPEN_KEY").empty());
  platform::Registry reg(platform::RegRoot::LocalMachine);
  ASSERT_TRUE(reg.OpenKeyReadOnly(key()));
  EXPECT_EQ(reg.ReadInteger("VKRD-SIP-LOCAL-PORT"), 5060);
  // Protocol mode 0 is written as an empty text, not as a number.
  EXPECT_EQ(reg.ReadString("VKRD-SIP-PROTOCOL-MODE"), "");
  EXPECT_EQ(reg.ReadString("VKRD-SIP-LOGGING-FILE-NAME"), "");
  EXPECT_FALSE(reg.ReadBool("VKRD-SIP-DISABLE-LOCAL-RING-TONE"));
}

TEST(SipChannelAddress, NeverOffersALoopbackAddressExceptAsLastResort) {
  const char* saved = std::getenv("QUILLET_LOCAL_IPV4");
  // Copied into a string because the setenv calls below may invalidate the pointer that getenv
  // returned.
  std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
  struct Case {
    const char* interfaces;
    const char* list;
    const char* address;
  };
  const std::vector<Case> cases = {
      {"127.0.1.1,10.1.2.3,192.168.7.5", "10.1.2.3,192.168.7.5", "10.1.2.3"},
      {"127.0.1.1", "127.0.0.1", "127.0.0.1"},
      {"192.168.7.5", "192.168.7.5", "192.168.7.5"},
  };
  OwnedChannel channel;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interfaces);
    // One channel serves all the cases, so the addresses must be read afresh on each query and not
    // remembered from the first.
    setenv("QUILLET_LOCAL_IPV4", c.interfaces, 1);
    std::string list, address;
    channel.run([&](AccountTestChannel& ch) {
      ch.GET_LOCAL_NETWORK_ADDRESS_LIST(list);
      ch.GET_LOCAL_NETWORK_ADDRESS(address);
    });
    EXPECT_EQ(list, c.list);
    EXPECT_EQ(address, c.address);
  }
  std::string address;
  channel.run([&](AccountTestChannel& ch) {
    AccountOf(ch).ExternalAddress = "203.0.113.9";
    ch.GET_LOCAL_NETWORK_ADDRESS(address);
    uint32_t mask = 0;
    EXPECT_EQ(ch.GET_LIBRARY_CAPABILITIES(&mask, nullptr), 0);
    EXPECT_EQ(mask, 0x17F36u);
    // The mask pointer is optional: a null is accepted and the result is still 0.
    EXPECT_EQ(ch.GET_LIBRARY_CAPABILITIES(nullptr, nullptr), 0);
  });
  EXPECT_EQ(address, "203.0.113.9");
  // Puts the variable back as it was, including unset, for later tests in the same process.
  if (restore) setenv("QUILLET_LOCAL_IPV4", restore->c_str(), 1);
  else unsetenv("QUILLET_LOCAL_IPV4");
}

// A call offers the address its signalling leaves from toward its first hop, as the kernel routes it: loopback for
// a server on this machine, this machine's other address for a peer there, whatever the first interface is. A host
// name is not looked up: the address learnt from the registrar stands in.
TEST(SipChannelAddress, ACallOffersTheAddressItsFirstHopIsReachedFrom) {
  struct Case {
    std::string target, address;
  };
  // The targets come as a bracketed URI, a bare URI, a plain host and port, and a Via list, of
  // which the first entry counts. A quoted display name may contain a comma or even a sip: URI,
  // and neither may be taken for the target.
  std::vector<Case> cases = {
      {"<sip:127.0.0.1:5070>", "127.0.0.1"},
      {"\"Doe, Dave\"<sip:dave@127.0.0.1:5070;transport=udp>", "127.0.0.1"},
      {"\"sip:x@pbx.example.test\" <sip:dave@127.0.0.1>", "127.0.0.1"},
      {"sips:127.0.0.1", "127.0.0.1"},
      {"127.0.0.1:5070", "127.0.0.1"},
      {"SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK1;rport, SIP/2.0/UDP 198.51.100.4:5060;branch=z2", "127.0.0.1"},
      {"<sip:bob@pbx.example.test:5060>", "203.0.113.9"},
      {"", "203.0.113.9"},
  };
  // The machine's own addresses are known only at run time, so each adds a case in which a peer at
  // that address must be offered the same address.
  for (const std::string& own : platform::LocalIPv4Addresses()) cases.push_back({"<sip:bob@" + own + ":5090>", own});
  OwnedChannel channel;
  channel.run([&](AccountTestChannel& ch) {
    // Expected wherever the target gives no numeric address: for a host name and for an empty
    // target.
    AccountOf(ch).ExternalAddress = "203.0.113.9";
    for (const auto& c : cases) {
      std::string address;
      ch.GET_LOCAL_NETWORK_ADDRESS_TOWARD(c.target, address);
      EXPECT_EQ(address, c.address) << c.target;
    }
  });
}

}  // namespace
}  // namespace callcontrol
