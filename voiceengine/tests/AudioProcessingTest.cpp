#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "voiceengine/AudioProcessing.h"
#include "voiceengine/JitterBuffer.h"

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
    std::printf("echo return loss enhancement at %d Hz: %.1f dB\n", rate, reduction);
  }
}

// A conversation: the far end talks (its echo comes back 25 ms late at half strength), falls silent while the near
// end talks, and talks again. Once the far end has been silent for a while, the canceller rests: the
// near end goes out exactly as the microphone heard it, in the same frame (nothing holds it back). When the far end
// talks again, its echo is cancelled at once: the filter was kept.
TEST(AudioProcessing, CancellerRestsWhileTheFarEndIsSilentAndKeepsItsFilter) {
  for (int rate : {8000, 16000}) {
    SCOPED_TRACE(rate);
    AudioProcessing ap(rate);
    ap.setEcho(true, 128);
    const size_t frame = static_cast<size_t>(ap.frame());
    const size_t talk = static_cast<size_t>(rate) * 8, pause = static_cast<size_t>(rate) * 2,
                 total = talk + pause + static_cast<size_t>(rate), delay = static_cast<size_t>(rate) / 40;
    std::mt19937 rng(5);
    std::normal_distribution<double> far(0, 3000), near(0, 1000);
    std::vector<int16_t> speaker(total), mic(total), out(total);
    for (size_t i = 0; i < total; ++i)
      if (i < talk || i >= talk + pause) speaker[i] = static_cast<int16_t>(std::clamp(far(rng), -32768.0, 32767.0));
    for (size_t i = 0; i < total; ++i) {
      mic[i] = i >= delay ? static_cast<int16_t>(speaker[i - delay] / 2) : 0;
      if (i >= talk && i < talk + pause) mic[i] = static_cast<int16_t>(mic[i] + std::clamp(near(rng), -8000.0, 8000.0));
    }
    const size_t restFrom = talk + static_cast<size_t>(rate) * AudioProcessing::kRestAfterMs / 1000 + 2 * frame;
    bool restedThroughout = true;
    for (size_t at = 0; at + frame <= total; at += frame) {
      int16_t block[2 * AudioProcessing::kFrame];
      std::copy(mic.begin() + static_cast<long>(at), mic.begin() + static_cast<long>(at + frame), block);
      ap.process(block, speaker.data() + at);
      std::copy(block, block + frame, out.begin() + static_cast<long>(at));
      if (at >= restFrom && at + frame <= talk + pause) restedThroughout = restedThroughout && ap.echoResting();
      if (at >= talk + pause) EXPECT_FALSE(ap.echoResting());
    }
    EXPECT_TRUE(restedThroughout);
    EXPECT_TRUE(std::equal(mic.begin() + static_cast<long>(restFrom), mic.begin() + static_cast<long>(talk + pause),
                           out.begin() + static_cast<long>(restFrom)));
    // The first 200 ms after the far end came back (its echo there is all new).
    const size_t from = talk + pause + delay, to = from + static_cast<size_t>(rate) / 5;
    double reduction = 10 * std::log10(energy(mic, from, to) / std::max(1.0, energy(out, from, to)));
    EXPECT_GE(reduction, 20.0);
    std::printf("echo return loss enhancement at %d Hz in the first 200 ms after a pause: %.1f dB\n", rate, reduction);
  }
}

TEST(AudioProcessing, OffLeavesAudioUntouched) {
  AudioProcessing ap;
  int16_t frame[AudioProcessing::kFrame], speaker[AudioProcessing::kFrame] = {};
  for (int i = 0; i < AudioProcessing::kFrame; ++i) frame[i] = static_cast<int16_t>(i * 100);
  ap.process(frame, speaker);
  for (int i = 0; i < AudioProcessing::kFrame; ++i) EXPECT_EQ(frame[i], i * 100);
}

// The speex DSP library prints its warnings to stderr, past our log. Nothing the engine does with it may
// trigger one: every switch of the capture processing at both rates on speech-like and silent frames, and a
// jitter buffer fed late, lost, duplicated and reordered packets.
TEST(AudioProcessing, TheDspLibraryPrintsNoWarnings) {
  std::fflush(stderr);
  std::FILE* captured = std::tmpfile();
  ASSERT_NE(captured, nullptr);
  const int saved = ::dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_GE(::dup2(::fileno(captured), STDERR_FILENO), 0);

  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0, 6000);
  for (int rate : {8000, 16000}) {
    AudioProcessing ap(rate);
    const auto frame = static_cast<size_t>(ap.frame());
    for (int mask = 0; mask < 8; ++mask) {
      ap.configure(mask & 1, 64, mask & 2, mask & 4);
      ap.setNoiseSuppression(!(mask & 2));
      ap.setGainControl(!(mask & 4));
      std::vector<int16_t> speaker(frame), mic(frame);
      for (int n = 0; n < 100; ++n) {
        const bool silent = n % 20 < 5;
        for (size_t i = 0; i < frame; ++i) {
          speaker[i] = silent ? 0 : static_cast<int16_t>(std::clamp(noise(rng), -32768.0, 32767.0));
          mic[i] = static_cast<int16_t>(speaker[i] / 3);
        }
        ap.process(mic.data(), speaker.data());
      }
    }
  }
  ve::JitterBuffer jb(160, 320);
  std::vector<uint8_t> payload(33, 0x5A);
  std::vector<uint8_t> out;
  int pt = 0;
  for (uint16_t seq = 0; seq < 200; ++seq) {
    if (seq % 7 == 3) continue;                                          // lost
    const uint16_t sent = seq % 11 == 5 ? static_cast<uint16_t>(seq + 1) : seq % 11 == 6 ? static_cast<uint16_t>(seq - 1) : seq;  // reordered
    jb.put(payload.data(), payload.size(), sent * 160u + (seq % 13 == 0 ? 80u : 0u), sent, 0);  // some off the frame grid
    if (seq % 17 == 0) jb.put(payload.data(), payload.size(), sent * 160u, sent, 0);             // duplicated
    if (seq % 5 != 4) jb.get(out, pt);                                                          // late
  }
  for (int n = 0; n < 300; ++n) jb.get(out, pt);

  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::string text;
  std::rewind(captured);
  for (int c; (c = std::fgetc(captured)) != EOF;) text += static_cast<char>(c);
  std::fclose(captured);
  EXPECT_EQ(text, "");
}
