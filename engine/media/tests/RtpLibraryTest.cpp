/*
 * Runs the media exports of a really loaded engine library against loopback sockets and a null
 * audio device. Each test starts with a running engine from the fixture and reaches it only
 * through the exports; what they did is judged from return values, packets caught by an RtpPeer,
 * recorded files, SIP-side events and the recording callback's counters. Work on the engine's
 * threads is awaited by polling up to a deadline. The callback's counters are one global object,
 * so the recording test resets the flags it reuses between its phases.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/media/tests/RtpLibrary.h"
#include "engine/tests/EngineLibrary.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/WaitUntil.h"

namespace engine::testing {
namespace {

using namespace std::chrono_literals;
using testsupport::waitUntil;

// Selects the event log that receives the SIP side's records, and must come back in each record's
// UserTag.
constexpr int32_t kTag = 3;
constexpr auto kDeadline = 20s;  // generous: other builds share the machine

class RtpLibraryTest : public ::testing::Test {
 protected:
  // Set before SetUp starts the engine, so that no test needs a real sound card.
  RtpLibraryTest() { env.setEnv("QUILLET_AUDIO", "null"); }
  void SetUp() override { ASSERT_EQ(rtp.Initialize(), 1); }
  // Some tests finalise on their own, so this can be a second finalize in a row.
  void TearDown() override { rtp.Finalize(); }

  testsupport::TestEnvironment env;
  // Member order matters: rtp takes its function pointers from sip.handle, so the library must be
  // loaded first, and it is unloaded only after rtp is gone. env, declared first, outlives both.
  EngineLibrary sip{"VKRD_KarspSIP.DLL"};
  RtpLibrary rtp{sip.handle};
};

// The nine numbers of a statistics record's body.
std::vector<int> StatisticsOf(const SIP_UA_EVENT& record) {
  std::string body(record.Body);
  const std::string prefix = "$RTCP_STATS: ";
  EXPECT_EQ(body.rfind(prefix, 0), 0u) << body;
  std::vector<int> numbers;
  size_t at = prefix.size();
  while (at <= body.size()) {
    size_t comma = body.find(", ", at);
    // For the last number `comma` is npos; substr cuts the oversized length to what is left, and
    // the loop ends just below.
    numbers.push_back(std::stoi(body.substr(at, comma - at)));
    if (comma == std::string::npos) break;
    at = comma + 2;
  }
  EXPECT_EQ(numbers.size(), 9u) << body;
  // EXPECT does not stop the test, so the size is forced to nine to keep the callers' indexing
  // within bounds after a mismatch.
  numbers.resize(9);
  return numbers;
}
// Indexes into StatisticsOf's result, so the order must follow that of the numbers in the text.
enum Field { kBytesReceived, kPacketsReceived, kBytesSent, kPacketsSent, kRtt, kLost, kExtendedMax, kFraction, kJitter };

// The leading slash ties the match to the start of a file name, while the end stays open:
// "libspandsp.so" also finds "/usr/lib/libspandsp.so.2".
bool Mapped(const std::string& file) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find("/" + file) != std::string::npos) return true;
  return false;
}

// What the call-recording callback saw.
struct Recorded {
  // Atomic throughout, because the callback writes these on the engine's thread while the test
  // reads them and changes `answer`, `slow` and `stopped`.
  std::atomic<int> calls{0};
  std::atomic<int> lastUser{0};
  std::atomic<void*> stream{nullptr};
  std::atomic<bool> streamChanged{false};
  std::atomic<bool> loud{false};  // a piece that is not A-law silence
  std::atomic<int> answer{1};
  std::atomic<int> refusals{0};
  std::atomic<bool> slow{false};
  // Calls now running: raised first and lowered last in the callback, so 0 after a stop means no
  // piece is still being handled.
  std::atomic<int> inside{0};
  std::atomic<bool> stopped{false};
  std::atomic<int> afterStop{0};
} recorded;

int32_t RecordCallback(void* stream, int32_t user, const void* data, int32_t length) {
  ++recorded.inside;
  if (recorded.stopped) ++recorded.afterStop;
  void* expected = nullptr;
  // The first call stores its stream pointer. In later calls the exchange fails and loads the
  // stored pointer into `expected`, so a different stream sets the flag.
  if (!recorded.stream.compare_exchange_strong(expected, stream) && expected != stream) recorded.streamChanged = true;
  const auto* bytes = static_cast<const uint8_t*>(data);
  // A-law silence is 0xD5 or 0x55 depending on the sign bit; masking that bit makes both 0x55.
  for (int32_t i = 0; bytes != nullptr && i < length; ++i)
    if ((bytes[i] & 0x7F) != 0x55) recorded.loud = true;
  recorded.lastUser = user;
  ++recorded.calls;
  int32_t answer = recorded.answer;
  // Counted from the local copy, so the count agrees with the value returned even when the test
  // changes `answer` in the meantime.
  if (answer == 0) ++recorded.refusals;
  if (recorded.slow) std::this_thread::sleep_for(15ms);  // a consumer that takes its time with each piece
  --recorded.inside;
  return answer;
}

TEST_F(RtpLibraryTest, WithoutAnEngineEveryExportDoesNothingAndFails) {
  // Undoes the fixture's initialize, so that every call below meets a library without an engine.
  rtp.Finalize();
  char buffer[64] = "untouched";
  struct Case {
    const char* name;
    std::function<int()> call;
    int expected;
  };
  // The failure values differ by export: -1 where 0 is a valid answer or means success, 0 where 1
  // means success. DeAllocateChannel and AUDIO_StopRecordCall answer as if they had succeeded.
  const Case cases[] = {
      {"SetProperty", [&] { return rtp.SetProperty("ECHO_CANCELLATION_STATUS", "1"); }, -1},
      {"AllocateChannel", [&] { return rtp.AllocateChannel(); }, -1},
      {"DeAllocateChannel", [&] { return rtp.DeAllocateChannel(0); }, 0},
      {"GetPayloadListCount", [&] { return rtp.GetPayloadListCount(); }, 0},
      {"PayloadDetails", [&] { return rtp.PayloadDetails(0, buffer, sizeof buffer); }, 0},
      {"RX_SetPort", [&] { return rtp.RX_SetPort(0, 20000); }, 0},
      {"RX_SetPayloadType", [&] { return rtp.RX_SetPayloadType(0, "PCMU", 0); }, -1},
      {"RX_Start", [&] { return rtp.RX_Start(0); }, 0},
      {"TX_SetAddress", [&] { return rtp.TX_SetAddress(0, "127.0.0.1"); }, 0},
      {"TX_SetPayloadType", [&] { return rtp.TX_SetPayloadType(0, "PCMU", 0); }, -1},
      {"TX_Start", [&] { return rtp.TX_Start(0); }, 0},
      {"TX_Stop", [&] { return rtp.TX_Stop(0); }, 0},
      {"AUDIO_Start", [&] { return rtp.AUDIO_Start(0); }, 0},
      {"SendTouchTone", [&] { return rtp.SendTouchTone(0, 5, 0); }, -1},
      {"PlayTouchTone", [&] { return rtp.PlayTouchTone(5); }, -1},
      {"StartPlayFile", [&] { return rtp.StartPlayFile(0, "/nonexistent.wav", 0); }, -1},
      {"IsPlayingFile", [&] { return rtp.IsPlayingFile(0); }, 0},
      {"GetFileDuration", [&] { return rtp.GetFileDuration("/nonexistent.wav"); }, -1},
      {"StartRecordChannel", [&] { return rtp.StartRecordChannel(0, "/nonexistent/x.pcm"); }, -1},
      {"AUDIO_GetSpeakerVolume", [&] { return rtp.AUDIO_GetSpeakerVolume(); }, 0},
      {"AUDIO_GetSpeakerSignalLevel", [&] { return rtp.AUDIO_GetSpeakerSignalLevel(); }, 0},
      {"AUDIO_SetSoundDevice", [&] { return rtp.AUDIO_SetSoundDevice(-1, -1, 0); }, -1},
      {"AUDIO_StartRecordCall", [&] { return rtp.AUDIO_StartRecordCall(&RecordCallback, 1); }, 0},
      {"AUDIO_StopRecordCall", [&] { return rtp.AUDIO_StopRecordCall(); }, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.name;
  // PayloadDetails must not write to the buffer when it fails.
  EXPECT_STREQ(buffer, "untouched");

  // A second initialisation while running is no failure either.
  EXPECT_EQ(rtp.Initialize(), 1);
  EXPECT_EQ(rtp.Initialize(), 1);
  EXPECT_GE(rtp.AllocateChannel(), 0);
}

TEST_F(RtpLibraryTest, PayloadDetailsNameEveryEngineCodec) {
  int count = rtp.GetPayloadListCount();
  ASSERT_GT(count, 0);
  std::vector<std::string> details;
  for (int i = 0; i < count; ++i) {
    char buffer[256] = {};
    ASSERT_EQ(rtp.PayloadDetails(i, buffer, sizeof buffer), 1) << i;
    char name[64] = {};
    int pt = -1, rate = -1, consumed = 0;
    // The count of 3 covers name, type and rate, as %n does not add to it. %n stores how far the
    // scan came, and the next check uses that to rule out trailing text: "PCMU=0/8000" gives PCMU,
    // 0, 8000 and 11.
    EXPECT_EQ(std::sscanf(buffer, "%63[^=]=%d/%d%n", name, &pt, &rate, &consumed), 3) << buffer;
    EXPECT_EQ(consumed, static_cast<int>(std::strlen(buffer))) << buffer;
    details.push_back(buffer);
  }
  for (const char* expected : {"PCMU=0/8000", "PCMA=8/8000"})
    EXPECT_NE(std::find(details.begin(), details.end(), expected), details.end()) << expected;

  char small[5] = "xxxx";
  EXPECT_EQ(rtp.PayloadDetails(0, small, sizeof small), 1);
  // A buffer of five takes four characters and the terminator, and the cut text still counts as
  // success.
  EXPECT_EQ(std::string(small), details[0].substr(0, 4));  // cut to the buffer, terminated
  char buffer[64] = "untouched";
  EXPECT_EQ(rtp.PayloadDetails(count, buffer, sizeof buffer), 0);
  EXPECT_EQ(rtp.PayloadDetails(-1, buffer, sizeof buffer), 0);
  EXPECT_EQ(rtp.PayloadDetails(0, buffer, 0), 0);
  EXPECT_STREQ(buffer, "untouched");
  EXPECT_EQ(rtp.PayloadDetails(0, nullptr, 64), 0);
}

TEST_F(RtpLibraryTest, PropertiesReachTheEngineByName) {
  struct Case {
    const char* name;
    const char* value;
    int expected;
  };
  // Names match in any case and blanks around the number are accepted, but an empty value, a word
  // or trailing text such as "1x" is refused, as are names the adapter does not carry out.
  const Case cases[] = {
      {"TOUCH_TONE_FEEDBACK", "0", 0},
      {"automatic_gain_control_status", "1", 0},
      {"Noise_Suppression_Status", " 1 ", 0},
      {"ECHO_CANCELLATION_STATUS", "0", 0},
      {"ECHO_CANCELLATION_TYPE", "2", 0},
      {"ECHO_CANCELLATION_TYPE", "7", -1},  // the engine refuses
      {"ENABLE_RTCP", "0", 0},
      {"VOICE_ACTIVATION_DETECTION_STATUS", "1", -1},
      {"GQOS", "3", -1},
      {"ECHO_CANCELLATION_TYPE", "one", -1},
      {"ECHO_CANCELLATION_TYPE", "", -1},
      {"ECHO_CANCELLATION_TYPE", "1x", -1},
      {nullptr, "1", -1},
      {"ECHO_CANCELLATION_TYPE", nullptr, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rtp.SetProperty(c.name, c.value), c.expected)
        << (c.name ? c.name : "(null)") << " = " << (c.value ? c.value : "(null)");
}

TEST_F(RtpLibraryTest, CodecsAreChosenByName) {
  int port = 0;
  int channel = rtp.openChannel(&port);
  ASSERT_GE(channel, 0);
  // Keeps the two failures apart: kNoMatch means the name or rate found no codec, kEngineError
  // that a codec was found and the engine then refused it, as with payload type 200, which does
  // not fit RTP's seven bits.
  enum Expect { kOk, kNoMatch, kEngineError };
  struct Case {
    bool send;
    int channel;
    const char* codec;
    int payloadType;
    Expect expect;
  };
  const Case cases[] = {
      {true, channel, "PCMU", 0, kOk},
      {true, channel, "pcma", 0, kOk},
      {false, channel, "speex", 97, kOk},
      {false, channel, "g722", 0, kOk},
      {true, channel, "SPEEX/16000", 0, kOk},
      {false, channel, "speex/8000", 110, kOk},
      {true, channel, "PCMU/8000", 0, kOk},
      {true, channel, "speex/32000", 0, kNoMatch},
      {true, channel, "PCMU/16000", 0, kNoMatch},
      {false, channel, "speex/", 0, kNoMatch},
      {true, channel, "speex/16k", 0, kNoMatch},
      {true, channel, "speex/-16000", 0, kNoMatch},
      {true, channel, "/8000", 0, kNoMatch},
      {true, channel, "iLBC", 0, kNoMatch},
      {false, channel, "", 0, kNoMatch},
      {true, channel, nullptr, 0, kNoMatch},
      {true, channel, "PCMU", 200, kEngineError},
      {true, channel + 100, "PCMU", 0, kEngineError},
      {false, channel + 100, "PCMA", 8, kEngineError},
  };
  for (const auto& c : cases) {
    int result = c.send ? rtp.TX_SetPayloadType(c.channel, c.codec, c.payloadType)
                        : rtp.RX_SetPayloadType(c.channel, c.codec, c.payloadType);
    std::string label = std::string(c.send ? "TX " : "RX ") + (c.codec ? c.codec : "(null)");
    switch (c.expect) {
      case kOk: EXPECT_EQ(result, 0) << label; break;
      case kNoMatch: EXPECT_EQ(result, -1) << label; break;
      // Only the sign is checked, so the test does not depend on particular error numbers.
      case kEngineError: EXPECT_GT(result, 0) << label; break;  // the engine's error number
    }
  }
}

TEST_F(RtpLibraryTest, SendingOnTheWireFollowsCodecTouchToneAndRtcpSettings) {
  RtpPeer peer;
  int port = 0;
  int channel = rtp.openChannel(&port);
  ASSERT_GE(channel, 0);
  // Set before TX_Start, because the switch acts on channels when they start sending. The report
  // awaited at the end depends on it.
  ASSERT_EQ(rtp.SetProperty("Enable_RTCP", "1"), 0);
  ASSERT_TRUE(rtp.sendTo(channel, peer.port(), "pcmu", 0));
  EXPECT_EQ(rtp.SendTouchTone(channel, 5, 0), -1);  // not sending yet
  ASSERT_EQ(rtp.TX_Start(channel), 1);
  EXPECT_TRUE(peer.waitForRtp(0, 20000));  // payload type 0 keeps the engine's own

  struct Case {
    const char* codec;
    int payloadType;
    int onTheWire;
  };
  // The DSP library behind G.722 and G.726 (and the image libraries it brings) is mapped only once a call takes
  // one of them; this program does not link it. (An earlier test in the same process may have loaded it: the test
  // run gives each test a process of its own.)
  const bool loadedBefore = Mapped("libspandsp.so");
  // The codec is changed while the channel sends. Type 0 keeps the codec's own number, so PCMA
  // goes out as 8, while 100 replaces PCMU's. G722 stands last because it is the one that loads
  // the DSP library, and the check at the top of each round must still find it absent.
  for (const Case& c : {Case{"PCMA", 0, 8}, Case{"pcmu", 100, 100}, Case{"G722", 0, 9}}) {
    if (!loadedBefore) EXPECT_FALSE(Mapped("libspandsp.so")) << "before " << c.codec;
    EXPECT_EQ(rtp.TX_SetPayloadType(channel, c.codec, c.payloadType), 0) << c.codec;
    EXPECT_TRUE(peer.waitForRtp(c.onTheWire, 20000)) << c.codec;
  }
  EXPECT_TRUE(Mapped("libspandsp.so"));

  EXPECT_EQ(rtp.SetTouchTonePayloadTypeID(channel, 101), 0);
  EXPECT_EQ(rtp.SendTouchTone(channel, 5, 0), 0);
  EXPECT_TRUE(peer.waitForRtp(101, 20000, 5));  // a telephone event for digit 5
  // The tone is offered again until the engine takes it, so an early refusal is no failure.
  EXPECT_TRUE(waitUntil([&] { return rtp.SendTouchTone(channel, 11, 1) == 0; }, kDeadline));  // then in band

  // RTCP was switched on for channels that start sending: a sender report arrives on the next port.
  bool report = false;
  auto end = std::chrono::steady_clock::now() + 30s;
  while (!report && std::chrono::steady_clock::now() < end) {
    std::vector<uint8_t> packet = peer.receive(true, 1000);
    // 200 is the RTCP packet type of a sender report. It fills the whole second byte, so unlike an
    // RTP payload type it needs no mask.
    report = packet.size() >= 8 && packet[1] == 200;
  }
  EXPECT_TRUE(report);
}

// Speex comes at two clock rates: a bare name keeps the 8 kHz codec callers always had, the rate after the name
// picks wideband. The packets' timestamp step shows which encoder runs.
TEST_F(RtpLibraryTest, ClockRateAfterTheNamePicksAmongCodecsOfOneName) {
  RtpPeer peer;
  int port = 0;
  int channel = rtp.openChannel(&port);
  ASSERT_GE(channel, 0);
  ASSERT_TRUE(rtp.sendTo(channel, peer.port(), "speex", 0));
  ASSERT_EQ(rtp.TX_Start(channel), 1);
  struct Case {
    const char* codec;
    int onTheWire;
    uint32_t step;
  };
  // The steps fit packets of 20 ms: 8000 * 0.02 = 160 ticks and 16000 * 0.02 = 320. Going back to
  // 8000 at the end shows that the switch works in both directions.
  for (const Case& c : {Case{"speex", 97, 160}, Case{"SPEEX/16000", 98, 320}, Case{"speex/8000", 97, 160}}) {
    ASSERT_EQ(rtp.TX_SetPayloadType(channel, c.codec, 0), 0) << c.codec;
    EXPECT_EQ(peer.timestampStep(c.onTheWire, 20000), c.step) << c.codec;
  }
  EXPECT_EQ(rtp.TX_Stop(channel), 1);
}

TEST_F(RtpLibraryTest, TwoChannelsCarryAFileAndReportStatisticsWhenSendingStops) {
  std::string tone = env.root() + "/tone.wav";
  WriteToneWav(tone, 1000);
  std::string recording = env.root() + "/received.pcm";
  int portA = 0, portB = 0;
  int a = rtp.openChannel(&portA);
  int b = rtp.openChannel(&portB);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // Only one direction carries audio: a sends to b's port and b never sends. The statistics at the
  // end rely on this, with one side's receive counts and the other's send counts at 0.
  ASSERT_TRUE(rtp.sendTo(a, portB, "pcmu", 0));
  ASSERT_EQ(rtp.RX_SetPayloadType(b, "PCMU", 0), 0);
  ASSERT_EQ(rtp.RX_Start(b), 1);
  ASSERT_EQ(rtp.AUDIO_Start(b), 1);
  EXPECT_EQ(rtp.AUDIO_Start(b), 1);  // already playing

  EXPECT_EQ(rtp.GetFileDuration(tone.c_str()), 1000);
  EXPECT_EQ(rtp.GetFileDuration(nullptr), -1);
  EXPECT_EQ(rtp.StartPlayFile(a, nullptr, 1), -1);
  EXPECT_EQ(rtp.StartPlayFile(a, (env.root() + "/missing.wav").c_str(), 1), -1);
  ASSERT_EQ(rtp.StartPlayFile(a, tone.c_str(), 1), 0);
  EXPECT_EQ(rtp.IsPlayingFile(a), 1);
  EXPECT_EQ(rtp.IsPlayingFile(b), 0);
  ASSERT_EQ(rtp.StartRecordChannel(b, recording.c_str()), 0);
  ASSERT_EQ(rtp.TX_Start(a), 1);

  // B plays A's tone on the speaker; the level is on the 0..1000 scale in ninths.
  int level = 0;
  EXPECT_TRUE(waitUntil([&] { return (level = rtp.AUDIO_GetSpeakerSignalLevel()) > 0; }, kDeadline));
  // Undoes the scaling to find the engine's step: 555 * 9 / 1000 = 4.995 rounds to 5, and 5 * 1000
  // / 9 is 555 again. A level that is not a cut-off ninth fails the comparison.
  int step = static_cast<int>(std::lround(level * 9 / 1000.0));
  EXPECT_EQ(level, step * 1000 / 9);
  // The file is read on, looping past its end.
  EXPECT_TRUE(waitUntil([&] { return rtp.GetPlaybackPosition(a) > 1500; }, kDeadline));
  EXPECT_EQ(rtp.IsPlayingFile(a), 1);
  EXPECT_EQ(rtp.StopPlayFile(a), 0);
  EXPECT_EQ(rtp.IsPlayingFile(a), 0);

  EXPECT_EQ(rtp.StopRecordChannel(b), 0);
  std::string received = testsupport::ReadFile(recording);
  // A-law takes one byte a sample, so 8000 bytes are one second of sound.
  EXPECT_GT(received.size(), 8000u);
  EXPECT_TRUE(std::any_of(received.begin(), received.end(), [](char c) { return (c & 0x7F) != 0x55; }));

  // Before the SIP side listens, stopping sends no record but still succeeds.
  EventLog& log = EventLog::forTag(kTag);
  ASSERT_EQ(sip.Initialize(kTag), 1);
  EXPECT_EQ(rtp.TX_Stop(a), 1);
  ASSERT_EQ(rtp.TX_Start(a), 1);
  // Sending was started again before the SIP side listens, so the next stop is the first that has
  // someone to report to.
  ASSERT_NE(sip.start(kTag), 0);
  EXPECT_FALSE(log.has(EVENT_RTCP_STATISTICS));

  // Once it listens, each stop reports the channel's statistics on the calling thread.
  EXPECT_EQ(rtp.TX_Stop(a), 1);
  // Checked without waiting: the record must already be there when TX_Stop returns.
  ASSERT_TRUE(log.has(EVENT_RTCP_STATISTICS));
  SIP_UA_EVENT sentRecord = log.waitFor(EVENT_RTCP_STATISTICS);
  // b was never started for sending, yet the stop succeeds and reports what the channel received.
  EXPECT_EQ(rtp.TX_Stop(b), 1);
  ASSERT_TRUE(log.has(EVENT_RTCP_STATISTICS));
  SIP_UA_EVENT receivedRecord = log.waitFor(EVENT_RTCP_STATISTICS);

  for (const SIP_UA_EVENT* record : {&sentRecord, &receivedRecord}) {
    EXPECT_EQ(record->Size, SIP_UA_EVENT_SIZE);
    EXPECT_EQ(record->UserTag, kTag);
    // One sum checks that all five fields are 0: the record belongs to no call or registration.
    EXPECT_EQ(record->Tid + record->Did + record->Cid + record->Rid + record->Status, 0);
    EXPECT_EQ(record->From[0], 0);
  }
  std::vector<int> sent = StatisticsOf(sentRecord);
  std::vector<int> got = StatisticsOf(receivedRecord);
  EXPECT_EQ(sent[kBytesReceived], 0);
  EXPECT_EQ(sent[kPacketsReceived], 0);
  EXPECT_GT(sent[kPacketsSent], 50);
  EXPECT_EQ(sent[kBytesSent], 160 * sent[kPacketsSent]);  // 20 ms of G.711 a packet
  EXPECT_EQ(got[kBytesSent], 0);
  EXPECT_EQ(got[kPacketsSent], 0);
  EXPECT_GT(got[kPacketsReceived], 50);
  // Not equal, because packets may be lost or still under way when the counts are taken.
  EXPECT_LE(got[kPacketsReceived], sent[kPacketsSent]);
  EXPECT_EQ(got[kBytesReceived], 160 * got[kPacketsReceived]);
  EXPECT_GE(got[kFraction], 0);
  // RTCP carries the fraction lost in eight bits, hence the limit of 255.
  EXPECT_LE(got[kFraction], 255);
  EXPECT_GE(got[kJitter], 0);
}

TEST_F(RtpLibraryTest, VolumesAndLevelsUseTheClientScale) {
  struct Case {
    int set;
    int get;
  };
  // The engine has only 256 volume steps for the client's 1001, so some values come back lower:
  // 500 is stored as 127 and read as 498, 4 is stored as 1 and read as 3. The ends of the scale
  // survive exactly.
  for (const Case& c : {Case{1000, 1000}, Case{500, 498}, Case{0, 0}, Case{4, 3}, Case{1000, 1000}}) {
    rtp.AUDIO_SetSpeakerVolume(c.set);
    EXPECT_EQ(rtp.AUDIO_GetSpeakerVolume(), c.get) << c.set;
    rtp.AUDIO_SetMicrophoneVolume(c.set);
    EXPECT_EQ(rtp.AUDIO_GetMicrophoneVolume(), c.get) << c.set;
  }
  EXPECT_EQ(rtp.AUDIO_GetMicrophoneSignalLevel(), 0);  // the null device's microphone is silent
  EXPECT_EQ(rtp.AUDIO_SetSoundDevice(-1, -1, 0), 0);
  EXPECT_EQ(rtp.AUDIO_QuerySoundDeviceStatus(-1, -1), 0);
  int channel = rtp.AllocateChannel();
  rtp.AUDIO_MicrophoneMute(channel, 1);
  EXPECT_EQ(rtp.AddToConference(channel, 1), 0);
  EXPECT_EQ(rtp.AddToConference(channel, 0), 0);
  EXPECT_EQ(rtp.AddToConference(channel + 100, 1), -1);
}

TEST_F(RtpLibraryTest, LocalTouchTonesLeaveNoChannelBehind) {
  EXPECT_EQ(rtp.AUDIO_PlayTouchTone(11), 0);
  EXPECT_EQ(rtp.AUDIO_PlayTouchTone(99), -1);
  // One channel is taken before the tone and one after it, so that the loop below knows which
  // numbers are in use by right.
  int before = rtp.AllocateChannel();
  ASSERT_GE(before, 0);
  EXPECT_EQ(rtp.PlayTouchTone(5), 0);
  int after = rtp.AllocateChannel();
  ASSERT_GE(after, 0);
  // Every other number must be refused, as a successful delete would mean the tone left its
  // channel open. With channels 0 and 1 taken, the loop runs to 3 and expects -1 for 2 and 3.
  for (int n = 0; n <= std::max(before, after) + 2; ++n) {
    if (n != before && n != after) {
      EXPECT_EQ(rtp.DeAllocateChannel(n), -1) << "channel " << n << " is left";
    }
  }
  EXPECT_EQ(rtp.DeAllocateChannel(before), 0);
  EXPECT_EQ(rtp.DeAllocateChannel(after), 0);
}

TEST_F(RtpLibraryTest, CallRecordingReachesTheCallbackUntilStopReturns) {
  // A channel that sends a tone, so the recorded mix is not silence and the engine's clock can be watched.
  std::string tone = env.root() + "/tone.wav";
  WriteToneWav(tone, 500);
  RtpPeer peer;
  int port = 0;
  int channel = rtp.openChannel(&port);
  ASSERT_GE(channel, 0);
  ASSERT_TRUE(rtp.sendTo(channel, peer.port(), "PCMA", 0));
  ASSERT_EQ(rtp.StartPlayFile(channel, tone.c_str(), 1), 0);
  ASSERT_EQ(rtp.TX_Start(channel), 1);

  ASSERT_EQ(rtp.AUDIO_StartRecordCall(&RecordCallback, 7), 1);
  // Each start in this test passes a new user value, so seeing that value proves the callback ran
  // for this start and not an earlier one.
  EXPECT_TRUE(waitUntil([] { return recorded.calls > 3 && recorded.lastUser == 7; }, kDeadline));
  EXPECT_TRUE(waitUntil([] { return recorded.loud.load(); }, kDeadline));
  EXPECT_NE(recorded.stream.load(), nullptr);

  // A second start changes only the callback's user value.
  ASSERT_EQ(rtp.AUDIO_StartRecordCall(&RecordCallback, 8), 1);
  EXPECT_TRUE(waitUntil([] { return recorded.lastUser == 8; }, kDeadline));

  // The callback asks to stop; a later start hands the stream to the engine again.
  recorded.answer = 0;
  ASSERT_TRUE(waitUntil([] { return recorded.refusals > 0; }, kDeadline));
  // Restored before the new start; otherwise the callback would go on refusing pieces.
  recorded.answer = 1;
  ASSERT_EQ(rtp.AUDIO_StartRecordCall(&RecordCallback, 9), 1);
  EXPECT_TRUE(waitUntil([] { return recorded.lastUser == 9; }, kDeadline));
  // Both restarts must have kept the stream object of the first start.
  EXPECT_FALSE(recorded.streamChanged);

  // With a slow callback, stop waits for the piece in hand; nothing is called afterwards.
  recorded.slow = true;
  int calls = recorded.calls;
  // Waiting for more than two further pieces makes sure the callback is in its slow mode when the
  // stop comes.
  ASSERT_TRUE(waitUntil([&] { return recorded.calls > calls + 2; }, kDeadline));
  EXPECT_EQ(rtp.AUDIO_StopRecordCall(), 1);
  // Read straight after the stop returns, without polling: a callback still running here would
  // show that the stop did not wait.
  EXPECT_EQ(recorded.inside, 0);
  // Raised only once the stop has returned, so afterStop counts calls that came too late and not
  // the last regular one.
  recorded.stopped = true;
  int position = rtp.GetPlaybackPosition(channel);
  // The looping file serves as the engine's clock. An advance of more than 300 shows that the
  // engine kept working, so the absence of further callbacks means something.
  EXPECT_TRUE(waitUntil([&] { return rtp.GetPlaybackPosition(channel) > position + 300; }, kDeadline));
  EXPECT_EQ(recorded.afterStop, 0);
  // Stopping with no recording running is a success too.
  EXPECT_EQ(rtp.AUDIO_StopRecordCall(), 1);

  // Finalising while recording ends the recording the same way.
  recorded.stopped = false;
  ASSERT_EQ(rtp.AUDIO_StartRecordCall(&RecordCallback, 10), 1);
  EXPECT_TRUE(waitUntil([] { return recorded.lastUser == 10; }, kDeadline));
  // Finalising has to wait for the slow callback just as the stop did. The fixture's TearDown then
  // finalises again, without an engine.
  rtp.Finalize();
  EXPECT_EQ(recorded.inside, 0);
}

}  // namespace
}  // namespace engine::testing
