// Message windows across threads: ordering, mutual sends, dead targets, early replies, timers, pumping waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <vector>

#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/Process.h"
#include "platform/Thread.h"
#include "platform/Waitables.h"
#include "testsupport/OwnerThread.h"
#include "testsupport/WaitUntil.h"

namespace {

using namespace platform;
using namespace std::chrono_literals;

constexpr uint32_t kLongMs = 20000;  // generous: a wait that ends this way is a failure, not a slow machine

// A window made on the owner thread that records (wParam, lParam) of every WM_USER it gets.
struct Recorder {
  std::mutex mutex;
  std::vector<std::pair<WPARAM, LPARAM>> seen;
  std::vector<std::pair<WPARAM, LPARAM>> copy() {
    std::lock_guard<std::mutex> lock(mutex);
    return seen;
  }
};

HWND makeRecorderWindow(testsupport::OwnerThread& owner, Recorder& recorder) {
  HWND hwnd = nullptr;
  owner.InvokeSync([&] {
    hwnd = CreateMessageWindow([&recorder](HWND h, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
      if (msg != WM_USER) return DefWindowProc(h, msg, wp, lp);
      std::lock_guard<std::mutex> lock(recorder.mutex);
      recorder.seen.emplace_back(wp, lp);
      return static_cast<LRESULT>(wp) + 1;
    });
  });
  return hwnd;
}

TEST(Messages, SendsAndPostsFromOneThreadArriveInOrder) {
  testsupport::OwnerThread owner;
  Recorder recorder;
  HWND hwnd = makeRecorderWindow(owner, recorder);
  ASSERT_TRUE(IsWindow(hwnd));
  EXPECT_EQ(GetWindowThreadId(hwnd), owner.threadId());

  constexpr int kSenders = 4, kEach = 200;
  std::vector<std::unique_ptr<Thread>> senders;
  std::atomic<int> wrongResults{0};
  for (int s = 0; s < kSenders; ++s) {
    senders.push_back(std::make_unique<Thread>([&, s](Thread&) {
      for (int i = 0; i < kEach; ++i) {
        // Odd senders post, even ones send; both keep their own order.
        if (s % 2 == 0) {
          if (SendMessage(hwnd, WM_USER, i, s) != i + 1) ++wrongResults;
        } else {
          PostMessage(hwnd, WM_USER, i, s);
        }
      }
    }));
    senders.back()->Start();
  }
  for (auto& sender : senders) ASSERT_TRUE(sender->Join(kLongMs));
  ASSERT_TRUE(testsupport::waitUntil([&] { return recorder.copy().size() == kSenders * kEach; }, 20s));
  EXPECT_EQ(wrongResults.load(), 0);
  std::vector<WPARAM> next(kSenders, 0);
  for (auto [seq, s] : recorder.copy()) {
    ASSERT_EQ(seq, next[s]) << "sender " << s;
    ++next[s];
  }
}

TEST(Messages, TwoThreadsSendingToEachOtherBothComplete) {
  // Each thread owns a window and sends to the other's at the same moment: a sender that did not run the calls
  // sent to it while it waits would block both for good.
  constexpr int kRounds = 50;
  std::atomic<HWND> windows[2] = {nullptr, nullptr};
  HANDLE go = CreateEvent(true, false);
  std::atomic<int> completed{0};
  std::atomic<int> done{0};
  auto body = [&](int me) {
    return [&, me](Thread&) {
      windows[me] = CreateMessageWindow([](HWND, UINT, WPARAM wp, LPARAM) -> LRESULT { return wp * 2; });
      WaitForSingleObject(go, kLongMs);
      for (int i = 1; i <= kRounds; ++i) {
        LRESULT result = 0;
        if (SendMessageTimeout(windows[1 - me], WM_USER, i, 0, SMTO_NORMAL, kLongMs, &result) && result == i * 2)
          ++completed;
      }
      ++done;
      PumpUntil([&] { return done.load() == 2; }, 20s);  // the other may still send to us
      DestroyWindow(windows[me]);
    };
  };
  Thread a(body(0)), b(body(1));
  a.Start();
  b.Start();
  ASSERT_TRUE(testsupport::waitUntil([&] { return windows[0] && windows[1]; }));
  SetEvent(go);
  ASSERT_TRUE(a.Join(kLongMs + 5000));
  ASSERT_TRUE(b.Join(kLongMs + 5000));
  EXPECT_EQ(completed.load(), 2 * kRounds);
  CloseHandle(go);
}

TEST(Messages, SendsToWindowsThatAreGoneReturnZero) {
  std::atomic<int> calls{0};
  auto countingProc = [&calls](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return ++calls, 5; };

  // A window destroyed before the send.
  HWND destroyed = CreateMessageWindow(countingProc);
  ASSERT_TRUE(DestroyWindow(destroyed));
  // A window whose thread has ended (it never destroyed the window).
  HWND orphan = nullptr;
  uint32_t endedThread = 0;
  {
    Thread ended([&](Thread&) { orphan = CreateMessageWindow(countingProc); });
    ended.Start();
    endedThread = ended.ThreadId();
    ASSERT_TRUE(ended.Join(kLongMs));
  }
  HWND reused = CreateMessageWindow(countingProc);  // may take a freed slot; the old handles stay dead

  for (HWND dead : {destroyed, orphan, static_cast<HWND>(nullptr), reinterpret_cast<HWND>(uintptr_t{0x1234})}) {
    SCOPED_TRACE(reinterpret_cast<uintptr_t>(dead));
    EXPECT_FALSE(IsWindow(dead));
    EXPECT_EQ(SendMessage(dead, WM_USER, 0, 0), 0);
    LRESULT result = 77;
    EXPECT_FALSE(SendMessageTimeout(dead, WM_USER, 0, 0, SMTO_NORMAL, 1000, &result));
    EXPECT_EQ(result, 0);
    if (dead) {  // null posts to the calling thread
      EXPECT_FALSE(PostMessage(dead, WM_USER, 0, 0));
    }
    EXPECT_EQ(SetTimer(dead, 1, 10), 0u);
  }
  EXPECT_FALSE(PostThreadMessage(endedThread, WM_USER, 0, 0));
  EXPECT_EQ(calls.load(), 0);
  EXPECT_EQ(SendMessage(reused, WM_USER, 0, 0), 5);
  DestroyWindow(reused);
}

TEST(Messages, PendingSendCompletesWithZeroWhenItsTargetGoes) {
  // The owner sees the send waiting, then (a) destroys the window, or (b) its thread ends; the sender gets 0 and the
  // procedure never runs.
  for (bool threadEnds : {false, true}) {
    SCOPED_TRACE(threadEnds ? "thread ends" : "window destroyed");
    std::atomic<int> calls{0};
    std::atomic<HWND> target{nullptr};
    Thread owner([&](Thread&) {
      target = CreateMessageWindow([&](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return ++calls, 9; });
      ASSERT_EQ(MsgWaitForMultipleObjects(0, nullptr, false, kLongMs, QS_SENDMESSAGE), WAIT_OBJECT_0);
      if (!threadEnds) {
        DestroyWindow(target);
      }
    });
    owner.Start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return target.load() != nullptr; }));
    LRESULT result = 1;
    EXPECT_FALSE(SendMessageTimeout(target, WM_USER, 0, 0, SMTO_NORMAL, kLongMs, &result));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(calls.load(), 0);
    ASSERT_TRUE(owner.Join(kLongMs));
  }
}

