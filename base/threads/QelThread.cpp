/*
 * Moves texts and blocks from posting threads to one worker thread, which handles them one at a
 * time. A post puts its item in a locked queue, counts it in pending_ and then releases that
 * queue's semaphore. Execute repeats ThreadProcessEvents, whose wait uses up one signal, and
 * HandleWaitResult takes one item for it and calls the virtual handler with the queue's lock
 * released. Terminate ends a wait through the wake event.
 */
#include "base/threads/QelThread.h"

#include <cstring>
#include <limits>

#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/core/LogHook.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/Process.h"
#include "platform/ThreadSafety.h"

namespace base {
namespace {

// Set by a worker thread object that is destroyed on its own thread, so that the wait loop below it stops
// without touching the freed object.
thread_local const tQelThread* destroyedOnItsThread = nullptr;

// Pending texts and blocks above which one warning is logged. Posts are never refused.
constexpr int64_t kPendingWarning = 10000;

}  // namespace

TCThread::TCThread(bool CreateSuspended) : createSuspended_(CreateSuspended) {}

TCThread::~TCThread() {
  // Our own thread does not wait for itself; the platform thread lets it run out.
  if (Started() && ThreadId() != platform::CurrentThreadId()) Stop();
}

// Starting from the constructor could run Execute before a descendant's members exist, so the
// creator makes this separate call.
void TCThread::AfterConstruction() {
  if (!createSuspended_) Start();
}

TQelBlock MakeQelBlock(const void* Data, uint32_t Length) {
  // The zero fill leaves the other header words at 0. Three data bytes give a block of 27 bytes
  // with 3 at offset 16.
  TQelBlock block(kQelBlockHeaderSize + Length, 0);
  std::memcpy(block.data() + 16, &Length, sizeof(Length));
  if (Length > 0) std::memcpy(block.data() + kQelBlockHeaderSize, Data, Length);
  return block;
}

// A block too short for a header also gives 0, just as an empty one does, so callers that care
// test the size as well.
uint32_t QelBlockLength(const TQelBlock& Block) {
  uint32_t length = 0;
  if (Block.size() >= kQelBlockHeaderSize) std::memcpy(&length, Block.data() + 16, sizeof(length));
  return length;
}

tQelThread::tQelThread(bool CreateSuspended) : TCThread(CreateSuspended), stringLock_("tQelThread.StrMsg") {
  // No maximum worth the name: every post adds its signal.
  Handles[0] = platform::CreateSemaphore(0, std::numeric_limits<int32_t>::max());
  Handles[1] = platform::CreateSemaphore(0, std::numeric_limits<int32_t>::max());
  Handles[2] = platform::CreateEvent(false, false);
}

tQelThread::~tQelThread() {
  Terminate();
  if (Started() && ThreadId() == platform::CurrentThreadId()) {
    destroyedOnItsThread = this;
  } else {
    // The queues and handles below are in use until the thread has ended, so the join comes first.
    Join();
  }
  {
    tQelLockGuard hold(stringLock_);
    stringQueue_.clear();
  }
  {
    platform::Lock hold(binaryLock_);
    binaryQueue_.clear();
  }
  // Closes the three handles made here; those a descendant appended are left to it.
  for (int i = 0; i < 3; ++i) platform::CloseHandle(Handles[i]);
}

void tQelThread::Terminate() {
  TCThread::Terminate();
  // Set after the stop request: a worker woken earlier would use up the auto-reset event, find
  // Terminated() still false and wait again.
  platform::SetEvent(Handles[2]);
}

void tQelThread::AfterConstruction() {
  // During construction the object is not yet its descendant, so the class name is asked for here.
  stringLock_.SetName(ClassName() + ".StrMsg");
  TCThread::AfterConstruction();
}

void tQelThread::CountPost() {
  // fetch_add returns the old count, hence the + 1: the post that makes it 10001 is the first to
  // warn. The exchange lets one thread through, and the flag is never reset, so an object warns
  // once in its life.
  if (pending_.fetch_add(1, std::memory_order_acq_rel) + 1 > kPendingWarning &&
      !warnedPending_.exchange(true, std::memory_order_acq_rel)) {
    LogMessage(1, ClassName(),
               JoinTabFields({ObjectDescription(this), "WARNING", "POST_MESSAGE",
                              "more than " + std::to_string(kPendingWarning) + " messages pending"}));
  }
}

void tQelThread::PostStringMessage(std::string Text, void* Obj) {
  {
    tQelLockGuard hold(stringLock_);
    stringQueue_.emplace_back(std::move(Text), Obj);
  }
  // Counted before the signal, since the worker subtracts as soon as it wakes and the count could
  // otherwise drop below 0.
  CountPost();
  platform::ReleaseSemaphore(Handles[0], 1);
}

// The signals and pending_ stay as they are. Each leftover signal later takes a newer text or
// finds the queue empty.
void tQelThread::ClearStringMessages() {
  tQelLockGuard hold(stringLock_);
  stringQueue_.clear();
}

void tQelThread::PostBinaryMessage(TQelBlock Block) {
  // The size test comes first because the subtraction would wrap round for a block under 24 bytes.
  if (Block.size() < kQelBlockHeaderSize || QelBlockLength(Block) != Block.size() - kQelBlockHeaderSize)
    throw Exception("binary message block does not match its length");
  {
    platform::Lock hold(binaryLock_);
    binaryQueue_.push_back(std::move(Block));
  }
  CountPost();
  platform::ReleaseSemaphore(Handles[1], 1);
}

void tQelThread::Execute() {
  while (!Terminated()) {
    ThreadProcessEvents();
    // Compares addresses without reading the object, which may be gone; this must come before
    // Terminated() is called again.
    if (destroyedOnItsThread == this) {
      destroyedOnItsThread = nullptr;
      return;
    }
  }
}

void tQelThread::ThreadProcessEvents() {
  if (platform::CurrentThreadId() != ThreadId())
    throw Exception(ClassName() + ".ThreadProcessEvents can not be called from a different thread!");
  uint32_t result =
      platform::MsgWaitForMultipleObjects(HandleCount, Handles, false, WaitTimeout, platform::QS_ALLINPUT);
  if (result == platform::WAIT_FAILED) {
    // Keeps a wait that fails repeatedly from spinning.
    platform::Sleep(50);
    return;
  }
  HandleWaitResult(result);
}

void tQelThread::HandleWaitResult(uint32_t Result) {
  if (Result == HandleCount) {
    platform::MSG msg;
    bool quit = false;
    while (platform::PeekMessage(&msg, nullptr, 0, 0, platform::PM_REMOVE)) {
      if (msg.message == platform::WM_QUIT) {
        // Messages behind the quit are still dispatched before the thread is told to stop.
        quit = true;
      } else {
        platform::DispatchMessage(&msg);
        if (destroyedOnItsThread == this) return;
      }
    }
    if (quit) Terminate();
  } else if (Result == 0) {
    // Subtracted even if the queue turns out empty, because a cleared text was counted too.
    pending_.fetch_sub(1, std::memory_order_acq_rel);
    std::string text;
    void* obj = nullptr;
    {
      tQelLockGuard hold(stringLock_);
      if (stringQueue_.empty()) return;  // cleared meanwhile
      text = std::move(stringQueue_.front().first);
      obj = stringQueue_.front().second;
      stringQueue_.pop_front();
    }
    // The handler may delete this object, so no member is touched after it.
    HandleStringMessage(text, obj);
  } else if (Result == 1) {
    pending_.fetch_sub(1, std::memory_order_acq_rel);
    TQelBlock block;
    {
      platform::Lock hold(binaryLock_);
      if (binaryQueue_.empty()) return;
      block = std::move(binaryQueue_.front());
      binaryQueue_.pop_front();
    }
    HandleBinaryMessage(block);
  }
}

void tQelThread::HandleStringMessage(const std::string&, void*) {}
void tQelThread::HandleBinaryMessage(TQelBlock&) {}

}  // namespace base
