/*
 * Synthesises the speaker test chord as raw 16-bit stereo samples. The first call builds the
 * buffer in a static initialiser, which C++ runs once even with concurrent callers, and later
 * calls share the same read-only data.
 */
#include "callcontrol/wizard/TestSound.h"

#include <cmath>
#include <numbers>

namespace callcontrol {

std::shared_ptr<const std::vector<uint8_t>> TestSound() {
  static const std::shared_ptr<const std::vector<uint8_t>> sound = [] {
    auto bytes = std::make_shared<std::vector<uint8_t>>(kTestSoundBytes);
    const size_t frames = kTestSoundBytes / 4;
    for (size_t i = 0; i < frames; ++i) {
      const double t = static_cast<double>(i) / 11025;
      // Half a sine wave: 0 at the start, 1 in the middle and near 0 at the end.
      const double envelope = std::sin(std::numbers::pi * static_cast<double>(i) / frames);
      const double chord = std::sin(2 * std::numbers::pi * 440 * t) + std::sin(2 * std::numbers::pi * 554.37 * t) +
                           std::sin(2 * std::numbers::pi * 659.25 * t);
      // Three sines sum to at most 3, so the peak stays within 18000 and fits 16 bits.
      const auto sample = static_cast<int16_t>(std::lround(6000 * envelope * chord));
      for (int channel = 0; channel < 2; ++channel) {
        (*bytes)[i * 4 + channel * 2] = static_cast<uint8_t>(sample);
        (*bytes)[i * 4 + channel * 2 + 1] = static_cast<uint8_t>(static_cast<uint16_t>(sample) >> 8);
      }
    }
    return bytes;
  }();
  return sound;
}

}  // namespace callcontrol
