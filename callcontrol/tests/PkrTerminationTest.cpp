// The media worker thread's base: the start handshake, the queue that exists only while the thread runs, and
// stopping while callers wait on that queue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include "base/settings/RegSettings.h"
#include "callcontrol/queues/PkrTermination.h"
#include "platform/registry/RegIniFile.h"
#include "callcontrol/tests/TestProcess.h"
#include "testsupport/WaitUntil.h"

namespace callcontrol {
namespace {

using namespace std::chrono_literals;

// Reports its own start: fails, or never answers, as a device thread whose device cannot be opened would.
class DeviceThread : public TPKR_Termination {
 public:
  enum class Start { Fail, Silent, Succeed };
  explicit DeviceThread(Start start) : start_(start) {}
  ~DeviceThread() override { Stop(); }

 protected:
  bool RunReportsStart() const override { return true; }
  void Run() override {
    if (start_ == Start::Fail) {
      FailedEvent().Set();
      return;
    }
    if (start_ == Start::Succeed) StartedEvent().Set();
    TPKR_Termination::Run();
  }

 private:
  Start start_;
};

TEST(PkrTermination, InitializeReportsStartFailureAndTimeOut) {
  struct Case {
    const char* name;
    std::unique_ptr<TPKR_Termination> thread;
    int32_t expected;
  };
  std::vector<Case> cases;
  cases.push_back({"plain", std::make_unique<TPKR_Termination>(), PKR_S_OK});
  cases.push_back({"device started", std::make_unique<DeviceThread>(DeviceThread::Start::Succeed), PKR_S_OK});
  cases.push_back({"device failed", std::make_unique<DeviceThread>(DeviceThread::Start::Fail), PKR_E_FAIL});
  cases.push_back({"silent", std::make_unique<DeviceThread>(DeviceThread::Start::Silent), PKR_E_UNEXPECTED});
  for (auto& c : cases) {
    c.thread->SetStartTimeout(c.expected == PKR_E_UNEXPECTED ? 200 : 20000);
    EXPECT_EQ(c.thread->INITIALIZE(0), c.expected) << c.name;
    // The thread runs now (or ran): a second call answers at once.
    EXPECT_EQ(c.thread->INITIALIZE(0), PKR_S_OK) << c.name;
  }
  for (auto& c : cases) c.thread.reset();  // each ends on its stop event
}

TEST(PkrTermination, QueueExistsWhileTheThreadRuns) {
  TPKR_Termination thread;
  uint8_t block[4] = {1, 2, 3, 4}, out[4] = {};
  EXPECT_FALSE(thread.HasQueue());
  EXPECT_EQ(thread.Write(block, 4), -1);
  EXPECT_EQ(thread.Read(out, 4), -1);
  EXPECT_EQ(thread.WriteWait(block, 4, nullptr, 0), -1);
  EXPECT_EQ(thread.ReadWait(out, 4, nullptr, 0), -1);
  EXPECT_EQ(thread.QueueSize(), 65536);

  thread.SetQueueSize(6);
  ASSERT_EQ(thread.INITIALIZE(0), PKR_S_OK);
  ASSERT_TRUE(thread.HasQueue());
  EXPECT_EQ(thread.Write(block, 4), 0);
  EXPECT_EQ(thread.Write(block, 4), -1);  // 6 bytes of room
  EXPECT_EQ(thread.Read(out, 4), 4);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(block, block + 4));
  EXPECT_EQ(thread.WriteWait(block, 4, nullptr, -1), PKR_S_OK);

