#pragma once
// The log-in step's fetch of the blocked users, on a thread of its own: the directory plug-in fetches the list at
// once from its web service, which may take the request's whole deadline (most of a minute against a server that
// accepts and stays silent). The GUI thread goes on meanwhile and hears of the answer by a posted message.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/Messages.h"
#include "platform/ThreadSafety.h"

namespace app {

class TWBQ_Library;

// Posted to the desktop form's window when a fetch has its answer; WParam is the fetch's serial.
constexpr platform::UINT WM_BLOCKED_USERS_FETCHED = platform::WM_USER + 350;

class TBlockedUsersFetch {
 public:
  // Starts reading the list through Library; posts WM_BLOCKED_USERS_FETCHED with Serial to Window when done.
  TBlockedUsersFetch(TWBQ_Library& Library, platform::HWND Window, uint32_t Serial);
  // Waits for the thread. The plug-in ends a fetch that still waits when its handle is finalised: finalise the
  // binding first, then free this, then the binding's module.
  ~TBlockedUsersFetch();
  TBlockedUsersFetch(const TBlockedUsersFetch&) = delete;
  TBlockedUsersFetch& operator=(const TBlockedUsersFetch&) = delete;

  uint32_t Serial() const { return serial_; }
  // Once its message has come: whether the plug-in answered PLUGIN_RESULT_OK, and the list (names separated by
  // the byte 1).
  bool Ok() const TS_EXCLUDES(lock_);
  std::string List() const TS_EXCLUDES(lock_);

 private:
  const uint32_t serial_;
  mutable platform::Mutex lock_;
  bool ok_ TS_GUARDED_BY(lock_) = false;
  std::string list_ TS_GUARDED_BY(lock_);
  std::thread thread_;  // last: started when everything above exists
};

}  // namespace app
