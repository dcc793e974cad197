#include "platform/audio/ClockBridge.h"

#include <algorithm>
#include <cmath>

namespace platform::audio {

// Single-producer single-consumer ring of samples.
class ClockBridge::Ring {
 public:
  explicit Ring(size_t capacity) : buf_(capacity + 1) {}
  size_t push(const int16_t* s, size_t n) {
    size_t head = head_.load(std::memory_order_relaxed), tail = tail_.load(std::memory_order_acquire);
    n = std::min(n, (tail + buf_.size() - head - 1) % buf_.size());
    // In at most two runs, up to the end of the buffer and on from its start.
    const size_t first = std::min(n, buf_.size() - head);
    std::copy_n(s, first, buf_.begin() + static_cast<std::ptrdiff_t>(head));
    std::copy_n(s + first, n - first, buf_.begin());
    head_.store((head + n) % buf_.size(), std::memory_order_release);
    return n;
  }
  // With `s` null the samples are dropped.
  size_t pop(int16_t* s, size_t n) {
    size_t tail = tail_.load(std::memory_order_relaxed), head = head_.load(std::memory_order_acquire);
    n = std::min(n, (head + buf_.size() - tail) % buf_.size());
    if (s) {
      const size_t first = std::min(n, buf_.size() - tail);
      std::copy_n(buf_.begin() + static_cast<std::ptrdiff_t>(tail), first, s);
      std::copy_n(buf_.begin(), n - first, s + first);
    }
    tail_.store((tail + n) % buf_.size(), std::memory_order_release);
    return n;
  }
  size_t size() const {
    size_t tail = tail_.load(std::memory_order_acquire), head = head_.load(std::memory_order_acquire);
    return (head + buf_.size() - tail) % buf_.size();
  }
  size_t capacity() const { return buf_.size() - 1; }

