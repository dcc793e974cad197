// The SIP channel's call operations against the fake engine library: the exact engine and media calls each
// operation makes, the call states it leaves, the events it posts, and the follow-up call that waits (by its
// CallID) for another call to be held or released.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Fields.h"
#include "callcontrol/tests/ComponentState.h"
#include "callcontrol/account/tests/AccountTestChannel.h"
#include "callcontrol/sip/SipCall.h"
#include "callcontrol/tests/OpsChannel.h"
#include "callcontrol/tests/ThrowingCall.h"
#include "testsupport/WaitUntil.h"
#include "testsupport/OwnerThread.h"
#include "testsupport/fakeengine/FakeEngineControl.h"

namespace callcontrol {
namespace {

// Drives the channel's public call methods and checks them from three sides: the texts the fake
// engine recorded, the state left in the call objects, and the events the channel posted. Most
// tests put a call directly into the state they need, run one operation and, where a peer would
// confirm, set the confirmed state by hand. The fake engine's record and its preset results last
// until reset, so tests reset it between steps. The helpers find a call by ID, count the listed
// calls, build a ready dialog and pick one argument out of a recorded engine call.
class CallOps : public OpsChannelTest {
 protected:
  // Null when the call is no longer listed, which the release tests rely on.
  std::shared_ptr<TVKR_SIP_Call> find(uint32_t id) {
    return std::dynamic_pointer_cast<TVKR_SIP_Call>(ch().FindCallById(id));
  }
  size_t listed() {
    size_t n = 0;
    // The predicate refuses each call, so the search runs through the whole list and the counter
    // ends at its length.
    ch().FindLastCall([&](const TVKR_Call&) { ++n; return false; });
    return n;
  }
  // A listed call with its dialog, in State, with an open media channel when Media is set.
  std::shared_ptr<TVKR_SIP_Call> dialog(uint32_t State, bool Media = true) {
    auto call = ch().CREATE_CALL(State, TVKR_Call::DIRECTION_INCOMING);
    // The three engine numbers come from separate ranges, 10 to 59, 60 to 109 and 110 to 159, so
    // an operation that passes the wrong one is noticed. A CallID of 53 gives 13, 63 and 113.
    call->EngineCallId = 10 + static_cast<int32_t>(call->CallID.load() % 50);
    call->EngineDialogId = 60 + static_cast<int32_t>(call->CallID.load() % 50);
    call->EngineTransactionId = 110 + static_cast<int32_t>(call->CallID.load() % 50);
    call->SendCodec = "PCMA=8/8000";
    call->TelephoneEventPayload = "101";
    call->LocalRtpPort = 7078;
    call->LocalMediaAddress = "127.0.0.1";
    EXPECT_NE(ch().ADD_CALL(call), 0u);
    // Opening the channel is itself recorded by the fake engine, so tests that count engine calls
    // reset it after this.
    if (Media) call->MediaChannel = ch().RTP_OPEN_CHANNEL(call.get());
    return call;
  }
  // The field of the only recorded call of the export (-1: the whole text); the binding hands an empty text to
  // the engine as null.
  std::string arg(const std::string& name, int field) {
    auto calls = fake_->callsOf(name);
    // No call, or more than one, gives a text such as "count 2", which matches no expected
    // argument and shows the number in the failure message.
    if (calls.size() != 1) return "count " + std::to_string(calls.size());
    // Fields are split at tabs and the export's name comes first, so field 1 is the first
    // argument: "_RTP_AUDIO_Stop\t3" gives "3".
    return field < 0 ? calls[0] : base::GetField('\t', calls[0], field);
  }

};

// Pins how short targets become SIP addresses. A bare number gets a host, a target with its own
// host keeps it, a dotted address is taken as the host itself, and text already in angle brackets
// passes unchanged. Local addresses also get a quoted display name, which falls back to the
// address or the user.
TEST_F(CallOps, AddressCompletion) {
  struct Case { std::string target, host, domain, expected; };
  for (const Case& c : std::vector<Case>{
           {" 201 ", "", "example.test", "<sip:201@example.test>"},
           {"201", "pbx.test", "", "<sip:201@pbx.test>"},
           {"201", "", "", "<sip:201@example.test>"},  // the proxy is the default host
           {"bob@far.test", "", "example.test", "<sip:bob@far.test>"},
           {"10.0.0.5", "", "example.test", "<sip:10.0.0.5>"},
           {"<sip:x@y>;tag=1", "", "example.test", "<sip:x@y>;tag=1"},
           {"   ", "", "example.test", ""}}) {
    AccountOf(ch()).RegisteredDomain = c.domain;
    // Starts with old text so that the blank target in the last row proves the output is cleared
    // and not just left alone.
    std::string out = "stale";
    ch().SIP_COMPLETE_REMOTE_ADDRESS(c.target, c.host, out);
    EXPECT_EQ(out, c.expected) << c.target;
  }
  struct Local { std::string user, display, host, expected; };
  // The row with a lone @ has neither user nor host: the result is the local address without a
  // display name. The rows for 300 use the domain example.test that the last remote case left in
  // the account.
  for (const Local& c : std::vector<Local>{
           {"alice@home.test", " Alice ", "", "\"Alice\"<sip:alice@home.test>"},
           {"alice@home.test", "", "", "\"alice@home.test\"<sip:alice@home.test>"},
           {"", "", "", "\"100@example.test\"<sip:100@example.test>"},  // the registered address
           {"@", "", "", "<sip:127.0.0.1>"},
           {"300", "Desk", "pbx.test", "\"Desk\"<sip:300@pbx.test>"},
           {"300", "", "", "\"300\"<sip:300@example.test>"}}) {
    std::string out;
    ch().SIP_COMPLETE_LOCAL_ADDRESS(c.user, c.display, out, c.host);
    EXPECT_EQ(out, c.expected) << c.user;
  }
}

// Three proxies against the domain example.test: the same name in other letter case, a different
// host, and none. Only the different host may appear as a route in the INVITE.
TEST_F(CallOps, SetupInvitesWithARouteOnlyWhenTheProxyIsNotTheDomain) {
  struct Case { std::string proxy, route; };
  for (const Case& c : std::vector<Case>{{"EXAMPLE.test", ""}, {"proxy.test", "<sip:proxy.test>"}, {"", ""}}) {
    // Each round needs a fresh record, because arg accepts exactly one INVITE.
    fake_->reset();
    AccountOf(ch()).RegisteredProxy = c.proxy;
    uint32_t id = 0;
    ASSERT_EQ(ch().SETUP("201", "", "", "", "", "", 0, id), VKR_RESULT_OK) << c.proxy;
    auto call = find(id);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->State, CALL_STATE_DIALING);
    EXPECT_EQ(call->Direction, TVKR_Call::DIRECTION_OUTGOING);
    EXPECT_GT(call->EngineCallId.load(), 0);
    EXPECT_TRUE(call->ReceiveStarted.load());
    EXPECT_EQ(arg("_SIP_UA_Invite", 1), "<sip:201@example.test>");
    EXPECT_EQ(arg("_SIP_UA_Invite", 2), "\"100@example.test\"<sip:100@example.test>");
    EXPECT_EQ(arg("_SIP_UA_Invite", 3), "(null)");
    EXPECT_EQ(arg("_SIP_UA_Invite", 4), c.route.empty() ? "(null)" : c.route);
    EXPECT_EQ(arg("_SIP_UA_Invite", 5), "application/sdp");
    const std::string offer = arg("_SIP_UA_Invite", 6);
    EXPECT_NE(offer.find("c=IN IP4 127.0.0.1"), std::string::npos) << offer;
    // The offered port is compared with the call's own and, below, with the one given to the media
    // library; a difference would send the peer's audio to a port nobody listens on.
    EXPECT_NE(offer.find("m=audio " + std::to_string(call->LocalRtpPort) + " "), std::string::npos) << offer;
    EXPECT_EQ(arg("_RTP_RX_SetPort", 2), std::to_string(call->LocalRtpPort));
    EXPECT_EQ(fake_->callsOf("_RTP_RX_Start").size(), 1u);
  }
}

// A call's SDP offers the address its signalling leaves from toward the first hop (the proxy, else the called
// host; for an answer, the hop the INVITE came from), not the first interface's: 127.0.0.1 for a hop on loopback
// here. A hop by name is not looked up: the channel's own address stands in.
TEST_F(CallOps, CallsOfferTheAddressTheirFirstHopIsReachedFrom) {
  // An address the loopback lookup cannot return, so an offer that contains it shows that the
  // fallback was used.
  ch().LocalAddress = "203.0.113.9";
  struct Case { std::string proxy, destination, address; };
  for (const Case& c : std::vector<Case>{{"", "sip:201@127.0.0.1:5090", "127.0.0.1"},
                                         {"127.0.0.1:5070", "201", "127.0.0.1"},
                                         {"", "201", "203.0.113.9"}}) {
    fake_->reset();
    AccountOf(ch()).RegisteredProxy = c.proxy;
    uint32_t id = 0;
    ASSERT_EQ(ch().SETUP(c.destination, "", "", "", "", "", 0, id), VKR_RESULT_OK) << c.destination;
    // The line end belongs to the search text, so a longer address that merely begins the same way
    // does not match.
    EXPECT_NE(arg("_SIP_UA_Invite", 6).find("c=IN IP4 " + c.address + "\r\n"), std::string::npos)
        << c.proxy << " " << c.destination << ": " << arg("_SIP_UA_Invite", 6);
  }
  // The same struct is used again for answers; here destination holds the Via header of the
  // incoming INVITE.
  for (const Case& c : std::vector<Case>{{"", "SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK1;rport", "127.0.0.1"},
                                         {"", "SIP/2.0/UDP pbx.example.test;branch=z9hG4bK2", "203.0.113.9"}}) {
    fake_->reset();
    auto call = dialog(CALL_STATE_OFFERING, false);
    call->RemoteVia = c.destination;
    ASSERT_EQ(ch().CONNECT(call->CallID, "", 3), VKR_RESULT_OK);
    EXPECT_NE(arg("_SIP_UA_CallAnswer", 4).find("c=IN IP4 " + c.address + "\r\n"), std::string::npos)
        << c.destination << ": " << arg("_SIP_UA_CallAnswer", 4);
  }
}

// Fails SETUP at three depths: at the INVITE after one port try, at the port after all 50 tries,
// and at the address before any media is touched. Each time the ID is cleared, no call stays
// listed and no event is posted.
TEST_F(CallOps, AFailedSetupLeavesNoCallAndFreesItsMedia) {
  struct Case { const char* name; std::string destination; std::string failing; int32_t value; size_t portTries; };
  for (const Case& c : std::vector<Case>{{"engine refuses", "201", "_SIP_UA_Invite", -1, 1},
                                         {"no receive port", "201", "_RTP_RX_SetPort", 0, 50},
                                         {"empty destination", " ", "", 0, 0}}) {
    fake_->reset();
    if (!c.failing.empty()) fake_->setResult(c.failing, c.value);
    // A value that cannot be mistaken for a cleared one, so the check for 0 proves that SETUP
    // wrote it.
    uint32_t id = 77;
    EXPECT_EQ(ch().SETUP(c.destination, "", "", "", "", "", 0, id), VKR_RESULT_FAILED) << c.name;
    EXPECT_EQ(id, 0u) << c.name;
    EXPECT_EQ(listed(), 0u) << c.name;
    EXPECT_EQ(fake_->callsOf("_RTP_RX_SetPort").size(), c.portTries) << c.name;
    // Equal counts mean that each media channel opened on the way to the failure was closed again;
    // for the empty destination both are 0.
    EXPECT_EQ(fake_->callsOf("_RTP_DeAllocateChannel").size(), fake_->callsOf("_RTP_AllocateChannel").size())
        << c.name;
    if (c.failing == "_RTP_RX_SetPort") {
      EXPECT_TRUE(fake_->callsOf("_SIP_UA_Invite").empty());
    }
    EXPECT_TRUE(ch().Posted().empty()) << c.name;  // the application never learnt of the call
  }
}

// Receive ports another program holds are passed over, for calls made and calls answered, and the port offered
// or answered is the one that was set.
TEST_F(CallOps, CallsTakeTheNextFreeReceivePortWhenTheFirstAreTaken) {
  // Local ports advance in steps of five, so the outgoing call is refused three times and gets
  // 15020 on its fourth try.
  for (int port : {15005, 15010, 15015, 15025}) fake_->setResult("_RTP_RX_SetPort:" + std::to_string(port), 0);
  uint32_t id = 0;
  ASSERT_EQ(ch().SETUP("201", "", "", "", "", "", 0, id), VKR_RESULT_OK);
  auto out = find(id);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->LocalRtpPort, 15020);
  EXPECT_TRUE(out->ReceiveStarted.load());
  EXPECT_EQ(fake_->callsOf("_RTP_RX_SetPort").size(), 4u);
  EXPECT_NE(arg("_SIP_UA_Invite", 6).find("m=audio 15020 "), std::string::npos) << arg("_SIP_UA_Invite", 6);

