// Many threads, many windows: sends, posts, timers and windows that come and go, all at once. Built also with
// ThreadSanitizer (scripts/test.d), where any data race in the message layer fails it.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <vector>

#include "platform/Messages.h"
#include "platform/Thread.h"
#include "platform/Waitables.h"
#include "testsupport/WaitUntil.h"

namespace {

using namespace platform;
using namespace std::chrono_literals;

constexpr int kThreads = 6;
constexpr int kWindowsEach = 3;
constexpr int kOps = 4000;
constexpr LRESULT kTempResult = 7;

struct Shared {
  std::atomic<HWND> windows[kThreads * kWindowsEach] = {};
  std::atomic<HWND> temp[kThreads] = {};  // a window each thread keeps creating and destroying
  std::atomic<int> ready{0}, done{0};
  std::atomic<int> wrongResults{0};
  std::atomic<long> postsSent{0}, postsReceived{0}, ticks{0};
  HANDLE go = CreateEvent(true, false);
};

void runWorker(Shared& shared, int me) {
  auto proc = [&shared](HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
    switch (msg) {
      case WM_USER:
        return static_cast<LRESULT>(wp) + 1;
      case WM_USER + 1:
        ++shared.postsReceived;
        return 0;
      case WM_TIMER:
        if (++shared.ticks % 5 == 0) SetTimer(hwnd, wp, 10 + static_cast<uint32_t>(wp));  // re-arm
        return 0;
    }
    return DefWindowProc(hwnd, msg, wp, lp);
  };
  for (int w = 0; w < kWindowsEach; ++w) {
    HWND hwnd = CreateMessageWindow(proc);
    SetTimer(hwnd, 1 + w, 10);
    shared.windows[me * kWindowsEach + w] = hwnd;
  }
  ++shared.ready;
  WaitForSingleObject(shared.go, INFINITE);

  std::mt19937 rng(1234 + me);
  for (int i = 0; i < kOps; ++i) {
    HWND target = shared.windows[rng() % (kThreads * kWindowsEach)];
    const WPARAM value = rng() % 1000;
    switch (rng() % 8) {
      case 0:
      case 1:
      case 2:
        if (SendMessage(target, WM_USER, value, 0) != static_cast<LRESULT>(value) + 1) ++shared.wrongResults;
        break;
      case 3:
      case 4:
        if (PostMessage(target, WM_USER + 1, 0, 0)) ++shared.postsSent;
        break;
      case 5: {
        // Another thread's window that may be destroyed at any moment: its answer or 0, never anything else.
        HWND temp = shared.temp[rng() % kThreads];
        LRESULT r = SendMessage(temp, WM_USER + 2, 0, 0);
        if (r != 0 && r != kTempResult) ++shared.wrongResults;
        PostMessage(temp, WM_USER + 2, 0, 0);
        break;
      }
      case 6: {
        HWND old = shared.temp[me].exchange(nullptr);
        if (old) DestroyWindow(old);
        shared.temp[me] = CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return kTempResult; });
        break;
      }
      case 7:
        ProcessPending();
        break;
    }
  }
  ++shared.done;
  // Others may still send to us until everyone is through.
  PumpUntil([&] { return shared.done.load() == kThreads; }, 120s);
  ProcessPending();  // posts made before the last thread finished
  if (HWND old = shared.temp[me].exchange(nullptr)) DestroyWindow(old);
  for (int w = 0; w < kWindowsEach; ++w) DestroyWindow(shared.windows[me * kWindowsEach + w]);
}

TEST(MessageStress, ThreadsSendPostAndTimeWithoutLossOrRace) {
  Shared shared;
  std::vector<std::unique_ptr<Thread>> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.push_back(std::make_unique<Thread>([&shared, t](Thread&) { runWorker(shared, t); }));
    threads.back()->Start();
  }
  ASSERT_TRUE(testsupport::waitUntil([&] { return shared.ready.load() == kThreads; }, 60s));
  SetEvent(shared.go);
  for (auto& thread : threads) EXPECT_TRUE(thread->Join(180000));
  EXPECT_EQ(shared.wrongResults.load(), 0);
  EXPECT_EQ(shared.postsReceived.load(), shared.postsSent.load());
  EXPECT_GT(shared.postsSent.load(), 0);
  CloseHandle(shared.go);
}

}  // namespace