 private:
  std::vector<int16_t> buf_;
  std::atomic<size_t> head_{0};
  std::atomic<size_t> tail_{0};
};

namespace {
constexpr double kSmoothing = 0.05;        // per caller call: about 200 ms at 10 ms calls
// The steering: a fill error is worked off over about kSteerSeconds, and the clocks' steady difference is learnt
// over about kLearnSeconds more (proportional and integral parts, critically damped), so that a drifting card is
// followed without the fill settling off the target.
constexpr double kSteerSeconds = 1.0;
constexpr double kLearnSeconds = 4.0;
constexpr double kMaxCorrection = 0.006;   // 6000 ppm: beyond the 0.5 % a sound card may be off, still inaudible
constexpr double kStep = 1e-6;             // the ratio moves in 1 ppm steps
constexpr double kDriftMs = 10;            // steering works within target +- this; beyond, the fill is mended
constexpr double kBurstMs = 100;           // a fill this far over the target is mended without waiting
// The resampler's quality for voice: its filter delays 3 ms each way where the default's delays 5,
// and it still stops far more of the band above 4 kHz than a narrowband codec keeps.
constexpr int kQuality = 3;
}  // namespace

ClockBridge::ClockBridge(Direction direction, int callerRate, int deviceRate, int targetMs, int capacityMs)
    : callerRate_(callerRate),
      deviceRate_(deviceRate),
      target_(static_cast<double>(deviceRate) * targetMs / 1000.0),
      ring_(std::make_unique<Ring>(static_cast<size_t>(deviceRate) * static_cast<size_t>(capacityMs) / 1000)),
      resampler_(direction == Direction::Capture ? deviceRate : callerRate,
                 direction == Direction::Capture ? callerRate : deviceRate, kQuality) {}

ClockBridge::~ClockBridge() = default;

void ClockBridge::fromDevice(const int16_t* samples, size_t count) { ring_->push(samples, count); }

void ClockBridge::toDevice(int16_t* samples, size_t count) {
  size_t got = ring_->pop(samples, count);
  if (got < count) {
    std::fill(samples + got, samples + count, int16_t{0});
    ranDry_.store(true, std::memory_order_relaxed);
  }
}

void ClockBridge::steer(double lowPoint, double tickDevice) {
  smoothed_ = smoothed_ < 0 ? lowPoint : smoothed_ + (lowPoint - smoothed_) * kSmoothing;
  double errorSeconds = (smoothed_ - target_) / deviceRate_;
  double tickSeconds = tickDevice / deviceRate_;
  // Only an error within the steering band teaches the clocks' difference: one beyond it is a stall or a burst,
  // which the proportional part and the mending take care of, and which would wind the learnt part up far past any
  // card's drift (the ratio then swings for seconds, and an echo canceller cannot follow the moving echo).
  if (std::abs(errorSeconds) * 1000.0 <= kDriftMs)
    learnt_ = std::clamp(learnt_ + errorSeconds * tickSeconds / (kSteerSeconds * kLearnSeconds), -kMaxCorrection,
                         kMaxCorrection);
  double want = std::clamp(errorSeconds / kSteerSeconds + learnt_, -kMaxCorrection, kMaxCorrection);
  correction_ = std::round(want / kStep) * kStep;
  // Too much queued: capture takes device samples a little faster, playback makes fewer.
  stretch_.setStep(1.0 + correction_);
}

// `lowPoint`: the fill the ring would have at its low point this tick.
bool ClockBridge::overfull(double lowPoint) const {
  double over = lowPoint - target_;
  return over > deviceRate_ * kBurstMs / 1000.0 ||
         (smoothed_ >= 0 && smoothed_ - target_ > deviceRate_ * kDriftMs / 1000.0);
}

size_t ClockBridge::read(int16_t* samples, size_t count) {
  // what this read takes from the ring, beyond what was converted already
  double pendingDevice = static_cast<double>(pending_.size()) * deviceRate_ / callerRate_;
  double need = std::max(0.0, static_cast<double>(count) * deviceRate_ / callerRate_ - pendingDevice);
  size_t queued = ring_->size();
  if (overfull(static_cast<double>(queued) - need)) {
    // The caller fell behind the device (it stalled, then caught up): what is older than this read and the margin
    // after it goes, instead of staying as delay.
    // Rounded up: a margin that is not a whole number of samples (15 ms at 44.1 kHz) must still pass the check
    // below, or a device that keeps the ring full would never be read.
    const size_t keep = static_cast<size_t>(std::ceil(target_ + need));
    if (queued > keep) ring_->pop(nullptr, queued - keep);
    smoothed_ = -1;
  }
  if (dry_) {
    // Ran dry before: wait until the device has queued this read and the margin again, so one gap is heard rather
    // than a click on every read. The steering keeps what it learnt of the clocks.
    if (static_cast<double>(ring_->size()) < target_ + need) return 0;
    dry_ = false;
    smoothed_ = -1;
  }
  int16_t chunk[1024];  // a packet at 48 kHz in one piece
  while (pending_.size() < count) {
    size_t want = (count - pending_.size()) * static_cast<size_t>(deviceRate_) / static_cast<size_t>(callerRate_) + 1;
    size_t got = ring_->pop(chunk, std::min(want, std::size(chunk)));
    if (got == 0) break;
    stretched_.clear();
    stretch_.process(chunk, got, stretched_);
    resampler_.process(stretched_.data(), stretched_.size(), pending_);
  }
  size_t n = std::min(count, pending_.size());
  std::copy_n(pending_.begin(), n, samples);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
  if (n < count) dry_ = true;
  // just after a read is the ring's low point
  steer(static_cast<double>(ring_->size()) + static_cast<double>(pending_.size()) * deviceRate_ / callerRate_,
        static_cast<double>(count) * deviceRate_ / callerRate_);
  return n;
}

void ClockBridge::write(const int16_t* samples, size_t count) {
  // just before a write is the ring's low point
  size_t queued = ring_->size();
  if (ranDry_.exchange(false, std::memory_order_relaxed)) {
    // The device ran dry (or is just starting): it already played the gap, so start again from the margin rather
    // than keep the device starving until the steering catches up. The steering keeps what it learnt of the
    // clocks, which a dry run does not change.
    static const int16_t silence[512] = {};
    size_t fill = static_cast<size_t>(std::max(0.0, target_ - static_cast<double>(queued)));
    while (fill > 0) {
      size_t pushed = ring_->push(silence, std::min(fill, std::size(silence)));
      if (pushed == 0) break;
      fill -= pushed;
    }
    queued = ring_->size();
    smoothed_ = -1;
  }
  converted_.clear();
  resampler_.process(samples, count, converted_);
  scratch_.clear();
  stretch_.process(converted_.data(), converted_.size(), scratch_);
  size_t skip = 0;
  if (overfull(static_cast<double>(queued))) {
    // The caller ran ahead of the device (it stalled, then caught up): keep only the margin ahead of this write.
    double excess = static_cast<double>(queued) - target_;
    skip = excess > 0 ? std::min(scratch_.size(), static_cast<size_t>(excess)) : 0;
    smoothed_ = -1;
  }
  ring_->push(scratch_.data() + skip, scratch_.size() - skip);
  steer(static_cast<double>(queued) - static_cast<double>(skip), static_cast<double>(count) * deviceRate_ / callerRate_);
}

double ClockBridge::queuedMs() const {
  double deviceSamples = static_cast<double>(ring_->size());
  return deviceSamples * 1000.0 / deviceRate_ + static_cast<double>(pending_.size()) * 1000.0 / callerRate_;
}

}  // namespace platform::audio
