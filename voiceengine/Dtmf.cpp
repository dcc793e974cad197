/*
 * Makes touch tones as audio and packs or unpacks the four-byte events that carry them as data. A
 * code is looked up as a row and column frequency; the generator then adds both sines to the
 * caller's samples, its phases and remaining time carrying over from call to call. The event
 * functions keep no state.
 */
#include "voiceengine/Dtmf.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace ve {

namespace {
constexpr int kRows[4] = {697, 770, 852, 941};
constexpr int kCols[4] = {1209, 1336, 1477, 1633};
// Keypad position of each code: 0-9, *, #, A-D.
constexpr int kPos[16][2] = {{3, 1}, {0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 0},
                             {2, 1}, {2, 2}, {3, 0}, {3, 2}, {0, 3}, {1, 3}, {2, 3}, {3, 3}};
constexpr double kPi = 3.14159265358979323846;
}  // namespace

bool DtmfFrequencies(int code, int& low, int& high) {
  if (code < 0 || code > 15) return false;
  low = kRows[kPos[code][0]];
  high = kCols[kPos[code][1]];
  return true;
}

void ToneGenerator::start(int code, int lengthMs, int level) {
  int low = 0, high = 0;
  // A bad code or length also silences a tone already under way.
  if (!DtmfFrequencies(code, low, high) || lengthMs <= 0) {
    remaining_ = 0;
    return;
  }
  low_ = low;
  high_ = high;
  phase1_ = phase2_ = 0;
  level = std::clamp(level, 0, 63);
  // Each tone `level` dB below a full-scale sine.
  amplitude_ = 32767.0 * std::pow(10.0, -level / 20.0) / 2.0;
  // Counted in 1/16000 s, so 100 ms is 1600 units: 800 samples at 8 kHz, two units each, or 1600
  // at 16 kHz.
  remaining_ = lengthMs * 16;
}

void ToneGenerator::mixInto(int16_t* samples, int count, int rate) {
  const double step1 = 2 * kPi * low_ / rate, step2 = 2 * kPi * high_ / rate;
  const int perSample = 16000 / rate;
  for (int i = 0; i < count && remaining_ > 0; ++i, remaining_ -= perSample) {
    double v = samples[i] + amplitude_ * (std::sin(phase1_) + std::sin(phase2_));
    samples[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    phase1_ = std::fmod(phase1_ + step1, 2 * kPi);
    phase2_ = std::fmod(phase2_ + step2, 2 * kPi);
  }
}

bool ParseTelephoneEvent(const uint8_t* p, size_t size, TelephoneEvent& out) {
  if (size < 4) return false;
  out.event = p[0];
  out.end = (p[1] & 0x80) != 0;
  out.volume = p[1] & 0x3F;
  // High byte first: 0x03, 0x20 gives 800.
  out.duration = static_cast<uint16_t>(p[2] << 8 | p[3]);
  return true;
}

void WriteTelephoneEvent(uint8_t* out, const TelephoneEvent& e) {
  out[0] = e.event;
  // The mask keeps the volume out of the end bit: an end at volume 10 gives 0x8A.
  out[1] = static_cast<uint8_t>((e.end ? 0x80 : 0) | (e.volume & 0x3F));
  out[2] = static_cast<uint8_t>(e.duration >> 8);
  out[3] = static_cast<uint8_t>(e.duration);
}

}  // namespace ve
