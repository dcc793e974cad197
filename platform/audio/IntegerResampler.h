#pragma once
// Mono 16-bit rate conversion by a whole factor (8 to 48 kHz and back, 16 to 48, 8 to 16): a polyphase
// windowed-sinc filter, computed for every output sample it keeps and no other. A sound card at 48 kHz runs it both
// ways for every packet of a call, so its inner product uses the widest vector instructions the processor has.
//
// The filter is linear-phase; its delay is taken off the start, so output sample n is input sample n / factor (or
// n * factor): the converted stream starts aligned and the last few input samples wait for what follows them.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::audio {

class IntegerResampler {
 public:
  // True when one rate is a whole multiple (2 or more) of the other.
  static bool Handles(int fromRate, int toRate);
  // `quality` 0..10 as for Resampler: a longer filter and a wider band for higher values.
  IntegerResampler(int fromRate, int toRate, int quality);

  // Converts all of `in` and appends the result to `out`.
  void process(const int16_t* in, size_t count, std::vector<int16_t>& out);

 private:
  using DotFn = float (*)(const float*, const float*, size_t);
  using PhasesFn = void (*)(const float*, const float*, size_t, size_t, float*);
  // Rounds `count` outputs (at most batch_) to samples and appends them to `out`, less those of the filter's delay.
  void emit(const float* values, size_t count, std::vector<int16_t>& out);

  bool up_;
  size_t factor_;
  size_t taps_ = 0;                    // up: of one phase; down: of the whole filter, a multiple of 8
  size_t width_ = 0;                   // up: the phases, rounded up to a multiple of 8
  std::vector<float> coefficients_;    // up: taps_ rows of width_ phases; down: the filter, reversed
  // Outputs are made this many at a time (going up, a whole number of inputs' phases, at least one input's).
  size_t batch_ = 0;
  std::vector<float> staged_;          // a batch of outputs before rounding (going up, one input's lanes beyond it)
  std::vector<int16_t> rounded_;       // the batch rounded
  std::vector<float> history_;         // input not yet left behind, oldest first, after taps_ - 1 of history
  size_t next_ = 0;                    // index in history_ of the newest input the next output needs
  size_t skip_ = 0;                    // outputs still to drop: the filter's delay
  DotFn dot_ = nullptr;
  PhasesFn phases_ = nullptr;
};

}  // namespace platform::audio
