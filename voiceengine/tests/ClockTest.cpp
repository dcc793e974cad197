// The audio clock ticks only while a channel listens, plays, sends or records: idle, its thread sleeps without
// waking, and work that needs it starts it again at once, at an even pace.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "testsupport/EchoingSoundCard.h"
#include "testsupport/ThreadSleep.h"
#include "voiceengine/tests/EngineHarness.h"

using namespace vetest;
using namespace std::chrono_literals;

namespace {

long clockWakeups() { return testsupport::ThreadWakeups("voice clock"); }

// Idle, the clock thread waits on its condition (a futex, not the timer sleep of a tick) and does not wake.
constexpr auto kLook = 30ms;  // three ticks of a running clock
std::function<bool()> clockIdle(std::chrono::milliseconds apart = kLook) {
  return testsupport::ThreadSleepsIn("voice clock", "futex", apart);
}

}  // namespace

// Each kind of work starts the idle clock, and the clock stops again once that work ends.
TEST(AudioClock, SleepsWhileIdleAndStartsForEachKindOfWork) {
  Harness h("clockidle");
  UdpPair peer;
  int ch = h.channel();
  ASSERT_TRUE(testsupport::waitUntil(clockIdle(), 10s, kLook)) << "the clock ticks with no channel at work";

  ve::CodecInst pcma = h.codec("PCMA");
  std::string recording = TempPath("clockidle_rec.alaw");
  auto fileSize = [&] {
    std::ifstream in(recording, std::ios::binary | std::ios::ate);
    return in ? static_cast<long>(in.tellg()) : 0L;
  };
  struct Case {
    const char* what;
    std::function<void()> start;
    std::function<bool()> working;
    std::function<void()> stop;
  };
  std::vector<Case> cases = {
      {"sending", [&] { h.sendTo(ch, peer.rtp->port, pcma); }, [&] { return !peer.rtp->receive().empty(); },
       [&] { EXPECT_ENGINE_OK(h, StopSend(ch)); }},
      {"playing", [&] { EXPECT_ENGINE_OK(h, StartPlayout(ch)); },
       [&, from = size_t{0}]() mutable {
         if (from == 0) from = h.audio->samplesWritten() + 1;
         return h.audio->samplesWritten() > from + 800;
       },
       [&] { EXPECT_ENGINE_OK(h, StopPlayout(ch)); }},
      {"recording what it receives", [&] { EXPECT_ENGINE_OK(h, StartRecording(ch, recording.c_str(), pcma)); },
       [&] { return fileSize() >= 1600; }, [&] { EXPECT_ENGINE_OK(h, StopRecording(ch)); }},
      {"listening", [&] { EXPECT_ENGINE_OK(h, SetRecPayloadType(ch, pcma)); EXPECT_ENGINE_OK(h, StartListen(ch)); },
       [&, from = -1L]() mutable {
         if (from < 0) from = clockWakeups();
         return clockWakeups() > from + 10;
       },
       [&] { EXPECT_ENGINE_OK(h, StopListen(ch)); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.start();
    EXPECT_TRUE(testsupport::waitUntil(c.working, 10s)) << c.what << ": the clock did not start";
    c.stop();
    EXPECT_TRUE(testsupport::waitUntil(clockIdle(), 10s, kLook)) << c.what << ": the clock did not stop";
  }
}

// In a call every channel sends a packet per 20 ms: the clock runs the two ticks of a packet back to back and
// sleeps once per packet, not once per tick, and takes in the packets coming back as it wakes: the network thread
// is not woken for them.
TEST(AudioClock, WakesOncePerPacketInACall) {
  Harness h("clockpacket");
  UdpPair peer;
  int ch = h.channel(), back = h.channel();
  auto pcma = h.codec("PCMA");
  h.listenAndPlay(ch, pcma);
  h.sendTo(back, h.engine->GetRecPort(ch), pcma);  // the call's other end, packets coming in
  h.sendTo(ch, peer.rtp->port, pcma);
  ASSERT_FALSE(peer.rtp->receive().empty()) << "nothing sent";
  long before = clockWakeups(), networkBefore = testsupport::ThreadWakeups("voice network");
  int packets = 0;
  while (packets < 50 && !peer.rtp->receive().empty()) ++packets;
  long wakeups = clockWakeups() - before;
  long networkWakeups = testsupport::ThreadWakeups("voice network") - networkBefore;
  EXPECT_EQ(packets, 50);
  // A busy machine adds a wake-up now and then (the clock waiting for the engine lock); a tick per wake would be
  // two per packet.
  EXPECT_LT(wakeups, packets * 3 / 2) << wakeups << " wake-ups for " << packets << " packets";
  // What wakes it still: an RTCP report now and then, and the engine lock held by the clock when it looks.
  EXPECT_LT(networkWakeups, packets / 5) << networkWakeups << " network wake-ups for " << packets << " packets";
  // The packets coming back were played, not left on the socket.
  ve::RtcpStatistics stats{};
  ASSERT_EQ(h.engine->RTCPStat(ch, stats), 0);
  EXPECT_GE(stats.packetsReceived, packets);
}

// On a sound card too the clock wakes once per packet in a call, and it reads the microphone once per wake, the
// packet's two ticks at a time: the card's queues keep their margin at one low point per packet, which two reads a
// tick apart would run dry.
TEST(AudioClock, OnASoundCardWakesAndReadsOncePerPacket) {
  auto card = std::make_shared<testsupport::EchoingSoundCard>(0, 0.0);
  auto engine = EngineOn(card);
  ASSERT_EQ(engine->Init(), 0);
  UdpPair peer;
  ve::CodecInst pcma = CodecNamed(*engine, "PCMA");
  auto sendTo = [&](int ch, int port) {
    ASSERT_EQ(engine->SetSendCodec(ch, pcma), 0);
    ASSERT_EQ(engine->SetSendIP(ch, "127.0.0.1"), 0);
    ASSERT_EQ(engine->SetSendPort(ch, port), 0);
    ASSERT_EQ(engine->StartSend(ch), 0);
  };
  int ch = engine->CreateChannel(), back = engine->CreateChannel();
  ASSERT_EQ(engine->SetRecPort(ch, 0), 0);
  ASSERT_EQ(engine->SetRecPort(back, 0), 0);
  ASSERT_EQ(engine->SetRecPayloadType(ch, pcma), 0);
  ASSERT_EQ(engine->StartListen(ch), 0);
  ASSERT_EQ(engine->StartPlayout(ch), 0);
  sendTo(back, engine->GetRecPort(ch));  // the call's other end, packets coming in
  sendTo(ch, peer.rtp->port);
  ASSERT_FALSE(peer.rtp->receive().empty()) << "nothing sent";
  long before = clockWakeups();
  size_t readsBefore = card->readTimes().size();
  int packets = 0;
  while (packets < 50 && !peer.rtp->receive().empty()) ++packets;
  long wakeups = clockWakeups() - before;
  long reads = static_cast<long>(card->readTimes().size() - readsBefore);
  engine->Terminate();
  EXPECT_EQ(packets, 50);
  EXPECT_LT(wakeups, packets * 3 / 2) << wakeups << " wake-ups for " << packets << " packets";
  EXPECT_LT(reads, packets * 3 / 2) << reads << " microphone reads for " << packets << " packets";
}

// Started again after a pause, the clock ticks at its pace from the start: no burst of ticks making up for the
// time it slept, which would send a pause's worth of audio at once.
TEST(AudioClock, RestartsAtItsPaceAfterAPause) {
  auto card = std::make_shared<testsupport::EchoingSoundCard>(0, 0.0);
  auto engine = EngineOn(card);
  ASSERT_EQ(engine->Init(), 0);
  Udp probe;
  int ch = engine->CreateChannel();
  ve::CodecInst pcma = CodecNamed(*engine, "PCMA");
  ASSERT_EQ(engine->SetSendCodec(ch, pcma), 0);
  ASSERT_EQ(engine->SetSendIP(ch, "127.0.0.1"), 0);
  ASSERT_EQ(engine->SetSendPort(ch, probe.port), 0);
  for (int round = 0; round < 3; ++round) {
    // Looks 60 ms apart: the pause lasts over 100 ms, ten ticks and more that a clock making up for it would run
    // at once.
    ASSERT_TRUE(testsupport::waitUntil(clockIdle(2 * kLook), 10s, 2 * kLook)) << round;
    size_t before = card->readTimes().size();
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(engine->StartSend(ch), 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return card->readTimes().size() >= before + 30; }, 10s)) << round;
    ASSERT_EQ(engine->StopSend(ch), 0);
    auto reads = card->readTimes();
    // The clock counts its ticks from the start: the microphone is read once per wake, and the 30th wake is never
    // due before 290 ms have passed (580 ms at a packet's two ticks per wake). A busy machine only makes wakes later;
    // a clock making up for its pause runs the first ones at once.
    EXPECT_GE(reads[before + 29] - started, 280ms) << "round " << round;
  }
  engine->Terminate();
}

