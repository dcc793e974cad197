#pragma once
// G.711 A-law and mu-law companding. Each direction of each law is a table made once, at compile time, from the
// law's definition (G711.cpp): a call's every sample goes through it both ways.
#include <array>
#include <cstdint>

namespace ve::g711 {

namespace table {
extern const std::array<uint8_t, 8192> kAlaw;   // by the sample's 13 significant bits, from the lowest
extern const std::array<uint8_t, 16384> kUlaw;  // by its 14 significant bits, from the lowest
extern const std::array<int16_t, 256> kAlawLinear;
extern const std::array<int16_t, 256> kUlawLinear;
}  // namespace table

inline uint8_t LinearToAlaw(int16_t sample) { return table::kAlaw[(sample >> 3) + 4096]; }
inline int16_t AlawToLinear(uint8_t code) { return table::kAlawLinear[code]; }
inline uint8_t LinearToUlaw(int16_t sample) { return table::kUlaw[(sample >> 2) + 8192]; }
inline int16_t UlawToLinear(uint8_t code) { return table::kUlawLinear[code]; }

}  // namespace ve::g711
