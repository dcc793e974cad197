#pragma once
// Capture processing: echo cancellation against what the speaker played, noise suppression and
// automatic gain control, on 10 ms frames at 8 or 16 kHz.
#include <cstdint>
#include <memory>

namespace ve {

class GainControl;

class AudioProcessing {
 public:
  static constexpr int kFrame = 80;  // 10 ms at 8 kHz
  explicit AudioProcessing(int rate = 8000);
  ~AudioProcessing();
  AudioProcessing(const AudioProcessing&) = delete;
  AudioProcessing& operator=(const AudioProcessing&) = delete;

  // All switches at once (the echo canceller is rebuilt only here).
  void configure(bool echo, int tailMs, bool noiseSuppression, bool gainControl);
  void setEcho(bool on, int tailMs);
  void setNoiseSuppression(bool on);
  void setGainControl(bool on);
  bool echoOn() const { return echo_ != nullptr; }
  bool gainOn() const { return gain_ != nullptr; }
  int rate() const { return rate_; }
  int frame() const { return rate_ / 100; }

  // `mic` is processed in place; `speaker` is the frame played at the same time.
  void process(int16_t* mic, const int16_t* speaker);

  // Below this level (dBFS) a speaker frame is silent: its echo, if any, would be far under a room's own noise.
  static constexpr double kSilentSpeakerDbfs = -60.0;
  // The far end must have been silent this long (and for the whole tail) before the canceller rests: a shorter rest
  // (a gap between words, a lost packet) made it diverge and reset more often on tonal far ends.
  static constexpr int kRestAfterMs = 500;
  // True while the far end has been silent long enough: the canceller rests, its filter kept.
  bool echoResting() const { return echo_ && silentFrames_ > restFrames_; }

 private:
  void rebuildPreprocess();
  void attachEcho(bool on);
  int rate_;
  void* echo_ = nullptr;        // SpeexEchoState*
  void* pre_ = nullptr;         // SpeexPreprocessState*
  bool preHasEcho_ = false;     // the preprocessor is given the canceller's residual echo
  int restFrames_ = 0;          // silent speaker frames before the canceller rests: its tail, kRestAfterMs at least
  int silentFrames_ = 0;        // speaker frames in a row below kSilentSpeakerDbfs
  bool ns_ = false;
  std::unique_ptr<GainControl> gain_;  // while gain control is on
};

}  // namespace ve
