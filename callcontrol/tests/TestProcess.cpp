/*
 * Sets up the process-wide test environment and records log lines for tests to inspect. GoogleTest
 * creates the environment before the first test and takes it down after the last. While a capture
 * lives, the log hook appends formatted lines to one buffer shared by the whole process, and
 * readers get copies taken under the lock. A new capture empties that buffer, so captures should
 * not overlap.
 */
#include "callcontrol/tests/TestProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "base/log/LogHook.h"
#include "base/settings/IniVariables.h"
#include "platform/Process.h"
#include "testsupport/TestEnvironment.h"

namespace callcontrol::testing {
namespace {

class ProcessEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { environment_ = std::make_unique<testsupport::TestEnvironment>(); }
  void TearDown() override {
    // Settings are shut down while the temporary environment still exists.
    base::IniFileManagerShutdown();
    environment_.reset();
  }

 private:
  std::unique_ptr<testsupport::TestEnvironment> environment_;
};

// Registration happens during static initialisation, ahead of the test run; GoogleTest owns and
// deletes the object.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ProcessEnvironment);

std::mutex gLock;
std::vector<std::string> gLines;
base::LogHookFn gPrevious = nullptr;

extern "C" int32_t CaptureHook(int32_t Level, const char* Module, const char* Text, uint32_t) {
  std::lock_guard<std::mutex> guard(gLock);
  gLines.push_back(std::to_string(Level) + "\t" + (Module ? Module : "") + "\t" + (Text ? Text : ""));
  return 0;
}

}  // namespace

LogCapture::LogCapture() {
  std::lock_guard<std::mutex> guard(gLock);
  gLines.clear();
  gPrevious = base::LogHook.exchange(&CaptureHook);
}

LogCapture::~LogCapture() { base::LogHook.store(gPrevious); }

std::vector<std::string> LogCapture::lines() {
  std::lock_guard<std::mutex> guard(gLock);
  return gLines;
}

std::vector<std::string> LogCapture::linesWith(const std::string& part) {
  std::vector<std::string> out;
  for (auto& line : lines())
    if (line.find(part) != std::string::npos) out.push_back(line);
  return out;
}

std::string LogCapture::all() {
  std::string out;
  for (auto& line : lines()) out += line + "\n";
  return out;
}

std::string ProgramFolder() { return platform::ProgramFolder(); }

}  // namespace callcontrol::testing
