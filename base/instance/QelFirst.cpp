#include "base/instance/QelFirst.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/Process.h"
#include "platform/SharedMemory.h"
#include "platform/ThreadSafety.h"

namespace base {
namespace {

platform::Mutex gLock;
InstanceGuard* gGuard TS_GUARDED_BY(gLock) = nullptr;
bool gStarted TS_GUARDED_BY(gLock) = false;

// Waits until process `pid`, the block's owner that is ending, has ended or has let go of the block (which nobody
// else holds then); false when `until` passed first.
bool WaitForInstanceEnd(uint32_t pid, const std::string& mapping, std::chrono::steady_clock::time_point until) {
  const int ended = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  bool done = false;
  while (!done) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // The block is let go just before the program returns from main: what follows need not be waited for.
    try {
      done = !platform::SharedMemory::InUse(mapping);
    } catch (const std::exception&) {
      done = true;  // the guard's next start says what is wrong
    }
    if (done) break;
    const int step = static_cast<int>(std::min<int64_t>(left.count(), 20));
    if (ended >= 0) {
      pollfd fd{ended, POLLIN, 0};
      done = poll(&fd, 1, step) > 0;
    } else {
      done = kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
      if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(step));
    }
  }
  if (ended >= 0) close(ended);
  return done;
}

}  // namespace

void InstanceGuardStartup(std::chrono::milliseconds handOverWait, std::chrono::milliseconds takeWait) {
  platform::Lock lock(gLock);
  if (gStarted) return;
  gStarted = true;
  const std::string commandLine = platform::CommandLineText();
  const std::string mapping = InstanceMappingName(platform::ProgramPath());
  const auto endWaitOver = std::chrono::steady_clock::now() + kOwnerEndWait;
  gGuard = new InstanceGuard(mapping, commandLine, handOverWait, takeWait);
  // The running program is ending: this start waits for it to end, then becomes the program (or hands its line
  // to whichever start became it first).
  while (gGuard->Result() == InstanceGuard::Start::OwnerEnding) {
    const uint32_t owner = gGuard->EndingOwner();
    delete gGuard;
    gGuard = nullptr;
    if (!WaitForInstanceEnd(owner, mapping, endWaitOver)) {
      std::fprintf(stderr, "%s is still ending; this start gives up.\n",
                   std::filesystem::path(platform::ProgramPath()).filename().c_str());
      std::_Exit(kSecondStartNotHandedOverExitCode);
    }
    gGuard = new InstanceGuard(mapping, commandLine, handOverWait, takeWait);
  }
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

void InstanceEnding() {
  platform::Lock lock(gLock);
  if (gGuard) gGuard->MarkEnding();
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
