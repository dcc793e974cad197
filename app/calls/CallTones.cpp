// The desktop form's call tones: the ring tone of an incoming call (looped, or once beside another call), the
// busy tone of a failed call, the ring-back tone of an outgoing one, or silence.
#include <filesystem>

#include "app/desktop/DesktopTexts.h"
#include "app/calls/DesktopCalls.h"
#include "platform/Process.h"

namespace app {

namespace {

bool ToneFileExists(const std::string& File) {
  std::error_code error;
  return !File.empty() && std::filesystem::is_regular_file(File, error);
}

}  // namespace

void TDesktopCalls::UpdateCallTones(bool Start) {
  TQVO_Call* active = host_.FIND_ACTIVE_CALL();
  TQVO_Call* calling = host_.FIND_CALLING_CALL();
  TQVO_Call* delivered = host_.FIND_DELIVERED_CALL();
  TQVO_Call* disconnected = host_.FIND_DISCONNECTED_CALL();
  const std::string folder = ToneFolder.empty() ? platform::ProgramFolder() : ToneFolder;
  std::string tone = folder + "/RingTones/" + (DefaultRingtone ? DefaultRingtone->Value() : "");
  if (delivered != nullptr && ToneFileExists(delivered->Ringtone)) tone = delivered->Ringtone;
  const bool handsetRing = tone.find(":KZT:") != std::string::npos;
  // A ring tone whose file is missing is not handed to the player: it is logged and the ring stays silent.
  auto play = [&](const std::string& File, bool Loop) {
    if (!ToneFileExists(File)) {
      Log(2, "", {"UpdateCallTones", "TONE_MISSING", File});
      return;
    }
    if (PlaySoundFile) PlaySoundFile(File, Loop);
  };

  if (disconnected == nullptr && active == nullptr && delivered != nullptr) {
    if (handsetRing)
      host_.KZT_Ring(1, 0);
    else
      play(tone, true);
    return;
  }
  if (Start) {
    if (!handsetRing) play(tone, false);
    return;
  }
  if (disconnected != nullptr && !disconnected->MediaOpen) {
    const std::string busy = folder + "/busy.wav";
    if (ToneFileExists(busy)) {
      if (PlaySoundFile) PlaySoundFile(busy, true);
    } else if (Library()) {
      Library()->PlayTouchTones(Channel(), "Y", 9);
    }
    return;
  }
  if (calling != nullptr && !calling->MediaOpen) {
    if (Library()) Library()->PlayTouchTones(Channel(), "R", 9);
    return;
  }
  if (PlaySoundFile) PlaySoundFile("", false);
  if (Library()) Library()->PlayTouchTones(Channel(), nullptr, 0);
  host_.KZT_Ring(0, 0);
}

}  // namespace app
