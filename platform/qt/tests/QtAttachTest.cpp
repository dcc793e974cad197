// A queue attached to Qt's loop: sends, posts, timers and quit from the message layer, also in nested loops.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <atomic>

#include "platform/Messages.h"
#include "platform/Process.h"
#include "platform/Thread.h"
#include "platform/qt/QtAttach.h"
#include "testsupport/WaitUntil.h"

namespace {

using namespace platform;
using namespace std::chrono_literals;

constexpr int kFailsafeMs = 20000;  // a test that ends this way has failed; it never ends a passing one

class QtAttach : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_unique<QCoreApplication>(argc_, argv_);
    ASSERT_TRUE(qt::AttachCurrentThread());
    ASSERT_TRUE(qt::AttachCurrentThread());  // again: no second attachment
    QTimer::singleShot(kFailsafeMs, [] { QCoreApplication::exit(99); });
  }
  void TearDown() override { app_.reset(); }  // detaches by itself

  int argc_ = 1;
  char name_[8] = "qttest";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QCoreApplication> app_;
};

TEST_F(QtAttach, ServesSendsAndPostsFromAnotherThreadAndEndsOnQuit) {
  std::atomic<uint32_t> ranOn{0};
  HWND hwnd = CreateMessageWindow([&](HWND, UINT msg, WPARAM wp, LPARAM) -> LRESULT {
    ranOn = CurrentThreadId();
    return msg == WM_USER ? static_cast<LRESULT>(wp) * 3 : 0;
  });
  const uint32_t gui = CurrentThreadId();
  std::atomic<LRESULT> result{0};
  Thread worker([&](Thread&) {
    result = SendMessage(hwnd, WM_USER, 14, 0);
    PostMessage(hwnd, WM_USER + 1, 0, 0);
    PostThreadMessage(gui, WM_QUIT, 3, 0);
  });
  worker.Start();
  EXPECT_EQ(QCoreApplication::exec(), 3);
  worker.Join();
  EXPECT_EQ(result.load(), 42);
  EXPECT_EQ(ranOn.load(), gui);
  DestroyWindow(hwnd);
}

TEST_F(QtAttach, NestedLoopInsideAProcedureKeepsServingSends) {
  // A posted message opens a nested loop (as a modal dialog would); sends from a worker are served inside it, and
  // one of them closes it.
  QEventLoop nested;
  std::atomic<bool> inNested{false};
  std::atomic<bool> servedInsideNested{false};
  HWND hwnd = CreateMessageWindow([&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    switch (msg) {
      case WM_USER + 10:
        inNested = true;
        nested.exec();
        inNested = false;
        QCoreApplication::exit(0);
        return 0;
      case WM_USER:
        servedInsideNested = inNested.load();
        return 1;
      case WM_USER + 2:
        nested.quit();
        return 2;
    }
    return 0;
  });
  std::atomic<LRESULT> first{0}, second{0};
  Thread worker([&](Thread&) {
    PostMessage(hwnd, WM_USER + 10, 0, 0);
    if (!testsupport::waitUntil([&] { return inNested.load(); }, 20s)) return;
    first = SendMessage(hwnd, WM_USER, 0, 0);
    second = SendMessage(hwnd, WM_USER + 2, 0, 0);
  });
  worker.Start();
  EXPECT_EQ(QCoreApplication::exec(), 0);
  worker.Join();
  EXPECT_TRUE(servedInsideNested.load());
  EXPECT_EQ(first.load(), 1);
  EXPECT_EQ(second.load(), 2);
  DestroyWindow(hwnd);
}

TEST_F(QtAttach, TimersTickFromQtsLoop) {
  int ticks = 0;
  HWND hwnd = CreateMessageWindow([&](HWND h, UINT msg, WPARAM wp, LPARAM) -> LRESULT {
    if (msg == WM_TIMER && wp == 4096 && ++ticks == 3) {
      KillTimer(h, 4096);
      QCoreApplication::exit(0);
    }
    return 0;
  });
  // Set from inside Qt's loop, after the attachment armed its timer for "no timers".
  QTimer::singleShot(0, [&] { SetTimer(hwnd, 4096, 10); });
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_EQ(ticks, 3);
  DestroyWindow(hwnd);
}

}  // namespace
