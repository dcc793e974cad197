#pragma once
// Capture processing: echo cancellation against what the speaker played, noise suppression and
// automatic gain control, on 10 ms frames at 8 or 16 kHz. The canceller and the noise suppressor also take two
// frames at once, as a 20 ms block: a call's packet, read from the microphone in one piece. A block costs them
// about two thirds of what its two frames cost one at a time (the canceller's filter is half as many blocks of
// twice the length), so each keeps a filter for each size: pairs where the frames come in pairs, single frames
// otherwise, and a change between them takes up the other filter where it was left.
#include <cstdint>
#include <memory>

namespace ve {

class GainControl;

class AudioProcessing {
 public:
  static constexpr int kFrame = 80;  // 10 ms at 8 kHz
  // The most frames one block holds.
  static constexpr int kMaxBlockFrames = 2;
  explicit AudioProcessing(int rate = 8000);
  ~AudioProcessing();
  AudioProcessing(const AudioProcessing&) = delete;
  AudioProcessing& operator=(const AudioProcessing&) = delete;

  // All switches at once (the echo canceller is rebuilt only here).
  void configure(bool echo, int tailMs, bool noiseSuppression, bool gainControl);
  void setEcho(bool on, int tailMs);
  void setNoiseSuppression(bool on);
  void setGainControl(bool on);
  bool echoOn() const { return echo_; }
  bool gainOn() const { return gain_ != nullptr; }
  int rate() const { return rate_; }
  int frame() const { return rate_ / 100; }

  // `mic` is processed in place; `speaker` is what was played at the same time. Both hold `frames` 10 ms frames
  // one after the other: an even count goes through the canceller and the suppressor in pairs, any other one frame
  // at a time (a stream that came in pairs and single frames by turns would leave both filters behind it).
  void process(int16_t* mic, const int16_t* speaker, int frames = 1);

  // Below this level (dBFS) a speaker frame is silent: its echo, if any, would be far under a room's own noise.
  static constexpr double kSilentSpeakerDbfs = -60.0;
  // The far end must have been silent this long (and for the whole tail) before the canceller rests: a shorter rest
  // (a gap between words, a lost packet) made it diverge and reset more often on tonal far ends.
  static constexpr int kRestAfterMs = 500;
  // True while the far end has been silent long enough: the canceller rests, its filter kept.
  bool echoResting() const { return echo_ && silentFrames_ > restFrames_; }

 private:
  class Block;  // the canceller and the suppressor for one block size
  void rebuildEcho();
  void rebuildPreprocess();
  // Counts the speaker's frame towards the canceller's rest.
  void noteSpeaker(const int16_t* speaker);
  int rate_;
  bool echo_ = false;
  int tailSamples_ = 0;
  bool ns_ = false;
  std::unique_ptr<Block> blocks_[kMaxBlockFrames];  // by frames per block less one; while either is on
  int restFrames_ = 0;          // silent speaker frames before the canceller rests: its tail, kRestAfterMs at least
  int silentFrames_ = 0;        // speaker frames in a row below kSilentSpeakerDbfs
  std::unique_ptr<GainControl> gain_;  // while gain control is on
};

}  // namespace ve
