#pragma once
// Reads a sound file as mono 16-bit samples at a chosen rate. A 16-bit PCM WAV file is read directly; any
// other format the sound-file library knows is read with its own header (the library is loaded then); a
// file it does not recognise is taken as raw 16-bit little-endian mono 8 kHz.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::audio {

class Resampler;

class SoundFileReader {
 public:
  // Null with `error` filled when the file cannot be opened.
  static std::unique_ptr<SoundFileReader> Open(const std::string& path, int sampleRate, std::string* error);
  ~SoundFileReader();

  // Fills up to `count` samples; fewer only at the end of the file.
  size_t read(int16_t* samples, size_t count);
  void rewind();
  // Length of the file in milliseconds.
  int64_t durationMs() const { return durationMs_; }
  // The rate the file itself was recorded at.
  int fileRate() const { return fileRate_; }

 private:
  SoundFileReader() = default;
  int64_t readFrames(int16_t* frames, int64_t count);
  void* file_ = nullptr;  // SNDFILE*, for files the library reads
  void* wav_ = nullptr;   // FILE*, for a PCM WAV file read directly
  long dataStart_ = 0;
  int64_t frames_ = 0;
  int64_t framesLeft_ = 0;
  int channels_ = 1;
  int fileRate_ = 8000;
  int rate_ = 8000;
  int64_t durationMs_ = 0;
  std::unique_ptr<Resampler> resampler_;
  std::vector<int16_t> pending_;  // resampled samples not yet handed out
  std::vector<int16_t> frameBuf_;
  bool eof_ = false;
};

// Duration in milliseconds of a sound file read as SoundFileReader would, or -1 when it cannot be opened.
int64_t SoundFileDurationMs(const std::string& path);

}  // namespace platform::audio
