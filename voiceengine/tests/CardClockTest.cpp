// On a sound card the card's own periods run a call's ticks: the engine's clock thread steps aside while they come,
// and takes the call back when they stop, run ahead of real time, or when a tick has a file to read.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>

#include "platform/audio/PortAudioBackend.h"
#include "testsupport/AudioAnalysis.h"
#include "testsupport/ClockedPortAudio.h"
#include "testsupport/ThreadSleep.h"
#include "voiceengine/G711.h"
#include "voiceengine/Rtp.h"
#include "voiceengine/tests/EngineHarness.h"

using namespace vetest;
using namespace std::chrono_literals;

namespace {

long voiceClockWakeups() { return testsupport::ThreadWakeups("voice clock"); }

// A call recording's stream: the bytes written to it.
struct RecordedBytes : ve::OutStream {
  bool Write(const void*, int length) override {
    bytes += length;
    return true;
  }
  std::atomic<long> bytes{0};
};

// A call on the clocked card: a channel that listens, plays and sends to `peer`, and a second channel sending to
// the first, as the far end would.
struct CardCall {
  explicit CardCall(testsupport::ClockedPortAudio::Options options) {
    card.start(options, [](int64_t n) {
      return static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(n) / 48000)));
    });
    engine = EngineOn(std::make_shared<platform::audio::PortAudioBackend>(card.library()));
    EXPECT_EQ(engine->Init(), 0);
    pcma = CodecNamed(*engine, "PCMA");
    ch = engine->CreateChannel();
    back = engine->CreateChannel();
    EXPECT_EQ(engine->SetRecPort(ch, 0), 0);
    EXPECT_EQ(engine->SetRecPort(back, 0), 0);
    EXPECT_EQ(engine->SetRecPayloadType(ch, pcma), 0);
    EXPECT_EQ(engine->StartListen(ch), 0);
    EXPECT_EQ(engine->StartPlayout(ch), 0);
    sendTo(back, engine->GetRecPort(ch));
    sendTo(ch, peer.rtp->port);
  }
  ~CardCall() {
    engine->Terminate();
    card.stop();
  }
  void sendTo(int channel, int port) {
    EXPECT_EQ(engine->SetSendCodec(channel, pcma), 0);
    EXPECT_EQ(engine->SetSendIP(channel, "127.0.0.1"), 0);
    EXPECT_EQ(engine->SetSendPort(channel, port), 0);
    EXPECT_EQ(engine->StartSend(channel), 0);
  }
  // Takes `packets` packets from the peer's socket: how long they took (seconds), the clock thread's wake-ups
  // meanwhile, and the level of what they carried (dBFS).
  struct Stretch {
    int packets = 0;
    double seconds = 0;
    long clockWakeups = 0;
    double levelDbfs = -100;
  };
  Stretch take(int packets) {
    Stretch s;
    std::vector<int16_t> heard;
    long before = voiceClockWakeups();
    auto start = std::chrono::steady_clock::now();
    for (; s.packets < packets; ++s.packets) {
      auto p = peer.rtp->receive();
      ve::rtp::Header h;
      if (p.empty() || !ve::rtp::Parse(p.data(), p.size(), h)) break;
      for (size_t i = 0; i < h.payloadSize; ++i) heard.push_back(ve::g711::AlawToLinear(h.payload[i]));
    }
    s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    s.clockWakeups = voiceClockWakeups() - before;
    if (!heard.empty()) s.levelDbfs = testsupport::RmsDbfs(heard.data(), heard.size());
    return s;
  }
  // Lets the call settle, then drops what queued meanwhile: the next packets come at the call's pace.
  void settle() {
    take(25);
    std::vector<uint8_t> b(2048);
    while (::recv(peer.rtp->fd, b.data(), b.size(), MSG_DONTWAIT) > 0) {
    }
  }

  testsupport::ClockedPortAudio& card = testsupport::ClockedPortAudio::Card();
  UdpPair peer;
  std::unique_ptr<ve::IVoiceEngine> engine;
  ve::CodecInst pcma{};
  int ch = -1, back = -1;
};

}  // namespace

