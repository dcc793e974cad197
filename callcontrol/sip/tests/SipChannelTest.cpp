// The SIP channel's event intake: engine records reach the channel's thread one at a time and in order, the
// hidden window's timer does the housekeeping, and the header decoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "callcontrol/tests/ComponentState.h"
#include "callcontrol/channel/tests/TestChannel.h"
#include "callcontrol/perfmon/PerfMonMngr.h"
#include "callcontrol/sip/SipCall.h"
#include "callcontrol/sip/SipChannel.h"
#include "platform/Process.h"
#include "testsupport/BusyProcess.h"
#include "testsupport/OwnerThread.h"
#include "testsupport/WaitUntil.h"

namespace callcontrol {
namespace {

using testsupport::OwnerThread;
using testsupport::waitUntil;

class TestSipChannel : public TVKR_SIP_Channel {
 public:
  // The channel leaves the table before this class goes, so no engine callback meets a half-destroyed channel.
  ~TestSipChannel() override { Unpublish(); }
  bool INITIALIZE_HANDLER(const TVKR_HandlerInfo*, uint32_t) override { return true; }
  uint32_t ACCEPT(uint32_t, const std::string&) override { return VKR_RESULT_NOT_IMPLEMENTED; }
  uint32_t REJECT(uint32_t, uint16_t, const std::string&) override { return VKR_RESULT_NOT_IMPLEMENTED; }
  uint32_t DIAL(uint32_t, const std::string&, const std::string&) override { return VKR_RESULT_NOT_IMPLEMENTED; }
  uint32_t CONNECT(uint32_t, const std::string&, int32_t) override { return VKR_RESULT_NOT_IMPLEMENTED; }
  // Records the hang-up and takes the mark away, as hanging up does.
  uint32_t DISCONNECT(uint32_t CallID, int32_t) override {
    TVKR_CallRef call = FindCallById(CallID);
    if (auto* sip = dynamic_cast<TVKR_SIP_Call*>(call.get())) sip->MarkedForRelease = false;
    std::lock_guard<std::mutex> hold(lock);
    disconnected.push_back(CallID);
    return VKR_RESULT_OK;
  }
  void MESSAGE_NOTIFY_HANDLER(const SIP_UA_EVENT& Record) override {
    if (OnRecord) OnRecord(Record);
  }
  bool RAISE_PRIORITY_CLASS() override {
    ++raises;
    return false;  // as without the right to raise priority
  }
  void UPDATE_REGISTRATION_STATUS() override {
    ++registrationUpdates;
    TVKR_SIP_Channel::UPDATE_REGISTRATION_STATUS();
  }

  std::vector<uint32_t> Disconnected() {
    std::lock_guard<std::mutex> hold(lock);
    return disconnected;
  }
  std::shared_ptr<TVKR_SIP_Call> AddSipCall() {
    auto call = std::make_shared<TVKR_SIP_Call>(this);
    call->CallID = NewCallID();
    EXPECT_EQ(ADD_CALL(call), call->CallID);
    return call;
  }

  std::function<void(const SIP_UA_EVENT&)> OnRecord;
  std::atomic<int> raises{0}, registrationUpdates{0};
  std::mutex lock;
  std::vector<uint32_t> disconnected;
};

SIP_UA_EVENT Record(TVKR_ChannelHandle Channel, int32_t Cid) {
  SIP_UA_EVENT r{};
  r.Size = SIP_UA_EVENT_SIZE;
  r.UserTag = static_cast<int32_t>(Channel);
  r.Cid = Cid;
  return r;
}

class SipChannelIntake : public ::testing::Test {
 protected:
  // The channel is made and freed on the owner thread, which owns its window and pumps.
  void make(std::function<void(TestSipChannel&)> before = {}) {
    owner_.InvokeSync([&] {
      channel_ = std::make_unique<TestSipChannel>();
      if (before) before(*channel_);
      channel_->StartSipMessageThread();
    });
  }
  void TearDown() override {
    owner_.InvokeSync([&] { channel_.reset(); });
  }
  // One timer tick, run on the owner thread as the window's timer would.
  void tick() { platform::SendMessage(channel_->WindowHandle(), platform::WM_TIMER, TVKR_SIP_Channel::kTimerId, 0); }
  // Milliseconds until the owner thread's next timer (the channel's, the only one there); -1 without one.
  int64_t nextTimer() {
    int64_t ms = -1;
    owner_.InvokeSync([&] { ms = platform::MillisecondsToNextTimer(); });
    return ms;
  }
  // Above one step of the timer: what is armed is the account status, five seconds after the last.
  bool onlyTheStatusArmed() { return nextTimer() > TVKR_SIP_Channel::kTimerMs; }

