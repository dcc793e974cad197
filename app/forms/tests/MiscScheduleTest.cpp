// When the desktop form's misc timer runs: not at all on the 100 ms grid while the form sits idle and logged in or
// in a call, at once again for each kind of work a step has, at the next due duty otherwise; and the load test,
// which runs beside the 100 ms steps and in calls, still warns of a loop that is served late.
#include <QElapsedTimer>

#include "app/forms/tests/CallsFixture.h"

namespace calls_test {
namespace {

using namespace std::chrono_literals;

class MiscScheduleTest : public CallsFixture {
 protected:
  void SetUp() override {
    CallsFixture::SetUp();
    form->TickSource = [this] { return now; };
    // Logged in, and every duty with an interval of its own has just run.
    form->Login().LoggedIn = true;
    form->Duties().BandwidthAsked = true;
    form->Duties().ShowStartupPicture = false;
    form->Login().ServiceRefreshTick = form->Duties().MessageOfTheDayTick = form->Duties().ContactNumberCheckTick = now;
    form->Login().SipRegisteredTick = now;
    form->Login().SipExpires = 3600;
    form->Duties().QVO_MiscTimer.start();
    ASSERT_TRUE(PumpQtUntil([this] { return Asleep(); }, 5s));
  }
  void TearDown() override {
    form->Duties().QVO_MiscTimer.stop();
    CallsFixture::TearDown();
  }
  // The timer waits longer than one step (a coarse timer's step may read a little over 100 ms).
  bool Asleep() const { return !Stepping(); }
  bool Stepping() const { return form->Duties().QVO_MiscTimer.isActive() && form->Duties().QVO_MiscTimer.RemainingMs() <= 200; }

