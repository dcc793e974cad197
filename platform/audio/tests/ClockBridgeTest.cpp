// The bridge between a device clock and the caller's clock, on simulated time: a device that runs
// a little fast or slow, and a caller that now and then stalls and catches up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/audio/ClockBridge.h"
#include "platform/audio/PortAudioBackend.h"
#include "testsupport/AudioAnalysis.h"

using platform::audio::ClockBridge;

namespace {

constexpr int kCallerRate = 8000;
constexpr int kDeviceRate = 48000;
constexpr int kTargetMs = 5;   // the margin kept at the low point: one device period
constexpr int kPeriodMs = 5;   // a device with short periods, against 10 ms caller calls

struct SimRun {
  std::vector<double> queuedMs;      // after each caller call
  std::vector<int16_t> delivered;    // what reached the far side (device for playback, caller for capture)
};

// Drives one bridge for `seconds` of simulated time. The device runs `ppm` fast (negative: slow)
// in periods of kPeriodMs; the caller runs 10 ms ticks, but skips `stallTicks` ticks every `stallEvery`
// seconds and makes them up at once, as a late thread does.
SimRun Simulate(ClockBridge::Direction direction, double ppm, double seconds, int stallEvery = 0, int stallTicks = 0) {
  ClockBridge bridge(direction, kCallerRate, kDeviceRate, kTargetMs);
  const size_t period = kDeviceRate * kPeriodMs / 1000, tick = kCallerRate / 100;
  const double devicePeriod = kPeriodMs / 1000.0 / (1.0 + ppm * 1e-6);
  auto tone = testsupport::Sine(kCallerRate, 1000, 0.3, 1.0);
  auto deviceTone = testsupport::Sine(kDeviceRate, 1000, 0.3, 1.0);
  size_t toneAt = 0, deviceToneAt = 0;
  std::vector<int16_t> buf(period);
  SimRun run;
  double deviceTime = 0;
  long ticks = static_cast<long>(seconds * 100);
  for (long t = 0; t < ticks; ++t) {
    double now = t * 0.01;
    bool stalled = stallEvery > 0 && t % (stallEvery * 100) >= 100 && t % (stallEvery * 100) < 100 + stallTicks;
    if (stalled) continue;
    // The device ran on its own clock up to now.
    while (deviceTime <= now) {
      if (direction == ClockBridge::Direction::Playback) {
        bridge.toDevice(buf.data(), period);
        run.delivered.insert(run.delivered.end(), buf.begin(), buf.end());
      } else {
        for (size_t i = 0; i < period; ++i) buf[i] = deviceTone[(deviceToneAt++) % deviceTone.size()];
        bridge.fromDevice(buf.data(), period);
      }
      deviceTime += devicePeriod;
    }
    // The caller catches up with every tick it owes.
    bool lateTick = stallEvery > 0 && t % (stallEvery * 100) == 100 + stallTicks;
    for (int k = 0; k < (lateTick ? stallTicks + 1 : 1); ++k) {
      int16_t samples[tick];
      if (direction == ClockBridge::Direction::Playback) {
        for (auto& s : samples) s = tone[(toneAt++) % tone.size()];
        bridge.write(samples, tick);
      } else {
        size_t got = bridge.read(samples, tick);
        std::fill(samples + got, samples + tick, int16_t{0});
        run.delivered.insert(run.delivered.end(), samples, samples + tick);
      }
    }
    run.queuedMs.push_back(bridge.queuedMs());
  }
  return run;
}

// What the bridge holds just after the caller's call: the margin, and for playback the tick just written.
double Kept(ClockBridge::Direction direction) {
  return kTargetMs + (direction == ClockBridge::Direction::Playback ? 10.0 : 0.0);
}

double MeanOver(const std::vector<double>& v, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += v[i];
  return sum / static_cast<double>(to - from);
}

}  // namespace

// With the device 300 ppm off either way, the queue neither grows nor runs dry over two minutes
// (uncorrected, it would drift by 36 ms), and the tone arrives whole.
TEST(ClockBridge, HoldsTargetAgainstDeviceDrift) {
  struct Case { ClockBridge::Direction direction; double ppm; };
  for (Case c : {Case{ClockBridge::Direction::Playback, 300}, Case{ClockBridge::Direction::Playback, -300},
                 Case{ClockBridge::Direction::Capture, 300}, Case{ClockBridge::Direction::Capture, -300}}) {
    SCOPED_TRACE(testing::Message() << (c.direction == ClockBridge::Direction::Playback ? "playback " : "capture ")
                                    << c.ppm);
    SimRun run = Simulate(c.direction, c.ppm, 120);
    size_t n = run.queuedMs.size();
    double early = MeanOver(run.queuedMs, 1000, 2000), late = MeanOver(run.queuedMs, n - 1000, n);
    EXPECT_NEAR(late, early, 3.0);
    EXPECT_NEAR(late, Kept(c.direction), 8.0);
    int rate = c.direction == ClockBridge::Direction::Playback ? kDeviceRate : kCallerRate;
    EXPECT_GT(testsupport::ToneBlockShare(run.delivered, 1000, rate, static_cast<size_t>(rate)), 0.99);
  }
}

