// Events, semaphores, the waits on them, and the thread class.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

#include "platform/Messages.h"
#include "platform/Process.h"
#include "platform/Thread.h"
#include "platform/Waitables.h"
#include "testsupport/WaitUntil.h"

namespace {

using namespace platform;
using namespace std::chrono_literals;

constexpr uint32_t kWaitLongMs = 20000;

TEST(Waitables, EventsAutomaticAndManual) {
  HANDLE manual = CreateEvent(true, true);
  HANDLE automatic = CreateEvent(false, true);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);  // stays signalled
  EXPECT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);  // one wait took it
  SetEvent(automatic);
  SetEvent(automatic);  // setting a set event adds nothing
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 10), WAIT_TIMEOUT);
  EXPECT_FALSE(ReleaseSemaphore(automatic, 1));  // not a semaphore
  CloseHandle(manual);
  CloseHandle(automatic);
}

TEST(Waitables, SemaphoreCountsUpToItsMaximum) {
  EXPECT_EQ(CreateSemaphore(3, 2), nullptr);
  EXPECT_EQ(CreateSemaphore(-1, 2), nullptr);
  EXPECT_EQ(CreateSemaphore(0, 0), nullptr);
  HANDLE sem = CreateSemaphore(1, 3);
  int32_t previous = -1;
  EXPECT_TRUE(ReleaseSemaphore(sem, 2, &previous));
  EXPECT_EQ(previous, 1);
  EXPECT_FALSE(ReleaseSemaphore(sem, 1, &previous));  // would pass 3: nothing changes
  EXPECT_FALSE(ReleaseSemaphore(sem, 0));
  EXPECT_FALSE(SetEvent(sem));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0) << i;
  EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_TIMEOUT);
  CloseHandle(sem);
}

TEST(Waitables, WaitForMultipleTakesTheLowestOrAllAtOnce) {
  HANDLE event = CreateEvent(false, false);
  HANDLE sem = CreateSemaphore(0, 10);
  HANDLE both[2] = {event, sem};

  ReleaseSemaphore(sem, 2);
  SetEvent(event);
  EXPECT_EQ(WaitForMultipleObjects(2, both, false, 0), WAIT_OBJECT_0);      // the event: lowest index
  EXPECT_EQ(WaitForMultipleObjects(2, both, false, 0), WAIT_OBJECT_0 + 1);  // then the semaphore

  // Waiting for all takes nothing until all are signalled.
  EXPECT_EQ(WaitForMultipleObjects(2, both, true, 0), WAIT_TIMEOUT);  // the event is clear
  SetEvent(event);
  EXPECT_EQ(WaitForMultipleObjects(2, both, true, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // taken
  EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_TIMEOUT);    // its last count taken
  SetEvent(event);
  EXPECT_EQ(WaitForMultipleObjects(2, both, true, 10), WAIT_TIMEOUT);  // the semaphore is empty...
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);             // ...and the event was left alone

  // The wait for all ends when the last object comes from another thread.
  SetEvent(event);
  Thread releaser([&](Thread&) { ReleaseSemaphore(sem, 1); });
  releaser.Start();
  EXPECT_EQ(WaitForMultipleObjects(2, both, true, kWaitLongMs), WAIT_OBJECT_0);
  releaser.Join();
  CloseHandle(event);
  CloseHandle(sem);
}

