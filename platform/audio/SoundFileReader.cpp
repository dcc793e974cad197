#include "platform/audio/SoundFileReader.h"

#include <algorithm>

#include "platform/audio/Resampler.h"
#include "platform/audio/SoundLibraries.h"

namespace platform::audio {

namespace {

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
  const SndFileLibrary* sf = SndFileLibrary::Get();
  if (!sf) {
    if (error) *error = "cannot open sound file " + path + ": the sound file library is unavailable";
    return nullptr;
  }
  SF_INFO info;
  SNDFILE* f = openAny(*sf, path, info);
  if (!f || info.channels < 1 || info.samplerate < 1) {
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
}

size_t SoundFileReader::read(int16_t* samples, size_t count) {
  auto* f = static_cast<SNDFILE*>(file_);
  while (pending_.size() < count && !eof_) {
    constexpr sf_count_t kFrames = 512;
    frameBuf_.resize(static_cast<size_t>(kFrames * channels_));
    sf_count_t got = SndFileLibrary::Get()->ReadfShort(f, frameBuf_.data(), kFrames);
    if (got <= 0) {
      eof_ = true;
      break;
    }
    std::vector<int16_t> mono(static_cast<size_t>(got));
    for (sf_count_t i = 0; i < got; ++i) {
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
  SndFileLibrary::Get()->Seek(static_cast<SNDFILE*>(file_), 0, SEEK_SET);
  pending_.clear();
  eof_ = false;
  resampler_ = std::make_unique<Resampler>(fileRate_, rate_);
}

int64_t SoundFileDurationMs(const std::string& path) {
  const SndFileLibrary* sf = SndFileLibrary::Get();
  if (!sf) return -1;
  SF_INFO info;
  SNDFILE* f = openAny(*sf, path, info);
  if (!f) return -1;
  int64_t ms = info.samplerate > 0 && info.frames > 0 ? static_cast<int64_t>(info.frames) * 1000 / info.samplerate : 0;
  sf->Close(f);
  return ms;
}

}  // namespace platform::audio
