#include "base/instance/QelFirst.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/Process.h"
#include "platform/ThreadSafety.h"

namespace base {
namespace {

platform::Mutex gLock;
InstanceGuard* gGuard TS_GUARDED_BY(gLock) = nullptr;
bool gStarted TS_GUARDED_BY(gLock) = false;

}  // namespace

void InstanceGuardStartup(std::chrono::milliseconds handOverWait) {
  platform::Lock lock(gLock);
  if (gStarted) return;
  gStarted = true;
  const std::string commandLine = platform::CommandLineText();
  gGuard = new InstanceGuard(InstanceMappingName(platform::ProgramPath()), commandLine, handOverWait);
  const InstanceGuard::Start start = gGuard->Result();
  if (start == InstanceGuard::Start::Second || start == InstanceGuard::Start::NotHandedOver) {
    // Uncount this start before it ends, so the running instance's count stays true.
    delete gGuard;
    gGuard = nullptr;
    if (start == InstanceGuard::Start::Second) std::_Exit(kSecondStartExitCode);
    std::fprintf(stderr, "%s is running but has not taken the command line of an earlier start; this one was "
                 "not handed over.\n", std::filesystem::path(platform::ProgramPath()).filename().c_str());
    std::_Exit(kSecondStartNotHandedOverExitCode);
  }
  std::atexit(InstanceGuardShutdown);
}

void InstanceGuardShutdown() {
  platform::Lock lock(gLock);
  delete gGuard;
  gGuard = nullptr;
}

std::string InstanceGuardProblem() {
  platform::Lock lock(gLock);
  return gGuard ? gGuard->Problem() : std::string();
}

bool CheckInstanceSwitch() { return CheckInstanceSwitch(platform::CommandLineText()); }

void SetInstanceMainWindow(uint32_t Window) {
  platform::Lock lock(gLock);
  if (gGuard) gGuard->SetMainWindow(Window);
}

std::optional<InstanceCommand> TakeInstanceCommand() {
  platform::Lock lock(gLock);
  return gGuard ? gGuard->TakeCommand() : std::nullopt;
}

bool ListenForInstanceCommands(std::function<void()> wake) {
  platform::Lock lock(gLock);
  // The wake function never takes this lock: stopping the listener under it cannot wait for itself.
  return gGuard == nullptr || gGuard->Problem().size() > 0 || gGuard->Listen(std::move(wake));
}

void StopListeningForInstanceCommands() {
  platform::Lock lock(gLock);
  if (gGuard) gGuard->StopListening();
}

}  // namespace base
