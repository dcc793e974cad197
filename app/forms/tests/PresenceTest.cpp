// The own presence on the desktop form with the default skin: its picture from the skin's presence menu, how it is
// published and shown, the presence menu, and the away and on-the-phone switches on an injected idle source and
// clock.
#include <fstream>

#include <QFontMetrics>
#include <QTimer>

#include "CallsFixture.h"
#include "app/desktop/FormTexts.h"
#include "app/desktop/PresenceCaption.h"
#include "base/settings/RegSettings.h"
#include "base/translate/Language.h"
#include "ui/controls/FancyButton.h"
#include "ui/controls/Label.h"
#include "ui/core/Fonts.h"
#include "ui/standard/Menus.h"

namespace {

using app::csActive;
using app::csCalling;
using namespace std::chrono_literals;
using calls_test::PumpQtUntil;

struct FakeIdle : app::IIdleSource {
  int x = 0, y = 0;
  bool enter = false, locked = false;
  void CursorPos(int& X, int& Y) override {
    X = x;
    Y = y;
  }
  bool EnterDown() override { return enter; }
  bool Locked() override { return locked; }
};

class PresenceTest : public calls_test::CallsFixture {
 protected:
  void SetUp() override {
    CallsFixture::SetUp();
    form->Presence().TimerAFK->stop();  // the test runs the ticks
    form->TickSource = [this] { return now; };
    auto source = std::make_unique<FakeIdle>();
    idle = source.get();
    form->Presence().IdleSource = std::move(source);
    form->Login().ImLibrary = form->Login().VkrLibrary.get();
    form->Login().ImChannel = 7;
  }
  void TearDown() override {
    if (form != nullptr) {
      form->Login().ImLibrary = nullptr;
      form->Login().ImChannel = 0;
    }
    CallsFixture::TearDown();
  }
  // One tick of the away timer, `ms` after the last.
  void Tick(uint32_t ms = 300) {
    now += ms;
    form->TimerAFKTimer();
  }

  // Online and present, the timer running with periods far longer than the test, so that it never ticks on its
  // own (the test's ticks decide), after one tick.
  void OnlineAndRunning() {
    app::TDesktopPresence& presence = form->Presence();
    presence.AFKPromptMs = 3600000;
    presence.AFKRestMs = 7200000;
    presence.AwayAfterMs = 20000000;
    form->SetPresence("open;online");
    presence.LastActivityTick = now;
    presence.TimerAFK->start(presence.AFKPromptMs);
    Tick();
  }

  uint32_t now = 1000000;
  FakeIdle* idle = nullptr;
};

TEST_F(PresenceTest, ImageIndexPrefersTheNoteThenTheFirstBasicState) {
  // The default skin's menu: online 0, callme 1, away 2, busy 3 (Not Available) and 4, offline 5.
  const std::pair<const char*, int> cases[] = {
      {"open;online", 0},
      {"open;callme;Call Me", 1},
      {"inactive;AWAY", 2},                     // ignoring case
      {"inuse;busy;Do Not Disturb", 3},         // the first item with the note
      {"inactive;offline", 5},
      {"open;away", 2},                         // a later note match beats the earlier basic one
      {"inuse;onthephone;On the phone", 3},     // no item has the note: the first "inuse"
      {" Inactive ;nothing", -1},               // the presence's fields are not trimmed
      {"inactive;nothing", 2},
      {"closed;nothing", -1},
      {"", -1},
  };
  for (const auto& [presence, index] : cases) EXPECT_EQ(form->PresenceImageIndex(presence), index) << presence;
}

TEST_F(PresenceTest, SetPresencePublishesAndShowsIt) {
  form->SetPresence("inuse;busy;Do Not Disturb");
  EXPECT_EQ(form->Presence().CurrentPresence, "inuse;busy;Do Not Disturb");
  EXPECT_EQ(Calls("VKR_SetLocalPresence"),
            (std::vector<std::vector<std::string>>{{"7", "inuse", "busy", "Do Not Disturb"}}));
  EXPECT_EQ(form->Presence().StatusPanelText, "Do Not Disturb");
  EXPECT_EQ(dynamic_cast<ui::TLabel*>(Skin("LPresenceStatus"))->Caption(), "Do Not Disturb");
  auto* button = dynamic_cast<ui::TQelFancyButton*>(Skin("B_PresenceDropDown"));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->Caption(), "Do Not Disturb");
  EXPECT_EQ(button->BmpNormal().Width(), button->Width());
  EXPECT_TRUE(button->BmpNormal().Transparent);
  EXPECT_TRUE(button->BmpPressed().Empty());
  EXPECT_TRUE(button->BmpDisabled().Empty());
  // The caption reads whole in the place the skin gives it, which is where the status label writes, and the
  // presence's picture stays clear of it.
  {
    const ui::TRect place = button->TextRect();
    ASSERT_GT(place.Width(), 0);
    const QFontMetrics metrics(ui::ToQFont(button->Font()));
    EXPECT_LE(metrics.horizontalAdvance(QString::fromStdString(button->Caption())), place.Width());
    EXPECT_LE(metrics.height(), place.Height() + 2);
    auto* label = dynamic_cast<ui::TLabel*>(Skin("LPresenceStatus"));
    EXPECT_EQ(button->Left() + place.Left, label->Left());
    EXPECT_EQ(button->Top() + place.Top, label->Top());
    const QImage glyph = button->BmpNormal().ForDrawing().convertToFormat(QImage::Format_ARGB32);
    int opaque = 0, underCaption = 0;
    for (int y = 0; y < glyph.height(); ++y)
      for (int x = 0; x < glyph.width(); ++x)
        if (qAlpha(glyph.pixel(x, y)) != 0) {
          ++opaque;
          if (x >= place.Left && x < place.Right && y >= place.Top && y < place.Bottom) ++underCaption;
        }
    EXPECT_GT(opaque, 0);
    EXPECT_EQ(underCaption, 0);
  }

