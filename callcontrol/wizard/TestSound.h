#pragma once
// The speaker test's sound: 9619 frames of 16-bit stereo PCM at 11025 frames per second (38476 bytes, about
// 0.87 s), a soft chord that fades in and out, without a header.
#include <cstdint>
#include <memory>
#include <vector>

namespace callcontrol {

constexpr size_t kTestSoundBytes = 38476;

// Made once per process.
std::shared_ptr<const std::vector<uint8_t>> TestSound();

}  // namespace callcontrol
