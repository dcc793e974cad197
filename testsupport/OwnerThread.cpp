/*
 * Runs closures on a thread that owns a message window. A pointer to the closure travels in
 * lParam, and wParam says who owns it: 1 leaves it to the handler to delete, 0 to the sender. The
 * constructor blocks until the new thread has made its window, and the destructor ends the loop
 * and joins.
 */
#include "testsupport/OwnerThread.h"

#include <future>

#include "platform/Process.h"

namespace testsupport {

using namespace platform;

namespace {

LRESULT invokeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT invokeMessage) {
  if (msg != invokeMessage) return DefWindowProc(hwnd, msg, wParam, lParam);
  auto* fn = reinterpret_cast<std::function<void()>*>(lParam);
  (*fn)();
  if (wParam) delete fn;  // a posted closure is owned by its message
  return 1;
}

}  // namespace

OwnerThread::OwnerThread() : thread_([this](Thread&) { Loop(); }) {
  auto created = windowReady_.get_future();
  thread_.Start();
  window_ = created.get();
}

void OwnerThread::Loop() {
  HWND window = CreateMessageWindow(
      [](HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return invokeProc(hwnd, msg, wParam, lParam, kInvoke); });
  windowReady_.set_value(window);
  MSG msg;
  while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
  // Closures posted after the quit are not run, but freed.
  while (PeekMessage(&msg, window, kInvoke, kInvoke, PM_REMOVE))
    if (msg.wParam) delete reinterpret_cast<std::function<void()>*>(msg.lParam);
  DestroyWindow(window);
}

OwnerThread::~OwnerThread() {
  // GetMessage answers 0 for WM_QUIT, which ends the loop; window_ stays valid until the join.
  PostThreadMessage(thread_.ThreadId(), WM_QUIT, 0, 0);
  thread_.Join();
}

bool OwnerThread::Invoke(std::function<void()> fn) {
  auto* owned = new std::function<void()>(std::move(fn));
  if (PostMessage(window_, kInvoke, 1, reinterpret_cast<LPARAM>(owned))) return true;
  delete owned;
  return false;
}

bool OwnerThread::InvokeSync(const std::function<void()>& fn) {
  LRESULT ran = 0;
  auto copy = fn;
  // The handler answers 1, so `ran` left at 0 means the closure was not run. With wParam 0 the
  // handler leaves `copy` alone, as it lives on this stack.
  return SendMessageTimeout(window_, kInvoke, 0, reinterpret_cast<LPARAM>(&copy), SMTO_NORMAL, INFINITE, &ran) &&
         ran == 1;
}

bool OwnerThread::InvokeAndWait(const std::function<void()>& fn) {
  // Waiting here for a closure that only this thread's own loop can run would never end.
  if (CurrentThreadId() == threadId()) {
    fn();
    return true;
  }
  std::promise<void> ran;
  auto done = ran.get_future();
  if (!Invoke([&] {
        fn();
        ran.set_value();
      }))
    return false;
  done.wait();
  return true;
}

}  // namespace testsupport
