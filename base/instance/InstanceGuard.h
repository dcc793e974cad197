#pragma once
// One start's hold on the instance block of a program: registering the start, handing its command line to the
// running instance, publishing the main window and taking command lines that later starts left.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/instance/InstanceBlock.h"

namespace platform {
class SharedMemory;
}

namespace base {

class InstanceWakeListener;

// Exit code of a start that found the program running and handed its command line over.
constexpr int kSecondStartExitCode = 13;
// Exit code of a start that found the program running but could not hand its command line over: the running
// program had not taken the one before it within kHandOverWait.
constexpr int kSecondStartNotHandedOverExitCode = 1;

// How long a later start waits for the running program to take the command line an earlier start left. The
// running program takes one as soon as the start wakes it (InstanceWake.h), also while it shows a modal dialog.
constexpr std::chrono::milliseconds kHandOverWait{30000};
// How long a later start whose wake-up a listening program heard stays to see its own line taken: a program that
// begins to end meanwhile leaves the line, and the start takes it back (InstanceGuard::Start::OwnerEnding).
constexpr std::chrono::milliseconds kTakeWait{1000};
// How long a start waits for a program that is ending to end (its log-off has a watchdog of 60 s).
constexpr std::chrono::milliseconds kOwnerEndWait{90000};

// A command line that a start left in the block.
struct InstanceCommand {
  std::string CommandLine;
  bool Raise = false;  // the start asked the running instance to come to the front
};

// "QelFirst_" and the program's file name (without folder) with the letters a-z in upper case. Characters a
// shared memory name cannot hold become '_'.
std::string InstanceMappingName(const std::string& programPath);

// False when a parameter (the program path not counted) is exactly "-i-", "/i-", "-I-" or "/I-".
bool CheckInstanceSwitch(const std::string& commandLine);

// The first kInstanceCommandLineMax bytes of a command line, without a character cut in half.
std::string CutInstanceCommandLine(const std::string& commandLine);

class InstanceGuard {
 public:
  enum class Start {
    Unguarded,      // the block could not be opened: the program runs without the guard
    First,          // no live start held the block: this one owns it
    Additional,     // another start runs, but a switch asked for one more instance
    Second,         // another start runs: this one handed its command line over and must end
    NotHandedOver,  // another start runs but took no command line in time: this one's was not handed over
    OwnerEnding,    // the owner is ending and takes no command line: this one's is not in the block; the start
                    // waits for the owner (EndingOwner) to end and starts again
  };

  // Opens (or creates) the block `mappingName`, counts this start and writes `commandLine` into it. A second
  // start also asks the owner to come to the front when the owner has published a window and the command line
  // has no "/nopopup" in any letter case. The block holds one command line: a later start waits, up to
  // `handOverWait`, until the running program has taken the one before, so that none is lost; only the first
  // start writes at once. A second start that woke a listening owner stays up to `takeWait` to see its line taken;
  // when the owner is ending (MarkEnding), before or meanwhile, the line is not left to it. Never throws.
  InstanceGuard(const std::string& mappingName, const std::string& commandLine,
                std::chrono::milliseconds handOverWait = kHandOverWait,
                std::chrono::milliseconds takeWait = kTakeWait);
  // Uncounts this start; an owner that leaves others running gives the ownership up.
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  Start Result() const { return start_; }
  // The process id of the owner that is ending (OwnerEnding), else 0.
  uint32_t EndingOwner() const { return endingOwner_; }
  // Why the block could not be opened (Unguarded), else empty.
  const std::string& Problem() const { return problem_; }

  // Publishes the main window. Ignored when another live process owns the block; takes the ownership when
  // nobody owns it or its recorded owner no longer runs.
  void SetMainWindow(uint32_t window);

  // Takes the pending command line and clears it, so that each is handled once. Nothing once this process has
  // marked itself ending.
  std::optional<InstanceCommand> TakeCommand();

  // The owner begins to end: it takes no more command lines. A start that comes now, or whose line is still in the
  // block, waits for this process to end and then starts. Nothing unless this process owns the block.
  void MarkEnding();

  // Calls `wake` on a thread of the guard's own whenever a later start has left a command line, and once when
  // the listening starts (for a line left before), until StopListening or the guard's end. Another instance that
  // listens already is stood by for. False without a block or without a wake socket.
  bool Listen(std::function<void()> wake);
  // Once it returns, `wake` is not running and is not called again.
  void StopListening();

 private:
  std::unique_ptr<platform::SharedMemory> shm_;
  InstanceBlock* block_ = nullptr;
  uint32_t pid_ = 0;
  Start start_ = Start::Unguarded;
  uint32_t endingOwner_ = 0;
  std::string problem_;
  std::string wakePath_;
  std::unique_ptr<InstanceWakeListener> listener_;
};

}  // namespace base
