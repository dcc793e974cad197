// The voice path: one-way latency from the microphone file of one channel to the speaker file of
// another (loopback network), the delay a real sound card's queues add after ten minutes of clock
// drift, the one-way latency of the PortAudio path as a sum of its parts and as measured on a card
// double that keeps a real, drifting clock, the processor time per active G.711 and G.722
// channel, and a call with and without the call recording's hand-over (for counting instructions).
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "bench/Smoke.h"
#include "platform/audio/ClockBridge.h"
#include "platform/audio/FileBackend.h"
#include "platform/audio/PortAudioBackend.h"
#include "testsupport/ClockedPortAudio.h"
#include "voiceengine/AudioProcessing.h"
#include "voiceengine/LegacyVoiceEngine.h"

namespace {

constexpr int kRate = 8000;
using platform::audio::kCardPeriodMs;  // the device period the PortAudio streams ask for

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

void waitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// One engine calling itself over loopback with PCMU: channel a sends the microphone to channel b, which plays it
// on the speaker.
std::unique_ptr<ve::IVoiceEngine> StartLoopbackCall(std::shared_ptr<platform::audio::Backend> audio) {
  ve::EngineOptions options;
  options.audio = std::move(audio);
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
  return e;
}

// The microphone and the speaker of one engine advance together, one 10 ms tick at a time, so a
// sample's index in the speaker file minus its index in the microphone file is the engine's delay.
// One run: the delay in milliseconds, -1 when the click was not heard. The click comes after the
// playout buffer has seen two seconds of a clean network and let its margin go (a smoke run clicks
// after half a second).
double fileDeviceLatencyMs() {
  std::string mic = tempFile("click.wav"), speaker = tempFile("heard.wav");
  std::vector<int16_t> clickFile(kRate * 5, 0);
  const size_t clickNear = static_cast<size_t>(bench::SmokeOr(kRate / 2, kRate * 7 / 2)), clickAt = clickNear + 37;
  for (size_t i = 0; i < 40; ++i) clickFile[clickAt + i] = 20000;
  writeWav(mic, clickFile);
  platform::audio::BackendConfig config;
  config.kind = platform::audio::BackendConfig::Kind::File;
  config.inputFile = mic;
  config.outputFile = speaker;
  config.loopInput = false;
  auto audio = std::make_shared<platform::audio::FileBackend>(config);
  auto e = StartLoopbackCall(audio);
  waitFor([&] { return audio->samplesWritten() >= clickNear + kRate; });
  e->Terminate();
  e.reset();
  audio.reset();
  auto heard = readWav(speaker);
  std::filesystem::remove(mic);
  std::filesystem::remove(speaker);
  size_t at = 0;
  while (at < heard.size() && std::abs(heard[at]) < 5000) ++at;
  return at < heard.size() ? static_cast<double>(at - clickAt) * 1000.0 / kRate : -1;
}

void BM_OneWayLatency(benchmark::State& state) {
  double totalMs = 0;
  int runs = 0;
  for (auto _ : state) {
    double ms = fileDeviceLatencyMs();
    if (ms >= 0) {
      totalMs += ms;
      ++runs;
    }
  }
  state.counters["latency_ms"] = runs ? totalMs / runs : -1;
}
BENCHMARK(BM_OneWayLatency)->Iterations(bench::SmokeOr(1, 5))->Unit(benchmark::kMillisecond)->UseRealTime();

double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// An engine on the null sound device, bound to 127.0.0.1, initialised.
std::unique_ptr<ve::IVoiceEngine> NullDeviceEngine() {
  platform::audio::BackendConfig config;
  config.kind = platform::audio::BackendConfig::Kind::Null;
  ve::EngineOptions options;
  options.audio = platform::audio::CreateBackend(config);
  options.bindAddress = "127.0.0.1";
  auto e = ve::CreateVoiceEngine(options);
  e->Init();
  return e;
}

// A channel of `codec` that sends to itself, listening, playing and sending.
int LoopedChannel(ve::IVoiceEngine& e, const ve::CodecInst& codec) {
  const int ch = e.CreateChannel();
  e.SetRecPort(ch, 0);
  e.SetSendCodec(ch, codec);
  e.SetRecPayloadType(ch, codec);
  e.SetSendIP(ch, "127.0.0.1");
  e.SetSendPort(ch, e.GetRecPort(ch));
  e.StartListen(ch);
  e.StartPlayout(ch);
  e.StartSend(ch);
  return ch;
}

// Each channel sends to itself: encode, send, receive, jitter buffer, decode and mix, for two seconds (a fifth of
// a second in a smoke run).
// Arguments: channels, codec (0 = PCMA, 1 = G722, 2 = PCMA while the engine runs at 16 kHz for a
// G.722 channel that is set up but silent: the narrowband channels are converted to and from it).
void BM_CpuPerChannel(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  const char* name = state.range(1) == 1 ? "G722" : "PCMA";
  state.SetLabel(state.range(1) == 2 ? "PCMA at 16 kHz" : name);
  auto e = NullDeviceEngine();
  auto c = codec(*e, name);
  if (state.range(1) == 2) e->SetSendCodec(e->CreateChannel(), codec(*e, "G722"));
  for (int i = 0; i < channels; ++i) e->EnableRTCP(LoopedChannel(*e, c), 1);
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    double c0 = processCpuSeconds();
    auto w0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(bench::SmokeOr(std::chrono::milliseconds(200), std::chrono::milliseconds(2000)));
    cpu += processCpuSeconds() - c0;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
  }
  e->Terminate();
  state.counters["cpu_percent_per_channel"] = wall > 0 ? cpu / wall * 100.0 / channels : 0;
}
BENCHMARK(BM_CpuPerChannel)
    ->Args({1, 0})->Args({8, 0})->Args({1, 1})->Args({8, 1})->Args({8, 2})
    ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The call recording's hand-over at the engine's side: one PCMA call sending to itself, as BM_CpuPerChannel runs it,
