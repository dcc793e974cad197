#pragma once
// The format record of a WAV file's "fmt " chunk: 18 bytes (tag, channels, rate, bytes per second, block align,
// bits per sample, extra size), then the extra bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace callcontrol {

constexpr uint16_t WAVE_FORMAT_PCM = 1;
constexpr uint16_t WAVE_FORMAT_ALAW = 6;

struct TWaveFormat {
  uint16_t FormatTag = WAVE_FORMAT_PCM;
  uint16_t Channels = 1;
  uint32_t SamplesPerSec = 8000;
  uint32_t AvgBytesPerSec = 16000;
  uint16_t BlockAlign = 2;
  uint16_t BitsPerSample = 16;
  std::vector<uint8_t> Extra;  // its size is the record's extra size

  // The record as stored: 18 + extra bytes, little-endian.
  std::vector<uint8_t> Bytes() const;
  // False when the bytes are fewer than 18 or fewer than the extra size they declare.
  static bool Parse(const uint8_t* Data, size_t Length, TWaveFormat& Out);

  static TWaveFormat Pcm16(uint32_t Rate, uint16_t Channels = 1);
  // A-law, one channel, 8000 samples per second.
  static TWaveFormat Alaw8k();
};

// Little-endian helpers shared by the RIFF writers.
void PutLE16(std::vector<uint8_t>& Out, uint16_t Value);
void PutLE32(std::vector<uint8_t>& Out, uint32_t Value);
uint16_t GetLE16(const uint8_t* Data);
uint32_t GetLE32(const uint8_t* Data);

}  // namespace callcontrol
