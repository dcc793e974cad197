#pragma once
// Whether a named thread of this process sleeps without waking, read from /proc: what it is blocked in (wchan) and
// how often it gave up the processor (voluntary context switches). Linux only; header-only.
#include <dirent.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

namespace testsupport {

inline std::string FirstLineOf(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The task folder of the one thread of this process named `name`; empty when there is none or more than one.
inline std::string ThreadFolder(const std::string& name) {
  std::string found;
  int count = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      std::string folder = std::string("/proc/self/task/") + e->d_name;
      if (e->d_name[0] != '.' && FirstLineOf(folder + "/comm") == name) {
        found = folder;
        ++count;
      }
    }
    closedir(d);
  }
  return count == 1 ? found : std::string();
}

// How often the thread named `name` has woken from a sleep so far; -1 when it is not found.
inline long ThreadWakeups(const std::string& name) {
  std::string folder = ThreadFolder(name);
  if (folder.empty()) return -1;
  std::ifstream in(folder + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  return -1;
}

// A condition for waitUntil: true once the thread named `name` is blocked in a kernel function whose name holds
// `blockedIn` (e.g. "futex", "epoll") and has not woken since a look at least `apart` earlier.
inline std::function<bool()> ThreadSleepsIn(const std::string& name, const std::string& blockedIn,
                                            std::chrono::milliseconds apart) {
  using Clock = std::chrono::steady_clock;
  return [name, blockedIn, apart, previous = -2L, since = Clock::time_point{}]() mutable {
    std::string folder = ThreadFolder(name);
    if (folder.empty()) return false;
    long now = ThreadWakeups(name);
    bool blocked = FirstLineOf(folder + "/wchan").find(blockedIn) != std::string::npos;
    if (!blocked || now < 0 || now != previous) {
      previous = blocked ? now : -2L;
      since = Clock::now();
      return false;
    }
    return Clock::now() - since >= apart;
  };
}

}  // namespace testsupport