// A caller that stalls for 150 ms every 5 s and then catches up at once must not keep the delay:
// each stall used to add its length to the queue for good.
TEST(ClockBridge, StallsAddNoLastingDelay) {
  for (auto direction : {ClockBridge::Direction::Playback, ClockBridge::Direction::Capture}) {
    SCOPED_TRACE(direction == ClockBridge::Direction::Playback ? "playback" : "capture");
    SimRun run = Simulate(direction, 0, 60, 5, 15);
    size_t n = run.queuedMs.size();
    // Just before the last stall, the queue is back near its target.
    double beforeLast = MeanOver(run.queuedMs, n - 200, n - 100);
    EXPECT_NEAR(beforeLast, Kept(direction), 8.0);
    // Right after a catch-up the queue may briefly hold it, never beyond the burst bound, and on
    // the whole it stays near the target.
    EXPECT_LT(*std::max_element(run.queuedMs.begin() + 100, run.queuedMs.end()), Kept(direction) + 110.0);
    EXPECT_LT(MeanOver(run.queuedMs, 100, n), Kept(direction) + 8.0);
  }
}

namespace {

struct JitterRun {
  long dropouts = 0;             // device periods (playback) or caller reads (capture) that came up short
  long missing = 0;              // samples they lacked
  double meanMs = 0, maxMs = 0;  // audio queued in the bridge, just after each caller call
};

// A card `ppm` off, with periods of `periodMs` on its own clock, playing and recording through one bridge each, and a
// caller that reads and writes `callMs` at a time, each call up to `jitterMs` early or late; the two sides
// interleaved by time for `seconds`. A constant level goes through, so that any silence the bridges fill in shows.
// Counted from `settleSeconds` on.
void SimulateJitter(int periodMs, int callMs, double ppm, double jitterMs, double seconds, double settleSeconds,
                    int marginMs, JitterRun* playback, JitterRun* capture) {
  ClockBridge toCard(ClockBridge::Direction::Playback, kCallerRate, kDeviceRate, marginMs);
  ClockBridge fromCard(ClockBridge::Direction::Capture, kCallerRate, kDeviceRate, marginMs);
  const size_t period = static_cast<size_t>(kDeviceRate * periodMs / 1000), call = static_cast<size_t>(kCallerRate * callMs / 1000);
  const double devicePeriod = periodMs / 1000.0 / (1.0 + ppm * 1e-6);
  const int16_t level = 8000;
  std::mt19937 random(7);
  std::uniform_real_distribution<double> jitter(-jitterMs / 1000.0, jitterMs / 1000.0);
  std::vector<int16_t> recorded(period, level), played(period);
  std::vector<int16_t> spoken(call, level), heard(call);
  double deviceTime = 0, playbackSum = 0, captureSum = 0;
  long counted = 0;
  const long calls = static_cast<long>(seconds * 1000 / callMs);
  for (long t = 0; t < calls; ++t) {
    double callerTime = t * callMs / 1000.0 + jitter(random);
    bool counts = t * callMs / 1000.0 >= settleSeconds;
    while (deviceTime <= callerTime) {
      toCard.toDevice(played.data(), period);
      long low = std::count_if(played.begin(), played.end(), [&](int16_t s) { return s < level / 2; });
      if (counts && low > 0) {
        ++playback->dropouts;
        playback->missing += low;
      }
      fromCard.fromDevice(recorded.data(), period);
      deviceTime += devicePeriod;
    }
    toCard.write(spoken.data(), call);
    size_t got = fromCard.read(heard.data(), call);
    if (counts && got < call) {
      ++capture->dropouts;
      capture->missing += static_cast<long>(call - got);
    }
    if (counts) {
      ++counted;
      playbackSum += toCard.queuedMs();
      captureSum += fromCard.queuedMs();
      playback->maxMs = std::max(playback->maxMs, toCard.queuedMs());
      capture->maxMs = std::max(capture->maxMs, fromCard.queuedMs());
    }
  }
  playback->meanMs = counted ? playbackSum / static_cast<double>(counted) : 0;
  capture->meanMs = counted ? captureSum / static_cast<double>(counted) : 0;
}

}  // namespace

