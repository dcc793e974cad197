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
// removes at least 20 dB of it, at either rate the engine mixes at.
TEST(AudioProcessing, EchoCancellerRemovesDelayedSpeaker) {
  for (int rate : {8000, 16000}) {
    SCOPED_TRACE(rate);
    AudioProcessing ap(rate);
    ap.setEcho(true, 128);
    const size_t frame = static_cast<size_t>(ap.frame());
    ASSERT_EQ(frame, static_cast<size_t>(rate / 100));
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0, 3000);
    const size_t total = static_cast<size_t>(rate) * 12, delay = static_cast<size_t>(rate) / 40;
    std::vector<int16_t> speaker(total), mic(total), out(total);
    for (auto& s : speaker) s = static_cast<int16_t>(std::clamp(noise(rng), -32768.0, 32767.0));
    for (size_t i = 0; i < total; ++i) mic[i] = i >= delay ? static_cast<int16_t>(speaker[i - delay] / 2) : 0;
    for (size_t at = 0; at + frame <= total; at += frame) {
      int16_t block[2 * AudioProcessing::kFrame];
      std::copy(mic.begin() + static_cast<long>(at), mic.begin() + static_cast<long>(at + frame), block);
      ap.process(block, speaker.data() + at);
      std::copy(block, block + frame, out.begin() + static_cast<long>(at));
    }
    size_t from = total - static_cast<size_t>(rate) * 2;
    double reduction = 10 * std::log10(energy(mic, from, total) / std::max(1.0, energy(out, from, total)));
    EXPECT_GE(reduction, 20.0);
  }
}

TEST(AudioProcessing, OffLeavesAudioUntouched) {
  AudioProcessing ap;
  int16_t frame[AudioProcessing::kFrame], speaker[AudioProcessing::kFrame] = {};
  for (int i = 0; i < AudioProcessing::kFrame; ++i) frame[i] = static_cast<int16_t>(i * 100);
  ap.process(frame, speaker);
  for (int i = 0; i < AudioProcessing::kFrame; ++i) EXPECT_EQ(frame[i], i * 100);
}
