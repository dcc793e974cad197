// Shutdown while the process is busy: eight threads log through the log manager's stop, and threads save, load,
// make and destroy settings variables through the settings manager's shutdown. Also run under ThreadSanitizer
// (scripts/test.d/tsan-shutdown.sh), where any race is a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/log/LogHook.h"
#include "base/log/LogManager.h"
#include "base/settings/IniVariables.h"
#include "platform/registry/Registry.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/WaitUntil.h"

using namespace base;

namespace {

constexpr auto kDeadline = std::chrono::seconds(60);
constexpr int kThreads = 8;

// Every "T<thread>\t<n>\t" line of the log files (split files included), per thread: the numbers seen.
std::map<int, std::vector<int>> LinesPerThread(const std::string& folder) {
  std::map<int, std::vector<int>> seen;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.path().extension() != ".log") continue;
    std::string text = testsupport::ReadFile(entry.path().string());
    for (size_t pos = text.find("\tT"); pos != std::string::npos; pos = text.find("\tT", pos + 1)) {
      size_t tab = text.find('\t', pos + 2);
      size_t end = text.find('\t', tab + 1);
      if (tab == std::string::npos || end == std::string::npos) break;
      seen[std::stoi(text.substr(pos + 2, tab - pos - 2))].push_back(std::stoi(text.substr(tab + 1, end - tab - 1)));
    }
  }
  return seen;
}

}  // namespace

TEST(ShutdownStress, EveryLineLoggedBeforeTheStopReachesTheFile) {
  testsupport::TestEnvironment env;
  const std::string folder = env.makeDir("log");
  auto manager = std::make_unique<TLogManager>(false, TLogManager::Variant::Program, folder + "/Stress.log");
  manager->Initialize(3, "", "");  // lines of level 2 and less also go to the .err file
  manager->Writer()->SetPassIntervalMs(2);

  std::atomic<bool> quit{false};
  std::atomic<int> logged[kThreads];
  for (auto& n : logged) n = 0;
  std::vector<std::thread> threads;
  const std::string pad(120, '.');
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; !quit; ++i) {
        manager->WriteLine("T" + std::to_string(t) + "\t" + std::to_string(i) + "\t" + pad, true, i % 7 ? 5 : 1);
        logged[t].store(i + 1, std::memory_order_release);
      }
    });
  // Everyone is busy and the writer has a backlog when the stop comes.
  ASSERT_TRUE(testsupport::waitUntil(
      [&] {
        for (auto& n : logged)
          if (n < 2000) return false;
        return true;
      },
      kDeadline));
  int beforeStop[kThreads];
  for (int t = 0; t < kThreads; ++t) beforeStop[t] = logged[t].load(std::memory_order_acquire);
  manager->StopOutput();
  // Lines keep coming after the stop: they are dropped and counted, never half written.
  ASSERT_TRUE(testsupport::waitUntil([&] { return manager->DroppedLines() >= 100; }, kDeadline));
  quit = true;
  for (auto& thread : threads) thread.join();

  // Each thread's lines are in the file once each, without a gap, and at least those logged before the stop.
  auto seen = LinesPerThread(folder);
  uint64_t written = 0;
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE("thread " + std::to_string(t));
    std::vector<int>& numbers = seen[t];
    std::sort(numbers.begin(), numbers.end());
    ASSERT_GE(numbers.size(), static_cast<size_t>(beforeStop[t]));
    for (size_t i = 0; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], static_cast<int>(i));
    written += numbers.size();
  }
  uint64_t total = 0;
  for (auto& n : logged) total += static_cast<uint64_t>(n.load());
  EXPECT_EQ(written + manager->DroppedLines(), total);

  // The .err file got every important line that the .log file got.
  size_t important = 0;
  for (auto& [t, numbers] : seen)
    for (int n : numbers) important += n % 7 == 0;
  std::string err;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.path().extension() == ".err") err += testsupport::ReadFile(entry.path().string());
  size_t errLines = 0;
  for (size_t pos = err.find("\tT"); pos != std::string::npos; pos = err.find("\tT", pos + 1)) ++errLines;
  EXPECT_EQ(errLines, important);

  const uint64_t dropped = manager->DroppedLines();
  manager.reset();
  std::string all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.path().extension() == ".log") all += testsupport::ReadFile(entry.path().string());
  EXPECT_NE(all.find(std::to_string(dropped) + " lines logged after the log output had stopped were dropped"),
            std::string::npos);
}

