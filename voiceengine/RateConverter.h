#pragma once
// A fixed conversion between the engine's two rates (8 and 16 kHz) for blocks of audio: every
// block of `count` samples comes out as exactly count * to / from samples, so the 10 ms clock
// stays whole. The ratio never changes; another pair of rates takes another converter.
#include <cstdint>
#include <memory>

#include "platform/audio/Resampler.h"

namespace ve {

class RateConverter {
 public:
  RateConverter(int fromRate, int toRate);
  int fromRate() const { return resampler_.fromRate(); }
  int toRate() const { return resampler_.toRate(); }
  // `out` receives count * toRate / fromRate samples.
  void convert(const int16_t* in, int count, int16_t* out);

 private:
  platform::audio::Resampler resampler_;
};

// The converter `slot` should hold for `from` -> `to`: null when the rates are equal (the slot is
// emptied), else the one in the slot, made anew when it was for another pair.
RateConverter* ConverterFor(std::unique_ptr<RateConverter>& slot, int from, int to);

}  // namespace ve