  // Without a media channel, so that CONNECT has to draw its own port instead of keeping the 7078
  // from dialog.
  auto in = dialog(CALL_STATE_OFFERING, false);
  fake_->reset();
  // The sequence goes on where the outgoing call stopped: 15025 and 15030 are refused and 15035 is
  // taken.
  for (int port : {15025, 15030}) fake_->setResult("_RTP_RX_SetPort:" + std::to_string(port), 0);
  EXPECT_EQ(ch().CONNECT(in->CallID, "", 3), VKR_RESULT_OK);
  EXPECT_EQ(in->LocalRtpPort, 15035);
  EXPECT_TRUE(in->ReceiveStarted.load());
  EXPECT_NE(arg("_SIP_UA_CallAnswer", 4).find("m=audio 15035 "), std::string::npos);
}

// Leads one incoming call through accept, a rejection the engine takes, one it refuses, the
// answer, and a late second answer. This works on a single call because REJECT leaves the state as
// it was.
TEST_F(CallOps, AcceptRejectAndAnswerAnIncomingCall) {
  auto call = dialog(CALL_STATE_OFFERING, false);
  EXPECT_EQ(ch().ACCEPT(call->CallID, ""), VKR_RESULT_OK);
  EXPECT_EQ(call->State, CALL_STATE_ACCEPTED);
  // The call is no longer offering, and that is reported differently from an unknown ID.
  EXPECT_EQ(ch().ACCEPT(call->CallID, ""), VKR_RESULT_WRONG_STATE);
  EXPECT_EQ(ch().ACCEPT(9999, ""), VKR_RESULT_FAILED);
  EXPECT_TRUE(fake_->calls().empty());  // accepting sends nothing

  const std::string tid = std::to_string(call->EngineTransactionId.load());
  EXPECT_EQ(ch().REJECT(call->CallID, 0x15, "busy"), VKR_RESULT_OK);
  EXPECT_EQ(arg("_SIP_UA_CallAnswer", 1), tid);
  EXPECT_EQ(arg("_SIP_UA_CallAnswer", 2), "486");  // whatever the cause
  fake_->reset();
  fake_->setResult("_SIP_UA_CallAnswer", -1);
  EXPECT_EQ(ch().REJECT(call->CallID, 0, ""), VKR_RESULT_FAILED);

  fake_->reset();
  call->SendCodec.clear();  // the answer is built from the offer's codecs when the peer's codec is not known
  // Cleared so that the port found in the answer must come from CONNECT itself.
  call->LocalRtpPort = 0;
  EXPECT_EQ(ch().CONNECT(call->CallID, "", 5), VKR_RESULT_OK);
  EXPECT_NE(call->MediaChannel.load(), -1);
  EXPECT_TRUE(call->ReceiveStarted.load());
  EXPECT_EQ(call->CallType, 5);
  EXPECT_EQ(call->State, CALL_STATE_ACCEPTED);  // the answering bit is gone again
  EXPECT_EQ(arg("_SIP_UA_CallAnswer", 1), tid);
  EXPECT_EQ(arg("_SIP_UA_CallAnswer", 2), "200");
  EXPECT_EQ(arg("_SIP_UA_CallAnswer", 3), "application/sdp");
  EXPECT_NE(arg("_SIP_UA_CallAnswer", 4).find("m=audio " + std::to_string(call->LocalRtpPort)), std::string::npos);
  // The payload type for touch tones is the number from the call's text field, which dialog set to
  // "101".
  EXPECT_EQ(arg("_RTP_SetTouchTonePayloadTypeID", 2), "101");

  // Set on the call directly, so that nothing but the state changes before the next check.
  call->SET_CALL_STATE(CALL_STATE_CONNECTED);
  fake_->reset();
  // A connected call must not be answered again, and the engine must not even be asked.
  EXPECT_EQ(ch().CONNECT(call->CallID, "", 3), VKR_RESULT_FAILED);
  EXPECT_TRUE(fake_->callsOf("_SIP_UA_CallAnswer").empty());
}

