// The sounds in the program folder as the build wrote them: each a PCM WAV that players and the call-control
// library's file reader take, neither empty nor silent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/soundpack/Sounds.h"

namespace {

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

TEST(Soundpack, EverySoundIsAPlayablePcmWaveInTheProgramFolder) {
  const std::vector<soundpack::SoundFile> sounds = soundpack::ProgramSounds();
  ASSERT_FALSE(sounds.empty());
  for (const soundpack::SoundFile& sound : sounds) {
    SCOPED_TRACE(sound.path);
    std::ifstream in(std::string(QUILLET_PROGRAM_FOLDER) + "/" + sound.path, std::ios::binary);
    ASSERT_TRUE(in.good());
    const std::vector<uint8_t> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GT(b.size(), 44u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(Le32(b, 4), b.size() - 8);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(Le16(b, 20), 1);  // PCM
    EXPECT_EQ(Le16(b, 22), 1);  // mono
    EXPECT_EQ(Le32(b, 24), 8000u);
    EXPECT_EQ(Le16(b, 34), 16);
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    EXPECT_EQ(Le32(b, 40), b.size() - 44);
    EXPECT_EQ(b, soundpack::WavBytes(sound.samples));  // what the build wrote is what the tool makes now
    int peak = 0;
    for (int16_t s : sound.samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
    EXPECT_GT(peak, 8000);
    EXPECT_LT(peak, 32767);  // no clipping
    EXPECT_GE(sound.samples.size(), 8000u / 4);
  }
}

}  // namespace