// with the microphone and speaker mix handed to a stream as the recording of the call (argument 1) or not (0), for
// two seconds (a fifth of a second in a smoke run). Count its instructions with callgrind on
// --benchmark_filter=CallRecording (ve::Engine::tick's inclusive count over its calls is the cost of a tick): unlike
// time, they do not move with the machine's load.
class CountingStream final : public ve::OutStream {
 public:
  bool Write(const void* data, int length) override {
    benchmark::DoNotOptimize(data);
    bytes += length;
    ++pieces;
    return true;
  }
  std::atomic<int64_t> bytes{0}, pieces{0};
};

void BM_CallRecording(benchmark::State& state) {
  const bool recording = state.range(0) != 0;
  state.SetLabel(recording ? "recorded" : "not recorded");
  auto e = NullDeviceEngine();
  LoopedChannel(*e, codec(*e, "PCMA"));
  CountingStream stream;
  ve::CodecInst format{};
  std::strcpy(format.plname, "pcma");
  format.plfreq = 8000;
  if (recording) e->StartRecordingCall(&stream, format);
  for (auto _ : state)
    std::this_thread::sleep_for(bench::SmokeOr(std::chrono::milliseconds(200), std::chrono::milliseconds(2000)));
  if (recording) e->StopRecordingCall();
  e->Terminate();
  state.counters["pieces"] = static_cast<double>(stream.pieces.load());
  state.counters["bytes"] = static_cast<double>(stream.bytes.load());
}
BENCHMARK(BM_CallRecording)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The capture processing of one 20 ms packet, as a call on a sound card runs it: echo cancelling (128 ms tail), the
// noise suppressor and gain control off (the defaults). Arguments: rate, far end (0 silent, 1 talking: noise at
// peaks of -20 dBFS in the speaker, heard back at half strength), frames per call (2: the packet's two frames at
// once, as a wake of a call gives them; 1: one frame at a time). Count its instructions with callgrind or perf stat
// on --benchmark_filter=CaptureProcessing: unlike time, they do not move with the machine's load.
void BM_CaptureProcessing(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const bool talking = state.range(1) != 0;
  const int frames = static_cast<int>(state.range(2));
  state.SetLabel(std::string(talking ? "far end talking" : "far end silent") + (frames == 2 ? ", pairs" : ", single frames"));
  ve::AudioProcessing ap(rate);
  ap.setEcho(true, 128);
  const size_t packet = static_cast<size_t>(ap.frame()) * 2;
  std::vector<int16_t> speaker(packet * 50), mic(packet);
  uint32_t seed = 1;
  for (auto& v : speaker) {
    seed = seed * 1664525u + 1013904223u;
    v = talking ? static_cast<int16_t>(static_cast<int32_t>(seed >> 16) % 6554 - 3277) : 0;
  }
  size_t at = 0;
  for (auto _ : state) {
    const int16_t* far = speaker.data() + at * packet;
    const int16_t* echo = speaker.data() + ((at + 49) % 50) * packet;  // one packet late
    for (size_t i = 0; i < packet; ++i) mic[i] = static_cast<int16_t>(echo[i] / 2);
    for (int f = 0; f < 2; f += frames)
      ap.process(mic.data() + packet / 2 * static_cast<size_t>(f), far + packet / 2 * static_cast<size_t>(f), frames);
    benchmark::DoNotOptimize(mic.data());
    at = (at + 1) % 50;
  }
}
BENCHMARK(BM_CaptureProcessing)->ArgsProduct({{8000, 16000}, {0, 1}, {1, 2}});

