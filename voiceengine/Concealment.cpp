#include "voiceengine/Concealment.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ve {

namespace {
int16_t toSample(float v) { return static_cast<int16_t>(std::lround(std::clamp(v, -32768.0f, 32767.0f))); }
}  // namespace

WaveformConcealment::WaveformConcealment(int rate)
    : pitchMin_(rate / 200),            // 200 Hz
      pitchMax_(rate * 3 / 200),        // about 67 Hz
      span_(rate / 50),                 // 20 ms compared when looking for the period
      history_(static_cast<size_t>(rate / 50 + rate * 3 / 200), 0.0f) {}

void WaveformConcealment::remember(const int16_t* pcm, int samples) {
  size_t n = std::min(static_cast<size_t>(samples), history_.size());
  std::move(history_.begin() + static_cast<std::ptrdiff_t>(n), history_.end(), history_.begin());
  for (size_t i = 0; i < n; ++i) history_[history_.size() - n + i] = pcm[static_cast<size_t>(samples) - n + i];
}

int WaveformConcealment::findPitch() const {
  // The lag whose shifted copy of the last span differs least from it.
  size_t end = history_.size();
  int best = pitchMin_;
  float bestScore = std::numeric_limits<float>::max();
  for (int lag = pitchMin_; lag <= pitchMax_; ++lag) {
    float score = 0;
    for (int i = 0; i < span_; ++i) {
      size_t at = end - static_cast<size_t>(span_) + static_cast<size_t>(i);
      score += std::fabs(history_[at] - history_[at - static_cast<size_t>(lag)]);
    }
    if (score < bestScore) {
      bestScore = score;
      best = lag;
    }
  }
  return best;
}

float WaveformConcealment::nextSynthetic() {
  float v = period_[static_cast<size_t>(periodPos_)];
  periodPos_ = (periodPos_ + 1) % static_cast<int>(period_.size());
  return v;
}

void WaveformConcealment::conceal(int16_t* out, int samples) {
  if (missing_ == 0) {
    // A loss starts: one pitch period from the end of the history, its seam smoothed so that
    // repeating it is continuous.
    int pitch = findPitch();
    size_t end = history_.size();
    period_.assign(history_.end() - pitch, history_.end());
    int overlap = std::max(1, pitch / 4);
    for (int i = 0; i < overlap; ++i) {
      float w = static_cast<float>(i + 1) / static_cast<float>(overlap + 1);
      // The period's last samples lead into its first again: blend them with what preceded its start.
      size_t at = static_cast<size_t>(pitch - overlap + i);
      float before = history_[end - static_cast<size_t>(pitch) - static_cast<size_t>(overlap) + static_cast<size_t>(i)];
      period_[at] = period_[at] * (1 - w) + before * w;
    }
    periodPos_ = 0;
    gain_ = 1.0f;
  }
  const int fadeAfter = pitchMin_ * 2;  // 10 ms at full strength
  const float fadeStep = 1.0f / static_cast<float>(pitchMin_ * 10);  // then silent after 50 ms
  for (int i = 0; i < samples; ++i, ++missing_) {
    if (missing_ >= fadeAfter) gain_ = std::max(0.0f, gain_ - fadeStep);
    out[i] = toSample(nextSynthetic() * gain_);
  }
  remember(out, samples);
}

void WaveformConcealment::received(int16_t* pcm, int samples) {
  if (missing_ > 0 && !period_.empty()) {
    // The first good audio after a loss fades in over the synthetic signal it replaces.
    int overlap = std::min(samples, pitchMin_);
    for (int i = 0; i < overlap; ++i) {
      float w = static_cast<float>(i + 1) / static_cast<float>(overlap + 1);
      pcm[i] = toSample(nextSynthetic() * gain_ * (1 - w) + pcm[i] * w);
    }
  }
  missing_ = 0;
  remember(pcm, samples);
}

}  // namespace ve