TEST(Messages, ReplyMessageReleasesTheSenderBeforeTheProcedureReturns) {
  testsupport::OwnerThread owner;
  HANDLE senderBack = CreateEvent(true, false);
  std::atomic<bool> sawSenderBack{false};
  std::atomic<int> replies{0};
  HWND hwnd = nullptr;
  owner.InvokeSync([&] {
    hwnd = CreateMessageWindow([&](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
      replies += ReplyMessage(42);
      replies += ReplyMessage(43);  // only the first reply counts
      sawSenderBack = WaitForSingleObject(senderBack, kLongMs) == WAIT_OBJECT_0;
      return 99;  // dropped: the sender already has its answer
    });
  });
  Thread sender([&](Thread&) {
    EXPECT_EQ(SendMessage(hwnd, WM_USER, 0, 0), 42);
    SetEvent(senderBack);
  });
  sender.Start();
  ASSERT_TRUE(sender.Join(kLongMs));
  ASSERT_TRUE(testsupport::waitUntil([&] { return sawSenderBack.load(); }, 20s));
  EXPECT_EQ(replies.load(), 1);
  // Outside a call sent from another thread there is nobody to reply to.
  EXPECT_FALSE(ReplyMessage(1));
  std::atomic<int> postedReply{-1};
  owner.Invoke([&] {
    postedReply = ReplyMessage(1);
    DestroyWindow(hwnd);
  });
  ASSERT_TRUE(testsupport::waitUntil([&] { return postedReply.load() != -1; }));
  EXPECT_EQ(postedReply.load(), 0);
  CloseHandle(senderBack);
}