// A sound card's 20 ms packet both ways through the bridges between its clock (48 kHz) and the engine's (argument:
// the engine's rate), with the card 100 ppm fast so that the fine stage stretches: the rate conversion a call on a
// card runs every packet. One iteration is one packet; time per 30 s call = 1500 iterations.
void BM_BridgeConversion(benchmark::State& state) {
  using platform::audio::ClockBridge;
  const int rate = static_cast<int>(state.range(0)), device = 48000;
  ClockBridge capture(ClockBridge::Direction::Capture, rate, device, 15);
  ClockBridge playback(ClockBridge::Direction::Playback, rate, device, 15);
  const size_t packet = static_cast<size_t>(rate / 50), period = static_cast<size_t>(device / 100);
  std::vector<int16_t> heard(period), played(period), fromCard(packet), toCard(packet);
  for (size_t i = 0; i < period; ++i) heard[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / device));
  for (size_t i = 0; i < packet; ++i) toCard[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000 * i / rate));
  uint64_t cardSamples = 0, packets = 0;
  for (auto _ : state) {
    // The card's periods due by this packet's end (its clock 100 ppm fast), then the engine's packet.
    ++packets;
    while (cardSamples + period <= static_cast<uint64_t>(static_cast<double>(packets * packet) * device / rate * 1.0001)) {
      capture.fromDevice(heard.data(), period);
      playback.toDevice(played.data(), period);
      cardSamples += period;
    }
    benchmark::DoNotOptimize(capture.read(fromCard.data(), packet));
    playback.write(toCard.data(), packet);
    benchmark::DoNotOptimize(played.data());
  }
}
BENCHMARK(BM_BridgeConversion)->Arg(8000)->Arg(16000);

// A sound card at 48 kHz whose clock runs `ppm` off the engine's, for ten minutes of simulated
// time (20 s in a smoke run): the delay its capture and playback queues (kept at `captureTargetMs` and `playbackTargetMs`)
// add, at the start and at the end. The engine's clock, waking once per 20 ms packet in a call, and the
// card's periods are interleaved as their clocks say.
struct DriftDelay {
  double startMs = 0, endMs = 0, maxMs = 0;
};

DriftDelay simulateDrift(double ppm, int captureTargetMs, int playbackTargetMs) {
  using platform::audio::ClockBridge;
  const int callerRate = 8000, deviceRate = 48000;
  ClockBridge capture(ClockBridge::Direction::Capture, callerRate, deviceRate, captureTargetMs);
  ClockBridge playback(ClockBridge::Direction::Playback, callerRate, deviceRate, playbackTargetMs);
  constexpr int kWakeMs = 20;
  std::vector<int16_t> period(deviceRate * kCardPeriodMs / 1000), tick(callerRate * kWakeMs / 1000);
  for (size_t i = 0; i < period.size(); ++i) period[i] = static_cast<int16_t>(8000 * std::sin(i * 0.13));
  double deviceTime = 0, devicePeriod = kCardPeriodMs / 1000.0 / (1.0 + ppm * 1e-6);
  const long ticks = bench::SmokeOr(20L, 10L * 60) * 1000 / kWakeMs, perSecond = 1000 / kWakeMs;
  double sumStart = 0, sumEnd = 0;
  DriftDelay result;
  for (long t = 0; t < ticks; ++t) {
    while (deviceTime <= t * kWakeMs / 1000.0) {
      capture.fromDevice(period.data(), period.size());
      std::vector<int16_t> out(period.size());
      playback.toDevice(out.data(), out.size());
      deviceTime += devicePeriod;
    }
    capture.read(tick.data(), tick.size());
    playback.write(tick.data(), tick.size());
    double delay = capture.queuedMs() + playback.queuedMs();
    if (t >= 5 * perSecond && t < 15 * perSecond) sumStart += delay;  // seconds 5 to 15
    if (t >= ticks - 10 * perSecond) sumEnd += delay;                  // the last 10 seconds
    if (t >= 5 * perSecond) result.maxMs = std::max(result.maxMs, delay);
  }
  result.startMs = sumStart / static_cast<double>(10 * perSecond);
  result.endMs = sumEnd / static_cast<double>(10 * perSecond);
  return result;
}

