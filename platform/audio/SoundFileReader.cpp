/*
 * Turns a sound file into a stream of mono samples at the caller's rate. Opening tries the
 * built-in WAV parser, then libsndfile by the file's header, then libsndfile with a raw format. An
 * open reader holds either wav_ or file_, and that choice steers reading, rewinding and closing.
 * read() pulls blocks of frames, averages their channels, resamples them and keeps the surplus in
 * pending_.
 */
#include "platform/audio/SoundFileReader.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "platform/audio/Resampler.h"
#include "platform/audio/SoundLibraries.h"

namespace platform::audio {

namespace {

// Where the samples of a 16-bit PCM WAV file lie.
struct PcmWav {
  int channels = 0;
  int rate = 0;
  // Byte offset of the first sample from the start of the file; rewind() seeks back to it.
  long dataStart = 0;
  // A frame is one sample for each channel.
  int64_t frames = 0;
};

// Built byte by byte, so the host's byte order does not matter. The top byte is made unsigned
// first, because 128 or more shifted by 24 would not fit an int.
uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The common case read without the sound-file library: RIFF/WAVE with a plain PCM "fmt " chunk of 16-bit
// samples before its "data" chunk. False for anything else (the library then decides what the file is).
// A data size past the end of the file (a recording cut short) is trimmed to what the file holds.
bool ParsePcmWav(std::FILE* f, PcmWav& wav) {
  unsigned char head[12];
  if (std::fread(head, 1, 12, f) != 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
    return false;
  if (std::fseek(f, 0, SEEK_END) != 0) return false;
  // A failed ftell gives -1, so the loop below never runs and the file is declined.
  const long fileSize = std::ftell(f);
  long at = 12;
  bool haveFormat = false;
  // `at` stands at a chunk header here, and all 8 bytes of it must lie within the file.
  while (at + 8 <= fileSize) {
    unsigned char chunk[8];
    if (std::fseek(f, at, SEEK_SET) != 0 || std::fread(chunk, 1, 8, f) != 8) return false;
    // Held in 64 bits, so that a size of 2 GiB or more stays positive.
    const int64_t size = le32(chunk + 4);
    at += 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      unsigned char fmt[16];
      if (size < 16 || std::fread(fmt, 1, 16, f) != 16) return false;
      const int format = le16(fmt), channels = le16(fmt + 2), bits = le16(fmt + 14), align = le16(fmt + 12);
      const uint32_t rate = le32(fmt + 4);
      // Format 1 is plain PCM, and a frame must be packed without gaps: stereo needs an align of
      // 4. Declining is no error, it only passes the file on to the library.
      if (format != 1 || bits != 16 || channels < 1 || channels > 8 || align != channels * 2 || rate < 1 ||
          rate > 384000)
        return false;
      wav.channels = channels;
      wav.rate = static_cast<int>(rate);
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      // Without the format the bytes cannot be counted as frames.
      if (!haveFormat) return false;
      // If the header claims 100000 bytes but 50001 are left, a stereo file gets 50001 / 4 = 12500
      // frames and the odd byte is dropped.
      const int64_t bytes = std::min<int64_t>(size, fileSize - at);
      wav.dataStart = at;
      wav.frames = bytes / (wav.channels * 2);
      return true;
    }
    // A chunk of 5 bytes takes 6. The next turn seeks to `at`, so it does not matter how much of
    // this chunk was read.
    at += static_cast<long>(size + (size & 1));  // chunks are padded to an even length
  }
  return false;
}

// On true the caller owns `file`, which stands at the first sample; on false it is closed and
// null.
bool OpenPcmWav(const std::string& path, std::FILE*& file, PcmWav& wav) {
  file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  if (ParsePcmWav(file, wav) && std::fseek(file, wav.dataStart, SEEK_SET) == 0) return true;
  std::fclose(file);
  file = nullptr;
  return false;
}

// The info is cleared before each try, as libsndfile wants a zero format when it is to read the
// header itself. Raw data has no header, so the second try states format, channels and rate. The
// result may still be null.
SNDFILE* openAny(const SndFileLibrary& sf, const std::string& path, SF_INFO& info) {
  info = SF_INFO{};
  if (SNDFILE* f = sf.Open(path.c_str(), SFM_READ, &info)) return f;
  info = SF_INFO{};
  info.format = SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
  info.channels = 1;
  info.samplerate = 8000;
  return sf.Open(path.c_str(), SFM_READ, &info);
}

}  // namespace

std::unique_ptr<SoundFileReader> SoundFileReader::Open(const std::string& path, int sampleRate, std::string* error) {
  PcmWav wav;
  std::FILE* plain = nullptr;
  if (OpenPcmWav(path, plain, wav)) {
    std::unique_ptr<SoundFileReader> r(new SoundFileReader());
    r->wav_ = plain;
    r->dataStart_ = wav.dataStart;
    // framesLeft_ counts down while reading; frames_ keeps the total for rewind().
    r->framesLeft_ = r->frames_ = wav.frames;
    r->channels_ = wav.channels;
    r->fileRate_ = wav.rate;
    r->rate_ = sampleRate;
    // Multiplied before dividing to keep the milliseconds: 12000 frames at 8000 Hz give 1500. The
    // parser has already refused a rate of 0.
    r->durationMs_ = wav.frames * 1000 / wav.rate;
    r->resampler_ = std::make_unique<Resampler>(wav.rate, sampleRate);
    return r;
  }
  const SndFileLibrary* sf = SndFileLibrary::Get();
  if (!sf) {
    if (error) *error = "cannot open sound file " + path + ": the sound file library is unavailable";
    return nullptr;
  }
  SF_INFO info;
  SNDFILE* f = openAny(*sf, path, info);
  // The channel count and the rate are both divisors later, so neither may be zero.
  if (!f || info.channels < 1 || info.samplerate < 1) {
    // The text has to be fetched before the file is closed; for a null file libsndfile tells why
    // the last open failed.
    if (error) *error = "cannot open sound file " + path + ": " + sf->StrError(f);
    if (f) sf->Close(f);
    return nullptr;
  }
  std::unique_ptr<SoundFileReader> r(new SoundFileReader());
  r->file_ = f;
  r->channels_ = info.channels;
  r->fileRate_ = info.samplerate;
  r->rate_ = sampleRate;
  r->durationMs_ = info.frames > 0 ? static_cast<int64_t>(info.frames) * 1000 / info.samplerate : 0;
  r->resampler_ = std::make_unique<Resampler>(info.samplerate, sampleRate);
  return r;
}

SoundFileReader::~SoundFileReader() {
  if (file_) SndFileLibrary::Get()->Close(static_cast<SNDFILE*>(file_));  // loaded when the file was opened
  if (wav_) std::fclose(static_cast<std::FILE*>(wav_));
}

// `count` is in frames, so the buffer must hold count * channels_ samples. The result is the
// number of frames read, 0 at the end.
int64_t SoundFileReader::readFrames(int16_t* frames, int64_t count) {
  if (!wav_) return SndFileLibrary::Get()->ReadfShort(static_cast<SNDFILE*>(file_), frames, count);
  // Stops at the end of the data chunk, so that chunks after it are not played as sound.
  const int64_t want = std::min(count, framesLeft_);
  const size_t got = std::fread(frames, static_cast<size_t>(channels_) * 2, static_cast<size_t>(want),
                                static_cast<std::FILE*>(wav_));
  if constexpr (std::endian::native == std::endian::big) {
    // WAV samples are little-endian, so a big-endian host swaps each pair of bytes: 0x3412 becomes
    // 0x1234.
    for (size_t i = 0; i < got * static_cast<size_t>(channels_); ++i)
      frames[i] = static_cast<int16_t>(static_cast<uint16_t>(frames[i]) >> 8 | static_cast<uint16_t>(frames[i]) << 8);
  }
  framesLeft_ -= static_cast<int64_t>(got);
  return static_cast<int64_t>(got);
}

size_t SoundFileReader::read(int16_t* samples, size_t count) {
  // Works in blocks of 512 frames until enough converted samples wait or the file ends; what is
  // left over serves the next call.
  while (pending_.size() < count && !eof_) {
    constexpr int64_t kFrames = 512;
    frameBuf_.resize(static_cast<size_t>(kFrames * channels_));
    int64_t got = readFrames(frameBuf_.data(), kFrames);
    if (got <= 0) {
      // Stays set until rewind(), so later calls only hand out what is pending.
      eof_ = true;
      break;
    }
    std::vector<int16_t> mono(static_cast<size_t>(got));
    for (int64_t i = 0; i < got; ++i) {
      // Summed as int, because two channels of 30000 would overflow 16 bits. The average rounds
      // toward zero: 1000 and -501 give 249.
      int sum = 0;
      for (int c = 0; c < channels_; ++c) sum += frameBuf_[static_cast<size_t>(i * channels_ + c)];
      mono[static_cast<size_t>(i)] = static_cast<int16_t>(sum / channels_);
    }
    resampler_->process(mono.data(), mono.size(), pending_);
  }
  size_t n = std::min(count, pending_.size());
  std::copy_n(pending_.begin(), n, samples);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

void SoundFileReader::rewind() {
  if (wav_) {
    std::fseek(static_cast<std::FILE*>(wav_), dataStart_, SEEK_SET);
    framesLeft_ = frames_;
  } else {
    SndFileLibrary::Get()->Seek(static_cast<SNDFILE*>(file_), 0, SEEK_SET);
  }
  pending_.clear();
  eof_ = false;
  // A new resampler, so that the filter's memory of the old position does not sound at the start.
  resampler_ = std::make_unique<Resampler>(fileRate_, rate_);
}

// Opens the file by the same steps as the reader but reads no samples.
int64_t SoundFileDurationMs(const std::string& path) {
  PcmWav wav;
  std::FILE* plain = nullptr;
  if (OpenPcmWav(path, plain, wav)) {
    std::fclose(plain);
    return wav.frames * 1000 / wav.rate;
  }
  const SndFileLibrary* sf = SndFileLibrary::Get();
  if (!sf) return -1;
  SF_INFO info;
  SNDFILE* f = openAny(*sf, path, info);
  if (!f) return -1;
  // A file that opens but states no length gives 0, which keeps -1 for one that cannot be opened.
  int64_t ms = info.samplerate > 0 && info.frames > 0 ? static_cast<int64_t>(info.frames) * 1000 / info.samplerate : 0;
  sf->Close(f);
  return ms;
}

}  // namespace platform::audio
