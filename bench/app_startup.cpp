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

extern char** environ;

namespace {

std::string ProgramFolder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path().string(); }

// Seconds from exec until the program reported its window shown (on the pipe named by `probe`); a negative value
// when it did not within 60 s.
double TimeToShown(const std::string& program, const std::string& scratch, const char* probe = "QUILLET_SHOWN_FD") {
  std::filesystem::remove_all(scratch);
  std::filesystem::create_directories(scratch + "/runtime");
  std::filesystem::permissions(scratch + "/runtime", std::filesystem::perms::owner_all);
  int fds[2];
  if (pipe(fds) != 0) return -1;
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  vars["HOME"] = scratch;
  vars["XDG_CONFIG_HOME"] = scratch + "/.config";
  vars["XDG_DATA_HOME"] = scratch + "/.local/share";
  vars["XDG_CACHE_HOME"] = scratch + "/.cache";
  vars["XDG_RUNTIME_DIR"] = scratch + "/runtime";
  vars["QUILLET_REGISTRY_DIR"] = scratch + "/registry";
  vars["QT_QPA_PLATFORM"] = "offscreen";
  vars[probe] = std::to_string(fds[1]);
  std::vector<std::string> envText;
  for (const auto& [name, value] : vars) envText.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& text : envText) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::string path = program;
  char* argv[] = {path.data(), nullptr};

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execve(path.c_str(), argv, envp.data());
    _exit(127);
  }
  close(fds[1]);
  pollfd p{fds[0], POLLIN, 0};
  char buffer[16];
  const bool shown = poll(&p, 1, 60000) == 1 && read(fds[0], buffer, sizeof buffer) > 0;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(fds[0]);
  if (pid > 0) {
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
  }
  return shown ? seconds : -1;
}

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