// Whether the engine accepts or refuses the termination, the call leaves the list, its media
// closes and one release is posted. Only the returned result differs.
TEST_F(CallOps, DisconnectReleasesOnceAndRemovesTheCallEvenWhenTheEngineRefuses) {
  struct Case { const char* name; int32_t terminate; uint32_t result; };
  // The fake's terminate export returns 0 for success and another value for a refusal.
  for (const Case& c : std::vector<Case>{{"accepted", 0, VKR_RESULT_OK}, {"refused", 1, VKR_RESULT_REFUSED}}) {
    fake_->reset();
    ch().posted.clear();
    fake_->setResult("_SIP_UA_CallTerminate", c.terminate);
    auto call = dialog(CALL_STATE_CONNECTED);
    // Copied because the ID is needed for the checks after the call has been removed.
    const uint32_t id = call->CallID;
    const std::string expected = "_SIP_UA_CallTerminate\t" + std::to_string(call->EngineCallId.load()) + "\t" +
                                 std::to_string(call->EngineDialogId.load());
    EXPECT_EQ(ch().DISCONNECT(id, 0), c.result) << c.name;
    EXPECT_EQ(arg("_SIP_UA_CallTerminate", -1), expected) << c.name;
    EXPECT_FALSE(find(id)) << c.name;
    // The test's own reference keeps the object alive, so the cleared channel can still be read
    // after the removal.
    EXPECT_EQ(call->MediaChannel.load(), -1) << c.name;
    // A posted event reads as code, CallID and text, separated by colons; 523 is the release that
    // REMOVE_CALL posts, here with an empty text.
    EXPECT_EQ(ch().Posted(), std::vector<std::string>{"523:" + std::to_string(id) + ":"}) << c.name;
  }
  // Already disconnecting: nothing is sent, and the call stays for its own release.
  fake_->reset();
  auto going = dialog(CALL_STATE_DISCONNECTING, false);
  EXPECT_EQ(ch().DISCONNECT(going->CallID, 0), VKR_RESULT_OK);
  EXPECT_TRUE(fake_->callsOf("_SIP_UA_CallTerminate").empty());
  EXPECT_EQ(ch().DISCONNECT(9999, 0), VKR_RESULT_FAILED);
}

