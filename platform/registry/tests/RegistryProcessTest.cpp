// Several writers at once, in threads of one process and in separate processes, lose nothing; the change stamp
// tells a reader whether anyone wrote since it last looked, and the change watch wakes it when someone does.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "platform/registry/Registry.h"
#include "testsupport/TestEnvironment.h"

namespace {

using platform::Registry;
using platform::RegRoot;

constexpr int kValuesPerWriter = 150;

// Writes its own values, each in a fresh object as settings code does; false on any failure.
bool WriteValues(RegRoot root, const std::string& writer) {
  try {
    for (int i = 0; i < kValuesPerWriter; ++i) {
      Registry reg(root);
      if (!reg.OpenKey("\\Software\\Shared\\" + std::string(i % 2 ? "Odd" : "Even"), true)) return false;
      reg.WriteString(writer + "-" + std::to_string(i), std::to_string(i));
      reg.WriteInteger("last-" + writer, i);
    }
    return true;
  } catch (const std::exception& e) {
    fprintf(stderr, "writer %s: %s\n", writer.c_str(), e.what());
    return false;
  }
}

void ExpectAllValues(RegRoot root, const std::vector<std::string>& writers) {
  Registry reg(root);
  for (const auto& writer : writers) {
    for (int i = 0; i < kValuesPerWriter; ++i) {
      ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\Shared\\" + std::string(i % 2 ? "Odd" : "Even")));
      ASSERT_EQ(reg.ReadString(writer + "-" + std::to_string(i)), std::to_string(i)) << writer << " " << i;
    }
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\Shared\\Odd"));
    EXPECT_EQ(reg.ReadInteger("last-" + writer), kValuesPerWriter - 1);
  }
}

TEST(RegistryProcesses, TwoProcessesWritingAtOnceLoseNothing) {
  for (RegRoot root : {RegRoot::CurrentUser, RegRoot::LocalMachine}) {
    testsupport::TestEnvironment env;
    // The store does not exist yet: both processes create it at once.
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    for (const char* writer : {"one", "two"}) {
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        close(gate[1]);
        char c;
        (void)!read(gate[0], &c, 1);  // both start when the parent closes the gate
        _exit(WriteValues(root, writer) ? 0 : 1);
      }
      children.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer failed, status " << status;
    }
    ExpectAllValues(root, {"one", "two"});
  }
}

TEST(RegistryProcesses, ThreadsWritingAtOnceLoseNothing) {
  testsupport::TestEnvironment env;
  std::vector<std::string> writers = {"a", "b", "c", "d"};
  std::vector<std::thread> threads;
  std::vector<char> ok(writers.size(), 0);
  for (size_t i = 0; i < writers.size(); ++i)
    threads.emplace_back([&, i] { ok[i] = WriteValues(RegRoot::CurrentUser, writers[i]); });
  for (auto& t : threads) t.join();
  for (char c : ok) EXPECT_TRUE(c);
  ExpectAllValues(RegRoot::CurrentUser, writers);
}

