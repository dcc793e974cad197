// The SIP channel's call events, driven as the engine drives them: records injected into the fake engine library
// reach the channel through its event intake and are handled on the channel's thread. Each script is a sequence
// of engine records (and the user's operations between them); the tests check the events posted to the
// application, the call's state and the answers and acknowledgements sent through the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "callcontrol/tests/ComponentState.h"
#include "callcontrol/sip/SipCall.h"
#include "callcontrol/sip/SipChannel.h"
#include "callcontrol/tests/TestProcess.h"
#include "callcontrol/tests/ThrowingCall.h"
#include "testsupport/OwnerThread.h"
#include "testsupport/WaitUntil.h"
#include "testsupport/fakeengine/FakeEngineControl.h"

namespace callcontrol {
namespace {

using testsupport::SetShortText;

// Key tones are recorded instead of played on the sound player.
class ToneRecorder : public TPKRD_RTP_Library {
 public:
  using TPKRD_RTP_Library::TPKRD_RTP_Library;
  bool PLAY_TOUCH_TONE(char Key, uint32_t) override {
    std::lock_guard<std::mutex> hold(lock);
    played.push_back(static_cast<uint8_t>(Key) == 255 ? "stop" : std::string(1, Key));
    return true;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock);
    played.clear();
  }
  std::vector<std::string> Played() {
    std::lock_guard<std::mutex> hold(lock);
    return played;
  }
  std::mutex lock;
  std::vector<std::string> played;
};

// Posted events as "<id>" and the fields the event carries: cause, detail code, redirection address, display
// text, information text and message text.
class EventChannel : public TVKR_SIP_Channel {
 public:
  // The channel leaves the table before this class goes, so no engine callback meets a half-destroyed channel.
  ~EventChannel() override { Unpublish(); }
  EventChannel() {
    CallOpsOf(*this).CallPauseMs = 0;
    FinalizePauseMs = 0;
    MediaOf(*this).CloseChannelPauseMs = 0;
    platform::KillTimer(WindowHandle(), kTimerId);
  }
  bool POST_MESSAGE(TVKR_Call* Call, uint16_t EventId, const TVKR_Event* Template, const char* Text) override {
    std::string e = std::to_string(EventId);
    if (Template != nullptr) {
      if (Template->Cause != 0) e += " cause=" + std::to_string(Template->Cause);
      if (Template->DetailCode != 0) e += " detail=" + std::to_string(Template->DetailCode);
      if (Template->RedirectionAddress.Length) e += " to=" + ReadShortText(Template->RedirectionAddress);
      if (Template->DisplayText.Length) e += " display=" + ReadShortText(Template->DisplayText);
      if (Template->InformationText.Length) e += " info=" + ReadShortText(Template->InformationText);
    }
    if (Text != nullptr && *Text != 0) e += " text=" + std::string(Text);
    std::lock_guard<std::mutex> hold(lock);
    posted.push_back(e);
    postedFor.push_back(Call != nullptr ? Call->CallID.load() : 0);
    if (Template != nullptr) templates.push_back(*Template);
    return true;
  }
  void GET_LOCAL_NETWORK_ADDRESS(std::string& Address) override { Address = "127.0.0.1"; }
  void MESSAGE_NOTIFY_HANDLER(const SIP_UA_EVENT& Record) override {
    TVKR_SIP_Channel::MESSAGE_NOTIFY_HANDLER(Record);
    ++handled;
  }
  uint32_t ADD_CALL(const TVKR_CallRef& Call) override { return refuseCalls ? 0 : TVKR_SIP_Channel::ADD_CALL(Call); }
  std::string DECODE_ADDRESS(const std::string& Address) override {
    if (failAddress) throw std::runtime_error("decoder failed");
    return TVKR_SIP_Channel::DECODE_ADDRESS(Address);
  }
  std::string DECODE_DISPLAY_NAME(const std::string& Address) override {
    if (failDecoding) throw std::runtime_error("decoder failed");
    return TVKR_SIP_Channel::DECODE_DISPLAY_NAME(Address);
  }
  bool APPLY_REMOTE_MEDIA(TVKR_SIP_Call* Call) override {
    ++mediaApplied;
    if (failMedia) throw std::runtime_error("media failed");
    return TVKR_SIP_Channel::APPLY_REMOTE_MEDIA(Call);
  }
  std::vector<std::string> Posted() {
    std::lock_guard<std::mutex> hold(lock);
    return posted;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock);
    posted.clear();
    postedFor.clear();
    templates.clear();
  }
  void MarkAsDestroying() { MarkDestroying(); }

  std::atomic<int> handled{0}, mediaApplied{0};
  std::atomic<bool> refuseCalls{false}, failDecoding{false}, failAddress{false}, failMedia{false};
  std::mutex lock;
  std::vector<std::string> posted;
  std::vector<uint32_t> postedFor;
  std::vector<TVKR_Event> templates;
};

std::string Sdp(const std::string& address, int port) {
  return "CONNECTION_INFORMATION\x05" + address + "\x06MEDIA_DESCRIPTION\x05" + std::to_string(port) +
         ":8,101\x06MEDIA_ATTRIBUTES\x05rtpmap:8 PCMA/8000,rtpmap:101 telephone-event/8000";
}

// One step of a script: an engine record for the script's call, or the user's operation on it.
struct Step {
  int32_t code;  // an engine event code, or one of the operations below
  int32_t status = 0;
  std::string sdp = {};  // the SDP the engine reports for the dialog's last message; empty: none
  std::string contentType = {};
  std::string body = {};
  std::string referTo = {};
};
constexpr int32_t kAnswer = -1, kHold = -2, kRetrieve = -3, kMarkForRelease = -4;

class CallEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    owner_.InvokeSync([&] { channel_ = std::make_unique<EventChannel>(); });
    ch().EngineLibrary = std::make_unique<TVKRD_SIP_Library>();
    ASSERT_TRUE(ch().EngineLibrary->INIT_INSTANCE(ProgramFolder() + "/FakeEngine.so"));
    auto media = std::make_unique<ToneRecorder>(ch().EngineLibrary->Module());
    tones_ = media.get();
    ch().MediaLibrary = std::move(media);
    ASSERT_TRUE(ch().MediaLibrary->INITIALIZE());
    ch().MediaLibrary->SET_PROPERTY("PKR_DISABLE_RECORD_CALL", "1");
    AccountOf(ch()).RegisteredAddress = "100@example.test";
    AccountOf(ch()).RegisteredDomain = "example.test";
    fake_ = std::make_unique<testsupport::FakeEngineControl>(ch().EngineLibrary->Module());
    fake_->reset();
    // The engine's records come in as in a running channel: engine thread, SIP message thread, channel thread.
    ch().StartSipMessageThread();
    ASSERT_EQ(ch().EngineLibrary->UA_LISTEN("", 5060, &SIP_MESSAGE_NOTIFY_HANDLER), 1);
  }
  void TearDown() override {
    owner_.InvokeSync([&] { channel_.reset(); });
    fake_.reset();
  }
  static std::string ProgramFolder() { return testing::ProgramFolder(); }
  EventChannel& ch() { return *channel_; }
  std::shared_ptr<TVKR_SIP_Call> find(uint32_t id) {
    return std::dynamic_pointer_cast<TVKR_SIP_Call>(ch().FindCallById(id));
  }

  // Hands the record to the engine's event thread and waits until the channel has handled it.
  void inject(SIP_UA_EVENT r) {
    r.UserTag = static_cast<int32_t>(ch().Handle());
    const int before = ch().handled;
    ASSERT_EQ(fake_->inject(r), 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return ch().handled > before; }));
  }
  SIP_UA_EVENT record(int32_t code, int32_t cid, const Step& s = {0}) {
    SIP_UA_EVENT r = testsupport::MakeSipUaEvent(code);
    r.Cid = cid;
    r.Did = cid + 100;
    r.Tid = cid + 200 + static_cast<int32_t>(++transactions_);
    r.Status = s.status;
    SetShortText(r.From, "\"Alice\" <sip:alice@far.test:5062;transport=udp>;tag=from1");
    SetShortText(r.To, "<sip:100@example.test>;tag=to1");
    SetShortText(r.CallId, "dialog-1@far.test");
    SetShortText(r.Contact, "<sip:alice@127.0.0.1:5062>");
    SetShortText(r.ContentType, s.contentType);
    SetShortText(r.ReferTo, s.referTo);
    // An INVITE carries its offer (what the engine reads of it is the fake's SDP, setSdp).
    const std::string body = code == EVENT_CALL_INVITE && s.body.empty() ? std::string("v=0\r\n") : s.body;
    snprintf(r.Body, sizeof r.Body, "%s", body.c_str());
    return r;
  }
  void setSdp(const std::string& sdp) { fake_->setMessageBody(sdp.empty() ? nullptr : sdp.c_str()); }

  // A call of the channel in State with its dialog and an open media channel, as the operations leave it.
  std::shared_ptr<TVKR_SIP_Call> dialog(uint32_t State, int32_t Direction) {
    std::shared_ptr<TVKR_SIP_Call> call;
    owner_.InvokeSync([&] {
      call = ch().CREATE_CALL(State, Direction);
      call->EngineCallId = 20 + static_cast<int32_t>(call->CallID % 50);
      call->EngineDialogId = call->EngineCallId + 100;
      call->LocalRtpPort = 7078;
      call->LocalMediaAddress = "127.0.0.1";
      ch().ADD_CALL(call);
      call->MediaChannel = ch().RTP_OPEN_CHANNEL(call.get());
    });
    return call;
  }
  void run(const std::function<void()>& fn) { owner_.InvokeSync(fn); }

  // The SIP requests and answers the channel sent, in order: "INVITE", "ANSWER <status>", "ACK", "BYE",
  // "REINVITE", "REFER".
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const std::string& c : fake_->calls()) {
      const std::string name = base::GetField('\t', c, 0);
      if (name == "_SIP_UA_Invite") out.push_back("INVITE");
      else if (name == "_SIP_UA_CallAnswer") out.push_back("ANSWER " + base::GetField('\t', c, 2));
      else if (name == "_SIP_UA_CallRefuse")
        out.push_back("REFUSE " + base::GetField('\t', c, 2) + " " + base::GetField('\t', c, 3));
      else if (name == "_SIP_UA_CallAcknowledge") out.push_back("ACK");
      else if (name == "_SIP_UA_CallTerminate") out.push_back("BYE");
      else if (name == "_SIP_UA_ReInvite") out.push_back("REINVITE");
      else if (name == "_SIP_UA_CallTransfer") out.push_back("REFER");
    }
    return out;
  }

  testsupport::OwnerThread owner_;
  std::unique_ptr<EventChannel> channel_;
  std::unique_ptr<testsupport::FakeEngineControl> fake_;
  ToneRecorder* tones_ = nullptr;
  uint32_t transactions_ = 0;
};

constexpr uint32_t kGone = 0xFFFFFFFF;