// A sound card as the PortAudio streams open it (a period per packet, their margin), and an engine clock whose wakes
// come up to 3 ms early or late: a wake per packet in a call, or a wake per 10 ms tick where the channels do not share
// a packet length. With the card 0.3 % off over ten minutes, and 0.5 % off, the most a card may be, over two: after
// the first second not one period plays silence and not one read comes up short, and the delay stays bounded. Each
// case is a test of its own: together they simulate half an hour, minutes of processor time under the sanitizers,
// which the test run spreads over its jobs.
struct DriftCase {
  int callMs;
  double ppm, seconds;
};

class ClockBridgeDrift : public testing::TestWithParam<DriftCase> {};

TEST_P(ClockBridgeDrift, NoDropoutsUnderTickJitterAndCardDrift) {
  using platform::audio::kCardPeriodMs;
  using platform::audio::kCardQueueMs;
  const DriftCase c = GetParam();
  JitterRun playback, capture;
  SimulateJitter(kCardPeriodMs, c.callMs, c.ppm, 3.0, c.seconds, 1.0, kCardQueueMs, &playback, &capture);
  for (auto direction : {ClockBridge::Direction::Playback, ClockBridge::Direction::Capture}) {
    bool plays = direction == ClockBridge::Direction::Playback;
    const JitterRun& run = plays ? playback : capture;
    std::printf("[          ] %s, %d ms periods, %d ms calls, card %+.0f ppm, calls +-3 ms, %.0f s: %ld dropouts "
                "(%ld samples), queued %.1f ms on average, %.1f ms at most\n",
                plays ? "playback" : "capture", kCardPeriodMs, c.callMs, c.ppm, c.seconds, run.dropouts, run.missing,
                run.meanMs, run.maxMs);
    EXPECT_EQ(run.dropouts, 0) << (plays ? "playback" : "capture");
    EXPECT_EQ(run.missing, 0) << (plays ? "playback" : "capture");
    // just after the caller's call: the margin, and for playback the call just written; where a period is as long
    // as a call, the phase between the two clocks moves the low point a little either way as it drifts
    double kept = kCardQueueMs + (plays ? c.callMs : 0);
    EXPECT_NEAR(run.meanMs, kept, 3.0) << (plays ? "playback" : "capture");
    EXPECT_LT(run.maxMs, kept + kCardPeriodMs + 10.0) << (plays ? "playback" : "capture");
  }
}

INSTANTIATE_TEST_SUITE_P(Card, ClockBridgeDrift,
                         testing::Values(DriftCase{20, 3000, 600}, DriftCase{20, -3000, 600}, DriftCase{20, 5000, 120},
                                         DriftCase{20, -5000, 120}, DriftCase{10, 5000, 120},
                                         DriftCase{10, -5000, 120}),
                         [](const testing::TestParamInfo<DriftCase>& info) {
                           const DriftCase& c = info.param;
                           return std::to_string(c.callMs) + "msCalls" + (c.ppm < 0 ? "Slow" : "Fast") +
                                  std::to_string(static_cast<int>(std::abs(c.ppm))) + "ppmFor" +
                                  std::to_string(static_cast<int>(c.seconds)) + "s";
                         });

// A capture device that keeps the ring full (ALSA's null PCM runs its callbacks flat out) is still read, also where
// the margin is not a whole number of device samples (15 ms at 44.1 kHz): trimmed to the margin by the sample below
// it, the ring looked short of the margin to every read, and the caller heard nothing at all.
TEST(ClockBridge, CaptureFromAFullRingDeliversAtAnyMarginAndRate) {
  struct Case {
    int deviceRate, marginMs;
  };
  for (Case c : {Case{44100, 15}, Case{44100, 25}, Case{44100, 10}, Case{48000, 15}, Case{22050, 15}}) {
    SCOPED_TRACE(testing::Message() << c.deviceRate << " Hz, " << c.marginMs << " ms");
    ClockBridge bridge(ClockBridge::Direction::Capture, kCallerRate, c.deviceRate, c.marginMs);
    std::vector<int16_t> period(static_cast<size_t>(c.deviceRate / 100), 1000);
    int16_t heard[kCallerRate / 100];
    size_t got = 0;
    for (int call = 0; call < 10; ++call) {
      for (int p = 0; p < 60; ++p) bridge.fromDevice(period.data(), period.size());  // more than the ring holds
      got += bridge.read(heard, std::size(heard));
    }
    EXPECT_EQ(got, 10 * std::size(heard));
  }
}
