#include "voiceengine/AudioProcessing.h"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "voiceengine/GainControl.h"

namespace ve {

namespace {
SpeexEchoState* EC(void* p) { return static_cast<SpeexEchoState*>(p); }
SpeexPreprocessState* PP(void* p) { return static_cast<SpeexPreprocessState*>(p); }
}  // namespace

AudioProcessing::AudioProcessing(int rate) : rate_(rate == 16000 ? 16000 : 8000) {}

AudioProcessing::~AudioProcessing() {
  if (pre_) speex_preprocess_state_destroy(PP(pre_));
  if (echo_) speex_echo_state_destroy(EC(echo_));
}

void AudioProcessing::setEcho(bool on, int tailMs) {
  if (echo_) {
    speex_echo_state_destroy(EC(echo_));
    echo_ = nullptr;
  }
  silentFrames_ = 0;
  if (on) {
    const int tail = std::clamp(tailMs, 16, 1024) * rate_ / 1000;
    restFrames_ = std::max((tail + frame() - 1) / frame(), kRestAfterMs / 10);
    echo_ = speex_echo_state_init(frame(), tail);
    int rate = rate_;
    speex_echo_ctl(EC(echo_), SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  }
  rebuildPreprocess();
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

void AudioProcessing::rebuildPreprocess() {
  if (pre_) {
    speex_preprocess_state_destroy(PP(pre_));
    pre_ = nullptr;
  }
  preHasEcho_ = false;
  // The preprocessor runs for noise suppression alone: without it, it suppresses nothing, not even the canceller's
  // residual echo. The gain is ours (GainControl): the preprocessor's own works on the spectrum of every frame,
  // several times the cost of a gain in the time domain.
  if (!ns_) return;
  pre_ = speex_preprocess_state_init(frame(), rate_);
  // Voice activity detection is off in a new state and stays so: its switch prints a warning to stderr
  // whatever it is set to.
  int denoise = 1, off = 0;
  speex_preprocess_ctl(PP(pre_), SPEEX_PREPROCESS_SET_DENOISE, &denoise);
  speex_preprocess_ctl(PP(pre_), SPEEX_PREPROCESS_SET_AGC, &off);
  speex_preprocess_ctl(PP(pre_), SPEEX_PREPROCESS_SET_DEREVERB, &off);
  // With echo cancellation the preprocessor also removes the residual echo.
  attachEcho(echo_ != nullptr);
}

void AudioProcessing::attachEcho(bool on) {
  if (!pre_ || preHasEcho_ == on) return;
  speex_preprocess_ctl(PP(pre_), SPEEX_PREPROCESS_SET_ECHO_STATE, on ? echo_ : nullptr);
  preHasEcho_ = on;
}

void AudioProcessing::process(int16_t* mic, const int16_t* speaker) {
  if (echo_) {
    const int n = frame();
    double power = 0;
    for (int i = 0; i < n; ++i) power += static_cast<double>(speaker[i]) * speaker[i];
    static const double kSilent = 32768.0 * 32768.0 * std::pow(10.0, kSilentSpeakerDbfs / 10);  // mean power
    if (power < kSilent * n) {
      if (silentFrames_ <= restFrames_) ++silentFrames_;
    } else {
      silentFrames_ = 0;
    }
    // Once the far end has been silent for the whole tail, the canceller's history is silence and its estimate of
    // the echo nothing: after kRestAfterMs it rests, keeping its filter, until the far end speaks again (its history
    // is still silence then, as it would have been had it run).
    if (echoResting()) {
      attachEcho(false);
    } else {
      attachEcho(true);
      int16_t out[2 * kFrame];
      speex_echo_cancellation(EC(echo_), mic, speaker, out);
      std::copy(out, out + n, mic);
    }
  }
  if (pre_) speex_preprocess_run(PP(pre_), mic);
  if (gain_) gain_->process(mic);
}

}  // namespace ve
