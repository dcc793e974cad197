#include "voiceengine/AudioProcessing.h"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "voiceengine/GainControl.h"

namespace ve {

// The echo canceller and the noise suppressor for blocks of one size.
class AudioProcessing::Block {
 public:
  Block(int samples, int rate) : samples_(samples), rate_(rate) {}
  ~Block() {
    setNoise(false);
    setEcho(false, 0);
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  // A new canceller (none when off). The suppressor goes first (it may hold the old one's residual echo): the
  // caller makes it again.
  void setEcho(bool on, int tailSamples) {
    setNoise(false);
    if (echo_) {
      speex_echo_state_destroy(echo_);
      echo_ = nullptr;
    }
    if (on) {
      echo_ = speex_echo_state_init(samples_, tailSamples);
      int rate = rate_;
      speex_echo_ctl(echo_, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    }
  }

  // The preprocessor runs for noise suppression alone: without it, it suppresses nothing, not even the canceller's
  // residual echo. The gain is ours (GainControl): the preprocessor's own works on the spectrum of every frame,
  // several times the cost of a gain in the time domain.
  void setNoise(bool on) {
    if (pre_) {
      speex_preprocess_state_destroy(pre_);
      pre_ = nullptr;
    }
    preHasEcho_ = false;
    if (!on) return;
    pre_ = speex_preprocess_state_init(samples_, rate_);
    // Voice activity detection is off in a new state and stays so: its switch prints a warning to stderr
    // whatever it is set to.
    int denoise = 1, off = 0;
    speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_DENOISE, &denoise);
    speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_AGC, &off);
    speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_DEREVERB, &off);
    // With echo cancellation the preprocessor also removes the residual echo.
    attachEcho(echo_ != nullptr);
  }

  // One block of `samples_`: cancelled unless the canceller rests, then suppressed.
  void run(int16_t* mic, const int16_t* speaker, bool resting) {
    if (echo_) {
      if (resting) {
        attachEcho(false);
      } else {
        attachEcho(true);
        int16_t out[kMaxBlockFrames * 2 * kFrame];
        speex_echo_cancellation(echo_, mic, speaker, out);
        std::copy(out, out + samples_, mic);
      }
    }
    if (pre_) speex_preprocess_run(pre_, mic);
  }

 private:
  void attachEcho(bool on) {
    if (!pre_ || preHasEcho_ == on) return;
    speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_ECHO_STATE, on ? echo_ : nullptr);
    preHasEcho_ = on;
  }

  const int samples_, rate_;
  SpeexEchoState* echo_ = nullptr;
  SpeexPreprocessState* pre_ = nullptr;
  bool preHasEcho_ = false;  // the preprocessor is given the canceller's residual echo
};

AudioProcessing::AudioProcessing(int rate) : rate_(rate == 16000 ? 16000 : 8000) {}

AudioProcessing::~AudioProcessing() = default;

void AudioProcessing::setEcho(bool on, int tailMs) {
  echo_ = on;
  silentFrames_ = 0;
  if (on) {
    tailSamples_ = std::clamp(tailMs, 16, 1024) * rate_ / 1000;
    restFrames_ = std::max((tailSamples_ + frame() - 1) / frame(), kRestAfterMs / 10);
  }
  rebuildEcho();
}

void AudioProcessing::configure(bool echo, int tailMs, bool noiseSuppression, bool gainControl) {
  ns_ = noiseSuppression;
  setGainControl(gainControl);
  setEcho(echo, tailMs);
}

void AudioProcessing::setNoiseSuppression(bool on) {
  ns_ = on;
  rebuildPreprocess();
}

void AudioProcessing::setGainControl(bool on) {
  if (!on)
    gain_.reset();
  else if (!gain_)
    gain_ = std::make_unique<GainControl>(frame());
}

void AudioProcessing::rebuildEcho() {
  for (int i = 0; i < kMaxBlockFrames; ++i) {
    if (!echo_ && !ns_) {
      blocks_[i].reset();
      continue;
    }
    if (!blocks_[i]) blocks_[i] = std::make_unique<Block>(frame() * (i + 1), rate_);
    blocks_[i]->setEcho(echo_, tailSamples_);
    blocks_[i]->setNoise(ns_);
  }
}

void AudioProcessing::rebuildPreprocess() {
  if (!blocks_[0] || !blocks_[1]) {
    rebuildEcho();
    return;
  }
  if (!echo_ && !ns_) {
    for (auto& block : blocks_) block.reset();
    return;
  }
  for (auto& block : blocks_) block->setNoise(ns_);
}

void AudioProcessing::noteSpeaker(const int16_t* speaker) {
  const int n = frame();
  double power = 0;
  for (int i = 0; i < n; ++i) power += static_cast<double>(speaker[i]) * speaker[i];
  static const double kSilent = 32768.0 * 32768.0 * std::pow(10.0, kSilentSpeakerDbfs / 10);  // mean power
  if (power < kSilent * n) {
    if (silentFrames_ <= restFrames_) ++silentFrames_;
  } else {
    silentFrames_ = 0;
  }
}

void AudioProcessing::process(int16_t* mic, const int16_t* speaker, int frames) {
  const int n = frame();
  const int per = frames % 2 == 0 ? 2 : 1;
  if (Block* block = blocks_[per - 1].get()) {
    for (int at = 0; at + per <= frames; at += per) {
      // Once the far end has been silent for the whole tail, the canceller's history is silence and its estimate of
      // the echo nothing: after kRestAfterMs it rests, keeping its filter, until the far end speaks again (its
      // history is still silence then, as it would have been had it run).
      if (echo_)
        for (int k = 0; k < per; ++k) noteSpeaker(speaker + (at + k) * n);
      block->run(mic + at * n, speaker + at * n, echoResting());
    }
  }
  if (gain_)
    for (int at = 0; at < frames; ++at) gain_->process(mic + at * n);
}

}  // namespace ve