// REMOVE_CALL is called without a hang-up before it, as for a call that ended some other way. The
// recorded file's name must travel in the release event's text.
TEST_F(CallOps, TheReleaseCarriesTheRecordedFileName) {
  auto call = dialog(CALL_STATE_CONNECTED, false);
  call->RecordFileName = "/tmp/call.wav";
  const uint32_t id = call->CallID;
  TVKR_CallRef ref = call;
  ch().REMOVE_CALL(ref);
  EXPECT_EQ(ch().Posted(), std::vector<std::string>{"523:" + std::to_string(id) + ":$FILE_NAME:/tmp/call.wav"});
  EXPECT_EQ(listed(), 0u);
}

// In this mode a local hold stays on this side: the call's audio stops, a file plays into its
// channel, and the peer gets no re-INVITE for the hold or the retrieve.
TEST_F(CallOps, LocalHoldPlaysMusicOnHoldAndRetrievesWithoutARequest) {
  AccountOf(ch()).ProtocolMode = 2;
  // The music on hold ships in the program folder.
  const std::filesystem::path music = std::filesystem::path(testing::ProgramFolder()) / "HOLD.WAV";
  const bool shipped = std::filesystem::exists(music);
  // A stub is enough, since the fake engine only records the path it is given.
  if (!shipped) std::ofstream(music) << "RIFF";
  // A destructor does the cleanup because a failed ASSERT returns early from the test. A file that
  // was there before is kept.
  struct Cleanup {
    std::filesystem::path path;
    bool keep;
    ~Cleanup() { if (!keep) std::filesystem::remove(path); }
  } cleanup{music, shipped};
  auto call = dialog(CALL_STATE_CONNECTED);
  const std::string channel = std::to_string(call->MediaChannel.load());
  // Drops the record of opening the media channel, so that what follows contains the hold's calls
  // alone.
  fake_->reset();
  EXPECT_EQ(ch().HOLD(call->CallID, true), VKR_RESULT_OK);
  EXPECT_EQ(call->State, CALL_STATE_HELD);
  EXPECT_EQ(arg("_RTP_AUDIO_Stop", -1), "_RTP_AUDIO_Stop\t" + channel);
  EXPECT_EQ(arg("_RTP_AUDIO_MicrophoneMute", 1), channel);
  EXPECT_EQ(arg("_RTP_StartPlayFile", 1), channel);
  EXPECT_EQ(arg("_RTP_StartPlayFile", 2), testing::ProgramFolder() + "/HOLD.WAV");
  EXPECT_EQ(arg("_RTP_StartPlayFile", 3), "1");
  EXPECT_TRUE(fake_->callsOf("_SIP_UA_ReInvite").empty());
  // The held call must also be found by state, which needs a State without pending flags.
  TVKR_CallRef held;
  ASSERT_TRUE(ch().FIND_HELD_CALL(held));
  EXPECT_EQ(held, call);

  fake_->reset();
  EXPECT_EQ(ch().RETRIEVE(call->CallID, true), VKR_RESULT_OK);
  EXPECT_EQ(call->State, CALL_STATE_CONNECTED);
  EXPECT_EQ(fake_->callsOf("_RTP_StopPlayFile").size(), 1u);
  EXPECT_EQ(fake_->callsOf("_RTP_AUDIO_Start").size(), 1u);
  EXPECT_TRUE(fake_->callsOf("_SIP_UA_ReInvite").empty());
  const std::string id = std::to_string(call->CallID.load());
  // Both events are posted at once, hold before retrieve, as there is no answer from a peer to
  // wait for.
  EXPECT_EQ(ch().Posted(), (std::vector<std::string>{"528:" + id + ":", "530:" + id + ":"}));
  EXPECT_FALSE(ch().FIND_HELD_CALL(held));
}

