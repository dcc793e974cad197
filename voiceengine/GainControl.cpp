#include "voiceengine/GainControl.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace ve {

namespace {

constexpr double kFramesPerS = 100;
// The noise floor follows a quieter frame quickly and a louder one slowly (2 dB/s): the pauses between words
// bring it down, speech hardly lifts it.
constexpr double kFloorFall = 0.5;
constexpr double kFloorRiseDb = 2.0 / kFramesPerS;
// The speech level follows active frames over about 300 ms: syllables do not move it, a new talker does.
constexpr double kSpeechFollow = 0.03;
// The loudest sample the gain may make (a hair under full scale).
constexpr double kCeiling = 32000.0;

double FromDb(double db) { return std::pow(10.0, db / 20.0); }

}  // namespace

GainControl::GainControl(int frame) : frame_(frame > 0 ? frame : 80) {}

void GainControl::process(int16_t* samples) {
  const int n = frame_;
  double energy = 0;
  int peak = 0;
  for (int i = 0; i < n; ++i) {
    const int s = samples[i];
    energy += static_cast<double>(s) * s;
    peak = std::max(peak, std::abs(s));
  }
  const double levelDb = 10.0 * std::log10(energy / n / (32768.0 * 32768.0) + 1e-12);

  if (!haveFloor_) {
    floorDb_ = levelDb;
    haveFloor_ = true;
  } else if (levelDb < floorDb_) {
    floorDb_ += (levelDb - floorDb_) * kFloorFall;
  } else {
    floorDb_ += std::min(levelDb - floorDb_, kFloorRiseDb);
  }
  const bool speech = levelDb > floorDb_ + kSpeechAboveFloorDb && levelDb > kQuietDbfs;
  if (speech) {
    speechDb_ = haveSpeech_ ? speechDb_ + (levelDb - speechDb_) * kSpeechFollow : levelDb;
    haveSpeech_ = true;
  }

  double gainDb = gainDb_;
  if (haveSpeech_) {
    const double wanted = std::clamp(kTargetDbfs - speechDb_, kMinGainDb, kMaxGainDb);
    // Pauses hold the gain: only speech may raise it; lowering it is always safe.
    if (wanted > gainDb && speech)
      gainDb = std::min(wanted, gainDb + kRiseDbPerS / kFramesPerS);
    else if (wanted < gainDb)
      gainDb = std::max(wanted, gainDb - kFallDbPerS / kFramesPerS);
  }
  double from = FromDb(gainDb_), to = FromDb(gainDb);
  // A frame that the gain would clip takes the gain that just fits it, over the whole frame.
  if (peak > 0 && peak * std::max(from, to) > kCeiling) {
    to = std::min(to, kCeiling / peak);
    from = to;
    gainDb = 20.0 * std::log10(to);
  }
  gainDb_ = gainDb;
  if (from == 1.0 && to == 1.0) return;
  for (int i = 0; i < n; ++i) {
    const double g = from + (to - from) * (i + 1) / n;
    const double v = std::round(samples[i] * g);
    samples[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
  }
}

}  // namespace ve
