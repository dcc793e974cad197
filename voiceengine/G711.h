#pragma once
// G.711 A-law and mu-law companding.
#include <cstdint>

namespace ve::g711 {

uint8_t LinearToAlaw(int16_t sample);
int16_t AlawToLinear(uint8_t code);
uint8_t LinearToUlaw(int16_t sample);
int16_t UlawToLinear(uint8_t code);

}  // namespace ve::g711
