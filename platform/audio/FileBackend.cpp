/*
 * Serves a microphone and a speaker from sound files, or from silence and a plain counter where no
 * file is configured. The first stream opened on a side opens that side's file and fixes its rate;
 * later streams share the same file and position. Stream objects hold no audio: they convert
 * between their own rate and the file's, then call readInput or writeOutput on the backend, where
 * one mutex guards both files. Streams hold the backend by shared_ptr, so it must itself be owned
 * by one before a stream is opened.
 */
#include "platform/audio/FileBackend.h"

#include <algorithm>

#include "platform/audio/Resampler.h"
#include "platform/audio/SoundLibraries.h"
#include "platform/ThreadSafety.h"

namespace platform::audio {

namespace {

// A stream at another rate than its file (the engine changed rate while the files stay open) is
// converted with a resampler of its own, at a ratio that never changes.
class FileInput : public InputStream {
 public:
  // `fileRate` is 0 when there is no file; silence then needs no converter.
  FileInput(std::shared_ptr<FileBackend> owner, int rate, int fileRate) : owner_(std::move(owner)), rate_(rate) {
    if (fileRate > 0 && fileRate != rate) convert_ = std::make_unique<Resampler>(fileRate, rate);
  }
  size_t read(int16_t* samples, size_t count) override {
    if (!convert_) return owner_->readInput(samples, count, rate_);
    // The block is sized at the file's rate: 160 samples at 8000 from a 16000 file take 320 raw
    // ones.
    std::vector<int16_t> raw(count * static_cast<size_t>(convert_->fromRate()) / static_cast<size_t>(rate_));
    // The returned count can be ignored, since readInput pads the block with silence to its full
    // size.
    owner_->readInput(raw.data(), raw.size(), convert_->fromRate());
    convert_->processBlock(raw.data(), raw.size(), samples);
    return count;
  }

 private:
  std::shared_ptr<FileBackend> owner_;
  int rate_;
  std::unique_ptr<Resampler> convert_;
};

// Mirrors FileInput: converts from the stream's rate to the file's, so that writeOutput gets
// samples at the rate it accepts.
class FileOutput : public OutputStream {
 public:
  FileOutput(std::shared_ptr<FileBackend> owner, int rate, int fileRate) : owner_(std::move(owner)), rate_(rate) {
    if (fileRate > 0 && fileRate != rate) convert_ = std::make_unique<Resampler>(rate, fileRate);
  }
  void write(const int16_t* samples, size_t count) override {
    if (!convert_) {
      owner_->writeOutput(samples, count, rate_);
      return;
    }
    std::vector<int16_t> converted(count * static_cast<size_t>(convert_->toRate()) / static_cast<size_t>(rate_));
    convert_->processBlock(samples, count, converted.data());
    owner_->writeOutput(converted.data(), converted.size(), convert_->toRate());
  }

 private:
  std::shared_ptr<FileBackend> owner_;
  int rate_;
  std::unique_ptr<Resampler> convert_;
};

}  // namespace

FileBackend::FileBackend(BackendConfig config) : config_(std::move(config)) {}

// Runs only once the last stream has let go of its shared_ptr, so no stream can still be writing
// to the sink.
FileBackend::~FileBackend() {
  if (sink_) SndFileLibrary::Get()->Close(static_cast<SNDFILE*>(sink_));  // loaded when the sink was opened
}

std::string FileBackend::kind() const { return config_.kind == BackendConfig::Kind::File ? "file" : "null"; }

std::vector<DeviceInfo> FileBackend::inputDevices() {
  return {DeviceInfo{0, config_.inputFile.empty() ? "Null microphone" : "File microphone", 1, 8000}};
}

std::vector<DeviceInfo> FileBackend::outputDevices() {
  return {DeviceInfo{0, config_.outputFile.empty() ? "Null speaker" : "File speaker", 1, 8000}};
}

std::unique_ptr<InputStream> FileBackend::openInput(int index, int sampleRate, std::string* error) {
  // The single device has index 0; -1 is accepted too and opens the same one.
  if (index < -1 || index > 0 || sampleRate <= 0) {
    if (error) *error = "no such input device";
    return nullptr;
  }
  platform::Lock lock(mu_);
  // A failed open leaves `reader_` null, so the next call tries again.
  if (!config_.inputFile.empty() && !reader_) {
    reader_ = SoundFileReader::Open(config_.inputFile, sampleRate, error);
    if (!reader_) return nullptr;
    readerRate_ = sampleRate;
  }
  return std::make_unique<FileInput>(shared_from_this(), sampleRate, reader_ ? readerRate_ : 0);
}

std::unique_ptr<OutputStream> FileBackend::openOutput(int index, int sampleRate, std::string* error) {
  if (index < -1 || index > 0 || sampleRate <= 0) {
    if (error) *error = "no such output device";
    return nullptr;
  }
  platform::Lock lock(mu_);
  if (!config_.outputFile.empty() && !sink_) {
    const SndFileLibrary* sf = SndFileLibrary::Get();
    if (!sf) {
      if (error) *error = "cannot create " + config_.outputFile + ": the sound file library is unavailable";
      return nullptr;
    }
    SF_INFO info{};
    // A configured file rate wins over the stream's: with 16000 configured, a stream at 8000 is
    // converted up.
    info.samplerate = config_.outputFileRate > 0 ? config_.outputFileRate : sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf->Open(config_.outputFile.c_str(), SFM_WRITE, &info);
    if (!f) {
      // The open gave no handle, so the library is asked for its last error with a null one.
      if (error) *error = "cannot create " + config_.outputFile + ": " + sf->StrError(nullptr);
      return nullptr;
    }
    // Keep the header current so the file can be read while it grows.
    sf->Command(f, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    sink_ = f;
    sinkRate_ = info.samplerate;
  }
  return std::make_unique<FileOutput>(shared_from_this(), sampleRate, sink_ ? sinkRate_ : 0);
}

size_t FileBackend::readInput(int16_t* samples, size_t count, int sampleRate) {
  platform::Lock lock(mu_);
  size_t got = 0;
  if (reader_) {
    (void)sampleRate;
    got = reader_->read(samples, count);
    // Rewinds at most once a call: with 100 of 160 samples left, 60 come from the start. Whatever
    // is still lacking becomes silence.
    if (got < count && config_.loopInput) {
      reader_->rewind();
      got += reader_->read(samples + got, count - got);
    }
  }
  std::fill(samples + got, samples + count, int16_t{0});
  // Counts the padding as well, so the total follows what was asked for, not the file's length.
  read_ += count;
  return count;
}

void FileBackend::writeOutput(const int16_t* samples, size_t count, int sampleRate) {
  platform::Lock lock(mu_);
  // Samples at another rate are not written, as the file has one fixed rate, but they still count
  // below.
  if (sink_ && sampleRate == sinkRate_)
    SndFileLibrary::Get()->WriteShort(static_cast<SNDFILE*>(sink_), samples, static_cast<sf_count_t>(count));
  written_ += count;
}

}  // namespace platform::audio