TEST(Messages, TimedOutSendStillRunsLaterInOrder) {
  testsupport::OwnerThread owner;
  Recorder recorder;
  HWND hwnd = makeRecorderWindow(owner, recorder);
  std::promise<void> release;
  std::atomic<bool> busy{false};
  owner.Invoke([&] {  // the owner is busy in a wait that runs no sends
    busy = true;
    release.get_future().wait();
  });
  ASSERT_TRUE(testsupport::waitUntil([&] { return busy.load(); }));
  LRESULT result = 5;
  EXPECT_FALSE(SendMessageTimeout(hwnd, WM_USER, 1, 0, SMTO_BLOCK, 20, &result));
  EXPECT_EQ(result, 0);
  release.set_value();
  EXPECT_EQ(SendMessage(hwnd, WM_USER, 2, 0), 3);
  std::vector<std::pair<WPARAM, LPARAM>> expected = {{1, 0}, {2, 0}};
  EXPECT_EQ(recorder.copy(), expected);
}

TEST(Messages, TimerThatFallsBehindDeliversOneMessageAfterPostedOnes) {
  std::vector<UINT> order;
  HWND hwnd = CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
  constexpr uint32_t kPeriod = 20;
  ASSERT_EQ(SetTimer(hwnd, 4096, kPeriod), 4096u);
  Sleep(kPeriod * 6);  // the owner is busy for several periods
  PostMessage(hwnd, WM_USER, 0, 0);
  PostMessage(hwnd, WM_USER + 1, 0, 0);

  auto start = std::chrono::steady_clock::now();
  MSG msg;
  int timers = 0;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    order.push_back(msg.message);
    if (msg.message == WM_TIMER) {
      ++timers;
      EXPECT_EQ(msg.wParam, 4096u);
      EXPECT_EQ(msg.hwnd, hwnd);
    }
  }
  const int64_t nextDue = MillisecondsToNextTimer();
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(order[0], WM_USER);
  EXPECT_EQ(order[1], WM_USER + 1);
  EXPECT_EQ(order[2], WM_TIMER);
  // One message for all the missed periods; more only if the drain itself took whole periods.
  EXPECT_GE(timers, 1);
  EXPECT_LE(timers, 1 + elapsed.count() / kPeriod);
  if (elapsed.count() < kPeriod) {
    EXPECT_GT(nextDue, 0);  // the next one is a period after the delivery
  }

  // Re-arming, killing, and destroying the window end the timer.
  EXPECT_EQ(SetTimer(hwnd, 4096, 100000), 4096u);
  EXPECT_GT(MillisecondsToNextTimer(), 50000);
  EXPECT_TRUE(KillTimer(hwnd, 4096));
  EXPECT_FALSE(KillTimer(hwnd, 4096));
  EXPECT_EQ(MillisecondsToNextTimer(), -1);
  SetTimer(hwnd, 7, 10);
  DestroyWindow(hwnd);
  EXPECT_EQ(MillisecondsToNextTimer(), -1);
}

// Two timers armed for the same moment a fraction apart wake the thread once: the wait is for the later one, and
// then both are due. One due well after the first keeps its own wake-up.
TEST(Messages, TimersDueTogetherShareAWakeUp) {
  HWND hwnd = CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
  // A busy machine may hold the thread up between the two timers: they are armed again until they are not.
  std::chrono::steady_clock::time_point first;
  bool together = false;
  for (int attempt = 0; attempt < 50 && !together; ++attempt) {
    first = std::chrono::steady_clock::now();
    ASSERT_EQ(SetTimer(hwnd, 1, 400), 1u);
    while (std::chrono::steady_clock::now() - first < std::chrono::microseconds(1200)) {
    }
    ASSERT_EQ(SetTimer(hwnd, 2, 400), 2u);  // due a millisecond or so after the first
    together = std::chrono::steady_clock::now() - first <= std::chrono::microseconds(1900);
  }
  if (!together) {
    DestroyWindow(hwnd);
    GTEST_SKIP() << "the thread was held up between the two timers at every try";
  }
  ASSERT_EQ(SetTimer(hwnd, 3, 700), 3u);
  const int64_t wait = MillisecondsToNextTimer();
  if (std::chrono::steady_clock::now() - first < std::chrono::milliseconds(50))  // unless the thread was held up
    EXPECT_GT(wait, 300);
  EXPECT_LT(wait, 600);
  Sleep(static_cast<uint32_t>(wait));
  std::set<WPARAM> fired;
  MSG msg;
  while (PeekMessage(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE)) fired.insert(msg.wParam);
  EXPECT_TRUE(fired.count(1) && fired.count(2)) << "both in the one wake-up";
  if (std::chrono::steady_clock::now() - first < std::chrono::milliseconds(690))  // unless the sleep overran
    EXPECT_EQ(fired.count(3), 0u) << "the third keeps its own";
  DestroyWindow(hwnd);
}

