/*
 * Checks how LogMessage and LogCaughtException reach the handler stored in LogHook. The tests
 * install Capture, which records its arguments in the shared list calls, and then compare that
 * list. The hook is global, so the fixture saves it before each test and puts it back afterwards.
 */
#include "base/log/LogHook.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/Exceptions.h"

namespace {

using namespace base;

struct Call {
  int32_t level;
  std::string module, text;
  uint32_t flags;
};
std::vector<Call> calls;

int32_t Capture(int32_t Level, const char* Module, const char* Text, uint32_t Flags) {
  // Building a std::string from a null pointer is undefined, so Capture relies on LogMessage
  // passing "" for null, as the test below checks.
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

// saved_ was read in SetUp, so this holds only while tests run earlier restore the hook.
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

// A catch-all logs what it took at level 0: the message of ours and of std exceptions, "unknown error" for the rest.
TEST_F(LogHookTest, CaughtExceptionsAreLoggedWithTheirMessage) {
  LogHook.store(&Capture);
  struct Case {
    void (*raise)();
    const char* text;
  };
  const Case cases[] = {
      {[] { throw EConvertError("'x' is not a number"); }, "EXCEPTION\tPARSE\t'x' is not a number"},
      {[] { throw std::runtime_error("socket gone"); }, "EXCEPTION\tPARSE\tsocket gone"},
      {[] { throw 42; }, "EXCEPTION\tPARSE\tunknown error"},
  };
  for (const Case& c : cases) {
    try {
      c.raise();
    } catch (...) {
      // Takes no exception argument, so it has to be called inside the catch block, while the
      // exception is still the current one.
      LogCaughtException("TUnit", "PARSE");
    }
  }
  // An ASSERT, because the loop uses the index of calls for cases too and extra calls would run
  // past its end.
  ASSERT_EQ(calls.size(), 3u);
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].level, 0);
    EXPECT_EQ(calls[i].module, "TUnit");
    EXPECT_EQ(calls[i].text, cases[i].text);
  }
}

}  // namespace
