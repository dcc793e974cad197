#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

#include "voiceengine/Channel.h"
#include "voiceengine/G711.h"
#include "voiceengine/Rtp.h"
#include "voiceengine/SpanDsp.h"
#include "voiceengine/tests/EngineHarness.h"

using namespace vetest;

namespace {

std::vector<int16_t> Silence(double seconds) { return testsupport::Sine(8000, 1000, 0, seconds); }

std::string DetectDigits(const std::vector<int16_t>& audio) {
  dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, nullptr, nullptr);
  dtmf_rx(rx, audio.data(), static_cast<int>(audio.size()));
  char got[64] = {};
  dtmf_rx_get(rx, got, 63);
  dtmf_rx_free(rx);
  return got;
}

}  // namespace

// Out of band a digit goes as telephone events: marker first, one timestamp, the duration growing
// by 20 ms, the end packet three times, the voice going on afterwards in the same sequence. A digit
// asked for while one is under way waits for it and follows whole, after a pause, on a timestamp of its own.
TEST(Dtmf, OutOfBandEventsOnTheWire) {
  for (int pt : {101, 120}) {
    SCOPED_TRACE(pt);
    Harness h("events", Silence(2.0));
    Udp probe;
    int a = h.channel();
    if (pt != 101) {
      ASSERT_EQ(h.engine->SetDTMFPayloadType(a, pt), 0);
    }
    h.sendTo(a, probe.port, h.codec("PCMA"));
    ASSERT_FALSE(probe.receive().empty());
    ASSERT_EQ(h.engine->SendDTMF(a, 5, 0, 0, 160, 10), 0);
    ASSERT_EQ(h.engine->SendDTMF(a, 6, 0, 0, 160, 10), 0) << "queued behind the first";

    // Per digit: its event packets, and the first voice packet after them.
    struct Digit {
      std::vector<ve::rtp::Header> events;
      std::vector<ve::TelephoneEvent> payloads;
      ve::rtp::Header after{};
    };
    std::vector<Digit> digits;
    uint16_t lastSeq = 0;
    bool haveSeq = false;
    while (digits.size() < 2 || digits.back().after.payloadSize == 0) {
      auto p = probe.receive();
      ASSERT_FALSE(p.empty());
      ve::rtp::Header hd;
      ASSERT_TRUE(ve::rtp::Parse(p.data(), p.size(), hd));
      if (haveSeq) {
        EXPECT_EQ(hd.seq, static_cast<uint16_t>(lastSeq + 1));
      }
      lastSeq = hd.seq;
      haveSeq = true;
      if (hd.pt == pt) {
        if (digits.empty() || digits.back().after.payloadSize != 0) digits.emplace_back();
        ve::TelephoneEvent e;
        ASSERT_TRUE(ve::ParseTelephoneEvent(hd.payload, hd.payloadSize, e));
        digits.back().events.push_back(hd);
        digits.back().payloads.push_back(e);
      } else if (!digits.empty() && digits.back().after.payloadSize == 0) {
        digits.back().after = hd;
      }
    }
    for (size_t d = 0; d < 2; ++d) {
      SCOPED_TRACE(d);
      const Digit& digit = digits[d];
      ASSERT_EQ(digit.events.size(), 10u);  // 7 growing, 3 end packets
      EXPECT_TRUE(digit.events[0].marker);
      for (size_t i = 0; i < digit.events.size(); ++i) {
        EXPECT_EQ(digit.events[i].timestamp, digit.events[0].timestamp);
        EXPECT_EQ(digit.payloads[i].event, 5 + d);
        EXPECT_EQ(digit.payloads[i].volume, 10);
        if (i > 0) {
          EXPECT_FALSE(digit.events[i].marker);
        }
        EXPECT_EQ(digit.payloads[i].end, i >= 7);
        EXPECT_EQ(digit.payloads[i].duration, std::min<int>(160 * static_cast<int>(i + 1), 1280));
      }
      EXPECT_EQ(digit.after.timestamp, digit.events[0].timestamp + 160 * 10);
    }
    // The pause: at least the 60 ms between the first digit's last end packet and the second digit.
    EXPECT_GE(digits[1].events[0].timestamp, digits[0].after.timestamp + 480);
  }
}

