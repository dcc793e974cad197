// The log manager with a temporary data folder and an injected clock: day folders, .err routing, split files,
// guards, deletion of old logs, module levels, syslog, bursts from several threads and shutdown.
#include <gtest/gtest.h>

#include <fstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "base/SysUtils.h"
#include "base/log/LogHook.h"
#include "base/log/LogManager.h"
#include "base/settings/RegSettings.h"
#include "base/sys/SysClock.h"
#include "base/sys/SysPaths.h"
#include "platform/Process.h"
#include "platform/registry/RegIniFile.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/WaitUntil.h"

using namespace base;
namespace fs = std::filesystem;

namespace {

constexpr auto kDeadline = std::chrono::seconds(30);
constexpr double kMs = 1.0 / 86400000.0;

std::atomic<uint32_t> gTick{100000};
std::atomic<double> gNow{0};
std::atomic<uint64_t> gTickReads{0};
uint32_t TestTick() {
  ++gTickReads;
  return gTick.load();
}

TDateTime TestNow() { return gNow.load(); }

// A condition for waitUntil: true once nothing has read the test's tick clock for `quiet`, as the writer does as it
// ends a pass and before it sleeps.
std::function<bool()> TickClockUnread(std::chrono::milliseconds quiet) {
  return [quiet, seen = gTickReads.load(), since = std::chrono::steady_clock::now()]() mutable {
    const uint64_t now = gTickReads.load();
    if (now != seen) {
      seen = now;
      since = std::chrono::steady_clock::now();
      return false;
    }
    return std::chrono::steady_clock::now() - since >= quiet;
  };
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size())) ++n;
  return n;
}

class LogManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gTick = 100000;
    gNow = EncodeDateTime(2026, 1, 5, 8, 3, 7, 250);
    SetClockSources(&TestTick, &TestNow);
    SetRegistryBasePath("\\Software\\QLogTest");
    logs = env.makeDir("data/log") + "/";
    base = logs + "Quillet.log";
  }
  void TearDown() override { SetClockSources(nullptr, nullptr); }

  void advance(uint32_t ms) {
    gTick += ms;
    gNow = gNow + ms * kMs;
  }
  void setLogging(const std::string& name, const std::string& value) {
    platform::RegIniFile(platform::RegRoot::LocalMachine, "Software\\QLogTest").WriteString("Logging", name, value);
  }
  std::string logging(const std::string& name) {
    return platform::RegIniFile(platform::RegRoot::LocalMachine, "Software\\QLogTest")
        .ReadString("Logging", name, "<missing>");
  }
  std::unique_ptr<TLogManager> make() {
    auto m = std::make_unique<TLogManager>(false, TLogManager::Variant::Program, base);
    m->Writer()->SetPassIntervalMs(5);
    return m;
  }
  std::string day(const char* folder, const char* file = "Quillet.log") {
    return testsupport::ReadFile(logs + folder + "/" + file);
  }

  testsupport::TestEnvironment env;
  std::string logs, base;
};

}  // namespace

