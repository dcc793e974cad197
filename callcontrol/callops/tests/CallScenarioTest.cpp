// Calls between two SIP channels in one process, each on its own copy of the real engine library, over SIP and
// RTP on 127.0.0.1: set-up, answer, hold by re-INVITE and retrieve, local hold with music on hold heard by the
// peer, release from either side, rejection, a transfer request that only informs the application, and a
// set-up that fails; and with a phone (baresip): a call from it held with music, and a transfer it follows. Every call operation runs on the channel's own thread, as the application's would.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "callcontrol/tests/ComponentState.h"
#include "callcontrol/sip/SipCall.h"
#include "callcontrol/sip/SipChannel.h"
#include "callcontrol/tests/TestProcess.h"
#include "testsupport/AudioAnalysis.h"
#include "testsupport/Baresip.h"
#include "testsupport/FreePort.h"
#include "testsupport/OwnerThread.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/WaitUntil.h"

namespace callcontrol {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
constexpr auto kDeadline = 30s;  // other builds share the machine

struct Posted {
  uint16_t id;
  uint32_t callId;
  uint16_t cause;
  std::string redirection;
};

// The channel as the application sees it: its call events are recorded (the account status is not driven here).
class ScenarioChannel : public TVKR_SIP_Channel {
 public:
  // The channel leaves the table before this class goes, so no engine callback meets a half-destroyed channel.
  ~ScenarioChannel() override { Unpublish(); }
  ScenarioChannel() { FinalizePauseMs = 0; }
  bool POST_MESSAGE(TVKR_Call* Call, uint16_t EventId, const TVKR_Event* Template, const char*) override {
    Posted p{EventId, Call != nullptr ? Call->CallID.load() : 0, 0, {}};
    if (Template != nullptr) {
      p.cause = Template->Cause;
      p.redirection = ReadShortText(Template->RedirectionAddress);
    }
    std::lock_guard<std::mutex> hold(lock);
    posted.push_back(p);
    return true;
  }
  void UPDATE_REGISTRATION_STATUS() override {}
  // Both phones share one host here: each call takes an RTP port the system found free, not the next of the
  // channel's own port sequence (which is the same for both channels).
  uint16_t RTP_GET_LOCAL_PORT() override {
    for (int attempt = 0; attempt < 50; ++attempt) {
      const auto port = static_cast<uint16_t>(testsupport::FreeUdpTcpPort() & ~1);
      if (port > 1024) return port;
    }
    return 0;
  }
  std::vector<Posted> Events() {
    std::lock_guard<std::mutex> hold(lock);
    return posted;
  }
  std::mutex lock;
  std::vector<Posted> posted;
};

// A started channel on its own thread (standing in for the application's GUI thread).
class Phone {
 public:
  Phone(const std::string& user, const char* library) : user_(user) {
    owner_.InvokeSync([&] {
      ch_ = std::make_unique<ScenarioChannel>();
      AccountOf(*ch_).LibraryFileName = library;
      AccountOf(*ch_).LocalPort = testsupport::FreeUdpTcpPort();
      started_ = ch_->INITIALIZE_EX(nullptr, 1);
      AccountOf(*ch_).RegisteredAddress = user + "@127.0.0.1:" + std::to_string(AccountOf(*ch_).LocalPort);
      if (ch_->MediaLibrary) ch_->MediaLibrary->SET_PROPERTY("PKR_DISABLE_RECORD_CALL", "1");
    });
  }
  // Freed from the thread's own loop (posted, not sent), as the program frees its channel: a sent request also runs
  // inside the waits of the channel's own handlers (the release timer hanging up a call) and would free the channel
  // under them.
  ~Phone() {
    std::promise<void> freed;
    auto done = freed.get_future();
    if (owner_.Invoke([&] {
          ch_.reset();
          freed.set_value();
        }))
      done.wait();
  }
  bool started() const { return started_ && ch_->EngineLibrary && ch_->MediaLibrary; }
  std::string address() const { return AccountOf(*ch_).RegisteredAddress; }
  template <class F>
  auto run(F&& f) {
    decltype(f(*ch_)) result{};
    owner_.InvokeSync([&] { result = f(*ch_); });
    return result;
  }
  ScenarioChannel& operator*() { return *ch_; }
  ScenarioChannel* operator->() { return ch_.get(); }