// The PortAudio streams as the engine opens them (8 kHz, default devices), on ALSA's null PCM from a
// process-local configuration: the fill each stream keeps against the device's clock, and the latency
// PortAudio reports for the open stream. The null PCM keeps no clock, so nothing here is measured.
struct PortAudioParts {
  bool ok = false;
  double captureTargetMs = 0, playbackTargetMs = 0;
  double inputLatencyMs = 0, outputLatencyMs = 0;
};

PortAudioParts portAudioNullDevice() {
  static const PortAudioParts parts = [] {
    PortAudioParts p;
    const std::string conf = tempFile("asound.conf");
    {
      std::ofstream(conf) << "pcm.!default { type null }\n";
    }
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    {
      platform::audio::PortAudioBackend backend;
      std::string error;
      auto in = backend.ok() ? backend.openInput(-1, kRate, &error) : nullptr;
      auto out = backend.ok() ? backend.openOutput(-1, kRate, &error) : nullptr;
      if (in && out) {
        p.ok = true;
        p.captureTargetMs = in->queueTargetMs();
        p.playbackTargetMs = out->queueTargetMs();
        p.inputLatencyMs = in->deviceLatencyMs();
        p.outputLatencyMs = out->deviceLatencyMs();
      }
    }
    unsetenv("ALSA_CONFIG_PATH");
    std::filesystem::remove(conf);
    return p;
  }();
  return parts;
}

void BM_DeviceDriftDelay(benchmark::State& state) {
  const PortAudioParts pa = portAudioNullDevice();
  if (!pa.ok) {
    state.SkipWithError("PortAudio could not open ALSA's null device");
    return;
  }
  DriftDelay d;
  for (auto _ : state)
    d = simulateDrift(static_cast<double>(state.range(0)), static_cast<int>(pa.captureTargetMs),
                      static_cast<int>(pa.playbackTargetMs));
  state.counters["queues_ms_at_start"] = d.startMs;
  state.counters["queues_ms_after_10min"] = d.endMs;
  state.counters["queues_ms_max"] = d.maxMs;
  state.counters["growth_ms"] = d.endMs - d.startMs;
}
BENCHMARK(BM_DeviceDriftDelay)->Arg(100)->Arg(-100)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One-way latency on the PortAudio path, on ALSA's null PCM after ten minutes of +-100 ppm clock drift.
// The null PCM keeps no clock, so this is NOT a measurement but a sum of parts: the engine's own
// delay (measured on file devices, which add no queue), the capture and playback queues after the
// drift (simulated with the targets the opened streams keep), and the input and output latency
// PortAudio reports for the opened streams.
void BM_PortAudioPathLatency(benchmark::State& state) {
  const PortAudioParts pa = portAudioNullDevice();
  if (!pa.ok) {
    state.SkipWithError("PortAudio could not open ALSA's null device");
    return;
  }
  double engineTotalMs = 0;
  int runs = 0;
  for (auto _ : state) {
    double ms = fileDeviceLatencyMs();
    if (ms >= 0) {
      engineTotalMs += ms;
      ++runs;
    }
  }
  const double engineMs = runs ? engineTotalMs / runs : -1;
  const int captureTarget = static_cast<int>(pa.captureTargetMs), playbackTarget = static_cast<int>(pa.playbackTargetMs);
  const double queuesMs = std::max(simulateDrift(100, captureTarget, playbackTarget).endMs,
                                   simulateDrift(-100, captureTarget, playbackTarget).endMs);
  state.SetLabel("sum of measured, configured and reported parts; not a measurement on a device");
  state.counters["engine_ms_measured_on_file_devices"] = engineMs;
  state.counters["capture_queue_target_ms"] = pa.captureTargetMs;
  state.counters["playback_queue_target_ms"] = pa.playbackTargetMs;
  state.counters["queues_ms_after_10min_drift"] = queuesMs;
  state.counters["portaudio_input_latency_ms"] = pa.inputLatencyMs;
  state.counters["portaudio_output_latency_ms"] = pa.outputLatencyMs;
  state.counters["one_way_sum_ms"] = engineMs + queuesMs + pa.inputLatencyMs + pa.outputLatencyMs;
}
BENCHMARK(BM_PortAudioPathLatency)->Iterations(bench::SmokeOr(1, 5))->Unit(benchmark::kMillisecond)->UseRealTime();