// Digits asked for faster than they last all go out whole and in order: in band, each tone apart from the next.
TEST(Dtmf, QuickInBandDigitsQueueInOrder) {
  Harness h("quick_inband", Silence(3.0));
  int a = h.channel(), b = h.channel();
  auto pcmu = h.codec("PCMU");
  h.listenAndPlay(b, pcmu);
  h.sendTo(a, h.engine->GetRecPort(b), pcmu);
  for (int code : {4, 7, 10, 11}) ASSERT_EQ(h.engine->SendDTMF(a, code, 1, 0, 160, 10), 0);
  EXPECT_EQ(DetectDigits(h.hear(1.8)), "47*#");
}

// The same as telephone events, each digit an event of its own (a repeated key too); only a queue grown past its
// bound refuses, as busy.
TEST(Dtmf, QuickEventDigitsQueueInOrderUpToABound) {
  Harness h("quick_events", Silence(3.0));
  Udp probe;
  int c = h.channel();
  h.sendTo(c, probe.port, h.codec("PCMA"));
  ASSERT_FALSE(probe.receive().empty());
  const int codes[] = {1, 1, 2, 3};
  for (int code : codes) ASSERT_EQ(h.engine->SendDTMF(c, code, 0, 0, 100, 10), 0);
  std::vector<std::pair<int, uint32_t>> ends;  // (code, event timestamp) of each digit's first end packet
  while (ends.size() < 4) {
    auto p = probe.receive();
    ASSERT_FALSE(p.empty());
    ve::rtp::Header hd;
    ASSERT_TRUE(ve::rtp::Parse(p.data(), p.size(), hd));
    ve::TelephoneEvent e;
    if (hd.pt != 101 || !ve::ParseTelephoneEvent(hd.payload, hd.payloadSize, e) || !e.end) continue;
    if (!ends.empty() && ends.back().second == hd.timestamp) continue;  // a repeated end packet
    ends.emplace_back(e.event, hd.timestamp);
  }
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(ends[i].first, codes[i]) << i;

  ASSERT_EQ(h.engine->StopSend(c), 0);
  ASSERT_EQ(h.engine->StartSend(c), 0);
  int accepted = 0;
  while (h.engine->SendDTMF(c, 5, 0, 0, 100, 10) == 0 && accepted <= 100) ++accepted;
  EXPECT_EQ(accepted, 1 + static_cast<int>(ve::kMaxPendingDigits));
  EXPECT_EQ(h.engine->GetLastError(), ve::kErrBusy);
}

// Received events are reported once at their start and once at their end, and never reach the
// decoder: the speaker stays silent while they arrive.
TEST(Dtmf, ReceivedEventsAreReportedNotPlayed) {
  Harness h("received", Silence(1.0));
  std::mutex mu;
  std::vector<std::tuple<int, int, bool>> seen;
  h.engine->SetDTMFCallback([&](int ch, int code, bool end) {
    std::lock_guard<std::mutex> lock(mu);
    seen.emplace_back(ch, code, end);
  });
  int a = h.channel(), b = h.channel();
  auto pcma = h.codec("PCMA");
  h.listenAndPlay(b, pcma);
  h.sendTo(a, h.engine->GetRecPort(b), pcma);
  ASSERT_TRUE(testsupport::waitUntil([&] { return h.audio->samplesWritten() > 1600; }));
  ASSERT_EQ(h.engine->SendDTMF(a, 11, 0, 0, 200, 10), 0);
  ASSERT_TRUE(testsupport::waitUntil([&] {
    std::lock_guard<std::mutex> lock(mu);
    return seen.size() >= 2;
  }, std::chrono::seconds(10)));
  auto heard = h.hear(1.0);
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_tuple(b, 11, false));
  EXPECT_EQ(seen[1], std::make_tuple(b, 11, true));
  EXPECT_LT(testsupport::RmsDbfs(heard.data(), heard.size()), -60);
}

// In band the digit is a dual tone inside the voice, heard by the far end's detector after the codec.
TEST(Dtmf, InBandDigitCrossesTheCodec) {
  Harness h("inband", Silence(1.0));
  int a = h.channel(), b = h.channel();
  auto pcmu = h.codec("PCMU");
  h.listenAndPlay(b, pcmu);
  h.sendTo(a, h.engine->GetRecPort(b), pcmu);
  ASSERT_EQ(h.engine->SendDTMF(a, 7, 1, 0, 160, 10), 0);
  EXPECT_EQ(DetectDigits(h.hear(1.0)), "7");
}

