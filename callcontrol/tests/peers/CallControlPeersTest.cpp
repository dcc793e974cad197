// The two call-control libraries through their exports only, as the main program uses them, against independent
// SIP software on 127.0.0.1: kamailio as registrar and proxy, baresip phones that send a tone and record what they
// hear. Registration of both libraries at once, calls both ways with their audio, a file played into a call, hold
// and retrieve, blind transfer, deflection, the conference of two calls, service codes (forwarding, do not
// disturb), presence both ways with watchers allowed and refused, messages both ways, and what freeing the
// channels ends.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/peers/PeerNetwork.h"
#include "testsupport/AudioAnalysis.h"
#include "testsupport/WaitUntil.h"

namespace callcontrol::peers {
using namespace testsupport::peers;
namespace {

constexpr uint32_t kGeneralFailure = 0x8000FFFF;

// Whether the last `seconds` of a recording hold the tone.
bool EndHears(const std::string& wav, double freq, double seconds = 1.5) {
  std::vector<int16_t> samples = testsupport::ReadWav(wav);
  size_t tail = static_cast<size_t>(seconds * 8000);
  return samples.size() > tail && testsupport::ToneBlockShare(samples, freq, 8000, samples.size() - tail) >= 0.5;
}

// The transaction id of a "$WATCHER:tid,nid,event,accept" text; -1 when it has none.
int32_t WatcherTransaction(const std::string& information) {
  int tid = -1;
  return std::sscanf(information.c_str(), "$WATCHER:%d,", &tid) == 1 ? tid : -1;
}

using CallControlPeers = PeerNetwork;

TEST_F(CallControlPeers, BothLibrariesRegisterAtOnceEachWithItsOwnEngine) {
  startAlice();
  startBob();
  // Both registrations are live at the registrar at the same time, each from its own engine's port.
  const std::string alicePort = contactPort("alice"), bobPort = contactPort("bob");
  EXPECT_FALSE(alicePort.empty()) << diagnostics();
  EXPECT_FALSE(bobPort.empty()) << diagnostics();
  EXPECT_NE(alicePort, bobPort);
  EXPECT_TRUE(kamailioSaw({"REGISTER sip:", "username=\"alice\""}));
  EXPECT_TRUE(kamailioSaw({"REGISTER sip:", "username=\"bob\""}));
  std::vector<ReceivedEvent> a = alice_->events(), b = bob_->events();
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  // Whole messages, each library with its own channel handle; events without a call carry no call.
  for (const auto& e : a) {
    EXPECT_EQ(e.Size, VKR_EVENT_MESSAGE_SIZE);
    EXPECT_EQ(e.Tag, VKR_EVENT_MESSAGE_TAG);
    EXPECT_EQ(e.Channel, alice_->channel());
    EXPECT_EQ(e.CallID, 0u);
    EXPECT_TRUE(e.Guid.empty());
  }
  for (const auto& e : b) EXPECT_EQ(e.Channel, bob_->channel());
  // The instant-messaging build leaves out what it does not serve.
  for (const char* name : {"VKR_PickUp", "VKR_ConferenceMake", "VKR_ConferenceSplit", "VKR_MonitorStart",
                           "PKR_RTP_StartPlayFile", "PKR_RTP_GetFileDuration"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(alice_->exports(name));
    EXPECT_FALSE(bob_->exports(name));
  }
  // A second channel in the same library is refused; the other library's channel is its own.
  int32_t again = -1;
  TVKR_ChannelHandle handle = 12345;
  alice_->run([&] { again = alice_->api().VKR_AllocateChannel(0, &handle); });
  EXPECT_EQ(again, 0);
  EXPECT_EQ(handle, 12345u);
  // An unregistration reaches the registrar from the main library only; the other stays registered.
  int32_t removed = 0;
  alice_->run([&] { removed = alice_->api().VKR_SIP_UnRegister(alice_->channel()); });
  EXPECT_EQ(removed, -1);
  EXPECT_TRUE(testsupport::waitUntil([&] { return kamailioSaw({"REGISTER sip:", "alice", "Expires: 0"}) ||
                                                  kamailioSaw({"REGISTER sip:", "alice", "expires=0"}); },
                                     kDeadline, 20ms))
      << diagnostics();
  EXPECT_FALSE(kamailioSaw({"REGISTER sip:", "bob", "Expires: 0"}));
}

// As a user runs the library: no address given for it. On a machine with an address beside loopback its calls
// offered that address while kamailio and the phone are on loopback, and alice heard nothing: each call now offers
// the address its signalling leaves from.
TEST_F(CallControlPeers, CallsBothWaysCarryAudioBothWays) {
  env_->setEnv("QUILLET_LOCAL_IPV4", "");
  startAlice();
  auto& dave = startPhone("dave", kDaveTone);

  // Out: alice calls dave, who answers at once.
  size_t from = speakerLength();
  uint32_t out = call("dave");
  ReceivedEvent open;
  EXPECT_TRUE(alice_->waitEvent(VKE_OPEN_MEDIA_CHANNEL, kDeadline, &open, out)) << diagnostics();
  EXPECT_TRUE(dave.waitEvent("CALL_ESTABLISHED", kDeadline)) << dave.log();
  EXPECT_TRUE(kamailioSaw({"INVITE sip:dave@", "c=IN IP4 127.0.0.1"})) << diagnostics();
  EXPECT_TRUE(speakerHears(kDaveTone, from)) << "alice does not hear dave";
  hangUp(out);
  EXPECT_TRUE(dave.waitEvent("CALL_CLOSED", kDeadline)) << dave.log();
  EXPECT_TRUE(hears(dave.recording("dec"), kMicrophoneTone)) << describe(dave.recording("dec"), kMicrophoneTone);

  // In: dave calls alice, who accepts and answers.
  ASSERT_TRUE(dave.command("dial " + uri("alice")));
  ReceivedEvent setup;
  ASSERT_TRUE(alice_->waitEvent(VKE_SETUP_IND, kDeadline, &setup)) << diagnostics();
  EXPECT_EQ(setup.Calling, address("dave"));
  EXPECT_EQ(setup.Called, address("alice"));
  EXPECT_FALSE(setup.Guid.empty());
  int32_t accepted = 0, answered = 0;
  alice_->run([&] {
    accepted = alice_->api().VKR_Accept(alice_->channel(), setup.CallID, "");
    answered = alice_->api().VKR_Connect(alice_->channel(), setup.CallID, "", 3);
  });
  EXPECT_NE(accepted, 0);
  EXPECT_NE(answered, 0);
  EXPECT_TRUE(alice_->waitEvent(VKE_CONNECT_IND, kDeadline, nullptr, setup.CallID)) << diagnostics();
  EXPECT_TRUE(dave.waitEvent("CALL_ESTABLISHED", kDeadline)) << dave.log();
  from = speakerLength();
  EXPECT_TRUE(speakerHears(kDaveTone, from)) << "alice does not hear dave on his call";
  // dave hangs up: the library releases the call.
  ASSERT_TRUE(dave.command("hangup"));
  EXPECT_TRUE(alice_->waitEvent(VKE_RELEASE_IND, kDeadline, nullptr, setup.CallID)) << diagnostics();
  EXPECT_TRUE(dave.waitEvent("CALL_CLOSED", kDeadline)) << dave.log();
  EXPECT_TRUE(hears(dave.recording("dec"), kMicrophoneTone)) << describe(dave.recording("dec"), kMicrophoneTone);
}

// Another program on this computer holds the first local media ports (as a second softphone in a call would): the
// call takes the next free one and its audio flows both ways.
TEST_F(CallControlPeers, ACallPassesOverMediaPortsAnotherProgramHolds) {
  std::vector<int> held;
  for (int port : {15005, 15010, 15015}) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0) held.push_back(fd);
    else if (fd >= 0) ::close(fd);  // already held by someone else, which serves as well
  }
  startAlice();
  auto& dave = startPhone("dave", kDaveTone);
  const size_t from = speakerLength();
  const uint32_t id = call("dave");
  EXPECT_TRUE(dave.waitEvent("CALL_ESTABLISHED", kDeadline)) << dave.log();
  EXPECT_TRUE(speakerHears(kDaveTone, from)) << "alice does not hear dave";
  hangUp(id);
  EXPECT_TRUE(dave.waitEvent("CALL_CLOSED", kDeadline)) << dave.log();
  EXPECT_TRUE(hears(dave.recording("dec"), kMicrophoneTone)) << describe(dave.recording("dec"), kMicrophoneTone);
  for (int fd : held) ::close(fd);
}

TEST_F(CallControlPeers, AFilePlayedIntoACallReachesThePeer) {
  // A silent microphone: what dave hears comes from the file.
  const std::string silence = env_->root() + "/silence.wav", greeting = env_->root() + "/greeting.wav";
  ASSERT_TRUE(testsupport::WriteWav(silence, std::vector<int16_t>(8000, 0), 8000));
  ASSERT_TRUE(testsupport::WriteWav(greeting, testsupport::Sine(8000, kErinTone, 0.5, 1.0), 8000));
  startAlice(silence);
  auto& dave = startPhone("dave", kDaveTone);
  uint32_t id = call("dave");
  ASSERT_TRUE(dave.waitEvent("CALL_ESTABLISHED", kDeadline)) << dave.log();
  int32_t playing = 0;
  alice_->run([&] { playing = alice_->api().VKR_StartPlayFile(alice_->channel(), id, greeting.c_str(), 1); });
  EXPECT_NE(playing, 0);
  const size_t from = speakerLength();
  EXPECT_TRUE(testsupport::waitUntil([&] { return speakerLength() > from + 16000; }, kDeadline, 50ms));
  hangUp(id);
  ASSERT_TRUE(dave.waitEvent("CALL_CLOSED", kDeadline)) << dave.log();
  EXPECT_TRUE(EndHears(dave.recording("dec"), kErinTone)) << describe(dave.recording("dec"), kErinTone);
}

// Fields of a "$REGISTER:rid,status,lifetime,methods" text.
std::vector<std::string> RegisterFields(const std::string& information) {
  std::vector<std::string> fields;
  const std::string prefix = "$REGISTER:";
  if (information.rfind(prefix, 0) != 0) return fields;
  size_t at = prefix.size();
  for (size_t comma; (comma = information.find(',', at)) != std::string::npos; at = comma + 1)
    fields.push_back(information.substr(at, comma - at));
  fields.push_back(information.substr(at));
  return fields;
}

// A touch-tone string, then single keys pressed 50 ms apart, reach the phone whole and in order: as telephone
// events (which the phone reports key by key) and in band (heard in its recording of the call).
TEST_F(CallControlPeers, TouchToneStringsAndQuickKeysReachThePhoneInOrder) {
  const std::string silence = env_->root() + "/silence.wav";
  ASSERT_TRUE(testsupport::WriteWav(silence, std::vector<int16_t>(8000, 0), 8000));
  startAlice(silence);
  auto& dave = startPhone("dave", kDaveTone);
  const std::string expected = "47*#1230";
  for (const char* mode : {"RFC2833", "INBAND"}) {
    SCOPED_TRACE(mode);
    // Taken by the media binding itself (the export answers false for it, as for every property it keeps).
    alice_->run([&] { alice_->api().PKR_RTP_SetProperty(alice_->channel(), "PKR_DTMF_MODE", mode); });
    uint32_t id = call("dave");
    ASSERT_TRUE(dave.waitEvent("CALL_ESTABLISHED", kDeadline)) << dave.log();
    const size_t from = speakerLength();
    int32_t dialled = 0;
    alice_->run([&] { dialled = alice_->api().VKR_DialTouchTones(alice_->channel(), id, "47*#"); });
    EXPECT_NE(dialled, 0) << "every digit of the string was taken";
    for (const char* key : {"1", "2", "3", "0"}) {
      int32_t pressed = 0;
      alice_->run([&] { pressed = alice_->api().VKR_DialTouchTones(alice_->channel(), id, key); });
      EXPECT_NE(pressed, 0) << key;
      std::this_thread::sleep_for(50ms);  // the pace of the user's key presses, not a wait for anything
    }
    if (std::string(mode) == "RFC2833") {
      std::string reported;
      for (size_t i = 0; i < expected.size(); ++i) {
        testsupport::Baresip::Event key;
        if (!dave.waitEvent("CALL_DTMF_START", kDeadline, &key)) break;
        reported += key.param;
      }
      EXPECT_EQ(reported, expected) << dave.log();
    } else {
      // Eight digits with their pauses last under 2 s of the engine's clock, which also writes alice's speaker; the
      // phone records what it plays out, behind its own playout buffer, which a loaded machine lengthens.
      EXPECT_TRUE(testsupport::waitUntil([&] { return speakerLength() > from + 5 * 8000; }, kDeadline, 50ms));
    }
    hangUp(id);
    ASSERT_TRUE(dave.waitEvent("CALL_CLOSED", kDeadline)) << dave.log();
    if (std::string(mode) == "INBAND") {
      EXPECT_EQ(testsupport::DtmfKeys(testsupport::ReadWav(dave.recording("dec"))), expected)
          << describe(dave.recording("dec"), 941);
    }
  }
}

// The registrar's acceptance of a registration tells the lifetime it granted our binding; that of an unregistration
// tells that none is left, so the application can tell the two apart.
TEST_F(CallControlPeers, RegistrationAndUnregistrationReportTheirGrantedLifetimes) {
  startAlice();
  std::vector<ReceivedEvent> first;
  for (const auto& e : alice_->events())
    if (e.EventId == VKE_ACCOUNT_REGISTERED) first.push_back(e);
  ASSERT_FALSE(first.empty());
  std::vector<std::string> fields = RegisterFields(first.front().Information);
  ASSERT_EQ(fields.size(), 4u) << first.front().Information;
  EXPECT_EQ(fields[1], "200");
  EXPECT_EQ(fields[2], "115") << "the lifetime asked for, within the registrar's bounds";

  // More than the registrar allows: it grants its maximum, and that is what is reported.
  int32_t rid = -1;
  const std::string account = aor("alice"), registrar = "127.0.0.1:" + std::to_string(kamailio_->port());
  alice_->run([&] {
    rid = alice_->api().VKR_SIP_Register(alice_->channel(), account.c_str(), passwords_["alice"].c_str(),
                                         registrar.c_str(), "", "", 7200);
  });
  ASSERT_NE(rid, -1);
  ReceivedEvent registered;
  ASSERT_TRUE(alice_->waitEvent(
      [&](const ReceivedEvent& e) {
        return e.EventId == VKE_ACCOUNT_REGISTERED && e.Information.rfind("$REGISTER:" + std::to_string(rid) + ",", 0) == 0;
      },
      kDeadline, &registered))
      << diagnostics();
  fields = RegisterFields(registered.Information);
  ASSERT_EQ(fields.size(), 4u) << registered.Information;
  EXPECT_EQ(fields[1], "200");
  EXPECT_EQ(fields[2], "3600") << registered.Information;

  int32_t removed = 0;
  alice_->run([&] { removed = alice_->api().VKR_SIP_UnRegister(alice_->channel()); });
  EXPECT_NE(removed, 0);
  ReceivedEvent unregistered;
  ASSERT_TRUE(alice_->waitEvent(VKE_ACCOUNT_REGISTERED, kDeadline, &unregistered)) << diagnostics();
  fields = RegisterFields(unregistered.Information);
  ASSERT_EQ(fields.size(), 4u) << unregistered.Information;
  EXPECT_EQ(fields[0], std::to_string(rid));
  EXPECT_EQ(fields[1], "200");
  EXPECT_EQ(fields[2], "0") << "no lifetime left: " << unregistered.Information;
  EXPECT_NE(unregistered.Information, registered.Information);
}

TEST_F(CallControlPeers, HoldAndRetrieveLocallyAndByRenegotiation) {
  startAlice();
  auto& dave = startPhone("dave", kDaveTone);
  struct Case {
    const char* mode;
    bool reInvite;  // whether the hold goes on the wire
  };
  // The program's own dialect holds locally; the server dialect asks the peer with a re-INVITE.
  for (const Case& c : {Case{"ZODIV", false}, Case{"ASTERISK", true}}) {
    SCOPED_TRACE(c.mode);
    alice_->run([&] { alice_->api().VKR_SIP_SetProperty(alice_->channel(), "protocol_mode", c.mode); });
    uint32_t id = call("dave");
    ASSERT_TRUE(dave.waitEvent("CALL_ESTABLISHED", kDeadline)) << dave.log();
    int32_t held = 0;
    alice_->run([&] { held = alice_->api().VKR_Hold(alice_->channel(), id); });
    EXPECT_NE(held, 0);
    EXPECT_TRUE(alice_->waitEvent(VKE_HOLD_ACK, kDeadline, nullptr, id)) << diagnostics();
    EXPECT_EQ(kamailioSaw({"INVITE sip:", "c=IN IP4 0.0.0.0"}), c.reInvite);
    int32_t retrieved = 0;
    alice_->run([&] { retrieved = alice_->api().VKR_Retrieve(alice_->channel(), id); });
    EXPECT_NE(retrieved, 0);
    EXPECT_TRUE(alice_->waitEvent(VKE_RETRIEVE_ACK, kDeadline, nullptr, id)) << diagnostics();
    // The audio flows again after the retrieve.
    size_t from = speakerLength();
    EXPECT_TRUE(speakerHears(kDaveTone, from)) << "no audio after the retrieve";
    hangUp(id);
    EXPECT_TRUE(dave.waitEvent("CALL_CLOSED", kDeadline)) << dave.log();
  }
}

// An application of the library gets a connected call's audio (its microphone and what it hears, A-law) as data
// records of 2048 bytes, in order; with call recording switched off (PKR_DISABLE_RECORD_CALL) it gets none.
TEST_F(CallControlPeers, AConnectedCallHandsItsAudioToTheApplicationUnlessRecordingIsOff) {
  startAlice();
  auto& dave = startPhone("dave", kDaveTone);
  auto recorded = [&](uint32_t id) {
    std::string audio;
    size_t records = 0;
    for (const auto& e : alice_->events()) {
      if (e.EventId != VKE_DATA_IND || e.CallID != id) continue;
      EXPECT_EQ(e.Size, VKR_DATA_RECORD_SIZE);
      EXPECT_EQ(e.Channel, alice_->channel());
      EXPECT_EQ(e.Data.size(), 2048u);
      audio += e.Data;
      ++records;
    }
    return std::make_pair(records, audio);
  };
  for (bool off : {false, true}) {
    SCOPED_TRACE(off ? "call recording off" : "call recording on");
    // (The media properties the library keeps to itself answer false.)
    if (off) alice_->run([&] { alice_->api().PKR_RTP_SetProperty(alice_->channel(), "PKR_DISABLE_RECORD_CALL", "1"); });
    const uint32_t id = call("dave");
    ASSERT_TRUE(dave.waitEvent("CALL_ESTABLISHED", kDeadline)) << dave.log();
    EXPECT_TRUE(speakerHears(kDaveTone, speakerLength())) << diagnostics();
    if (!off) {
      // Two seconds of the call: eight records.
      EXPECT_TRUE(testsupport::waitUntil([&] { return recorded(id).first >= 8; }, kDeadline, 50ms))
          << recorded(id).first << " records; " << alice_->eventList();
    }
    hangUp(id);
    EXPECT_TRUE(dave.waitEvent("CALL_CLOSED", kDeadline)) << dave.log();
    const auto [records, audio] = recorded(id);
    if (off) {
      EXPECT_EQ(records, 0u);
      continue;
    }
    // Both sides of the call are in it: dave's tone and alice's microphone.
    const std::vector<int16_t> pcm = testsupport::DecodeAlaw(audio.substr(2048));
    ASSERT_GT(pcm.size(), 8000u);
    EXPECT_GT(testsupport::GoertzelShare(pcm.data(), pcm.size(), kDaveTone, 8000), 0.2);
    EXPECT_GT(testsupport::GoertzelShare(pcm.data(), pcm.size(), kMicrophoneTone, 8000), 0.2);
  }
}

TEST_F(CallControlPeers, BlindTransferHandsThePeerToAThirdParty) {
  startAlice();
  auto& dave = startPhone("dave", kDaveTone);
  auto& erin = startPhone("erin", kErinTone);
  uint32_t id = call("dave");
  ASSERT_TRUE(dave.waitEvent("CALL_ESTABLISHED", kDeadline)) << dave.log();
  int32_t transferred = 0;
  alice_->run([&] {
    transferred = alice_->api().VKR_UnAttendedCallTransfer(alice_->channel(), id, "erin", "");
  });
  EXPECT_NE(transferred, 0);
  const std::string referTo = "Refer-To: <sip:erin@127.0.0.1:" + std::to_string(kamailio_->port());
  EXPECT_TRUE(testsupport::waitUntil([&] { return kamailioSaw({"REFER sip:", referTo}); }, kDeadline, 20ms))
      << diagnostics();
  // dave follows the transfer and reaches erin.
  testsupport::Baresip::Event established;
  EXPECT_TRUE(erin.waitEvent("CALL_ESTABLISHED", kDeadline, &established)) << erin.log() << diagnostics();
  // Once dave reports erin's answer, alice's leg ends (alice hangs up: dave keeps only the call with erin).
  EXPECT_TRUE(alice_->waitEvent(VKE_RELEASE_IND, 5s, nullptr, id)) << diagnostics();
  EXPECT_TRUE(dave.waitEvent("CALL_CLOSED", 5s)) << dave.log();
  ASSERT_TRUE(erin.command("hangup"));
  EXPECT_TRUE(dave.waitEvent("CALL_CLOSED", kDeadline)) << dave.log();

  // A transfer to nobody fails: alice's call stays, and she is told why.
  id = call("dave");
  ASSERT_TRUE(dave.waitEvent("CALL_ESTABLISHED", kDeadline)) << dave.log();
  alice_->run([&] {
    transferred = alice_->api().VKR_UnAttendedCallTransfer(alice_->channel(), id, "nobody", "");
  });
  EXPECT_NE(transferred, 0);
  ReceivedEvent failed;
  EXPECT_TRUE(alice_->waitEvent(VKE_INFO_DISPLAY, kDeadline, &failed, id)) << diagnostics();
  EXPECT_EQ(failed.Information.rfind("$TRANSFER_FAILED:4", 0), 0u) << failed.Information;
  EXPECT_FALSE(alice_->waitEvent(VKE_RELEASE_IND, 0ms, nullptr, id));
  hangUp(id);
  EXPECT_TRUE(dave.waitEvent("CALL_CLOSED", kDeadline)) << dave.log();
}

TEST_F(CallControlPeers, DeflectionSendsTheCallerToAnotherParty) {
  startAlice();
  auto& dave = startPhone("dave", kDaveTone);
  auto& erin = startPhone("erin", kErinTone);
  ASSERT_TRUE(dave.command("dial " + uri("alice")));
  ReceivedEvent setup;
  ASSERT_TRUE(alice_->waitEvent(VKE_SETUP_IND, kDeadline, &setup)) << diagnostics();
  int32_t deflected = 0;
  alice_->run([&] { deflected = alice_->api().VKR_Deflect(alice_->channel(), setup.CallID, "erin"); });
  EXPECT_NE(deflected, 0);
  // dave follows the redirection to erin; alice's call is gone.
  EXPECT_TRUE(erin.waitEvent("CALL_ESTABLISHED", kDeadline)) << erin.log() << diagnostics();
  EXPECT_TRUE(dave.waitEvent("CALL_ESTABLISHED", kDeadline)) << dave.log();
  EXPECT_TRUE(alice_->waitEvent(VKE_RELEASE_IND, kDeadline, nullptr, setup.CallID)) << diagnostics();
  EXPECT_FALSE(alice_->waitEvent(VKE_CONNECT_IND, 0ms, nullptr, setup.CallID));
  ASSERT_TRUE(erin.command("hangup"));
}

TEST_F(CallControlPeers, ConferenceOfTwoCallsLetsEachPeerHearTheOther) {
  // A silent microphone: what the peers hear of each other comes only through the mix.
  const std::string silence = env_->root() + "/silence.wav";
  ASSERT_TRUE(testsupport::WriteWav(silence, std::vector<int16_t>(8000, 0), 8000));
  startAlice(silence);
  auto& dave = startPhone("dave", kDaveTone);
  auto& erin = startPhone("erin", kErinTone);
  uint32_t first = call("dave");
  ASSERT_TRUE(dave.waitEvent("CALL_ESTABLISHED", kDeadline)) << dave.log();
  alice_->run([&] { alice_->api().VKR_Hold(alice_->channel(), first); });
  ASSERT_TRUE(alice_->waitEvent(VKE_HOLD_ACK, kDeadline, nullptr, first)) << diagnostics();
  uint32_t second = call("erin");
  ASSERT_TRUE(erin.waitEvent("CALL_ESTABLISHED", kDeadline)) << erin.log();
  int32_t made = 0;
  alice_->run([&] { made = alice_->api().VKR_ConferenceMake(alice_->channel(), first, second); });
  EXPECT_NE(made, 0);
  ReceivedEvent joined;
  ASSERT_TRUE(alice_->waitEvent(VKE_CONFERENCE_ACK, kDeadline, &joined)) << diagnostics();
  EXPECT_EQ(joined.Detail, VKE_DETAIL_CONFERENCE_JOINED);
  // Both hear the other through the mix: wait until alice's speaker has heard both for a while.
  size_t from = speakerLength();
  EXPECT_TRUE(testsupport::waitUntil([&] { return speakerLength() > from + 16000; }, kDeadline, 50ms));
  hangUp(first);
  hangUp(second);
  ASSERT_TRUE(dave.waitEvent("CALL_CLOSED", kDeadline));
  ASSERT_TRUE(erin.waitEvent("CALL_CLOSED", kDeadline));
  EXPECT_TRUE(EndHears(dave.recording("dec"), kErinTone)) << describe(dave.recording("dec"), kErinTone);
  EXPECT_TRUE(EndHears(erin.recording("dec"), kDaveTone)) << describe(erin.recording("dec"), kDaveTone);
}

TEST_F(CallControlPeers, ServiceCodesForForwardingAndDoNotDisturbAreDialledThroughTheRegistrar) {
  startAlice();
  const std::string port = std::to_string(kamailio_->port());
  // A forwarding code that takes its number, set the way the program passes the server's codes.
  alice_->run([&] { alice_->api().VKR_SIP_SetProperty(alice_->channel(), "vkr_svc_CFU_ACTIVATE", "*21%s"); });
  struct Case {
    const char* service;
    const char* parameter;  // null: deactivation
    std::string dialled;
  };
  const std::vector<Case> cases = {
      {"cfu", "erin", "*21erin"},
      {"cfu", nullptr, "*210"},
      {"dnd", "", "*261"},
      {"dnd", nullptr, "*260"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dialled);
    uint32_t result = 0;
    alice_->run([&] {
      result = c.parameter ? alice_->api().VKR_SupplementaryServiceActivate(alice_->channel(), c.service, c.parameter)
                           : alice_->api().VKR_SupplementaryServiceDeActivate(alice_->channel(), c.service);
    });
    // The outcome comes as events of the service call, never as the result.
    EXPECT_EQ(result, kGeneralFailure);
    EXPECT_TRUE(testsupport::waitUntil([&] { return kamailioSaw({"INVITE sip:" + c.dialled + "@127.0.0.1:" + port}); },
                                       kDeadline, 20ms))
        << diagnostics();
    // This registrar offers no services: the service call fails with its answer and is released.
    ReceivedEvent failed;
    ASSERT_TRUE(alice_->waitEvent(VKE_DISCONNECT_IND, kDeadline, &failed)) << diagnostics();
    EXPECT_EQ(failed.Cause, 404);
    EXPECT_TRUE(alice_->waitEvent(VKE_RELEASE_IND, kDeadline, nullptr, failed.CallID)) << diagnostics();
  }
}

TEST_F(CallControlPeers, PresenceBothWaysWithWatchersAllowedOrRefused) {
  startBob();
  int32_t published = -1;
  bob_->run([&] { published = bob_->api().VKR_SetLocalPresence(bob_->channel(), "online", "", "at my desk"); });
  EXPECT_EQ(published, 0);

  struct Case {
    const char* user;
    int32_t state;  // 2 allow, 3 block
    const char* notified;
  };
  for (const Case& c : {Case{"dave", 2, "Subscription-State: active"},
                        Case{"erin", 3, "terminated;reason=rejected"}}) {
    SCOPED_TRACE(c.user);
    startPhone(c.user, kDaveTone, /*watch=*/true);
    ReceivedEvent watcher;
    ASSERT_TRUE(bob_->waitEvent([&](const ReceivedEvent& e) {
      return e.EventId == VKE_WATCHER_NEW && e.Calling == address(c.user);
    }, kDeadline, &watcher)) << diagnostics();
    EXPECT_EQ(watcher.CallID, 0u);
    int32_t tid = WatcherTransaction(watcher.Information);
    ASSERT_GE(tid, 0) << watcher.Information;
    EXPECT_NE(watcher.Information.find(",presence,"), std::string::npos) << watcher.Information;
    bob_->run([&] {
      bob_->api().VKR_SetWatcherState(bob_->channel(), watcher.Calling.c_str(), "presence", tid, c.state);
    });
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return kamailioSaw({"NOTIFY sip:", "sip:" + std::string(c.user) + "@", c.notified}); }, kDeadline, 20ms))
        << diagnostics();
  }
  // The allowed watcher got bob's presence as published; the refused one never did.
  EXPECT_TRUE(testsupport::waitUntil([&] { return kamailioSaw({"NOTIFY sip:", "sip:dave@", "at my desk"}); },
                                     kDeadline, 20ms))
      << diagnostics();
  EXPECT_FALSE(kamailioSaw({"NOTIFY sip:", "sip:erin@", "at my desk"}));
  // A change of presence reaches the allowed watcher only.
  bob_->run([&] { bob_->api().VKR_SetLocalPresence(bob_->channel(), "busy", "", "in a meeting"); });
  EXPECT_TRUE(testsupport::waitUntil([&] { return kamailioSaw({"NOTIFY sip:", "sip:dave@", "in a meeting"}); },
                                     kDeadline, 20ms))
      << diagnostics();
  EXPECT_FALSE(kamailioSaw({"NOTIFY sip:", "sip:erin@", "in a meeting"}));

  // The other way: bob watches dave, whose phone accepts and tells its presence.
  bob_->run([&] { bob_->api().VKR_AddContact(bob_->channel(), "Dave", "dave", 0, 0); });
  ReceivedEvent answered, notified;
  EXPECT_TRUE(bob_->waitEvent(VKE_SUBSCRIPTION_ANSWERED, kDeadline, &answered)) << diagnostics();
  EXPECT_EQ(answered.Calling, address("dave"));
  EXPECT_TRUE(bob_->waitEvent([](const ReceivedEvent& e) {
    return e.EventId == VKE_SUBSCRIPTION_NOTIFY && e.Information.find(",presence,") != std::string::npos;
  }, kDeadline, &notified)) << diagnostics();
  EXPECT_EQ(notified.Calling, address("dave"));
  EXPECT_NE(notified.Text.find("dave"), std::string::npos) << notified.Text;
}

