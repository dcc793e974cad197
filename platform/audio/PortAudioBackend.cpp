/*
 * Runs microphone and speaker streams through PortAudio, with a ClockBridge between the card's
 * callback and the caller. Captured samples go from the callback into the bridge and out through
 * read(); played ones go from write() into the bridge and out through the callback. Callers name a
 * device by its position in a list filtered by direction, and the backend turns that back into
 * PortAudio's own number before it opens a stream. The backend and each stream hold a separate
 * start of the library and give it back when destroyed.
 */
#include "platform/audio/PortAudioBackend.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "platform/ThreadSafety.h"
#include "platform/audio/ClockBridge.h"
#include "platform/audio/SoundLibraries.h"

namespace platform::audio {

namespace {

// Owns an open PortAudio stream. Declared as the last member of a stream class, so it is destroyed
// first: the callback is stopped before the ring and resampler it uses are freed. Each open stream
// also holds a reference on the PortAudio library, so a backend freed first cannot unload it.
class StreamHandle {
 public:
  // PortAudio counts its starts, and only a successful Initialize may be matched by a Terminate,
  // so the outcome is remembered for the destructor.
  explicit StreamHandle(const PortAudioLibrary& pa) : pa_(pa), initialized_(pa.Initialize() == paNoError) {}
  ~StreamHandle() {
    // The stream goes first: a Terminate that brings the count to zero shuts the library down.
    close();
    if (initialized_) pa_.Terminate();
  }
  StreamHandle(const StreamHandle&) = delete;
  StreamHandle& operator=(const StreamHandle&) = delete;

  // Opens and starts in one step; a null `in` or `out` makes the stream one-directional. After any
  // failure stream_ is null again, so the handle behaves as if nothing had been opened.
  PaError open(const PaStreamParameters* in, const PaStreamParameters* out, int rate, PaStreamCallback* cb, void* self) {
    if (!initialized_) return paNotInitialized;
    // The buffer is one card period in frames: 48000 Hz gives 48000 * 10 / 1000 = 480, and 22050
    // Hz gives 220, the half frame dropped.
    PaError e = pa_.OpenStream(&stream_, in, out, rate, static_cast<unsigned long>(rate * kCardPeriodMs / 1000), paClipOff, cb, self);
    if (e != paNoError) {
      // Whatever a failed open left in the pointer must not reach close().
      stream_ = nullptr;
      return e;
    }
    e = pa_.StartStream(stream_);
    // The start error survives in `e`, as close() reports nothing of its own.
    if (e != paNoError) close();
    return e;
  }
  // Input and output latency PortAudio reports for the open stream, in milliseconds.
  double inputLatencyMs() const { return info() ? info()->inputLatency * 1000.0 : 0; }
  double outputLatencyMs() const { return info() ? info()->outputLatency * 1000.0 : 0; }
  void close() {
    if (!stream_) return;
    // StopStream returns once the callback has finished for good, so the owner may then free what
    // the callback uses. Clearing the pointer afterwards makes a second close() do nothing.
    pa_.StopStream(stream_);
    pa_.CloseStream(stream_);
    stream_ = nullptr;
  }