// Readers in several threads, reading as settings code does while another process writes, each see every write
// that was made before their read began: the queries a read runs are kept prepared from one read to the next, and
// none may keep a view of the store from before.
TEST(RegistryProcesses, ReadersSeeEachWriteOfAnotherProcess) {
  testsupport::TestEnvironment env;
  {
    Registry reg(RegRoot::CurrentUser);
    ASSERT_TRUE(reg.OpenKey("\\Software\\Seen\\Below", true));
    ASSERT_TRUE(reg.OpenKey("\\Software\\Seen", false));
    reg.WriteInteger("round", 0);
  }
  int toWriter[2], toReaders[2];
  ASSERT_EQ(pipe(toWriter), 0);
  ASSERT_EQ(pipe(toReaders), 0);
  constexpr int kRounds = 40;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(toWriter[1]);
    close(toReaders[0]);
    try {
      for (int round = 1; round <= kRounds; ++round) {
        char c;
        if (read(toWriter[0], &c, 1) != 1) _exit(2);
        Registry reg(RegRoot::CurrentUser);
        if (!reg.OpenKey("\\Software\\Seen", false)) _exit(3);
        reg.WriteInteger("round", round);
        reg.WriteString("name" + std::to_string(round), "x");
        if (write(toReaders[1], &c, 1) != 1) _exit(4);
      }
      _exit(0);
    } catch (...) {
      _exit(1);
    }
  }
  close(toWriter[0]);
  close(toReaders[1]);
  // What one reader finds: the round, and every value and key of the key (each a query of its own).
  auto look = [](int& round, size_t& names, size_t& keys) {
    Registry reg(RegRoot::CurrentUser);
    if (!reg.OpenKeyReadOnly("\\Software\\Seen")) return false;
    round = reg.ReadInteger("round");
    names = reg.GetValueNames().size();
    keys = reg.GetKeyNames().size();
    return true;
  };
  for (int round = 1; round <= kRounds; ++round) {
    char c = 'w';
    ASSERT_EQ(write(toWriter[1], &c, 1), 1);
    ASSERT_EQ(read(toReaders[0], &c, 1), 1);
    std::vector<std::future<std::string>> readers;
    for (int r = 0; r < 4; ++r)
      readers.push_back(std::async(std::launch::async, [&look, round] {
        for (int i = 0; i < 10; ++i) {
          int seen = -1;
          size_t names = 0, keys = 0;
          if (!look(seen, names, keys)) return std::string("the key was not found");
          if (seen != round || names != static_cast<size_t>(round) + 1 || keys != 1)
            return "round " + std::to_string(round) + ": read " + std::to_string(seen) + " with " +
                   std::to_string(names) + " values and " + std::to_string(keys) + " keys";
        }
        return std::string();
      }));
    for (auto& reader : readers) ASSERT_EQ(reader.get(), "");
  }
  close(toWriter[1]);
  close(toReaders[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
}

// What changes the stamp and what leaves it: reads leave it; a write of this process, a write of another process,
// the machine store appearing and a store file replaced each change it.
TEST(RegistryProcesses, TheChangeStampMovesWithEveryWriteAndOnlyThen) {
  testsupport::TestEnvironment env;
  auto write = [](RegRoot root, const std::string& name) {
    Registry reg(root);
    ASSERT_TRUE(reg.OpenKey("\\Software\\Stamp", true));
    reg.WriteString(name, "x");
  };
  // A write in a process of its own, waited for.
  auto writeInChild = [](RegRoot root, const std::string& name) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      try {
        Registry reg(root);
        reg.OpenKey("\\Software\\Stamp", true);
        reg.WriteString(name, "x");
        _exit(0);
      } catch (...) {
        _exit(1);
      }
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  };
  write(RegRoot::CurrentUser, "first");
  std::string stamp = platform::RegistryChangeStamp();
  auto changed = [&stamp] {
    const std::string now = platform::RegistryChangeStamp();
    const bool moved = now != stamp;
    stamp = now;
    return moved;
  };
  {
    Registry reg(RegRoot::CurrentUser);
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\Stamp"));
    EXPECT_EQ(reg.ReadString("first"), "x");
  }
  EXPECT_FALSE(changed()) << "a read";

  write(RegRoot::CurrentUser, "second");
  EXPECT_TRUE(changed()) << "a write of this process";
  EXPECT_FALSE(changed());

  writeInChild(RegRoot::CurrentUser, "child");
  EXPECT_TRUE(changed()) << "a write of another process";

  // The machine store appears empty (no tables yet) and another process fills it in place.
  const std::string machine = platform::RegistryFilePath(RegRoot::LocalMachine);
  ASSERT_FALSE(std::filesystem::exists(machine)) << "looking must not make the machine store";
  { std::ofstream touch(machine); }
  EXPECT_TRUE(changed()) << "the machine store appeared";
  EXPECT_FALSE(changed());
  writeInChild(RegRoot::LocalMachine, "machine");
  EXPECT_TRUE(changed()) << "the empty machine store filled by another process";
  EXPECT_FALSE(changed());

  // Another store put in place of the user's (as a restore from a copy does).
  const std::string user = platform::RegistryFilePath(RegRoot::CurrentUser);
  std::filesystem::copy_file(user, user + ".copy");
  std::filesystem::rename(user + ".copy", user);
  EXPECT_TRUE(changed()) << "a replaced store";
}