TEST_F(LogManagerTest, LinesLandInTheDayFolderAndImportantOnesInTheErrFile) {
  auto m = make();
  m->Initialize(TLogMode::Steady, "", "Quillet 1.0\r\nOS: test");
  m->WriteLine("Mod\tfirst", true, 1);
  m->WriteLine("Mod\tsecond", true, 5);
  m->WriteLine("", true, 5);
  const std::string tid = Format("$%08X", platform::CurrentThreadId());
  const std::string expected = "Quillet 1.0\r\nOS: test\r\n2026-01-05 08:03:07.250\t" + tid +
                               "\t1\tMod\tfirst\r\n2026-01-05 08:03:07.250\t" + tid + "\t5\tMod\tsecond\r\n\r\n";
  ASSERT_TRUE(testsupport::waitUntil([&] { return day("Log-20260105") == expected; }, kDeadline))
      << day("Log-20260105");
  // The writer writes the .err file after the .log file in its pass: wait for it in turn.
  const std::string expectedErr = "Quillet 1.0\r\nOS: test\r\n2026-01-05 08:03:07.250\t" + tid + "\t1\tMod\tfirst\r\n";
  ASSERT_TRUE(testsupport::waitUntil([&] { return day("Log-20260105", "Quillet.err") == expectedErr; }, kDeadline))
      << day("Log-20260105", "Quillet.err");
  EXPECT_EQ(fs::status(logs + "Log-20260105/Quillet.log").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // After midnight the next line goes to the new day's folder, with the header again.
  gNow = EncodeDateTime(2026, 1, 6, 0, 0, 0, 5);
  advance(1000);
  m->WriteLine("Mod\tnew day", true, 5);
  EXPECT_EQ(m->GetLogFileName(), logs + "Log-20260106/Quillet.log");
  ASSERT_TRUE(testsupport::waitUntil([&] { return Count(day("Log-20260106"), "new day") == 1; }, kDeadline));
  EXPECT_EQ(day("Log-20260106").rfind("Quillet 1.0\r\n", 0), 0u);
  EXPECT_EQ(Count(day("Log-20260105"), "new day"), 0u);
}

TEST_F(LogManagerTest, SplitFilesAtTheSizeLimit) {
  setLogging("MaxSingleFileMB", "1");
  auto m = make();
  const std::string line(1000, 'x');
  for (int i = 0; i < 1600; ++i) m->WriteLine(line, false, 5);  // 1.6 MB
  ASSERT_TRUE(testsupport::waitUntil([&] { return m->Writer()->BuffersEmpty(); }, kDeadline));
  m->StopOutput();
  const auto first = fs::file_size(logs + "Log-20260105/Quillet.log");
  const auto second = fs::file_size(logs + "Log-20260105/Quillet[2].log");
  EXPECT_GE(first, 1048576u);
  EXPECT_EQ(first + second, 1600000u);
  EXPECT_FALSE(fs::exists(logs + "Log-20260105/Quillet[3].log"));
}

TEST_F(LogManagerTest, SizeGuardDiscardsOnceThenResumes) {
  setLogging("MaxTotalLogMB", "1");
  auto m = make();
  const std::string line(1000, 'y');
  for (int i = 0; i < 1100; ++i) m->WriteLine(line, false, 5);
  ASSERT_TRUE(testsupport::waitUntil([&] { return m->Writer()->BuffersEmpty(); }, kDeadline));
  m->WriteLine("over the limit\r\n", false, 5);  // the next pass finds the files too large
  const std::string notice = "discarding all messages because the size of LOG file(s) are larger than 1MB.";
  ASSERT_TRUE(testsupport::waitUntil([&] { return m->Writer()->SizeLimited(); }, kDeadline));
  ASSERT_TRUE(testsupport::waitUntil([&] { return Count(day("Log-20260105"), notice) == 1; }, kDeadline));
  m->WriteLine("dropped while discarding\r\n", false, 5);

  setLogging("MaxTotalLogMB", "512");
  m->ReadSizeLimits();
  ASSERT_TRUE(testsupport::waitUntil(
      [&] { return Count(day("Log-20260105"), "Log-manager is resuming updates to the file.") == 1; }, kDeadline));
  m->WriteLine("kept again\r\n", false, 5);
  m->StopOutput();
  const std::string text = day("Log-20260105");
  EXPECT_EQ(Count(text, notice), 1u);
  EXPECT_EQ(Count(text, "dropped while discarding"), 0u);
  EXPECT_EQ(Count(text, "kept again"), 1u);
}

TEST_F(LogManagerTest, DiskGuardSuspendsAndResumes) {
  auto m = make();
  m->SetMinFreeDiskSpace(int64_t{1} << 60);
  m->WriteLine("held back", true, 5);
  const std::string suspend = "Log-manager is suspending updates to the disk because the disk where LOG files are "
                              "located has less than 1099511627776MB free space.";
  ASSERT_TRUE(testsupport::waitUntil([&] { return Count(day("Log-20260105"), suspend) == 1; }, kDeadline));
  EXPECT_TRUE(m->Writer()->DiskLow());
  m->SetMinFreeDiskSpace(0);
  advance(5000);
  ASSERT_TRUE(testsupport::waitUntil([&] { return !m->Writer()->DiskLow(); }, kDeadline));
  m->StopOutput();
  const std::string text = day("Log-20260105");
  EXPECT_EQ(Count(text, "held back"), 1u);
  EXPECT_EQ(Count(text, "Log-manager is resuming updates to the disk."), 1u);
}

TEST_F(LogManagerTest, OldDayFoldersAreDeletedByAge) {
  auto write = [&](const std::string& rel) { env.writeFile("data/log/" + rel, "x"); };
  write("Log-20251220/Quillet.log");
  write("Log-20251220/Quillet[2].log");
  write("Log-20251220/Quillet.err");
  write("Log-20251221/Quillet.log");
  write("Log-20251221/notes.txt");  // someone else's file: the folder stays
  write("Log-20251222/Other.log");  // not ours: left alone
  write("Log-20260101/Quillet.log");  // 4 days old
  auto m = make();
  m->LimitAge(8);
  advance(60000);  // the first run is due 15 s after creation
  m->DeleteOldLogs();
  EXPECT_FALSE(fs::exists(logs + "Log-20251220"));
  EXPECT_TRUE(fs::exists(logs + "Log-20251221/notes.txt"));
  EXPECT_FALSE(fs::exists(logs + "Log-20251221/Quillet.log"));
  EXPECT_TRUE(fs::exists(logs + "Log-20251222/Other.log"));
  EXPECT_TRUE(fs::exists(logs + "Log-20260101/Quillet.log"));
}

TEST_F(LogManagerTest, WithNothingToWriteTheWriterSleepsUntilTheStatisticsOrTheDeletionAndALineWakesIt) {
  auto m = make();
  m->Initialize(TLogMode::Standard, "", "");
  // A fresh manager: the statistics 5 s after creation, the first deletion 15 s after it.
  EXPECT_EQ(m->MsToNextIdleDuty(), 5001u);
  advance(5001);
  EXPECT_EQ(m->MsToNextIdleDuty(), 0u);
  m->DoSysStats(false);
  const uint32_t next = m->MsToNextIdleDuty();
  EXPECT_GT(next, 0u);
  EXPECT_LE(next, 15000u) << "then the deletion, not the statistics' next 300 s";

  // The writer sleeps on that (a minute at most here, with the test's clock standing still); a line wakes it.
  m->Writer()->SetPassIntervalMs(500);
  ASSERT_TRUE(testsupport::waitUntil([&] { return Count(day("Log-20260105"), "SYSSTATS") == 1; }, kDeadline));
  m->WriteLine("Mod\tafter the statistics", true, 5);
  EXPECT_TRUE(testsupport::waitUntil([&] { return Count(day("Log-20260105"), "after the statistics") == 1; },
                                     std::chrono::seconds(30)));

  // A lone line whose writer's last pass is a pause ago goes out at once, not a pause after it came. (The pass
  // that writes the first line starts the writer's next turn with the long pause.) The writer sleeps on its short
  // pause before the long one is set: it ends a pass by reading the clock, and reads the pause as its turn starts.
  ASSERT_TRUE(testsupport::waitUntil(TickClockUnread(std::chrono::milliseconds(300)), kDeadline));
  m->Writer()->SetPassIntervalMs(60000);
  m->WriteLine("Mod\tbefore the long pause", true, 5);
  ASSERT_TRUE(testsupport::waitUntil([&] { return Count(day("Log-20260105"), "before the long pause") == 1; },
                                     std::chrono::seconds(20)));
  // The pass stamps its end with the clock once its lines are in the file: the clock moves on only after that (on
  // a loaded machine the stamp may come well after the file has the line).
  ASSERT_TRUE(testsupport::waitUntil(TickClockUnread(std::chrono::milliseconds(300)), kDeadline));
  advance(60001);
  m->WriteLine("Mod\ta lone line", true, 5);
  EXPECT_TRUE(testsupport::waitUntil([&] { return Count(day("Log-20260105"), "a lone line") == 1; },
                                     std::chrono::seconds(20)));
}

TEST_F(LogManagerTest, ShutdownWritesEverythingFromManyThreads) {
  auto m = make();
  m->Writer()->SetPassIntervalMs(50);
  constexpr int kThreads = 8, kLines = 2000;
  const std::string pad(180, '.');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) m->WriteLine("T" + std::to_string(t) + "\t" + std::to_string(i) + pad, true, 5);
    });
  for (auto& t : threads) t.join();
  m->StopOutput();  // about 3.4 MB, more than one pass writes
  const std::string text = day("Log-20260105");
  EXPECT_EQ(Count(text, "\r\n"), size_t{kThreads} * kLines);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(Count(text, "\tT" + std::to_string(t) + "\t0.."), 1u);
    EXPECT_EQ(Count(text, "\tT" + std::to_string(t) + "\t" + std::to_string(kLines - 1) + "."), 1u);
  }
}