TEST(Waitables, BadHandlesAndArgumentsFail) {
  HANDLE event = CreateEvent(true, true);
  HANDLE closed = CreateEvent(true, true);
  ASSERT_TRUE(CloseHandle(closed));
  EXPECT_FALSE(CloseHandle(closed));
  HANDLE twice[2] = {event, event};
  HANDLE withClosed[2] = {event, closed};
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForSingleObject(closed, 0), WAIT_FAILED);
  EXPECT_FALSE(SetEvent(closed));
  EXPECT_EQ(WaitForMultipleObjects(2, withClosed, false, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(2, twice, true, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(2, twice, false, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(0, twice, false, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, twice, false, 0), WAIT_FAILED);
  CloseHandle(event);
}

TEST(Waitables, MsgWaitWakesForTheInputItsMaskNames) {
  HANDLE event = CreateEvent(false, false);
  HWND hwnd = CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
  const uint32_t messageResult = WAIT_OBJECT_0 + 1;

  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, false, 0, QS_ALLINPUT), WAIT_TIMEOUT);
  PostMessage(hwnd, WM_USER, 0, 0);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, false, 0, QS_SENDMESSAGE), WAIT_TIMEOUT);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, false, 0, 0xFF), messageResult);
  SetEvent(event);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, false, 0, 0xFF), WAIT_OBJECT_0);  // objects come first
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }

  // A due timer wakes a wait that names timers, at its due time.
  SetTimer(hwnd, 1, 10);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, false, kWaitLongMs, QS_TIMER), messageResult);
  ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_TIMER);

  // A message posted from another thread ends a wait without objects.
  Thread poster([&](Thread&) { PostMessage(hwnd, WM_USER, 0, 0); });
  poster.Start();
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, false, kWaitLongMs, QS_POSTMESSAGE), WAIT_OBJECT_0);
  poster.Join();
  DestroyWindow(hwnd);
  CloseHandle(event);
}

TEST(Thread, StartsSuspendedAndHasItsQueueOnceStarted) {
  std::atomic<int> runs{0};
  std::atomic<WPARAM> got{0};
  Thread thread([&](Thread&) {
    ++runs;
    MSG msg;
    if (GetMessage(&msg, nullptr, 0, 0) > 0) got = msg.wParam;
  });
  EXPECT_EQ(thread.ThreadId(), 0u);
  EXPECT_FALSE(thread.Started());
  EXPECT_EQ(runs.load(), 0);
  ASSERT_TRUE(thread.Start());
  EXPECT_FALSE(thread.Start());
  // The queue exists as soon as Start returns, so the first thread message is not lost.
  EXPECT_TRUE(PostThreadMessage(thread.ThreadId(), WM_USER, 5, 0));
  EXPECT_TRUE(thread.Join(kWaitLongMs));
  EXPECT_TRUE(thread.Finished());
  EXPECT_EQ(WaitForSingleObject(thread.Handle(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(got.load(), 5u);
}

TEST(Thread, TerminateJoinAndFailures) {
  Thread never;
  EXPECT_TRUE(never.Join(0));  // never started: nothing to wait for

  std::atomic<bool> joinedSelf{true};
  Thread worker([&](Thread& self) {
    joinedSelf = self.Join(0);
    while (!self.Terminated()) MsgWaitForMultipleObjects(0, nullptr, false, 5, QS_ALLINPUT);
    throw std::runtime_error("stopped badly");
  });
  worker.Start();
  EXPECT_FALSE(worker.Join(10));
  worker.Stop();
  EXPECT_TRUE(worker.Finished());
  EXPECT_FALSE(joinedSelf.load());
  EXPECT_EQ(worker.FatalError(), "stopped badly");
}

class CountingThread : public Thread {
 public:
  ~CountingThread() override {
    Stop();
    CloseHandle(wake_);
  }
  void Terminate() override {
    Thread::Terminate();
    SetEvent(wake_);
  }
  std::atomic<int> cycles{0};

 protected:
  void Execute() override {
    while (!Terminated()) {
      WaitForSingleObject(wake_, INFINITE);
      ++cycles;
    }
  }

 private:
  HANDLE wake_ = CreateEvent(false, false);
};

TEST(Thread, SubclassEndsItsOwnWaitOnTerminate) {
  auto thread = std::make_unique<CountingThread>();
  thread->Start();
  thread.reset();  // Stop from the subclass's destructor: the override wakes the infinite wait
  SUCCEED();
}

// The object goes away inside its own body; the end of the run must not write to it (AddressSanitizer).
std::atomic<bool> deletedItself{false};

TEST(Thread, DestroyedFromItsOwnBodyEndsWithoutTouchingTheObject) {
  // The body itself goes with the object: it captures nothing.
  auto* thread = new Thread([](Thread& self) {
    delete &self;
    deletedItself = true;
  });
  HANDLE ended = thread->Handle();
  thread->Start();
  // Signalled at the very end of the run; closed (a failed wait) once the run has let go of it.
  EXPECT_NE(WaitForSingleObject(ended, 60000), WAIT_TIMEOUT);
  EXPECT_TRUE(deletedItself.load());
}

}  // namespace
