#pragma once
// Sound devices: enumeration, selection and 16-bit mono streams at a rate the caller chooses.
//
// Three kinds of device sit behind one face:
//  - PortAudio: the machine's real devices, opened at their native rate and resampled;
//  - null: a silent microphone and a speaker that discards, for machines without a sound card;
//  - file: the microphone read from a sound file, the speaker written to a WAV file (tests hear through it).
// Streams never block and never pace anybody: the caller reads and writes on its own clock. A real
// device keeps a small, steady queue against its own clock (see ClockBridge).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::audio {

struct DeviceInfo {
  int index = -1;                 // position in its own list (inputs or outputs)
  std::string name;
  int channels = 0;               // most channels the device offers in that direction
  double defaultSampleRate = 0;   // the device's native rate
};

// Captured audio. read() hands over what has arrived so far, up to `count` samples; never blocks.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual size_t read(int16_t* samples, size_t count) = 0;
  // Audio captured but not yet read, in milliseconds.
  virtual int delayMs() const { return 0; }
  // The fill the stream keeps between the device's clock and the caller's, in milliseconds (0: none kept).
  virtual double queueTargetMs() const { return 0; }
  // The input latency the device reports for the open stream, in milliseconds (0: none reported).
  virtual double deviceLatencyMs() const { return 0; }
  // A device with a clock of its own (a sound card) calls `onPeriod` on its own thread after each period it
  // captured, with the period's length in milliseconds, so the caller can read on the device's clock instead of
  // keeping one; it may be called until the stream is destroyed. False where the device keeps no clock.
  virtual bool setPeriodHandler(std::function<void(double ms)> onPeriod) {
    (void)onPeriod;
    return false;
  }
};

// Played audio. write() queues samples for the device; never blocks (the oldest queued audio gives way).
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual void write(const int16_t* samples, size_t count) = 0;
  // Audio written but not yet played, in milliseconds.
  virtual int delayMs() const { return 0; }
  // The fill the stream keeps between the caller's clock and the device's, in milliseconds (0: none kept).
  virtual double queueTargetMs() const { return 0; }
  // The output latency the device reports for the open stream, in milliseconds (0: none reported).
  virtual double deviceLatencyMs() const { return 0; }
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::string kind() const = 0;
  virtual std::vector<DeviceInfo> inputDevices() = 0;
  virtual std::vector<DeviceInfo> outputDevices() = 0;
  // `index` is a position in inputDevices()/outputDevices(), or -1 for the default device.
  // Returns null and fills `error` when the device cannot be opened.
  virtual std::unique_ptr<InputStream> openInput(int index, int sampleRate, std::string* error) = 0;
  virtual std::unique_ptr<OutputStream> openOutput(int index, int sampleRate, std::string* error) = 0;
};

struct BackendConfig {
  enum class Kind { Automatic, PortAudio, Null, File };
  Kind kind = Kind::Automatic;
  std::string inputFile;    // File: microphone source (any sound file, or raw 16-bit LE mono 8 kHz)
  std::string outputFile;   // File: speaker sink (mono 16-bit WAV at the stream's rate)
  int outputFileRate = 0;   // File: the speaker file's rate (0: the rate of the first stream opened)
  bool loopInput = true;    // File: start the microphone file again at its end (else silence follows)
};

// QUILLET_AUDIO = "portaudio" | "null" | "file" (anything else: automatic),
// QUILLET_AUDIO_INPUT and QUILLET_AUDIO_OUTPUT name the files of the file device.
BackendConfig ConfigFromEnvironment();

// Automatic picks PortAudio when it finds any device, else the null device.
std::shared_ptr<Backend> CreateBackend(const BackendConfig& config);

// First device whose name equals `name` ignoring ASCII case; -1 for an empty name or no match.
int FindDevice(const std::vector<DeviceInfo>& devices, std::string_view name);

}  // namespace platform::audio