  // Without a text the status shows the note; without the library only the display changes.
  form->Login().ImLibrary = nullptr;
  control->reset();
  form->SetPresence("open;online");
  EXPECT_TRUE(Calls("VKR_SetLocalPresence").empty());
  EXPECT_EQ(form->Presence().StatusPanelText, "online");
  EXPECT_EQ(dynamic_cast<ui::TLabel*>(Skin("LPresenceStatus"))->Caption(), "online");
  EXPECT_EQ(button->Caption(), "");
}

TEST_F(PresenceTest, PresenceMenuItemsPublishTheirTexts) {
  const std::pair<ui::TMenuItem*, const char*> cases[] = {
      {form->Presence().Of1, "inactive;offline"},
      {form->Presence().Online1, "open;online"},
      {form->Presence().CallMe, "open;callme;Call Me"},
      {form->Presence().Away, "inactive;away"},
      {form->Presence().NotAvailable1, "inuse;busy;Not Available"},
      {form->Presence().DoNotDisturb1, "inuse;busy;Do Not Disturb"},
  };
  int image = 0;
  for (const auto& [item, presence] : cases) {
    item->Click();
    EXPECT_EQ(form->Presence().CurrentPresence, presence);
    EXPECT_EQ(item->ImageIndex, image++) << presence;
  }
  EXPECT_EQ(Calls("VKR_SetLocalPresence").size(), 6u);
}

TEST_F(PresenceTest, BeforeAnyInputTheIdleTimeCountsFromTheFirstTick) {
  form->SetPresence("open;online");
  Tick();
  EXPECT_EQ(form->Presence().CurrentPresence, "open;online");
  Tick(600000);
  EXPECT_EQ(form->Presence().CurrentPresence, "open;online");
  Tick(1);
  EXPECT_EQ(form->Presence().CurrentPresence, "inactive;away");
}

TEST_F(PresenceTest, IdleTimeAndLockSwitchOnlineToAwayAndActivityBack) {
  form->SetPresence("open;online");
  form->Presence().LastActivityTick = now;
  Tick();
  // 4 px is no activity: 600 s after the last one the form goes away, and not a millisecond before.
  idle->x = 4;
  idle->y = -4;
  Tick(599700);
  EXPECT_EQ(form->Presence().CurrentPresence, "open;online");
  Tick(1);
  EXPECT_EQ(form->Presence().CurrentPresence, "inactive;away");
  EXPECT_TRUE(form->Presence().AwayByTimer);
  // 5 px is.
  idle->y = 1;
  Tick();
  EXPECT_EQ(form->Presence().CurrentPresence, "open;online");
  EXPECT_FALSE(form->Presence().AwayByTimer);
  // The Enter key going down or up is activity too.
  Tick(590000);
  idle->enter = true;
  Tick(9000);
  Tick(9000);
  EXPECT_EQ(form->Presence().CurrentPresence, "open;online");
  idle->enter = false;
  Tick(300000);
  EXPECT_EQ(form->Presence().CurrentPresence, "open;online");

  // A lock gives away at the next tick; moves while locked do not count.
  idle->locked = true;
  Tick();
  EXPECT_EQ(form->Presence().CurrentPresence, "inactive;away");
  idle->x += 50;
  idle->enter = true;
  Tick();
  EXPECT_EQ(form->Presence().CurrentPresence, "inactive;away");
  idle->locked = false;
  idle->x += 50;
  Tick();
  EXPECT_EQ(form->Presence().CurrentPresence, "open;online");
}

