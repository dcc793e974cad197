#include "app/calls/DesktopCalls.h"

#include "app/dialogs/CallForwardingForm.h"
#include "app/dialogs/ConferenceForm.h"
#include "platform/audio/SoundPlayer.h"
#include "ui/controls/Label.h"
#include "ui/core/Application.h"

namespace app {

TDesktopCalls::TDesktopCalls(const TDesktopContext& Context, TDesktopCallsHost& Host, ui::Form& Owner)
    : TDesktopComponent(Context), host_(Host), owner_(Owner) {
  CallHooks.ConferenceDialog = RunConferenceDialog;
  CallHooks.ForwardingDialog = RunForwardingDialog;
  WireCallControls();
  InstallCallDisplay();
  QObject::connect(QVO_AnsweringMachineT, &QTimer::timeout, QVO_AnsweringMachineT,
                   [this] { QVO_AnsweringMachineTTimer(); });
}

TDesktopCalls::~TDesktopCalls() {
  // The timers are the form's controls and may outlive the calls: their ticks end here.
  delete QVO_VolumeTimer;
  delete volumeStepTimer_;
  delete QVO_AnsweringMachineT;
}

void TDesktopCalls::InstallCallDisplay() {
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
}

// Labels show peers' and the directory's texts: plain text, "&" marks no mnemonic.
void TDesktopCalls::SetLabelText(const std::string& Name, const std::string& Text) const {
  if (auto* label = DisplayControl<ui::TLabel>(Name)) label->SetCaption(Text);
}

}  // namespace app