// With a re-INVITE the base state stays as it is and a pending flag marks the request until the
// peer answers. If the engine refuses to send it, the flag has to go again.
TEST_F(CallOps, HoldAndRetrieveByReInviteSetAndUndoTheirPendingBits) {
  AccountOf(ch()).ProtocolMode = 1;  // a local hold still goes to the peer in this mode
  auto call = dialog(CALL_STATE_CONNECTED);
  const std::string did = std::to_string(call->EngineDialogId.load());
  EXPECT_EQ(ch().HOLD(call->CallID, true), VKR_RESULT_OK);
  EXPECT_EQ(call->State, CALL_STATE_CONNECTED | CALL_FLAG_HOLD_PENDING);
  EXPECT_EQ(arg("_SIP_UA_ReInvite", 1), did);
  EXPECT_NE(arg("_SIP_UA_ReInvite", 2).find("c=IN IP4 0.0.0.0"), std::string::npos);
  EXPECT_TRUE(ch().Posted().empty());  // the peer's answer confirms

  // Stands in for the peer's answer to the hold, and clears the pending flag along with the old
  // state.
  call->SET_CALL_STATE(CALL_STATE_HELD);
  fake_->reset();
  EXPECT_EQ(ch().RETRIEVE(call->CallID, false), VKR_RESULT_OK);
  EXPECT_EQ(call->State, CALL_STATE_HELD | CALL_FLAG_RETRIEVE_PENDING);
  EXPECT_NE(arg("_SIP_UA_ReInvite", 2).find("c=IN IP4 127.0.0.1"), std::string::npos);

  // Runs HOLD from connected and RETRIEVE from held, both with the re-INVITE refused, and expects
  // the exact starting state afterwards.
  for (uint32_t start : {CALL_STATE_CONNECTED, CALL_STATE_HELD}) {
    call->State = start;
    fake_->reset();
    fake_->setResult("_SIP_UA_ReInvite", -1);
    const uint32_t r = start == CALL_STATE_HELD ? ch().RETRIEVE(call->CallID, false) : ch().HOLD(call->CallID, false);
    EXPECT_EQ(r, VKR_RESULT_REFUSED);
    EXPECT_EQ(call->State, start);
  }
  // A transferred call is not taken back.
  fake_->reset();
  // The loop left the call held and the reset lifted the refusal, so the mark alone can make this
  // retrieve fail.
  call->MarkedForRelease = true;
  EXPECT_EQ(ch().RETRIEVE(call->CallID, false), VKR_RESULT_FAILED);
  EXPECT_TRUE(fake_->callsOf("_SIP_UA_ReInvite").empty());
}

// The application has the second call's ID at once, while its INVITE waits until the first call is
// on hold. The first call carries that ID in PendingCall, and reaching held uses it up.
TEST_F(CallOps, ConsultationDialsOnceTheActiveCallIsHeld) {
  auto a = dialog(CALL_STATE_CONNECTED);
  uint32_t b = 0;
  ASSERT_EQ(ch().CONSULTATION(a->CallID, "202", "", "", "", "", b), VKR_RESULT_OK);
  ASSERT_NE(b, 0u);
  EXPECT_EQ(find(b)->State, CALL_STATE_CONSULTATION_REQUESTED);
  EXPECT_EQ(a->State, CALL_STATE_CONNECTED | CALL_FLAG_HOLD_PENDING);
  EXPECT_TRUE(fake_->callsOf("_SIP_UA_Invite").empty());
  // The hold confirmation (from the peer's answer) dials the consulted party.
  ch().VKRD_SIP_SET_CALL_STATE(*a, CALL_STATE_HELD);
  EXPECT_EQ(arg("_SIP_UA_Invite", 1), "<sip:202@example.test>");
  EXPECT_EQ(find(b)->State, CALL_STATE_DIALING);
  // Cleared, so a later hold of the first call does not dial the consulted party again.
  EXPECT_EQ(a->PendingCall.load(), 0u);
}

// Releasing the second call does not touch the ID noted in the first one. When the hold is
// confirmed, the lookup finds nothing and the first call is simply held.
TEST_F(CallOps, AConsultationCallReleasedBeforeTheHoldIsConfirmedIsNotDialled) {
  auto a = dialog(CALL_STATE_CONNECTED);
  uint32_t b = 0;
  ASSERT_EQ(ch().CONSULTATION(a->CallID, "202", "", "", "", "", b), VKR_RESULT_OK);
  EXPECT_EQ(ch().DISCONNECT(b, 0), VKR_RESULT_OK);
  EXPECT_FALSE(find(b));
  ch().VKRD_SIP_SET_CALL_STATE(*a, CALL_STATE_HELD);
  EXPECT_TRUE(fake_->callsOf("_SIP_UA_Invite").empty());
  EXPECT_EQ(a->State, CALL_STATE_HELD);
}

// The hold is the first step on the wire, so its refusal must undo the whole consultation: the new
// ID is cleared, the second call is gone without an event, and the first call waits for nothing.
TEST_F(CallOps, AConsultationWhoseHoldIsRefusedLeavesNoSecondCall) {
  auto a = dialog(CALL_STATE_CONNECTED);
  fake_->setResult("_SIP_UA_ReInvite", -1);
  // Starts nonzero so that the check for 0 shows CONSULTATION cleared it.
  uint32_t b = 5;
  EXPECT_EQ(ch().CONSULTATION(a->CallID, "202", "", "", "", "", b), VKR_RESULT_FAILED);
  EXPECT_EQ(b, 0u);
  EXPECT_EQ(listed(), 1u);
  // An ID left here would be looked up at the next hold or release of the first call.
  EXPECT_EQ(a->PendingCall.load(), 0u);
  EXPECT_TRUE(ch().Posted().empty());
  // A held call cannot consult.
  a->SET_CALL_STATE(CALL_STATE_HELD);
  EXPECT_EQ(ch().CONSULTATION(a->CallID, "202", "", "", "", "", b), VKR_RESULT_FAILED);
}

