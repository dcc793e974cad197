#pragma once
// Automatic gain control of the microphone, in the time domain on 10 ms frames: the level of speech is followed
// and brought towards kTargetDbfs by a gain that moves slowly (kRiseDbPerS up, kFallDbPerS down), ramped across
// each frame so that it never steps. Frames that are not speech (near the noise floor) leave the gain where it
// is, so pauses do not raise it; a frame that the gain would clip is taken down at once.
#include <cstdint>

namespace ve {

class GainControl {
 public:
  // Speech is brought to about this level (the RMS of its active frames).
  static constexpr double kTargetDbfs = -18.0;
  static constexpr double kMaxGainDb = 30.0;
  static constexpr double kMinGainDb = -12.0;
  static constexpr double kRiseDbPerS = 12.0;
  static constexpr double kFallDbPerS = 40.0;
  // A frame is speech when it stands this far above the noise floor and above kQuietDbfs.
  static constexpr double kSpeechAboveFloorDb = 9.0;
  static constexpr double kQuietDbfs = -60.0;

  // `frame`: the samples in 10 ms (80 or 160).
  explicit GainControl(int frame);

  // Applies the gain to one frame in place.
  void process(int16_t* samples);
  double gainDb() const { return gainDb_; }

 private:
  int frame_;
  double gainDb_ = 0;       // the gain at the end of the last frame
  double floorDb_ = 0;      // the noise floor's estimate
  double speechDb_ = 0;     // the speech level's estimate (before the gain)
  bool haveFloor_ = false;
  bool haveSpeech_ = false;
};

}  // namespace ve
