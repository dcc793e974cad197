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

// Runs `mic` through `ap` against `speaker` in calls of the frame counts `pattern` gives by turns (a wake's frames,
// one after the other), and returns what came out.
std::vector<int16_t> RunInWakes(AudioProcessing& ap, const std::vector<int16_t>& mic, const std::vector<int16_t>& speaker,
                                const std::vector<int>& pattern, size_t from = 0, size_t to = SIZE_MAX) {
  const size_t frame = static_cast<size_t>(ap.frame());
  std::vector<int16_t> out(mic.begin(), mic.end());
  to = std::min(to, mic.size());
  for (size_t at = from, turn = 0;; ++turn) {
    const size_t n = static_cast<size_t>(pattern[turn % pattern.size()]) * frame;
    if (at + n > to) break;
    ap.process(out.data() + at, speaker.data() + at, static_cast<int>(n / frame));
    at += n;
  }
  return out;
}

// The microphone hears the speaker 25 ms late and at half strength; once converged the canceller
// removes at least 20 dB of it, at either rate the engine mixes at, given a frame at a time, a wake's pair at a time
// or three at a time (a wake of 30 ms packets: one frame at a time).
TEST(AudioProcessing, EchoCancellerRemovesDelayedSpeaker) {
  const std::vector<int> patterns[] = {{1}, {2}, {3}};
  for (int rate : {8000, 16000})
    for (const auto& pattern : patterns) {
      SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(pattern[0]) + " frame(s) per call first");
      AudioProcessing ap(rate);
      ap.setEcho(true, 128);
      ASSERT_EQ(ap.frame(), rate / 100);
      std::mt19937 rng(7);
      std::normal_distribution<double> noise(0, 3000);
      const size_t total = static_cast<size_t>(rate) * 12, delay = static_cast<size_t>(rate) / 40;
      std::vector<int16_t> speaker(total), mic(total);
      for (auto& s : speaker) s = static_cast<int16_t>(std::clamp(noise(rng), -32768.0, 32767.0));
      for (size_t i = 0; i < total; ++i) mic[i] = i >= delay ? static_cast<int16_t>(speaker[i - delay] / 2) : 0;
      const std::vector<int16_t> out = RunInWakes(ap, mic, speaker, pattern);
      size_t from = total - static_cast<size_t>(rate) * 2;
      double reduction = 10 * std::log10(energy(mic, from, total) / std::max(1.0, energy(out, from, total)));
      EXPECT_GE(reduction, 20.0);
      std::printf("echo return loss enhancement at %d Hz, calls of %d frame(s) first: %.1f dB\n", rate, pattern[0],
                  reduction);
    }
}

// A call whose wakes change from pairs to single frames and back (another channel that only listens joins for a
// while): each filter takes up where it was left, and once back in pairs the echo is cancelled as before the
// change, without learning the room again.
TEST(AudioProcessing, PairsAndSingleFramesEachKeepTheirFilter) {
  const int rate = 8000;
  AudioProcessing ap(rate);
  ap.setEcho(true, 128);
  std::mt19937 rng(9);
  std::normal_distribution<double> noise(0, 3000);
  const size_t second = static_cast<size_t>(rate), total = 16 * second, delay = second / 40;
  std::vector<int16_t> speaker(total), mic(total);
  for (auto& s : speaker) s = static_cast<int16_t>(std::clamp(noise(rng), -32768.0, 32767.0));
  for (size_t i = 0; i < total; ++i) mic[i] = i >= delay ? static_cast<int16_t>(speaker[i - delay] / 2) : 0;
  std::vector<int16_t> out = RunInWakes(ap, mic, speaker, {2}, 0, 8 * second);
  const std::vector<int16_t> single = RunInWakes(ap, out, speaker, {1}, 8 * second, 12 * second);
  std::copy(single.begin() + 8 * static_cast<long>(second), single.begin() + 12 * static_cast<long>(second),
            out.begin() + 8 * static_cast<long>(second));
  const std::vector<int16_t> back = RunInWakes(ap, out, speaker, {2}, 12 * second, total);
  // Its history of the far end is 4 s old for one filter length (140 ms); from 100 ms on its kept filter cancels.
  const size_t from = 12 * second + second / 10, to = from + second * 3 / 10;
  const double reduction = 10 * std::log10(energy(mic, from, to) / std::max(1.0, energy(back, from, to)));
  EXPECT_GE(reduction, 20.0);
  std::printf("echo return loss enhancement 100 to 400 ms back in pairs: %.1f dB\n", reduction);
}

// A conversation: the far end talks (its echo comes back 25 ms late at half strength), falls silent while the near
// end talks, and talks again. Once the far end has been silent for a while, the canceller rests: the
// near end goes out exactly as the microphone heard it, in the same frame (nothing holds it back). When the far end
// talks again, its echo is cancelled at once: the filter was kept.
TEST(AudioProcessing, CancellerRestsWhileTheFarEndIsSilentAndKeepsItsFilter) {
  for (int rate : {8000, 16000})
   for (int frames : {1, 2}) {
    SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(frames) + " frame(s) per call");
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
    const size_t call = frame * static_cast<size_t>(frames);
    for (size_t at = 0; at + call <= total; at += call) {
      int16_t block[AudioProcessing::kMaxBlockFrames * 2 * AudioProcessing::kFrame];
      std::copy(mic.begin() + static_cast<long>(at), mic.begin() + static_cast<long>(at + call), block);
      ap.process(block, speaker.data() + at, frames);
      std::copy(block, block + call, out.begin() + static_cast<long>(at));
      if (at >= restFrom && at + call <= talk + pause) restedThroughout = restedThroughout && ap.echoResting();
      if (at >= talk + pause) EXPECT_FALSE(ap.echoResting());
    }
    EXPECT_TRUE(restedThroughout);
    EXPECT_TRUE(std::equal(mic.begin() + static_cast<long>(restFrom), mic.begin() + static_cast<long>(talk + pause),
                           out.begin() + static_cast<long>(restFrom)));
    // The first 200 ms after the far end came back (its echo there is all new).
    const size_t from = talk + pause + delay, to = from + static_cast<size_t>(rate) / 5;
    double reduction = 10 * std::log10(energy(mic, from, to) / std::max(1.0, energy(out, from, to)));
    EXPECT_GE(reduction, 20.0);
    std::printf("echo return loss enhancement at %d Hz, %d frame(s) per call, in the first 200 ms after a pause: "
                "%.1f dB\n", rate, frames, reduction);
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
// trigger one: every switch of the capture processing at both rates on speech-like and silent frames, a frame and a
// pair of frames at a time, and a jitter buffer fed late, lost, duplicated and reordered packets.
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
      for (int frames : {1, 2}) {
        std::vector<int16_t> speaker(frame * static_cast<size_t>(frames)), mic(speaker.size());
        for (int n = 0; n < 100; ++n) {
          const bool silent = n % 20 < 5;
          for (size_t i = 0; i < speaker.size(); ++i) {
            speaker[i] = silent ? 0 : static_cast<int16_t>(std::clamp(noise(rng), -32768.0, 32767.0));
            mic[i] = static_cast<int16_t>(speaker[i] / 3);
          }
          ap.process(mic.data(), speaker.data(), frames);
        }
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
