#pragma once
// Carries a mono 16-bit stream between a sound device's clock and the caller's clock.
//
// The device side runs in the device callback; the caller side converts between the caller's rate
// and the device's. The two clocks drift apart (a sound card is up to 0.5 % off, and the caller's
// ticks come a few milliseconds early or late), so the ring between them is kept at a target fill:
// the target is the margin left at the ring's low point, just before the caller's next write
// (playback) or just after its read (capture), which the device's periods must not eat into when a
// tick comes late. The conversion ratio is steered slightly around its nominal value (a fine
// interpolating stage at the device's rate after the fixed rate conversion) on the fill averaged
// over time, with a part that learns the clocks' steady difference and keeps it across dry runs;
// a fill far off the target is mended at once (excess dropped, or after the device ran dry, the gap
// it already played is not kept as delay). The delay through the bridge therefore stays near the
// target plus one caller tick for as long as the stream runs.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/audio/LinearStretch.h"
#include "platform/audio/Resampler.h"

namespace platform::audio {

class ClockBridge {
 public:
  enum class Direction { Capture, Playback };
  // `targetMs`: the margin kept at the ring's low point; `capacityMs`: the most the ring holds.
  ClockBridge(Direction direction, int callerRate, int deviceRate, int targetMs, int capacityMs = 500);
  ~ClockBridge();
  ClockBridge(const ClockBridge&) = delete;
  ClockBridge& operator=(const ClockBridge&) = delete;

  // Device side: never blocks, never allocates.
  void fromDevice(const int16_t* samples, size_t count);   // Capture
  void toDevice(int16_t* samples, size_t count);           // Playback: silence where nothing is queued

  // Caller side, one thread at a time (the caller's clock, or the device's own thread when its periods pace the
  // caller).
  size_t read(int16_t* samples, size_t count);             // Capture: up to `count`, fewer when the ring ran dry
  void write(const int16_t* samples, size_t count);        // Playback

  // Audio queued between the two sides, in milliseconds (caller side's view).
  double queuedMs() const;
  // The margin kept at the ring's low point, in milliseconds.
  double targetMs() const { return target_ * 1000.0 / deviceRate_; }
  // The correction now applied to the conversion ratio (0 = nominal), in parts per million.
  double correctionPpm() const { return correction_ * 1e6; }

 private:
  class Ring;
  // `lowPoint`: the ring's fill at its low point this tick; `tickDevice`: the tick's length in device samples.
  void steer(double lowPoint, double tickDevice);
  bool overfull(double lowPoint) const;

  int callerRate_;
  int deviceRate_;
  double target_;         // device samples
  std::unique_ptr<Ring> ring_;
  Resampler resampler_;
  std::vector<int16_t> pending_;   // Capture: converted audio not yet read
  std::vector<int16_t> scratch_;
  std::vector<int16_t> stretched_;
  std::vector<int16_t> converted_;
  LinearStretch stretch_;          // the steered fine stage at the device's rate
  double smoothed_ = -1;           // the fill at its low point, in device samples, averaged over the caller's calls
  double learnt_ = 0;              // the part of the correction that follows the clocks' steady difference
  double correction_ = 0;
  std::atomic<bool> ranDry_{true};    // Playback: the device found the ring empty (or has not started)
  bool dry_ = true;                   // Capture: a read came up short (or none was made yet)
};

}  // namespace platform::audio