TEST_F(CallEvents, ScriptedCallsGiveTheirEventsStatesAndAnswers) {
  const std::string sdp = Sdp("127.0.0.1", 40000);
  struct Script {
    const char* name;
    int32_t direction;  // outgoing: dialled with SETUP; incoming: starts with the peer's INVITE
    std::vector<Step> steps;
    std::vector<std::string> events;
    uint32_t endState;
    std::vector<std::string> sent;
  };
  const std::vector<Script> scripts = {
      {"outgoing: proceeding, ringing, answered, the peer hangs up",
       TVKR_Call::DIRECTION_OUTGOING,
       {{EVENT_CALL_PROCEEDING}, {EVENT_CALL_RINGING}, {EVENT_CALL_ANSWERED, 200, sdp}, {EVENT_CALL_CLOSED}},
       {"516", "517", "515", "769", "523"},
       kGone,
       {"INVITE", "ACK"}},
      {"outgoing: a retransmitted 2xx is acknowledged again and posts nothing",
       TVKR_Call::DIRECTION_OUTGOING,
       {{EVENT_CALL_ANSWERED, 200, sdp}, {EVENT_CALL_ANSWERED, 200, sdp}},
       {"515", "769"},
       CALL_STATE_CONNECTED,
       {"INVITE", "ACK", "ACK"}},
      {"outgoing: busy, then released by the engine",
       TVKR_Call::DIRECTION_OUTGOING,
       {{EVENT_CALL_RINGING}, {EVENT_CALL_REQUEST_FAILURE, 486}, {EVENT_CALL_RELEASED}},
       {"517", "534 cause=486", "523"},
       kGone,
       {"INVITE"}},
      {"outgoing: a server failure while proceeding stays listed until released",
       TVKR_Call::DIRECTION_OUTGOING,
       {{EVENT_CALL_PROCEEDING}, {EVENT_CALL_SERVER_FAILURE, 503}, {EVENT_CALL_GLOBAL_FAILURE, 603}},
       {"516", "534 cause=503"},
       CALL_STATE_DISCONNECTED,
       {"INVITE"}},
      {"outgoing: a challenge and a redirection change nothing",
       TVKR_Call::DIRECTION_OUTGOING,
       {{EVENT_CALL_REQUEST_FAILURE, 407}, {EVENT_CALL_REQUEST_FAILURE, 401}, {EVENT_CALL_REQUEST_FAILURE, 302}},
       {},
       CALL_STATE_DIALING,
       {"INVITE"}},
      {"outgoing: held and retrieved by re-INVITE",
       TVKR_Call::DIRECTION_OUTGOING,
       {{EVENT_CALL_ANSWERED, 200, sdp}, {kHold}, {EVENT_CALL_ANSWERED, 200, Sdp("127.0.0.1", 40000)}, {kRetrieve},
        {EVENT_CALL_ANSWERED, 200, sdp}},
       {"515", "769", "528", "530", "769"},
       CALL_STATE_CONNECTED,
       {"INVITE", "ACK", "REINVITE", "ACK", "REINVITE", "ACK"}},
      {"incoming: rung, answered by the user, acknowledged, hung up by the peer",
       TVKR_Call::DIRECTION_INCOMING,
       {{EVENT_CALL_INVITE, 0, sdp}, {kAnswer}, {EVENT_CALL_ACKNOWLEDGE, 0, sdp}, {EVENT_CALL_CLOSED}},
       {"512", "514", "769", "523"},
       kGone,
       {"ANSWER 180", "ANSWER 200"}},
      {"incoming: the peer's re-INVITE is answered with this side's SDP, nothing posted",
       TVKR_Call::DIRECTION_INCOMING,
       {{EVENT_CALL_INVITE, 0, sdp}, {kAnswer}, {EVENT_CALL_ACKNOWLEDGE, 0, sdp},
        {EVENT_CALL_REINVITE, 0, Sdp("0.0.0.0", 40000)}},
       {"512", "514", "769"},
       CALL_STATE_CONNECTED,
       {"ANSWER 180", "ANSWER 200", "ANSWER 200"}},
      {"incoming: a failure answer does not end an offered call; the engine's release does",
       TVKR_Call::DIRECTION_INCOMING,
       {{EVENT_CALL_INVITE, 0, sdp}, {EVENT_CALL_REQUEST_FAILURE, 487}, {EVENT_CALL_RELEASED}},
       {"512", "523"},
       kGone,
       {"ANSWER 180"}},
      {"outgoing: a transferred call is hung up once the target rings",
       TVKR_Call::DIRECTION_OUTGOING,
       {{EVENT_CALL_ANSWERED, 200, sdp}, {kMarkForRelease},
        {EVENT_CALL_NOTIFY, 0, "", "message/sipfrag;version=2.0", "SIP/2.0 100 Trying\r\n"},
        {EVENT_CALL_NOTIFY, 0, "", "message/sipfrag;version=2.0", "SIP/2.0 180 Ringing\r\n"}},
       {"515", "769", "523"},
       kGone,
       {"INVITE", "ACK", "BYE"}},
  };
  for (const Script& s : scripts) {
    SCOPED_TRACE(s.name);
    fake_->reset();
    ch().Clear();
    tones_->Clear();
    uint32_t id = 0;
    int32_t cid = 0;
    if (s.direction == TVKR_Call::DIRECTION_OUTGOING) {
      run([&] { ASSERT_EQ(ch().SETUP("201", "", "", "", "", "", 0, id), VKR_RESULT_OK); });
      cid = find(id)->EngineCallId;
    } else {
      cid = 30 + static_cast<int32_t>(transactions_);
    }
    for (const Step& step : s.steps) {
      setSdp(step.sdp);
      switch (step.code) {
        case kAnswer: run([&] { EXPECT_EQ(ch().CONNECT(id, "", 0), VKR_RESULT_OK); }); break;
        case kHold: run([&] { EXPECT_EQ(ch().HOLD(id, false), VKR_RESULT_OK); }); break;
        case kRetrieve: run([&] { EXPECT_EQ(ch().RETRIEVE(id, false), VKR_RESULT_OK); }); break;
        case kMarkForRelease: find(id)->MarkedForRelease = true; break;
        default:
          inject(record(step.code, cid, step));
          if (step.code == EVENT_CALL_INVITE) {
            ASSERT_FALSE(ch().postedFor.empty());
            id = ch().postedFor[0];
          }
      }
    }
    EXPECT_EQ(ch().Posted(), s.events);
    for (uint32_t callId : ch().postedFor) EXPECT_EQ(callId, id);
    auto call = find(id);
    if (s.endState == kGone) EXPECT_FALSE(call);
    else if (!call) ADD_FAILURE() << "the call is gone";
    else EXPECT_EQ(call->State, s.endState);
    EXPECT_EQ(sent(), s.sent);
    // Nothing left sending or receiving once the call is gone.
    if (s.endState == kGone) {
      EXPECT_EQ(fake_->callsOf("_RTP_DeAllocateChannel").size(), fake_->callsOf("_RTP_AllocateChannel").size());
    }
    if (call) run([&] { ch().DISCONNECT(id, 0); });
  }
}

TEST_F(CallEvents, RingingPlaysTheLocalRingBackUntilTheAnswerUnlessEarlyMediaRuns) {
  struct Case { const char* name; std::string earlySdp; bool disabled; std::vector<std::string> tones; };
  for (const Case& c : std::vector<Case>{{"no early media", "", false, {"R", "stop"}},
                                         {"early media", Sdp("127.0.0.1", 40010), false, {}},
                                         {"ring-back disabled", "", true, {}}}) {
    SCOPED_TRACE(c.name);
    AccountOf(ch()).DisableLocalRingTone = c.disabled;
    tones_->Clear();
    uint32_t id = 0;
    run([&] { ASSERT_EQ(ch().SETUP("201", "", "", "", "", "", 0, id), VKR_RESULT_OK); });
    const int32_t cid = find(id)->EngineCallId;
    setSdp(c.earlySdp);
    inject(record(EVENT_CALL_RINGING, cid));
    inject(record(EVENT_CALL_RINGING, cid));  // a second 180 plays nothing more
    EXPECT_EQ(find(id)->State, CALL_STATE_ALERTING);
    setSdp(Sdp("127.0.0.1", 40010));
    inject(record(EVENT_CALL_ANSWERED, cid));
    EXPECT_EQ(find(id)->State, CALL_STATE_CONNECTED);
    EXPECT_EQ(tones_->Played(), c.tones);
    run([&] { ch().DISCONNECT(id, 0); });
  }
}