  // Waits for the event of the call; true when it came.
  bool waitEvent(uint16_t id, uint32_t callId = 0) {
    return testsupport::waitUntil([&] { return has(id, callId); }, kDeadline, 5ms);
  }
  bool has(uint16_t id, uint32_t callId = 0) {
    auto events = ch_->Events();
    return std::any_of(events.begin(), events.end(),
                       [&](const Posted& p) { return p.id == id && (callId == 0 || p.callId == callId); });
  }
  Posted event(uint16_t id) {
    for (const Posted& p : ch_->Events())
      if (p.id == id) return p;
    return {};
  }
  // The ids of the call's events, in order.
  std::vector<uint16_t> ids(uint32_t callId) {
    std::vector<uint16_t> out;
    for (const Posted& p : ch_->Events())
      if (p.callId == callId) out.push_back(p.id);
    return out;
  }
  std::shared_ptr<TVKR_SIP_Call> call(uint32_t id) {
    return std::dynamic_pointer_cast<TVKR_SIP_Call>(ch_->FindCallById(id));
  }
  // The call's state, read on the channel's thread; kGone when the call is not listed.
  static constexpr uint32_t kGone = 0xFFFFFFFF;
  uint32_t state(uint32_t id) {
    return run([&](ScenarioChannel& c) {
      auto found = c.FindCallById(id);
      return found ? found->State : kGone;
    });
  }
  bool waitState(uint32_t id, uint32_t wanted) {
    return testsupport::waitUntil([&] { return state(id) == wanted; }, kDeadline, 5ms);
  }

 private:
  std::string user_;
  testsupport::OwnerThread owner_;
  std::unique_ptr<ScenarioChannel> ch_;
  bool started_ = false;
};

int16_t AlawToLinear(uint8_t a) {
  a ^= 0x55;
  int t = (a & 0x0F) << 4;
  const int segment = (a & 0x70) >> 4;
  if (segment == 0) t += 8;
  else t = (t + 0x108) << (segment - 1);
  return static_cast<int16_t>((a & 0x80) ? t : -t);
}

// True when some 50 ms of the raw A-law file hold mostly one of the frequencies.
bool Heard(const std::string& path, std::initializer_list<double> frequencies) {
  std::ifstream in(path, std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> pcm(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) pcm[i] = AlawToLinear(static_cast<uint8_t>(raw[i]));
  for (size_t at = 0; at + 400 <= pcm.size(); at += 200)
    for (double f : frequencies)
      if (testsupport::RmsDbfs(pcm.data() + at, 400) > -50 &&
          testsupport::GoertzelShare(pcm.data() + at, 400, f, 8000) > 0.5)
        return true;
  return false;
}

class CallScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.setEnv("QUILLET_LOCAL_IPV4", "127.0.0.1");
    env_.setEnv("QUILLET_AUDIO", "null");
    alice_ = std::make_unique<Phone>("alice", "VKRD_KarspSIP.DLL");
    bob_ = std::make_unique<Phone>("bob", "VKRD_SIP.DLL");
    ASSERT_TRUE(alice_->started());
    ASSERT_TRUE(bob_->started());
  }
  void TearDown() override {
    alice_.reset();
    bob_.reset();
  }
  Phone& alice() { return *alice_; }
  Phone& bob() { return *bob_; }

  // Alice dials Bob; Bob's phone rings. Returns the CallIDs on both sides.
  // Bob's 100 and 180 may reach Alice's channel before SETUP has returned to the test, so what is checked is what
  // her application was told, in order, and the states that only Bob's next step can change.
  std::pair<uint32_t, uint32_t> dial() {
    uint32_t a = 0;
    const std::string to = bob().address();
    EXPECT_EQ(alice().run([&](ScenarioChannel& c) { return c.SETUP(to, "", "", "", "", "", 0, a); }), VKR_RESULT_OK);
    EXPECT_NE(alice().state(a), Phone::kGone);
    EXPECT_TRUE(bob().waitEvent(VKE_SETUP_IND));
    const uint32_t b = bob().event(VKE_SETUP_IND).callId;
    EXPECT_EQ(bob().state(b), CALL_STATE_OFFERING);
    EXPECT_TRUE(alice().waitEvent(VKE_ALERTING_IND, a));  // Bob's phone answered 180
    EXPECT_EQ(alice().ids(a), (std::vector<uint16_t>{VKE_PROCEEDING_IND, VKE_ALERTING_IND}));
    EXPECT_EQ(alice().state(a), CALL_STATE_ALERTING);
    return {a, b};
  }
  // Bob answers; both sides are connected with their media open.
  void answer(uint32_t a, uint32_t b) {
    EXPECT_EQ(bob().run([&](ScenarioChannel& c) { return c.CONNECT(b, "", 0); }), VKR_RESULT_OK);
    EXPECT_TRUE(alice().waitEvent(VKE_CONNECT_ACK, a));
    EXPECT_TRUE(bob().waitEvent(VKE_CONNECT_IND, b));
    EXPECT_TRUE(alice().waitState(a, CALL_STATE_CONNECTED));
    EXPECT_TRUE(bob().waitState(b, CALL_STATE_CONNECTED));
    EXPECT_TRUE(alice().waitEvent(VKE_OPEN_MEDIA_CHANNEL, a));
    EXPECT_TRUE(bob().waitEvent(VKE_OPEN_MEDIA_CHANNEL, b));
  }

