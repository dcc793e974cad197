#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "voiceengine/AudioProcessing.h"

using ve::AudioProcessing;

namespace {
double energy(const std::vector<int16_t>& x, size_t from, size_t to) {
  double e = 0;
  for (size_t i = from; i < to; ++i) e += static_cast<double>(x[i]) * x[i];
  return e;
}
}  // namespace

// The microphone hears the speaker 25 ms late and at half strength; once converged the canceller
// removes at least 20 dB of it.
TEST(AudioProcessing, EchoCancellerRemovesDelayedSpeaker) {
  AudioProcessing ap;
  ap.setEcho(true, 128);
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 3000);
  const size_t total = 8000 * 12, delay = 200;
  std::vector<int16_t> speaker(total), mic(total), out(total);
  for (auto& s : speaker) s = static_cast<int16_t>(std::clamp(noise(rng), -32768.0, 32767.0));
  for (size_t i = 0; i < total; ++i) mic[i] = i >= delay ? static_cast<int16_t>(speaker[i - delay] / 2) : 0;
  for (size_t at = 0; at + AudioProcessing::kFrame <= total; at += AudioProcessing::kFrame) {
    int16_t frame[AudioProcessing::kFrame];
    std::copy(mic.begin() + static_cast<long>(at), mic.begin() + static_cast<long>(at) + AudioProcessing::kFrame, frame);
    ap.process(frame, speaker.data() + at);
    std::copy(frame, frame + AudioProcessing::kFrame, out.begin() + static_cast<long>(at));
  }
  size_t from = total - 8000 * 2;
  double reduction = 10 * std::log10(energy(mic, from, total) / std::max(1.0, energy(out, from, total)));
  EXPECT_GE(reduction, 20.0);
}

TEST(AudioProcessing, OffLeavesAudioUntouched) {
  AudioProcessing ap;
  int16_t frame[AudioProcessing::kFrame], speaker[AudioProcessing::kFrame] = {};
  for (int i = 0; i < AudioProcessing::kFrame; ++i) frame[i] = static_cast<int16_t>(i * 100);
  ap.process(frame, speaker);
  for (int i = 0; i < AudioProcessing::kFrame; ++i) EXPECT_EQ(frame[i], i * 100);
}