TEST_F(PresenceTest, AChosenPresenceOtherThanOnlineIsLeftAlone) {
  form->SetPresence("inuse;busy;Not Available");
  Tick(700000);
  idle->locked = true;
  Tick();
  EXPECT_EQ(form->Presence().CurrentPresence, "inuse;busy;Not Available");
  // A call does not change it either, nor does its end.
  Add(1, app::CALL_KIND_OUTGOING, csActive);
  Tick();
  form->REMOVE_CALL(Guid(1));
  Tick();
  EXPECT_EQ(form->Presence().CurrentPresence, "inuse;busy;Not Available");
  EXPECT_FALSE(form->Presence().OnThePhone);
  // The user going away by hand is not undone by activity.
  idle->locked = false;
  form->Presence().Away->Click();
  idle->x += 100;
  Tick();
  EXPECT_EQ(form->Presence().CurrentPresence, "inactive;away");
}

TEST_F(PresenceTest, OnThePhoneDuringACallAndBackToOnlineAfterIt) {
  form->SetPresence("open;online");
  form->Presence().LastActivityTick = now;
  Add(1, app::CALL_KIND_OUTGOING, csCalling);
  Tick();
  EXPECT_EQ(form->Presence().CurrentPresence, "inuse;onthephone;On the phone");
  EXPECT_TRUE(form->Presence().OnThePhone);
  form->REMOVE_CALL(Guid(1));
  Tick();
  EXPECT_EQ(form->Presence().CurrentPresence, "open;online");
  EXPECT_FALSE(form->Presence().OnThePhone);
  EXPECT_EQ(Calls("VKR_SetLocalPresence").back(), (std::vector<std::string>{"7", "open", "online", ""}));
}

TEST_F(PresenceTest, TheTimerRestsUnlessAnAnswerMustBePromptAndTheLoopWakesItForACall) {
  app::TDesktopPresence& presence = form->Presence();
  OnlineAndRunning();
  EXPECT_EQ(presence.TimerAFK->interval(), presence.AFKRestMs) << "online, present, no call: it rests";

  // A call that starts wakes the event loop, which sets the prompt period before the loop sleeps again.
  Add(1, app::CALL_KIND_OUTGOING, csCalling);
  EXPECT_TRUE(PumpQtUntil([&] { return presence.TimerAFK->interval() == presence.AFKPromptMs; }, 10s));
  Tick();
  EXPECT_EQ(presence.CurrentPresence, "inuse;onthephone;On the phone");
  EXPECT_EQ(presence.TimerAFK->interval(), presence.AFKRestMs) << "on the phone: nothing to switch while it lasts";
  PumpQtUntil([] { return false; }, 50ms);
  EXPECT_EQ(presence.TimerAFK->interval(), presence.AFKRestMs);
  form->REMOVE_CALL(Guid(1));
  EXPECT_TRUE(PumpQtUntil([&] { return presence.TimerAFK->interval() == presence.AFKPromptMs; }, 10s))
      << "the call's end must be seen at once";
  Tick();
  EXPECT_EQ(presence.CurrentPresence, "open;online");
  EXPECT_EQ(presence.TimerAFK->interval(), presence.AFKRestMs);

  // Nearer the away switch than a rest, the tick comes when it is due; away, the return must be prompt.
  presence.LastActivityTick = now;
  Tick(presence.AwayAfterMs - 5000000);
  EXPECT_EQ(presence.TimerAFK->interval(), 5000001);
  Tick(5000000);
  EXPECT_EQ(presence.CurrentPresence, "open;online") << "not a millisecond early";
  Tick(1);
  EXPECT_EQ(presence.CurrentPresence, "inactive;away");
  EXPECT_EQ(presence.TimerAFK->interval(), presence.AFKPromptMs);
  idle->x += 20;
  Tick();
  EXPECT_EQ(presence.CurrentPresence, "open;online");
  EXPECT_EQ(presence.TimerAFK->interval(), presence.AFKRestMs);

  // A held timer stays held, whatever the loop or a tick finds.
  presence.TimerAFK->stop();
  Add(2, app::CALL_KIND_OUTGOING, csActive);
  Tick();
  PumpQtUntil([] { return false; }, 50ms);
  EXPECT_FALSE(presence.TimerAFK->isActive());
  form->REMOVE_CALL(Guid(2));
}

