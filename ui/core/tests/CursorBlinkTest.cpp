// The text cursor's blink rests after a while without input and wakes with the next key, click or input-method
// text that the application delivers.
#include <gtest/gtest.h>

#include <QEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QStyleHints>

#include "testsupport/UiHarness.h"
#include "ui/core/Application.h"

namespace {

TEST(CursorBlinkTest, RestsWithoutInputAndWakesAtTheNextKeyClickOrInputMethodText) {
  // The blink object and the style hints belong to the one application, so what a test leaves in
  // them carries over to the next.
  ui::TCursorBlinkRest& blink = ui::Application::Instance()->CursorBlink();
  QStyleHints* hints = QGuiApplication::styleHints();
  hints->setCursorFlashTime(1000);
  QLineEdit field;
  field.show();
  field.setFocus();
  blink.Rest();  // what the timer does after ten seconds without input
  ASSERT_TRUE(blink.Resting());

  using TInput = std::function<void()>;
  const std::pair<const char*, TInput> wakers[] = {
      {"key", [&] { testsupport::KeyPress(&field, Qt::Key_5); }},
      {"click", [&] { testsupport::Click(&field, {2, 2}); }},
      {"input method", [&] {
         QInputMethodEvent text;
         text.setCommitString("5");
         QCoreApplication::sendEvent(&field, &text);
       }},
  };
  for (const auto& [what, input] : wakers) {
    // In the first round the blink already rests from the call above, so this is a second Rest in
    // a row: the wake must still bring back 1000, not the 0 set by the first.
    blink.Rest();
    EXPECT_EQ(hints->cursorFlashTime(), 0) << what << ": resting, the cursor stands still";
    EXPECT_FALSE(blink.Timer().isActive()) << what;
    // Events that are no input leave it resting.
    QEvent paint(QEvent::UpdateRequest), enter(QEvent::Enter);
    // sendEvent delivers before it returns, so the state can be checked without running the event
    // loop.
    QCoreApplication::sendEvent(&field, &paint);
    QCoreApplication::sendEvent(&field, &enter);
    EXPECT_TRUE(blink.Resting()) << what;
    input();
    EXPECT_FALSE(blink.Resting()) << what;
    EXPECT_EQ(hints->cursorFlashTime(), 1000) << what;
    EXPECT_TRUE(blink.Timer().isActive()) << what << ": the next rest ten seconds on";
    EXPECT_EQ(blink.Timer().interval(), ui::TCursorBlinkRest::kRestAfterMs);
  }
  // A field in a window that was never activated reports no focus, so the check binds only when
  // the window is active.
  EXPECT_TRUE(field.hasFocus() || !field.isActiveWindow()) << "the focus is left alone";
}

TEST(CursorBlinkTest, ADesktopWithoutBlinkIsLeftAsItIs) {
  ui::TCursorBlinkRest& blink = ui::Application::Instance()->CursorBlink();
  // In Qt a flash time of 0 means no blinking, so Rest has nothing to stop and the key below
  // nothing to restore.
  QGuiApplication::styleHints()->setCursorFlashTime(0);
  blink.Rest();
  EXPECT_FALSE(blink.Resting());
  QLineEdit field;
  testsupport::KeyPress(&field, Qt::Key_5);
  EXPECT_EQ(QGuiApplication::styleHints()->cursorFlashTime(), 0);
  // Blinking is turned on again for tests that run later in this process.
  QGuiApplication::styleHints()->setCursorFlashTime(1000);
}

}  // namespace
