// The engine against a sound card that queues audio: the echo canceller must be fed the frame
// the card is playing, not the one just written.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <thread>

#include "platform/audio/PortAudioBackend.h"
#include "testsupport/ClockedPortAudio.h"
#include "testsupport/EchoingSoundCard.h"
#include "voiceengine/G711.h"
#include "voiceengine/Rtp.h"
#include "voiceengine/tests/EngineHarness.h"

using namespace vetest;

namespace {

// Far-end noise arrives on a channel and is played; the card (`audio`) echoes it into the microphone at half
// strength; the channel sends the microphone back. Returns the level of what comes back in the last 1.5 s, in dB
// relative to the echo the microphone heard. The far end sends `packets` packets, one per 20 ms.
double EchoLeftDb(std::shared_ptr<platform::audio::Backend> audio, bool cancel, int packets = 300) {
  auto engine = EngineOn(std::move(audio));
  EXPECT_EQ(engine->Init(), 0);
  if (cancel) {
    EXPECT_EQ(engine->SetECStatus(1), 0);
    EXPECT_EQ(engine->SetECType(0), 0);  // 128 ms tail: shorter than the card's queue
  }
  Udp far, back;
  int ch = engine->CreateChannel();
  EXPECT_EQ(engine->SetRecPort(ch, 0), 0);
  ve::CodecInst pcma = CodecNamed(*engine, "PCMA");
  EXPECT_EQ(engine->SetRecPayloadType(ch, pcma), 0);
  EXPECT_EQ(engine->StartListen(ch), 0);
  EXPECT_EQ(engine->StartPlayout(ch), 0);
  EXPECT_EQ(engine->SetSendCodec(ch, pcma), 0);
  EXPECT_EQ(engine->SetSendIP(ch, "127.0.0.1"), 0);
  EXPECT_EQ(engine->SetSendPort(ch, back.port), 0);
  EXPECT_EQ(engine->StartSend(ch), 0);
  int port = engine->GetRecPort(ch);

  std::mt19937 rng(11);
  std::normal_distribution<double> noise(0, 3000);
  std::vector<int16_t> returned;
  auto next = std::chrono::steady_clock::now();
  for (int k = 0; k < packets; ++k) {
    uint8_t buf[ve::rtp::kHeaderSize + 160];
    ve::rtp::WriteHeader(buf, k == 0, 8, static_cast<uint16_t>(k), 160u * static_cast<uint32_t>(k), 0xFA4);
    for (int i = 0; i < 160; ++i)
      buf[ve::rtp::kHeaderSize + i] = ve::g711::LinearToAlaw(static_cast<int16_t>(std::clamp(noise(rng), -32000.0, 32000.0)));
    far.sendTo(port, buf, sizeof buf);
    for (;;) {
      uint8_t in[2048];
      ssize_t n = ::recv(back.fd, in, sizeof in, MSG_DONTWAIT);
      if (n <= 0) break;
      ve::rtp::Header h;
      if (!ve::rtp::Parse(in, static_cast<size_t>(n), h)) continue;
      for (size_t i = 0; i < h.payloadSize; ++i) returned.push_back(ve::g711::AlawToLinear(h.payload[i]));
    }
    next += std::chrono::milliseconds(20);
    std::this_thread::sleep_until(next);  // the far end's clock
  }
  engine->Terminate();
  if (returned.size() < 8000 * 3) {
    ADD_FAILURE() << "only " << returned.size() << " samples came back";
    return 0;
  }
  double echoDb = 20 * std::log10(1500.0 / 32768.0);
  return testsupport::RmsDbfs(returned.data() + returned.size() - 12000, 12000) - echoDb;
}

// A card that queues `delayMs` on its way back to the microphone.
double EchoLeftDb(int delayMs, bool cancel) {
  return EchoLeftDb(std::make_shared<testsupport::EchoingSoundCard>(delayMs, 0.5), cancel);
}

// A card with a clock of its own, whose periods run the call, in a room that echoes the speaker 50 ms later. Its
// queues settle on the card's clock over the first seconds, and the canceller converges with them: the far end
// talks for 12 s.
double EchoLeftOnClockedCardDb(bool cancel, int startDelayMs = 0) {
  auto& card = testsupport::ClockedPortAudio::Card();
  testsupport::ClockedPortAudio::Options options{48000, 480, 0, true, 48000 / 20, 0.5};
  options.startDelayMs = startDelayMs;
  card.start(options, nullptr);
  double left = EchoLeftDb(std::make_shared<platform::audio::PortAudioBackend>(card.library()), cancel, 600);
  card.stop();
  return left;
}

}  // namespace

