#include "base/instance/QelFirst.h"

#include <cstdlib>
#include <mutex>

#include "platform/Process.h"
#include "platform/ThreadSafety.h"

namespace base {
namespace {

platform::Mutex gLock;
InstanceGuard* gGuard TS_GUARDED_BY(gLock) = nullptr;
bool gStarted TS_GUARDED_BY(gLock) = false;

}  // namespace

void InstanceGuardStartup() {
  platform::Lock lock(gLock);
  if (gStarted) return;
  gStarted = true;
  const std::string commandLine = platform::CommandLineText();
  gGuard = new InstanceGuard(InstanceMappingName(platform::ProgramPath()), commandLine);
  if (gGuard->Result() == InstanceGuard::Start::Second) {
    // Uncount this start before it ends, so the running instance's count stays true.
    delete gGuard;
    gGuard = nullptr;
    std::_Exit(kSecondStartExitCode);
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

}  // namespace base