TEST(Messages, TimersAreDeliveredByTheOwnerOnly) {
  testsupport::OwnerThread owner;
  std::atomic<int> ticks{0};
  std::atomic<uint32_t> tickThread{0};
  HWND hwnd = nullptr;
  owner.InvokeSync([&] {
    hwnd = CreateMessageWindow([&](HWND h, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
      if (msg != WM_TIMER) return DefWindowProc(h, msg, wp, lp);
      tickThread = CurrentThreadId();
      ++ticks;
      return 0;
    });
    SetTimer(hwnd, 1, 10);
  });
  EXPECT_EQ(SetTimer(hwnd, 2, 10), 0u);  // not this thread's window
  ASSERT_TRUE(testsupport::waitUntil([&] { return ticks.load() >= 3; }, 20s));
  EXPECT_EQ(tickThread.load(), owner.threadId());
  owner.InvokeSync([&] { DestroyWindow(hwnd); });
}

TEST(Messages, WaitsOfAThreadWithWindowsKeepRunningSentMessages) {
  // The joining (or waiting) thread owns a window; the worker is blocked in a send to it. The wait must run that
  // send, or neither thread ever finishes.
  for (bool viaJoin : {true, false}) {
    SCOPED_TRACE(viaJoin ? "join" : "event wait");
    std::atomic<uint32_t> ranOn{0};
    HWND hwnd = CreateMessageWindow([&](HWND, UINT, WPARAM wp, LPARAM) -> LRESULT {
      ranOn = CurrentThreadId();
      return wp + 1;
    });
    HANDLE sent = CreateEvent(false, false);
    std::atomic<LRESULT> result{0};
    Thread worker([&](Thread&) {
      result = SendMessage(hwnd, WM_USER, 10, 0);
      SetEvent(sent);
    });
    worker.Start();
    if (viaJoin) {
      EXPECT_TRUE(worker.Join(kLongMs));
    } else {
      EXPECT_EQ(WaitForSingleObject(sent, kLongMs), WAIT_OBJECT_0);
      EXPECT_TRUE(worker.Join(kLongMs));
    }
    EXPECT_EQ(result.load(), 11);
    EXPECT_EQ(ranOn.load(), CurrentThreadId());
    CloseHandle(sent);
    DestroyWindow(hwnd);
  }
}

TEST(Messages, WindowDestroyedInsideItsOwnProcedure) {
  struct State {
    HWND self = nullptr;
    int after = 0;
  };
  auto state = std::make_shared<State>();
  state->self = CreateMessageWindow([state](HWND h, UINT, WPARAM, LPARAM) -> LRESULT {
    EXPECT_TRUE(DestroyWindow(h));
    state->after = 1;  // the procedure's captures are still alive here
    return 3;
  });
  PostMessage(state->self, WM_USER, 0, 0);  // dropped with the window
  EXPECT_EQ(SendMessage(state->self, WM_USER, 0, 0), 3);
  EXPECT_EQ(state->after, 1);
  EXPECT_FALSE(IsWindow(state->self));
  MSG msg;
  EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST(Messages, QuitEndsGetMessageAfterPostedMessagesAndPumpsHandItOn) {
  std::vector<UINT> got;
  HWND hwnd = CreateMessageWindow([&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT { return got.push_back(msg), 0; });
  PostMessage(hwnd, WM_USER, 0, 0);
  PostQuitMessage(7);
  PostMessage(hwnd, WM_USER + 1, 0, 0);
  EXPECT_FALSE(PumpFor(5s));  // takes both posted messages, then meets the quit and leaves it for the outer loop
  EXPECT_EQ(got, (std::vector<UINT>{WM_USER, WM_USER + 1}));
  MSG msg;
  EXPECT_EQ(GetMessage(&msg, nullptr, 0, 0), 0);
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_EQ(GetMessage(nullptr, nullptr, 0, 0), -1);
  DestroyWindow(hwnd);
}

TEST(Messages, ExceptionInAProcedureIsContained) {
  HWND hwnd = CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { throw std::runtime_error("boom"); });
  testsupport::OwnerThread other;
  LRESULT result = 1;
  other.InvokeSync([&] { result = SendMessage(hwnd, WM_USER, 0, 0); });
  // The cross-thread send was run by this thread's wait and ended with 0; nothing escaped.
  EXPECT_EQ(result, 0);
  EXPECT_EQ(SendMessage(hwnd, WM_USER, 0, 0), 0);
  DestroyWindow(hwnd);
}

}  // namespace
