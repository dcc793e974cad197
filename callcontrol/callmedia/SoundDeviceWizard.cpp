// The media component's audio settings wizard: the media binding's devices and volumes shown, and applied on Finish.
#include <QWidget>

#include "callcontrol/callmedia/MediaComponent.h"
#include "callcontrol/sip/SipChannel.h"
#include "callcontrol/wizard/AudioSettingsForm.h"

namespace callcontrol {

bool TSIP_MediaComponent::RTP_AUDIO_SOUND_DEVICE_WIZARD(void* Owner) {
  try {
    if (!channel_.MediaLibrary) return false;
    TPKRD_RTP_AudioSettingsForm form(static_cast<QWidget*>(Owner));
    form.SpeakerName = channel_.MediaLibrary->SpeakerDeviceName();
    form.SpeakerVolume = channel_.MediaLibrary->AUDIO_GET_SPEAKER_VOLUME();
    form.MicrophoneName = channel_.MediaLibrary->MicrophoneDeviceName();
    form.MicrophoneVolume = channel_.MediaLibrary->AUDIO_GET_MICROPHONE_VOLUME();
    if (form.exec() != TPKRD_RTP_AudioSettingsForm::kResultFinish) return false;
    // The names are stored and turned into device indexes, and the engine's devices are set with them.
    channel_.MediaLibrary->SET_PROPERTY("PKR_SPEAKER_DEVICE_NAME", form.SpeakerName);
    channel_.MediaLibrary->SET_PROPERTY("PKR_MICROPHONE_DEVICE_NAME", form.MicrophoneName);
    channel_.MediaLibrary->AUDIO_SET_SPEAKER_VOLUME(form.SpeakerVolume);
    channel_.MediaLibrary->AUDIO_SET_MICROPHONE_VOLUME(form.MicrophoneVolume);
    return true;
  } catch (const std::exception& e) {
    channel_.LOG(0, "", {"RTP_AUDIO_SOUND_DEVICE_WIZARD", "EXCEPTION", e.what()});
  } catch (...) {
    channel_.LOG(0, "", {"RTP_AUDIO_SOUND_DEVICE_WIZARD", "EXCEPTION", "unknown error"});
  }
  return false;
}

}  // namespace callcontrol
