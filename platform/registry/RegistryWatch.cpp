// The stores' change watch: the kernel's file events on the folders that hold the store files, and an event
// counter for Wake, waited on together.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <set>
#include <utility>

#include "platform/registry/Registry.h"

namespace platform {

namespace {

constexpr uint32_t kFolderEvents = IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                   IN_MOVE_SELF | IN_ONLYDIR;

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

struct RegistryChangeWatch::State {
  int events = -1;  // inotify
  int wake = -1;    // eventfd
  std::map<int, std::string> watched;  // watch descriptor -> folder
  std::set<std::string> names;         // the store files and the journals that a write touches
  std::atomic<bool> watching{false};
  bool changed = true;  // seen since the last Forget (a new watch knows nothing of what came before it)

  // Watches the folders where the stores are now (they move with the settings' location, and the machine store may
  // come to the system's folder); drops the ones no longer wanted.
  void Rewatch() {
    if (events < 0) return;
    std::set<std::string> folders, files;
    for (RegRoot root : {RegRoot::CurrentUser, RegRoot::LocalMachine}) {
      const std::string path = RegistryFilePath(root);
      folders.insert(FolderOf(path));
      // The shared-memory index is left out: it is mapped, and written on reads too.
      for (const char* suffix : {"", "-wal", "-journal"}) files.insert(NameOf(path) + suffix);
    }
    // Other store files are other stores: what was read from the old ones says nothing of them.
    if (files != names) changed = true;
    names = std::move(files);
    for (auto it = watched.begin(); it != watched.end();) {
      if (folders.count(it->second) == 0) {
        inotify_rm_watch(events, it->first);
        it = watched.erase(it);
        changed = true;
      } else {
        ++it;
      }
    }
    bool all = true;
    for (const std::string& folder : folders) {
      const bool have = std::any_of(watched.begin(), watched.end(), [&](const auto& w) { return w.second == folder; });
      if (have) continue;
      const int wd = inotify_add_watch(events, folder.c_str(), kFolderEvents);
      if (wd < 0) {
        all = false;
        continue;
      }
      watched[wd] = folder;
      changed = true;  // what the folder saw before it was watched is not known
    }
    watching = all;
  }

  // Rewatch, when the stores' location is known.
  void TryRewatch() {
    try {
      Rewatch();
    } catch (const std::exception&) {
      watching = false;
      changed = true;
    }
  }

  // Reads what the kernel has queued; true when any of it touched a store (or the watch itself was lost, or events
  // were lost: a change cannot be ruled out).
  bool TakeEvents() {
    bool seen = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t got = read(events, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if ((event->mask & IN_IGNORED) && watched.count(event->wd) == 0) continue;  // a folder Rewatch let go
        if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
          if (event->mask & IN_IGNORED) watched.erase(event->wd);
          watching = false;
          seen = true;
        } else if (event->wd < 0 || (event->mask & IN_Q_OVERFLOW)) {
          seen = true;
        } else if (event->len > 0 && names.count(event->name) != 0) {
          seen = true;
        }
      }
    }
    changed = changed || seen;
    return seen;
  }
};

RegistryChangeWatch::RegistryChangeWatch() : state_(std::make_unique<State>()) {
  state_->events = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  state_->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  state_->TryRewatch();  // without a folder known yet the first wait tries again
}

RegistryChangeWatch::~RegistryChangeWatch() {
  if (state_->events >= 0) close(state_->events);
  if (state_->wake >= 0) close(state_->wake);
}

bool RegistryChangeWatch::Watching() const { return state_->watching; }

RegistryChangeWatch::Woke RegistryChangeWatch::Wait(uint32_t TimeoutMs, bool Stores) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
  if (Stores) state_->TryRewatch();
  for (;;) {
    pollfd fds[2] = {{state_->wake, POLLIN, 0}, {state_->events, POLLIN, 0}};
    const nfds_t count = Stores && state_->events >= 0 ? 2 : 1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const int n = poll(fds, count, static_cast<int>(std::clamp<int64_t>(left, 0, INT32_MAX)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Woke::Timeout;
    }
    if (fds[0].revents & POLLIN) {
      uint64_t value = 0;
      (void)!read(state_->wake, &value, sizeof value);
      return Woke::Woken;
    }
    if (count == 2 && (fds[1].revents & POLLIN) && state_->TakeEvents()) return Woke::Changed;
    if (n == 0 || Clock::now() >= deadline) return Woke::Timeout;
  }
}

bool RegistryChangeWatch::Forget() {
  state_->TryRewatch();
  if (state_->events >= 0) state_->TakeEvents();
  return std::exchange(state_->changed, false);
}

void RegistryChangeWatch::Wake() {
  const uint64_t one = 1;
  if (state_->wake >= 0) (void)!write(state_->wake, &one, sizeof one);
}

}  // namespace platform