TEST_F(CallEvents, AnAnswerFollowsTheCallsPendingOperation) {
  const std::string sdp = Sdp("127.0.0.1", 40020);
  struct Case {
    const char* name;
    uint32_t state;
    int32_t direction;
    uint32_t endState;
    std::vector<std::string> events;
  };
  for (const Case& c : std::vector<Case>{
           {"joins the conference", CALL_STATE_HELD | CALL_FLAG_CONFERENCE_RETRIEVE, 1, CALL_STATE_CONFERENCE,
            {"532 detail=66", "769"}},
           {"retrieved", CALL_STATE_HELD | CALL_FLAG_RETRIEVE_PENDING, 1, CALL_STATE_CONNECTED, {"530", "769"}},
           {"held for the conference", CALL_STATE_CONFERENCE | CALL_FLAG_CONFERENCE_HOLD, 1, CALL_STATE_HELD, {}},
           {"held", CALL_STATE_CONNECTED | CALL_FLAG_HOLD_PENDING, 1, CALL_STATE_HELD, {"528"}},
           {"outgoing connected", CALL_STATE_DIALING, 2, CALL_STATE_CONNECTED, {"515", "769"}},
           {"incoming connected", CALL_STATE_ACCEPTED, 1, CALL_STATE_CONNECTED, {"514", "769"}},
           {"connected already", CALL_STATE_CONNECTED, 1, CALL_STATE_CONNECTED, {"769"}}}) {
    SCOPED_TRACE(c.name);
    auto call = dialog(c.state, c.direction);
    fake_->reset();
    ch().Clear();
    ch().mediaApplied = 0;
    setSdp(sdp);
    inject(record(EVENT_CALL_ANSWERED, call->EngineCallId));
    EXPECT_EQ(call->State, c.endState);
    EXPECT_EQ(ch().Posted(), c.events);
    EXPECT_EQ(ch().mediaApplied.load(), 1);  // the peer's SDP is applied once
    EXPECT_EQ(fake_->callsOf("_SIP_UA_CallAcknowledge"),
              std::vector<std::string>{"_SIP_UA_CallAcknowledge\t" + std::to_string(call->EngineCallId + 100)});
    run([&] { ch().DISCONNECT(call->CallID, 0); });
  }
}

TEST_F(CallEvents, TheAnswerIsAcknowledgedAndTheIncomingCallAnsweredEvenWhenTheirCaseFails) {
  // Applying the peer's SDP fails: the answer is still acknowledged and the call connected.
  uint32_t id = 0;
  run([&] { ASSERT_EQ(ch().SETUP("201", "", "", "", "", "", 0, id), VKR_RESULT_OK); });
  fake_->reset();
  ch().failMedia = true;
  inject(record(EVENT_CALL_ANSWERED, find(id)->EngineCallId));
  EXPECT_EQ(sent(), std::vector<std::string>{"ACK"});
  EXPECT_EQ(find(id)->State, CALL_STATE_CONNECTED);
  ch().failMedia = false;

  // Reading the INVITE's other headers fails: the call is still listed, rung and announced.
  fake_->reset();
  ch().Clear();
  setSdp(Sdp("127.0.0.1", 40040));
  ch().failDecoding = true;
  inject(record(EVENT_CALL_INVITE, 41));
  ch().failDecoding = false;
  EXPECT_EQ(sent(), std::vector<std::string>{"ANSWER 180"});
  EXPECT_EQ(ch().Posted(), std::vector<std::string>{"512"});

  // A call the channel cannot list is neither answered nor announced.
  fake_->reset();
  ch().Clear();
  setSdp(Sdp("127.0.0.1", 40040));
  ch().refuseCalls = true;
  inject(record(EVENT_CALL_INVITE, 42));
  ch().refuseCalls = false;
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(ch().Posted().empty());
  TVKR_CallRef none;
  EXPECT_FALSE(ch().FIND_ENGINE_CALL(42, none));

  // A late answer for a call that is gone is not acknowledged by the channel.
  fake_->reset();
  inject(record(EVENT_CALL_ANSWERED, 999));
  EXPECT_TRUE(sent().empty());
}

// The instance that carries presence and messages registers the same account, so a proxy forks every call to it
// too: it turns its copy away with 488 (a 4xx the proxy holds while the other branch rings) and raises nothing.
TEST_F(CallEvents, AChannelWithoutMediaTurnsItsCopyOfACallAway) {
  AccountOf(ch()).DisableMediaLibrary = true;
  setSdp(Sdp("127.0.0.1", 40040));
  inject(record(EVENT_CALL_INVITE, 60));
  EXPECT_EQ(sent(), std::vector<std::string>{"REFUSE 488 304 127.0.0.1 \"Media type not available\""});
  EXPECT_TRUE(ch().Posted().empty());
  TVKR_CallRef none;
  EXPECT_FALSE(ch().FIND_ENGINE_CALL(60, none));
  // The engine's release of that call context finds nothing to remove.
  inject(record(EVENT_CALL_RELEASED, 60));
  EXPECT_TRUE(ch().Posted().empty());
}

