// The clocked card double as a sound library of its own, for the engine host: built with the sound library's
// name (libportaudio.so.2) and loaded by the host before the engine library, it is what the engine's sound
// devices find when they load that name, so the engine runs its real device path (capture, playback, echo
// cancelling) against a card with a real clock. The microphone hears a steady tone at half scale, as the benchmark's
// file source sends, over a little room noise; what the speaker plays is dropped. The card's clock runs only while a stream is
// open, as a real card's callbacks do.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "platform/ThreadSafety.h"
#include "testsupport/ClockedPortAudio.h"

namespace {

constexpr int kCardRate = 48000;

platform::Mutex g_streamsMu;
int g_streams TS_GUARDED_BY(g_streamsMu) = 0;

const platform::audio::PortAudioLibrary& Table() { return *testsupport::ClockedPortAudio::Card().library(); }

// A 440 Hz tone (as the file source) over a little noise (about -50 dBFS), as a real microphone hears in a room;
// 440 Hz does not repeat every 10 ms frame, as no voice does: a bare tone that does made the echo canceller diverge
// and reset again and again. One second of it, made once and played round: the card's hardware costs the program
// nothing per sample.
void Microphone(int64_t first, int16_t* out, size_t count) {
  static const std::vector<int16_t> second = [] {
    std::vector<int16_t> s(kCardRate);
    uint32_t seed = 1;
    for (size_t i = 0; i < s.size(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      s[i] = static_cast<int16_t>(std::lround(16384.0 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / kCardRate)) +
                                  static_cast<int32_t>(seed >> 24) - 128);
    }
    return s;
  }();
  size_t at = static_cast<size_t>(first % kCardRate);
  while (count > 0) {
    const size_t n = std::min(count, second.size() - at);
    std::copy_n(second.data() + at, n, out);
    out += n;
    count -= n;
    at = 0;
  }
}

}  // namespace

#define CARD_API extern "C" __attribute__((visibility("default")))

CARD_API PaError Pa_Initialize() { return paNoError; }
CARD_API PaError Pa_Terminate() { return paNoError; }
CARD_API const char* Pa_GetErrorText(PaError e) { return Table().GetErrorText(e); }
CARD_API PaDeviceIndex Pa_GetDeviceCount() { return Table().GetDeviceCount(); }
CARD_API const PaDeviceInfo* Pa_GetDeviceInfo(PaDeviceIndex i) { return Table().GetDeviceInfo(i); }
CARD_API PaDeviceIndex Pa_GetDefaultInputDevice() { return Table().GetDefaultInputDevice(); }
CARD_API PaDeviceIndex Pa_GetDefaultOutputDevice() { return Table().GetDefaultOutputDevice(); }
CARD_API const PaStreamInfo* Pa_GetStreamInfo(PaStream* s) { return Table().GetStreamInfo(s); }
CARD_API PaError Pa_StartStream(PaStream* s) { return Table().StartStream(s); }
CARD_API PaError Pa_StopStream(PaStream* s) { return Table().StopStream(s); }

CARD_API PaError Pa_OpenStream(PaStream** s, const PaStreamParameters* in, const PaStreamParameters* out, double rate,
                               unsigned long frames, PaStreamFlags flags, PaStreamCallback* cb, void* user) {
  platform::Lock lock(g_streamsMu);
  auto& card = testsupport::ClockedPortAudio::Card();
  if (g_streams == 0) card.startBlocks({kCardRate, kCardRate / 100, 0, false}, Microphone);
  PaError e = Table().OpenStream(s, in, out, rate, frames, flags, cb, user);
  if (e == paNoError) ++g_streams;
  else if (g_streams == 0) card.stop();
  return e;
}

CARD_API PaError Pa_CloseStream(PaStream* s) {
  platform::Lock lock(g_streamsMu);
  PaError e = Table().CloseStream(s);
  if (e == paNoError && --g_streams == 0) testsupport::ClockedPortAudio::Card().stop();
  return e;
}
