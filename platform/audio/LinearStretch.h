#pragma once
// The fine stage of a clock bridge: stretches a mono 16-bit stream by a ratio within a few thousandths of one, by
// linear interpolation between neighbouring samples. Exact enough where the audio is band-limited far below the
// sample rate (a sound card's 48 kHz carrying voice). It runs for every sample at the card's rate both ways, so
// stretches of input that each give one output (all of them but one in every few hundred at the largest ratio, and
// nearly all at the ratios a card's drift asks for) take a straight loop the compiler vectorises.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::audio {

class LinearStretch {
 public:
  // Input samples per output sample: above 1 the stream gets shorter.
  void setStep(double step) { step_ = step; }
  // Stretches `count` samples and appends the result to `out`.
  void process(const int16_t* in, size_t count, std::vector<int16_t>& out);

 private:
  double step_ = 1.0;
  double phase_ = 0;  // position of the next output between last_ (0) and the next input (1)
  int16_t last_ = 0;
};

}  // namespace platform::audio
