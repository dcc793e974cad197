// The clocked card double as a sound library of its own, for the engine host: built with the sound library's
// name (libportaudio.so.2) and loaded by the host before the engine library, it is what the engine's sound
// devices find when they load that name, so the engine runs its real device path (capture, playback, echo
// cancelling) against a card with a real clock. The microphone hears a steady tone at half scale, as the benchmark's
// file source sends, over a little room noise; what the speaker plays is dropped. The card's clock runs only while a stream is
// open, as a real card's callbacks do.
#include <array>
#include <cmath>
#include <mutex>

#include "platform/ThreadSafety.h"
#include "testsupport/ClockedPortAudio.h"

namespace {

constexpr int kCardRate = 48000;

platform::Mutex g_streamsMu;
int g_streams TS_GUARDED_BY(g_streamsMu) = 0;

const platform::audio::PortAudioLibrary& Table() { return *testsupport::ClockedPortAudio::Card().library(); }

// A 440 Hz tone (as the file source), from a table by phase; 440 Hz does not repeat every 10 ms frame, as no voice
// does: a bare tone that does made the echo canceller diverge and reset again and again. A little noise under it
// (about -50 dBFS), as a real microphone hears in a room.
int16_t Tone(int64_t) {
  static const auto table = [] {
    std::array<int16_t, 1024> t{};
    for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<int16_t>(std::lround(16384.0 * std::sin(2 * M_PI * i / 1024.0)));
    return t;
  }();
  static uint32_t phase = 0, seed = 1;  // the card's thread only
  phase += static_cast<uint32_t>(440.0 / kCardRate * 4294967296.0);
  seed = seed * 1664525u + 1013904223u;
  return static_cast<int16_t>(table[phase >> 22] + static_cast<int32_t>(seed >> 24) - 128);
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
  if (g_streams == 0) card.start({kCardRate, kCardRate / 100, 0, false}, Tone);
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
