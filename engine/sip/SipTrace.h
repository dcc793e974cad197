#pragma once
// The stack's trace file: a path and a level; levels 0 to level - 1 of the stack's eight are written to the file.
//
// Each library copy has its own trace: the file and level live here, not in libosip2's process-wide trace settings,
// which the copies would share. Lines may come from any thread; the file is opened, written and closed under one
// lock, so a line never meets a closed file.
#include <cstdio>
#include <mutex>
#include <string>
#include "platform/ThreadSafety.h"

namespace engine::sip {

class SipTrace {
 public:
  static constexpr int kMaxLevel = 8;
  static constexpr size_t kMaxPath = 511;

  ~SipTrace();
  void setPath(const std::string& path);
  void setLevel(int level);
  std::string path() const;
  int level() const;

  // With a path and a level of at least 1: creates (or empties) the file, switches levels 0 to level - 1 on and
  // returns the level. Otherwise switches every level off and returns 0.
  int apply();
  // Switches every level off and closes the file; clears path and level.
  void reset();
  // Writes one line at `level` (0 fatal ... 7 the most detailed) when that level is on.
  void write(int level, const std::string& text);

 private:
  mutable platform::Mutex mu_;
  std::string path_ TS_GUARDED_BY(mu_);
  int level_ TS_GUARDED_BY(mu_) = -1;
  int active_ TS_GUARDED_BY(mu_) = 0;  // levels below this are written
  FILE* file_ TS_GUARDED_BY(mu_) = nullptr;
};

}  // namespace engine::sip
