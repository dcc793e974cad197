// The program's sound player: the device player on the process's sound devices, with what it cannot play in the
// program's log, also behind the sound events of the base library.
#include "app/startup/Startup.h"
#include "base/log/LogHook.h"
#include "base/sys/AppSound.h"
#include "platform/audio/SoundPlayer.h"

namespace app {

namespace {

void PlayAppSound(const std::string& FileName) {
  try {
    platform::audio::ProcessSoundPlayer()->playFile(FileName, platform::audio::kSoundAsync);
  } catch (const std::exception&) {
    // A sound event never ends what raised it.
  }
}

}  // namespace

void InitSoundUnit() {
  platform::audio::SetProcessSoundPlayer(
      std::make_shared<platform::audio::DeviceSoundPlayer>(nullptr, [](const std::string& Text) {
        base::LogMessage(1, "APP", "SOUND_PLAYER\tWARNING\t" + Text);
      }));
  base::SetAppSoundPlayer(&PlayAppSound);
}

}  // namespace app
