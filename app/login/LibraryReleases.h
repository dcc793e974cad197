#pragma once
// The call-control libraries that go, one after the other, without the GUI thread waiting for any of them. Each
// gets its pause first, counted from when it was queued (the library was unregistered just before, and finishes
// its unregistration meanwhile, its threads' sends to this thread served by the event loop; libraries queued
// together pause together), then its channel is freed on this thread, whose window and timer the channel holds.
// The library's finalise call, which waits for its engine's last removals, runs on a thread of its own; then the
// library is unloaded here (its own windows, such as its log's timer, belong to this thread). A release's
// continuation runs on this thread once the library is gone; the next release starts after it.
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/binding/VkrLibrary.h"
#include "platform/Messages.h"

namespace app {

class TLibraryReleases {
 public:
  struct TRelease {
    std::unique_ptr<TVKR_Library> Library;  // none: only Done runs, in its turn
    TVKR_ChannelHandle Channel = 0;          // 0: no channel to free
    uint32_t PauseMs = 0;  // from the queueing on
    uint32_t QueuedAt = 0;  // set by Queue
    // What failed (the freeing of the channel, or the unloading), on this thread; the release goes on.
    std::function<void(const std::exception_ptr& Error)> Failed;
    // On this thread, once the library is gone.
    std::function<void()> Done;
  };

  // On the thread that owns the libraries' channels (the GUI thread).
  TLibraryReleases();
  // Finishes what is queued (Finish), then lets go of its window.
  ~TLibraryReleases();
  TLibraryReleases(const TLibraryReleases&) = delete;
  TLibraryReleases& operator=(const TLibraryReleases&) = delete;

  void Queue(TRelease Release);
  // Nothing queued and nothing running.
  bool Idle() const { return queue_.empty() && !running_; }
  // Runs what is queued to its end on this thread, pumping this thread's messages (its own pauses and reports
  // among them): for a tear-down without an event loop.
  void Finish();

 private:
  void Next();
  void Paused();
  void Finalized();
  platform::LRESULT WindowProc(platform::UINT Message, platform::WPARAM WParam, platform::LPARAM LParam);

  platform::HWND window_ = nullptr;
  std::deque<TRelease> queue_;
  bool running_ = false;
  TRelease current_;
  std::exception_ptr finalizeError_;  // written by the finalising thread before it posts, read after
  std::thread finalizing_;
};

}  // namespace app