TEST_F(CallControlPeers, MessagesTravelBothWaysBetweenTheLibraries) {
  startAlice();
  startBob();
  struct Case {
    CallControlLibrary* from;
    CallControlLibrary* to;
    const char* recipient;
    const char* sender;
    const char* text;
  };
  for (const Case& c : {Case{alice_.get(), bob_.get(), "bob", "alice", "hello bob"},
                        Case{bob_.get(), alice_.get(), "alice", "bob", "hello alice, 1 < 2 & \"quoted\""}}) {
    SCOPED_TRACE(c.text);
    int32_t result = -1;
    c.from->run([&] { result = c.from->api().VKR_MessageSend(c.from->channel(), c.recipient, "", c.text); });
    EXPECT_EQ(result, 0);
    ReceivedEvent got;
    ASSERT_TRUE(c.to->waitEvent(VKE_INSTANT_MESSAGE, kDeadline, &got)) << diagnostics();
    EXPECT_EQ(got.Text, c.text);
    EXPECT_EQ(got.Calling, address(c.sender));
    EXPECT_EQ(got.CallID, 0u);
    EXPECT_EQ(got.Information.rfind("$MESSAGE:", 0), 0u) << got.Information;
    ReceivedEvent answered;
    EXPECT_TRUE(c.from->waitEvent(VKE_MESSAGE_ANSWERED, kDeadline, &answered)) << diagnostics();
  }
  // A message given to the call set-up with call type 8 is sent as a message, with no call.
  uint32_t id = 77;
  int32_t sent = 0;
  alice_->run([&] { sent = alice_->api().VKR_Setup(alice_->channel(), "bob", "", "", "", "", "by setup", 8, &id); });
  EXPECT_NE(sent, 0);
  EXPECT_EQ(id, 0u);
  ReceivedEvent got;
  ASSERT_TRUE(bob_->waitEvent(VKE_INSTANT_MESSAGE, kDeadline, &got)) << diagnostics();
  EXPECT_EQ(got.Text, "by setup");
}

