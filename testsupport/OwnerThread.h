#pragma once
// A thread that stands in for a GUI thread in tests: it owns a message window, runs GetMessage/DispatchMessage,
// and runs closures handed to it, either posted (Invoke) or sent (InvokeSync). Windows and timers that a closure
// creates belong to this thread and are served by its loop.
#include <cstdint>
#include <functional>
#include <future>

#include "platform/Messages.h"
#include "platform/Thread.h"

namespace testsupport {

class OwnerThread {
 public:
  OwnerThread();
  // Posts WM_QUIT after everything invoked so far and joins the thread.
  ~OwnerThread();
  OwnerThread(const OwnerThread&) = delete;
  OwnerThread& operator=(const OwnerThread&) = delete;

  // Queues fn to run on the owner thread. False when the thread is gone.
  bool Invoke(std::function<void()> fn);
  // Runs fn on the owner thread and returns after it ran (called from the owner thread itself, it runs at once).
  // False when the thread is gone.
  bool InvokeSync(const std::function<void()>& fn);
  // Queues fn like Invoke and returns after it ran. Unlike a sent closure, it runs from the thread's own loop,
  // never inside a wait that a library holds on this thread (as calls from a program's GUI thread do). Called from
  // the owner thread itself, it runs at once. False when the thread is gone.
  bool InvokeAndWait(const std::function<void()>& fn);

  uint32_t threadId() const { return thread_.ThreadId(); }
  platform::HWND window() const { return window_; }

 private:
  static constexpr platform::UINT kInvoke = platform::WM_USER + 0x7F00;

  void Loop();

  std::promise<platform::HWND> windowReady_;
  platform::HWND window_ = nullptr;
  platform::Thread thread_;  // last: it ends before the members above go
};

}  // namespace testsupport