// One-way latency measured on the PortAudio path against a card that keeps a real clock: the
// engine's PortAudio streams (the same code as on a sound card) on a card double whose clock runs
// `ppm` off the machine's for `seconds`. The microphone hears a click every second; the delay from
// the click's sample at the microphone to its sample at the speaker, both counted by the card, is
// the whole path: the card's capture period, the capture queue, the engine (packet, network,
// playout), the playback queue and the card's playback buffer. Drift grows the queues unless they
// are steered: 1000 ppm for 60 s builds the same 60 ms as ten minutes at 100 ppm. A smoke run keeps
// the call for three seconds and times the clicks of the last two.
void BM_ClockedCardLatency(benchmark::State& state) {
  const double ppm = static_cast<double>(state.range(0));
  const int seconds = bench::SmokeOr(3, static_cast<int>(state.range(1)));
  const int settle = bench::SmokeOr(1, 4);  // the first seconds settle the playout margin
  const size_t enough = bench::SmokeOr<size_t>(2, 10), ends = bench::SmokeOr<size_t>(1, 5);
  constexpr int kCardRate = 48000, kClick = 240;
  auto& card = testsupport::ClockedPortAudio::Card();
  auto clickAt = [](int64_t second) { return second * kCardRate + kCardRate / 2; };
  std::vector<double> delays;  // one per click heard, in ms
  int lost = 0;                // clicks not heard (a gap where the click was)
  for (auto _ : state) {
    card.start({kCardRate, kCardRate / 100, ppm}, [&](int64_t n) {
      int64_t into = n - clickAt(n / kCardRate);
      return static_cast<int16_t>(into >= 0 && into < kClick ? 20000 : 0);
    });
    auto e = StartLoopbackCall(std::make_shared<platform::audio::PortAudioBackend>(card.library()));
    waitFor([&] { return card.now() >= static_cast<int64_t>(seconds + 1) * kCardRate; }, std::chrono::seconds(seconds + 30));
    e->Terminate();
    card.stop();
    const auto played = card.played();
    delays.clear();
    lost = 0;
    for (int64_t s = settle; s < seconds; ++s) {
      size_t at = static_cast<size_t>(clickAt(s));
      const size_t end = std::min(played.size(), at + kCardRate / 2);
      while (at < end && std::abs(played[at]) < 5000) ++at;
      if (at < end) delays.push_back(static_cast<double>(static_cast<int64_t>(at) - clickAt(s)) * 1000.0 / kCardRate);
      else
        ++lost;
    }
  }
  if (delays.size() < enough) {
    state.SkipWithError("the clicks were not heard");
    return;
  }
  auto mean = [](auto from, auto to) { return std::accumulate(from, to, 0.0) / static_cast<double>(to - from); };
  const auto n = static_cast<std::ptrdiff_t>(ends);
  const double first = mean(delays.begin(), delays.begin() + n), last = mean(delays.end() - n, delays.end());
  state.SetLabel("measured on a clocked card double through the PortAudio streams");
  state.counters["latency_ms_first_5s"] = first;
  state.counters["latency_ms_last_5s"] = last;
  state.counters["latency_ms_max"] = *std::max_element(delays.begin(), delays.end());
  state.counters["latency_ms_min"] = *std::min_element(delays.begin(), delays.end());
  std::vector<double> sorted = delays;
  std::sort(sorted.begin(), sorted.end());
  state.counters["latency_ms_median"] = sorted[sorted.size() / 2];
  state.counters["growth_ms"] = last - first;
  state.counters["clicks_heard"] = static_cast<double>(delays.size());
  state.counters["clicks_lost"] = lost;
  state.counters["drift_ms_built"] = std::abs(ppm) * 1e-6 * seconds * 1000.0;
}
BENCHMARK(BM_ClockedCardLatency)
    ->Args({100, 20})->Args({-100, 20})->Args({1000, 60})->Args({-1000, 60})
    ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

QUILLET_BENCHMARK_MAIN()