  OwnerThread owner_;
  std::unique_ptr<TestSipChannel> channel_;
};

TEST_F(SipChannelIntake, RecordsArriveInOrderOnTheOwnerThreadAndBadOnesAreDropped) {
  std::mutex lock;
  std::vector<int32_t> seen;
  std::vector<uint32_t> threads;
  make([&](TestSipChannel& c) {
    c.OnRecord = [&](const SIP_UA_EVENT& r) {
      // Some records take longer than the engine takes to deliver the next ones.
      if (r.Cid % 10 == 3) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::lock_guard<std::mutex> hold(lock);
      seen.push_back(r.Cid);
      threads.push_back(platform::CurrentThreadId());
    };
  });
  testing::LogCapture log;
  std::thread engine([&] {
    SIP_UA_EVENT r = Record(channel_->Handle(), 0);  // one record reused: only copies travel on
    for (int32_t i = 0; i < 50; ++i) {
      r.Cid = i;
      SIP_MESSAGE_NOTIFY_HANDLER(&r);
      SIP_UA_EVENT noTag = Record(0, 1000);
      SIP_MESSAGE_NOTIFY_HANDLER(&noTag);
      SIP_UA_EVENT badSize = Record(channel_->Handle(), 2000);
      badSize.Size = 100000;
      SIP_MESSAGE_NOTIFY_HANDLER(&badSize);
      SIP_UA_EVENT otherChannel = Record(channel_->Handle() + 1000, 3000);
      SIP_MESSAGE_NOTIFY_HANDLER(&otherChannel);
    }
    SIP_MESSAGE_NOTIFY_HANDLER(nullptr);
  });
  engine.join();
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard<std::mutex> hold(lock);
    return seen.size() >= 50;
  }));
  std::vector<int32_t> expected(50);
  for (int32_t i = 0; i < 50; ++i) expected[static_cast<size_t>(i)] = i;
  std::lock_guard<std::mutex> hold(lock);
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(std::all_of(threads.begin(), threads.end(), [&](uint32_t t) { return t == owner_.threadId(); }));
  EXPECT_TRUE(log.contains("INVALID_RECORD_SIZE"));
}

TEST_F(SipChannelIntake, ALateRecordForAFreedChannelIsDropped) {
  make();
  TVKR_ChannelHandle handle = channel_->Handle();
  owner_.InvokeSync([&] { channel_.reset(); });
  SIP_UA_EVENT r = Record(handle, 1);
  SIP_MESSAGE_NOTIFY_HANDLER(&r);  // nothing to reach: no crash, no use of the freed channel
}

TEST_F(SipChannelIntake, FreeingTheChannelWhileARecordIsBeingSentCompletes) {
  make();
  std::atomic<bool> freed{false};
  owner_.Invoke([&] {
    // The owner thread is busy here, so the message thread's send of this record waits for it.
    SIP_UA_EVENT r = Record(channel_->Handle(), 7);
    SIP_MESSAGE_NOTIFY_HANDLER(&r);
    waitUntil([&] { return channel_->SipMessageThread()->PendingSignals() == 0; });
    channel_.reset();  // the join serves the send, or both threads would wait for each other
    freed = true;
  });
  EXPECT_TRUE(waitUntil([&] { return freed.load(); }, std::chrono::seconds(20)));
}

TEST_F(SipChannelIntake, TheTimerReleasesOneMarkedCallPerTickAfterFiveWholeSeconds) {
  std::atomic<double> now{45000.0};
  make([&](TestSipChannel& c) { c.SetClock([&] { return now.load(); }, {}); });
  const double second = 1.0 / 86400.0;
  auto first = channel_->AddSipCall();
  auto unmarked = channel_->AddSipCall();
  auto second_ = channel_->AddSipCall();
  for (auto* call : {first.get(), unmarked.get(), second_.get()}) call->StateTime = 45000.0;
  first->MarkedForRelease = true;
  second_->MarkedForRelease = true;

  now = 45000.0 + 5.9 * second;
  tick();
  EXPECT_TRUE(channel_->Disconnected().empty()) << "5.9 s are 5 whole seconds";
  now = 45000.0 + 6.0 * second;
  tick();
  ASSERT_FALSE(channel_->Disconnected().empty());
  EXPECT_EQ(channel_->Disconnected()[0], second_->CallID) << "the later call in the list goes first";
  tick();
  EXPECT_EQ(channel_->Disconnected(), (std::vector<uint32_t>{second_->CallID, first->CallID}));
  EXPECT_GT(channel_->registrationUpdates.load(), 0);
}

