// The voice path: one-way latency from the microphone file of one channel to the speaker file of
// another (loopback network), the delay a real sound card's queues add after ten minutes of clock
// drift, and the processor time per active G.711 and G.722 channel.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/ClockBridge.h"
#include "platform/audio/FileBackend.h"
#include "voiceengine/VoiceEngine.h"

namespace {

constexpr int kRate = 8000;

std::string tempFile(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("quillet-bench-" + std::to_string(getpid()) + "-" + name)).string();
}

void writeWav(const std::string& path, const std::vector<int16_t>& s) {
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  sf_write_short(f, s.data(), static_cast<sf_count_t>(s.size()));
  sf_close(f);
}

std::vector<int16_t> readWav(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<int16_t> s(static_cast<size_t>(info.frames));
  sf_readf_short(f, s.data(), info.frames);
  sf_close(f);
  return s;
}

ve::CodecInst codec(ve::IVoiceEngine& e, const char* name) {
  ve::CodecInst c{};
  for (int i = 0; i < e.GetNofCodecs(); ++i) {
    e.GetCodec(i, c);
    if (strcasecmp(c.plname, name) == 0) break;
  }
  return c;
}

void waitFor(const std::function<bool()>& done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// The microphone and the speaker of one engine advance together, one 10 ms tick at a time, so a
// sample's index in the speaker file minus its index in the microphone file is the engine's delay.
void BM_OneWayLatency(benchmark::State& state) {
  std::string mic = tempFile("click.wav"), speaker = tempFile("heard.wav");
  std::vector<int16_t> clickFile(kRate * 2, 0);
  const size_t clickAt = kRate / 2 + 37;
  for (size_t i = 0; i < 40; ++i) clickFile[clickAt + i] = 20000;
  writeWav(mic, clickFile);
  double totalMs = 0;
  int runs = 0;
  for (auto _ : state) {
    platform::audio::BackendConfig config;
    config.kind = platform::audio::BackendConfig::Kind::File;
    config.inputFile = mic;
    config.outputFile = speaker;
    config.loopInput = false;
    auto audio = std::make_shared<platform::audio::FileBackend>(config);
    ve::EngineOptions options;
    options.audio = audio;
    options.bindAddress = "127.0.0.1";
    auto e = ve::CreateVoiceEngine(options);
    e->Init();
    e->SetNetworkStatus(2);
    int a = e->CreateChannel(), b = e->CreateChannel();
    auto pcmu = codec(*e, "PCMU");
    e->SetRecPort(a, 0);
    e->SetRecPort(b, 0);
    e->SetRecPayloadType(b, pcmu);
    e->StartListen(b);
    e->SetSendCodec(a, pcmu);
    e->SetSendIP(a, "127.0.0.1");
    e->SetSendPort(a, e->GetRecPort(b));
    e->StartPlayout(b);  // opens the microphone and the speaker in the same tick
    e->StartSend(a);
    waitFor([&] { return audio->samplesWritten() >= kRate * 3 / 2; });
    e->Terminate();
    e.reset();
    audio.reset();
    auto heard = readWav(speaker);
    size_t at = 0;
    while (at < heard.size() && std::abs(heard[at]) < 5000) ++at;
    if (at < heard.size()) {
      totalMs += static_cast<double>(at - clickAt) * 1000.0 / kRate;
      ++runs;
    }
  }
  state.counters["latency_ms"] = runs ? totalMs / runs : -1;
  std::filesystem::remove(mic);
  std::filesystem::remove(speaker);
}
BENCHMARK(BM_OneWayLatency)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// Each channel sends to itself: encode, send, receive, jitter buffer, decode and mix.
// Arguments: channels, codec (0 = PCMA, 1 = G722, 2 = PCMA while the engine runs at 16 kHz for a
// G.722 channel that is set up but silent: the narrowband channels are converted to and from it).
void BM_CpuPerChannel(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  const char* name = state.range(1) == 1 ? "G722" : "PCMA";
  state.SetLabel(state.range(1) == 2 ? "PCMA at 16 kHz" : name);
  platform::audio::BackendConfig config;
  config.kind = platform::audio::BackendConfig::Kind::Null;
  ve::EngineOptions options;
  options.audio = platform::audio::CreateBackend(config);
  options.bindAddress = "127.0.0.1";
  auto e = ve::CreateVoiceEngine(options);
  e->Init();
  auto c = codec(*e, name);
  if (state.range(1) == 2) e->SetSendCodec(e->CreateChannel(), codec(*e, "G722"));
  for (int i = 0; i < channels; ++i) {
    int ch = e->CreateChannel();
    e->SetRecPort(ch, 0);
    e->SetSendCodec(ch, c);
    e->SetRecPayloadType(ch, c);
    e->SetSendIP(ch, "127.0.0.1");
    e->SetSendPort(ch, e->GetRecPort(ch));
    e->StartListen(ch);
    e->StartPlayout(ch);
    e->StartSend(ch);
    e->EnableRTCP(ch, 1);
  }
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    double c0 = processCpuSeconds();
    auto w0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    cpu += processCpuSeconds() - c0;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
  }
  e->Terminate();
  state.counters["cpu_percent_per_channel"] = wall > 0 ? cpu / wall * 100.0 / channels : 0;
}
BENCHMARK(BM_CpuPerChannel)
    ->Args({1, 0})->Args({8, 0})->Args({1, 1})->Args({8, 1})->Args({8, 2})
    ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A sound card at 48 kHz whose clock runs `ppm` off the engine's, for ten minutes of simulated
