#pragma once
// A sound card with a real clock behind the PortAudio function table, for measuring the device path
// where the machine has no sound card (ALSA's null PCM keeps no clock: its callbacks run flat out).
//
// The card's clock runs `ppm` off the machine's. Every period its thread hands each capture stream
// what the microphone heard during that period, then asks each playback stream for the next period,
// which the card plays after the one playing now (a buffer of two periods, as a small ALSA buffer
// is). Both directions share the card's clock, as on a real card, and report those latencies as
// PortAudio reports a stream's. The microphone is a function of the card's sample count, and every
// sample the speaker plays is kept at its own count: a test reads the delay from microphone to
// speaker in the card's own samples.
//
// One card per process: the function table is plain functions. Header-only; users link the
// sound-device layer.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

#include "platform/audio/SoundLibraries.h"
#include "platform/ThreadSafety.h"

namespace testsupport {

class ClockedPortAudio {
 public:
  struct Options {
    int rate = 48000;
    int periodFrames = 480;  // 10 ms; a stream that asks for another period size gets it, as from ALSA
    double ppm = 0;          // positive: the card runs fast
    bool keepPlayed = true;  // keep every sample played for played(); off, what is played is dropped
    // The room: the microphone also hears what the speaker played this many samples before, at this strength
    // (with keepPlayed).
    int echoDelayFrames = 0;
    double echoGain = 0;
    // The card keeps `periodFrames` whatever period a stream asks for, as ALSA may.
    bool keepsOwnPeriod = false;
    // A slow start: the card's first periods come this late, and then together until it has caught up.
    int startDelayMs = 0;
  };

  static ClockedPortAudio& Card() {
    static ClockedPortAudio card;
    return card;
  }

  // What the microphone hears: `count` samples from card sample `first` on, into `out`.
  using Microphone = std::function<void(int64_t first, int16_t* out, size_t count)>;