// Local tones and the feedback of sent digits reach the local speaker only.
TEST(Dtmf, LocalTonesReachTheSpeaker) {
  Harness h("local", Silence(1.0));
  Udp probe;
  int a = h.channel(), b = h.channel();
  ASSERT_EQ(h.engine->StartPlayout(b), 0);
  ASSERT_EQ(h.engine->PlayDTMFTone(3, 200, 10), 0);
  ASSERT_TRUE(testsupport::waitUntil([&] { return h.audio->samplesWritten() > 4000; }));
  ASSERT_EQ(h.engine->SetDTMFFeedbackStatus(1), 0);
  h.sendTo(a, probe.port, h.codec("PCMA"));
  ASSERT_EQ(h.engine->SendDTMF(a, 9, 0, 0, 160, 10), 0);
  EXPECT_EQ(DetectDigits(h.hear(1.2)), "39");
}

// Three parties: we (1 kHz) hold two channels in conference with peers at 440 Hz and 1.6 kHz.
// Each peer hears us and the other peer, never itself; our speaker hears both peers.
TEST(Conference, MembersHearEachOtherAndTheMicrophone) {
  Harness us("us", testsupport::Sine(8000, 1000, 0.2, 1.0));
  Harness p1("p1", testsupport::Sine(8000, 440, 0.2, 1.0));
  Harness p2("p2", testsupport::Sine(8000, 1600, 0.2, 1.0));
  auto pcmu = us.codec("PCMU");
  int c1 = us.channel(), c2 = us.channel(), x1 = p1.channel(), x2 = p2.channel();
  for (auto [h, ch] : {std::pair{&us, c1}, {&us, c2}, {&p1, x1}, {&p2, x2}}) h->listenAndPlay(ch, pcmu);
  us.sendTo(c1, p1.engine->GetRecPort(x1), pcmu);
  us.sendTo(c2, p2.engine->GetRecPort(x2), pcmu);
  p1.sendTo(x1, us.engine->GetRecPort(c1), pcmu);
  p2.sendTo(x2, us.engine->GetRecPort(c2), pcmu);
  ASSERT_EQ(us.engine->AddToConference(c1, 1), 0);
  ASSERT_EQ(us.engine->AddToConference(c2, 1), 0);

  AwaitEveryone({&us, &p1, &p2}, 1.5);
  auto heard1 = p1.hear(1.5), heard2 = p2.hear(1.5), ours = us.hear(1.5);
  // The share of a tone in the second from 0.5 s to 1.5 s that everyone heard, averaged over quarter seconds: a
  // frame the playout buffer skips or repeats shifts the tone's phase, and one long window would see the parts
  // before and after cancel out although the tone was heard all along.
  auto share = [](const std::vector<int16_t>& x, double f) {
    const size_t block = 2000, end = std::min<size_t>(x.size(), 12000);
    double sum = 0;
    int blocks = 0;
    for (size_t from = 4000; from + block <= end; from += block, ++blocks)
      sum += testsupport::GoertzelShare(x.data() + from, block, f, 8000);
    return blocks ? sum / blocks : 0.0;
  };
  EXPECT_GT(share(heard1, 1000), 0.3);
  EXPECT_GT(share(heard1, 1600), 0.3);
  EXPECT_LT(share(heard1, 440), 0.02);
  EXPECT_GT(share(heard2, 1000), 0.3);
  EXPECT_GT(share(heard2, 440), 0.3);
  EXPECT_LT(share(heard2, 1600), 0.02);
  EXPECT_GT(share(ours, 440), 0.3);
  EXPECT_GT(share(ours, 1600), 0.3);
  EXPECT_LT(share(ours, 1000), 0.02);
}