  testsupport::TestEnvironment env_;
  std::unique_ptr<Phone> alice_, bob_;
};

TEST_F(CallScenario, CallAnsweredHeldRetrievedAndReleasedByTheCaller) {
  const auto [aId, bId] = dial();
  const uint32_t a = aId, b = bId;
  EXPECT_EQ(bob().run([&](ScenarioChannel&) { return bob().call(b)->RemoteAddress; }), "alice@127.0.0.1");
  answer(a, b);
  EXPECT_TRUE(alice().call(a)->TransmitStarted && bob().call(b)->TransmitStarted);

  // Hold by re-INVITE: Alice's offer carries 0.0.0.0, Bob stops sending, Alice's hold is confirmed.
  EXPECT_EQ(alice().run([&](ScenarioChannel& c) { return c.HOLD(a, false); }), VKR_RESULT_OK);
  EXPECT_TRUE(alice().waitEvent(VKE_HOLD_ACK, a));
  EXPECT_EQ(alice().state(a), CALL_STATE_HELD);
  EXPECT_TRUE(testsupport::waitUntil([&] { return !bob().call(b)->TransmitStarted; }, kDeadline));
  EXPECT_EQ(bob().run([&](ScenarioChannel&) { return bob().call(b)->RemoteMediaAddress; }), "0.0.0.0");
  EXPECT_EQ(bob().state(b), CALL_STATE_CONNECTED);  // a peer's hold is no event for Bob's application

  EXPECT_EQ(alice().run([&](ScenarioChannel& c) { return c.RETRIEVE(a, false); }), VKR_RESULT_OK);
  EXPECT_TRUE(alice().waitEvent(VKE_RETRIEVE_ACK, a));
  EXPECT_EQ(alice().state(a), CALL_STATE_CONNECTED);
  EXPECT_TRUE(testsupport::waitUntil([&] { return bob().call(b) && bob().call(b)->TransmitStarted; }, kDeadline));

  EXPECT_EQ(alice().run([&](ScenarioChannel& c) { return c.DISCONNECT(a, 0); }), VKR_RESULT_OK);
  EXPECT_EQ(alice().state(a), Phone::kGone);
  EXPECT_TRUE(bob().waitEvent(VKE_RELEASE_IND, b));
  EXPECT_EQ(bob().state(b), Phone::kGone);
  EXPECT_EQ(alice().ids(a), (std::vector<uint16_t>{VKE_PROCEEDING_IND, VKE_ALERTING_IND, VKE_CONNECT_ACK, VKE_OPEN_MEDIA_CHANNEL,
                                                   VKE_HOLD_ACK, VKE_RETRIEVE_ACK, VKE_OPEN_MEDIA_CHANNEL,
                                                   VKE_RELEASE_IND}));
  // Bob's media stopped with the hold and opened again with the retrieve.
  EXPECT_EQ(bob().ids(b), (std::vector<uint16_t>{VKE_SETUP_IND, VKE_CONNECT_IND, VKE_OPEN_MEDIA_CHANNEL,
                                                 VKE_OPEN_MEDIA_CHANNEL, VKE_RELEASE_IND}));
}