// A wait on the stores ends with a write of another process and with a store replaced, and lasts its time while
// the stores are only read; Wake ends it from another thread; a wait that leaves the stores aside keeps their
// changes for the next. Forget tells whether a change came since the last Forget, whether a wait saw it or not.
TEST(RegistryProcesses, TheChangeWatchWakesOnWritesAndOnlyOnThem) {
  using Woke = platform::RegistryChangeWatch::Woke;
  testsupport::TestEnvironment env;
  {
    Registry reg(RegRoot::CurrentUser);
    ASSERT_TRUE(reg.OpenKey("\\Software\\Watch", true));
    reg.WriteString("first", "x");
  }
  platform::RegistryChangeWatch watch;
  ASSERT_TRUE(watch.Watching());
  EXPECT_TRUE(watch.Forget()) << "a new watch knows nothing of what came before";
  EXPECT_FALSE(watch.Forget());

  // Reads, in this process and another, on connections old and new.
  const pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    Registry reg(RegRoot::CurrentUser);
    _exit(reg.OpenKeyReadOnly("\\Software\\Watch") && reg.ReadString("first") == "x" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int i = 0; i < 3; ++i) {
    Registry reg(RegRoot::CurrentUser);
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\Watch"));
    EXPECT_EQ(reg.ReadString("first"), "x");
  }
  (void)platform::RegistryChangeStamp();
  EXPECT_EQ(watch.Wait(300), Woke::Timeout) << "reads only";
  EXPECT_FALSE(watch.Forget()) << "reads only";
  {
    Registry reg(RegRoot::CurrentUser);
    ASSERT_TRUE(reg.OpenKey("\\Software\\Watch", true));
    reg.WriteString("unwaited", "x");
  }
  EXPECT_TRUE(watch.Forget()) << "a write no wait saw";
  EXPECT_FALSE(watch.Forget());

  // A write of another process; then a write while a wait leaves the stores aside keeps for the next wait.
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    Registry reg(RegRoot::CurrentUser);
    reg.OpenKey("\\Software\\Watch", true);
    reg.WriteString("child", "x");
    _exit(0);
  }
  EXPECT_EQ(watch.Wait(20000), Woke::Changed) << "a write of another process";
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(watch.Forget()) << "the write the wait saw";
  {
    Registry reg(RegRoot::LocalMachine);
    ASSERT_TRUE(reg.OpenKey("\\Software\\Watch", true));
    reg.WriteString("machine", "x");
  }
  EXPECT_EQ(watch.Wait(100, false), Woke::Timeout) << "the stores left aside";
  EXPECT_EQ(watch.Wait(20000), Woke::Changed) << "the machine store's write, kept";
  watch.Forget();

  // Another store put in place of the user's.
  const std::string user = platform::RegistryFilePath(RegRoot::CurrentUser);
  std::filesystem::copy_file(user, user + ".copy");
  std::filesystem::rename(user + ".copy", user);
  EXPECT_EQ(watch.Wait(20000), Woke::Changed) << "a replaced store";
  EXPECT_TRUE(watch.Forget()) << "a replaced store";

  auto waiting = std::async(std::launch::async, [&] { return watch.Wait(20000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  watch.Wake();
  EXPECT_EQ(waiting.get(), Woke::Woken);
}

// Before the settings folder exists there is nothing to watch: waits last their time, and the first wait after the
// folder was made watches it. When the settings move, Forget takes up the stores in their new folder and tells that
// they may differ.
TEST(RegistryProcesses, TheChangeWatchTakesUpAFolderMadeLaterAndFollowsAMove) {
  testsupport::TestEnvironment env;
  const std::string folder = env.root() + "/later/settings";
  env.setEnv("QUILLET_REGISTRY_DIR", folder);
  platform::RegistryChangeWatch watch;
  EXPECT_FALSE(watch.Watching());
  EXPECT_EQ(watch.Wait(50), platform::RegistryChangeWatch::Woke::Timeout);
  {
    Registry reg(RegRoot::CurrentUser);
    ASSERT_TRUE(reg.OpenKey("\\Software\\Watch", true));
    reg.WriteString("first", "x");
  }
  EXPECT_EQ(watch.Wait(50), platform::RegistryChangeWatch::Woke::Timeout);
  EXPECT_TRUE(watch.Watching());
  {
    Registry reg(RegRoot::CurrentUser);
    ASSERT_TRUE(reg.OpenKey("\\Software\\Watch", true));
    reg.WriteString("second", "x");
  }
  EXPECT_EQ(watch.Wait(20000), platform::RegistryChangeWatch::Woke::Changed);
  EXPECT_TRUE(watch.Forget());
  EXPECT_FALSE(watch.Forget());

  env.setEnv("QUILLET_REGISTRY_DIR", env.makeDir("moved"));
  EXPECT_TRUE(watch.Forget()) << "other stores";
  EXPECT_TRUE(watch.Watching());
  EXPECT_FALSE(watch.Forget());
  {
    Registry reg(RegRoot::CurrentUser);
    ASSERT_TRUE(reg.OpenKey("\\Software\\Watch", true));
    reg.WriteString("moved", "x");
  }
  EXPECT_TRUE(watch.Forget()) << "a write where the stores are now";
}

}  // namespace
