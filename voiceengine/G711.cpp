/*
 * Fills the four tables that the inline converters in G711.h index. An encoder splits off the
 * sign, finds the magnitude's segment, packs its number above four bits of position and XORs a
 * mask over them; the decoder undoes these steps.
 */
#include "voiceengine/G711.h"

#include <array>
#include <cstddef>

namespace ve::g711 {

namespace {

// Upper bounds of the eight segments of each law.
constexpr int16_t kAlawSegEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
constexpr int16_t kUlawSegEnd[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
// In 16-bit units, while kUlawClip is in 14-bit ones: hence the shift by 2 in EncodeUlaw.
constexpr int kUlawBias = 0x84;
constexpr int kUlawClip = 8159;

constexpr int segment(int value, const int16_t* ends) {
  for (int i = 0; i < 8; ++i)
    if (value <= ends[i]) return i;
  return 8;
}

// `value`: the sample's 13 significant bits (the sample >> 3).
constexpr uint8_t EncodeAlaw(int value) {
  int mask;
  if (value >= 0) {
    mask = 0xD5;
  } else {
    mask = 0x55;
    // Maps -1 to 0 and -4096 to 4095, so the lowest sample still falls in the last segment.
    value = -value - 1;
  }
  int seg = segment(value, kAlawSegEnd);
  if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  int code = seg << 4;
  // Segments 0 and 1 share a step of 2. Value 100 lies in segment 2, packs to 0x29 and leaves as
  // 0xFC, which decodes to 816, the middle of samples 800 to 831.
  code |= seg < 2 ? (value >> 1) & 0x0F : (value >> seg) & 0x0F;
  return static_cast<uint8_t>(code ^ mask);
}

constexpr int16_t DecodeAlaw(uint8_t code) {
  int a = code ^ 0x55;
  int t = (a & 0x0F) << 4;
  int seg = (a & 0x70) >> 4;
  switch (seg) {
    case 0: t += 8; break;
    case 1: t += 0x108; break;
    default: t += 0x108; t <<= seg - 1;
  }
  return static_cast<int16_t>((a & 0x80) ? t : -t);
}

// `value`: the sample's 14 significant bits (the sample >> 2).
constexpr uint8_t EncodeUlaw(int value) {
  int mask;
  if (value < 0) {
    value = -value;
    mask = 0x7F;
  } else {
    mask = 0xFF;
  }
  if (value > kUlawClip) value = kUlawClip;
  value += kUlawBias >> 2;
  int seg = segment(value, kUlawSegEnd);
  // Reached at the clip: 8159 + 33 is 8192, one past the last bound, and gets the same code as the
  // top of segment 7.
  if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  int code = (seg << 4) | ((value >> (seg + 1)) & 0x0F);
  return static_cast<uint8_t>(code ^ mask);
}

constexpr int16_t DecodeUlaw(uint8_t code) {
  int u = ~code & 0xFF;
  int t = ((u & 0x0F) << 3) + kUlawBias;
  t <<= (u & 0x70) >> 4;
  return static_cast<int16_t>((u & 0x80) ? (kUlawBias - t) : (t - kUlawBias));
}

template <std::size_t N, typename T, typename F>
constexpr std::array<T, N> Table(int first, F f) {
  std::array<T, N> t{};
  for (std::size_t i = 0; i < N; ++i) t[i] = f(first + static_cast<int>(i));
  return t;
}

}  // namespace

namespace table {

// The start of -4096 must match the offset that LinearToAlaw adds to its index.
constexpr std::array<uint8_t, 8192> kAlaw = Table<8192, uint8_t>(-4096, EncodeAlaw);
constexpr std::array<uint8_t, 16384> kUlaw = Table<16384, uint8_t>(-8192, EncodeUlaw);
constexpr std::array<int16_t, 256> kAlawLinear =
    Table<256, int16_t>(0, [](int c) { return DecodeAlaw(static_cast<uint8_t>(c)); });
constexpr std::array<int16_t, 256> kUlawLinear =
    Table<256, int16_t>(0, [](int c) { return DecodeUlaw(static_cast<uint8_t>(c)); });

}  // namespace table

}  // namespace ve::g711
