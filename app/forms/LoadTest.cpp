// The desktop form's load test (how many of its 100 ms timer ticks the message loop served in the last 10 s), the
// warnings of the main window's warning line, and the log of exceptions no handler caught.
#include <algorithm>
#include <cstring>

#include "app/desktop/DesktopTexts.h"
#include "app/forms/DesktopForm.h"
#include "base/Exceptions.h"
#include "base/FormatText.h"
#include "platform/audio/SoundPlayer.h"
#include "ui/core/Application.h"

#include <QDBusConnection>

namespace app {

namespace {

constexpr uint32_t kLoadWindowMs = 10000;
constexpr int32_t kMaxStamps = 100;

int32_t SecondsSince(uint32_t Now, uint32_t Tick) { return Tick == 0 ? 0 : static_cast<int32_t>((Now - Tick) / 1000); }

}  // namespace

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
  Timer_CPUTest.setInterval(100);
  QObject::connect(&Timer_CPUTest, &QTimer::timeout, [this] { ui::Guarded([&] { Timer_CPUTestTimer(); }); });
  ui::Application::SetOnException([this](const std::exception& E) { ApplicationEvents1Exception(E); });
  // The system bus once the form runs, so the form's creation itself logs nothing of it.
  QTimer::singleShot(0, this, [this] {
    if (!SleepWatch) WatchSystemSleep(QDBusConnection::systemBus());
  });
  return true;
}

TQVO_MainDesktopForm::TOnExceptionReset::~TOnExceptionReset() { ui::Application::SetOnException(nullptr); }

void TQVO_MainDesktopForm::ResetCpuTest() {
  CpuTestStart = Now();
  CpuStampCount = 0;
}

void TQVO_MainDesktopForm::Timer_CPUTestTimer() {
  const uint32_t now = Now();
  int32_t expired = 0;
  while (expired < CpuStampCount && now - CpuStamps[expired] >= kLoadWindowMs) ++expired;
  if (expired == 0 && CpuStampCount >= kMaxStamps) expired = 1;
  if (expired > 0) {
    std::memmove(CpuStamps, CpuStamps + expired, sizeof(CpuStamps[0]) * static_cast<size_t>(CpuStampCount - expired));
    CpuStampCount -= expired;
  }
  CpuStamps[CpuStampCount++] = now;
  if (CpuTestStart != 0 && now - CpuTestStart >= kLoadWindowMs) CpuTestStart = 0;
  CpuLoad = CpuTestStart != 0 ? 0 : std::clamp(100 - CpuStampCount, 0, 100);
}

bool TQVO_MainDesktopForm::CurrentWarning(std::string& Text, std::string& Link) {
  const uint32_t now = Now();
  Text.clear();
  Link.clear();
  int32_t best = -2147483647;
  bool result = false;
  TQVO_Warning* warnings[] = {&DiagnosticWarning, &HighLoadWarning, &SipOverdueWarning, &ImOverdueWarning,
                              &ProviderWarning};
  for (TQVO_Warning* warning : warnings) {
    if (warning->StartTick == 0) continue;
    if (now - warning->StartTick >= warning->DurationMs) {
      warning->StartTick = 0;
      continue;
    }
    if (warning->Priority <= best) continue;
    best = warning->Priority;
    Link = warning->Link;
    result = true;
    if (warning == &DiagnosticWarning)
      Text = base::Format("CPU:%d%% SIP:%ds/%ds IM:%ds/%ds %s",
                          {CpuLoad, SecondsSince(now, SipRegisteredTick), SipExpires,
                           SecondsSince(now, ImRegisteredTick), ImExpires,
                           "Test Test Test Test Test Test Test Test Test"});
    else if (warning == &HighLoadWarning)
      Text = base::Format(warning->Text, {CpuLoad});  // a language file's text: only its own placeholders
    else
      Text = warning->Text;
  }
  return result;
}

void TQVO_MainDesktopForm::ApplicationEvents1Exception(const std::exception& E) {
  Log(0, "", {"Application exception", base::ExceptionClassName(E), base::ExceptionMessage(E)});
}

}  // namespace app