TEST_F(LogManagerTest, SyslogReachesACollector) {
  int receiver = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(receiver, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(receiver, reinterpret_cast<sockaddr*>(&addr), &len);
  setLogging("Syslog", "127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));

  auto m = make();
  m->WriteLine("Mod\tnot sent", true, 5);
  m->WriteLine("Mod\timportant", true, 1);
  m->WriteLine(std::string(2000, 'z'), true, 2);
  auto receive = [&] {
    pollfd p{receiver, POLLIN, 0};
    if (poll(&p, 1, 30000) != 1) return std::string("<timeout>");
    char buffer[4096];
    ssize_t n = recv(receiver, buffer, sizeof buffer, 0);
    return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  };
  const std::string head = "Jan  5 08:03:07 " + GetComputerNameStr() + " " + ProgramBaseName() + "[" +
                           std::to_string(platform::ProcessId()) + "]:";
  std::string first = receive();
  EXPECT_EQ(first.rfind("<26>" + head + "2026-01-05 08:03:07.250\t$", 0), 0u) << first;
  EXPECT_NE(first.find("\t1\tMod\timportant"), std::string::npos) << first;
  EXPECT_EQ(first.find('\r'), std::string::npos);
  std::string second = receive();
  EXPECT_EQ(second.rfind("<27>" + head, 0), 0u) << second;
  EXPECT_EQ(second.size(), 1024u);
  EXPECT_EQ(second.substr(1020), "zz..");
  EXPECT_EQ(logging("SyslogLevel"), "4");
  m->StopOutput();
  close(receiver);
}

TEST_F(LogManagerTest, ModuleLevelsFilterAndAreWrittenBack) {
  SetDefaultLogFilePath(base);
  setLogging("Quiet", "1");
  setLogging("Broken", "abc");
  EXPECT_EQ(LogHandler(6, "NewModule", "dropped", 0), 0);
  EXPECT_EQ(LogHandler(5, "NewModule", "written", 0), -1);
  EXPECT_EQ(logging("NewModule"), "5");
  EXPECT_EQ(LogHandler(2, "Quiet", "dropped too", 0), 0);
  EXPECT_EQ(LogHandler(1, "Quiet", "a\r\nb", 0), -1);
  EXPECT_EQ(LogHandler(100, "Broken", "everything is logged", 0), -1);
  EXPECT_EQ(GetModuleLogLevel("", false), -1);
  EXPECT_EQ(GetModuleLogLevel("", true), 5);
  EXPECT_EQ(logging("ErrFileLogLevel"), "-1");
  EXPECT_EQ(logging("DeleteDaysOld"), "8");
  EXPECT_EQ(logging("MaxTotalLogMB"), "512");
  EXPECT_EQ(logging("MaxSingleFileMB"), "64");
  LogManagerShutdown();
  const std::string text = day("Log-20260105");
  EXPECT_EQ(Count(text, "dropped"), 0u);
  EXPECT_EQ(Count(text, "\tNewModule\twritten\r\n"), 1u);
  EXPECT_EQ(Count(text, "\tQuiet\ta\r\n"), 1u);
  EXPECT_EQ(Count(text, "\tQuiet\t  b\r\n"), 1u);  // later lines indented by two blanks
  EXPECT_EQ(Count(text, "everything is logged"), 1u);
  // After shutdown nothing is recreated and the handler still never throws.
  EXPECT_EQ(LogManager(), nullptr);
  EXPECT_EQ(LogHandler(1, "NewModule", "to the debug output", 0), -1);
}

// The levels and settings come from the section read whole; a value in it that is no text (written by hand or
// by another program) counts as unset and leaves every other one in force. The parameter adds such a value.
class LoggingSectionTest : public LogManagerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LoggingSectionTest, LevelsAndSettingsHoldBesideAValueThatIsNoText) {
  SetDefaultLogFilePath(base);
  setLogging("Quiet", "1");
  setLogging("DeleteDaysOld", "3");
  setLogging("Loud", "1");  // the user's own setting holds over the machine's
  platform::RegIniFile(platform::RegRoot::CurrentUser, "Software\\QLogTest").WriteString("Logging", "Loud", "7");
  if (GetParam()) {
    platform::RegIniFile machine(platform::RegRoot::LocalMachine, "Software\\QLogTest");
    machine.WriteBinaryData("Logging", "Blob", {1, 2});
  }
  EXPECT_EQ(LogHandler(2, "Quiet", "dropped", 0), 0);
  EXPECT_EQ(LogHandler(1, "Quiet", "kept", 0), -1);
  EXPECT_EQ(GetModuleLogLevel("Loud", false), 7);
  EXPECT_EQ(GetModuleLogLevel("Blob", false), GetParam() ? 9999 : 5);
  EXPECT_EQ(logging("DeleteDaysOld"), "3");
  EXPECT_EQ(logging("ErrFileLogLevel"), "-1");  // absent: its default written back
  LogManagerShutdown();
  const std::string text = day("Log-20260105");
  EXPECT_EQ(Count(text, "dropped"), 0u);
  EXPECT_EQ(Count(text, "\tQuiet\tkept\r\n"), 1u);
}
INSTANTIATE_TEST_SUITE_P(Section, LoggingSectionTest, ::testing::Bool());

TEST_F(LogManagerTest, UnwritableSettingsNeverRaiseIntoTheCaller) {
  SetDefaultLogFilePath(base);
  // The registry folder is a file: every settings access fails.
  env.setEnv("QUILLET_REGISTRY_DIR", env.writeFile("not-a-folder", "x"));
  EXPECT_EQ(LogHandler(5, "Any", "still logged", 0), -1);
  EXPECT_EQ(LogHandler(6, "Any", "filtered", 0), 0);
  LogManagerShutdown();
  EXPECT_EQ(Count(day("Log-20260105"), "\tAny\tstill logged\r\n"), 1u);
}

// Log files hold what users said on calls: every file a manager makes is the user's alone, whichever variant
// wrote it (the writer thread, or the synchronous flush of a library's manager and of the last lines at a stop).
TEST_F(LogManagerTest, LogFilesArePrivateToTheUser) {
  ::umask(022);  // what a desktop session usually has
  // this day's log, left open to others by an older version: tightened when it is next written
  fs::create_directories(logs + "Log-20260105");
  std::ofstream(logs + "Log-20260105/Quillet.log") << "older line\r\n";
  fs::permissions(logs + "Log-20260105/Quillet.log", fs::perms::owner_read | fs::perms::owner_write |
                                                         fs::perms::group_read | fs::perms::others_read);
  auto program = make();
  program->Initialize(TLogMode::Steady, "", "");
  program->WriteLine("Mod\tto both files", true, 1);
  program->StopOutput();

  const std::string libraryBase = logs + "lib/Library.log";
  TLogManager library(false, TLogManager::Variant::Library, libraryBase);
  library.Initialize(TLogMode::Steady, "", "");
  library.WriteLine("Mod\tfrom the library", true, 1);
  library.Flush();

  const fs::perms ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
  for (const std::string& file : {logs + "Log-20260105/Quillet.log", logs + "Log-20260105/Quillet.err",
                                  logs + "lib/Log-20260105/Library.log", logs + "lib/Log-20260105/Library.err"}) {
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, ownerOnly) << file;
  }
  EXPECT_EQ(Count(testsupport::ReadFile(logs + "lib/Log-20260105/Library.log"), "from the library"), 1u);
}