// Hold music: the live microphone is muted and a file plays in its place; the peer hears the file.
TEST(FileAsMicrophone, HeardWhileTheMicrophoneIsMuted) {
  Harness h("file", testsupport::Sine(8000, 1000, 0.3, 1.0));
  std::string music = TempPath("music.wav");
  ASSERT_TRUE(testsupport::WriteWav(music, testsupport::Sine(16000, 440, 0.3, 0.5), 16000));
  EXPECT_EQ(h.engine->GetFileDuration(music.c_str()), 500);
  int a = h.channel(), b = h.channel();
  auto pcma = h.codec("PCMA");
  h.listenAndPlay(b, pcma);
  ASSERT_EQ(h.engine->MuteMic(a, 1), 0);
  ASSERT_EQ(h.engine->PlayPCMAsMicrophone(a, music.c_str(), 1), 0);
  h.sendTo(a, h.engine->GetRecPort(b), pcma);
  EXPECT_EQ(h.engine->IsPlayingFileAsMicrophone(a), 1);
  EXPECT_EQ(h.engine->IsPlayingFileAsMicrophone(b), 0);
  EXPECT_EQ(h.engine->IsPlayingFileAsMicrophone(99), 0);
  // Looping carries the position past the file's length.
  EXPECT_TRUE(testsupport::waitUntil([&] { return h.engine->GetPlaybackPosition(a) > 700; }, std::chrono::seconds(20)));
  auto heard = h.hear(2.0);  // long enough that one late 100 ms block on a loaded machine does not decide
  EXPECT_GT(testsupport::ToneBlockShare(heard, 440, 8000, 3200), 0.85);
  EXPECT_LT(testsupport::GoertzelShare(heard.data() + 3200, heard.size() - 3200, 1000, 8000), 0.01);
}

TEST(FileAsMicrophone, StopsAtTheEndUnlessLooping) {
  Harness h("fileend", Silence(1.0));
  std::string clip = TempPath("clip.raw");
  auto tone = testsupport::Sine(8000, 440, 0.3, 0.2);
  std::ofstream(clip, std::ios::binary).write(reinterpret_cast<const char*>(tone.data()),
                                              static_cast<std::streamsize>(tone.size() * 2));
  Udp probe;
  int a = h.channel();
  h.sendTo(a, probe.port, h.codec("PCMA"));
  ASSERT_EQ(h.engine->PlayPCMAsMicrophone(a, clip.c_str(), 0), 0);
  EXPECT_TRUE(testsupport::waitUntil([&] { return h.engine->IsPlayingFileAsMicrophone(a) == 0; }, std::chrono::seconds(20)));
  EXPECT_EQ(h.engine->GetPlaybackPosition(a), 200);
  ASSERT_EQ(h.engine->PlayPCMAsMicrophone(a, clip.c_str(), 1), 0);
  ASSERT_EQ(h.engine->StopPlayingFileAsMicrophone(a), 0);
  EXPECT_EQ(h.engine->IsPlayingFileAsMicrophone(a), 0);
}

// The answering machine's recording: raw A-law of what the channel received, 8000 bytes a second,
// complete when StopRecording returns.
TEST(Recording, ChannelRecordingIsRawAlawAt8000BytesPerSecond) {
  Harness h("record");
  int a = h.channel(), b = h.channel();
  auto pcmu = h.codec("PCMU");
  h.listenAndPlay(b, pcmu);
  h.sendTo(a, h.engine->GetRecPort(b), pcmu);
  std::string file = TempPath("message.raw");
  ASSERT_TRUE(testsupport::waitUntil([&] { return h.audio->samplesWritten() > 1600; }));
  // The recording starts while StartRecording runs and ends while StopRecording runs; on a busy machine each
  // may take several ticks. The speaker's count before and after each call brackets what was recorded.
  size_t startBefore = h.audio->samplesWritten();
  ASSERT_EQ(h.engine->StartRecording(b, file.c_str(), h.codec("PCMA")), 0);
  size_t startAfter = h.audio->samplesWritten();
  ASSERT_TRUE(testsupport::waitUntil([&] { return h.audio->samplesWritten() > startAfter + 8000; }, std::chrono::seconds(20)));
  size_t stopBefore = h.audio->samplesWritten();
  ASSERT_EQ(h.engine->StopRecording(b), 0);
  size_t stopAt = h.audio->samplesWritten();
  auto size = std::filesystem::file_size(file);
  // One byte per speaker sample while recording, give or take the tick under way at each end.
  EXPECT_GE(size + 80, stopBefore - startAfter) << "started " << startBefore << "-" << startAfter << ", stopped "
                                                << stopBefore << "-" << stopAt;
  EXPECT_LE(size, stopAt - startBefore + 80) << "started " << startBefore << "-" << startAfter << ", stopped "
                                             << stopBefore << "-" << stopAt;
  EXPECT_EQ(size % 80, 0u);
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> bytes(size);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  std::vector<int16_t> pcm;
  for (uint8_t c : bytes) pcm.push_back(ve::g711::AlawToLinear(c));
  EXPECT_GT(testsupport::ToneBlockShare(pcm, 1000, 8000, 800), 0.9);
  ASSERT_TRUE(testsupport::waitUntil([&] { return h.audio->samplesWritten() > stopAt + 800; }));
  EXPECT_EQ(std::filesystem::file_size(file), size);
}

