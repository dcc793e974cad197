// The SIP channel's audio settings wizard: the media binding's devices and volumes shown, and applied on Finish.
#include <QWidget>

#include "callcontrol/sip/SipChannel.h"
#include "callcontrol/wizard/AudioSettingsForm.h"

namespace callcontrol {

bool TVKR_SIP_Channel::RTP_AUDIO_SOUND_DEVICE_WIZARD(void* Owner) {
  try {
    if (!MediaLibrary) return false;
    TPKRD_RTP_AudioSettingsForm form(static_cast<QWidget*>(Owner));
    form.SpeakerName = MediaLibrary->SpeakerDeviceName();
    form.SpeakerVolume = MediaLibrary->AUDIO_GET_SPEAKER_VOLUME();
    form.MicrophoneName = MediaLibrary->MicrophoneDeviceName();
    form.MicrophoneVolume = MediaLibrary->AUDIO_GET_MICROPHONE_VOLUME();
    if (form.exec() != TPKRD_RTP_AudioSettingsForm::kResultFinish) return false;
    // The names are stored and turned into device indexes, and the engine's devices are set with them.
    MediaLibrary->SET_PROPERTY("PKR_SPEAKER_DEVICE_NAME", form.SpeakerName);
    MediaLibrary->SET_PROPERTY("PKR_MICROPHONE_DEVICE_NAME", form.MicrophoneName);
    MediaLibrary->AUDIO_SET_SPEAKER_VOLUME(form.SpeakerVolume);
    MediaLibrary->AUDIO_SET_MICROPHONE_VOLUME(form.MicrophoneVolume);
    return true;
  } catch (const std::exception& e) {
    LOG(0, "", {"RTP_AUDIO_SOUND_DEVICE_WIZARD", "EXCEPTION", e.what()});
  } catch (...) {
    LOG(0, "", {"RTP_AUDIO_SOUND_DEVICE_WIZARD", "EXCEPTION", "unknown error"});
  }
  return false;
}

}  // namespace callcontrol
