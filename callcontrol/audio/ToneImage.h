#pragma once
// Key tones: the tone code of a key, the tone generator, and the in-memory WAV image played for a local tone.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace callcontrol {

// Local tones beyond the sixteen keys.
constexpr int32_t TONE_RING = 16;     // "R"
constexpr int32_t TONE_WAIT = 17;     // "Y"
constexpr int32_t TONE_HOLD = 18;     // "H"
constexpr int32_t TONE_SLOTS = 20;    // tone cache size
constexpr char TONE_STOP_KEY = static_cast<char>(255);

// "0".."9" 0..9, "*" 10, "#" 11, "A".."D" 12..15 (upper case only); -1 otherwise.
int32_t TouchToneCode(char Key);
// TouchToneCode, plus "R" 16, "Y" 17, "H" 18.
int32_t LocalToneCode(char Key);

// The frequency pair of a key (the second 0 for a single frequency); false for a key without one.
bool ToneFrequencies(char Key, int& F1, int& F2);

// 8000 Hz mono 16-bit samples: for each key, ToneMs of its tone then SilenceMs of silence (a key without
// frequencies gives silence for both). Lengths outside 40..10000 ms become 100 (tone) and 50 (silence).
// Replaces Out; true when it is not empty.
bool GenerateTone(const std::string& Keys, int32_t ToneMs, int32_t SilenceMs, std::vector<int16_t>& Out);

// The WAV image of a local tone code (0..15, 16, 17, 18): one "data" chunk holding every segment of the tone;
// null for any other code.
std::shared_ptr<const std::vector<uint8_t>> BuildToneImage(int32_t Code);

}  // namespace callcontrol
