// The desktop form's call display hooks and timer, and the log of exceptions no handler caught.
#include "app/desktop/DesktopTexts.h"
#include "app/forms/DesktopForm.h"
#include "base/Exceptions.h"
#include "platform/audio/SoundPlayer.h"
#include "ui/core/Application.h"

namespace app {

bool TQVO_MainDesktopForm::InstallCallDisplay() {
  CallHooks.RefreshConferencePanel = [this](TQVO_Call& Conference) { RefreshConferencePanel(&Conference); };
  CallHooks.RefreshCallDisplay = [this] { RefreshCallDisplay(); };
  CallHooks.UpdateCallTones = [this](bool Start) { UpdateCallTones(Start); };
  CallHooks.SetupConference = [this](const std::string& Numbers, const std::string& Subject) {
    QVO_SetupConference(Numbers, Subject);
  };
  CallHooks.SetupConferenceAddSubCall = [this](TQVO_Call& Conference, const std::string& CallingParty,
                                               const std::string& CallingSub, const std::string& CalledParty,
                                               const std::string& CalledSub) {
    return QVO_SetupConference_AddSubCall(&Conference, CallingParty, CallingSub, CalledParty, CalledSub);
  };
  LoginStepHooks.ResetCpuTest = [this] { ResetCpuTest(); };
  // Tone files sound through the process's player, whichever the program (or a test) installed.
  PlaySoundFile = [](const std::string& File, bool Loop) {
    using namespace platform::audio;
    ProcessSoundPlayer()->playFile(File, kSoundAsync | (Loop ? kSoundLoop : 0u));
  };
  Timer_UpdateCallTime.setInterval(100);
  Timer_UpdateCallTime.setSingleShot(true);  // armed for the next turn of a shown time after each step
  QObject::connect(&Timer_UpdateCallTime, &QTimer::timeout, [this] {
    ui::Guarded([&] { Timer_UpdateCallTimeTimer(); });
    ScheduleCallTime(CallTimeNextMs());
  });
  Timer_UpdateCallTime.start();
  ui::Application::SetOnException([this](const std::exception& E) { ApplicationEvents1Exception(E); });
  return true;
}

TQVO_MainDesktopForm::TOnExceptionReset::~TOnExceptionReset() { ui::Application::SetOnException(nullptr); }

void TQVO_MainDesktopForm::ApplicationEvents1Exception(const std::exception& E) {
  Log(0, "", {"Application exception", base::ExceptionClassName(E), base::ExceptionMessage(E)});
}

}  // namespace app
