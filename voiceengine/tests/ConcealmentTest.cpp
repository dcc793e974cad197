#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "testsupport/AudioAnalysis.h"
#include "voiceengine/Codecs.h"

namespace {

// A voiced-like signal: 220 Hz with two harmonics, about -16 dBFS.
std::vector<int16_t> Voice(size_t n) {
  std::vector<int16_t> x(n);
  for (size_t i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / 8000;
    x[i] = static_cast<int16_t>(3000 * std::sin(2 * M_PI * 220 * t) + 1500 * std::sin(2 * M_PI * 440 * t + 0.3) +
                                800 * std::sin(2 * M_PI * 660 * t + 1.1));
  }
  return x;
}

double Snr(const int16_t* ref, const int16_t* x, size_t n) {
  double s = 0, e = 0;
  for (size_t i = 0; i < n; ++i) {
    s += static_cast<double>(ref[i]) * ref[i];
    e += (static_cast<double>(ref[i]) - x[i]) * (static_cast<double>(ref[i]) - x[i]);
  }
  return 10 * std::log10(s / std::max(e, 1.0));
}

}  // namespace

// 10 % random loss (and one burst of three): every codec fills each loss from its own
// concealment, so no loss starts with more than 20 ms of silence in its first 60 ms, and a single
// lost packet of a steady voice is carried on rather than cut or replayed out of phase.
TEST(Concealment, LossesSoundContinuous) {
  struct Case { const char* codec; double minSnrDb; };
  // The last packet replayed as it was (what the engine did before) scores about -5 dB here:
  // 160 samples are not a whole number of the voice's periods.
  for (Case c : {Case{"PCMU", 12}, Case{"PCMA", 12}, Case{"G722", 12}, Case{"G726-32", 12}, Case{"GSM", 0},
                 Case{"speex", 2}}) {
    SCOPED_TRACE(c.codec);
    const ve::CodecSpec* spec = ve::FindCodec(c.codec);
    ASSERT_TRUE(spec);
    auto enc = ve::MakeEncoder(*spec);
    auto dec = ve::MakeDecoder(*spec);
    ASSERT_TRUE(enc && dec);
    const int frames = 250;
    auto voice = Voice(160 * frames);
    std::vector<int16_t> clean(voice.size()), heard(voice.size());
    auto reference = ve::MakeDecoder(*spec);
    std::mt19937 rng(29);
    std::vector<bool> lost(frames);
    for (int f = 20; f < frames - 5; ++f) lost[static_cast<size_t>(f)] = rng() % 10 == 0;
    lost[100] = lost[101] = lost[102] = true;
    for (int f = 0; f < frames; ++f) {
      uint8_t payload[400];
      int len = enc->encode(voice.data() + 160 * f, 160, payload, sizeof payload);
      ASSERT_GT(len, 0);
      ASSERT_EQ(reference->decode(payload, len, clean.data() + 160 * f, 160), 160);
      if (lost[static_cast<size_t>(f)]) {
        ASSERT_TRUE(dec->conceal(heard.data() + 160 * f, 160));
      } else {
        ASSERT_EQ(dec->decode(payload, len, heard.data() + 160 * f, 160), 160);
      }
    }
    double snrSum = 0;
    int singles = 0;
    for (int f = 20; f < frames - 5; ++f) {
      if (!lost[static_cast<size_t>(f)] || lost[static_cast<size_t>(f - 1)]) continue;
      // From the start of the loss, 60 ms in 5 ms steps: silence may not last beyond 20 ms.
      int silentRun = 0, longest = 0;
      for (int step = 0; step < 12; ++step) {
        const int16_t* at = heard.data() + 160 * f + 40 * step;
        silentRun = testsupport::RmsDbfs(at, 40) < -50 ? silentRun + 5 : 0;
        longest = std::max(longest, silentRun);
      }
      EXPECT_LE(longest, 20) << "loss at frame " << f;
      if (!lost[static_cast<size_t>(f + 1)]) {
        snrSum += Snr(clean.data() + 160 * f, heard.data() + 160 * f, 160);
        ++singles;
      }
    }
    ASSERT_GT(singles, 10);
    EXPECT_GT(snrSum / singles, c.minSnrDb);
  }
}