// Covers the three kinds of follow-up that need no new call: retrieving a held call after a hold,
// retrieving it after a release, and answering an offered call after a hold.
TEST_F(CallOps, AlternateAndReconnectRunTheOtherCallOnceThisOneIsHeldOrGone) {
  auto a = dialog(CALL_STATE_CONNECTED);
  auto b = dialog(CALL_STATE_HELD);
  const std::string bDialog = std::to_string(b->EngineDialogId.load());
  ASSERT_EQ(ch().ALTERNATE(b->CallID, a->CallID), VKR_RESULT_OK);
  // The first request goes to the active call's dialog; the held one must not be retrieved before
  // that hold is confirmed.
  EXPECT_EQ(arg("_SIP_UA_ReInvite", 1), std::to_string(a->EngineDialogId.load()));
  // A second alternate while the first waits sends nothing.
  fake_->reset();
  EXPECT_EQ(ch().ALTERNATE(b->CallID, a->CallID), VKR_RESULT_FAILED);
  EXPECT_TRUE(fake_->calls().empty());
  // Plays the peer's confirmation through the channel's state change, which is where the waiting
  // call is started. SET_CALL_STATE on the call itself would not start it.
  ch().VKRD_SIP_SET_CALL_STATE(*a, CALL_STATE_HELD);
  EXPECT_EQ(arg("_SIP_UA_ReInvite", 1), bDialog);  // b is retrieved
  EXPECT_EQ(b->State, CALL_STATE_HELD | CALL_FLAG_RETRIEVE_PENDING);

  // Dropping a retrieves b once a is released.
  b->SET_CALL_STATE(CALL_STATE_HELD);
  a->SET_CALL_STATE(CALL_STATE_CONNECTED);
  fake_->reset();
  // The retrieve happens inside this one operation: dropping the first call removes it, the
  // removal sets it idle, and idle starts the waiting call.
  EXPECT_EQ(ch().RECONNECT(b->CallID, a->CallID), VKR_RESULT_OK);
  EXPECT_EQ(fake_->callsOf("_SIP_UA_CallTerminate").size(), 1u);
  EXPECT_EQ(arg("_SIP_UA_ReInvite", 1), bDialog);
  EXPECT_EQ(ch().RECONNECT(b->CallID, 9999), VKR_RESULT_FAILED);

  // An offering call waiting for the held one is answered.
  auto c = dialog(CALL_STATE_OFFERING, false);
  b->SET_CALL_STATE(CALL_STATE_CONNECTED);
  fake_->reset();
  ASSERT_EQ(ch().ALTERNATE(c->CallID, b->CallID), VKR_RESULT_OK);
  ch().VKRD_SIP_SET_CALL_STATE(*b, CALL_STATE_HELD);
  EXPECT_EQ(arg("_SIP_UA_CallAnswer", 2), "200");
  // The type that VKRD_SIP_SET_CALL_STATE passes when it answers a waiting call.
  EXPECT_EQ(c->CallType, 3);
}

// An unanswered call is redirected through its transaction, a connected one is referred through
// its dialog. Only a call whose referral the engine accepted is marked for release.
TEST_F(CallOps, DeflectRedirectsAnUnansweredCallAndRefersAConnectedOne) {
  AccountOf(ch()).RegisteredProxy = "proxy.test";
  auto ringing = dialog(CALL_STATE_OFFERING, false);
  EXPECT_EQ(ch().DEFLECT(ringing->CallID, " 301 "), VKR_RESULT_OK);
  EXPECT_EQ(arg("_SIP_UA_CallDeflect", -1),
            "_SIP_UA_CallDeflect\t" + std::to_string(ringing->EngineTransactionId.load()) + "\t<sip:301@proxy.test>");
  EXPECT_FALSE(ringing->MarkedForRelease.load());
  // A destination that is blank after trimming is refused, even though the call itself could be
  // redirected.
  EXPECT_EQ(ch().DEFLECT(ringing->CallID, "  "), VKR_RESULT_FAILED);

  auto connected = dialog(CALL_STATE_CONNECTED, false);
  fake_->reset();
  EXPECT_EQ(ch().DEFLECT(connected->CallID, "bob@far.test"), VKR_RESULT_OK);
  EXPECT_EQ(arg("_SIP_UA_CallTransfer", 1), std::to_string(connected->EngineDialogId.load()));
  EXPECT_EQ(arg("_SIP_UA_CallTransfer", 2), "<sip:bob@far.test>");
  EXPECT_TRUE(connected->MarkedForRelease.load());

  fake_->reset();
  fake_->setResult("_SIP_UA_CallTransfer", -1);
  auto other = dialog(CALL_STATE_CONNECTED, false);
  EXPECT_EQ(ch().UNATTENDED_TRANSFER(other->CallID, "203", ""), VKR_RESULT_REFUSED);
  EXPECT_EQ(arg("_SIP_UA_CallTransfer", 2), "<sip:203@example.test>");
  // Without this a refused transfer would leave a live call that RETRIEVE no longer takes back.
  EXPECT_FALSE(other->MarkedForRelease.load());
  // The engine gives the REFER's transaction id when it sent it.
  fake_->reset();
  // Any positive number has to count as sent; a check for 0 alone would take this for a refusal.
  fake_->setResult("_SIP_UA_CallTransfer", 17);
  EXPECT_EQ(ch().UNATTENDED_TRANSFER(other->CallID, "203", ""), VKR_RESULT_OK);
  EXPECT_EQ(ch().DEFLECT(other->CallID, "204"), VKR_RESULT_OK);
  EXPECT_TRUE(other->MarkedForRelease.load());
}

