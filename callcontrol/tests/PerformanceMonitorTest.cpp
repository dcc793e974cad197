// The performance monitor: status messages, counters on a /proc folder of the test's own with a clock it sets,
// and the monitor thread on the real /proc, which follows a busy thread and stops at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "callcontrol/perfmon/PerfMonMngr.h"
#include "callcontrol/perfmon/PerformanceData.h"
#include "callcontrol/perfmon/PerformanceStatus.h"
#include "testsupport/BusyProcess.h"
#include "testsupport/TempFolder.h"
#include "testsupport/WaitUntil.h"

namespace callcontrol {
namespace {

using namespace std::chrono_literals;

TEST(PerformanceStatus, MessagesByStatusClass) {
  struct Case {
    uint32_t status;
    const char* message;
  };
  for (const Case& c : {
           Case{0xC0000BB8, "PDH error C0000BB8 - The specified object is not found on the system."},
           Case{0xC0000BB9, "PDH error C0000BB9 - The specified counter could not be found."},
           Case{0x800007D1, "PDH warning 800007D1 - The specified instance is not present."},
           Case{0x40000123, "PDH information 40000123 - Unknown error"},
           Case{0x12345, "Unknown PDH error 12345"},
           Case{0, "Unknown PDH error 0"},
       })
    EXPECT_EQ(PerformanceStatusMessage(c.status), c.message);
  EXPECT_EQ(PerformanceStatusCount(), 45u);
  EXPECT_NO_THROW(CheckStatus(PDH_CSTATUS_VALID_DATA));
  EXPECT_NO_THROW(CheckStatus(PDH_CSTATUS_NEW_DATA));
  try {
    CheckStatus(PDH_CSTATUS_NO_COUNTER);
    ADD_FAILURE() << "no error raised";
  } catch (const EPerformanceDataHelper& e) {
    EXPECT_EQ(e.Status(), PDH_CSTATUS_NO_COUNTER);
    EXPECT_STREQ(e.what(), "PDH error C0000BB9 - The specified counter could not be found.");
  }
}

// A /proc of the test's own.
class FakeProc {
 public:
  FakeProc() { std::filesystem::create_directories(root + "/self"); }
  void Write(int64_t busy, int64_t idle, int64_t ctxt, int64_t pgpgin, int64_t pgpgout, int64_t majfault,
             int threads, int64_t vmKb) {
    std::ofstream(root + "/stat") << "cpu  " << busy << " 0 0 " << idle << " 0 0 0 0 0 0\ncpu0 1 2 3 4\nctxt " << ctxt
                                  << "\nbtime 1\n";
    std::ofstream(root + "/vmstat") << "nr_free_pages 5\npgpgin " << pgpgin << "\npgpgout " << pgpgout
                                    << "\npgmajfault " << majfault << "\n";
    std::ofstream(root + "/self/status") << "Name:\ttest\nThreads:\t" << threads << "\nVmSize:\t  " << vmKb
                                         << " kB\n";
  }
  const std::string root = testsupport::TestTempPath("proc");
};

TEST(PerformanceData, CountersReadTheProcFilesAsRatesAndLevels) {
  FakeProc proc;
  proc.Write(1000, 9000, 50000, 100, 200, 7, 12, 4096);
  TPerformanceDataQuery query(proc.root);
  int64_t now = 10000, processCpuUs = 40000;
  query.SetClock([&] { return now; });
  query.SetProcessClock([&] { return processCpuUs; });
  EXPECT_FALSE(query.Active());
  auto* cpu = query.AddCounter("Processor", "% Processor Time", "_Total");
  EXPECT_TRUE(query.Active());
  auto* own = query.AddCounter("Process", "% Processor Time", "program");
  auto* threads = query.AddCounter("Process", "Thread Count", "program");
  auto* ctxt = query.AddCounter("System", "Context Switches/sec", "");
  auto* read = query.AddCounter("System", "File Read Bytes/sec", "");
  auto* write = query.AddCounter("System", "File Write Bytes/sec", "");
  auto* faults = query.AddCounter("Memory", "Page Reads/sec", "");
  auto* virt = query.AddCounter("Process", "Virtual Bytes", "program");
  EXPECT_EQ(query.CounterCount(), 8);
  EXPECT_EQ(cpu->Path(), "\\Processor(_Total)\\% Processor Time");
  EXPECT_EQ(ctxt->Path(), "\\System\\Context Switches/sec");
  // Levels at once; rates and the processor share only after a second collect.
  EXPECT_EQ(threads->Value(), 12);
  EXPECT_EQ(virt->Value(), 4096 * 1024);

  EXPECT_EQ(own->Value(), 0);

  now += 2000;
  processCpuUs += 150000;  // 150 ms of 2 s
  proc.Write(1000 + 660, 9000 + 340, 50000 + 3000, 100 + 4, 200 + 10, 7 + 9, 13, int64_t{8} << 20);
  query.Collect();
  EXPECT_EQ(cpu->Value(), 66);
  EXPECT_EQ(own->Value(), 7) << "the process's own share of one processor, not the machine's";
  EXPECT_EQ(ctxt->Value(), 1500);
  EXPECT_EQ(read->Value(), 2048);
  EXPECT_EQ(write->Value(), 5120);
  EXPECT_EQ(faults->Value(), 4);
  EXPECT_EQ(threads->Value(), 13);
  EXPECT_EQ(virt->Value(), INT32_MAX) << "8 GiB does not fit: the most there is";

  // Files gone: the collect fails and every value reads 0.
  std::filesystem::remove_all(proc.root);
  EXPECT_THROW(query.Collect(), EPerformanceDataHelper);
  for (auto* counter : {cpu, threads, ctxt, read, write, faults, virt}) EXPECT_EQ(counter->Value(), 0);
  // Two processors' worth in a second: above 100, as top shows it.
  now += 1000;
  processCpuUs += 2000000;
  EXPECT_THROW(query.Collect(), EPerformanceDataHelper);
  EXPECT_EQ(own->Value(), 200);
  query.RemoveAllCounters();
  EXPECT_FALSE(query.Active());
}

// Files that are not what the kernel writes: a reading never fails on them, never reads past them, and a figure
// it cannot find stays unknown (0).
TEST(PerformanceData, MalformedProcFilesGiveUnknownFigures) {
  struct Case {
    const char* what;
    std::string stat, vmstat, status;
    int32_t threads;
  };
  const std::string longLine = "intr " + std::string(200000, '7') + " 1 2\n";
  const Case cases[] = {
      {"empty files", "", "", "", 0},
      {"no line ends", "cpu  1 2 3", "pgpgin", "Threads:", 0},
      {"words for numbers", "cpu  a b c\nctxt x\n", "pgpgin x\npgpgout 5\n", "Threads:\tmany\n", 0},
      {"a huge line first", longLine + "ctxt 5\n", "pgpgin 99999999999999999999999\n", "Threads:\t3\n", 3},
      {"numbers run into text", "cpu  5x 6\n", "pgpgin 7kB\n", "Threads:\t4x\nThreads:\t6\n", 6},
      {"blanks and NULs", std::string("\0\0\n   \t\n", 7), "\n\n", std::string("Threads:\t2\0\n", 12), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeProc proc;
    std::ofstream(proc.root + "/stat") << c.stat;
    std::ofstream(proc.root + "/vmstat") << c.vmstat;
    std::ofstream(proc.root + "/self/status") << c.status;
    TPerformanceDataQuery query(proc.root);
    auto* threads = query.AddCounter("Process", "Thread Count", "program");
    auto* cpu = query.AddCounter("Processor", "% Processor Time", "_Total");
    auto* read = query.AddCounter("System", "File Read Bytes/sec", "");
    try {
      query.Collect();
      query.Collect();
    } catch (const EPerformanceDataHelper&) {
      // nothing readable at all
    }
    EXPECT_EQ(threads->Value(), c.threads);
    EXPECT_EQ(cpu->Value(), 0);
    EXPECT_EQ(read->Value(), 0);
  }
}

TEST(PerformanceData, UnknownNamesAreRefused) {
  FakeProc proc;
  proc.Write(1, 1, 1, 1, 1, 1, 1, 1);
  TPerformanceDataQuery query(proc.root);
  struct Case {
    const char *object, *counter, *instance;
    uint32_t status;
  };
  for (const Case& c : {Case{"Prozessor", "% Prozessorzeit", "_Total", PDH_CSTATUS_NO_OBJECT},
                        Case{"Processor", "% Idle Time", "_Total", PDH_CSTATUS_NO_COUNTER},
                        Case{"Processor", "% Processor Time", "0", PDH_CSTATUS_NO_INSTANCE},
                        Case{"Process", "Thread Count", "", PDH_CSTATUS_NO_INSTANCE},
                        Case{"", "Thread Count", "x", PDH_CSTATUS_BAD_COUNTERNAME}}) {
    try {
      query.AddCounter(c.object, c.counter, c.instance);
      ADD_FAILURE() << c.object << " " << c.counter;
    } catch (const EPerformanceDataHelper& e) {
      EXPECT_EQ(e.Status(), c.status) << c.object << " " << c.counter;
    }
  }
  EXPECT_EQ(query.CounterCount(), 0);
  EXPECT_FALSE(query.Active());
}

TEST(PerfMonMngr, FiguresFollowABusyThreadAndStopIsPrompt) {
  TPerformanceFigures figures;
  figures.IntervalMs = 250;
  tPerfMonMngr monitor(figures);
  EXPECT_EQ(figures.ProcessorTime, 0) << "nothing before the first sample";
  monitor.Start();
  ASSERT_TRUE(testsupport::waitUntil([&] { return figures.Samples >= 2; }, 20s));
  const int32_t before = figures.ThreadCount;
  EXPECT_GT(before, 1);
  EXPECT_GT(figures.VirtualBytes, 0);

  std::atomic<bool> spin{true};
  std::thread busy([&] {
    while (spin) {
    }
  });
  EXPECT_TRUE(testsupport::waitUntil([&] { return figures.ThreadCount > before && figures.ProcessorTime > 0; }, 20s));
  EXPECT_TRUE(testsupport::waitUntil([&] { return figures.ContextSwitches > 0; }, 20s));
  spin = false;
  busy.join();

  const auto start = std::chrono::steady_clock::now();
  monitor.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms) << "the wait ends on the stop";
  EXPECT_FALSE(monitor.Running());
  const uint32_t samples = figures.Samples;
  monitor.Stop();
  EXPECT_EQ(figures.Samples, samples);
}

// Processor time of this process in clock ticks, from where top reads it.
int64_t TopTicks() {
  std::ifstream in("/proc/self/stat");
  std::string line;
  std::getline(in, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  int64_t user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stoll(field);
    if (i == 15) system = std::stoll(field);
  }
  return user + system;
}

// The processor figure the channel answers is this process's share of one processor, as top shows it: over a
// sampling interval of the monitor it agrees with what top's source says for the same span within 10 points, with a
// thread spinning (the machine's other load, whatever it is, counts for nothing). Idle again, the monitor goes to
// sleep on an interval at or below the limit, which may still hold the spinner's last moments.
TEST(PerfMonMngr, ProcessorFigureIsThisProcessAsTopShowsIt) {
  TPerformanceFigures figures;
  figures.IntervalMs = 1000;
  tPerfMonMngr monitor(figures);
  monitor.Start();
  const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
  {
    std::atomic<bool> spin{true};
    std::thread spinner([&] {
      while (spin) {
      }
    });
    // One whole interval after the spinner started, measured from one sample to the next.
    const uint32_t first = figures.Samples + 1;
    ASSERT_TRUE(testsupport::waitUntil([&] { return figures.Samples >= first; }, 20s, 1ms));
    const int64_t ticks = TopTicks();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(testsupport::waitUntil([&] { return figures.Samples >= first + 1; }, 20s, 1ms));
    const int32_t figure = figures.ProcessorTime;
    const uint32_t sample = figures.Samples;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double top = static_cast<double>(TopTicks() - ticks) / ticksPerSecond / seconds * 100;
    spin = false;
    spinner.join();
    ASSERT_EQ(sample, first + 1) << "a sample more than measured: the comparison would be off";
    EXPECT_NEAR(figure, top, 10) << "figure " << figure << ", top " << top;
  }
  ASSERT_TRUE(testsupport::waitUntil([&] { return figures.WaitingForLoad.load(); }, 20s));
  EXPECT_LE(figures.ProcessorTime, kHighProcessorUsage);
}

// Idle, the monitor samples no more once an interval has shown the process at or below the limit: it sleeps until
// the process has used the processor time that one interval above the limit needs. A busy thread brings the
// samples back, each one above the limit heard by the listeners; idle again, it sleeps again, and a stop ends
// the sleep at once.
TEST(PerfMonMngr, SleepsWhileIdleAndWakesOnLoad) {
  EXPECT_EQ(tPerfMonMngr::LoadBudget(250), 162500us);
  EXPECT_EQ(tPerfMonMngr::LoadBudget(1000), 162500us) << "the channel's interval counts before it exists";
  EXPECT_EQ(tPerfMonMngr::LoadBudget(100), 65000us);
  TPerformanceFigures figures;
  figures.IntervalMs = 250;
  std::atomic<int> heard{0};
  const int key = figures.HighUsage.Add([&] { ++heard; });
  tPerfMonMngr monitor(figures);
  monitor.Start();
  ASSERT_TRUE(testsupport::waitUntil([&] { return figures.WaitingForLoad.load(); }, 20s));
  // The test program's own start may have been busy enough to be heard already.
  const uint32_t asleep = figures.Samples;
  const int heardAsleep = heard;
  EXPECT_LE(figures.ProcessorTime, kHighProcessorUsage);

  // Busy as this machine lets the process be: spinning threads until a sample is above the limit.
  testsupport::BusyProcess busy;
  EXPECT_TRUE(busy.GrowUntil([&] { return heard > heardAsleep; }, 60s))
      << busy.Threads() << " spinning threads, last sample " << figures.ProcessorTime.load() << " %";
  EXPECT_GT(figures.Samples, asleep);
  busy.Stop();
  EXPECT_TRUE(testsupport::waitUntil([&] { return figures.WaitingForLoad.load(); }, 20s));
  figures.HighUsage.Remove(key);
  const int before = heard;
  figures.HighUsage.Notify();
  EXPECT_EQ(heard, before) << "a removed listener hears nothing";

  const auto start = std::chrono::steady_clock::now();
  monitor.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms) << "the sleep ends on the stop";
  EXPECT_FALSE(monitor.Running());
}

TEST(PerfMonMngr, WithoutItsFilesTheMonitorRunsOnWithZeros) {
  TPerformanceFigures figures;
  tPerfMonMngr monitor(figures, testsupport::TestTempPath("no-proc"));
  monitor.Start();
  EXPECT_TRUE(testsupport::waitUntil([&] { return figures.LastSampleTick != 0; }, 20s));
  EXPECT_EQ(figures.Samples, 0u);
  EXPECT_EQ(figures.ThreadCount, 0);
  EXPECT_EQ(figures.ProcessorTime, 0);
}

}  // namespace
}  // namespace callcontrol
