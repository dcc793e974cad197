// The cost of the message layer: a cross-thread send round trip and posts per second, beside a plain mutex and
// condition variable ping-pong between two threads measured in the same run. Goal: the send round trip costs at
// most twice the ping-pong.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "bench/Smoke.h"
#include "platform/Messages.h"
#include "platform/Thread.h"
#include "platform/Waitables.h"
#include "platform/ThreadSafety.h"

namespace {

using namespace platform;

// A thread that owns one window and runs a message loop; the window answers WM_USER with wParam + 1 and counts
// posted WM_USER + 1, setting `reached` once the count hits `target`.
class Owner {
 public:
  Owner() : thread_([this](Thread&) { Loop(); }) {
    thread_.Start();
    WaitForSingleObject(ready_, INFINITE);
  }
  ~Owner() {
    PostThreadMessage(thread_.ThreadId(), WM_QUIT, 0, 0);
    thread_.Join();
    CloseHandle(ready_);
    CloseHandle(reached);
  }
  HWND window = nullptr;
  std::atomic<long> count{0};
  long target = 0;
  HANDLE reached = CreateEvent(false, false);

 private:
  void Loop() {
    window = CreateMessageWindow([this](HWND, UINT msg, WPARAM wp, LPARAM) -> LRESULT {
      if (msg == WM_USER) return static_cast<LRESULT>(wp) + 1;
      if (msg == WM_USER + 1 && count.fetch_add(1, std::memory_order_relaxed) + 1 == target) SetEvent(reached);
      return 0;
    });
    SetEvent(ready_);
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
    DestroyWindow(window);
  }

  HANDLE ready_ = CreateEvent(true, false);
  Thread thread_;
};

void SendRoundTrip(benchmark::State& state) {
  Owner owner;
  WPARAM i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(SendMessage(owner.window, WM_USER, ++i, 0));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SendRoundTrip)->UseRealTime();

void MutexConditionPingPong(benchmark::State& state) {
  platform::Mutex mutex;
  std::condition_variable cv;
  long request = 0, answer = 0;
  bool stop = false;
  std::thread peer([&] {
    platform::UniqueLock lock(mutex);
    for (;;) {
      lock.wait(cv, [&]() TS_REQUIRES(mutex) { return stop || request != answer; });
      if (stop) return;
      answer = request;
      cv.notify_all();
    }
  });
  for (auto _ : state) {
    platform::UniqueLock lock(mutex);
    ++request;
    cv.notify_all();
    lock.wait(cv, [&]() TS_REQUIRES(mutex) { return answer == request; });
  }
  {
    platform::Lock lock(mutex);
    stop = true;
  }
  cv.notify_all();
  peer.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(MutexConditionPingPong)->UseRealTime();

void PostsPerSecond(benchmark::State& state) {
  Owner owner;
  const long batch = state.range(0);
  for (auto _ : state) {
    owner.count = 0;
    owner.target = batch;
    for (long i = 0; i < batch; ++i) PostMessage(owner.window, WM_USER + 1, 0, 0);
    WaitForSingleObject(owner.reached, INFINITE);
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(PostsPerSecond)->Arg(1000)->UseRealTime();

}  // namespace

QUILLET_BENCHMARK_MAIN()
