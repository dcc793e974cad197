// The desktop's terminal helpers for the calls (ring, dial tone), the answering machine's ring timer and the
// settings of the calls.
#include <vector>

#include "app/calls/DesktopCalls.h"
#include "app/callbacks/CallbackTargetForm.h"
#include "app/desktop/DesktopTexts.h"
#include "base/Exceptions.h"
#include "base/settings/RegSettings.h"
#include "platform/Process.h"

namespace app {

// The second argument of each setting is the value used while nothing is stored. The default
// ringtone takes it from the text table at this moment.
void TDesktopCalls::CreateSettings() {
  const std::string user = "hkcu" + base::RegistryBasePath();
  VoiceOutDevice = std::make_unique<base::tIniString>("Options\\Voice out device", "", user);
  VoiceInDevice = std::make_unique<base::tIniString>("Options\\Voice in device", "", user);
  AutoAnswerMessage = std::make_unique<base::tIniString>("Call\\Auto answer message", "", user);
  AutoAnswerMessageMru = std::make_unique<base::tIniString>("Call\\Auto answer message MRU", "", user);
  AnsweringMessage = std::make_unique<base::tIniString>("Call\\Answering machine message", "", user);
  AnsweringMessageMru = std::make_unique<base::tIniString>("Call\\Answering machine message MRU", "", user);
  // Text 37 of the main window's text table, the default greeting's file name.
  DefaultAnsweringMessage = platform::ProgramFolder() + "/AnswMessages/Answering_machine.wav";
  DefaultRingtone = std::make_unique<base::tIniString>("Call\\Default ringtone", host_.CallText(48, ""), user);
  TonesEnabled = std::make_unique<base::tIniBoolean>("KZT\\Tones Enabled", true, user);
}

// Without its setting, QVO_ActivateDialTone behaves as if tones were enabled, since it tests the
// pointer first.
void TDesktopCalls::FreeSettings() {
  VoiceOutDevice.reset();
  VoiceInDevice.reset();
  AutoAnswerMessage.reset();
  AutoAnswerMessageMru.reset();
  AnsweringMessage.reset();
  AnsweringMessageMru.reset();
  DefaultRingtone.reset();
  TonesEnabled.reset();
}

void TDesktopCalls::KZT_Ring(int32_t On, int32_t Limit) {
  Log(7, "KZT", {"KZT_Ring", std::to_string(On)});
  {
    // The block ends the lock before the time limit is noted, so the terminals' list is held only
    // while they are told to ring or stop.
    TTerminalList& list = host_.CallTerminals().Terminals;
    const std::vector<TQVO_KZT_Library*> terminals = list.Items();
    platform::Lock guard(list.Lock);
    for (TQVO_KZT_Library* terminal : terminals) {
      if (On != 0)
        terminal->RingOn(On);
      else
        terminal->RingOff();
    }
  }
  // Only the start and length of the limit are stored; nothing here waits for it or stops the
  // ringing. Ringing without a limit, or a stop, also clears one that was running.
  if (On != 0 && Limit != 0) {
    RingStartTick = host_.CallTick();
    if (RingStartTick == 0) RingStartTick = 1;  // 0 means "no limit running"
    RingDuration = static_cast<uint32_t>(Limit);
  } else {
    RingStartTick = 0;
  }
}

void TDesktopCalls::QVO_ActivateDialTone(int32_t Tone) {
  if (TonesEnabled && !TonesEnabled->Value()) return;
  TCallbackTargetForm& target = host_.CallTerminals();
  // Asking again for the tone that is already set changes nothing, so a playing tone is not
  // interrupted.
  if (Tone == target.CurrentTone) return;
  target.CurrentTone = Tone;
  Log(7, "KZT", {"QVO_ActivateDialTone", std::to_string(Tone)});
  const std::vector<TQVO_KZT_Library*> terminals = target.Terminals.Items();
  platform::Lock guard(target.Terminals.Lock);
  for (TQVO_KZT_Library* terminal : terminals) {
    // The old tone goes off first on every terminal. From 0 up, the number is the tone for all of
    // them; -2 gives tone 1 and -3 gives tone 0, but only where the handset is off the hook; -1 is
    // silence.
    terminal->ToneOff();
    if (Tone >= 0)
      terminal->ToneOn(Tone);
    else if (Tone == -2 && terminal->OffHook)
      terminal->ToneOn(1);
    else if (Tone == -3 && terminal->OffHook)
      terminal->ToneOn(0);
    // Any other case: the tone stays off.
    terminal->Tone = Tone;
  }
}

// Gives a value for QVO_ActivateDialTone. FIND_SELECTED_CALL falls back to any call on the tabs,
// so -3 means there is none at all; a call being dialled gives 2, and any other state gives
// silence.
int32_t TDesktopCalls::WantedDialTone() {
  TQVO_Call* selected = host_.FIND_SELECTED_CALL("");
  if (selected == nullptr) return -3;
  return selected->State() == csCalling ? 2 : -1;
}

void TDesktopCalls::QVO_AnsweringMachineTTimer() {
  // With a limit of 3, the first three ticks only count and the fourth answers.
  if (AutoAnswerRingCount < AutoAnswerRingLimit) {
    ++AutoAnswerRingCount;
    return;
  }
  // Stopped before the call is looked up, so the timer also ends when the caller has given up. An
  // ignored call is not found either and is left unanswered.
  QVO_AnsweringMachineT->stop();
  TQVO_Call* call = host_.FIND_DELIVERED_CALL();
  if (call == nullptr) return;
  try {
    call->KeepRecording = true;
    // A copy, since the same id is needed again after answering and must not depend on the record
    // still being there.
    const std::string guid = call->CallGUID();
    host_.ANSWER_CALL(guid, "");
    host_.SetCallMuted(guid, true);
  } catch (...) {
    const std::string kind = base::CurrentExceptionClassName();
    const std::string message = base::CurrentExceptionMessage();
    Log(1, "", {"AnsweringMachineTimer", "EXCEPTION", kind, message});
  }
}

}  // namespace app