 private:
  // Null while no stream is open, which is why the latencies above then read 0.
  const PaStreamInfo* info() const { return stream_ ? pa_.GetStreamInfo(stream_) : nullptr; }
  const PortAudioLibrary& pa_;
  bool initialized_;
  PaStream* stream_ = nullptr;
};

constexpr const char* kUnavailable = "no sound devices: the sound device library could not be started";

// The capture side. The card's thread fills the bridge and the caller drains it; the period
// handler is shared by both threads and is touched only under periodMu_.
class PaInput : public InputStream {
 public:
  // `rate` is the rate the caller reads at, `nativeRate` the one the card runs at.
  PaInput(const PortAudioLibrary& pa, int nativeRate, int rate)
      : pa_(pa), nativeRate_(nativeRate), bridge_(ClockBridge::Direction::Capture, rate, nativeRate, kCardQueueMs),
        stream_(pa) {}
  bool open(int device, int nativeRate, std::string* error) {
    PaStreamParameters p{};
    p.device = device;
    p.channelCount = 1;
    p.sampleFormat = paInt16;
    // `device` is PortAudio's own number, not a position in our list, and must be one it knows,
    // since its info is read at once.
    p.suggestedLatency = pa_.GetDeviceInfo(device)->defaultLowInputLatency;
    PaError e = stream_.open(&p, nullptr, nativeRate, &PaInput::callback, this);
    if (e != paNoError && error) *error = pa_.GetErrorText(e);
    return e == paNoError;
  }
  size_t read(int16_t* samples, size_t count) override { return bridge_.read(samples, count); }
  int delayMs() const override { return static_cast<int>(bridge_.queuedMs()); }
  double queueTargetMs() const override { return bridge_.targetMs(); }
  double deviceLatencyMs() const override { return stream_.inputLatencyMs(); }
  // The handler can be replaced while the stream runs. The callback holds the same lock during the
  // call, so once this returns the old handler is no longer running; an empty function turns the
  // notice off.
  bool setPeriodHandler(std::function<void(double ms)> onPeriod) override {
    platform::Lock lock(periodMu_);
    onPeriod_ = std::move(onPeriod);
    return true;
  }

 private:
  static int callback(const void* in, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags, void* self) {
    auto* s = static_cast<PaInput*>(self);
    // Without input there is nothing to queue, and no period is reported either.
    if (!in) return paContinue;
    // The samples go in before the handler runs, so a reader it wakes finds this period already
    // handed to the bridge.
    s->bridge_.fromDevice(static_cast<const int16_t*>(in), frames);
    platform::Lock lock(s->periodMu_);
    // Taken from the frames really delivered: 480 frames at 48000 Hz report 10 ms. The handler
    // runs on the card's thread with the lock held, so it has to be short.
    if (s->onPeriod_) s->onPeriod_(static_cast<double>(frames) * 1000.0 / s->nativeRate_);
    return paContinue;
  }
  const PortAudioLibrary& pa_;
  const int nativeRate_;
  ClockBridge bridge_;
  platform::Mutex periodMu_;
  std::function<void(double ms)> onPeriod_ TS_GUARDED_BY(periodMu_);
  StreamHandle stream_;  // last: stopped before the members above are freed
};

// The playback side, with the flow reversed: the caller fills the bridge at its own rate and the
// card's callback takes from it.
class PaOutput : public OutputStream {
 public:
  PaOutput(const PortAudioLibrary& pa, int nativeRate, int rate)
      : pa_(pa), bridge_(ClockBridge::Direction::Playback, rate, nativeRate, kCardQueueMs), stream_(pa) {}
  bool open(int device, int nativeRate, std::string* error) {
    PaStreamParameters p{};
    p.device = device;
    p.channelCount = 1;
    p.sampleFormat = paInt16;
    p.suggestedLatency = pa_.GetDeviceInfo(device)->defaultLowOutputLatency;
    PaError e = stream_.open(nullptr, &p, nativeRate, &PaOutput::callback, this);
    if (e != paNoError && error) *error = pa_.GetErrorText(e);
    return e == paNoError;
  }
  void write(const int16_t* samples, size_t count) override { bridge_.write(samples, count); }
  int delayMs() const override { return static_cast<int>(bridge_.queuedMs()); }
  double queueTargetMs() const override { return bridge_.targetMs(); }
  double deviceLatencyMs() const override { return stream_.outputLatencyMs(); }

