// The misc timer of the desktop form: its twenty steps in their order under one guard, and the work queue with a
// clock the test sets.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/duties/WorkQueue.h"
#include "app/forms/tests/LoginTestForm.h"

namespace app::logintest {
namespace {

TEST(WorkQueueTest, DueLinesTable) {
  // A line is due when now - its tick (unsigned 32-bit) is more than 0 and less than 1 000 000 000.
  struct Case {
    uint32_t due, now;
    bool taken;
  } cases[] = {
      {1000, 1000, false},          // not in the millisecond it is due for
      {1000, 1001, true},           // the millisecond after
      {1000, 999, false},           // not yet
      {0xFFFFFFF0u, 0x10u, true},   // due before the tick wrapped, looked at after
      {0x10u, 0xFFFFFFF0u, false},  // due after the wrap, looked at before it
      {1000, 1000 + 999999999u, true},
      {1000, 1000 + 1000000000u, false},  // so far off it counts as not yet due
  };
  for (const auto& c : cases) {
    TQVO_WorkQueue queue;
    queue.Add("CMD", "p", c.due);
    std::string command, parameter;
    EXPECT_EQ(queue.TakeDue(c.now, command, parameter), c.taken) << c.due << " at " << c.now;
    EXPECT_EQ(queue.Count(), c.taken ? 0 : 1);
  }
}

TEST(WorkQueueTest, FirstDueLineInQueueOrderAndItsParameter) {
  TQVO_WorkQueue queue;
  queue.Add("LATER", "x", 5000);
  queue.Add("FIRST", "a\tb", 100);
  queue.Add("SECOND", "", 100);
  std::string command, parameter;
  ASSERT_TRUE(queue.TakeDue(200, command, parameter));
  EXPECT_EQ(command, "FIRST");
  EXPECT_EQ(parameter, "a\tb");  // everything after the first TAB
  ASSERT_TRUE(queue.TakeDue(200, command, parameter));
  EXPECT_EQ(command, "SECOND");
  EXPECT_EQ(parameter, "");
  EXPECT_FALSE(queue.TakeDue(200, command, parameter));
  EXPECT_EQ(queue.Count(), 1);  // the line not yet due keeps its place
}

// A form that notes each step of the tick it runs; one step may throw.
class StepForm : public TQVO_MainDesktopForm {
 public:
  using TQVO_MainDesktopForm::TQVO_MainDesktopForm;
  std::vector<int> steps;
  int failing = 0;

#define NOTE_STEP(n, name)                                           \
  void MiscStep##n##_##name() override {                             \
    steps.push_back(1##n - 100);                                     \
    if (failing == 1##n - 100) throw std::runtime_error("step " #n); \
    TQVO_MainDesktopForm::MiscStep##n##_##name();                    \
  }
  NOTE_STEP(01, HandsetPortrait)
  NOTE_STEP(02, WorkQueue)
  NOTE_STEP(03, ServiceStage)
  NOTE_STEP(04, CallControlStage)
  NOTE_STEP(05, InstantMessagingStage)
  NOTE_STEP(06, PendingDial)
  NOTE_STEP(07, DialTone)
  NOTE_STEP(08, RenewSubscriptions)
  NOTE_STEP(09, ConferenceMembers)
  NOTE_STEP(10, CallTimeouts)
  NOTE_STEP(11, ServiceRefresh)
  NOTE_STEP(12, InfoLine)
  NOTE_STEP(13, MessageOfTheDay)
  NOTE_STEP(14, ChangedNumbers)
  NOTE_STEP(15, BandwidthQuestion)
  NOTE_STEP(16, RingTimeout)
  NOTE_STEP(17, HandsetClock)
  NOTE_STEP(18, HighLoadMark)
  NOTE_STEP(19, ReRegisterWatchdog)
  NOTE_STEP(20, LoadWarning)
#undef NOTE_STEP
};

using MiscTimerTest = LoginFormTest;

TEST_F(MiscTimerTest, TwentyStepsInOrderAndAnExceptionEndsTheTick) {
  auto steps = MakeForm<StepForm>();
  steps->QVO_MiscTimerTimer();
  std::vector<int> all;
  for (int i = 1; i <= 20; ++i) all.push_back(i);
  EXPECT_EQ(steps->steps, all);

  steps->steps.clear();
  steps->failing = 5;
  steps->QVO_MiscTimerTimer();
  EXPECT_EQ(steps->steps, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(Logged("1|QVO|MiscTimerTimer\tEXCEPTION\tGeneral\t")) << Lines().back();
  EXPECT_TRUE(Logged("step 05"));

  steps->steps.clear();
  steps->failing = 0;
  steps->QVO_MiscTimerTimer();  // the next tick starts again from the first step
  EXPECT_EQ(steps->steps, all);
}

TEST_F(MiscTimerTest, QueuedCommandsRunOnePerTickInOrder) {
  std::vector<std::string> ran;
  TQVO_Call delivered("GUID-1", 0), active("GUID-2", 0);
  form->Login().QueuedOperations.FindDeliveredCall = [&] {
    ran.push_back("find delivered");
    return &delivered;
  };
  form->Login().QueuedOperations.AnswerCall = [&](const std::string& guid, const char* text) {
    ran.push_back("answer " + guid + (text ? " text" : ""));
    return true;
  };
  form->Login().QueuedOperations.FindActiveCall = [&] { return &active; };
  form->Login().QueuedOperations.StartPlayFile = [&](const std::string& guid, const std::string& file, bool repeat) {
    ran.push_back("play " + guid + " " + file + (repeat ? " repeat" : ""));
    return true;
  };
  form->Login().QueuedOperations.ShowNewVersion = [&](const std::string& text) { ran.push_back("version " + text); };
  form->Calls().AutoAnswerMessage->SetValue("/sounds/auto.wav");
  form->Login().NewVersionText = "9.9";

  form->QueueCommand("ANSWERCALL", "", 0);
  form->QueueCommand("NO_SUCH_COMMAND", "x", 0);
  form->QueueCommand("PLAYFILE", "", 0);
  form->QueueCommand("NEW_VERSION", "", 250);
  form->QVO_MiscTimerTimer();  // the same millisecond: nothing is due yet
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(form->Duties().WorkQueue.Count(), 4);

  now += 1;
  form->QVO_MiscTimerTimer();
  EXPECT_EQ(ran, (std::vector<std::string>{"find delivered", "answer GUID-1"}));
  form->QVO_MiscTimerTimer();  // the unknown command is dropped, one command per tick
  EXPECT_EQ(ran.size(), 2u);
  EXPECT_EQ(form->Duties().WorkQueue.Count(), 2);
  form->QVO_MiscTimerTimer();
  EXPECT_EQ(ran.back(), "play GUID-2 /sounds/auto.wav");
  form->QVO_MiscTimerTimer();  // NEW_VERSION is due 250 ms after it was queued
  EXPECT_EQ(ran.size(), 3u);
  now += 250;
  form->QVO_MiscTimerTimer();
  EXPECT_EQ(ran.back(), "version 9.9");
  EXPECT_EQ(form->Duties().WorkQueue.Count(), 0);
}

TEST_F(MiscTimerTest, QueueAcrossTheWrapOfTheTick) {
  std::vector<std::string> ran;
  form->Login().QueuedOperations.ShowNewVersion = [&](const std::string&) { ran.push_back("version"); };
  now = 0xFFFFFF00u;
  form->QueueCommand("NEW_VERSION", "", 0x200);  // due after the tick wraps
  now = 0xFFFFFFF0u;
  form->QVO_MiscTimerTimer();
  EXPECT_TRUE(ran.empty());
  now = 0x50;
  form->QVO_MiscTimerTimer();
  EXPECT_TRUE(ran.empty());
  now = 0x101;
  form->QVO_MiscTimerTimer();
  EXPECT_EQ(ran.size(), 1u);
}

TEST_F(MiscTimerTest, ACommandThatThrowsIsNotRepeated) {
  int calls = 0;
  form->Login().QueuedOperations.FindDeliveredCall = [&]() -> TQVO_Call* {
    ++calls;
    throw std::runtime_error("no calls today");
  };
  form->QueueCommand("ANSWERCALL", "", 0);
  now += 1;
  Tick(3);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(form->Duties().WorkQueue.Count(), 0);
  EXPECT_TRUE(Logged("MiscTimerTimer\tEXCEPTION\tGeneral\t"));
  EXPECT_TRUE(Logged("no calls today"));
}

TEST_F(MiscTimerTest, AnsweringMachineDelaysTheRecordingByTheGreeting) {
  // Without the library the greeting is not played: the recording starts at once.
  TQVO_Call call("GUID-7", 0);
  form->Login().QueuedOperations.FindActiveCall = [&] { return &call; };
  bool played = false;
  form->Login().QueuedOperations.StartPlayFile = [&](const std::string&, const std::string&, bool) {
    return played = true;
  };
  form->Calls().AnsweringMessage->SetValue("/sounds/greeting.wav");
  form->QueueCommand("PLAYFILE1", "", 0);
  now += 1;
  call.RecordDelay = 77;
  form->QVO_MiscTimerTimer();
  EXPECT_FALSE(played);
  EXPECT_EQ(call.RecordDelay, 0);
  EXPECT_EQ(call.RecordRequestTick, now);
  EXPECT_TRUE(Logged("PLAYFILE1\tfailed, recording will start immediately"));
}

}  // namespace
}  // namespace app::logintest