// After the stop, lines are dropped by rule: counted, and the count written to the file when the manager goes.
TEST_F(LogManagerTest, LinesAfterTheStopAreCountedAndTheCountLogged) {
  auto m = make();
  m->WriteLine("before", true, 5);
  m->StopOutput();
  EXPECT_EQ(Count(day("Log-20260105"), "\tbefore\r\n"), 1u);
  for (int i = 0; i < 3; ++i) m->WriteLine("after", true, 5);
  m->StopOutput();  // a second stop changes nothing
  EXPECT_EQ(m->DroppedLines(), 3u);
  m.reset();
  const std::string text = day("Log-20260105");
  EXPECT_EQ(Count(text, "after\r\n"), 0u);
  EXPECT_EQ(Count(text, "3 lines logged after the log output had stopped were dropped"), 1u) << text;
}

// The 100 ms tick runs only while it has work: the busy monitor, or the flush of a manager without a writer
// thread. The program's manager (a writer, its busy monitor switched off) has no timer at all.
TEST_F(LogManagerTest, TheTickRunsOnlyWhileItHasADuty) {
  struct Case {
    const char* what;
    TLogManager::Variant variant;
    bool writerInLibrary;
    TLogMode mode;
    bool busyMonitorOff;
    bool armed;
  };
  const Case cases[] = {
      {"program, busy monitor on", TLogManager::Variant::Program, false, TLogMode::Standard, false, true},
      {"program, busy monitor off", TLogManager::Variant::Program, false, TLogMode::Standard, true, false},
      {"program, steady mode", TLogManager::Variant::Program, false, TLogMode::Steady, false, false},
      {"library with a writer, monitor off", TLogManager::Variant::Library, true, TLogMode::Steady, true, false},
      {"library without a writer flushes", TLogManager::Variant::Library, false, TLogMode::Steady, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TLogManager m(c.writerInLibrary, c.variant, base);
    m.Initialize(c.mode, "", "Quillet 1.0");
    if (c.busyMonitorOff) m.SetBusyMonitor(false);
    EXPECT_EQ(m.TimerArmed(), c.armed);
    // Switched back on, the monitor has its tick again; off, it stops once more.
    m.SetBusyMonitor(true);
    EXPECT_TRUE(m.TimerArmed());
    m.SetBusyMonitor(false);
    EXPECT_EQ(m.TimerArmed(), c.variant == TLogManager::Variant::Library && !c.writerInLibrary);
    m.StopOutput();
  }
}

TEST(LogSwitches, LogOffAndFileChoice) {
  testsupport::TestEnvironment env;
  SetDefaultLogFilePath("/data/log/Quillet.log");
  ParseLogSwitches("prog -LOG=trace");
  EXPECT_EQ(DefaultLogFilePath(), "/data/log/trace.log");
  SetDefaultLogFilePath("/data/log/Quillet.log");
  ParseLogSwitches("prog \"-log:/tmp/x y/\"");
  EXPECT_EQ(DefaultLogFilePath(), "/tmp/x y/Quillet.log");
  ParseLogSwitches("prog -log-");
  EXPECT_EQ(LogManager(), nullptr);
}
