#include "base/instance/QelFirst.h"

#include <cstdlib>
#include <mutex>

#include "platform/Process.h"

namespace base {
namespace {

std::mutex gLock;
InstanceGuard* gGuard = nullptr;
bool gStarted = false;

}  // namespace

void InstanceGuardStartup() {
  std::lock_guard lock(gLock);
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
  std::lock_guard lock(gLock);
  delete gGuard;
  gGuard = nullptr;
}

bool CheckInstanceSwitch() { return CheckInstanceSwitch(platform::CommandLineText()); }

void SetInstanceMainWindow(uint32_t Window) {
  std::lock_guard lock(gLock);
  if (gGuard) gGuard->SetMainWindow(Window);
}

std::optional<InstanceCommand> TakeInstanceCommand() {
  std::lock_guard lock(gLock);
  return gGuard ? gGuard->TakeCommand() : std::nullopt;
}

}  // namespace base
