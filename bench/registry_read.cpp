// Reading one settings value: through the store, which keeps its database connections open, beside opening the
// database for the read and closing it again (what every read cost when each call had a connection of its own).
// The run ends with the ratio of the two. Beside them, the store's change stamp, which a polling reader takes
// instead of its reads.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "bench/Smoke.h"
#include "platform/registry/RegIniFile.h"
#include "platform/registry/Registry.h"

namespace {

const char kKey[] = "Software\\QuilletBench";

// A private registry folder for this run, removed at the end.
struct Scratch {
  std::string root;
  Scratch() {
    char pattern[] = "/tmp/quillet-bench-registry-XXXXXX";
    root = mkdtemp(pattern);
    setenv("QUILLET_REGISTRY_DIR", root.c_str(), 1);
    platform::RegIniFile ini(platform::RegRoot::CurrentUser, kKey);
    for (int i = 0; i < 50; ++i) ini.WriteString("Logging", "Module" + std::to_string(i), std::to_string(i % 10));
  }
  ~Scratch() { std::filesystem::remove_all(root); }
};

void BM_ReadStringKeptConnection(benchmark::State& state) {
  platform::RegIniFile ini(platform::RegRoot::CurrentUser, kKey);
  for (auto _ : state) benchmark::DoNotOptimize(ini.ReadString("Logging", "Module17", ""));
}
BENCHMARK(BM_ReadStringKeptConnection);

// What a reader that polls for changes pays instead of its reads while nothing changed.
void BM_ChangeStamp(benchmark::State& state) {
  platform::RegIniFile(platform::RegRoot::LocalMachine, kKey).WriteString("Logging", "Machine", "1");
  for (auto _ : state) benchmark::DoNotOptimize(platform::RegistryChangeStamp());
}
BENCHMARK(BM_ChangeStamp);

// A copy of the store (in WAL mode) that no connection holds open, as the store was between two reads when
// every read opened it: each close is the last one, and checkpoints and removes the log.
std::string LoneCopy() {
  const std::string path = platform::RegistryFilePath(platform::RegRoot::CurrentUser);
  const std::string copy = path + ".alone";
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, ("VACUUM INTO '" + copy + "'").c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
  sqlite3_open(copy.c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return copy;
}

// The same read on a connection opened for it: open, busy time-out, the header check, the key and the value,
// close.
void BM_ReadStringOpeningTheDatabase(benchmark::State& state) {
  const std::string path = LoneCopy();
  auto query = [](sqlite3* db, const char* sql, const std::string& a, const std::string& b) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, a.c_str(), -1, SQLITE_TRANSIENT);
    if (!b.empty()) sqlite3_bind_text(stmt, 2, b.c_str(), -1, SQLITE_TRANSIENT);
    std::string out;
    if (sqlite3_step(stmt) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    return out;
  };
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    sqlite3_busy_timeout(db, 15000);
    query(db,
          "SELECT (SELECT application_id FROM pragma_application_id) || ?1 || "
          "(SELECT count(*) FROM sqlite_master)",
          "", "");
    query(db, "SELECT display FROM keys WHERE layer=0 AND fold=?1", "software\\quilletbench\\logging", "");
    benchmark::DoNotOptimize(
        query(db, "SELECT data FROM vals WHERE layer=0 AND key=?1 AND fold=?2", "software\\quilletbench\\logging",
              "module17"));
    sqlite3_close_v2(db);
  }
}
BENCHMARK(BM_ReadStringOpeningTheDatabase);

// Keeps the time per read of each benchmark, for the ratio.
class RatioReporter : public bench::Reporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration) nsPerRead[run.benchmark_name()] = run.GetAdjustedRealTime();
    Reporter::ReportRuns(runs);
  }
  std::map<std::string, double> nsPerRead;
};

}  // namespace

int main(int argc, char** argv) {
  Scratch scratch;
  RatioReporter reporter;
  if (const int status = bench::RunBenchmarks(argc, argv, &reporter); status != 0) return status;
  double kept = reporter.nsPerRead["BM_ReadStringKeptConnection"];
  double opening = reporter.nsPerRead["BM_ReadStringOpeningTheDatabase"];
  if (kept > 0 && opening > 0)
    std::printf("ReadString: kept connection %.1f us, opening the database %.1f us, ratio %.1f\n", kept / 1000,
                opening / 1000, opening / kept);
  return 0;
}