// Nothing rings that cannot carry sound: an offer without an audio stream this side can take, or without a codec
// of its own, is refused with 488 and a Warning that says which (RFC 3261 20.43), and no call is made.
TEST_F(CallEvents, AnOfferThatCannotCarrySoundIsRefusedBeforeItRings) {
  const std::string noStream = "304 127.0.0.1 \"Media type not available\"";
  const std::string noCodec = "305 127.0.0.1 \"Incompatible media format\"";
  struct Case {
    const char* name;
    std::string sdp;  // what the engine read of the offer; empty: nothing (garbage)
    std::string sent;
  };
  for (const Case& c : std::vector<Case>{
           {"garbage the engine cannot read", "", "REFUSE 488 " + noStream},
           {"no audio stream", "CONNECTION_INFORMATION\x05" "127.0.0.1\x06", "REFUSE 488 " + noStream},
           {"the audio stream declined (port 0)",
            "CONNECTION_INFORMATION\x05" "127.0.0.1\x06MEDIA_DESCRIPTION\x05" "0:8,\x06"
            "MEDIA_ATTRIBUTES\x05rtpmap:8 PCMA/8000",
            "REFUSE 488 " + noStream},
           {"no address to send to (0.0.0.0)", Sdp("0.0.0.0", 40050), "REFUSE 488 " + noStream},
           {"no connection address", Sdp("", 40050), "REFUSE 488 " + noStream},
           {"a port that is none", Sdp("127.0.0.1", 70000), "REFUSE 488 " + noStream},
           {"only codecs this side lacks",
            "CONNECTION_INFORMATION\x05" "127.0.0.1\x06MEDIA_DESCRIPTION\x05" "40050:18,101,\x06"
            "MEDIA_ATTRIBUTES\x05rtpmap:18 G729/8000,rtpmap:101 telephone-event/8000",
            "REFUSE 488 " + noCodec},
           {"only comfort noise and telephone events", "CONNECTION_INFORMATION\x05" "127.0.0.1\x06MEDIA_DESCRIPTION\x05"
            "40050:13,101,\x06MEDIA_ATTRIBUTES\x05rtpmap:101 telephone-event/8000", "REFUSE 488 " + noCodec},
           {"a static codec without its rtpmap line", "CONNECTION_INFORMATION\x05" "127.0.0.1\x06MEDIA_DESCRIPTION\x05"
            "40050:0,\x06MEDIA_ATTRIBUTES\x05", "ANSWER 180"},
           {"usable", Sdp("127.0.0.1", 40050), "ANSWER 180"}}) {
    SCOPED_TRACE(c.name);
    fake_->reset();
    ch().Clear();
    setSdp(c.sdp);
    const int32_t cid = 70 + static_cast<int32_t>(transactions_);
    inject(record(EVENT_CALL_INVITE, cid));
    EXPECT_EQ(sent(), std::vector<std::string>{c.sent});
    TVKR_CallRef listed;
    const bool rings = c.sent == "ANSWER 180";
    EXPECT_EQ(ch().FIND_ENGINE_CALL(cid, listed), rings);
    EXPECT_EQ(ch().Posted(), rings ? std::vector<std::string>{"512"} : std::vector<std::string>{});
    if (rings) run([&] { ch().DISCONNECT(listed->CallID, 0); });
  }
}

// An INVITE without an offer rings; the answer carries this side's offer, and the peer's answer must come in the
// ACK (RFC 3261 13.2.1): one that can carry the call connects it, one that cannot (none, or no common codec)
// ends the call at once.
TEST_F(CallEvents, AnInviteWithoutAnOfferGetsOursAndItsAckMustAnswer) {
  struct Case {
    const char* name;
    std::string ackSdp;
    std::vector<std::string> events;
    bool connected;
  };
  for (const Case& c : std::vector<Case>{
           {"answered in the ACK", Sdp("127.0.0.1", 40060), {"512", "514", "769"}, true},
           {"no answer in the ACK", "", {"512", "523"}, false},
           {"an answer without a common codec", "CONNECTION_INFORMATION\x05" "127.0.0.1\x06MEDIA_DESCRIPTION\x05"
            "40060:18,\x06MEDIA_ATTRIBUTES\x05rtpmap:18 G729/8000", {"512", "523"}, false}}) {
    SCOPED_TRACE(c.name);
    fake_->reset();
    ch().Clear();
    setSdp("");
    const int32_t cid = 80 + static_cast<int32_t>(transactions_);
    SIP_UA_EVENT invite = record(EVENT_CALL_INVITE, cid);
    invite.Body[0] = 0;
    SetShortText(invite.ContentType, "");
    inject(invite);
    ASSERT_EQ(sent(), std::vector<std::string>{"ANSWER 180"});
    ASSERT_FALSE(ch().postedFor.empty());
    const uint32_t id = ch().postedFor[0];
    run([&] { EXPECT_EQ(ch().CONNECT(id, "", 3), VKR_RESULT_OK); });
    // The answer is an offer of every codec of the list.
    const auto answers = fake_->callsOf("_SIP_UA_CallAnswer");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(base::GetField('\t', answers[1], 2), "200");
    const std::string offer = base::GetField('\t', answers[1], 4);
    EXPECT_NE(offer.find("m=audio "), std::string::npos) << offer;
    EXPECT_NE(offer.find("a=rtpmap:8 PCMA/8000"), std::string::npos) << offer;
    EXPECT_NE(offer.find("a=rtpmap:0 PCMU/8000"), std::string::npos) << offer;
    setSdp(c.ackSdp);
    inject(record(EVENT_CALL_ACKNOWLEDGE, cid));
    EXPECT_EQ(ch().Posted(), c.events);
    auto call = find(id);
    EXPECT_EQ(call != nullptr, c.connected);
    EXPECT_EQ(fake_->callsOf("_SIP_UA_CallTerminate").size(), c.connected ? 0u : 1u);
    if (call) {
      EXPECT_EQ(call->State, CALL_STATE_CONNECTED);
      EXPECT_EQ(call->RemoteRtpPort, 40060);
      run([&] { ch().DISCONNECT(id, 0); });
    }
  }
}