// Channels start and stop their work from several threads while the engine is terminated: the clock's start and
// stop and the end of its thread stay free of races (run under ThreadSanitizer) and nothing hangs.
TEST(AudioClock, StartsAndStopsRaceWithTerminate) {
  for (int round = 0; round < 5; ++round) {
    Harness h("clockrace");
    UdpPair peer;
    ve::CodecInst pcma = h.codec("PCMA");
    std::vector<int> channels;
    for (int i = 0; i < 3; ++i) {
      int ch = h.channel();
      EXPECT_EQ(h.engine->SetSendCodec(ch, pcma), 0);
      EXPECT_EQ(h.engine->SetRecPayloadType(ch, pcma), 0);
      EXPECT_EQ(h.engine->SetSendIP(ch, "127.0.0.1"), 0);
      EXPECT_EQ(h.engine->SetSendPort(ch, peer.rtp->port), 0);
      channels.push_back(ch);
    }
    std::atomic<int> toggles{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 3; ++i) {
      workers.emplace_back([&, ch = channels[static_cast<size_t>(i)], i] {
        // Each loop ends when the engine is gone: the calls then fail.
        for (int n = 0;; ++n) {
          bool on = n % 2 == 0;
          int r = i == 0   ? (on ? h.engine->StartSend(ch) : h.engine->StopSend(ch))
                  : i == 1 ? (on ? h.engine->StartPlayout(ch) : h.engine->StopPlayout(ch))
                           : (on ? h.engine->StartListen(ch) : h.engine->StopListen(ch));
          if (r != 0 && h.engine->GetLastError() == ve::kErrNotInitialized) break;
          ++toggles;
        }
      });
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return toggles >= 300; }, 30s));
    EXPECT_EQ(h.engine->Terminate(), 0);
    for (auto& w : workers) w.join();
  }
}
