#pragma once
// The sounds the program ships beside its skin: ring tones, the busy tone, the music a held party hears, the
// notification sounds and the answering machine's default greeting. No recording comes from outside; each sound is
// synthesised from tones. 8 kHz, 16-bit mono PCM WAV.
#include <cstdint>
#include <string>
#include <vector>

namespace soundpack {

constexpr int kSampleRate = 8000;

struct SoundFile {
  std::string path;  // relative to the program folder, '/'-separated
  std::vector<int16_t> samples;
};

// Every sound, in a fixed order.
std::vector<SoundFile> ProgramSounds();

// The bytes of a canonical 44-byte-header PCM WAV file of the samples.
std::vector<uint8_t> WavBytes(const std::vector<int16_t>& samples);

// Writes every sound below `programFolder`, making the folders it needs. Returns false (with a message on stderr)
// when a file cannot be written.
bool WriteProgramSounds(const std::string& programFolder);

}  // namespace soundpack