TEST_F(CallEvents, AnIncomingCallCarriesTheCallerTheCalledAndTheSubject) {
  SIP_UA_EVENT r = record(EVENT_CALL_INVITE, 50);
  SetShortText(r.Subject, "urgent");
  setSdp(Sdp("127.0.0.1", 40030));
  inject(r);
  ASSERT_EQ(ch().Posted(), std::vector<std::string>{"512 info=urgent"});
  const TVKR_Event& e = ch().templates[0];
  EXPECT_EQ(ReadShortText(e.CALLING_PARTY_ADDRESS), "alice@far.test");
  EXPECT_NE(ReadShortText(e.CallingPartyDisplay).find("Alice"), std::string::npos);
  EXPECT_EQ(ReadShortText(e.CALLED_PARTY_ADDRESS), "100@example.test");
  auto call = find(ch().postedFor[0]);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->State, CALL_STATE_OFFERING);
  EXPECT_EQ(call->Direction, TVKR_Call::DIRECTION_INCOMING);
  EXPECT_EQ(call->EngineDialogId.load(), 150);
  EXPECT_EQ(call->DialogCallId, "dialog-1@far.test");
  EXPECT_EQ(call->FromTag, "from1");
  EXPECT_EQ(call->ToTag, "to1");
  EXPECT_EQ(call->RemoteContact, "<sip:alice@127.0.0.1:5062>");
  EXPECT_EQ(call->RemoteMediaAddress, "127.0.0.1");
  EXPECT_EQ(call->RemoteRtpPort, 40030);
  EXPECT_EQ(call->SendCodec.substr(0, 5), "PCMA=");
  EXPECT_EQ(call->TelephoneEventPayload, "101");

  // A display name that spells another party's address and tag names nobody: the caller is the bracketed URI's.
  r = record(EVENT_CALL_INVITE, 51);
  SetShortText(r.From, "\"<sip:walter@far.test>;tag=w\" <sip:mallory@far.test:5070>;tag=m1");
  inject(r);
  ASSERT_EQ(ch().Posted().size(), 2u);
  EXPECT_EQ(ReadShortText(ch().templates[1].CALLING_PARTY_ADDRESS), "mallory@far.test");
  EXPECT_EQ(ReadShortText(ch().templates[1].CallingPartyDisplay), "\"<sip:walter@far.test>;tag=w\" ");
  call = find(ch().postedFor[1]);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->RemoteAddress, "mallory@far.test");
  EXPECT_EQ(call->FromTag, "m1");
}

// Whom a call is from decides whether it rings and how it shows: a From that names no address, one the engine had to
// cut (length byte 255: a long display name or parameter leaves the address whole, a long address does not fit),
// or one the decoder fails on, is refused with 400 and raises nothing, never a call from nobody.
TEST_F(CallEvents, AnIncomingCallWithoutAReadableCallerIsRefused) {
  const std::string cut = "<sip:mallory@far.test>;tag=" + std::string(240, 't');
  struct Case {
    const char* what;
    std::string from;
    bool markCut;
    bool failDecoder;
  } cases[] = {
      {"an empty From", "", false, false},
      {"no address", "\"Mallory\" <sip:mallory@far.test", false, false},
      {"two addresses", "<sip:mallory@far.test>, <sip:alice@far.test>", false, false},
      {"a cut From whose start reads as an address", cut, true, false},
      {"a decoder that fails", "<sip:mallory@far.test>;tag=m", false, true},
  };
  int32_t cid = 80;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_->reset();
    ch().Clear();
    SIP_UA_EVENT r = record(EVENT_CALL_INVITE, cid);
    SetShortText(r.From, c.from);
    if (c.markCut) r.From[0] = 255;
    ch().failAddress = c.failDecoder;
    setSdp(Sdp("127.0.0.1", 40050));
    inject(r);
    ch().failAddress = false;
    EXPECT_EQ(sent(), std::vector<std::string>{"ANSWER 400"});
    EXPECT_TRUE(ch().Posted().empty());
    TVKR_CallRef none;
    EXPECT_FALSE(ch().FIND_ENGINE_CALL(cid++, none));
  }
}

TEST_F(CallEvents, RequestsInsideACallOnlyInformTheApplication) {
  auto call = dialog(CALL_STATE_CONNECTED, TVKR_Call::DIRECTION_INCOMING);
  const int32_t cid = call->EngineCallId;
  struct Case { const char* name; int32_t code; Step step; std::vector<std::string> events; };
  for (const Case& c : std::vector<Case>{
           {"redirection text", EVENT_CALL_MESSAGE, {0, 0, "", " text/plain ", "$REDIRECTION:4711\r\nmore"},
            {"522 text=$REDIRECTION:4711\r\nmore", "554 to=4711"}},
           {"redirection key in any case", EVENT_CALL_MESSAGE, {0, 0, "", "TEXT/PLAIN", "$redirection: 4712"},
            {"522 text=$redirection: 4712", "554 to=4712"}},
           {"redirection without a number", EVENT_CALL_MESSAGE, {0, 0, "", "text/plain", "$REDIRECTION:"},
            {"522 text=$REDIRECTION:", "519 display=$REDIRECTION: text=$REDIRECTION:"}},
           {"other plain text", EVENT_CALL_MESSAGE, {0, 0, "", "text/plain", "see you at 5"},
            {"522 text=see you at 5", "519 display=see you at 5 text=see you at 5"}},
           {"other content", EVENT_CALL_MESSAGE, {0, 0, "", "application/json", "$REDIRECTION:4711"},
            {"522 text=$REDIRECTION:4711"}},
           {"empty message", EVENT_CALL_MESSAGE, {0, 0, "", "text/plain", ""}, {"522", "519"}},
           {"REFER", EVENT_CALL_REFER, {0, 0, "", "", "", "<sip:900@premium.test>"},
            {"554 to=<sip:900@premium.test>"}},
           {"INFO with a tone", EVENT_CALL_TOUCH_TONE, {0, 0, "", "application/dtmf-relay", "Signal=5\r\nDuration=160"},
            {"809 info=$DTMF:5"}},
           {"INFO in upper case", EVENT_CALL_TOUCH_TONE, {0, 0, "", "application/dtmf-relay", "SIGNAL=#\nDURATION=100"},
            {"809 info=$DTMF:#"}},
           {"INFO without a tone", EVENT_CALL_TOUCH_TONE, {0, 0, "", "application/dtmf-relay", "Duration=160"}, {}},
           {"NOTIFY of a call not being transferred", EVENT_CALL_NOTIFY,
            {0, 0, "", "message/sipfrag", "SIP/2.0 200 OK"}, {}}}) {
    SCOPED_TRACE(c.name);
    fake_->reset();
    ch().Clear();
    inject(record(c.code, cid, c.step));
    EXPECT_EQ(ch().Posted(), c.events);
    for (uint32_t id : ch().postedFor) EXPECT_EQ(id, call->CallID.load());
    // The channel neither hangs up nor dials on a peer's request.
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(call->State, CALL_STATE_CONNECTED);
  }
  // Without a call nothing is posted.
  ch().Clear();
  inject(record(EVENT_CALL_REFER, 998, {0, 0, "", "", "", "<sip:900@premium.test>"}));
  inject(record(EVENT_CALL_MESSAGE, 998, {0, 0, "", "text/plain", "$REDIRECTION:4711"}));
  EXPECT_TRUE(ch().Posted().empty());
  run([&] { ch().DISCONNECT(call->CallID, 0); });
}

