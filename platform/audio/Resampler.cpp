/*
 * Converts mono samples by a route chosen once in the constructor: the integer filter, speexdsp,
 * or a plain copy when neither was set up. processBlock() builds on process() and keeps the
 * surplus in pending_ for the next block. The speexdsp state carries history from call to call, so
 * one object serves one continuous stream.
 */
#include "platform/audio/Resampler.h"

#include <speex/speex_resampler.h>

#include <algorithm>

#include "platform/audio/IntegerResampler.h"

namespace platform::audio {

Resampler::Resampler(int fromRate, int toRate, int quality) : from_(fromRate), to_(toRate) {
  if (IntegerResampler::Handles(from_, to_)) {
    integer_ = std::make_unique<IntegerResampler>(from_, to_, quality);
  } else if (from_ != to_) {
    int err = 0;
    state_ = speex_resampler_init(1, static_cast<spx_uint32_t>(from_), static_cast<spx_uint32_t>(to_), quality, &err);
    // Drops the filter's leading zeros, so the output does not begin with its delay.
    if (state_) speex_resampler_skip_zeros(static_cast<SpeexResamplerState*>(state_));
  }
}

Resampler::~Resampler() {
  if (state_) speex_resampler_destroy(static_cast<SpeexResamplerState*>(state_));
}

void Resampler::process(const int16_t* in, size_t count, std::vector<int16_t>& out) {
  if (integer_) {
    integer_->process(in, count, out);
    return;
  }
  if (!state_) {
    out.insert(out.end(), in, in + count);
    return;
  }
  auto* st = static_cast<SpeexResamplerState*>(state_);
  while (count > 0) {
    spx_uint32_t inLen = static_cast<spx_uint32_t>(count);
    // The expected length plus 64 spare: 160 samples from 8000 to 44100 Hz get room for 882 + 64 =
    // 946. The call sets outLen to what it wrote, and the second resize trims to that.
    spx_uint32_t outLen = static_cast<spx_uint32_t>(count * static_cast<size_t>(to_) / static_cast<size_t>(from_) + 64);
    size_t base = out.size();
    out.resize(base + outLen);
    speex_resampler_process_int(st, 0, in, &inLen, out.data() + base, &outLen);
    out.resize(base + outLen);
    // No progress on either side would otherwise loop forever.
    if (inLen == 0 && outLen == 0) break;
    in += inLen;
    count -= inLen;
  }
}

void Resampler::processBlock(const int16_t* in, size_t count, int16_t* out) {
  size_t want = count * static_cast<size_t>(to_) / static_cast<size_t>(from_);
  process(in, count, pending_);
  // Silence goes in front, so the real samples stay in order and adjoin the next block.
  if (pending_.size() < want) pending_.insert(pending_.begin(), want - pending_.size(), int16_t{0});
  std::copy(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(want), out);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(want));
}

}  // namespace platform::audio