TEST_F(SipChannelIntake, HighProcessorUsageRaisesPriorityOnceAndWarnsAtMostOncePerSecond) {
  std::atomic<int32_t> usage{65};
  std::atomic<uint32_t> ticks{10000};
  make([&](TestSipChannel& c) {
    c.SetClock({}, [&] { return ticks.load(); });
    c.SetProcessorUsage([&] { return usage.load(); });
  });
  testing::LogCapture log;
  auto warnings = [&] {
    auto lines = log.lines();
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.find("PROCESSOR_USAGE\t66") != std::string::npos; });
  };
  tick();
  EXPECT_EQ(channel_->raises.load(), 0);
  EXPECT_EQ(warnings(), 0);

  usage = 66;
  tick();
  EXPECT_EQ(channel_->raises.load(), 1);
  EXPECT_TRUE(log.contains("SET_HIGH_PRIORITY_CLASS"));
  EXPECT_EQ(warnings(), 1);
  ticks = 11000;  // 1000 ms later: not more than 1000
  tick();
  EXPECT_EQ(warnings(), 1);
  ticks = 11001;
  tick();
  EXPECT_EQ(warnings(), 2);
  usage = 65;  // back to normal: the next high reading warns at once
  tick();
  usage = 66;
  ticks = 11100;
  tick();
  EXPECT_EQ(warnings(), 3);
  EXPECT_EQ(channel_->raises.load(), 1) << "a refused raise is not tried again";
}

// The timer is armed only for what is due: while idle, the account status every five seconds; every step while a
// call waits for its release (marked from any thread) or the processor usage is high, and back to the status once
// that is over. The ticks here are the window's own timer's.
TEST_F(SipChannelIntake, TheTimerIsArmedOnlyForWhatIsDue) {
  std::atomic<double> now{45000.0};
  std::atomic<int32_t> usage{0};
  make([&](TestSipChannel& c) {
    c.SetClock([&] { return now.load(); }, {});
    c.SetProcessorUsage([&] { return usage.load(); });
  });
  // The first status goes out at the first step; the next one is due five seconds on, and nothing else is.
  ASSERT_TRUE(waitUntil([&] { return channel_->registrationUpdates.load() > 0; }, std::chrono::seconds(20)));
  EXPECT_TRUE(onlyTheStatusArmed()) << nextTimer() << " ms";

  auto call = channel_->AddSipCall();
  call->StateTime = 45000.0;
  call->MarkedForRelease = true;
  channel_->HousekeepingDue();  // from this thread, not the channel's
  EXPECT_TRUE(waitUntil([&] { return nextTimer() <= TVKR_SIP_Channel::kTimerMs; }, std::chrono::seconds(20)));
  EXPECT_TRUE(channel_->Disconnected().empty());
  now = 45000.0 + 6.0 / 86400.0;
  ASSERT_TRUE(waitUntil([&] { return !channel_->Disconnected().empty(); }, std::chrono::seconds(20)));
  EXPECT_TRUE(waitUntil([&] { return onlyTheStatusArmed(); }, std::chrono::seconds(20))) << "released: idle again";

  // A sample above the limit, as the performance monitor tells its listeners of it.
  usage = 66;
  PerformanceFigures().HighUsage.Notify();
  EXPECT_TRUE(waitUntil([&] { return channel_->raises.load() > 0; }, std::chrono::seconds(20)));
  EXPECT_FALSE(onlyTheStatusArmed()) << "watched every step while high";
  usage = 65;
  EXPECT_TRUE(waitUntil([&] { return onlyTheStatusArmed(); }, std::chrono::seconds(20))) << "normal again: idle";
}