TEST_F(CallEvents, ATransferredCallIsHungUpOnlyWhenTheTargetRingsOrAnswers) {
  struct Case { const char* name; std::string type, fragment; bool marked; bool hungUp; };
  for (const Case& c : std::vector<Case>{
           {"ringing", "message/sipfrag;version=2.0", "SIP/2.0 180 Ringing\r\n", true, true},
           {"answered", "Message/Sipfrag", "SIP/2.0 200 OK\r\nContact: <sip:x@y>\r\n", true, true},
           {"trying", "message/sipfrag", "SIP/2.0 100 Trying", true, false},
           {"refused with a reason holding OK", "message/sipfrag", "SIP/2.0 603 Broken\r\n", true, false},
           {"failed, a header holds RINGING", "message/sipfrag", "SIP/2.0 486 Busy\r\nX-Note: RINGING\r\n", true, false},
           {"not a status line", "message/sipfrag", "INVITE sip:a@b SIP/2.0 OK", true, false},
           {"other content", "text/plain", "SIP/2.0 200 OK", true, false},
           {"not marked", "message/sipfrag", "SIP/2.0 180 Ringing", false, false}}) {
    SCOPED_TRACE(c.name);
    auto call = dialog(CALL_STATE_CONNECTED, TVKR_Call::DIRECTION_OUTGOING);
    call->MarkedForRelease = c.marked;
    fake_->reset();
    inject(record(EVENT_CALL_NOTIFY, call->EngineCallId, {0, 0, "", c.type, c.fragment}));
    EXPECT_EQ(!find(call->CallID), c.hungUp);
    EXPECT_EQ(sent(), c.hungUp ? std::vector<std::string>{"BYE"} : std::vector<std::string>{});
    if (!c.hungUp) run([&] { ch().DISCONNECT(call->CallID, 0); });
  }
}

// A transfer without consultation: the peer's report that the target answered ends the call; a report of the
// target's failure, or the peer's refusal of the REFER, leaves the call talking and tells the application once.
TEST_F(CallEvents, ABlindTransferEndsTheCallWhenTheTargetAnswersAndKeepsItWhenItFails) {
  const std::string sipfrag = "message/sipfrag;version=2.0";
  struct Case {
    const char* name;
    Step report;
    bool hungUp;
    std::vector<std::string> posted;
  };
  for (const Case& c : std::vector<Case>{
           {"trying", {EVENT_CALL_NOTIFY, 0, "", sipfrag, "SIP/2.0 100 Trying\r\n"}, false, {}},
           {"ringing", {EVENT_CALL_NOTIFY, 0, "", sipfrag, "SIP/2.0 180 Ringing\r\n"}, false, {}},
           {"answered", {EVENT_CALL_NOTIFY, 0, "", sipfrag, "SIP/2.0 200 OK\r\n"}, true, {}},
           {"busy", {EVENT_CALL_NOTIFY, 0, "", sipfrag, "SIP/2.0 486 Busy Here\r\n"}, false,
            {"519 cause=486 display=486 Busy Here info=$TRANSFER_FAILED:486 text=486 Busy Here"}},
           {"REFER refused", {EVENT_CALL_REQUEST_FAILURE, 403}, false,
            {"519 cause=403 display=403 info=$TRANSFER_FAILED:403 text=403"}}}) {
    SCOPED_TRACE(c.name);
    auto call = dialog(CALL_STATE_CONNECTED, TVKR_Call::DIRECTION_OUTGOING);
    run([&] { ASSERT_EQ(ch().UNATTENDED_TRANSFER(call->CallID, "200", ""), VKR_RESULT_OK); });
    EXPECT_TRUE(call->TransferPending);
    EXPECT_FALSE(call->MarkedForRelease);
    fake_->reset();
    ch().Clear();
    inject(record(c.report.code, call->EngineCallId, c.report));
    EXPECT_EQ(!find(call->CallID), c.hungUp);
    EXPECT_EQ(sent(), c.hungUp ? std::vector<std::string>{"BYE"} : std::vector<std::string>{});
    std::vector<std::string> posted = ch().Posted();
    if (c.hungUp) posted.erase(std::remove(posted.begin(), posted.end(), "523"), posted.end());
    EXPECT_EQ(posted, c.posted);
    if (c.hungUp) continue;
    EXPECT_EQ(call->State, CALL_STATE_CONNECTED);
    // A failure is told once: a later report changes nothing.
    if (!c.posted.empty()) {
      EXPECT_FALSE(call->TransferPending);
      ch().Clear();
      inject(record(EVENT_CALL_NOTIFY, call->EngineCallId, {0, 0, "", sipfrag, "SIP/2.0 200 OK\r\n"}));
      EXPECT_TRUE(find(call->CallID));
      EXPECT_TRUE(ch().Posted().empty());
    }
    run([&] { ch().DISCONNECT(call->CallID, 0); });
  }
}

TEST_F(CallEvents, APeersHangUpInTheConferenceSplitsItFirst) {
  auto held = dialog(CALL_STATE_HELD, TVKR_Call::DIRECTION_INCOMING);
  auto active = dialog(CALL_STATE_CONNECTED, TVKR_Call::DIRECTION_OUTGOING);
  run([&] { ASSERT_EQ(ch().CONFERENCE_MAKE(held->CallID, active->CallID), VKR_RESULT_OK); });
  setSdp(Sdp("127.0.0.1", 40040));
  inject(record(EVENT_CALL_ANSWERED, held->EngineCallId));
  EXPECT_EQ(held->State, CALL_STATE_CONFERENCE);
  ch().Clear();
  const uint32_t heldId = held->CallID;
  inject(record(EVENT_CALL_CLOSED, held->EngineCallId));
  EXPECT_EQ(ch().Posted(), (std::vector<std::string>{"532 detail=67", "523"}));
  EXPECT_EQ(ch().postedFor, (std::vector<uint32_t>{heldId, heldId}));
  EXPECT_FALSE(find(heldId));
  EXPECT_EQ(active->State, CALL_STATE_CONNECTED);  // out of the mix, talking on
  EXPECT_EQ(active->ConferencePartner.load(), 0u);
  run([&] { ch().DISCONNECT(active->CallID, 0); });
}

