#pragma once
// The gaps of a program's event loop as its own probe reports them (QUILLET_STALL_FD: "<end> <gap>" lines in
// milliseconds of the monotonic clock, for every gap of 50 ms or more), read on a thread of their own from a pipe
// whose writing end the program inherits.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ThreadSafety.h"

namespace testsupport {

class StallReader {
 public:
  StallReader() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    read_ = fds[0];
    write_ = fds[1];
    // The program inherits the writing end.
    fcntl(write_, F_SETFD, 0);
    thread_ = std::thread([this] { Run(); });
  }
  ~StallReader() {
    CloseWriteEnd();
    if (thread_.joinable()) thread_.join();
    if (read_ >= 0) close(read_);
  }
  int WriteEnd() const { return write_; }
  // Once the program has it.
  void CloseWriteEnd() {
    if (write_ >= 0) close(write_);
    write_ = -1;
  }
  // Every gap reported, as "<end> <gap>" lines.
  std::string Describe() const {
    platform::Lock lock(mutex_);
    std::string out;
    for (const auto& [end, gap] : gaps_) out += std::to_string(end) + " " + std::to_string(gap) + "\n";
    return out;
  }
  // The longest gap of all.
  int64_t Longest() const {
    platform::Lock lock(mutex_);
    int64_t longest = 0;
    for (const auto& [end, gap] : gaps_) longest = std::max(longest, gap);
    return longest;
  }
  // All the gaps reported, added up: how long the loop stood still in all.
  int64_t Total() const {
    platform::Lock lock(mutex_);
    int64_t total = 0;
    for (const auto& gap : gaps_) total += gap.second;
    return total;
  }
  // The `Count` longest gaps that overlap [From, To], longest first: each its end and its length.
  std::vector<std::pair<int64_t, int64_t>> LongestGaps(int64_t From, int64_t To, size_t Count) const {
    std::vector<std::pair<int64_t, int64_t>> gaps;
    {
      platform::Lock lock(mutex_);
      for (const auto& [end, gap] : gaps_)
        if (end >= From && end - gap <= To) gaps.emplace_back(end, gap);
    }
    std::sort(gaps.begin(), gaps.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (gaps.size() > Count) gaps.resize(Count);
    return gaps;
  }
  // The longest gap that overlaps [From, To].
  int64_t LongestBetween(int64_t From, int64_t To) const {
    platform::Lock lock(mutex_);
    int64_t longest = 0;
    for (const auto& [end, gap] : gaps_)
      if (end >= From && end - gap <= To) longest = std::max(longest, gap);
    return longest;
  }

 private:
  void Run() {
    std::string buffer;
    char chunk[512];
    for (;;) {
      const ssize_t n = read(read_, chunk, sizeof chunk);
      if (n <= 0) return;  // every writer has gone
      buffer.append(chunk, static_cast<size_t>(n));
      size_t line;
      while ((line = buffer.find('\n')) != std::string::npos) {
        long long end = 0, gap = 0;
        if (std::sscanf(buffer.substr(0, line).c_str(), "%lld %lld", &end, &gap) == 2) {
          platform::Lock lock(mutex_);
          gaps_.emplace_back(end, gap);
        }
        buffer.erase(0, line + 1);
      }
    }
  }

  int read_ = -1, write_ = -1;
  mutable platform::Mutex mutex_;
  std::vector<std::pair<int64_t, int64_t>> gaps_ TS_GUARDED_BY(mutex_);
  std::thread thread_;
};

}  // namespace testsupport
