#pragma once
// Touch tones: the dual-tone generator and RFC 4733 telephone-event payloads.
#include <cstddef>
#include <cstdint>

namespace ve {

// Adds one touch tone, or silence when idle, into 8 kHz audio.
class ToneGenerator {
 public:
  // `level`: attenuation in dB below full power of each tone (the event "volume" scale).
  void start(int code, int lengthMs, int level);
  void stop() { remaining_ = 0; }
  bool active() const { return remaining_ > 0; }
  // Adds the tone to `count` samples at `rate` (8 or 16 kHz).
  void mixInto(int16_t* samples, int count, int rate = 8000);

 private:
  double low_ = 0, high_ = 0, phase1_ = 0, phase2_ = 0, amplitude_ = 0;
  int remaining_ = 0;  // in 1/16000 s
};

// Row and column frequencies of a code (0-9, 10 '*', 11 '#', 12-15 A-D); false for other codes.
bool DtmfFrequencies(int code, int& low, int& high);

struct TelephoneEvent {
  uint8_t event = 0;
  bool end = false;
  uint8_t volume = 0;
  uint16_t duration = 0;
};
bool ParseTelephoneEvent(const uint8_t* payload, size_t size, TelephoneEvent& out);
void WriteTelephoneEvent(uint8_t* out, const TelephoneEvent& e);  // 4 bytes

}  // namespace ve