// time: the delay its capture and playback queues add, at the start and at the end. The engine's
// 10 ms clock and the card's 10 ms periods are interleaved as their clocks say.
void BM_DeviceDriftDelay(benchmark::State& state) {
  const double ppm = static_cast<double>(state.range(0));
  const int callerRate = 8000, deviceRate = 48000;
  double startMs = 0, endMs = 0, maxMs = 0;
  for (auto _ : state) {
    using platform::audio::ClockBridge;
    ClockBridge capture(ClockBridge::Direction::Capture, callerRate, deviceRate, 20);
    ClockBridge playback(ClockBridge::Direction::Playback, callerRate, deviceRate, 20);
    std::vector<int16_t> period(deviceRate / 100), tick(callerRate / 100);
    for (size_t i = 0; i < period.size(); ++i) period[i] = static_cast<int16_t>(8000 * std::sin(i * 0.13));
    double deviceTime = 0, devicePeriod = 0.01 / (1.0 + ppm * 1e-6);
    const long ticks = 10L * 60 * 100;
    double sumStart = 0, sumEnd = 0;
    maxMs = 0;
    for (long t = 0; t < ticks; ++t) {
      while (deviceTime <= t * 0.01) {
        capture.fromDevice(period.data(), period.size());
        std::vector<int16_t> out(period.size());
        playback.toDevice(out.data(), out.size());
        deviceTime += devicePeriod;
      }
      capture.read(tick.data(), tick.size());
      playback.write(tick.data(), tick.size());
      double delay = capture.queuedMs() + playback.queuedMs();
      if (t >= 500 && t < 1500) sumStart += delay;  // seconds 5 to 15
      if (t >= ticks - 1000) sumEnd += delay;        // the last 10 seconds
      if (t >= 500) maxMs = std::max(maxMs, delay);
    }
    startMs = sumStart / 1000;
    endMs = sumEnd / 1000;
  }
  state.counters["queues_ms_at_start"] = startMs;
  state.counters["queues_ms_after_10min"] = endMs;
  state.counters["queues_ms_max"] = maxMs;
  state.counters["growth_ms"] = endMs - startMs;
}
BENCHMARK(BM_DeviceDriftDelay)->Arg(100)->Arg(-100)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
