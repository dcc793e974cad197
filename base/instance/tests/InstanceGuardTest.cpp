// Several starts of a small program that runs the guard: the first owns the block, a second start hands its
// command line over and ends with 13, a switch lets another instance run, and a killed owner leaves no block
// that keeps later starts out.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/instance/InstanceGuard.h"
#include "base/instance/InstanceWake.h"
#include "platform/Process.h"
#include "platform/Random.h"
#include "platform/SharedMemory.h"
#include "testsupport/TestEnvironment.h"

extern char** environ;

namespace {

using base::InstanceBlock;

constexpr auto kDeadline = std::chrono::seconds(60);

// One running start of the probe, with pipes to its stdin and stdout.
class Probe {
 public:
  Probe(const std::string& program, const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
    commandLine_ = platform::JoinCommandLine(all);
  }
  ~Probe() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(toChild_);
    close(fromChild_);
  }

  pid_t Pid() const { return pid_; }
  const std::string& CommandLine() const { return commandLine_; }

  // The next line the probe writes; empty when it ended or the deadline passed.
  std::string ReadLine() {
    auto end = std::chrono::steady_clock::now() + kDeadline;
    for (;;) {
      size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd p{fromChild_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      ssize_t n = read(fromChild_, chunk, sizeof chunk);
      if (n <= 0) return {};
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  std::string Ask(const std::string& line) {
    std::string text = line + "\n";
    if (write(toChild_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
    return ReadLine();
  }
  // Waits for the end; the exit code, or -signal when a signal ended it.
  int Wait() {
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1000;
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
  int Quit() {
    Ask("quit");
    return Wait();
  }
  void KillHard() {
    kill(pid_, SIGKILL);
    Wait();
  }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  bool waited_ = false;
  std::string buffer_;
  std::string commandLine_;
};

// Each test runs its own copy of the probe under a unique file name, so the block it uses is its own.
class InstanceGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string id = platform::NewGuidHex().substr(0, 12);
    std::transform(id.begin(), id.end(), id.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    program = env.root() + "/probe_" + id;
    std::filesystem::copy_file(INSTANCE_PROBE, program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    mapping = base::InstanceMappingName(program);
  }
  void TearDown() override {
    unlink(platform::SharedMemory::BlockFilePath(mapping).c_str());
    unlink(base::InstanceWakePath(mapping).c_str());
  }

  // A start that keeps running (the test reads its "ready").
  std::unique_ptr<Probe> StartRunning(const std::vector<std::string>& args = {}) {
    auto probe = std::make_unique<Probe>(program, args);
    EXPECT_EQ(probe->ReadLine(), "ready");
    return probe;
  }
  // A start expected to end on its own; returns its exit code.
  int StartAndWait(const std::vector<std::string>& args = {}) {
    Probe probe(program, args);
    return probe.Wait();
  }

  // A copy of the block as the running starts see it, read without taking part in the guard.
  InstanceBlock Block() {
    InstanceBlock copy{};
    int fd = open(platform::SharedMemory::BlockFilePath(mapping).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      ADD_FAILURE() << "no instance block";
      return copy;
    }
    void* p = mmap(nullptr, sizeof copy, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) {
      ADD_FAILURE() << "cannot map the instance block";
      return copy;
    }
    std::memcpy(&copy, p, sizeof copy);
    munmap(p, sizeof copy);
    return copy;
  }

  testsupport::TestEnvironment env;
  std::string program;
  std::string mapping;
};

TEST_F(InstanceGuardTest, FirstStartOwnsTheBlockAndFindsItsOwnCommandLine) {
  auto owner = StartRunning({"first", "with blank"});
  InstanceBlock b = Block();
  EXPECT_EQ(b.Size, base::kInstanceBlockSize);
  EXPECT_EQ(b.Version, base::kInstanceBlockVersion);
  EXPECT_EQ(b.OwnerProcessId, static_cast<uint32_t>(owner->Pid()));
  EXPECT_NE(b.OwnerInstance, 0u);
  EXPECT_EQ(b.OwnerWindow, 0u);
  EXPECT_EQ(b.RunningCount, 1u);
  EXPECT_EQ(b.StartCount, 1u);
  EXPECT_EQ(owner->Ask("take"), "keep " + owner->CommandLine());
  EXPECT_EQ(owner->Ask("take"), "none");

  struct stat st{};
  int fd = open(platform::SharedMemory::BlockFilePath(mapping).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fstat(fd, &st), 0);
  close(fd);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(owner->Quit(), 0);
}

TEST_F(InstanceGuardTest, SecondStartHandsItsCommandLineOverAndEndsWith13) {
  auto owner = StartRunning();
  owner->Ask("take");
  // Before the owner has published a window, nothing is asked to come to the front.
  Probe early(program, {"early"});
  EXPECT_EQ(early.Wait(), base::kSecondStartExitCode);
  EXPECT_EQ(owner->Ask("take"), "keep " + early.CommandLine());

  ASSERT_EQ(owner->Ask("window 77"), "ok");
  struct Case {
    std::vector<std::string> args;
    bool raise;
  };
  const Case cases[] = {
      {{"0123456"}, true},
      {{"sip://0123456?cmd=add&DN=Ann"}, true},
      {{"/NoPopup", "0123"}, false},
      {{"x/nopopupy"}, false},  // anywhere in the lower-cased command line
  };
  for (const Case& c : cases) {
    Probe second(program, c.args);
    EXPECT_EQ(second.Wait(), base::kSecondStartExitCode) << c.args[0];
    EXPECT_EQ(owner->Ask("take"), (c.raise ? "raise " : "keep ") + second.CommandLine());
    EXPECT_EQ(owner->Ask("take"), "none");
  }
  InstanceBlock b = Block();
  EXPECT_EQ(b.OwnerWindow, 77u);
  EXPECT_EQ(b.OwnerProcessId, static_cast<uint32_t>(owner->Pid()));
  EXPECT_EQ(b.StartCount, 6u);
  EXPECT_EQ(b.RunningCount, 1u);  // the starts that ended are no longer counted
  EXPECT_EQ(owner->Quit(), 0);
}

TEST_F(InstanceGuardTest, LongCommandLineIsCutTo2047Characters) {
  auto owner = StartRunning();
  owner->Ask("take");
  Probe second(program, {std::string(3000, 'n')});
  EXPECT_EQ(second.Wait(), base::kSecondStartExitCode);
  EXPECT_EQ(owner->Ask("take"), "keep " + second.CommandLine().substr(0, 2047));
  EXPECT_EQ(owner->Quit(), 0);
}

// Starts made together wait their turns: each command line reaches the owner whole, none is lost, and every start
// ends with 13 once its line is in the block.
TEST_F(InstanceGuardTest, StartsTogetherHandEveryCommandLineOverWhole) {
  auto owner = StartRunning();
  ASSERT_EQ(owner->Ask("window 5"), "ok");
  owner->Ask("take");
  std::vector<std::unique_ptr<Probe>> starts;
  std::vector<std::string> lines;
  for (char c = 'a'; c < 'a' + 6; ++c) {
    starts.push_back(std::make_unique<Probe>(program, std::vector<std::string>{std::string(1500, c)}));
    lines.push_back("raise " + starts.back()->CommandLine());
  }
  std::vector<std::string> taken;
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (taken.size() < lines.size() && std::chrono::steady_clock::now() < end) {
    const std::string line = owner->Ask("take");
    if (line != "none") taken.push_back(line);
  }
  for (auto& start : starts) EXPECT_EQ(start->Wait(), base::kSecondStartExitCode);
  std::sort(taken.begin(), taken.end());
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(taken, lines);
  EXPECT_EQ(owner->Ask("take"), "none");
  InstanceBlock b = Block();
  EXPECT_EQ(b.StartCount, 7u);
  EXPECT_EQ(b.RunningCount, 1u);
  EXPECT_EQ(owner->Quit(), 0);
}

// A later start whose turn does not come (the owner takes nothing) gives up after its wait: it ends with the
// failure code, and the line before it stays for the owner.
TEST_F(InstanceGuardTest, StartThatCannotHandItsLineOverSaysSoAndLeavesTheEarlierOne) {
  auto owner = StartRunning();
  owner->Ask("take");
  Probe earlier(program, {"earlier"});
  EXPECT_EQ(earlier.Wait(), base::kSecondStartExitCode);
  env.setEnv("INSTANCE_PROBE_WAIT_MS", "300");
  Probe later(program, {"later"});
  EXPECT_EQ(later.Wait(), base::kSecondStartNotHandedOverExitCode);
  EXPECT_EQ(owner->Ask("take"), "keep " + earlier.CommandLine());
  EXPECT_EQ(owner->Ask("take"), "none");
  EXPECT_EQ(Block().RunningCount, 1u);
  EXPECT_EQ(owner->Quit(), 0);
}

TEST_F(InstanceGuardTest, SwitchLetsAnotherInstanceRunAndTakeOverWhenTheOwnerLeaves) {
  auto owner = StartRunning();
  ASSERT_EQ(owner->Ask("window 11"), "ok");
  owner->Ask("take");
  auto extra = StartRunning({"-i-"});
  InstanceBlock b = Block();
  EXPECT_EQ(b.RunningCount, 2u);
  EXPECT_EQ(b.OwnerProcessId, static_cast<uint32_t>(owner->Pid()));
  // The extra instance's command line is in the block too, without a request to come to the front.
  EXPECT_EQ(owner->Ask("take"), "keep " + extra->CommandLine());
  // Publishing a window while another owns the block changes nothing.
  ASSERT_EQ(extra->Ask("window 22"), "ok");
  EXPECT_EQ(Block().OwnerWindow, 11u);

  EXPECT_EQ(owner->Quit(), 0);
  b = Block();
  EXPECT_EQ(b.RunningCount, 1u);
  EXPECT_EQ(b.OwnerProcessId, 0u);
  EXPECT_EQ(b.OwnerInstance, 0u);
  EXPECT_EQ(b.OwnerWindow, 0u);

  ASSERT_EQ(extra->Ask("window 22"), "ok");
  b = Block();
  EXPECT_EQ(b.OwnerProcessId, static_cast<uint32_t>(extra->Pid()));
  EXPECT_NE(b.OwnerInstance, 0u);
  EXPECT_EQ(b.OwnerWindow, 22u);
  Probe second(program, {"dial"});
  EXPECT_EQ(second.Wait(), base::kSecondStartExitCode);
  EXPECT_EQ(extra->Ask("take"), "raise " + second.CommandLine());
  EXPECT_EQ(extra->Quit(), 0);
}

// A listening instance is woken by each later start once its line is in the block, and once when it starts
// listening (for a line left before), without looking for lines. An extra instance that listens too stands by,
// and listens in its place once the first one has ended; the socket of a listener that was killed does not keep
// the next one from listening.
TEST_F(InstanceGuardTest, LaterStartsWakeTheListeningInstance) {
  auto owner = StartRunning();
  ASSERT_EQ(owner->Ask("listen"), "listening");
  EXPECT_EQ(owner->ReadLine(), "woken") << "at once, for a line left before";
  EXPECT_EQ(owner->Ask("take"), "keep " + owner->CommandLine());
  auto extra = StartRunning({"-i-"});
  EXPECT_EQ(owner->ReadLine(), "woken");
  EXPECT_EQ(owner->Ask("take"), "keep " + extra->CommandLine());
  ASSERT_EQ(extra->Ask("listen"), "listening");

  Probe second(program, {"dial"});
  EXPECT_EQ(second.Wait(), base::kSecondStartExitCode);
  EXPECT_EQ(owner->ReadLine(), "woken");
  EXPECT_EQ(owner->Ask("take"), "keep " + second.CommandLine());
  EXPECT_EQ(owner->Quit(), 0);

  EXPECT_EQ(extra->ReadLine(), "woken") << "the extra instance listens now";
  Probe third(program, {"dial2"});
  EXPECT_EQ(third.Wait(), base::kSecondStartExitCode);
  EXPECT_EQ(extra->ReadLine(), "woken");
  EXPECT_EQ(extra->Ask("take"), "keep " + third.CommandLine());
  extra->KillHard();

  auto next = StartRunning();
  ASSERT_EQ(next->Ask("listen"), "listening");
  EXPECT_EQ(next->ReadLine(), "woken");
  EXPECT_EQ(next->Ask("take"), "keep " + next->CommandLine());
  Probe fourth(program, {"dial3"});
  EXPECT_EQ(fourth.Wait(), base::kSecondStartExitCode);
  EXPECT_EQ(next->ReadLine(), "woken");
  EXPECT_EQ(next->Ask("take"), "keep " + fourth.CommandLine());
  EXPECT_EQ(next->Quit(), 0);
}

// A start that finds the program ending hands nothing to it: it waits for the program to end, then becomes the
// program itself, with its own command line for its window; the ending program found no line left.
TEST_F(InstanceGuardTest, StartThatFindsTheProgramEndingWaitsForItsEndAndBecomesTheProgram) {
  auto owner = StartRunning();
  ASSERT_EQ(owner->Ask("window 7"), "ok");
  owner->Ask("take");
  ASSERT_EQ(owner->Ask("ending"), "ok");
  Probe next(program, {"dial"});
  // Its guard has run (the count of starts never goes down): it waits now.
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (Block().StartCount < 2 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(Block().StartCount, 2u);
  EXPECT_EQ(owner->Ask("take"), "none");
  EXPECT_EQ(owner->Quit(), 0);

  EXPECT_EQ(next.ReadLine(), "ready");
  const InstanceBlock b = Block();
  EXPECT_EQ(b.OwnerProcessId, static_cast<uint32_t>(next.Pid()));
  EXPECT_EQ(b.RunningCount, 1u);
  EXPECT_EQ(next.Ask("take"), "keep " + next.CommandLine());
  // It is the program now: a later start hands its line to it.
  ASSERT_EQ(next.Ask("window 8"), "ok");
  Probe later(program, {"again"});
  EXPECT_EQ(later.Wait(), base::kSecondStartExitCode);
  EXPECT_EQ(next.Ask("take"), "raise " + later.CommandLine());
  EXPECT_EQ(next.Quit(), 0);
}

// A line a start left just before the program began to end is not taken any more: the start takes it back, waits
// for the end and becomes the program, its line with it.
TEST_F(InstanceGuardTest, LineLeftAsTheProgramBeginsToEndGoesBackWithItsStart) {
  env.setEnv("INSTANCE_PROBE_TAKE_MS", "30000");  // the start stays until the program takes the line or ends
  auto owner = StartRunning();
  ASSERT_EQ(owner->Ask("listen"), "listening");
  EXPECT_EQ(owner->ReadLine(), "woken");
  EXPECT_EQ(owner->Ask("take"), "keep " + owner->CommandLine());
  Probe next(program, {"dial"});
  EXPECT_EQ(owner->ReadLine(), "woken");  // its line is in the block
  ASSERT_EQ(owner->Ask("ending"), "ok");
  // Gone back with its start: the program that ends takes nothing, and the block holds nothing.
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (Block().CommandLine[0] != '\0' && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(Block().CommandLine[0], '\0');
  EXPECT_EQ(owner->Ask("take"), "none");
  EXPECT_EQ(owner->Quit(), 0);

  EXPECT_EQ(next.ReadLine(), "ready");
  EXPECT_EQ(Block().OwnerProcessId, static_cast<uint32_t>(next.Pid()));
  EXPECT_EQ(next.Ask("take"), "keep " + next.CommandLine());
  EXPECT_EQ(next.Quit(), 0);
}

TEST_F(InstanceGuardTest, SurvivorTakesOverFromAKilledOwner) {
  auto owner = StartRunning();
  ASSERT_EQ(owner->Ask("window 11"), "ok");
  owner->Ask("take");
  auto survivor = StartRunning({"-i-"});
  const uint32_t deadPid = static_cast<uint32_t>(owner->Pid());
  owner->KillHard();  // leaves its process id in the block
  EXPECT_EQ(Block().OwnerProcessId, deadPid);

  ASSERT_EQ(survivor->Ask("window 22"), "ok");
  InstanceBlock b = Block();
  EXPECT_EQ(b.OwnerProcessId, static_cast<uint32_t>(survivor->Pid()));
  EXPECT_EQ(b.OwnerInstance, static_cast<uint32_t>(survivor->Pid()));
  EXPECT_EQ(b.OwnerWindow, 22u);
  survivor->Ask("take");
  Probe second(program, {"dial"});
  EXPECT_EQ(second.Wait(), base::kSecondStartExitCode);
  EXPECT_EQ(survivor->Ask("take"), "raise " + second.CommandLine());
  EXPECT_EQ(survivor->Quit(), 0);
}

TEST_F(InstanceGuardTest, StartAfterTheOwnerWasKilledBecomesTheOwner) {
  auto dead = StartRunning();
  ASSERT_EQ(dead->Ask("window 9"), "ok");
  dead->KillHard();

  auto owner = StartRunning({"again"});
  InstanceBlock b = Block();
  EXPECT_EQ(b.OwnerProcessId, static_cast<uint32_t>(owner->Pid()));
  EXPECT_EQ(b.OwnerWindow, 0u);
  EXPECT_EQ(b.RunningCount, 1u);
  EXPECT_EQ(b.StartCount, 1u);
  EXPECT_EQ(owner->Ask("take"), "keep " + owner->CommandLine());
  EXPECT_EQ(StartAndWait({"next"}), base::kSecondStartExitCode);
  EXPECT_EQ(owner->Quit(), 0);
}

TEST_F(InstanceGuardTest, HoldOnTheCommandLineLeftByAKilledProcessIsTakenOver) {
  auto owner = StartRunning();
  owner->Ask("take");
  // A process that ended while it wrote the command line: its id stays in the hold.
  Probe gone(program, {"-i-"});
  ASSERT_EQ(gone.ReadLine(), "ready");
  EXPECT_EQ(owner->Ask("take"), "keep " + gone.CommandLine());
  const uint32_t deadPid = static_cast<uint32_t>(gone.Pid());
  gone.KillHard();
  int fd = open(platform::SharedMemory::BlockFilePath(mapping).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  void* p = mmap(nullptr, sizeof(InstanceBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  ASSERT_NE(p, MAP_FAILED);
  std::atomic_ref<uint32_t>(static_cast<InstanceBlock*>(p)->Reserved).store(deadPid);
  munmap(p, sizeof(InstanceBlock));

  Probe second(program, {"after"});
  EXPECT_EQ(second.Wait(), base::kSecondStartExitCode);
  EXPECT_EQ(owner->Ask("take"), "keep " + second.CommandLine());
  EXPECT_EQ(owner->Quit(), 0);
}

TEST_F(InstanceGuardTest, WithoutABlockTheProgramRunsUnguarded) {
  // The lock file's place is taken by a folder, so the block cannot be opened.
  std::filesystem::create_directory(platform::SharedMemory::LockFilePath(mapping));
  auto first = StartRunning();
  auto second = StartRunning();
  EXPECT_EQ(first->Ask("take"), "none");
  EXPECT_EQ(second->Ask("window 3"), "ok");
  EXPECT_EQ(first->Quit(), 0);
  EXPECT_EQ(second->Quit(), 0);
}

}  // namespace