TEST_F(CallOps, AttendedTransferRefersTheHeldPeerToTheActiveDialog) {
  auto held = dialog(CALL_STATE_HELD, false);
  auto active = dialog(CALL_STATE_CONNECTED, false);
  active->DialogCallId = "abc123@10.0.0.7";
  active->ToTag = "tt";
  active->FromTag = "ff";
  // The target's Contact URI whole (port, parameters), the Replaces value escaped, its to-tag the target's own
  // tag: the To tag of a call we made, the From tag of one we took.
  struct Case {
    const char* contact;
    int32_t direction;
    const char* referTo;
  };
  // The first row has two contacts, of which the first counts. The second has a comma inside the
  // quoted name, which must not split it, and a header part that Replaces takes the place of. The
  // third is a bare URI with an IPv6 host and gets its angle brackets.
  const Case cases[] = {
      {"<sip:carol@10.0.0.7:5062;transport=udp>, <sip:carol@backup.test>", TVKR_Call::DIRECTION_OUTGOING,
       "<sip:carol@10.0.0.7:5062;transport=udp?Replaces=abc123%4010.0.0.7%3Bto-tag%3Dtt%3Bfrom-tag%3Dff>"},
      {"\"Carol, desk\" <sip:carol@10.0.0.7:5062;ob?X=1>", TVKR_Call::DIRECTION_INCOMING,
       "<sip:carol@10.0.0.7:5062;ob?Replaces=abc123%4010.0.0.7%3Bto-tag%3Dff%3Bfrom-tag%3Dtt>"},
      {"sip:carol@[::1]:5070", TVKR_Call::DIRECTION_OUTGOING,
       "<sip:carol@[::1]:5070?Replaces=abc123%4010.0.0.7%3Bto-tag%3Dtt%3Bfrom-tag%3Dff>"},
  };
  for (const Case& c : cases) {
    fake_->reset();
    active->RemoteContact = c.contact;
    // For the incoming call the two tags change places: to-tag becomes ff and from-tag tt.
    active->Direction = c.direction;
    // The same pair is transferred in each round although the first success marked both calls; the
    // mark does not block a further transfer.
    EXPECT_EQ(ch().ATTENDED_TRANSFER(held->CallID, active->CallID), VKR_RESULT_OK) << c.contact;
    EXPECT_EQ(arg("_SIP_UA_CallTransfer", 1), std::to_string(held->EngineDialogId.load()));
    EXPECT_EQ(arg("_SIP_UA_CallTransfer", 2), c.referTo) << c.contact;
  }
  EXPECT_TRUE(held->MarkedForRelease.load());
  EXPECT_TRUE(active->MarkedForRelease.load());
  EXPECT_EQ(ch().ATTENDED_TRANSFER(held->CallID, 9999), VKR_RESULT_FAILED);
  // Without a remote target there is nothing to refer to: nothing is sent.
  fake_->reset();
  active->RemoteContact = "";
  EXPECT_EQ(ch().ATTENDED_TRANSFER(held->CallID, active->CallID), VKR_RESULT_FAILED);
  EXPECT_TRUE(fake_->callsOf("_SIP_UA_CallTransfer").empty());
}

// Joins a held and an active call, splits them again, and then lets the join fail. The active call
// keeps its base state and gains a flag, while the held one must first be retrieved from its peer.
TEST_F(CallOps, ConferenceMixesBothCallsAndSplitsBack) {
  auto held = dialog(CALL_STATE_HELD);
  auto active = dialog(CALL_STATE_CONNECTED);
  const std::string activeChannel = std::to_string(active->MediaChannel.load());
  ASSERT_EQ(ch().CONFERENCE_MAKE(held->CallID, active->CallID), VKR_RESULT_OK);
  EXPECT_EQ(active->State, CALL_STATE_CONNECTED | CALL_FLAG_CONFERENCE);
  EXPECT_EQ(held->State, CALL_STATE_HELD | CALL_FLAG_CONFERENCE_RETRIEVE);
  // The last field is 1 for a channel put into the mix and 0 for one taken out, as the end of this
  // test shows.
  EXPECT_EQ(arg("_RTP_AddToConference", -1), "_RTP_AddToConference\t" + activeChannel + "\t1");
  EXPECT_EQ(arg("_SIP_UA_ReInvite", 1), std::to_string(held->EngineDialogId.load()));
  EXPECT_EQ(held->ConferencePartner.load(), active->CallID.load());
  EXPECT_EQ(active->ConferencePartner.load(), held->CallID.load());

  // The held call was taken into the mix; splitting it holds it again and restarts the other call's audio.
  held->SET_CALL_STATE(CALL_STATE_CONFERENCE);
  fake_->reset();
  EXPECT_EQ(ch().CONFERENCE_SPLIT(held->CallID), VKR_RESULT_OK);
  EXPECT_EQ(active->State, CALL_STATE_CONNECTED);
  // The call stays in the conference state with a pending flag, because its peer has yet to answer
  // the hold.
  EXPECT_EQ(held->State, CALL_STATE_CONFERENCE | CALL_FLAG_CONFERENCE_HOLD);
  EXPECT_EQ(held->ConferencePartner.load(), 0u);
  EXPECT_EQ(active->ConferencePartner.load(), 0u);
  EXPECT_EQ(fake_->callsOf("_RTP_AddToConference").size(), 2u);
  EXPECT_NE(arg("_SIP_UA_ReInvite", 2).find("c=IN IP4 0.0.0.0"), std::string::npos);
  EXPECT_EQ(ch().Posted(), std::vector<std::string>{"532:" + std::to_string(held->CallID.load()) + ":"});
  EXPECT_EQ(ch().CONFERENCE_SPLIT(held->CallID), VKR_RESULT_FAILED);  // no partner any more

  // A refused retrieve of the held call leaves the active call out of the mix.
  held->SET_CALL_STATE(CALL_STATE_HELD);
  fake_->reset();
  fake_->setResult("_SIP_UA_ReInvite", -1);
  EXPECT_NE(ch().CONFERENCE_MAKE(held->CallID, active->CallID), VKR_RESULT_OK);
  EXPECT_EQ(active->State, CALL_STATE_CONNECTED);
  EXPECT_EQ(held->State, CALL_STATE_HELD);
  EXPECT_EQ(active->ConferencePartner.load(), 0u);
  // The active channel goes into the mix before the re-INVITE is refused, so the last recorded
  // call has to be the one that takes it out again.
  EXPECT_EQ(fake_->callsOf("_RTP_AddToConference").back(), "_RTP_AddToConference\t" + activeChannel + "\t0");
}