// The process's own managers, as a deliverable ends: threads log through the handler and save, load, make and
// destroy variables while both managers shut down. Nothing races, and no change is lost: the last value each
// thread set is in the store, including values set after the settings manager had gone.
TEST(ShutdownStress, SettingsSavedAndLoadedThroughTheManagersShutdown) {
  testsupport::TestEnvironment env;
  SetRegistryBasePath("\\Software\\QStress");
  SetDefaultLogFilePath(env.makeDir("log") + "/Stress.log");
  LogHook.store(&LogHandler);
  const std::string store = "hkcu\\Software\\QStress";
  tIniFileManager::Instance()->SetStepMs(1);

  std::atomic<bool> quit{false};
  std::atomic<int> rounds[kThreads];
  for (auto& n : rounds) n = 0;
  std::vector<std::unique_ptr<tIniInteger>> own(kThreads);
  std::vector<std::unique_ptr<tIniString>> shared(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    own[t] = std::make_unique<tIniInteger>("Stress\\Own" + std::to_string(t), -1, store);
    shared[t] = std::make_unique<tIniString>("Stress\\Shared", "same", store);
    shared[t]->RefreshInterval = 1;  // reloaded by the manager's thread all the time
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; !quit; ++i) {
        own[t]->SetValue(i);
        LogMessage(5, "Stress", "T" + std::to_string(t) + "\t" + std::to_string(i) + "\t" + shared[t]->Value());
        if (i % 16 == 0) {
          // Made and destroyed again: registers with whichever manager is there, or makes a new one.
          tIniBoolean passing("Stress\\Passing" + std::to_string(t), i % 32 == 0, store);
          passing.SetValue(i % 32 != 0);
        }
        rounds[t].store(i + 1);
      }
    });
  auto allPast = [&](int n) {
    return testsupport::waitUntil(
        [&] {
          for (auto& r : rounds)
            if (r < n) return false;
          return true;
        },
        kDeadline);
  };
  ASSERT_TRUE(allPast(30));
  std::thread logStop([] { LogManagerShutdown(); });
  IniFileManagerShutdown();
  logStop.join();
  int afterShutdown[kThreads];
  for (int t = 0; t < kThreads; ++t) afterShutdown[t] = rounds[t];
  // Changes after the shutdown: saved by the thread that makes them.
  ASSERT_TRUE(testsupport::waitUntil(
      [&] {
        for (int t = 0; t < kThreads; ++t)
          if (rounds[t] < afterShutdown[t] + 20) return false;
        return true;
      },
      kDeadline));
  quit = true;
  for (auto& thread : threads) thread.join();

  for (int t = 0; t < kThreads; ++t) {
    platform::Registry reg(platform::RegRoot::CurrentUser);
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\QStress\\Stress"));
    EXPECT_EQ(reg.ReadString("Own" + std::to_string(t)), std::to_string(own[t]->Value())) << t;
    EXPECT_EQ(own[t]->Value(), rounds[t] - 1);
    EXPECT_EQ(shared[t]->Value(), "same");
  }
  own.clear();
  shared.clear();
  IniFileManagerShutdown();  // the manager that the passing variables made again
  LogHook.store(&DebugLogHook);
}

// The program exits without stopping its log first: the writer's passes read the logging settings, which must
// still be there while the exit handlers run, and the exit must neither crash nor hang.
TEST(ShutdownStress, ExitWithTheProcessLogStillWritingEndsCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testsupport::TestEnvironment env;
  const std::string folder = env.makeDir("exitlog");
  for (int round = 0; round < 20; ++round) {
    EXPECT_EXIT(
        {
          SetDefaultLogFilePath(folder + "/Exit.log");
          auto manager = LogManager();
          if (manager && manager->Writer()) manager->Writer()->SetPassIntervalMs(1);
          manager.reset();
          // Exits at varying points of the writer's first passes.
          const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(250 * round);
          for (int i = 0; std::chrono::steady_clock::now() < end; ++i) LogMessage(0, "EXIT", "line " + std::to_string(i));
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << "round " << round;
  }
}