namespace {
struct Collector : ve::OutStream {
  bool Write(const void* data, int length) override {
    std::lock_guard<std::mutex> lock(mu);
    sizes.push_back(length);
    auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + length);
    if (onWrite) onWrite();
    return static_cast<int>(sizes.size()) < stopAfter;
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mu);
    return sizes.size();
  }
  std::mutex mu;
  std::vector<int> sizes;
  std::vector<uint8_t> bytes;
  int stopAfter = 1 << 30;
  std::function<void()> onWrite;
};
}  // namespace

// Call recording: microphone plus speaker as A-law in 160-byte pieces; no write after the stop returns,
// and a stream that declines more data is written no more.
TEST(Recording, CallRecordingPiecesAndSynchronousStop) {
  Harness h("call", testsupport::Sine(8000, 1000, 0.2, 1.0));
  std::string farEnd = TempPath("far.wav");
  ASSERT_TRUE(testsupport::WriteWav(farEnd, testsupport::Sine(8000, 440, 0.2, 1.0), 8000));
  int a = h.channel(), b = h.channel(), c = h.channel();
  auto pcma = h.codec("PCMA");
  // a carries our microphone out; c plays a far end's voice to b, which we hear.
  Udp sink;
  h.sendTo(a, sink.port, pcma);
  h.listenAndPlay(b, pcma);
  ASSERT_EQ(h.engine->PlayPCMAsMicrophone(c, farEnd.c_str(), 1), 0);
  h.sendTo(c, h.engine->GetRecPort(b), pcma);

  Collector out;
  ASSERT_EQ(h.engine->StartRecordingCall(&out, pcma), 0);
  ASSERT_TRUE(testsupport::waitUntil([&] { return out.count() >= 60; }, std::chrono::seconds(20)));
  ASSERT_EQ(h.engine->StopRecordingCall(), 0);
  size_t stoppedAt = out.count();
  size_t written = h.audio->samplesWritten();
  ASSERT_TRUE(testsupport::waitUntil([&] { return h.audio->samplesWritten() > written + 800; }));
  EXPECT_EQ(out.count(), stoppedAt);
  std::lock_guard<std::mutex> lock(out.mu);
  for (int s : out.sizes) EXPECT_EQ(s, 160);
  std::vector<int16_t> pcm;
  for (uint8_t x : out.bytes) pcm.push_back(ve::g711::AlawToLinear(x));
  size_t from = pcm.size() / 2;
  EXPECT_GT(testsupport::GoertzelShare(pcm.data() + from, pcm.size() - from, 1000, 8000), 0.3);
  EXPECT_GT(testsupport::GoertzelShare(pcm.data() + from, pcm.size() - from, 440, 8000), 0.3);
}

// With nothing played and no call sending, the call recording is the microphone as it is: every byte the stream
// gets is the A-law of the microphone, in order, with nothing lost, repeated or left over from a recording before.
// Noise makes every stretch of the microphone its own, so a piece out of place cannot match.
TEST(Recording, CallRecordingIsTheMicrophoneInOrder) {
  std::vector<int16_t> mic(8000 * 20);
  uint32_t seed = 7;
  for (auto& v : mic) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<int16_t>(static_cast<int32_t>(seed >> 16) % 16000 - 8000);
  }
  std::vector<uint8_t> encoded;
  for (int16_t v : mic) encoded.push_back(ve::g711::LinearToAlaw(v));
  Harness h("inorder", mic);
  int a = h.channel();
  ASSERT_EQ(h.engine->StartPlayout(a), 0);
  auto pcma = h.codec("PCMA");
  for (int round = 0; round < 2; ++round) {
    Collector out;
    ASSERT_EQ(h.engine->StartRecordingCall(&out, pcma), 0);
    // More pieces than may wait at once, so the queue's room is used over and over.
    ASSERT_TRUE(testsupport::waitUntil([&] { return out.count() >= 120; }, std::chrono::seconds(20)));
    ASSERT_EQ(h.engine->StopRecordingCall(), 0);
    std::lock_guard<std::mutex> lock(out.mu);
    for (int size : out.sizes) EXPECT_EQ(size, 160);
    auto at = std::search(encoded.begin(), encoded.end(), out.bytes.begin(), out.bytes.begin() + 64);
    ASSERT_NE(at, encoded.end()) << "round " << round;
    ASSERT_LE(out.bytes.size(), static_cast<size_t>(encoded.end() - at)) << "round " << round;
    EXPECT_TRUE(std::equal(out.bytes.begin(), out.bytes.end(), at)) << "round " << round;
  }
}

