/*
 * Converts wave format records between TWaveFormat and their little-endian bytes, and builds two
 * ready-made formats. Bytes and Parse mirror each other field by field through the Put and Get
 * helpers, so a change to the layout has to be made in both. The helpers shift bytes explicitly,
 * which makes the result independent of the host's byte order.
 */
#include "callcontrol/wave/WaveFormat.h"

#include <utility>

namespace callcontrol {

void PutLE16(std::vector<uint8_t>& Out, uint16_t Value) {
  Out.push_back(static_cast<uint8_t>(Value));
  Out.push_back(static_cast<uint8_t>(Value >> 8));
}

void PutLE32(std::vector<uint8_t>& Out, uint32_t Value) {
  for (int shift = 0; shift < 32; shift += 8) Out.push_back(static_cast<uint8_t>(Value >> shift));
}

uint16_t GetLE16(const uint8_t* Data) { return static_cast<uint16_t>(Data[0] | (Data[1] << 8)); }

uint32_t GetLE32(const uint8_t* Data) {
  return static_cast<uint32_t>(Data[0]) | (static_cast<uint32_t>(Data[1]) << 8) |
         (static_cast<uint32_t>(Data[2]) << 16) | (static_cast<uint32_t>(Data[3]) << 24);
}

std::vector<uint8_t> TWaveFormat::Bytes() const {
  std::vector<uint8_t> out;
  PutLE16(out, FormatTag);
  PutLE16(out, Channels);
  PutLE32(out, SamplesPerSec);
  PutLE32(out, AvgBytesPerSec);
  PutLE16(out, BlockAlign);
  PutLE16(out, BitsPerSample);
  // The size field has 16 bits, so Extra may hold at most 65535 bytes.
  PutLE16(out, static_cast<uint16_t>(Extra.size()));
  out.insert(out.end(), Extra.begin(), Extra.end());
  return out;
}

bool TWaveFormat::Parse(const uint8_t* Data, size_t Length, TWaveFormat& Out) {
  // A 16-byte record (no extra size field) is what many writers store for PCM.
  if (Data == nullptr || Length < 16) return false;
  TWaveFormat f;
  f.FormatTag = GetLE16(Data);
  f.Channels = GetLE16(Data + 2);
  f.SamplesPerSec = GetLE32(Data + 4);
  f.AvgBytesPerSec = GetLE32(Data + 8);
  f.BlockAlign = GetLE16(Data + 12);
  f.BitsPerSample = GetLE16(Data + 14);
  // With 16 or 17 bytes Extra stays empty. An extra size of 2 needs a Length of at least 20.
  if (Length >= 18) {
    size_t extra = GetLE16(Data + 16);
    if (Length < 18 + extra) return false;
    f.Extra.assign(Data + 18, Data + 18 + extra);
  }
  // Out is assigned only here, so a failed parse leaves the caller's record unchanged.
  Out = std::move(f);
  return true;
}

TWaveFormat TWaveFormat::Pcm16(uint32_t Rate, uint16_t Channels) {
  TWaveFormat f;
  f.Channels = Channels;
  f.SamplesPerSec = Rate;
  // Two bytes per sample: 11025 Hz stereo gives a block of 4 and 44100 bytes per second. The PCM
  // tag and 16 bits come from the member defaults.
  f.BlockAlign = static_cast<uint16_t>(2 * Channels);
  f.AvgBytesPerSec = Rate * f.BlockAlign;
  return f;
}

TWaveFormat TWaveFormat::Alaw8k() {
  TWaveFormat f;
  f.FormatTag = WAVE_FORMAT_ALAW;
  f.Channels = 1;
  f.SamplesPerSec = 8000;
  f.AvgBytesPerSec = 8000;
  f.BlockAlign = 1;
  f.BitsPerSample = 8;
  return f;
}

}  // namespace callcontrol
