// Writes the music on hold that a local hold plays into the call: a slow arpeggio of soft sine tones, 8 kHz,
// 16-bit mono PCM, eight seconds long so that its loop is not tiring. Run at build time:
//   MakeHoldMusic <output file>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRate = 8000;
constexpr double kPi = 3.14159265358979323846;
// C5, E5, G5, C6, G5, E5, and so on: one note every half second.
constexpr double kNotes[] = {523.25, 659.25, 783.99, 1046.50, 783.99, 659.25, 523.25, 392.00,
                             440.00, 523.25, 659.25, 880.00, 659.25, 523.25, 440.00, 392.00};
constexpr double kNoteSeconds = 0.5;
constexpr double kAmplitude = 0.3 * 32767;

void put16(std::FILE* f, uint16_t v) {
  const unsigned char b[2] = {static_cast<unsigned char>(v & 0xFF), static_cast<unsigned char>(v >> 8)};
  std::fwrite(b, 1, 2, f);
}
void put32(std::FILE* f, uint32_t v) {
  put16(f, static_cast<uint16_t>(v & 0xFFFF));
  put16(f, static_cast<uint16_t>(v >> 16));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output.wav>\n", argv[0]);
    return 2;
  }
  const int perNote = static_cast<int>(kRate * kNoteSeconds);
  std::vector<int16_t> samples;
  for (double frequency : kNotes) {
    for (int i = 0; i < perNote; ++i) {
      // A short rise and a longer fall, so that notes do not click.
      const double t = static_cast<double>(i) / perNote;
      const double envelope = t < 0.05 ? t / 0.05 : std::exp(-2.5 * (t - 0.05));
      samples.push_back(static_cast<int16_t>(kAmplitude * envelope * std::sin(2 * kPi * frequency * i / kRate)));
    }
  }
  std::FILE* f = std::fopen(argv[1], "wb");
  if (f == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const auto dataBytes = static_cast<uint32_t>(samples.size() * 2);
  std::fwrite("RIFF", 1, 4, f);
  put32(f, 36 + dataBytes);
  std::fwrite("WAVEfmt ", 1, 8, f);
  put32(f, 16);
  put16(f, 1);  // PCM
  put16(f, 1);  // mono
  put32(f, kRate);
  put32(f, kRate * 2);
  put16(f, 2);
  put16(f, 16);
  std::fwrite("data", 1, 4, f);
  put32(f, dataBytes);
  for (int16_t s : samples) put16(f, static_cast<uint16_t>(s));
  return std::fclose(f) == 0 ? 0 : 1;
}