// At rest the look rides on the loop's other wake-ups, once AFKRideMs have passed since the last look; the rest's
// own tick is far off.
TEST_F(PresenceTest, AtRestTheLookRidesOnTheLoopsOtherWakeUps) {
  app::TDesktopPresence& presence = form->Presence();
  OnlineAndRunning();
  ASSERT_EQ(presence.TimerAFK->interval(), presence.AFKRestMs);
  idle->x += 20;  // the user moves the mouse
  now += presence.AFKRideMs - 1;
  QTimer::singleShot(0, [] {});  // something else wakes the loop
  PumpQtUntil([] { return false; }, 50ms);
  EXPECT_NE(presence.LastCursorX, idle->x) << "too soon after the last look";
  now += 1;
  QTimer::singleShot(0, [] {});
  EXPECT_TRUE(PumpQtUntil([&] { return presence.LastCursorX == idle->x; }, 10s));
  EXPECT_EQ(presence.LastActivityTick, now);
  EXPECT_EQ(presence.TimerAFK->interval(), presence.AFKRestMs);
  // Away by the timer the return is prompt: the timer's own ticks answer it, the loop's wake-ups do not.
  presence.AwayByTimer = true;
  Tick();
  ASSERT_EQ(presence.TimerAFK->interval(), presence.AFKPromptMs);
  const uint32_t looked = presence.LastAFKLookTick;
  now += presence.AFKRideMs;
  QTimer::singleShot(0, [] {});
  PumpQtUntil([] { return false; }, 50ms);
  EXPECT_EQ(presence.LastAFKLookTick, looked);
  presence.TimerAFK->stop();
}

TEST_F(PresenceTest, CaptionsFromThePresenceMenuFollowTheLanguageAndItsHintsDoNot) {
  EXPECT_EQ(app::PresenceCaption("Do Not Disturb"), "Do Not Disturb");
  EXPECT_EQ(app::PresenceCaption("AWAY"), "Away");
  EXPECT_EQ(app::PresenceCaption("lunch"), "lunch");
  auto* menu = dynamic_cast<ui::TPopupMenu*>(Skin("PopupMenuPresence"));
  ASSERT_NE(menu, nullptr);
  std::vector<std::string> hints;
  for (int i = 0; i < menu->Items().Count(); ++i) {
    menu->Items().Items(i)->SetName("M_Presence" + std::to_string(i));
    hints.push_back(menu->Items().Items(i)->Hint);
  }

  const std::string folder = env.makeDir("language") + "/";
  std::ofstream(folder + "quillet.deu.lng", std::ios::binary)
      << "QVO_Form_Main.M_Presence2.Caption=Abwesend\r\nQVO_Form_Main.M_Presence2.Hint=abwesend\r\n"
         "QVO_Form_Main.M_Presence4.Caption=Bitte nicht stoeren\r\n";
  base::AppRegIniFile()->WriteString("Options", "Language", "DEU");
  base::translate::LngInitialize({"quillet"}, folder, "quillet");
  app::PrepareFormTexts(*app::MainWindow);

  EXPECT_EQ(menu->Items().Items(2)->Caption, "Abwesend");
  EXPECT_EQ(menu->Items().Items(4)->Caption, "Bitte nicht stoeren");
  for (int i = 0; i < menu->Items().Count(); ++i) EXPECT_EQ(menu->Items().Items(i)->Hint, hints[i]);
  EXPECT_EQ(app::PresenceCaption("away"), "Abwesend");
  EXPECT_EQ(app::PresenceCaption("Do Not Disturb"), "Bitte nicht stoeren");
  // The pictures are still found by the untranslated hints.
  EXPECT_EQ(form->PresenceImageIndex("inactive;away"), 2);

  base::AppRegIniFile()->WriteString("Options", "Language", "ENG");
  base::translate::LngInitialize({"quillet"}, env.root() + "/", "quillet");
}

}  // namespace
