/*
 * Lets a start tell a running instance, over a Unix-domain socket, that a command line waits in
 * the shared block; the byte sent carries no data. The sender connects, checks the peer's user and
 * sends. On the other side one thread binds the path and serves it, or, when another instance
 * already does, stays connected to that one and tries to bind once the connection closes.
 * Destroying the listener signals an event descriptor that the thread's waits also poll, then
 * joins the thread.
 */
#include "base/instance/InstanceWake.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/core/LogHook.h"
#include "platform/SharedMemory.h"

namespace base {
namespace {

// Standing-by instances and starts at one time; more are turned away.
constexpr size_t kMaxPeers = 64;

bool WakeAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // The path must be shorter than the array so that a zero byte from the memset ends it: with
  // Linux's 108 bytes, 107 is the longest that fits.
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

// A socket connected to `path`, or -1 (errno tells why).
int ConnectWake(const std::string& path) {
  sockaddr_un address;
  if (!WakeAddress(path, address)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const timeval second{1, 0};
  // The send timeout also bounds connect, which would otherwise block while the listener's backlog
  // is full.
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &second, sizeof second);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // close may change errno, and Execute tells a dead socket from other failures by it.
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// True when the peer of `fd` runs as this user.
bool PeerIsThisUser(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == geteuid();
}

}  // namespace

std::string InstanceWakePath(const std::string& mappingName) {
  std::string block;
  try {
    block = platform::SharedMemory::BlockFilePath(mappingName);
  } catch (const std::exception&) {
    return {};
  }
  const size_t slash = block.find_last_of('/');
  if (slash == std::string::npos) return {};
  // A mapping name may have 200 characters, more than a socket address holds, so a long program
  // name can end here with an empty path and no wake-up.
  std::string path = block.substr(0, slash + 1) + mappingName + ".wake";
  sockaddr_un address;
  return WakeAddress(path, address) ? path : std::string();
}

bool SendInstanceWake(const std::string& path) {
  const int fd = ConnectWake(path);
  if (fd < 0) return false;
  const char byte = 1;
  const bool told = PeerIsThisUser(fd) && send(fd, &byte, 1, MSG_NOSIGNAL) == 1;
  close(fd);
  return told;
}

InstanceWakeListener::InstanceWakeListener(std::string path, std::function<void()> wake)
    : path_(std::move(path)), wake_(std::move(wake)), stopFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (stopFd_ < 0 || path_.empty()) return;
  try {
    thread_ = std::thread(&InstanceWakeListener::Execute, this);
  } catch (const std::exception& e) {
    LogMessage(1, "QelFirst", std::string("no wake-up of later starts: ") + e.what());
  }
}

InstanceWakeListener::~InstanceWakeListener() {
  if (stopFd_ >= 0) {
    // Nothing reads this counter back, so the descriptor stays readable and every later poll sees
    // the stop, however many there are.
    const uint64_t one = 1;
    (void)!write(stopFd_, &one, sizeof one);
  }
  // The thread polls stopFd_, so it must have ended before the descriptor is closed.
  if (thread_.joinable()) thread_.join();
  if (stopFd_ >= 0) close(stopFd_);
}

bool InstanceWakeListener::StopWithin(int ms) {
  pollfd stop{stopFd_, POLLIN, 0};
  return poll(&stop, 1, ms) > 0;
}

void InstanceWakeListener::Execute() {
  sockaddr_un address;
  WakeAddress(path_, address);
  for (int failures = 0;;) {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && listen(fd, 16) == 0) {
      struct stat own {};
      const bool known = stat(path_.c_str(), &own) == 0;
      Serve(fd);
      close(fd);
      // Removed unless another instance has put its own socket there meanwhile.
      struct stat now {};
      // Device and inode identify the file bound above; a successor may have replaced it under the
      // same path, and removing that one would cut it off from later starts.
      if (known && stat(path_.c_str(), &now) == 0 && now.st_ino == own.st_ino && now.st_dev == own.st_dev)
        unlink(path_.c_str());
      return;
    }
    const int error = errno;
    close(fd);
    if (error == EADDRINUSE) {
      const int peer = ConnectWake(path_);
      if (peer >= 0 && PeerIsThisUser(peer)) {
        // Another instance serves the socket: wait for it to end, then try to take over.
        failures = 0;
        const bool goOn = StandBy(peer);
        close(peer);
        if (!goOn) return;
        continue;
      }
      if (peer >= 0) close(peer);
      // Nobody answers: the socket of an instance that ended without removing it.
      if (peer < 0 && errno == ECONNREFUSED) {
        unlink(path_.c_str());
        // The first two refusals retry at once; a third raises failures to 3 here and to 4 below,
        // so it waits 800 ms.
        if (++failures < 3) continue;
      }
    }
    // Anything else (a race with another instance, a folder that refuses the socket): try again later, until a
    // stop. Only the failing case waits on a clock.
    if (++failures > 20) {
      LogMessage(1, "QelFirst", "no wake-up of later starts at " + path_ + ": " + std::strerror(error));
      return;
    }
    // The wait grows with each failure, 200 ms, 400 ms and so on up to 4 s.
    if (StopWithin(200 * failures)) return;
  }
}

void InstanceWakeListener::Serve(int listenFd) {
  // A line left before this instance listened (or while it stood by) is taken at once.
  wake_();
  std::vector<int> peers;
  for (;;) {
    std::vector<pollfd> fds{{stopFd_, POLLIN, 0}, {listenFd, POLLIN, 0}};
    // Peers start at index 2, so fds[i] belongs to peers[i - 2].
    for (int peer : peers) fds.push_back({peer, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) break;
    bool woken = false;
    // Going backwards keeps the indices still to be visited valid after an erase.
    for (size_t i = fds.size(); i-- > 2;) {
      if (fds[i].revents == 0) continue;
      char bytes[16];
      const ssize_t got = recv(fds[i].fd, bytes, sizeof bytes, MSG_DONTWAIT);
      if (got > 0) woken = true;
      if (got > 0 || (got < 0 && (errno == EAGAIN || errno == EINTR))) continue;
      close(fds[i].fd);
      peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i - 2));
    }
    if ((fds[1].revents & POLLIN) != 0) {
      const int peer = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (peer >= 0 && peers.size() < kMaxPeers && PeerIsThisUser(peer)) peers.push_back(peer);
      else if (peer >= 0) close(peer);
    }
    // Bytes from several starts in one round lead to a single call.
    if (woken) wake_();
  }
  for (int peer : peers) close(peer);
}

bool InstanceWakeListener::StandBy(int fd) {
  for (;;) {
    pollfd fds[2] = {{stopFd_, POLLIN, 0}, {fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return !StopWithin(1000);
    }
    if (fds[0].revents != 0) return false;
    if (fds[1].revents == 0) continue;
    char byte;
    const ssize_t got = recv(fd, &byte, 1, MSG_DONTWAIT);
    // Zero means the serving instance closed the connection, as Serve does on its way out; a hard
    // error counts the same.
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
}

}  // namespace base