TEST_F(CallControlPeers, FreeingTheChannelsEndsEveryThreadTheyStarted) {
  const int idle = ThreadCount();
  // The threads of the process with both libraries loaded and their channels allocated, before the channels start.
  loadAlice();
  loadBob();
  const int before = ThreadCount();
  startAlice();
  startBob();
  // Bob publishes a presence, so that he takes watchers.
  bob_->run([&] { bob_->api().VKR_SetLocalPresence(bob_->channel(), "online", "", ""); });
  auto& dave = startPhone("dave", kDaveTone, /*watch=*/true);
  // Busy libraries: a call in progress on the main one, a watcher waiting for a decision on the other.
  call("dave");
  ASSERT_TRUE(dave.waitEvent("CALL_ESTABLISHED", kDeadline)) << dave.log();
  ASSERT_TRUE(bob_->waitEvent(VKE_WATCHER_NEW, kDeadline)) << diagnostics();
  EXPECT_GT(ThreadCount(), before);
  for (CallControlLibrary* library : {alice_.get(), bob_.get()}) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(library->deallocate(), -1);
    const auto took = std::chrono::steady_clock::now() - started;
    // Freeing unregisters the account; the engine then lives on for 2 s, so that the removal goes out before it
    // goes, but the freeing thread does not wait for that.
    EXPECT_LT(took, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  }
  // Every thread the channels started ends once the engines' pauses have passed.
  EXPECT_TRUE(testsupport::waitUntil([&] { return ThreadCount() <= before; }, 30s))
      << ThreadCount() << " for " << before;
  EXPECT_TRUE(kamailioSaw({"REGISTER sip:", "alice", "Expires: 0"})) << diagnostics();
  // The libraries go too (and the phone with its control connection): nothing of theirs keeps running.
  alice_.reset();
  bob_.reset();
  phones_.clear();
  EXPECT_TRUE(testsupport::waitUntil([&] { return ThreadCount() <= idle; }, 1s)) << ThreadCount() << " for " << idle;
}

}  // namespace
}  // namespace callcontrol::peers
