// Rate conversion as the sound devices and files use it: whole factors through our own filter, other ratios
// through speexdsp's. A tone comes out at its level, clean, aligned with its start, whatever the block sizes; what
// lies above the lower rate's band does not fold into it; loud input saturates rather than wraps.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/audio/Resampler.h"
#include "testsupport/AudioAnalysis.h"

namespace {

using platform::audio::Resampler;

std::vector<int16_t> Convert(Resampler& r, const std::vector<int16_t>& in, const std::vector<size_t>& blocks) {
  std::vector<int16_t> out;
  size_t at = 0;
  for (size_t b = 0; at < in.size(); ++b) {
    const size_t n = std::min(blocks[b % blocks.size()], in.size() - at);
    r.process(in.data() + at, n, out);
    at += n;
  }
  return out;
}

// Amplitude and phase of the tone `freq` in `x` (least squares over whole periods of the window), and the power
// of what is left, relative to the tone's.
struct Fit {
  double amplitude, phase, residualDb;
};
Fit FitTone(const std::vector<int16_t>& x, size_t from, size_t n, double freq, int rate) {
  double s = 0, c = 0;
  for (size_t i = from; i < from + n; ++i) {
    const double w = 2 * M_PI * freq * static_cast<double>(i) / rate;
    s += x[i] * std::sin(w);
    c += x[i] * std::cos(w);
  }
  const double a = 2 * s / static_cast<double>(n), b = 2 * c / static_cast<double>(n);
  double rest = 0;
  for (size_t i = from; i < from + n; ++i) {
    const double w = 2 * M_PI * freq * static_cast<double>(i) / rate;
    const double e = x[i] - (a * std::sin(w) + b * std::cos(w));
    rest += e * e;
  }
  const double amplitude = std::hypot(a, b);
  return {amplitude, std::atan2(b, a), 10 * std::log10(rest / static_cast<double>(n) / (amplitude * amplitude / 2))};
}

TEST(Resampler, ToneComesOutAtItsLevelCleanAndAlignedWithItsStart) {
  struct Case {
    int from, to;
  };
  for (const Case c : {Case{8000, 48000}, Case{48000, 8000}, Case{16000, 48000}, Case{48000, 16000},
                       Case{8000, 16000}, Case{16000, 8000}, Case{44100, 8000}, Case{8000, 44100}}) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    const std::vector<int16_t> in = testsupport::Sine(c.from, 1000, 0.5, 1.0);
    Resampler oneGo(c.from, c.to, 3), inBlocks(c.from, c.to, 3);
    const std::vector<int16_t> whole = Convert(oneGo, in, {in.size()});
    const std::vector<int16_t> blocked = Convert(inBlocks, in, {37, 160, 1, 999, 480});
    // All of the input but the filter's last few milliseconds, which wait for what follows.
    const double expected = static_cast<double>(in.size()) * c.to / c.from;
    EXPECT_LE(static_cast<double>(whole.size()), expected);
    EXPECT_GE(static_cast<double>(whole.size()), expected - c.to * 0.008);
    EXPECT_EQ(blocked, whole);
    // 0.5 s from 0.25 s on: 500 whole periods.
    const Fit fit = FitTone(whole, static_cast<size_t>(c.to / 4), static_cast<size_t>(c.to / 2), 1000, c.to);
    EXPECT_NEAR(20 * std::log10(fit.amplitude / (0.5 * 32767)), 0.0, 0.1);
    EXPECT_LT(fit.residualDb, -60);
    // The input is a sine from sample 0: a phase off by the filter's delay, not compensated, would be radians.
    EXPECT_NEAR(fit.phase, 0.0, 0.07);
  }
}

TEST(Resampler, WhatLiesAboveTheLowerRatesBandDoesNotFoldIntoIt) {
  for (const int to : {8000, 16000}) {
    SCOPED_TRACE(to);
    // 0.3 of the way from the lower rate's half to the higher rate's half (10 kHz going to 8): folded, it would land
    // inside the band (at 2 kHz).
    const double freq = to / 2.0 + 0.3 * (24000 - to / 2.0);
    const std::vector<int16_t> in = testsupport::Sine(48000, freq, 0.5, 1.0);
    Resampler r(48000, to, 3);
    std::vector<int16_t> out;
    r.process(in.data(), in.size(), out);
    ASSERT_GT(out.size(), static_cast<size_t>(to / 2));
    EXPECT_LT(testsupport::RmsDbfs(out.data() + to / 4, static_cast<size_t>(to / 2)),
              testsupport::RmsDbfs(in.data(), in.size()) - 70);
  }
}

TEST(Resampler, FullScaleInputSaturatesInsteadOfWrapping) {
  // A square wave at full scale overshoots after filtering; wrapped, its crests would flip to the other sign.
  std::vector<int16_t> in(8000);
  for (size_t i = 0; i < in.size(); ++i) in[i] = (i / 8) % 2 ? int16_t{-32768} : int16_t{32767};
  Resampler r(8000, 48000, 3);
  std::vector<int16_t> out;
  r.process(in.data(), in.size(), out);
  ASSERT_GT(out.size(), 40000u);
  // The middle of every half period: 48 output samples each, the crest around its 24th.
  for (size_t half = 10; half < 800; ++half) {
    const int16_t crest = out[half * 48 + 24];
    EXPECT_EQ(crest > 0, half % 2 == 0) << "half period " << half << ": " << crest;
  }
}

}  // namespace