TEST_F(CallScenario, LocalHoldPlaysTheMusicOnHoldToThePeer) {
  ASSERT_TRUE(fs::exists(fs::path(testing::ProgramFolder()) / "HOLD.WAV"));
  const auto [aId, bId] = dial();
  const uint32_t a = aId, b = bId;
  answer(a, b);
  const std::string received = env_.root() + "/bob-received.pcm";
  const int32_t bobChannel = bob().call(b)->MediaChannel;
  ASSERT_TRUE(bob().run([&](ScenarioChannel& c) { return c.MediaLibrary->START_RECORD_CHANNEL(bobChannel, received); }));
  alice().run([](ScenarioChannel& c) { return AccountOf(c).ProtocolMode = 2; });
  EXPECT_EQ(alice().run([&](ScenarioChannel& c) { return c.HOLD(a, true); }), VKR_RESULT_OK);
  EXPECT_TRUE(alice().has(VKE_HOLD_ACK, a));  // at once, without asking the peer
  EXPECT_EQ(alice().state(a), CALL_STATE_HELD);
  EXPECT_TRUE(testsupport::waitUntil([&] { return Heard(received, {523.25, 659.25, 783.99, 1046.5}); }, kDeadline))
      << fs::file_size(received);
  EXPECT_EQ(alice().run([&](ScenarioChannel& c) { return c.RETRIEVE(a, true); }), VKR_RESULT_OK);
  EXPECT_TRUE(alice().has(VKE_RETRIEVE_ACK, a));
  EXPECT_EQ(alice().state(a), CALL_STATE_CONNECTED);
  bob().run([&](ScenarioChannel& c) { return c.MediaLibrary->STOP_RECORD_CHANNEL(bobChannel); });
  // The callee hangs up this time.
  EXPECT_EQ(bob().run([&](ScenarioChannel& c) { return c.DISCONNECT(b, 0); }), VKR_RESULT_OK);
  EXPECT_TRUE(alice().waitEvent(VKE_RELEASE_IND, a));
  EXPECT_EQ(alice().state(a), Phone::kGone);
}

TEST_F(CallScenario, ARejectedCallIsDisconnectedAndThenReleasedOnBothSides) {
  const auto [aId, bId] = dial();
  const uint32_t a = aId, b = bId;
  EXPECT_EQ(bob().run([&](ScenarioChannel& c) { return c.REJECT(b, 0x11, ""); }), VKR_RESULT_OK);
  EXPECT_TRUE(alice().waitEvent(VKE_DISCONNECT_IND, a));
  EXPECT_EQ(alice().event(VKE_DISCONNECT_IND).cause, 486);
  // The engines' releases of the failed call remove it: no call is left behind on either side.
  EXPECT_TRUE(alice().waitEvent(VKE_RELEASE_IND, a));
  EXPECT_EQ(alice().state(a), Phone::kGone);
  EXPECT_TRUE(bob().waitEvent(VKE_RELEASE_IND, b));
  EXPECT_EQ(bob().state(b), Phone::kGone);
  EXPECT_EQ(alice().ids(a), (std::vector<uint16_t>{VKE_PROCEEDING_IND, VKE_ALERTING_IND, VKE_DISCONNECT_IND,
                                                   VKE_RELEASE_IND}));
}

TEST_F(CallScenario, ADeflectedCallRingsAtTheNewDestination) {
  const auto [aId, bId] = dial();
  const uint32_t a = aId, b = bId;
  // Bob sends the ringing call on to another of his addresses; Alice's engine follows the redirection.
  const std::string other = "bob2@127.0.0.1:" + std::to_string(AccountOf(*bob()).LocalPort);
  EXPECT_EQ(bob().run([&](ScenarioChannel& c) { return c.DEFLECT(b, other); }), VKR_RESULT_OK);
  EXPECT_TRUE(bob().waitEvent(VKE_RELEASE_IND, b));
  ASSERT_TRUE(testsupport::waitUntil([&] {
    for (const Posted& p : bob()->Events())
      if (p.id == VKE_SETUP_IND && p.callId != b) return true;
    return false;
  }, kDeadline));
  uint32_t b2 = 0;
  for (const Posted& p : bob()->Events())
    if (p.id == VKE_SETUP_IND && p.callId != b) b2 = p.callId;
  EXPECT_EQ(bob().run([&](ScenarioChannel& c) { return c.CONNECT(b2, "", 0); }), VKR_RESULT_OK);
  EXPECT_TRUE(alice().waitEvent(VKE_CONNECT_ACK, a));
  EXPECT_EQ(alice().state(a), CALL_STATE_CONNECTED);
  EXPECT_FALSE(alice().has(VKE_DISCONNECT_IND, a));  // the 302 itself ends nothing
  EXPECT_EQ(alice().run([&](ScenarioChannel& c) { return c.DISCONNECT(a, 0); }), VKR_RESULT_OK);
  EXPECT_TRUE(bob().waitEvent(VKE_RELEASE_IND, b2));
}

