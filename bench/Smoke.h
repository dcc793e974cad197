#pragma once
// A benchmark program's smoke run, which the test run makes: started with --smoke, every benchmark runs once with
// the least work that still takes it through each of its steps, to show that the program runs to its end; its
// figures mean nothing. It fails when a benchmark stopped with an error. Without --smoke nothing changes: a
// measurement runs as long as it always did.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

// True in a smoke run. Read from the program's command line, so that the benchmarks registered before main() can
// ask too (for their number of iterations).
inline bool Smoke() {
  static const bool smoke = [] {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    for (std::string arg; std::getline(in, arg, '\0');)
      if (arg == "--smoke") return true;
    return false;
  }();
  return smoke;
}

// `smoke` in a smoke run, `measure` otherwise.
template <class T>
T SmokeOr(T smoke, T measure) {
  return Smoke() ? smoke : measure;
}

// The console's report, which also notes whether a benchmark stopped with an error.
class Reporter : public benchmark::ConsoleReporter {
 public:
  Reporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.error_occurred) failed = true;
    ConsoleReporter::ReportRuns(runs);
  }
  bool failed = false;
};

// The benchmarks chosen on the command line, run. --smoke is taken out of the arguments (the library refuses those
// it does not know), and a smoke run gives each benchmark without a fixed count a hundredth of a second (an argument
// given on the command line still wins). A measurement run reports as the arguments ask, or to `reporter` when one
// is given.
inline int RunBenchmarks(int argc, char** argv, Reporter* reporter = nullptr) {
  std::vector<char*> args{argv[0]};
  std::string shortest = "--benchmark_min_time=0.01";
  if (Smoke()) args.push_back(shortest.data());
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) != "--smoke") args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  Reporter own;
  if (reporter == nullptr && Smoke()) reporter = &own;
  benchmark::RunSpecifiedBenchmarks(reporter);
  benchmark::Shutdown();
  if (Smoke() && reporter->failed) {
    std::fprintf(stderr, "the smoke run failed: a benchmark stopped with an error\n");
    return 1;
  }
  return 0;
}

}  // namespace bench

// main() of a benchmark program.
#define QUILLET_BENCHMARK_MAIN() \
  int main(int argc, char** argv) { return bench::RunBenchmarks(argc, argv); }
