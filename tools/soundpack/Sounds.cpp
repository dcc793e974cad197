/*
 * Synthesises a fixed set of sounds as 16-bit sample vectors and writes them out as WAV files.
 * Each sound function builds its vector by appending tones and silences in playing order;
 * ProgramSounds pairs the vectors with relative paths, WavBytes puts a header before the samples,
 * and WriteProgramSounds stores the results below the given folder. The functions share no state
 * and use neither clock nor chance, so files on disk can be compared byte for byte with a fresh
 * WavBytes.
 */
#include "tools/soundpack/Sounds.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>

namespace soundpack {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Appends `seconds` of the sum of the frequencies (0 Hz alone: silence) at `level` (0..1), with a short rise and
// fall so that the tone does not click, or a bell-like decay.
void Tone(std::vector<int16_t>& out, std::initializer_list<double> frequencies, double seconds, double level,
          bool bell = false) {
  const int count = static_cast<int>(seconds * kSampleRate);
  const int ramp = kSampleRate / 100;
  for (int i = 0; i < count; ++i) {
    double v = 0;
    for (double f : frequencies) {
      if (f > 0) v += std::sin(2 * kPi * f * i / kSampleRate);
    }
    // The mean of the sines stays within -1..1 however many there are, so `level` alone bounds the
    // peak: 0.6 gives at most about 19660, well inside int16_t.
    if (frequencies.size() > 1) v /= static_cast<double>(frequencies.size());
    double envelope = 1.0;
    if (bell) {
      // The decay is measured against the tone's own length: whatever `seconds` is, the last
      // samples are near e^-4, about 0.018 of the start.
      envelope = std::exp(-4.0 * i / count);
    }
    // With a ramp of 80 samples, sample 0 is silent and sample 40 is at half height.
    if (i < ramp) envelope *= static_cast<double>(i) / ramp;
    if (count - i < ramp) envelope *= static_cast<double>(count - i) / ramp;
    out.push_back(static_cast<int16_t>(std::lround(v * envelope * level * 32767)));
  }
}

void Silence(std::vector<int16_t>& out, double seconds) {
  out.insert(out.end(), static_cast<size_t>(seconds * kSampleRate), 0);
}

std::vector<int16_t> ClassicRing() {
  // Two rings of a two-tone bell, then the pause before the next round.
  std::vector<int16_t> s;
  // A round is ten bursts of 0.06 + 0.04 s plus 0.4 s, so 1.4 s; two rounds and the closing pause
  // make 4.8 s.
  for (int round = 0; round < 2; ++round) {
    for (int burst = 0; burst < 10; ++burst) {
      Tone(s, {440, 480}, 0.06, 0.6);
      Silence(s, 0.04);
    }
    Silence(s, 0.4);
  }
  Silence(s, 2.0);
  return s;
}

std::vector<int16_t> SoftRing() {
  std::vector<int16_t> s;
  for (double f : {659.25, 783.99, 1046.50, 783.99}) Tone(s, {f}, 0.35, 0.5, true);
  Silence(s, 1.5);
  return s;
}

std::vector<int16_t> Busy() {
  std::vector<int16_t> s;
  for (int i = 0; i < 4; ++i) {
    Tone(s, {425}, 0.5, 0.5);
    Silence(s, 0.5);
  }
  return s;
}

std::vector<int16_t> OnHold() {
  std::vector<int16_t> s;
  for (double f : {392.00, 493.88, 587.33, 783.99, 587.33, 493.88, 440.00, 523.25, 659.25, 880.00, 659.25, 523.25})
    Tone(s, {f}, 0.5, 0.3, true);
  return s;
}

std::vector<int16_t> ChatMessage() {
  std::vector<int16_t> s;
  Tone(s, {1046.50}, 0.12, 0.4, true);
  Tone(s, {1318.51}, 0.25, 0.4, true);
  return s;
}

std::vector<int16_t> LoggedIn() {
  std::vector<int16_t> s;
  for (double f : {523.25, 659.25, 783.99}) Tone(s, {f}, 0.15, 0.4, true);
  return s;
}

std::vector<int16_t> Greeting() {
  // No voice of ours to record: a soft chime, a pause, and the beep after which the caller speaks.
  std::vector<int16_t> s;
  for (double f : {783.99, 659.25, 523.25}) Tone(s, {f}, 0.3, 0.4, true);
  Silence(s, 0.6);
  Tone(s, {1000}, 0.5, 0.5);
  return s;
}

// Low byte first by shifting, so the output does not depend on the host's byte order.
void Put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v & 0xFF));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, static_cast<uint16_t>(v & 0xFFFF));
  Put16(b, static_cast<uint16_t>(v >> 16));
}
void PutText(std::vector<uint8_t>& b, const char* t) {
  for (; *t; ++t) b.push_back(static_cast<uint8_t>(*t));
}

}  // namespace

std::vector<SoundFile> ProgramSounds() {
  return {
      {"RingTones/ring_classic_01.wav", ClassicRing()},
      {"RingTones/ring_soft_02.wav", SoftRing()},
      {"busy.wav", Busy()},
      {"OnHold.wav", OnHold()},
      {"NotificationSounds/Quillet_chat_E.wav", ChatMessage()},
      {"NotificationSounds/Quillet_chat_A.wav", LoggedIn()},
      {"AnswMessages/Answering_machine.wav", Greeting()},
  };
}

std::vector<uint8_t> WavBytes(const std::vector<int16_t>& samples) {
  const auto dataBytes = static_cast<uint32_t>(samples.size() * 2);
  std::vector<uint8_t> b;
  b.reserve(44 + dataBytes);
  PutText(b, "RIFF");
  // The RIFF size leaves out the tag and itself, hence 36 rather than 44: 2000 samples give 4036
  // in a file of 4044 bytes.
  Put32(b, 36 + dataBytes);
  PutText(b, "WAVEfmt ");
  Put32(b, 16);
  Put16(b, 1);  // PCM
  Put16(b, 1);  // mono
  Put32(b, kSampleRate);
  Put32(b, kSampleRate * 2);
  Put16(b, 2);
  Put16(b, 16);
  PutText(b, "data");
  Put32(b, dataBytes);
  for (int16_t s : samples) Put16(b, static_cast<uint16_t>(s));
  return b;
}

bool WriteProgramSounds(const std::string& programFolder) {
  namespace fs = std::filesystem;
  for (const SoundFile& sound : ProgramSounds()) {
    const fs::path path = fs::path(programFolder) / sound.path;
    std::error_code ec;
    // The error is not looked at here: without the folder the stream below cannot open, and that
    // is reported.
    fs::create_directories(path.parent_path(), ec);
    const std::vector<uint8_t> bytes = WavBytes(sound.samples);
    // Written beside the target and renamed, so a build stopped half-way leaves no torn file.
    const fs::path partial = path.string() + ".part";
    {
      // The stream lives in its own block so that it is flushed and closed before the rename.
      std::ofstream out(partial, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      if (!out) {
        std::fprintf(stderr, "cannot write %s\n", partial.c_str());
        return false;
      }
    }
    fs::rename(partial, path, ec);
    if (ec) {
      std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), ec.message().c_str());
      return false;
    }
  }
  return true;
}

}  // namespace soundpack
