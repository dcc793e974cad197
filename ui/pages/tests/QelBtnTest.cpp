// The push button offscreen: auto-repeat on a clock of the test's own (delay, rate, release, focus loss, a slow
// handler), the pressed look held after release, double clicks, the hidden caption, the flat colour, and the same
// repeat on the event loop's own timers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "testsupport/UiHarness.h"
#include "testsupport/WaitUntil.h"
#include "ui/core/Form.h"
#include "ui/pages/QelBtn.h"

namespace {

using namespace ui;
using testsupport::PixelAt;

// Timers that tick only when the test moves time on.
class ManualClock {
 public:
  class Timer final : public ButtonTimer {
   public:
    explicit Timer(ManualClock* clock) : clock_(clock) { clock_->timers_.push_back(this); }
    ~Timer() override { std::erase(clock_->timers_, this); }
    void Start(int ms) override { SetInterval(ms); }
    void SetInterval(int ms) override {
      interval_ = std::max(ms, kMinimumInterval);
      due_ = clock_->now_ + interval_;
      running_ = true;
    }

   private:
    friend class ManualClock;
    ManualClock* clock_;
    int64_t interval_ = 0;
    int64_t due_ = 0;
    bool running_ = false;
  };

  ButtonTimerFactory Factory() {
    return [this] { return std::unique_ptr<ButtonTimer>(new Timer(this)); };
  }

  // Moves time on by `ms`, ticking every timer that falls due on the way, in time order. Re-entrant: a tick handler
  // may move time on itself, as a handler that runs the event loop would.
  void Advance(int64_t ms) {
    const int64_t target = now_ + ms;
    for (;;) {
      Timer* next = nullptr;
      for (Timer* t : timers_)
        if (t->running_ && t->due_ <= target && (!next || t->due_ < next->due_)) next = t;
      if (!next) break;
      now_ = std::max(now_, next->due_);
      next->due_ = now_ + next->interval_;
      const std::function<void()> tick = next->OnTimer;
      if (tick) tick();
    }
    now_ = std::max(now_, target);
  }

  int64_t Now() const { return now_; }
  size_t Live() const { return timers_.size(); }

 private:
  int64_t now_ = 0;
  std::vector<Timer*> timers_;
};

class QelBtnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form.SetBounds(0, 0, 200, 100);
    btn = new TQelBtn(&form);
    btn->SetParent(&form);
    btn->SetBounds(20, 20, 90, 30);
    btn->SetTimerFactory(clock.Factory());
    btn->OnClick = [this](Component&) { clicks.push_back(clock.Now()); };
    other = new TQelBtn(&form);
    other->SetParent(&form);
    other->SetBounds(120, 20, 60, 30);
    form.Show();
    form.activateWindow();
    testsupport::ProcessEvents();
  }

  const QPoint in{10, 10};
  ManualClock clock;
  Form form{nullptr};
  TQelBtn* btn = nullptr;
  TQelBtn* other = nullptr;
  std::vector<int64_t> clicks;
};

TEST_F(QelBtnTest, HeldButtonRepeatsAfterTheDelayAtTheRateUntilRelease) {
  btn->AutoRepeatDelay = 500;
  btn->AutoRepeatRate = 100;
  testsupport::MousePress(btn, in);
  EXPECT_TRUE(btn->Repeating());
  clock.Advance(499);
  EXPECT_TRUE(clicks.empty());
  clock.Advance(1);
  EXPECT_EQ(clicks, (std::vector<int64_t>{500}));
  clock.Advance(350);
  EXPECT_EQ(clicks, (std::vector<int64_t>{500, 600, 700, 800}));
  testsupport::MouseRelease(btn, in);
  EXPECT_FALSE(btn->Repeating());
  EXPECT_EQ(clicks.size(), 5u) << "the release gives the ordinary click";
  clock.Advance(1000);
  EXPECT_EQ(clicks.size(), 5u);
  EXPECT_EQ(clock.Live(), 0u) << "no timer outlives the hold";

  // Without a delay there is no repeat, only the click.
  btn->AutoRepeatDelay = 0;
  testsupport::MousePress(btn, in);
  EXPECT_FALSE(btn->Repeating());
  clock.Advance(5000);
  testsupport::MouseRelease(btn, in);
  EXPECT_EQ(clicks.size(), 6u);
}

TEST_F(QelBtnTest, FocusLossEndsTheRepeat) {
  btn->AutoRepeatDelay = 200;
  btn->AutoRepeatRate = 50;
  testsupport::MousePress(btn, in);
  ASSERT_TRUE(btn->hasFocus());
  clock.Advance(300);
  EXPECT_EQ(clicks.size(), 3u);
  other->setFocus();
  EXPECT_FALSE(btn->Repeating());
  clock.Advance(1000);
  EXPECT_EQ(clicks.size(), 3u);
}

TEST_F(QelBtnTest, SlowClickHandlerIsNotEnteredAgainByTheTimer) {
  btn->AutoRepeatDelay = 100;
  btn->AutoRepeatRate = 20;
  int depth = 0, deepest = 0, entered = 0;
  btn->OnClick = [&](Component&) {
    ++entered;
    deepest = std::max(deepest, ++depth);
    clock.Advance(75);  // the handler takes longer than the rate, and lets the timer tick meanwhile
    --depth;
  };
  testsupport::MousePress(btn, in);
  clock.Advance(300);
  EXPECT_EQ(deepest, 1);
  EXPECT_GE(entered, 2) << "the repeat goes on once the handler is done";
  testsupport::MouseRelease(btn, in);
}

