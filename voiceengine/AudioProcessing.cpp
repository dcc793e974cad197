#include "voiceengine/AudioProcessing.h"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>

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
  if (on) {
    echo_ = speex_echo_state_init(frame(), std::clamp(tailMs, 16, 1024) * rate_ / 1000);
    int rate = rate_;
    speex_echo_ctl(EC(echo_), SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  }
  rebuildPreprocess();
}

void AudioProcessing::configure(bool echo, int tailMs, bool noiseSuppression, bool gainControl) {
  ns_ = noiseSuppression;
  agc_ = gainControl;
  setEcho(echo, tailMs);
}

void AudioProcessing::setNoiseSuppression(bool on) {
  ns_ = on;
  rebuildPreprocess();
}

void AudioProcessing::setGainControl(bool on) {
  agc_ = on;
  rebuildPreprocess();
}

void AudioProcessing::rebuildPreprocess() {
  if (pre_) {
    speex_preprocess_state_destroy(PP(pre_));
    pre_ = nullptr;
  }
  if (!ns_ && !agc_ && !echo_) return;
  pre_ = speex_preprocess_state_init(frame(), rate_);
  // Voice activity detection is off in a new state and stays so: its switch prints a warning to stderr
  // whatever it is set to.
  int denoise = ns_ ? 1 : 0, agc = agc_ ? 1 : 0, off = 0;
  speex_preprocess_ctl(PP(pre_), SPEEX_PREPROCESS_SET_DENOISE, &denoise);
  speex_preprocess_ctl(PP(pre_), SPEEX_PREPROCESS_SET_AGC, &agc);
  speex_preprocess_ctl(PP(pre_), SPEEX_PREPROCESS_SET_DEREVERB, &off);
  if (agc_) {
    float target = 8000;
    speex_preprocess_ctl(PP(pre_), SPEEX_PREPROCESS_SET_AGC_LEVEL, &target);
  }
  // With echo cancellation the preprocessor also removes the residual echo.
  if (echo_) speex_preprocess_ctl(PP(pre_), SPEEX_PREPROCESS_SET_ECHO_STATE, echo_);
}

void AudioProcessing::process(int16_t* mic, const int16_t* speaker) {
  if (echo_) {
    int16_t out[2 * kFrame];
    speex_echo_cancellation(EC(echo_), mic, speaker, out);
    std::copy(out, out + frame(), mic);
  }
  if (pre_) speex_preprocess_run(PP(pre_), mic);
}

}  // namespace ve
