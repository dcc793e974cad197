#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "testsupport/AudioAnalysis.h"

#include "voiceengine/G711.h"

using namespace ve::g711;

TEST(G711, KnownCodes) {
  struct Case { int16_t pcm; uint8_t alaw; uint8_t ulaw; };
  for (Case c : {Case{0, 0xD5, 0xFF}, Case{-1, 0x55, 0x7E}, Case{32767, 0xAA, 0x80}, Case{-32768, 0x2A, 0x00},
                 Case{1000, 0xFA, 0xCE}}) {
    EXPECT_EQ(LinearToAlaw(c.pcm), c.alaw) << c.pcm;
    EXPECT_EQ(LinearToUlaw(c.pcm), c.ulaw) << c.pcm;
  }
  EXPECT_EQ(AlawToLinear(0xD5), 8);
  EXPECT_EQ(UlawToLinear(0xFF), 0);
  EXPECT_EQ(AlawToLinear(0xAA), 32256);
  EXPECT_EQ(UlawToLinear(0x80), 32124);
}

// Every sample survives a round trip within the law's step at its magnitude, and
// decoding then encoding again is exact for every code.
TEST(G711, RoundTripsWithinQuantisationStep) {
  for (int v = -32768; v <= 32767; ++v) {
    auto s = static_cast<int16_t>(v);
    int a = AlawToLinear(LinearToAlaw(s)), u = UlawToLinear(LinearToUlaw(s));
    int mag = std::abs(v);
    EXPECT_LE(std::abs(a - v), std::max(16, mag / 16 + 1)) << v;
    EXPECT_LE(std::abs(u - v), std::max(4, mag / 16 + 130)) << v;
  }
  for (int code = 0; code < 256; ++code) {
    auto c = static_cast<uint8_t>(code);
    EXPECT_EQ(LinearToAlaw(AlawToLinear(c)), c) << code;
    if (code != 0x7F) {  // 0x7F and 0xFF both mean zero
      EXPECT_EQ(LinearToUlaw(UlawToLinear(c)), c) << code;
    }
  }
}

// A tone at -13.5 dBFS comes back at least 30 dB above the coding noise in both laws.
TEST(G711, ToneSurvivesWithThirtyDbSnr) {
  auto tone = testsupport::Sine(8000, 1004, 0.3, 1.0);
  for (bool alaw : {true, false}) {
    double signal = 0, noise = 0;
    for (int16_t s : tone) {
      int back = alaw ? AlawToLinear(LinearToAlaw(s)) : UlawToLinear(LinearToUlaw(s));
      signal += static_cast<double>(s) * s;
      noise += static_cast<double>(back - s) * (back - s);
    }
    EXPECT_GE(10 * std::log10(signal / noise), 30.0) << (alaw ? "A-law" : "u-law");
  }
}
