// The bridge between a device clock and the caller's clock, on simulated time: a device that runs
// a little fast or slow, and a caller that now and then stalls and catches up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/audio/ClockBridge.h"
#include "testsupport/AudioAnalysis.h"

using platform::audio::ClockBridge;

namespace {

constexpr int kCallerRate = 8000;
constexpr int kDeviceRate = 48000;
constexpr int kTargetMs = 5;   // the fill the PortAudio streams keep
constexpr int kPeriodMs = 5;   // the device period they ask for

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
    EXPECT_NEAR(late, kTargetMs, 8.0);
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
    EXPECT_NEAR(beforeLast, kTargetMs, 8.0);
    // Right after a catch-up the queue may briefly hold it, never beyond the burst bound, and on
    // the whole it stays near the target.
    EXPECT_LT(*std::max_element(run.queuedMs.begin() + 100, run.queuedMs.end()), kTargetMs + 110.0);
    EXPECT_LT(MeanOver(run.queuedMs, 100, n), kTargetMs + 8.0);
  }
}
