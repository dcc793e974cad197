#pragma once
// Message windows, per-thread message queues and timers, in the shape of the Windows calls the system was written
// against.
//
// Every thread may own one message queue; it is created on the thread's first use of this layer (a window, a pump
// call, a send, or EnsureQueue) and torn down when the thread ends. A message window belongs to the thread that
// created it; only that thread runs its procedure.
//
//  - SendMessage to a window of the calling thread calls the procedure directly. To a window of another thread it
//    queues the call and blocks until the owner has run it, or the procedure called ReplyMessage, or the window or
//    its thread is gone (result 0). While blocked, the sender keeps running messages sent to its own windows, so two
//    threads that send to each other do not deadlock. Sends from one thread are run in the order they were sent.
//  - PostMessage and PostThreadMessage queue and return at once.
//  - WM_TIMER comes only while the owner pumps, after sent and posted messages; a timer that falls behind delivers
//    one WM_TIMER, not a burst, and its next one is due one period after that delivery.
//  - Waits of this layer (WaitForSingleObject, WaitForMultipleObjects, Thread::Join) keep running messages sent to
//    the calling thread's windows when that thread has a queue; Sleep does not.
//
// Procedures run inside the layer's error guard: an exception that escapes one is reported on stderr and the
// message's result is 0.
#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/Export.h"

namespace platform {

struct HWND__;
using HWND = HWND__*;  // opaque, never dereferenced: an index and a generation, so stale handles are detected
using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

using WindowProc = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

constexpr UINT SMTO_NORMAL = 0x0000;
constexpr UINT SMTO_BLOCK = 0x0001;  // do not run messages sent to the caller while waiting

constexpr uint32_t INFINITE = 0xFFFFFFFFu;
constexpr uint32_t USER_TIMER_MINIMUM = 10;  // shorter timer periods are raised to this

struct MSG {
  HWND hwnd = nullptr;  // null for a thread message
  UINT message = WM_NULL;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  uint32_t time = 0;  // GetTickCount when queued (WM_TIMER: when taken)
};

// --- Queues and windows ---

// Creates the calling thread's queue when it has none. Returns its thread id.
PLATFORM_API uint32_t EnsureQueue();
// True when the calling thread has a queue.
PLATFORM_API bool HasQueue();

// A window bound to the calling thread. Returns null for an empty procedure.
PLATFORM_API HWND CreateMessageWindow(WindowProc proc);
// Only the owner thread may destroy a window. Its timers stop, its posted messages are dropped and pending sends
// to it complete with 0. Safe while the window's procedure is running (the running call finishes).
PLATFORM_API bool DestroyWindow(HWND hwnd);
PLATFORM_API bool IsWindow(HWND hwnd);
// The thread id of the window's owner; 0 for a handle that is not a window.
PLATFORM_API uint32_t GetWindowThreadId(HWND hwnd);
PLATFORM_API LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// --- Sending and posting ---

// 0 for a handle that is not (or no longer) a window.
PLATFORM_API LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// As SendMessage, but gives up after timeoutMs (INFINITE: never). True when the procedure ran (or replied); then
// *result holds its result. A call given up on still runs later; its result is dropped.
PLATFORM_API bool SendMessageTimeout(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags,
                                     uint32_t timeoutMs, LRESULT* result);
// Inside a procedure run for another thread's send: releases that sender with `result` at once; what the
// procedure returns later is dropped. False (and nothing happens) otherwise or when already replied.
PLATFORM_API bool ReplyMessage(LRESULT result);
// True while the calling thread runs a message that another thread sent.
PLATFORM_API bool InSendMessage();

// Queues a message for the window's owner. A null hwnd posts a thread message to the calling thread.
PLATFORM_API bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Queues a thread message (hwnd null). False when that thread has no queue.
PLATFORM_API bool PostThreadMessage(uint32_t threadId, UINT msg, WPARAM wParam, LPARAM lParam);
// Makes the calling thread's GetMessage return 0 once its posted messages are taken.
PLATFORM_API void PostQuitMessage(int exitCode);

// --- Timers (owner thread only) ---

// Starts or re-arms timer `id` of the window with the period given. Returns id, or 0 for id 0, a window that is
// not the calling thread's, or no window.
PLATFORM_API uintptr_t SetTimer(HWND hwnd, uintptr_t id, uint32_t periodMs);
PLATFORM_API bool KillTimer(HWND hwnd, uintptr_t id);

// --- Pumping (the calling thread's queue) ---

// Runs pending sent messages, then takes a posted message, WM_QUIT, or a due timer, in that order. Filters as on
// Windows: hwnd null takes every message; min = max = 0 takes every number.
PLATFORM_API bool PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
// Waits for a message. Returns 1 for a message, 0 for WM_QUIT, -1 for a null msg or a filter that is not a window.
PLATFORM_API int GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
// Calls the procedure of msg->hwnd when it is a window of the calling thread; 0 otherwise.
PLATFORM_API LRESULT DispatchMessage(const MSG* msg);

// Runs what is pending now: sent messages, the posted messages and due timers present when the pass starts.
// Returns false when it took a WM_QUIT (its exit code in *exitCode); the rest stays queued then.
PLATFORM_API bool ProcessPending(int* exitCode = nullptr);
// Pumps for the time given. Returns false when a WM_QUIT arrived: it is posted again for the outer loop and the
// pump returns early.
PLATFORM_API bool PumpFor(std::chrono::milliseconds duration);
// Pumps until `condition` holds (checked between messages and at least every few milliseconds) or the time is up.
// Returns the last result of `condition`. A WM_QUIT is posted again and ends the pump early.
PLATFORM_API bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// --- Attaching a foreign event loop (the Qt adaptor uses these on its own thread) ---

// Descriptors that are readable while the calling thread's queue has sent messages, or posted messages (or a
// quit), waiting. Both are level-triggered; pumping clears them. Creates the queue.
PLATFORM_API int SentMessagesFd();
PLATFORM_API int PostedMessagesFd();
// Milliseconds until the calling thread's next timer is due (0: due now), or -1 without timers.
PLATFORM_API int64_t MillisecondsToNextTimer();
// Called on the owner thread whenever SetTimer, KillTimer or DestroyWindow change its timers. Empty to remove.
PLATFORM_API void SetTimerObserver(std::function<void()> observer);

}  // namespace platform
