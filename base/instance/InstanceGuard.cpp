#include "base/instance/InstanceGuard.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <thread>
#include <vector>

#include "base/core/LogHook.h"
#include "base/instance/InstanceWake.h"
#include "platform/Process.h"
#include "platform/SharedMemory.h"

namespace base {
namespace {

using Word = std::atomic_ref<uint32_t>;

constexpr uint32_t kHolderMask = 0x3FFFFFFF;
constexpr uint32_t kEndingFlag = 0x40000000;
constexpr uint32_t kRaiseFlag = 0x80000000;
constexpr size_t kMaxNameLength = 200;  // what a shared memory name may hold

bool ProcessAlive(uint32_t pid) { return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

// Alive and not yet ended: a process that ended but was not reaped by its parent (a zombie) runs no more.
bool ProcessRunning(uint32_t pid) {
  if (!ProcessAlive(pid)) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const size_t name = text.rfind(')');  // the state follows the name in parentheses, which may hold anything
  return name == std::string::npos || name + 2 >= text.size() || text[name + 2] != 'Z';
}

// Serialises writing and taking the command line between processes. A holder that died inside is noticed
// (its process id no longer exists) and its hold is taken over, so a crash never blocks the others.
class CommandLineLock {
 public:
  CommandLineLock(InstanceBlock* block, uint32_t pid) : word_(block->Reserved) {
    for (unsigned spins = 0;; ++spins) {
      uint32_t cur = word_.load(std::memory_order_relaxed);
      uint32_t holder = cur & kHolderMask;
      // Nobody holds the section for long: after about two seconds the hold is taken over in any case (the
      // dead holder's process id may have been given to another process meanwhile).
      bool free = holder == 0 || (spins >= 1000 && spins % 256 == 0 && !ProcessAlive(holder)) || spins >= 10000;
      if (free && word_.compare_exchange_weak(cur, (cur & ~kHolderMask) | (pid & kHolderMask),
                                              std::memory_order_acquire))
        return;
      if (spins < 64) continue;
      if (spins < 1000) std::this_thread::yield();
      else std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  ~CommandLineLock() { word_.fetch_and(~kHolderMask, std::memory_order_release); }
  CommandLineLock(const CommandLineLock&) = delete;
  CommandLineLock& operator=(const CommandLineLock&) = delete;

  // The owner that is ending, or 0: the flag of one that no longer runs is cleared.
  uint32_t EndingOwner(InstanceBlock* block, uint32_t self) {
    if (!Ending()) return 0;
    const uint32_t owner = Word(block->OwnerProcessId).load();
    if (owner != 0 && owner != self && ProcessRunning(owner)) return owner;
    SetEnding(false);
    return 0;
  }

  bool Raise() const { return (word_.load(std::memory_order_relaxed) & kRaiseFlag) != 0; }
  void SetRaise(bool on) { Set(kRaiseFlag, on); }
  bool Ending() const { return (word_.load(std::memory_order_relaxed) & kEndingFlag) != 0; }
  void SetEnding(bool on) { Set(kEndingFlag, on); }

 private:
  void Set(uint32_t flag, bool on) {
    if (on) word_.fetch_or(flag, std::memory_order_relaxed);
    else word_.fetch_and(~flag, std::memory_order_relaxed);
  }

  Word word_;
};

// True when the block holds exactly `text` as its command line.
bool HoldsLine(const InstanceBlock* block, const std::string& text) {
  return strnlen(block->CommandLine, sizeof block->CommandLine) == text.size() &&
         std::memcmp(block->CommandLine, text.data(), text.size()) == 0;
}

bool ContainsNoPopup(const std::string& commandLine) {
  std::string lower = commandLine;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower.find("/nopopup") != std::string::npos;
}

}  // namespace

std::string InstanceMappingName(const std::string& programPath) {
  size_t slash = programPath.find_last_of('/');
  std::string file = slash == std::string::npos ? programPath : programPath.substr(slash + 1);
  std::string name = "QelFirst_";
  for (char c : file) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                   c == '-' || c == '.';
    name += allowed ? c : '_';
  }
  if (name.size() > kMaxNameLength) name.resize(kMaxNameLength);
  return name;
}

bool CheckInstanceSwitch(const std::string& commandLine) {
  std::vector<std::string> params = platform::SplitCommandLine(commandLine);
  for (size_t i = 1; i < params.size(); ++i)
    if (params[i] == "-i-" || params[i] == "/i-" || params[i] == "-I-" || params[i] == "/I-") return false;
  return true;
}

std::string CutInstanceCommandLine(const std::string& commandLine) {
  if (commandLine.size() <= kInstanceCommandLineMax) return commandLine;
  size_t end = kInstanceCommandLineMax;
  // The byte after the cut continues a UTF-8 character: drop that character's bytes before the cut too.
  while (end > 0 && (static_cast<unsigned char>(commandLine[end]) & 0xC0) == 0x80) --end;
  return commandLine.substr(0, end);
}

InstanceGuard::InstanceGuard(const std::string& mappingName, const std::string& commandLine,
                             std::chrono::milliseconds handOverWait, std::chrono::milliseconds takeWait)
    : pid_(static_cast<uint32_t>(getpid())) {
  try {
    const uint32_t pid = pid_;
    shm_ = std::make_unique<platform::SharedMemory>(mappingName, sizeof(InstanceBlock), [pid](void* data, size_t) {
      auto* block = static_cast<InstanceBlock*>(data);
      block->Size = kInstanceBlockSize;
      block->OwnerInstance = pid;
      block->OwnerProcessId = pid;
      block->RunningCount = 0;
      block->Version = kInstanceBlockVersion;
    });
  } catch (const std::exception& e) {
    // The program then runs without single-instance protection, and says why (InstanceGuardProblem).
    problem_ = e.what();
    LogMessage(1, "QelFirst", "no instance block: " + problem_);
    return;
  }
  block_ = static_cast<InstanceBlock*>(shm_->Data());
  wakePath_ = InstanceWakePath(mappingName);
  const bool first = shm_->IsFirst();
  Word(block_->RunningCount).fetch_add(1);
  Word(block_->StartCount).fetch_add(1);

  const bool second = !first && CheckInstanceSwitch(commandLine);
  const std::string text = CutInstanceCommandLine(commandLine);
  const auto end = std::chrono::steady_clock::now() + handOverWait;
  bool written = false;
  bool nudged = false;
  for (;;) {
    {
      CommandLineLock lock(block_, pid_);
      // An owner that is ending would leave the line: this start waits for it to end instead.
      if (second && (endingOwner_ = lock.EndingOwner(block_, pid_)) != 0) break;
      // A line still there is the running program's to take; the first start's block holds none of a live one.
      if (first || block_->CommandLine[0] == '\0') {
        std::memcpy(block_->CommandLine, text.data(), text.size());
        block_->CommandLine[text.size()] = '\0';
        // Asked of the window published by now, for this line alone.
        const bool raise = second && Word(block_->OwnerWindow).load() != 0 && !ContainsNoPopup(commandLine);
        lock.SetRaise(raise);
        written = true;
        break;
      }
    }
    if (std::chrono::steady_clock::now() >= end) break;
    // The line before is still there: its start's wake-up may have found nobody listening yet.
    if (!nudged) SendInstanceWake(wakePath_);
    nudged = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The running program takes the line at once. A second start that woke it stays to see that: an owner that
  // begins to end meanwhile takes no more lines, and the line goes back with its start.
  const bool heard = written && !first && SendInstanceWake(wakePath_);
  if (second && heard) {
    const auto until = std::chrono::steady_clock::now() + takeWait;
    for (;;) {
      {
        CommandLineLock lock(block_, pid_);
        if (!HoldsLine(block_, text)) break;  // taken
        if ((endingOwner_ = lock.EndingOwner(block_, pid_)) != 0) {
          block_->CommandLine[0] = '\0';
          lock.SetRaise(false);
          break;
        }
      }
      if (std::chrono::steady_clock::now() >= until) break;  // left to the owner
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  if (first) start_ = Start::First;
  else if (!second) start_ = Start::Additional;
  else if (endingOwner_ != 0) start_ = Start::OwnerEnding;
  else start_ = written ? Start::Second : Start::NotHandedOver;
}

InstanceGuard::~InstanceGuard() {
  listener_.reset();
  if (!block_) return;
  Word running(block_->RunningCount);
  uint32_t count = running.load();
  while (count > 0 && !running.compare_exchange_weak(count, count - 1)) {
  }
  if (count >= 2 && Word(block_->OwnerProcessId).load() == pid_) {
    // Others remain: clear the owner's fields (and its end), the process id last, so the next remaining instance
    // that publishes its window takes over.
    Word(block_->Reserved).fetch_and(~kEndingFlag);
    Word(block_->OwnerWindow).store(0);
    Word(block_->OwnerInstance).store(0);
    uint32_t self = pid_;
    Word(block_->OwnerProcessId).compare_exchange_strong(self, 0);
  }
  block_ = nullptr;
  shm_.reset();
}

void InstanceGuard::SetMainWindow(uint32_t window) {
  if (!block_) return;
  Word ownerWord(block_->OwnerProcessId);
  uint32_t owner = 0;
  bool taken = ownerWord.compare_exchange_strong(owner, pid_);
  // An owner that was killed never gives the block up itself: a surviving instance takes it over.
  if (!taken && owner != pid_ && !ProcessAlive(owner)) taken = ownerWord.compare_exchange_strong(owner, pid_);
  if (!taken && owner != pid_) return;
  if (taken) {
    Word(block_->OwnerInstance).store(pid_);
    Word(block_->Reserved).fetch_and(~kEndingFlag);  // the end of an owner that was killed
  }
  Word(block_->OwnerWindow).store(window);
}

bool InstanceGuard::Listen(std::function<void()> wake) {
  StopListening();
  if (!block_ || wakePath_.empty()) return false;
  listener_ = std::make_unique<InstanceWakeListener>(wakePath_, std::move(wake));
  if (listener_->Running()) return true;
  listener_.reset();
  return false;
}

void InstanceGuard::StopListening() { listener_.reset(); }

void InstanceGuard::MarkEnding() {
  if (!block_) return;
  CommandLineLock lock(block_, pid_);
  if (Word(block_->OwnerProcessId).load() == pid_) lock.SetEnding(true);
}

std::optional<InstanceCommand> InstanceGuard::TakeCommand() {
  if (!block_) return std::nullopt;
  CommandLineLock lock(block_, pid_);
  if (block_->CommandLine[0] == '\0') return std::nullopt;
  // Ending: the line stays for its start to take back.
  if (lock.Ending() && Word(block_->OwnerProcessId).load() == pid_) return std::nullopt;
  InstanceCommand command;
  command.CommandLine.assign(block_->CommandLine, strnlen(block_->CommandLine, sizeof block_->CommandLine));
  command.Raise = lock.Raise();
  block_->CommandLine[0] = '\0';
  lock.SetRaise(false);
  return command;
}

}  // namespace base