// Alice consults Bob on a second call, joins both calls in her conference, splits it, and transfers Bob's
// first call onto his second: Bob's application hears of the transfer, and Alice's calls are released.
TEST_F(CallScenario, ConsultationConferenceAndTransferWithConsultation) {
  const auto [a1Id, b1Id] = dial();
  const uint32_t a1 = a1Id, b1 = b1Id;
  answer(a1, b1);
  uint32_t a2 = 0;
  const std::string to = bob().address();
  EXPECT_EQ(alice().run([&](ScenarioChannel& c) { return c.CONSULTATION(a1, to, "", "", "", "", a2); }),
            VKR_RESULT_OK);
  ASSERT_NE(a2, 0u);
  // The first call is held, then the consultation call is dialled.
  EXPECT_TRUE(alice().waitEvent(VKE_HOLD_ACK, a1));
  EXPECT_EQ(alice().state(a1), CALL_STATE_HELD);
  ASSERT_TRUE(testsupport::waitUntil([&] {
    for (const Posted& p : bob()->Events())
      if (p.id == VKE_SETUP_IND && p.callId != b1) return true;
    return false;
  }, kDeadline));
  uint32_t b2 = 0;
  for (const Posted& p : bob()->Events())
    if (p.id == VKE_SETUP_IND && p.callId != b1) b2 = p.callId;
  EXPECT_EQ(bob().run([&](ScenarioChannel& c) { return c.CONNECT(b2, "", 0); }), VKR_RESULT_OK);
  EXPECT_TRUE(alice().waitEvent(VKE_CONNECT_ACK, a2));

  // The conference: the held call is taken back into the mix.
  EXPECT_EQ(alice().run([&](ScenarioChannel& c) { return c.CONFERENCE_MAKE(a1, a2); }), VKR_RESULT_OK);
  EXPECT_TRUE(alice().waitEvent(VKE_CONFERENCE_ACK, a1));
  EXPECT_EQ(alice().state(a1), CALL_STATE_CONFERENCE);
  EXPECT_EQ(alice().state(a2), CALL_STATE_CONNECTED | CALL_FLAG_CONFERENCE);

  // Split again: the call taken into the mix goes back on hold, the other talks on.
  EXPECT_EQ(alice().run([&](ScenarioChannel& c) { return c.CONFERENCE_SPLIT(a1); }), VKR_RESULT_OK);
  EXPECT_TRUE(alice().waitState(a1, CALL_STATE_HELD));
  EXPECT_EQ(alice().state(a2), CALL_STATE_CONNECTED);

  // The transfer with consultation: Bob's first call is asked to replace his second.
  EXPECT_EQ(alice().run([&](ScenarioChannel& c) { return c.ATTENDED_TRANSFER(a1, a2); }), VKR_RESULT_OK);
  EXPECT_TRUE(bob().waitEvent(VKE_INFO_REDIRECTION, b1));
  const std::string referTo = bob().event(VKE_INFO_REDIRECTION).redirection;
  const std::string dialog = alice().run([&](ScenarioChannel&) { return alice().call(a2)->DialogCallId; });
  // The dialog's identifiers escaped inside the URI (the "@" of the Call-ID and the ";" and "=" of its tags).
  std::string escaped;
  for (char ch : dialog) escaped += ch == '@' ? std::string("%40") : std::string(1, ch);
  EXPECT_NE(referTo.find("?Replaces=" + escaped + "%3Bto-tag%3D"), std::string::npos) << referTo;
  // Alice's channel hangs up both calls once the transfer had its time.
  EXPECT_TRUE(alice().waitEvent(VKE_RELEASE_IND, a1));
  EXPECT_TRUE(alice().waitEvent(VKE_RELEASE_IND, a2));
  EXPECT_TRUE(bob().waitEvent(VKE_RELEASE_IND, b1));
  EXPECT_TRUE(bob().waitEvent(VKE_RELEASE_IND, b2));
}