 private:
  static int callback(const void*, void* out, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags, void* self) {
    static_cast<PaOutput*>(self)->bridge_.toDevice(static_cast<int16_t*>(out), frames);
    return paContinue;
  }
  const PortAudioLibrary& pa_;
  ClockBridge bridge_;
  StreamHandle stream_;  // last: stopped before the members above are freed
};

// Numbers the devices by their place in the result, so those without channels in this direction
// leave no gap. deviceFor() relies on the same order and filter. A negative count, PortAudio's way
// of reporting an error, gives an empty list.
std::vector<DeviceInfo> listDevices(const PortAudioLibrary& pa, bool input) {
  std::vector<DeviceInfo> out;
  int n = pa.GetDeviceCount();
  for (int i = 0; i < n; ++i) {
    const PaDeviceInfo* d = pa.GetDeviceInfo(i);
    if (!d) continue;
    int ch = input ? d->maxInputChannels : d->maxOutputChannels;
    if (ch <= 0) continue;
    out.push_back(DeviceInfo{static_cast<int>(out.size()), d->name ? d->name : "", ch, d->defaultSampleRate});
  }
  return out;
}

}  // namespace

PortAudioBackend::PortAudioBackend() : PortAudioBackend(PortAudioLibrary::Get()) {}

PortAudioBackend::PortAudioBackend(const PortAudioLibrary* library) : pa_(library) {
  // pa_ may be null, so the other methods look at ok_ before they use it.
  ok_ = pa_ && pa_->Initialize() == paNoError;
}

PortAudioBackend::~PortAudioBackend() {
  if (ok_) pa_->Terminate();
}

std::vector<DeviceInfo> PortAudioBackend::inputDevices() {
  return ok_ ? listDevices(*pa_, true) : std::vector<DeviceInfo>{};
}
std::vector<DeviceInfo> PortAudioBackend::outputDevices() {
  return ok_ ? listDevices(*pa_, false) : std::vector<DeviceInfo>{};
}

std::string PortAudioBackend::defaultDeviceName(bool input) const {
  if (!ok_) return "";
  PaDeviceIndex index = input ? pa_->GetDefaultInputDevice() : pa_->GetDefaultOutputDevice();
  const PaDeviceInfo* info = index == paNoDevice ? nullptr : pa_->GetDeviceInfo(index);
  return info && info->name ? info->name : "";
}

// A negative index means the system's default device. Otherwise this walks the devices as
// listDevices() does: with input channels 2, 0, 1, index 1 skips the second device and returns
// PortAudio's number 2. An index past the end gives paNoDevice.
int PortAudioBackend::deviceFor(bool input, int index) const {
  if (!ok_) return paNoDevice;
  if (index < 0) return input ? pa_->GetDefaultInputDevice() : pa_->GetDefaultOutputDevice();
  int n = pa_->GetDeviceCount();
  int seen = 0;
  for (int i = 0; i < n; ++i) {
    const PaDeviceInfo* d = pa_->GetDeviceInfo(i);
    if (!d || (input ? d->maxInputChannels : d->maxOutputChannels) <= 0) continue;
    if (seen++ == index) return i;
  }
  return paNoDevice;
}

std::unique_ptr<InputStream> PortAudioBackend::openInput(int index, int sampleRate, std::string* error) {
  int dev = deviceFor(true, index);
  // This covers both a library that did not start and an index that matches nothing; ok_ tells
  // which text fits.
  if (dev == paNoDevice) {
    if (error) *error = ok_ ? "no such input device" : kUnavailable;
    return nullptr;
  }
  // The rate comes as a double and is rounded, so 44099.99 becomes 44100 and not 44099.
  int native = static_cast<int>(std::lround(pa_->GetDeviceInfo(dev)->defaultSampleRate));
  auto s = std::make_unique<PaInput>(*pa_, native, sampleRate);
  // open() has already filled `error`; dropping the stream gives back its start of the library.
  if (!s->open(dev, native, error)) return nullptr;
  return s;
}

std::unique_ptr<OutputStream> PortAudioBackend::openOutput(int index, int sampleRate, std::string* error) {
  int dev = deviceFor(false, index);
  if (dev == paNoDevice) {
    if (error) *error = ok_ ? "no such output device" : kUnavailable;
    return nullptr;
  }
  // Taken from the output device itself, so playback may run at another native rate than capture.
  int native = static_cast<int>(std::lround(pa_->GetDeviceInfo(dev)->defaultSampleRate));
  auto s = std::make_unique<PaOutput>(*pa_, native, sampleRate);
  if (!s->open(dev, native, error)) return nullptr;
  return s;
}

}  // namespace platform::audio
