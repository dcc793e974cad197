/*
 * Runs one blocking ReadBlockedUsers call on its own thread, stores the flag and the list together
 * under the lock and only then posts the serial, so whoever handles the message finds both in
 * place.
 */
#include "app/login/BlockedUsersFetch.h"

#include "app/binding/PluginLibraries.h"

namespace app {

TBlockedUsersFetch::TBlockedUsersFetch(TWBQ_Library& Library, platform::HWND Window, uint32_t Serial)
    : serial_(Serial), thread_([this, &Library, Window] {
        std::string list;
        bool ok = false;
        try {
          ok = Library.ReadBlockedUsers(list);
        } catch (...) {
          ok = false;  // no list: the log-in goes on without one
        }
        {
          platform::Lock hold(lock_);
          ok_ = ok;
          list_ = std::move(list);
        }
        // A window gone meanwhile drops the message.
        platform::PostMessage(Window, WM_BLOCKED_USERS_FETCHED, serial_, 0);
      }) {}

TBlockedUsersFetch::~TBlockedUsersFetch() {
  // Blocks until ReadBlockedUsers has returned; the thread uses this object's members up to its
  // last line.
  if (thread_.joinable()) thread_.join();
}

bool TBlockedUsersFetch::Ok() const {
  platform::Lock hold(lock_);
  return ok_;
}

std::string TBlockedUsersFetch::List() const {
  platform::Lock hold(lock_);
  return list_;
}

}  // namespace app
