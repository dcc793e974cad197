#pragma once
// The single-instance guard of the main program. Its start-up runs first thing in main(), before any window,
// setting or log file exists: a start that finds the program running hands its command line over, asks the
// running instance to come to the front unless "/nopopup" is given, and ends with kSecondStartExitCode.
// "-i-", "/i-", "-I-" or "/I-" let a further instance run.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/instance/InstanceGuard.h"

namespace base {

// Opens the block named after the running program with the process's command line. A second start ends here:
// with kSecondStartExitCode once its command line is handed over, or with kSecondStartNotHandedOverExitCode and a
// line on stderr when the running program did not take the line before it within `handOverWait`. A start that
// finds the running program ending (InstanceEnding) waits for it to end, up to kOwnerEndWait, and starts then as
// any start does (kSecondStartNotHandedOverExitCode and a line on stderr when it did not end). Later calls do
// nothing. The exit steps run at process exit (or with InstanceGuardShutdown).
void InstanceGuardStartup(std::chrono::milliseconds handOverWait = kHandOverWait,
                          std::chrono::milliseconds takeWait = kTakeWait);
void InstanceGuardShutdown();

// Why this start runs without the guard (its block could not be opened: another start would not be noticed), or
// empty when it runs guarded or the guard has not started.
std::string InstanceGuardProblem();

// CheckInstanceSwitch of the process's own command line.
bool CheckInstanceSwitch();

// Publishes the main window of this process (see InstanceGuard::SetMainWindow); nothing without a block.
void SetInstanceMainWindow(uint32_t Window);

// The command line a start left, if any; nothing without a block, and nothing once the program is ending.
std::optional<InstanceCommand> TakeInstanceCommand();

// The program begins to end and acts on no more command lines: a start from now on waits for it to end and
// starts afresh, and a line already left and not yet taken goes back to its start (InstanceGuard::MarkEnding).
void InstanceEnding();

// Has `wake` called (on a thread of the guard's own) whenever a later start has left a command line, and once at
// once. True when starts will wake it, and without a block (no start hands anything over then); false when the
// caller has to look for lines itself.
bool ListenForInstanceCommands(std::function<void()> wake);
// Once it returns, the wake function is not running and is not called again.
void StopListeningForInstanceCommands();

}  // namespace base