  // Flush empties the queue and clears readiness; SignalReady sets it again.
  EXPECT_TRUE(thread.ReadyEvent().IsSet());
  thread.Flush();
  EXPECT_FALSE(thread.ReadyEvent().IsSet());
  EXPECT_EQ(thread.Read(out, 1), -1);
  thread.SignalReady();
  EXPECT_TRUE(thread.ReadyEvent().IsSet());
}

TEST(PkrTermination, StoppingEndsCallersWaitingOnItsQueue) {
  for (int round = 0; round < 3; ++round) {
    auto thread = std::make_unique<TPKR_Termination>();
    thread->SetQueueSize(4);
    ASSERT_EQ(thread->INITIALIZE(0), PKR_S_OK);
    uint8_t block[4] = {};
    ASSERT_EQ(thread->Write(block, 4), 0);
    // One waits with the stop event as its abort event, as the media threads do; one without any.
    auto reader = std::async(std::launch::async, [&, t = thread.get()] {
      uint8_t out[8];
      return t->ReadWait(out, 8, t->StopEvent().Handle(), -1);
    });
    auto writer = std::async(std::launch::async, [&, t = thread.get()] { return t->WriteWait(block, 2, nullptr, -1); });
    // The stop may come before either has begun to wait; neither may be left waiting a minute.
    thread->Terminate();
    ASSERT_EQ(reader.wait_for(20s), std::future_status::ready);
    ASSERT_EQ(writer.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(reader.get(), -1);
    EXPECT_NE(writer.get(), PKR_S_OK);
    thread.reset();
  }
}

TEST(PkrTermination, StopWhileDataFlowsLosesNothingInTheMiddle) {
  TPKR_Termination thread;
  thread.SetQueueSize(64);
  ASSERT_EQ(thread.INITIALIZE(0), PKR_S_OK);
  std::atomic<uint32_t> produced{0};
  auto producer = std::async(std::launch::async, [&] {
    for (uint32_t block = 0;; ++block) {
      uint8_t data[16];
      for (int i = 0; i < 16; ++i) data[i] = static_cast<uint8_t>(block * 16 + static_cast<uint32_t>(i));
      if (thread.WriteWait(data, 16, thread.StopEvent().Handle(), -1) != PKR_S_OK) return block;
      produced = block + 1;
    }
  });
  auto consumer = std::async(std::launch::async, [&] {
    uint32_t expected = 0;
    for (;;) {
      uint8_t data[8];
      if (thread.ReadWait(data, 8, thread.StopEvent().Handle(), -1) != 8) return true;
      for (uint8_t byte : data)
        if (byte != static_cast<uint8_t>(expected++)) return false;  // out of order or corrupted
    }
  });
  ASSERT_TRUE(testsupport::waitUntil([&] { return produced.load() >= 50; }, 20s));
  thread.Terminate();
  ASSERT_EQ(producer.wait_for(20s), std::future_status::ready);
  ASSERT_EQ(consumer.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(consumer.get());
  EXPECT_GE(producer.get(), 50u);
}

TEST(PkrTermination, LogLevelIsAMachineSetting) {
  TPKR_Termination thread;
  platform::RegIniFile store(platform::RegRoot::LocalMachine, base::RegistryBasePath(),
                             platform::RegIniFile::Access::ReadOnly);
  EXPECT_EQ(store.ReadString("Logging", "PKR_Termination_LogLevel", "<missing>"), "5");
}

TEST(PkrTermination, LogLinesNameTheObjectUnderTheMediaModule) {
  testing::LogCapture log;
  {
    TPKR_Termination thread;
    ASSERT_EQ(thread.INITIALIZE(0), PKR_S_OK);
    thread.LOG(5, "", {});
    thread.LOG(1, "WAVE", {"A", 7});
  }
  auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().rfind("5\tPKR\tTPKR_Termination: ", 0), 0u) << lines.front();
  EXPECT_NE(lines.front().find("\tTERMINATION\tCONSTRUCTOR\tIN"), std::string::npos);
  EXPECT_EQ(log.linesWith("\tINITIALIZE\t").size(), 1u) << log.all();
  auto wave = log.linesWith("1\tWAVE\t");
  ASSERT_EQ(wave.size(), 1u);
  EXPECT_NE(wave[0].find("\tA\t7"), std::string::npos);
  EXPECT_EQ(log.linesWith("\tDESTRUCTOR\t").size(), 2u) << log.all();
}

}  // namespace
}  // namespace callcontrol
