#include "voiceengine/RateConverter.h"

#include <algorithm>

namespace ve {

namespace {
// Enough for voice at these rates, and cheap enough to run per channel.
constexpr int kQuality = 4;
}  // namespace

RateConverter::RateConverter(int fromRate, int toRate) : resampler_(fromRate, toRate, kQuality) {}

void RateConverter::convert(const int16_t* in, int count, int16_t* out) {
  resampler_.processBlock(in, static_cast<size_t>(count), out);
}

RateConverter* ConverterFor(std::unique_ptr<RateConverter>& slot, int from, int to) {
  if (from == to) {
    slot.reset();
    return nullptr;
  }
  if (!slot || slot->fromRate() != from || slot->toRate() != to) slot = std::make_unique<RateConverter>(from, to);
  return slot.get();
}

}  // namespace ve