// A loud steady tone through the same losses: concealment keeps its level, never driving the
// decoder to a louder (or unstable) output that outlasts the loss. Speex is not in the table: on
// this tone its decoder runs away after any missing frame whatever fills the gap (its predictor
// no longer matches the encoder's), which concealment cannot mend; the next test covers what can be.
TEST(Concealment, LevelHoldsThroughLossesOfASteadyTone) {
  for (const char* codec : {"PCMU", "PCMA", "G722", "G726-32", "GSM"}) {
    SCOPED_TRACE(codec);
    const ve::CodecSpec* spec = ve::FindCodec(codec);
    auto enc = ve::MakeEncoder(*spec);
    auto dec = ve::MakeDecoder(*spec);
    auto tone = testsupport::Sine(8000, 1000, 0.3, 4.0);
    std::vector<int16_t> heard(tone.size());
    std::mt19937 rng(5);
    for (size_t f = 0; f < tone.size() / 160; ++f) {
      uint8_t payload[400];
      int len = enc->encode(tone.data() + 160 * f, 160, payload, sizeof payload);
      if (f > 10 && rng() % 10 == 0) {
        ASSERT_TRUE(dec->conceal(heard.data() + 160 * f, 160));
      } else {
        ASSERT_EQ(dec->decode(payload, len, heard.data() + 160 * f, 160), 160);
      }
    }
    for (size_t at = 8000; at + 1600 <= heard.size(); at += 1600)
      EXPECT_LT(testsupport::RmsDbfs(heard.data() + at, 1600), -13.5 + 1.5) << "at " << at;
    EXPECT_GT(testsupport::RmsDbfs(heard.data() + 8000, heard.size() - 8000), -13.5 - 3);
  }
}

// Speex on a steady tone: a frame concealed because its packet came too late, and taken in by the
// decoder once it came, leaves the decoder in step with the encoder, and the level holds for
// seconds after. (A frame the decoder never sees drives this output to clipping within a second.)
TEST(Concealment, SpeexTakesInAFrameThatCameTooLateAndStaysInStep) {
  for (int clockRate : {8000, 16000}) {
    SCOPED_TRACE(clockRate);
    const ve::CodecSpec* spec = ve::FindCodec("speex", clockRate);
    ASSERT_TRUE(spec);
    const int frame = spec->packetAudio();
    auto tone = testsupport::Sine(spec->audioRate, 1000, 0.3, 4.0);
    // Run with and without taking in the late frames, the frames concealed being the same.
    std::vector<int16_t> heard[2];
    for (int takeIn : {0, 1}) {
      auto enc = ve::MakeEncoder(*spec);
      auto dec = ve::MakeDecoder(*spec);
      heard[takeIn].resize(tone.size());
      for (size_t f = 0; f < tone.size() / frame; ++f) {
        uint8_t payload[400];
        const int len = enc->encode(tone.data() + frame * f, frame, payload, sizeof payload);
        ASSERT_GT(len, 0);
        int16_t* out = heard[takeIn].data() + frame * f;
        if (f == 20 || f == 60 || f == 61) {
          ASSERT_TRUE(dec->conceal(out, frame));
          if (takeIn) dec->absorb(payload, len);
        } else {
          ASSERT_EQ(dec->decode(payload, len, out, frame), frame);
        }
      }
    }
    const size_t second = static_cast<size_t>(spec->audioRate);
    for (size_t at = second; at + second / 5 <= tone.size(); at += second / 5)
      EXPECT_NEAR(testsupport::RmsDbfs(heard[1].data() + at, second / 5), -13.5, 1.5) << "at " << at;
    // The fixture shows the fault: the same frames never taken in leave the output far too loud.
    EXPECT_GT(testsupport::RmsDbfs(heard[0].data() + 2 * second, 2 * second), -13.5 + 4);
  }
}