// The peer's hang-up changes the call's state under its lock: when that change throws, the lock is free all the
// same, and the next step on the call under it, from another thread that holds the call, runs to its end.
TEST_F(CallEvents, AHangUpWhoseStateChangeThrowsLeavesTheCallFree) {
  auto call = std::make_shared<testing::ThrowingCall>(&ch());
  run([&] {
    call->CallID = ch().NewCallID();
    call->Direction = TVKR_Call::DIRECTION_INCOMING;
    call->SET_CALL_STATE(CALL_STATE_CONNECTED);
    call->EngineCallId = 77;
    call->EngineDialogId = 177;
    ASSERT_NE(ch().ADD_CALL(call), 0u);
  });
  call->Throws = 1;
  inject(record(EVENT_CALL_CLOSED, 77));
  EXPECT_EQ(call->Throws.load(), 0);
  EXPECT_FALSE(find(call->CallID));
  EXPECT_TRUE(testsupport::endsOnAnotherThread([call] {
    TVKR_Call::Hold hold(*call);
    call->SET_CALL_STATE(CALL_STATE_IDLE);
  }));
}

TEST_F(CallEvents, UnknownCodesStatisticsAndAChannelBeingFreedOnlyLog) {
  const int32_t savedLevel = ChannelLogLevel;
  ChannelLogLevel = 5;
  testing::LogCapture log;
  for (int32_t code : std::initializer_list<int32_t>{EVENT_CALL_NO_ANSWER, EVENT_CALL_REDIRECTED, EVENT_CALL_CANCELLED, EVENT_CALL_TIMEOUT,
                       EVENT_MESSAGE_REDIRECTED, 4242})
    inject(record(code, 60));
  for (const char* hex : {"00000119", "0000011A", "0000011D", "0000011E", "00000304", "00001092"})
    EXPECT_EQ(log.linesWith("UNKNOWN_MESSAGE\t" + std::string(hex)).size(), 1u) << hex;

  inject(record(EVENT_RTCP_STATISTICS, 0, {0, 0, "", "", "RTCP:1000, 50,2000,100,12,3,7,1,4"}));
  for (const char* line : {"BYTES_RECEIVED: 1000", "PACKETS_RECEIVED: 50", "PACKETS_SEND: 100", "RTT: 12",
                           "CUMULATIVE_LOST: 3", "EXTERNAL_MAX: 7", "FRACTION_LOST: 1", "JITTER: 4"})
    EXPECT_EQ(log.linesWith(line).size(), 1u) << line;
  // A hostile statistics body: fewer fields, no colon, a body that fills the record.
  inject(record(EVENT_RTCP_STATISTICS, 0, {0, 0, "", "", "RTCP:1"}));
  inject(record(EVENT_RTCP_STATISTICS, 0, {0, 0, "", "", std::string(2047, ',')}));
  EXPECT_EQ(log.linesWith("JITTER: ").size(), 2u);

  // A failure answer for no call writes the detail line only; a 302 writes its own.
  auto call = dialog(CALL_STATE_DIALING, TVKR_Call::DIRECTION_OUTGOING);
  inject(record(EVENT_CALL_REQUEST_FAILURE, call->EngineCallId, {0, 302}));
  EXPECT_EQ(log.linesWith("MOVED_TEMPORARILY").size(), 1u);
  EXPECT_EQ(call->State, CALL_STATE_DIALING);
  inject(record(EVENT_CALL_CLOSED, 997));
  EXPECT_EQ(log.linesWith("CALL_NOT_FOUND\tCID: 997").size(), 1u);
  EXPECT_TRUE(ch().Posted().empty());

  // Records that reach a channel being freed are dropped with a warning.
  ChannelLogLevel = 1;
  ch().MarkAsDestroying();
  inject(record(EVENT_CALL_INVITE, 61));
  EXPECT_EQ(log.linesWith("DESTROYING").size(), 1u);
  TVKR_CallRef none;
  EXPECT_FALSE(ch().FIND_ENGINE_CALL(61, none));
  EXPECT_TRUE(fake_->callsOf("_SIP_UA_CallAnswer").empty());
  ChannelLogLevel = savedLevel;
}

TEST_F(CallEvents, HostileRecordsForALiveCallDoNoHarm) {
  // Every text field and the body filled to the last byte (no terminating zero, length bytes of 255 or random),
  // for each call event code and a call the records name; then the channel still takes a normal call.
  std::mt19937 random(4711);
  for (int round = 0; round < 3; ++round) {
    for (int32_t code : std::initializer_list<int32_t>{
             EVENT_CALL_INVITE, EVENT_CALL_REINVITE, EVENT_CALL_PROCEEDING, EVENT_CALL_RINGING, EVENT_CALL_ANSWERED,
             EVENT_CALL_ACKNOWLEDGE, EVENT_CALL_REQUEST_FAILURE, EVENT_CALL_REFER, EVENT_CALL_MESSAGE,
             EVENT_CALL_TOUCH_TONE, EVENT_RTCP_STATISTICS, EVENT_CALL_NOTIFY, EVENT_CALL_CLOSED}) {
      SCOPED_TRACE(code);
      auto call = dialog(CALL_STATE_DIALING, TVKR_Call::DIRECTION_OUTGOING);
      call->MarkedForRelease = true;
      SIP_UA_EVENT r;
      auto* bytes = reinterpret_cast<uint8_t*>(&r);
      for (size_t i = 0; i < sizeof r; ++i)
        bytes[i] = round == 0 ? 0xFF : static_cast<uint8_t>(random() % 3 == 0 ? ':' : random());
      r.Size = SIP_UA_EVENT_SIZE;
      r.Code = code;
      r.Cid = call->EngineCallId;
      r.Status = round == 2 ? 486 : -1;
      setSdp(std::string(3000, '\x06'));
      inject(r);
      if (auto left = find(call->CallID)) run([&] { ch().DISCONNECT(left->CallID, 0); });
    }
  }
  setSdp(Sdp("127.0.0.1", 40050));
  ch().Clear();
  inject(record(EVENT_CALL_INVITE, 70));
  EXPECT_EQ(ch().Posted(), std::vector<std::string>{"512"});
}

}  // namespace
}  // namespace callcontrol