// A stream that declines more data, or stops the recording from inside its own Write, is written no more.
// With one call on hold playing music (a file, sent to the hold address) and another active, the
// recording's own side is the active call's microphone, whichever channel number is lower.
TEST(Recording, OwnSideComesFromTheActiveCall) {
  Harness h("active", testsupport::Sine(8000, 1000, 0.2, 1.0));
  std::string music = TempPath("music.wav");
  ASSERT_TRUE(testsupport::WriteWav(music, testsupport::Sine(8000, 440, 0.2, 1.0), 8000));
  auto pcma = h.codec("PCMA");
  int held = h.channel(), active = h.channel();
  ASSERT_EQ(h.engine->PlayPCMAsMicrophone(held, music.c_str(), 1), 0);
  ASSERT_EQ(h.engine->SetSendCodec(held, pcma), 0);
  ASSERT_EQ(h.engine->SetSendIP(held, "0.0.0.0"), 0);
  ASSERT_EQ(h.engine->SetSendPort(held, 40000), 0);
  ASSERT_EQ(h.engine->StartSend(held), 0);
  Udp sink;
  h.sendTo(active, sink.port, pcma);
  h.listenAndPlay(active, pcma);

  Collector out;
  ASSERT_EQ(h.engine->StartRecordingCall(&out, pcma), 0);
  ASSERT_TRUE(testsupport::waitUntil([&] { return out.count() >= 40; }, std::chrono::seconds(20)));
  ASSERT_EQ(h.engine->StopRecordingCall(), 0);
  std::lock_guard<std::mutex> lock(out.mu);
  std::vector<int16_t> pcm;
  for (uint8_t x : out.bytes) pcm.push_back(ve::g711::AlawToLinear(x));
  size_t from = pcm.size() / 2;
  EXPECT_GT(testsupport::GoertzelShare(pcm.data() + from, pcm.size() - from, 1000, 8000), 0.5);
  EXPECT_LT(testsupport::GoertzelShare(pcm.data() + from, pcm.size() - from, 440, 8000), 0.05);
}

TEST(Recording, StreamThatDeclinesIsNotWrittenAgain) {
  for (bool stopInside : {false, true}) {
    Harness h("decline");
    Collector out;
    out.stopAfter = 3;
    if (stopInside) {
      out.stopAfter = 1 << 30;
      out.onWrite = [&] {
        if (out.sizes.size() == 3) h.engine->StopRecordingCall();
      };
    }
    int a = h.channel();
    ASSERT_EQ(h.engine->StartPlayout(a), 0);
    ASSERT_EQ(h.engine->StartRecordingCall(&out, h.codec("PCMA")), 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return out.count() >= 3; }));
    size_t start = h.audio->samplesWritten();
    ASSERT_TRUE(testsupport::waitUntil([&] { return h.audio->samplesWritten() > start + 1600; }));
    EXPECT_EQ(out.count(), 3u) << stopInside;
  }
}

// Comfort noise from the far end is played as noise at the level it signals.
TEST(ComfortNoise, PausesArePlayedAtTheSignalledLevel) {
  Harness h("cn", Silence(1.0));
  int b = h.channel();
  ASSERT_EQ(h.engine->StartListen(b), 0);
  ASSERT_EQ(h.engine->StartPlayout(b), 0);
  // One packet starts the pause; the noise goes on until the next packet.
  Udp peer;
  uint8_t p[13];
  ve::rtp::WriteHeader(p, false, 13, 100, 5000, 77);
  p[12] = 30;  // -30 dBov
  peer.sendTo(h.engine->GetRecPort(b), p, sizeof p);
  auto heard = h.hear(1.5);
  double level = testsupport::RmsDbfs(heard.data() + 4000, heard.size() - 4000);
  EXPECT_NEAR(level, -30, 3);
}
