// The log-in of the main call-control library, measured from the registration request to the desktop form's
// registered state (VkrLoginState 4, set by the registrar's confirmation event, which also runs the log-in step):
// the real call-control and engine libraries against kamailio on 127.0.0.1, the form made as the program makes
// it. Each iteration loads the library, allocates its channel and registers; only the registration is timed.
// Ten repetitions (one in a smoke run); the median is the figure (goal: under 500 ms). The one-minute load average
// of the machine is reported beside it.
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <fstream>
#include <functional>

#include "AppBenchMain.h"
#include "app/callbacks/LibraryCallbacks.h"
#include "app/desktop/DesktopTexts.h"
#include "app/forms/DesktopForm.h"
#include "app/globals/Globals.h"
#include "platform/Process.h"
#include "platform/registry/Registry.h"
#include "testsupport/AudioAnalysis.h"
#include "testsupport/ChannelPorts.h"
#include "testsupport/Kamailio.h"

namespace {

bool Pump(const std::function<bool()>& condition, int deadlineMs) {
  QElapsedTimer elapsed;
  elapsed.start();
  QTimer wake;
  wake.start(5);
  while (!condition()) {
    if (elapsed.elapsed() > deadlineMs) return condition();
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

void BM_LoginToRegistered(benchmark::State& state) {
  app::TQVO_MainDesktopForm* form = app::DesktopForm;
  char folder[] = "/tmp/app-login-XXXXXX";
  if (form == nullptr || ::mkdtemp(folder) == nullptr) {
    state.SkipWithError("no desktop form or no folder");
    return;
  }
  setenv("QUILLET_LOCAL_IPV4", "127.0.0.1", 1);
  setenv("QUILLET_AUDIO", "file", 1);
  const std::string microphone = std::string(folder) + "/microphone.wav";
  testsupport::WriteWav(microphone, testsupport::Sine(8000, 1000, 0.5, 1.0), 8000);
  setenv("QUILLET_AUDIO_INPUT", microphone.c_str(), 1);
  setenv("QUILLET_AUDIO_OUTPUT", (std::string(folder) + "/speaker.wav").c_str(), 1);
  testsupport::Kamailio kamailio(std::string(folder) + "/kamailio", {{"alice", "alice-secret"}});
  if (!kamailio.waitReady()) {
    state.SkipWithError("kamailio did not start");
    return;
  }
  const std::string registrar = "127.0.0.1:" + std::to_string(kamailio.port());
  const std::string aor = "alice@" + registrar;
  form->Duties().QVO_MiscTimer.stop();
  form->Launch().QVO_StartupTimer->stop();
  form->Login().CreateMonitorLibrary = [] { return app::TQVO_MainDesktopForm::TMonitorLibraryPtr(); };
  app::gSipUsername = app::gLoginUsername = aor;
  const double load = LoadAverage();

  for (auto _ : state) {
    if (!testsupport::AllPortsGiven(testsupport::UseFreeChannelPorts({"VKR_SIP30_OSIP"}))) {
      state.SkipWithError("no SIP port in the machine profile");
      break;
    }
    form->Login().VkrLibrary = std::make_unique<app::TVKR_Library>("VKR_SIP30_OSIP.dll");
    app::TVKR_Library& library = *form->Login().VkrLibrary;
    form->Login().VkrChannel = 0;
    const std::string engine = platform::ProgramFolder() + "/VKRD_SIP.dll";
    if (!library.AllocateChannel(1, form->Login().VkrChannel) ||
        library.SIP_SetProperty(form->Login().VkrChannel, "library_file_name", engine.c_str()) == 0 ||
        library.InitializeHandler(form->Login().VkrChannel, app::MakeHandlerInfo(&app::VKR_EventCallback), 0) == 0) {
      state.SkipWithError("the call-control library did not start");
      break;
    }
    form->Login().LoggedIn = false;
    form->Login().SipRegisterAttempts = 0;
    form->Login().VkrLoginState = app::TQVO_MainDesktopForm::LOGIN_RUNNING;

    const auto start = std::chrono::steady_clock::now();
    form->Login().SipRegistrationId =
        library.SIP_Register(form->Login().VkrChannel, aor, "alice-secret", registrar, "", "", 115);
    const bool registered =
        Pump([&] { return form->Login().VkrLoginState == app::TQVO_MainDesktopForm::LOGIN_REGISTERED; }, 10000);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!registered) {
      state.SkipWithError("not registered within 10 s");
      break;
    }

    library.SIP_UnRegister(form->Login().VkrChannel);
    Pump([] { return false; }, 100);  // the unregistration's events are served
    library.DeAllocateChannel(form->Login().VkrChannel);
    form->Login().VkrChannel = 0;
    form->Login().VkrLibrary.reset();
  }
  if (form->Login().VkrLibrary && form->Login().VkrChannel != 0)
    form->Login().VkrLibrary->DeAllocateChannel(form->Login().VkrChannel);
  form->Login().VkrChannel = 0;
  form->Login().VkrLibrary.reset();
  form->Login().LoggedIn = false;
  state.counters["load1"] = load;
  kamailio.stop();
  std::error_code error;
  std::filesystem::remove_all(folder, error);
}
BENCHMARK(BM_LoginToRegistered)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(bench::SmokeOr(1, 10))
    ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });

}  // namespace

int main(int argc, char** argv) { return bench::RunAppBenchmarks(argc, argv); }
