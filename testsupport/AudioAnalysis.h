#pragma once
// Hearing audio in tests: sine files, WAV reading, and the Goertzel tone check.
// Header-only; quillet_testsupport links the sound-file library for it.
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

inline std::vector<int16_t> Sine(int rate, double freq, double amplitude, double seconds) {
  std::vector<int16_t> s(static_cast<size_t>(rate * seconds));
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<int16_t>(std::lround(amplitude * 32767.0 * std::sin(2 * M_PI * freq * static_cast<double>(i) / rate)));
  return s;
}

// Writes interleaved 16-bit samples as a WAV file.
inline bool WriteWav(const std::string& path, const std::vector<int16_t>& samples, int rate, int channels = 1) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  sf_write_short(f, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(f);
  return true;
}

// A WAV file built by hand, chunk by chunk, for headers the sound-file library would never write.
struct WavChunk {
  std::string id;
  uint32_t size;     // as written in the header, which need not be the body's length
  std::string body;  // written as it stands (pad bytes included)
};
inline std::string Le(uint32_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
  return out;
}
inline std::string WavBytes(const std::vector<WavChunk>& chunks) {
  std::string body = "WAVE";
  for (const auto& c : chunks) body += c.id + Le(c.size, 4) + c.body;
  return "RIFF" + Le(static_cast<uint32_t>(body.size()), 4) + body;
}
// The body of a "fmt " chunk: format tag, channels, rate, byte rate, block align, bits.
inline std::string WavFormat(int channels, int rate, int bits = 16, int tag = 1) {
  return Le(static_cast<uint32_t>(tag), 2) + Le(static_cast<uint32_t>(channels), 2) +
         Le(static_cast<uint32_t>(rate), 4) + Le(static_cast<uint32_t>(rate * channels * bits / 8), 4) +
         Le(static_cast<uint32_t>(channels * bits / 8), 2) + Le(static_cast<uint32_t>(bits), 2);
}
inline std::string WavSamples(const std::vector<int16_t>& samples) {
  std::string out;
  for (int16_t s : samples) out += Le(static_cast<uint16_t>(s), 2);
  return out;
}

// Reads a sound file's first channel; empty when it cannot be read.
inline std::vector<int16_t> ReadWav(const std::string& path, int* rate = nullptr) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<int16_t> all(static_cast<size_t>(info.frames * info.channels));
  sf_readf_short(f, all.data(), info.frames);
  sf_close(f);
  if (rate) *rate = info.samplerate;
  std::vector<int16_t> mono(static_cast<size_t>(info.frames));
  for (size_t i = 0; i < mono.size(); ++i) mono[i] = all[i * static_cast<size_t>(info.channels)];
  return mono;
}

// A-law bytes (ITU-T G.711) as 16-bit samples.
inline std::vector<int16_t> DecodeAlaw(const std::string& bytes) {
  std::vector<int16_t> out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    auto a = static_cast<uint8_t>(static_cast<uint8_t>(c) ^ 0x55);
    int t = (a & 0x0F) << 4;
    const int segment = (a & 0x70) >> 4;
    t = segment == 0 ? t + 8 : (t + 0x108) << (segment - 1);
    out.push_back(static_cast<int16_t>((a & 0x80) ? t : -t));
  }
  return out;
}

// Share of a block's energy at `freq`: about 1 for a pure tone, about 0 without it.
inline double GoertzelShare(const int16_t* x, size_t n, double freq, int rate) {
  double k = 2 * std::cos(2 * M_PI * freq / rate), s1 = 0, s2 = 0, energy = 0;
  for (size_t i = 0; i < n; ++i) {
    double s = x[i] + k * s1 - s2;
    s2 = s1;
    s1 = s;
    energy += static_cast<double>(x[i]) * x[i];
  }
  double power = s1 * s1 + s2 * s2 - k * s1 * s2;
  return energy > 0 ? power / (n / 2.0 * energy) : 0;
}

inline double RmsDbfs(const int16_t* x, size_t n) {
  double e = 0;
  for (size_t i = 0; i < n; ++i) e += static_cast<double>(x[i]) * x[i];
  double rms = n ? std::sqrt(e / n) : 0;
  return rms > 0 ? 20 * std::log10(rms / 32768.0) : -200;
}

// Fraction of the 100 ms blocks of `x` (from `from`) in which the tone holds at least half the energy.
inline double ToneBlockShare(const std::vector<int16_t>& x, double freq, int rate, size_t from = 0) {
  size_t block = static_cast<size_t>(rate / 10), blocks = 0, hits = 0;
  for (size_t at = from; at + block <= x.size(); at += block, ++blocks)
    if (RmsDbfs(x.data() + at, block) > -60 && GoertzelShare(x.data() + at, block, freq, rate) >= 0.5) ++hits;
  return blocks ? static_cast<double>(hits) / static_cast<double>(blocks) : 0;
}

// The touch-tone keys heard in `x`, in order: each key once per tone, a tone counting when it lasts two or more
// 20 ms blocks in which one row and one column frequency hold most of the energy (ITU-T Q.23 pairs).
inline std::string DtmfKeys(const std::vector<int16_t>& x, int rate = 8000) {
  static const double rows[4] = {697, 770, 852, 941}, columns[4] = {1209, 1336, 1477, 1633};
  static const char keys[4][5] = {"123A", "456B", "789C", "*0#D"};
  const size_t block = static_cast<size_t>(rate / 50);
  std::string heard;
  char current = 0;
  int run = 0;
  for (size_t at = 0; at + block <= x.size(); at += block) {
    char key = 0;
    if (RmsDbfs(x.data() + at, block) > -50) {
      auto strongest = [&](const double (&freqs)[4], double& share) {
        int best = 0;
        share = 0;
        for (int i = 0; i < 4; ++i) {
          double s = GoertzelShare(x.data() + at, block, freqs[i], rate);
          if (s > share) share = s, best = i;
        }
        return best;
      };
      double rowShare = 0, columnShare = 0;
      int row = strongest(rows, rowShare), column = strongest(columns, columnShare);
      if (rowShare >= 0.25 && columnShare >= 0.25 && rowShare + columnShare >= 0.7) key = keys[row][column];
    }
    run = key != 0 && key == current ? run + 1 : 1;
    current = key;
    if (key != 0 && run == 2) heard += key;
  }
  return heard;
}

}  // namespace testsupport