// The released member is the one whose base state is still connected, so DISCONNECT has to pass
// the partner's ID to the split. The partner survives and is free of the conference.
TEST_F(CallOps, ReleasingAConferenceMemberSplitsTheConference) {
  auto held = dialog(CALL_STATE_HELD);
  auto active = dialog(CALL_STATE_CONNECTED);
  ASSERT_EQ(ch().CONFERENCE_MAKE(held->CallID, active->CallID), VKR_RESULT_OK);
  held->SET_CALL_STATE(CALL_STATE_CONFERENCE);
  const uint32_t heldId = held->CallID;
  EXPECT_EQ(ch().DISCONNECT(active->CallID, 0), VKR_RESULT_OK);
  EXPECT_EQ(held->ConferencePartner.load(), 0u);
  EXPECT_TRUE(find(heldId));
  const auto posted = ch().Posted();
  // An ASSERT, because the next lines index both entries.
  ASSERT_EQ(posted.size(), 2u);
  // The split's event comes before the release, so the application learns that the conference is
  // over before one of its members disappears.
  EXPECT_EQ(posted[0], "532:" + std::to_string(heldId) + ":");
  EXPECT_EQ(posted[1].substr(0, 4), "523:");
}

// An exception inside a step taken under the call's lock (its state change, or the ring tone's stop in the media
// library that the change to a ringing call's end makes) leaves the lock free: the next step on the call under its
// lock, from another thread that holds the call (as an operation that found it before does; the application's GUI
// thread would block there), runs to its end.
TEST_F(CallOps, AnExceptionUnderTheCallsLockLeavesItFreeForTheNextOperation) {
  enum class Step { HangUp, Removal };
  struct Case {
    const char* what;
    Step step;
    uint32_t state;
    bool ringing;  // the local ring tone plays, and its stop throws
  } cases[] = {
      {"a hang-up whose state change throws", Step::HangUp, CALL_STATE_CONNECTED, false},
      {"a hang-up whose ring tone's stop throws", Step::HangUp, CALL_STATE_ALERTING, true},
      {"a removal whose state change throws", Step::Removal, CALL_STATE_CONNECTED, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // This call type throws from its state change when told to, which gives the test an exception
    // at the very point where the lock is held.
    auto call = std::make_shared<testing::ThrowingCall>(&ch());
    call->CallID = ch().NewCallID();
    call->Direction = TVKR_Call::DIRECTION_OUTGOING;
    call->State = c.state;
    call->EngineCallId = 30;
    call->EngineDialogId = 31;
    ASSERT_NE(ch().ADD_CALL(call), 0u);
    call->RingToneActive = c.ringing;
    ch().ThrowTones = c.ringing;
    // Armed after the call has been built and listed, so that the throw is left for the operation
    // under test. In the ring tone case the call does not throw; the channel's tone output does.
    call->Throws = c.ringing ? 0 : 1;
    TVKR_CallRef ref = call;
    if (c.step == Step::HangUp) {
      ch().DISCONNECT(call->CallID, 0);
    } else {
      ch().REMOVE_CALL(ref);
    }
    ch().ThrowTones = false;
    // Back at 0, which shows that the armed exception was really thrown and the case did not pass
    // without one.
    EXPECT_EQ(call->Throws.load(), 0);
    EXPECT_FALSE(find(call->CallID));  // the failed operation still removed it
    // The lambda holds its own reference, so the call outlives its removal from the list. A lock
    // still held would keep the other thread from finishing.
    EXPECT_TRUE(testsupport::endsOnAnotherThread([call] {
      TVKR_Call::Hold hold(*call);
      call->SET_CALL_STATE(CALL_STATE_IDLE);
    }));
  }
}

// Two threads hang up the same call by its ID. Whichever comes second finds the call already
// disconnecting or already gone, so one termination and one release are expected. Twenty rounds
// give the timing a chance to vary.
TEST_F(CallOps, TwoHangUpsAtOnceReleaseTheCallOnce) {
  for (int round = 0; round < 20; ++round) {
    fake_->reset();
    ch().posted.clear();
    auto call = dialog(CALL_STATE_CONNECTED);
    const uint32_t id = call->CallID;
    // The test gives up its own reference, so that the call lives only as long as the channel and
    // the two hang-ups need it.
    call.reset();
    std::atomic<bool> go{false};
    std::vector<std::thread> hangUps;
    for (int i = 0; i < 2; ++i)
      hangUps.emplace_back([&] {
        while (!go) std::this_thread::yield();
        // The result is not checked, because the later thread gets VKR_RESULT_OK or
        // VKR_RESULT_FAILED depending on how far the other one has come.
        ch().DISCONNECT(id, 0);
      });
    // Both threads spin until this is set, so they start nearly together and not one after the
    // other as they are created.
    go = true;
    for (auto& t : hangUps) t.join();
    EXPECT_EQ(fake_->callsOf("_SIP_UA_CallTerminate").size(), 1u) << round;
    EXPECT_EQ(ch().Posted().size(), 1u) << round;
    EXPECT_FALSE(find(id)) << round;
  }
}

}  // namespace
}  // namespace callcontrol