  // Starts the card's clock (stopping it first when it runs). `microphone` gives the sample the
  // microphone hears at a card sample count.
  void start(Options options, std::function<int16_t(int64_t)> microphone) {
    Microphone blocks;
    if (microphone)
      blocks = [sample = std::move(microphone)](int64_t first, int16_t* out, size_t count) {
        for (size_t i = 0; i < count; ++i) out[i] = sample(first + static_cast<int64_t>(i));
      };
    startBlocks(options, std::move(blocks));
  }
  // The same with the microphone a period at a time: a benchmark's card spends no time of its own per sample, as
  // a real card's hardware spends none of the program's.
  void startBlocks(Options options, Microphone microphone) {
    stop();
    platform::Lock lock(mu_);
    options_ = options;
    info_.defaultSampleRate = options.rate;
    microphone_ = std::move(microphone);
    played_.clear();
    count_ = 0;
    stop_ = false;
    thread_ = std::thread([this] { run(); });
  }
  void stop() {
    {
      platform::Lock lock(mu_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  ~ClockedPortAudio() { stop(); }

  // What the speaker played, from card sample 0 on (silence before a playback stream opened).
  std::vector<int16_t> played() const {
    platform::Lock lock(mu_);
    return played_;
  }
  // Card samples since start().
  int64_t now() const { return count_.load(); }

  const platform::audio::PortAudioLibrary* library() {
    static const std::unique_ptr<platform::audio::PortAudioLibrary> table = [] {
      auto t = std::make_unique<platform::audio::PortAudioLibrary>();
      t->Initialize = [] { return PaError{paNoError}; };
      t->Terminate = [] { return PaError{paNoError}; };
      t->GetErrorText = [](PaError) { return "clocked test card error"; };
      t->GetDeviceCount = [] { return PaDeviceIndex{1}; };
      t->GetDeviceInfo = [](PaDeviceIndex i) -> const PaDeviceInfo* { return i == 0 ? &Card().info_ : nullptr; };
      t->GetDefaultInputDevice = [] { return PaDeviceIndex{0}; };
      t->GetDefaultOutputDevice = [] { return PaDeviceIndex{0}; };
      t->OpenStream = [](PaStream** s, const PaStreamParameters* in, const PaStreamParameters* out, double,
                         unsigned long frames, PaStreamFlags, PaStreamCallback* cb, void* user) -> PaError {
        return Card().open(s, in != nullptr, out != nullptr, frames, cb, user);
      };
      t->StartStream = [](PaStream* s) { return Card().setActive(s, true); };
      t->StopStream = [](PaStream* s) { return Card().setActive(s, false); };
      t->CloseStream = [](PaStream* s) { return Card().close(s); };
      t->GetStreamInfo = [](PaStream* s) -> const PaStreamInfo* { return &static_cast<Stream*>(s)->info; };
      return t;
    }();
    return table.get();
  }

 private:
  struct Stream {
    bool input = false;
    PaStreamCallback* callback = nullptr;
    void* user = nullptr;
    bool active = false;
    PaStreamInfo info{};
  };

  ClockedPortAudio() {
    info_.structVersion = 2;
    info_.name = "Clocked test card";
    info_.maxInputChannels = 1;
    info_.maxOutputChannels = 1;
    info_.defaultLowInputLatency = info_.defaultLowOutputLatency = 0.01;
    info_.defaultHighInputLatency = info_.defaultHighOutputLatency = 0.1;
    info_.defaultSampleRate = 48000;
  }

  PaError open(PaStream** s, bool input, bool output, unsigned long frames, PaStreamCallback* cb, void* user) {
    if (input == output || !cb) return paInvalidChannelCount;
    auto stream = std::make_unique<Stream>();
    stream->input = input;
    stream->callback = cb;
    stream->user = user;
    platform::Lock lock(mu_);
    if (frames != paFramesPerBufferUnspecified && !options_.keepsOwnPeriod) options_.periodFrames = static_cast<int>(frames);
    const double period = static_cast<double>(options_.periodFrames) / options_.rate;
    stream->info.structVersion = 1;
    // Capture hands a sample over at the end of its period; playback plays a period after the one playing.
    (input ? stream->info.inputLatency : stream->info.outputLatency) = period;
    stream->info.sampleRate = options_.rate;
    *s = stream.get();
    streams_.push_back(std::move(stream));
    return paNoError;
  }
  PaError setActive(PaStream* s, bool on) {
    platform::Lock lock(mu_);  // a running callback finishes before a stop returns
    static_cast<Stream*>(s)->active = on;
    return paNoError;
  }
  PaError close(PaStream* s) {
    platform::Lock lock(mu_);
    streams_.erase(std::remove_if(streams_.begin(), streams_.end(), [s](const auto& x) { return x.get() == s; }),
                   streams_.end());
    return paNoError;
  }

  void run() {
    using namespace std::chrono;
    pthread_setname_np(pthread_self(), "sound card");
    platform::UniqueLock lock(mu_);
    const auto begin = steady_clock::now();
    const double secondsPerSample = 1.0 / options_.rate / (1.0 + options_.ppm * 1e-6);
    std::vector<int16_t> heard, play;
    if (options_.startDelayMs > 0 &&
        lock.wait_until(wake_, begin + milliseconds(options_.startDelayMs), [this]() TS_REQUIRES(mu_) { return stop_; }))
      return;
    for (int64_t first = 0; !stop_; first = count_) {
      const size_t period = static_cast<size_t>(options_.periodFrames);
      heard.resize(period);
      play.resize(period);
      const auto due = begin + duration_cast<steady_clock::duration>(
                                   duration<double>(secondsPerSample * static_cast<double>(first + static_cast<int64_t>(period))));
      if (lock.wait_until(wake_, due, [this]() TS_REQUIRES(mu_) { return stop_; })) break;
      // The period from `first` has been captured; the next one is about to be queued for playing.
      if (microphone_) microphone_(first, heard.data(), period);
      else std::fill(heard.begin(), heard.end(), int16_t{0});
      if (options_.keepPlayed && options_.echoGain != 0)
        for (size_t i = 0; i < period; ++i) {
          const int64_t at = first + static_cast<int64_t>(i) - options_.echoDelayFrames;
          if (at < 0 || at >= static_cast<int64_t>(played_.size())) continue;
          const double v = heard[i] + options_.echoGain * played_[static_cast<size_t>(at)];
          heard[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
        }
      std::fill(play.begin(), play.end(), int16_t{0});
      for (auto& s : streams_) {
        if (!s->active) continue;
        if (s->input)
          s->callback(heard.data(), nullptr, period, nullptr, 0, s->user);
        else
          s->callback(nullptr, play.data(), period, nullptr, 0, s->user);
      }
      // What was queued now plays after the period playing now.
      if (!options_.keepPlayed) {
        count_ = first + static_cast<int64_t>(period);
        continue;
      }
      played_.resize(static_cast<size_t>(first) + 3 * period, 0);
      std::copy(play.begin(), play.end(), played_.begin() + first + 2 * static_cast<int64_t>(period));
      count_ = first + static_cast<int64_t>(period);
    }
  }

  mutable platform::Mutex mu_;
  std::condition_variable wake_;
  std::thread thread_;
  bool stop_ TS_GUARDED_BY(mu_) = true;
  Options options_;
  Microphone microphone_;
  std::vector<std::unique_ptr<Stream>> streams_ TS_GUARDED_BY(mu_);
  std::vector<int16_t> played_ TS_GUARDED_BY(mu_);
  std::atomic<int64_t> count_{0};
  PaDeviceInfo info_{};
};

}  // namespace testsupport
