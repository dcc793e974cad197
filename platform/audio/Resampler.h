#pragma once
// Mono 16-bit sample-rate conversion.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform::audio {

class IntegerResampler;

// Rates one of which is a whole multiple of the other go through a filter of our own (IntegerResampler), others
// through speexdsp's resampler.
class Resampler {
 public:
  Resampler(int fromRate, int toRate, int quality = 5);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Converts all of `in` and appends the result to `out`.
  void process(const int16_t* in, size_t count, std::vector<int16_t>& out);
  // Converts a block into exactly count * toRate / fromRate samples (rates whose ratio makes that
  // whole), so a clock that runs in blocks stays whole: the filter's delay is filled with silence
  // once, at the start.
  void processBlock(const int16_t* in, size_t count, int16_t* out);
  int fromRate() const { return from_; }
  int toRate() const { return to_; }

 private:
  int from_;
  int to_;
  std::unique_ptr<IntegerResampler> integer_;
  void* state_ = nullptr;  // SpeexResamplerState*, for other ratios
  std::vector<int16_t> pending_;  // processBlock: converted, not yet handed out
};

}  // namespace platform::audio
