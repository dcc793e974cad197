#include "base/log/LogHook.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace base;

struct Call {
  int32_t level;
  std::string module, text;
  uint32_t flags;
};
std::vector<Call> calls;

int32_t Capture(int32_t Level, const char* Module, const char* Text, uint32_t Flags) {
  calls.push_back({Level, Module, Text, Flags});
  return 7;
}

class LogHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = LogHook.load();
    calls.clear();
  }
  void TearDown() override { LogHook.store(saved_); }
  LogHookFn saved_ = nullptr;
};

TEST_F(LogHookTest, DebugHandlerIsInForceAtStart) { EXPECT_EQ(saved_, &DebugLogHook); }

TEST_F(LogHookTest, ForwardsToTheHookWithFlagsZeroAndDoesNothingWithoutOne) {
  LogHook.store(&Capture);
  LogMessage(3, "TUnit", "a\tb");
  LogMessage(0, nullptr, nullptr);
  LogHook.store(nullptr);
  LogMessage(1, "TUnit", "dropped");

  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].level, 3);
  EXPECT_EQ(calls[0].module, "TUnit");
  EXPECT_EQ(calls[0].text, "a\tb");
  EXPECT_EQ(calls[0].flags, 0u);
  EXPECT_EQ(calls[1].module, "");
  EXPECT_EQ(calls[1].text, "");
}

}  // namespace
