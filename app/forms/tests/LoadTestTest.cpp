// The desktop form's load test and warning line on a clock of the test's own, and the log of an exception that
// escapes a handler of the message loop.
#include "app/forms/tests/CallsFixture.h"
#include "base/Exceptions.h"

namespace calls_test {
namespace {

class LoadTestTest : public CallsFixture {
 protected:
  void SetUp() override {
    CallsFixture::SetUp();
    form->Duties().Timer_CPUTest.stop();
    form->TickSource = [this] { return now; };
  }
  // Ticks of the test timer every `step` ms for `span` ms.
  void Tick(uint32_t step, uint32_t span) {
    for (uint32_t t = 0; t < span; t += step) {
      now += step;
      form->Timer_CPUTestTimer();
    }
  }
  uint32_t now = 0xFFFFF000u;  // 4 s before the tick count wraps
};

TEST_F(LoadTestTest, LoadIsZeroForTenSecondsThenTheShareOfMissedTicks) {
  form->ResetCpuTest();
  // A loop that serves 2 ticks a second would read 80, but the first 10 s read 0.
  for (int i = 0; i < 19; ++i) {
    now += 500;
    form->Timer_CPUTestTimer();
    EXPECT_EQ(form->Duties().CpuLoad, 0) << i;
  }
  Tick(100, 10000);  // every tick served
  EXPECT_EQ(form->Duties().CpuStampCount, 100);
  EXPECT_EQ(form->Duties().CpuLoad, 0);
  Tick(500, 10000);  // 20 ticks in 10 s
  EXPECT_EQ(form->Duties().CpuStampCount, 20);
  EXPECT_EQ(form->Duties().CpuLoad, 80);
  std::string text, link;
  EXPECT_FALSE(form->CurrentWarning(text, link));  // 80 raises no warning
  Tick(5000, 20000);  // a stalled loop
  EXPECT_EQ(form->Duties().CpuLoad, 98);
  form->ResetCpuTest();
  now += 100;
  form->Timer_CPUTestTimer();
  EXPECT_EQ(form->Duties().CpuLoad, 0);
}

TEST_F(LoadTestTest, AProbeEachSecondCountsTheTicksALoopAsLateWouldHaveServed) {
  form->Duties().Timer_CPUTest.setInterval(app::TDesktopDuties::kCallProbeMs);
  struct Case {
    uint32_t late;  // how late the loop serves each probe (ms)
    int32_t load;   // the load read once the first 10 s are over
  };
  const Case cases[] = {{0, 0}, {20, 20}, {233, 73}, {400, 84}, {900, 94}, {5000, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.late);
    form->ResetCpuTest();
    for (uint32_t t = 0; t < 12000; t += app::TDesktopDuties::kCallProbeMs + c.late) {
      now += app::TDesktopDuties::kCallProbeMs + c.late;
      form->Timer_CPUTestTimer();
    }
    EXPECT_EQ(form->Duties().CpuLoad, c.load);
  }
  // Back on the 100 ms grid each tick is one stamp again.
  form->Duties().Timer_CPUTest.setInterval(100);
  Tick(100, 10000);
  EXPECT_EQ(form->Duties().CpuLoad, 0);
}

// In a call the probe rides on the loop's other wake-ups before its own time and counts each whole step since the
// last, carrying the rest: a loop woken every 250 ms for something else reads no load; one that stalls past the
// probe's time still shows it.
TEST_F(LoadTestTest, AProbeRidesOnOtherWakeUpsAndCountsTheTimeSinceTheLast) {
  app::TDesktopDuties& duties = form->Duties();
  duties.CpuProbePace = app::TDesktopDuties::kCallProbeMs;
  duties.Timer_CPUTest.start(app::TDesktopDuties::kCallProbeMs);
  form->ResetCpuTest();
  now += 99;
  duties.RideCpuProbe();
  EXPECT_EQ(duties.CpuStampCount, 0) << "not a whole step yet";
  for (int i = 0; i < 60; ++i) {
    now += i == 0 ? 151 : 250;
    duties.RideCpuProbe();
  }
  EXPECT_EQ(duties.CpuStampCount, 100);
  EXPECT_EQ(duties.CpuLoad, 0);
  for (int i = 0; i < 4; ++i) {
    now += 3000;  // the loop was held up for two seconds past each probe's time
    duties.RideCpuProbe();
  }
  EXPECT_GE(duties.CpuLoad, 90);
  // Nothing else woke the loop: its own probe comes half a pace late and stands for the time since the last.
  EXPECT_EQ(duties.Timer_CPUTest.interval(), app::TDesktopDuties::kCallProbeMs * 3 / 2);
  form->ResetCpuTest();
  for (int i = 0; i < 8; ++i) {
    now += app::TDesktopDuties::kCallProbeMs * 3 / 2;
    form->Timer_CPUTestTimer();
  }
  EXPECT_EQ(duties.CpuLoad, 0);
  duties.Timer_CPUTest.stop();
  duties.CpuProbePace = 0;
}

TEST_F(LoadTestTest, HighestActivePriorityWinsAndWarningsExpireAcrossTheWrap) {
  std::string text, link;
  form->Duties().CpuLoad = 93;
  form->Duties().HighLoadWarning.StartTick = now;
  form->Duties().SipOverdueWarning.StartTick = now;
  EXPECT_TRUE(form->CurrentWarning(text, link));
  EXPECT_EQ(text, "WARNING: Insufficient CPU resources (93%)");
  // 5000 ms on (past the wrap), the overdue warning raised again: its text.
  now += 4999;
  form->Duties().SipOverdueWarning.StartTick = now;
  EXPECT_TRUE(form->CurrentWarning(text, link));
  EXPECT_EQ(text, "WARNING: Insufficient CPU resources (93%)");
  now += 1;
  EXPECT_TRUE(form->CurrentWarning(text, link));
  EXPECT_EQ(text, "WARNING: Registration to telephony server temporarily unavailable");
  EXPECT_EQ(form->Duties().HighLoadWarning.StartTick, 0u);
  now += 1000;
  EXPECT_FALSE(form->CurrentWarning(text, link));
  EXPECT_EQ(form->Duties().SipOverdueWarning.StartTick, 0u);
  EXPECT_TRUE(text.empty());

  // A language file's high-load text with a stray placeholder is not used as a format of its own.
  form->Duties().HighLoadWarning = {"Load %d%% %s %n", "", 500, 5000, now};
  EXPECT_TRUE(form->CurrentWarning(text, link));
  EXPECT_EQ(text.rfind("Load 93% ", 0), 0u) << text;

  // The diagnostic line outranks all of them.
  form->Login().SipRegisteredTick = now - 12000;
  form->Login().SipExpires = 3600;
  form->Duties().DiagnosticWarning.StartTick = now;
  EXPECT_TRUE(form->CurrentWarning(text, link));
  EXPECT_EQ(text, "CPU:93% SIP:12s/3600s IM:0s/0s Test Test Test Test Test Test Test Test Test");
}

TEST_F(LoadTestTest, AnExceptionInASlotIsLoggedAtLevelZeroAndTheLoopGoesOn) {
  bool after = false;
  QTimer::singleShot(0, form, [] { throw base::Exception("Slot failed"); });
  QTimer::singleShot(1, form, [&] { after = true; });
  ASSERT_TRUE(PumpQtUntil([&] { return after; }, std::chrono::seconds(10)));
  std::lock_guard guard(gLogLock);
  bool found = false;
  for (const auto& line : gLogLines)
    if (line.rfind("0|", 0) == 0 && line.find("Application exception") != std::string::npos &&
        line.find("Exception") != std::string::npos && line.find("Slot failed") != std::string::npos)
      found = true;
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace calls_test