// The card queues 250 ms, twice the canceller's tail: aligned by the queue the card reports, the
// echo still goes.
TEST(DeviceClock, EchoCancellerFollowsTheCardsQueue) {
  double without = EchoLeftDb(250, false);
  EXPECT_GT(without, -3.0);  // the echo really comes back when nothing cancels it
  double with = EchoLeftDb(250, true);
  EXPECT_LT(with, -15.0) << "without cancelling: " << without;
  std::printf("echo returned: %.1f dB without cancelling, %.1f dB with; enhancement %.1f dB\n", without, with,
              without - with);
}

// The same where the card's own periods run the call's ticks.
TEST(DeviceClock, EchoCancellerRunsOnTheCardsClock) {
  double without = EchoLeftOnClockedCardDb(false);
  EXPECT_GT(without, -3.0);
  double with = EchoLeftOnClockedCardDb(true);
  EXPECT_LT(with, -15.0) << "without cancelling: " << without;
  std::printf("echo returned on the card's clock: %.1f dB without cancelling, %.1f dB with; enhancement %.1f dB\n",
              without, with, without - with);
}

// A card whose first periods come late and then all together, as after a slow start on a busy machine: the burst
// neither makes the engine take the card for one that runs ahead of real time nor leaves the conversion between the
// clocks swinging, either of which kept the echo for the whole call.
TEST(DeviceClock, EchoIsCancelledAfterASlowCardStart) {
  for (int delayMs : {150, 400}) {
    double with = EchoLeftOnClockedCardDb(true, delayMs);
    EXPECT_LT(with, -15.0) << "first periods " << delayMs << " ms late";
  }
}

// Control calls that open sound devices (a card taking 40 ms to open) or rebuild the echo
// canceller for its longest tail do that work outside the engine lock: the clock keeps waking once
// a packet (20 ms, a read of the microphone each) through two seconds of them.
TEST(DeviceClock, ControlCallsDoNotHoldUpTheTick) {
  auto card = std::make_shared<testsupport::EchoingSoundCard>(0, 0.0, 40);
  auto engine = EngineOn(card);
  ASSERT_EQ(engine->Init(), 0);
  Udp probe;
  int ch = engine->CreateChannel();
  ve::CodecInst pcma = CodecNamed(*engine, "PCMA");
  ASSERT_EQ(engine->SetSendCodec(ch, pcma), 0);
  ASSERT_EQ(engine->SetSendIP(ch, "127.0.0.1"), 0);
  ASSERT_EQ(engine->SetSendPort(ch, probe.port), 0);
  ASSERT_EQ(engine->StartSend(ch), 0);
  ASSERT_EQ(engine->SetECType(2), 0);
  auto start = std::chrono::steady_clock::now();
  int calls = 0;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
    ASSERT_EQ(engine->SetSoundDevices(calls % 2 ? -1 : 0, calls % 2 ? -1 : 0), 0);
    ASSERT_EQ(engine->SetECStatus(calls % 2), 0);
    ++calls;
  }
  engine->Terminate();
  auto reads = card->readTimes();
  int wakes = 0, late = 0;
  for (size_t i = 1; i < reads.size(); ++i) {
    if (reads[i] < start) continue;
    ++wakes;
    if (reads[i] - reads[i - 1] > std::chrono::milliseconds(50)) ++late;
  }
  EXPECT_GT(calls, 10);
  EXPECT_GT(wakes, 60);
  // A loaded machine delays a wake now and then by itself; a wake waiting on the calls was late on nearly every
  // call.
  EXPECT_LE(late, wakes / 10) << wakes << " wakes, " << calls << " calls";
}
