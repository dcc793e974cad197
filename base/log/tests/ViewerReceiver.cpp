/*
 * Binds a Unix datagram socket at the path the debug output code gives for a viewer class, and
 * hands out one datagram per Receive call. The socket file lasts as long as the object.
 */
#include "base/log/tests/ViewerReceiver.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "base/log/DebugOutput.h"

ViewerReceiver::ViewerReceiver(const char* viewerClass) {
  ::mkdir(base::debugout::ViewerFolder().c_str(), 0700);
  path_ = base::debugout::ViewerSocketPath(viewerClass);
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // addr starts zeroed and the copy leaves its last byte alone, so the path stays null-terminated.
  std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
  ::unlink(path_.c_str());
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
    throw std::runtime_error("cannot bind " + path_);
}

ViewerReceiver::~ViewerReceiver() {
  if (fd_ >= 0) ::close(fd_);
  ::unlink(path_.c_str());
}

std::optional<std::string> ViewerReceiver::Receive(int timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  // Zero (timeout) and -1 (error) both count as no datagram.
  if (::poll(&p, 1, timeoutMs) != 1) return std::nullopt;
  char buf[4096];
  ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
  if (n < 0) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}