// The whole road with the real monitor: idle, the monitor sleeps and the channel's timer waits for the status; a
// busy thread wakes the monitor, its sample above the limit wakes the channel, which raises the priority; idle
// again, both go back to sleep.
TEST_F(SipChannelIntake, ABusyProcessWakesTheMonitorAndTheChannel) {
  TPerformanceFigures& figures = PerformanceFigures();
  const int32_t saved = figures.ProcessorTime;
  make();
  tPerfMonMngr monitor(figures);
  monitor.Start();
  // Looked at calmly: the looking must not be the load the monitor sees.
  const auto calm = std::chrono::milliseconds(50);
  auto asleep = [&] { return figures.WaitingForLoad.load() && onlyTheStatusArmed(); };
  ASSERT_TRUE(waitUntil(asleep, std::chrono::seconds(20), calm))
      << "monitor asleep " << figures.WaitingForLoad.load() << ", running " << monitor.Running() << ", samples " << figures.Samples.load() << ", usage " << figures.ProcessorTime.load()
      << ", next tick in " << nextTimer() << " ms";
  // Busy as this machine lets the process be: spinning threads until the channel has raised its priority.
  testsupport::BusyProcess busy;
  EXPECT_TRUE(busy.GrowUntil([&] { return channel_->raises.load() > 0; }, std::chrono::seconds(60)))
      << busy.Threads() << " spinning threads, last sample " << figures.ProcessorTime.load() << " %";
  busy.Stop();
  EXPECT_TRUE(waitUntil(asleep, std::chrono::seconds(30), calm))
      << "monitor asleep " << figures.WaitingForLoad.load() << ", running " << monitor.Running() << ", samples " << figures.Samples.load() << ", usage " << figures.ProcessorTime.load()
      << ", next tick in " << nextTimer() << " ms";
  monitor.Stop();
  figures.ProcessorTime = saved;
}

// Without a usage of its own, the timer reads the performance monitor's processor time.
TEST_F(SipChannelIntake, TheLoadRuleReadsThePerformanceMonitor) {
  std::atomic<int32_t>& figure = PerformanceFigures().ProcessorTime;
  const int32_t saved = figure.exchange(65);
  make();
  testing::LogCapture log;
  tick();
  EXPECT_EQ(channel_->raises.load(), 0);
  EXPECT_FALSE(log.contains("PROCESSOR_USAGE"));
  figure = 80;
  tick();
  EXPECT_EQ(channel_->raises.load(), 1);
  EXPECT_TRUE(log.contains("PROCESSOR_USAGE\t80"));
  figure = saved;
}

TEST(SipChannelDecoders, DisplayNameAddressAndTag) {
  struct Case {
    const char* header;
    const char* name;
    const char* address;
    const char* tag;
  };
  const Case cases[] = {
      {"\"Bob Smith\" <sip:bob@example.org:5061>;tag=abc", "\"Bob Smith\" ", "bob@example.org", "abc"},
      {"<sips:alice@10.0.0.1>;tag=xyz", "", "alice@10.0.0.1", "xyz"},
      {"Carol <sip:carol@host;transport=udp>;epid=1;tag=t9", "Carol ", "carol@host", "t9"},
      {"<sip:dave@host>;epid=7", "", "dave@host", "7"},
      {"sip:erin@host;tag=e1", "", "erin@host", "e1"},
      {"\"<sip:walter@h>;tag=w\" <sip:mallory@h>;tag=m", "\"<sip:walter@h>;tag=w\" ", "mallory@h", "m"},
      {"<sip:frank@host>", "", "frank@host", ""},
      {"", "", "", ""},
  };
  OwnerThread owner;
  owner.InvokeSync([&] {
    TestSipChannel channel;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.header);
      EXPECT_EQ(channel.DECODE_DISPLAY_NAME(c.header), c.name);
      EXPECT_EQ(channel.DECODE_ADDRESS(c.header), c.address);
      EXPECT_EQ(channel.DECODE_ADDRESS_TAG(c.header), c.tag);
    }
  });
}

TEST(SipChannelSetUp, DefaultsAndTheWindowOfTheCreatingThread) {
  OwnerThread owner;
  owner.InvokeSync([&] {
    TestSipChannel channel;
    EXPECT_EQ(AccountOf(channel).RegistrationId, -1);
    EXPECT_EQ(AccountOf(channel).PresenceRegistrationId, -1);
    EXPECT_EQ(AccountOf(channel).LocalPort, 5060);
    EXPECT_FALSE(AccountOf(channel).Registered);
    ASSERT_TRUE(PresenceOf(channel).WatcherList() && PresenceOf(channel).SubscriptionList());
    EXPECT_TRUE(PresenceOf(channel).WatcherList()->GetSorted());
    EXPECT_EQ(PresenceOf(channel).WatcherList()->GetDuplicates(), base::TDuplicates::dupIgnore);
    EXPECT_EQ(platform::GetWindowThreadId(channel.WindowHandle()), owner.threadId());
    EXPECT_EQ(channel.SipMessageThread(), nullptr);
    // Without the SIP message thread records are dropped.
    SIP_UA_EVENT r = Record(channel.Handle(), 1);
    SIP_MESSAGE_NOTIFY_HANDLER(&r);
  });
}

}  // namespace
}  // namespace callcontrol