TEST_F(CallScenario, ATransferRequestFromThePeerOnlyInformsTheApplication) {
  const auto [aId, bId] = dial();
  const uint32_t a = aId, b = bId;
  answer(a, b);
  // Alice asks Bob's phone to call a third party: Bob's application hears of it, Bob's call goes on.
  EXPECT_EQ(alice().run([&](ScenarioChannel& c) { return c.UNATTENDED_TRANSFER(a, "carol@127.0.0.1:9", ""); }),
            VKR_RESULT_OK);
  EXPECT_TRUE(bob().waitEvent(VKE_INFO_REDIRECTION, b));
  EXPECT_EQ(bob().event(VKE_INFO_REDIRECTION).redirection, "<sip:carol@127.0.0.1:9>");
  EXPECT_EQ(bob().state(b), CALL_STATE_CONNECTED);
  EXPECT_EQ(bob().run([&](ScenarioChannel& c) {
    size_t n = 0;
    c.FindLastCall([&](const TVKR_Call&) { ++n; return false; });
    return n;
  }), 1u);  // nothing dialled
  EXPECT_EQ(bob().run([&](ScenarioChannel& c) { return c.DISCONNECT(b, 0); }), VKR_RESULT_OK);
  EXPECT_TRUE(alice().waitEvent(VKE_RELEASE_IND, a));
}

TEST_F(CallScenario, AFailedSetupLeavesNoCall) {
  uint32_t a = 77;
  // No destination: refused at once; an address the engine cannot send to: the same.
  for (const char* to : {" ", "<sip:>"}) {
    EXPECT_NE(alice().run([&](ScenarioChannel& c) { return c.SETUP(to, "", "", "", "", "", 0, a); }), VKR_RESULT_OK)
        << to;
    EXPECT_EQ(a, 0u);
  }
  EXPECT_EQ(alice().run([&](ScenarioChannel& c) {
    size_t n = 0;
    c.FindLastCall([&](const TVKR_Call&) { ++n; return false; });
    return n;
  }), 0u);
  EXPECT_TRUE(alice()->Events().empty());
}

// A phone that follows transfer requests (baresip): Alice hands her connected call to Bob; the phone calls Bob and
// reports its progress, and Alice's channel hangs up once the phone reports Bob's answer, not only by its timer.
TEST_F(CallScenario, AConnectedCallDeflectedToBobIsReleasedWhenBobAnswers) {
  const std::string tone = env_.root() + "/phone.wav";
  ASSERT_TRUE(testsupport::WriteWav(tone, testsupport::Sine(8000, 440, 0.5, 120), 8000));
  char folder[] = "/tmp/quillet-phone-XXXXXX";  // short: baresip cuts long paths
  ASSERT_NE(mkdtemp(folder), nullptr);
  struct Cleanup {
    std::string path;
    ~Cleanup() { fs::remove_all(path); }
  } cleanup{folder};
  testsupport::Baresip phone(folder, testsupport::Baresip::Options{"dave", "", "", "auto", tone});
  ASSERT_TRUE(phone.running()) << phone.log();
  // The channel's own 5 s release of transferred calls never comes due: only the phone's report can end the call.
  alice().run([](ScenarioChannel& c) {
    c.SetClock([] { return base::TDateTime(0); }, nullptr);
    return true;
  });

  uint32_t a = 0;
  const std::string dave = "dave@127.0.0.1:" + std::to_string(phone.port());
  ASSERT_EQ(alice().run([&](ScenarioChannel& c) { return c.SETUP(dave, "", "", "", "", "", 0, a); }), VKR_RESULT_OK);
  ASSERT_TRUE(alice().waitEvent(VKE_CONNECT_ACK, a)) << phone.log();
  ASSERT_TRUE(phone.waitEvent("CALL_ESTABLISHED", kDeadline));

  const std::string to = bob().address();
  EXPECT_EQ(alice().run([&](ScenarioChannel& c) { return c.DEFLECT(a, to); }), VKR_RESULT_OK);
  EXPECT_TRUE(alice().call(a)->MarkedForRelease);
  ASSERT_TRUE(bob().waitEvent(VKE_SETUP_IND)) << phone.log();
  const uint32_t b = bob().event(VKE_SETUP_IND).callId;
  // Bob answers and talks to the phone; the phone reports it, and Alice's call ends.
  EXPECT_EQ(bob().run([&](ScenarioChannel& c) { return c.CONNECT(b, "", 0); }), VKR_RESULT_OK);
  EXPECT_TRUE(bob().waitEvent(VKE_CONNECT_IND, b)) << phone.log();
  EXPECT_TRUE(alice().waitEvent(VKE_RELEASE_IND, a)) << phone.log();
  EXPECT_EQ(alice().state(a), Phone::kGone);
  EXPECT_EQ(bob().state(b), CALL_STATE_CONNECTED);
  EXPECT_EQ(bob().run([&](ScenarioChannel& c) { return c.DISCONNECT(b, 0); }), VKR_RESULT_OK);
}

