#include "framework/wqm/tests/WqmTestSupport.h"

#include <memory>

#include "base/log/LogManager.h"
#include "base/settings/IniVariables.h"
#include "testsupport/TestEnvironment.h"

namespace wqmtest {

namespace {

std::mutex captureLock;
std::vector<std::string> captured;

int32_t capture(int32_t Level, const char* Module, const char* Text, uint32_t) {
  std::lock_guard<std::mutex> guard(captureLock);
  captured.push_back(std::to_string(Level) + "\t" + Module + "\t" + Text);
  return 0;
}

// The first listener binds the log level to the machine settings: keep those in a folder of the test run.
class SettingsFolder : public ::testing::Environment {
 public:
  void SetUp() override { env_ = std::make_unique<testsupport::TestEnvironment>(); }
  // As a program does on its way out: the first listener started the log manager.
  void TearDown() override {
    base::LogManagerShutdown();
    base::IniFileManagerShutdown();
    env_.reset();
  }

 private:
  std::unique_ptr<testsupport::TestEnvironment> env_;
};

[[maybe_unused]] ::testing::Environment* const settingsFolder =
    ::testing::AddGlobalTestEnvironment(new SettingsFolder);

}  // namespace

LogCapture::LogCapture() {
  {
    std::lock_guard<std::mutex> guard(captureLock);
    captured.clear();
  }
  saved_ = base::LogHook.exchange(&capture);
}

LogCapture::~LogCapture() { base::LogHook.store(saved_); }

bool LogCapture::Has(const std::vector<std::string>& texts) const {
  std::lock_guard<std::mutex> guard(captureLock);
  for (const std::string& line : captured) {
    bool all = true;
    for (const std::string& t : texts) all = all && line.find(t) != std::string::npos;
    if (all) return true;
  }
  return false;
}

}  // namespace wqmtest
