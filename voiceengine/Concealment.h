#pragma once
// Concealment of lost packets for waveform codecs (G.711, G.722, G.726): the last pitch period
// of the received voice is repeated, joined by cross-fades, faded out after the first 10 ms of a
// loss (silent 50 ms later), and the next good packet is faded in over the synthetic signal.
#include <cstdint>
#include <vector>

namespace ve {

class WaveformConcealment {
 public:
  explicit WaveformConcealment(int rate = 8000);
  // A good packet's audio; modified in place where it follows a loss.
  void received(int16_t* pcm, int samples);
  // Audio in place of a lost packet.
  void conceal(int16_t* out, int samples);

 private:
  void remember(const int16_t* pcm, int samples);
  int findPitch() const;
  float nextSynthetic();

  int pitchMin_, pitchMax_, span_;
  std::vector<float> history_;     // the newest audio, oldest first (fixed length)
  std::vector<float> period_;      // one pitch period, repeated during a loss
  int periodPos_ = 0;
  int missing_ = 0;                // samples concealed in the current loss
  float gain_ = 1.0f;
};

}  // namespace ve