  uint32_t now = 0xFFFFF000u;  // 4 s before the tick count wraps
};

TEST_F(MiscScheduleTest, IdleLoggedInNothingStepsAndEachKindOfWorkArmsTheTimerAtOnce) {
  EXPECT_GT(form->Duties().QVO_MiscTimer.RemainingMs(), 5000);  // the message of the day, 10 s on
  EXPECT_FALSE(form->Duties().Timer_CPUTest.isActive());

  struct Work {
    const char* what;
    std::function<void(app::TQVO_MainDesktopForm&)> give, take;
    bool measured = true;  // work on every tick, beside which the load is measured
  };
  const std::string panel = form->Login().RegistrationPanelText;
  const Work works[] = {
      {"a queued command", [](auto& f) { f.QueueCommand("NOTHING", "", 0); }, [](auto& f) { f.Duties().WorkQueue.Clear(); },
       false},
      {"a service log-in", [](auto& f) { f.Login().ServiceLoginState = f.LOGIN_REQUESTED; },
       [](auto& f) { f.Login().ServiceLoginState = f.LOGIN_IDLE; }},
      {"a call-control log-in", [](auto& f) { f.Login().VkrLoginState = f.LOGIN_REQUESTED; },
       [](auto& f) { f.Login().VkrLoginState = f.LOGIN_IDLE; }},
      {"a messaging log-in", [](auto& f) { f.Login().ImLoginState = f.LOGIN_REQUESTED; },
       [](auto& f) { f.Login().ImLoginState = f.LOGIN_IDLE; }},
      {"a pending dial", [this](auto& f) { f.PendingDialTick = now; }, [](auto& f) { f.PendingDialTick = 0; }},
      {"a number given before the log-in", [](auto& f) { f.Launch().DialAfterLogin = "200"; },
       [](auto& f) { f.Launch().DialAfterLogin.clear(); }},
      {"a new status text", [](auto& f) { f.Login().RegistrationPanelText = "Registered as 200"; },
       [panel](auto& f) { f.Login().RegistrationPanelText = panel; }},
      {"a terminal's tone to set", [](auto& f) { f.CurrentTone = -999; }, [](auto& f) { f.CurrentTone = -3; }},
      {"the bandwidth question", [](auto& f) { f.Duties().BandwidthAsked = false; }, [](auto& f) { f.Duties().BandwidthAsked = true; }},
      {"the start-up picture", [](auto& f) { f.Duties().ShowStartupPicture = true; },
       [](auto& f) { f.Duties().ShowStartupPicture = false; }},
      {"a high load", [](auto& f) { f.Duties().CpuLoad = 90; }, [](auto& f) { f.Duties().CpuLoad = 0; }},
  };
  for (const Work& work : works) {
    SCOPED_TRACE(work.what);
    ASSERT_TRUE(Asleep());
    work.give(*form);
    testsupport::ProcessEvents();  // one pass of the loop, no wait
    EXPECT_TRUE(Stepping());
    EXPECT_EQ(form->Duties().Timer_CPUTest.isActive(), work.measured);  // the load is measured while the steps run
    work.take(*form);
    EXPECT_TRUE(PumpQtUntil([this] { return Asleep() && !form->Duties().Timer_CPUTest.isActive(); }, 5s));
  }
}

// A messaging log-in that cannot go on until the log-in has succeeded (a failed log-in leaves it asked for while
// the login dialog stays open) waits for that event, not for steps: the timer sleeps once the step has looked.
TEST_F(MiscScheduleTest, AMessagingLogInWaitingForTheLogInDoesNotStep) {
  form->Login().LoggedIn = false;
  form->Login().VkrChannel = 0;
  form->Login().ImLoginState = form->LOGIN_REQUESTED;
  testsupport::ProcessEvents();
  EXPECT_TRUE(PumpQtUntil([this] { return Asleep(); }, 5s));
  EXPECT_EQ(form->Login().ImLoginState, form->LOGIN_REQUESTED);
  form->Login().ImLoginState = form->LOGIN_IDLE;
}

TEST_F(MiscScheduleTest, AsleepTheTimerWakesForTheNextDueDuty) {
  struct Due {
    const char* what;
    std::function<void(app::TQVO_MainDesktopForm&, uint32_t Now)> set;
    bool call = false;  // a call is on: the load test probes the loop
  };
  // Each is due 3001 ms from now (a step acts once its interval has been exceeded), before the message of the
  // day.
  const Due dues[] = {
      {"the service refresh", [](auto& f, uint32_t Now) { f.Login().ServiceRefreshTick = Now - f.Login().ServiceRefreshInterval + 3000; }},
      {"the message of the day", [](auto& f, uint32_t Now) { f.Duties().MessageOfTheDayTick = Now - 7000; }},
      {"the contact-number check", [](auto& f, uint32_t Now) { f.Duties().ContactNumberCheckTick = Now - 57000; }},
      {"the ring time-out",
       [](auto& f, uint32_t Now) {
         f.Calls().RingStartTick = Now - 1000;
         f.Calls().RingDuration = 4000;
       }},
      {"the re-registration watchdog", [](auto& f, uint32_t Now) { f.Login().SipRegisteredTick = Now - 3610000 + 3000; }},
      {"a command queued for later", [](auto& f, uint32_t) { f.QueueCommand("NOTHING", "", 3000); }},
      {"the end of a warning", [](auto& f, uint32_t Now) { f.Duties().DiagnosticWarning.StartTick = Now - 1999; }},
      {"a call's recording",
       [this](auto&, uint32_t Now) {
         app::TQVO_Call* call = Add(1, app::CALL_KIND_OUTGOING, app::csActive);
         call->RecordRequestTick = Now - 1000;
         call->RecordDelay = 4001;
       },
       true},
      {"the release of a disconnected call",
       [this](auto& f, uint32_t) {
         app::TQVO_Call* call = Add(1, app::CALL_KIND_OUTGOING, app::csActive);
         call->SetState(app::csDisconnected);
         call->Ended = f.Login().LocalNow() - 2000.0 / 86400000.0;
       },
       true},
  };
  for (const Due& due : dues) {
    SCOPED_TRACE(due.what);
    form->Duties().QVO_MiscTimer.start();
    ASSERT_TRUE(PumpQtUntil([this] { return Asleep(); }, 5s));
    ASSERT_GT(form->Duties().QVO_MiscTimer.RemainingMs(), 5000);
    due.set(*form, now);
    testsupport::ProcessEvents();
    EXPECT_TRUE(PumpQtUntil([this] { return Asleep(); }, 5s));  // a call's dial tone is set by a step first
    EXPECT_LE(form->Duties().QVO_MiscTimer.RemainingMs(), 3001 * 111 / 100);  // armed 5 % late, then a coarse 5 %
    EXPECT_GT(form->Duties().QVO_MiscTimer.RemainingMs(), 2000);
    EXPECT_EQ(form->Duties().Timer_CPUTest.isActive(), due.call);
    if (due.call) EXPECT_EQ(form->Duties().CpuProbePace, app::TDesktopDuties::kCallProbeMs);
    form->Login().ServiceRefreshTick = form->Duties().MessageOfTheDayTick = form->Duties().ContactNumberCheckTick = form->Login().SipRegisteredTick =
        now;
    form->Calls().RingStartTick = 0;
    form->Duties().WorkQueue.Clear();
    form->Duties().DiagnosticWarning.StartTick = 0;
    if (form->FIND_CALL(Guid(1), false) != nullptr) form->REMOVE_CALL(Guid(1));
  }
}

TEST_F(MiscScheduleTest, ACallDoesNotStepButItsLoopIsMeasured) {
  Add(1, app::CALL_KIND_OUTGOING, app::csActive);
  // An active call with nothing pending waits for the next duty (once a step has set its dial tone).
  testsupport::ProcessEvents();
  EXPECT_TRUE(PumpQtUntil([this] { return Asleep(); }, 5s));
  EXPECT_GT(form->Duties().QVO_MiscTimer.RemainingMs(), 5000);
  EXPECT_TRUE(form->Duties().Timer_CPUTest.isActive());
  EXPECT_EQ(form->Duties().CpuProbePace, app::TDesktopDuties::kCallProbeMs);
  // A conference member waiting to be placed steps at once.
  app::TQVO_Call* conference = Add(2, app::CALL_KIND_CONFERENCE, app::csActive);
  ASSERT_NE(conference, nullptr);
  conference->AddMember(std::make_unique<app::TQVO_Call>(Guid(21), app::CALL_KIND_OUTGOING));
  testsupport::ProcessEvents();
  EXPECT_TRUE(Stepping());
  EXPECT_EQ(form->Duties().CpuProbePace, 100);  // beside the steps, on their grid
  form->REMOVE_CALL(Guid(21));  // the conference goes with its last member
  form->REMOVE_CALL(Guid(1));
  ASSERT_EQ(form->CallCount(), 0);
  EXPECT_TRUE(PumpQtUntil([this] { return Asleep() && !form->Duties().Timer_CPUTest.isActive(); }, 5s));
}

TEST_F(MiscScheduleTest, ALoopServedLateStillRaisesTheHighLoadWarning) {
  Add(1, app::CALL_KIND_OUTGOING, app::csActive);  // the steps run while a call is there
  // The clock runs 20 times faster than the loop serves its timers: each wake-up of the loop comes late by the
  // clock, whatever woke it.
  const auto start = std::chrono::steady_clock::now();
  const uint32_t base = now;
  form->TickSource = [&, start, base] {
    const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return now = base + 20 * static_cast<uint32_t>(real.count());
  };
  // Pumped with a wake-up of its own only once a second: every wake-up the loop gets is late by the clock.
  std::string text, link;
  QElapsedTimer elapsed;
  elapsed.start();
  QTimer wake;
  wake.start(1000);
  while (!(form->Duties().HighLoadWarning.StartTick != 0 && form->CurrentWarning(text, link)) &&
         elapsed.elapsed() < 20000)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  wake.stop();
  EXPECT_NE(form->Duties().HighLoadWarning.StartTick, 0u);
  EXPECT_GT(form->Duties().CpuLoad, 80);
  EXPECT_NE(text.find("Insufficient CPU resources"), std::string::npos) << text;
  // The call goes and the loop keeps up again: the steps and the measurement stop.
  form->TickSource = [this] { return now; };
  form->REMOVE_CALL(Guid(1));
  EXPECT_TRUE(PumpQtUntil([this] { return !form->Duties().Timer_CPUTest.isActive(); }, 20s));
  EXPECT_EQ(form->Duties().CpuLoad, 0);
}

}  // namespace
}  // namespace calls_test
