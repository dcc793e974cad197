#include "app/login/LibraryReleases.h"

#include <chrono>

#include "platform/Clock.h"

namespace app {

namespace {

constexpr platform::UINT WM_LIBRARY_FINALIZED = platform::WM_USER + 351;
constexpr platform::UINT WM_LIBRARY_NEXT = platform::WM_USER + 352;
constexpr uintptr_t kPauseTimer = 1;
// A round of Finish's pump; it goes on round after round until everything is done.
constexpr auto kFinishRound = std::chrono::seconds(1);

}  // namespace

TLibraryReleases::TLibraryReleases() {
  window_ = platform::CreateMessageWindow(
      [this](platform::HWND, platform::UINT m, platform::WPARAM w, platform::LPARAM l) { return WindowProc(m, w, l); });
}

TLibraryReleases::~TLibraryReleases() {
  try {
    Finish();
  } catch (...) {
    // a release's continuation failed while the form goes: there is nothing left to tell it to
  }
  if (finalizing_.joinable()) finalizing_.join();
  platform::DestroyWindow(window_);
}

void TLibraryReleases::Queue(TRelease Release) {
  Release.QueuedAt = platform::GetTickCount();
  queue_.push_back(std::move(Release));
  if (!running_) Next();
}

void TLibraryReleases::Finish() {
  while (!Idle())
    platform::PumpUntil([this] { return Idle(); }, kFinishRound);
}

void TLibraryReleases::Next() {
  if (queue_.empty()) return;
  running_ = true;
  current_ = std::move(queue_.front());
  queue_.pop_front();
  // What of the pause the releases before this one have not already taken.
  const uint32_t waited = platform::GetTickCount() - current_.QueuedAt;
  if (current_.Library && current_.Channel != 0 && current_.PauseMs > waited) {
    platform::SetTimer(window_, kPauseTimer, current_.PauseMs - waited);
    return;
  }
  Paused();
}

void TLibraryReleases::Paused() {
  if (!current_.Library) {
    Finalized();
    return;
  }
  if (current_.Channel != 0) {
    try {
      current_.Library->DeAllocateChannel(current_.Channel);
    } catch (...) {
      if (current_.Failed) current_.Failed(std::current_exception());
    }
    current_.Channel = 0;
  }
  finalizeError_ = nullptr;
  finalizing_ = std::thread([this, library = current_.Library.get()] {
    try {
      library->Finalize(0);
    } catch (...) {
      finalizeError_ = std::current_exception();
    }
    platform::PostMessage(window_, WM_LIBRARY_FINALIZED, 0, 0);
  });
}

void TLibraryReleases::Finalized() {
  if (finalizing_.joinable()) finalizing_.join();
  if (finalizeError_ && current_.Failed) current_.Failed(finalizeError_);
  finalizeError_ = nullptr;
  if (current_.Library) {
    try {
      current_.Library->Unload();
      current_.Library.reset();
    } catch (...) {
      if (current_.Failed) current_.Failed(std::current_exception());
      current_.Library.release();  // half gone: left as it is rather than freed twice
    }
  }
  TRelease done = std::move(current_);
  current_ = {};
  running_ = false;
  if (done.Done) {
    try {
      done.Done();
    } catch (...) {
      if (done.Failed) done.Failed(std::current_exception());
    }
  }
  // The next release starts in a turn of the loop of its own: an unload and the next one's work never add up to
  // one long stretch of this thread.
  if (!running_ && !queue_.empty()) platform::PostMessage(window_, WM_LIBRARY_NEXT, 0, 0);
}

platform::LRESULT TLibraryReleases::WindowProc(platform::UINT Message, platform::WPARAM WParam, platform::LPARAM) {
  if (Message == platform::WM_TIMER && WParam == kPauseTimer) {
    platform::KillTimer(window_, kPauseTimer);
    if (running_) Paused();
  } else if (Message == WM_LIBRARY_FINALIZED) {
    if (running_) Finalized();
  } else if (Message == WM_LIBRARY_NEXT) {
    if (!running_) Next();
  }
  return 0;
}

}  // namespace app