// The phone (baresip) calls Alice: Alice answers, holds the call locally with music on hold, which the phone
// hears, takes it back, and the phone hangs up.
TEST_F(CallScenario, ACallFromThePhoneIsAnsweredHeldWithMusicAndEndedByThePhone) {
  const std::string tone = env_.root() + "/phone.wav";
  ASSERT_TRUE(testsupport::WriteWav(tone, testsupport::Sine(8000, 440, 0.5, 120), 8000));
  char folder[] = "/tmp/quillet-phone-XXXXXX";  // short: baresip cuts long paths
  ASSERT_NE(mkdtemp(folder), nullptr);
  struct Cleanup {
    std::string path;
    ~Cleanup() { fs::remove_all(path); }
  } cleanup{folder};
  testsupport::Baresip phone(folder, testsupport::Baresip::Options{"dave", "", "", "auto", tone});
  ASSERT_TRUE(phone.running()) << phone.log();

  ASSERT_TRUE(phone.command("dial sip:alice@127.0.0.1:" + std::to_string(AccountOf(*alice()).LocalPort)));
  ASSERT_TRUE(alice().waitEvent(VKE_SETUP_IND)) << phone.log();
  const uint32_t a = alice().event(VKE_SETUP_IND).callId;
  EXPECT_TRUE(phone.waitEvent("CALL_RINGING", kDeadline));
  EXPECT_EQ(alice().run([&](ScenarioChannel& c) { return c.CONNECT(a, "", 0); }), VKR_RESULT_OK);
  EXPECT_TRUE(phone.waitEvent("CALL_ESTABLISHED", kDeadline)) << phone.log();
  EXPECT_TRUE(alice().waitEvent(VKE_CONNECT_IND, a));
  EXPECT_TRUE(alice().waitEvent(VKE_OPEN_MEDIA_CHANNEL, a));
  EXPECT_EQ(alice().state(a), CALL_STATE_CONNECTED);

  alice().run([](ScenarioChannel& c) { return AccountOf(c).ProtocolMode = 2; });
  EXPECT_EQ(alice().run([&](ScenarioChannel& c) { return c.HOLD(a, true); }), VKR_RESULT_OK);
  EXPECT_EQ(alice().state(a), CALL_STATE_HELD);
  // Two seconds of music have gone out.
  EXPECT_TRUE(testsupport::waitUntil(
      [&] { return alice().run([&](ScenarioChannel& c) { return c.RTP_GET_PLAYBACK_POSITION(a); }) >= 2000; },
      kDeadline, 20ms));
  EXPECT_EQ(alice().run([&](ScenarioChannel& c) { return c.RETRIEVE(a, true); }), VKR_RESULT_OK);
  EXPECT_EQ(alice().ids(a), (std::vector<uint16_t>{VKE_SETUP_IND, VKE_CONNECT_IND, VKE_OPEN_MEDIA_CHANNEL,
                                                   VKE_HOLD_ACK, VKE_RETRIEVE_ACK}));

  ASSERT_TRUE(phone.command("hangup"));
  EXPECT_TRUE(alice().waitEvent(VKE_RELEASE_IND, a));
  EXPECT_EQ(alice().state(a), Phone::kGone);
  ASSERT_TRUE(phone.waitEvent("CALL_CLOSED", kDeadline));
  std::string heard;
  ASSERT_TRUE(testsupport::waitUntil([&] { return !(heard = phone.recording("dec")).empty(); }, kDeadline));
  const std::vector<int16_t> samples = testsupport::ReadWav(heard);
  // The notes of the music, 100 ms blocks at a time: a second's worth at least.
  size_t musical = 0;
  for (size_t at = 0; at + 800 <= samples.size(); at += 800)
    for (double note : {523.25, 659.25, 783.99, 1046.5})
      if (testsupport::RmsDbfs(samples.data() + at, 800) > -50 &&
          testsupport::GoertzelShare(samples.data() + at, 800, note, 8000) > 0.5) {
        ++musical;
        break;
      }
  EXPECT_GE(musical, 10u) << heard;
}

}  // namespace
}  // namespace callcontrol
