#pragma once
// The null and file devices: a microphone read from a sound file (or silence) and a speaker written
// to a WAV file (or dropped). The backend owns both files, so reopening a stream continues them.
#include <atomic>
#include <mutex>

#include "platform/audio/AudioDevice.h"
#include "platform/audio/SoundFileReader.h"
#include "platform/ThreadSafety.h"

namespace platform::audio {

class FileBackend : public Backend, public std::enable_shared_from_this<FileBackend> {
 public:
  explicit FileBackend(BackendConfig config);
  ~FileBackend() override;

  std::string kind() const override;
  std::vector<DeviceInfo> inputDevices() override;
  std::vector<DeviceInfo> outputDevices() override;
  std::unique_ptr<InputStream> openInput(int index, int sampleRate, std::string* error) override;
  std::unique_ptr<OutputStream> openOutput(int index, int sampleRate, std::string* error) override;

  // Samples written to the speaker so far (at the speaker file's rate when there is one), and read
  // from the microphone so far.
  size_t samplesWritten() const { return written_.load(); }
  size_t samplesRead() const { return read_.load(); }

  size_t readInput(int16_t* samples, size_t count, int sampleRate);
  void writeOutput(const int16_t* samples, size_t count, int sampleRate);

 private:
  BackendConfig config_;
  platform::Mutex mu_;
  std::unique_ptr<SoundFileReader> reader_ TS_GUARDED_BY(mu_);
  void* sink_ TS_GUARDED_BY(mu_) = nullptr;  // SNDFILE*
  int sinkRate_ TS_GUARDED_BY(mu_) = 0;
  int readerRate_ TS_GUARDED_BY(mu_) = 0;   // the rate reader_ was opened at
  std::atomic<size_t> written_{0};
  std::atomic<size_t> read_{0};
};

}  // namespace platform::audio
