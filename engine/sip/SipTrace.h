#pragma once
// The stack's trace file: a path and a level; levels 0 to level - 1 of the stack's eight are written to the file.
#include <cstdio>
#include <string>

namespace engine::sip {

class SipTrace {
 public:
  static constexpr int kMaxLevel = 8;
  static constexpr size_t kMaxPath = 511;

  ~SipTrace();
  void setPath(const std::string& path) { path_ = path.substr(0, kMaxPath); }
  void setLevel(int level) { level_ = level > kMaxLevel ? kMaxLevel : level; }
  const std::string& path() const { return path_; }
  int level() const { return level_; }

  // With a path and a level of at least 1: creates (or empties) the file, switches levels 0 to level - 1 on and
  // returns the level. Otherwise switches every level off and returns 0.
  int apply();
  // Switches every level off and closes the file; clears path and level.
  void reset();

 private:
  void switchOff();
  std::string path_;
  int level_ = -1;
  FILE* file_ = nullptr;
};

}  // namespace engine::sip