// Whoever runs the ticks, a call sends a packet per 20 ms of real time carrying what the microphone heard: on a card
// that keeps time the clock thread hardly wakes (it only looks now and then that the card's periods still come),
// whether its periods are shorter than a packet or longer, also after a slow start whose first periods come
// together, and also while the call is recorded (the recording's 8000 bytes a second are handed over from the
// card's wakes); a card whose periods come twice as fast as real time (as from a device with no clock of its own),
// or a call that sends a file, keeps the clock at work, once per packet.
TEST(CardClock, TheCardsPeriodsRunTheCallWhileTheyKeepTime) {
  const std::string file = TempPath("cardclock.wav");
  testsupport::WriteWav(file, testsupport::Sine(8000, 1000, 0.3, 2.0), 8000);
  struct Case {
    const char* what;
    double ppm;
    bool sendFile;
    bool cardRuns;
    int periodFrames = 480;  // 10 ms, as the streams ask
    int startDelayMs = 0;
    bool record = false;
  } cases[] = {
      {"a card that keeps time", 0, false, true},
      {"a recorded call on a card that keeps time", 0, false, true, 480, 0, true},
      {"a card whose periods are two packets long", 0, false, true, 1920},
      {"a card whose first periods come late and then together", 0, false, true, 480, 300},
      {"a card twice as fast as real time", 1e6, false, false},
      {"a file sent in the card's place", 0, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::ClockedPortAudio::Options options{48000, c.periodFrames, c.ppm, false};
    options.keepsOwnPeriod = true;
    options.startDelayMs = c.startDelayMs;
    CardCall call(options);
    if (c.sendFile) ASSERT_EQ(call.engine->PlayPCMAsMicrophone(call.ch, file.c_str(), 1), 0);
    RecordedBytes recorded;
    if (c.record) ASSERT_EQ(call.engine->StartRecordingCall(&recorded, call.pcma), 0);
    call.settle();
    const long recordedBefore = recorded.bytes;
    auto s = call.take(50);
    const long recordedBytes = recorded.bytes - recordedBefore;
    if (c.record) {
      ASSERT_EQ(call.engine->StopRecordingCall(), 0);
      // A second of the call, give or take what waited in the socket.
      EXPECT_GT(recordedBytes, 0.7 * 8000 * s.seconds) << recordedBytes << " bytes in " << s.seconds << " s";
      EXPECT_LT(recordedBytes, 1.3 * 8000 * s.seconds + 1600) << recordedBytes << " bytes in " << s.seconds << " s";
    }
    ASSERT_EQ(s.packets, 50);
    // 50 packets are a second of real time: a few packets may wait in the socket after a stall, none run ahead, and
    // none fall behind.
    EXPECT_GT(s.seconds, 0.8);
    EXPECT_LT(s.seconds, 1.7);
    EXPECT_GT(s.levelDbfs, -20) << "the packets carry silence";
    if (c.cardRuns)
      EXPECT_LT(s.clockWakeups, 15) << s.clockWakeups << " clock wake-ups for 50 packets";
    else
      EXPECT_GT(s.clockWakeups, 30) << s.clockWakeups << " clock wake-ups for 50 packets";
  }
}

// A card whose periods stop (a device unplugged, a stalled sound server) leaves the call to the clock within a few
// packets, and the card takes it back when its periods come again.
TEST(CardClock, TheClockTakesTheCallWhenTheCardStops) {
  CardCall call({48000, 480, 0, false});
  // The card drives the call: on a loaded machine one stretch of the card's periods can come late (the clock
  // rightly steps in for it), so a few stretches of half a second each are given to show it.
  auto cardDrives = [&call](const char* when) {
    int wakeups = 0;
    for (int stretch = 0; stretch < 6; ++stretch) {
      auto s = call.take(25);
      if (s.packets != 25) return testing::AssertionFailure() << when << ": the call stopped";
      wakeups = s.clockWakeups;
      if (wakeups < 10) return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << when << ": still " << wakeups << " clock wake-ups per 25 packets";
  };
  call.settle();
  EXPECT_TRUE(cardDrives("before the stop"));
  call.card.stop();
  auto stopped = call.take(50);
  ASSERT_EQ(stopped.packets, 50) << "the call stopped with the card";
  EXPECT_GT(stopped.clockWakeups, 30);
  call.card.start({48000, 480, 0, false}, [](int64_t) { return int16_t{4000}; });
  call.settle();
  EXPECT_TRUE(cardDrives("after the card came back"));
}
