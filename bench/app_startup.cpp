// Start-up of the main program: from exec until its main window is shown (the program reports it on the pipe named
// by QUILLET_SHOWN_FD), beside a bare Qt program that shows one empty window the same way. Both run offscreen with
// a fresh home of their own; each run is ended once it has reported. The goal is at most 4 times the bare window.
// A first start with nothing configured goes on to the login dialog: from exec until it is shown (reported on the
// pipe named by QUILLET_LOGIN_SHOWN_FD), 20 starts; the goal is a median of at most 300 ms. A smoke run starts each
// once.
//
// build-bench/bin/app_startup [--benchmark_repetitions=N]   (the ratio is of the medians of the repetitions)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/Smoke.h"
#include "bench/StartupProbe.h"

namespace {

using bench::ProgramFolder;
using bench::TimeToShown;

void RunStartup(benchmark::State& state, const std::string& program, const char* probe = "QUILLET_SHOWN_FD",
                std::vector<double>* starts = nullptr) {
  const std::string scratch = "/tmp/quillet-bench-startup-" + std::to_string(getpid());
  for (auto _ : state) {
    const double seconds = TimeToShown(program, scratch, probe);
    if (seconds < 0) {
      state.SkipWithError("the program showed no window");
      break;
    }
    state.SetIterationTime(seconds);
    if (starts != nullptr) starts->push_back(seconds * 1000);
  }
  std::filesystem::remove_all(scratch);
}

void BM_QuilletToMainWindowShown(benchmark::State& state) { RunStartup(state, ProgramFolder() + "/Quillet"); }
BENCHMARK(BM_QuilletToMainWindowShown)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::SmokeOr(1, 10));

void BM_BareQtWindowShown(benchmark::State& state) { RunStartup(state, ProgramFolder() + "/app_startup_bare"); }
BENCHMARK(BM_BareQtWindowShown)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::SmokeOr(1, 10));

// Nothing configured (a fresh home, no settings): the login dialog is the first thing a new user meets. Each
// start's time is kept for the median.
std::vector<double> gLoginStarts;
void BM_QuilletToLoginFormShown(benchmark::State& state) {
  RunStartup(state, ProgramFolder() + "/Quillet", "QUILLET_LOGIN_SHOWN_FD", &gLoginStarts);
}
BENCHMARK(BM_QuilletToLoginFormShown)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::SmokeOr(1, 20));

// Keeps each repetition's time per start, for the ratio of the medians.
class RatioReporter : public bench::Reporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        msPerStart[run.benchmark_name()].push_back(run.GetAdjustedRealTime());
    Reporter::ReportRuns(runs);
  }
  double Median(const std::string& prefix) const {
    for (const auto& [name, values] : msPerStart) {
      if (name.rfind(prefix, 0) != 0 || values.empty()) continue;
      std::vector<double> sorted = values;
      std::sort(sorted.begin(), sorted.end());
      return sorted[sorted.size() / 2];
    }
    return 0;
  }
  std::map<std::string, std::vector<double>> msPerStart;
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  if (const int status = bench::RunBenchmarks(argc, argv, &reporter); status != 0) return status;
  const double program = reporter.Median("BM_QuilletToMainWindowShown");
  const double bare = reporter.Median("BM_BareQtWindowShown");
  if (program > 0 && bare > 0)
    std::printf("Start-up to the window shown (medians): Quillet %.1f ms, bare Qt window %.1f ms, ratio %.2f "
                "(goal <= 4)\n",
                program, bare, program / bare);
  if (!gLoginStarts.empty()) {
    std::vector<double> sorted = gLoginStarts;
    std::sort(sorted.begin(), sorted.end());
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("Start-up to the login dialog, nothing configured: median of %zu starts %.1f ms (%.1f to %.1f ms; "
                "goal <= 300 ms); load average %.2f %.2f %.2f on %ld cores\n",
                sorted.size(), sorted[sorted.size() / 2], sorted.front(), sorted.back(), load[0], load[1], load[2],
                sysconf(_SC_NPROCESSORS_ONLN));
  }
  return 0;
}
