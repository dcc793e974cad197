#pragma once
// What the benchmarks read of a process they started, from the kernel: its CPU time, its threads' wake-ups and its
// resident memory, and the machine's load average.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace bench {

inline std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Time on the processor of the whole process, threads that ended included, in nanoseconds' precision (ms): the
// kernel's CPU-time clock of the process. The user and system times of /proc/<pid>/stat are sampled at the timer
// tick, and a thread that wakes every 10 or 20 ms in step with the tick is seen on the processor all the time or
// never: on this machine one 30 s call's clock thread ran 276 ms and was charged nothing, another's ran 247 ms and
// was charged 130.
inline double cpuMs(pid_t pid) {
  clockid_t clock;
  timespec now{};
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &now) != 0) return 0;
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

template <class Fn>
void forEachTask(pid_t pid, Fn fn) {
  std::error_code ec;
  for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
    fn(t.path().string());
}

// Time on the processor of the threads alive now, in nanoseconds' precision (ms).
inline double runMs(pid_t pid) {
  double ns = 0;
  forEachTask(pid, [&](const std::string& task) {
    std::istringstream in(readAll(task + "/schedstat"));
    double run = 0;
    if (in >> run) ns += run;
  });
  return ns / 1e6;
}

// Wake-ups of the threads alive now: how often they were put on the processor.
inline long wakeups(pid_t pid) {
  long total = 0;
  forEachTask(pid, [&](const std::string& task) {
    std::istringstream in(readAll(task + "/status"));
    for (std::string line; std::getline(in, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        total += std::stol(line.substr(line.find(':') + 1));
  });
  return total;
}

// Wake-ups of each thread alive now, by thread id: its name and count.
inline std::map<std::string, std::pair<std::string, long>> wakeupsByThread(pid_t pid) {
  std::map<std::string, std::pair<std::string, long>> out;
  forEachTask(pid, [&](const std::string& task) {
    std::istringstream in(readAll(task + "/status"));
    std::string name;
    long n = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("Name:", 0) == 0) name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        n += std::stol(line.substr(line.find(':') + 1));
    }
    const std::string tid = task.substr(task.rfind('/') + 1);
    if (tid == std::to_string(pid)) name += " (main)";
    out[tid] = {name, n};
  });
  return out;
}

// Time on the processor of each thread alive now, by thread id: its name and milliseconds.
inline std::map<std::string, std::pair<std::string, double>> runMsByThread(pid_t pid) {
  std::map<std::string, std::pair<std::string, double>> out;
  forEachTask(pid, [&](const std::string& task) {
    std::istringstream in(readAll(task + "/schedstat"));
    double ns = 0;
    in >> ns;
    std::string name = readAll(task + "/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    const std::string tid = task.substr(task.rfind('/') + 1);
    if (tid == std::to_string(pid)) name += " (main)";
    out[tid] = {name, ns / 1e6};
  });
  return out;
}

// Each thread name's growth per second between two snapshots (wake-ups or run time); threads that ended meanwhile
// are not counted.
template <class Count>
std::map<std::string, double> threadRates(const std::map<std::string, std::pair<std::string, Count>>& before,
                                          const std::map<std::string, std::pair<std::string, Count>>& after,
                                          double seconds) {
  std::map<std::string, double> rates;
  for (const auto& [tid, now] : after) {
    auto was = before.find(tid);
    const Count from = was == before.end() ? Count{} : was->second.second;
    rates[now.first] += static_cast<double>(now.second - from) / seconds;
  }
  return rates;
}
inline std::map<std::string, double> wakeupRates(const std::map<std::string, std::pair<std::string, long>>& before,
                                                 const std::map<std::string, std::pair<std::string, long>>& after,
                                                 double seconds) {
  return threadRates(before, after, seconds);
}

inline int threads(pid_t pid) {
  int n = 0;
  forEachTask(pid, [&](const std::string&) { ++n; });
  return n;
}

// Resident memory now, and the most it has been since the process started (MB).
inline double statusMb(pid_t pid, const std::string& field) {
  std::istringstream in(readAll("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(field.size())) / 1024.0;
  return 0;
}
inline double rssMb(pid_t pid) { return statusMb(pid, "VmRSS:"); }
inline double peakRssMb(pid_t pid) { return statusMb(pid, "VmHWM:"); }

// Resident memory by what it maps (MB), from /proc/<pid>/smaps: each file by its name, the heap, the threads'
// stacks and the rest of the anonymous memory ("[anonymous]"), largest first.
inline std::vector<std::pair<std::string, double>> rssByMapping(pid_t pid) {
  std::map<std::string, double> kb;
  std::istringstream in(readAll("/proc/" + std::to_string(pid) + "/smaps"));
  std::string owner;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    // A mapping's first line: "start-end perms offset dev inode [path]"; its fields follow as "Name: value kB".
    if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
      std::istringstream fields(line);
      std::string range, perms, offset, device, inode, path;
      fields >> range >> perms >> offset >> device >> inode;
      std::getline(fields >> std::ws, path);
      owner = path.empty() ? "[anonymous]" : path.rfind("[stack", 0) == 0 ? "[stack]" : path;
      if (const size_t slash = owner.rfind('/'); owner[0] == '/' && slash != std::string::npos) owner = owner.substr(slash + 1);
    } else if (line.rfind("Rss:", 0) == 0) {
      kb[owner] += std::stod(line.substr(4));
    }
  }
  std::vector<std::pair<std::string, double>> out;
  for (const auto& [name, size] : kb) out.emplace_back(name, size / 1024.0);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return out;
}

inline std::string loadAverage() {
  std::istringstream in(readAll("/proc/loadavg"));
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

}  // namespace bench