TEST_F(QelBtnTest, DelayedReleaseKeepsThePressedFace) {
  btn->SetCaption("");
  btn->DelayedUpTime = 200;
  const QImage up = testsupport::Render(*btn);
  testsupport::MousePress(btn, in);
  const QImage down = testsupport::Render(*btn);
  ASSERT_NE(up, down);
  testsupport::MouseRelease(btn, in);
  EXPECT_EQ(clicks.size(), 1u);
  EXPECT_TRUE(btn->DelayedUp());
  EXPECT_EQ(testsupport::Render(*btn), down);
  clock.Advance(199);
  EXPECT_EQ(testsupport::Render(*btn), down);
  clock.Advance(1);
  EXPECT_FALSE(btn->DelayedUp());
  EXPECT_EQ(clock.Live(), 0u);
  EXPECT_EQ(testsupport::Render(*btn), up);

  // Without the delay the face comes up with the button.
  btn->DelayedUpTime = 0;
  testsupport::Click(btn, in);
  EXPECT_FALSE(btn->DelayedUp());
  EXPECT_EQ(testsupport::Render(*btn), up);
}

TEST_F(QelBtnTest, DoubleClickGivesOneClickPerPress) {
  int dbl = 0;
  btn->OnDblClick = [&](Component&) { ++dbl; };
  testsupport::DoubleClick(btn, in);
  EXPECT_EQ(clicks.size(), 2u);
  EXPECT_EQ(dbl, 0);
}

TEST_F(QelBtnTest, SpaceClicksOnRelease) {
  btn->setFocus();
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
  QApplication::sendEvent(btn, &press);
  EXPECT_TRUE(clicks.empty());
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
  QApplication::sendEvent(btn, &release);
  EXPECT_EQ(clicks.size(), 1u);
}

TEST_F(QelBtnTest, FaceIsFilledWithTheFlatColourAndTheMarkerTagHidesTheCaption) {
  EXPECT_EQ(btn->Color(), clWindow);
  btn->SetColor(TColor(0x00FFFF));  // yellow
  btn->SetCaption("");
  const QImage blank = testsupport::Render(*btn);
  EXPECT_EQ(PixelAt(blank, 45, 15), "#ffff00");

  btn->SetCaption("WWWW");
  const QImage captioned = testsupport::Render(*btn);
  EXPECT_NE(captioned, blank);
  btn->SetTag(TQelBtn::kNoCaptionTag);
  EXPECT_EQ(testsupport::Render(*btn), blank);

  // The default button with the marker tag shows a focus rectangle only.
  btn->SetDefault(true);
  btn->SetCaption("");
  const QImage defaultBlank = testsupport::Render(*btn);
  btn->SetCaption("WWWW");
  EXPECT_EQ(testsupport::Render(*btn), defaultBlank);
  EXPECT_EQ(PixelAt(defaultBlank, 45, 15), "#ffff00");
}

TEST_F(QelBtnTest, DrawHandlerRunsAfterTheFace) {
  std::vector<bool> pressed;
  btn->OnDrawButton = [&](Component&, Canvas& canvas, const TQelBtnDrawItem& item) {
    pressed.push_back(item.Selected);
    canvas.SetPixel(1, 1, clRed);
  };
  EXPECT_EQ(PixelAt(testsupport::Render(*btn), 1, 1), "#ff0000");
  testsupport::MousePress(btn, in);
  testsupport::Render(*btn);
  testsupport::MouseRelease(btn, in);
  ASSERT_GE(pressed.size(), 2u);
  EXPECT_FALSE(pressed.front());
  EXPECT_TRUE(pressed.back());
}

TEST(QelBtnEventLoop, RepeatRunsOnTheEventLoopsTimersAndStopsOnRelease) {
  Form form(nullptr);
  form.SetBounds(0, 0, 100, 60);
  auto* btn = new TQelBtn(&form);
  btn->SetParent(&form);
  btn->AutoRepeatDelay = 20;
  btn->AutoRepeatRate = 10;
  btn->DelayedUpTime = 15;
  int clicks = 0;
  btn->OnClick = [&](Component&) { ++clicks; };
  form.Show();
  testsupport::MousePress(btn, QPoint(5, 5));
  EXPECT_TRUE(testsupport::waitUntil([&] {
    testsupport::ProcessEvents();
    return clicks >= 3;
  }));
  testsupport::MouseRelease(btn, QPoint(5, 5));
  EXPECT_FALSE(btn->Repeating());
  const int atRelease = clicks;
  // The pressed look ends on the loop's timer; the freed repeat timer, whose interval is shorter, ticks no more.
  EXPECT_TRUE(btn->DelayedUp());
  EXPECT_TRUE(testsupport::waitUntil([&] {
    testsupport::ProcessEvents();
    return !btn->DelayedUp();
  }));
  EXPECT_EQ(clicks, atRelease);
}

}  // namespace
