#pragma once
// Captures what the code under test logs, for the length of one test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log/LogHook.h"

namespace proptest {

struct Line {
  int32_t level;
  std::string module, text;
};

inline std::vector<Line> lines;

inline int32_t Capture(int32_t Level, const char* Module, const char* Text, uint32_t) {
  lines.push_back({Level, Module, Text});
  return 0;
}

class LogCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = base::LogHook.exchange(&Capture);
    lines.clear();
  }
  void TearDown() override { base::LogHook.store(saved_); }
  base::LogHookFn saved_ = nullptr;
};

}  // namespace proptest
