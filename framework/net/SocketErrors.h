#pragma once
// Socket error codes and the exceptions of the socket layer.
//
// The layer reports errors with the classic socket error numbers (10004 to 11004) and their fixed texts, which
// callers print and compare. System errno values and host look-up failures are mapped onto them.
#include <string>

#include "base/Exceptions.h"

namespace framework {

// Socket errors.
class EBlockSockError : public base::Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EBlockSockError"; }
};

// Errors of the UDP text operations and of the broadcast option.
class EUDPError : public base::Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EUDPError"; }
};

// The socket error code of an errno value (the errno itself when it has no socket code).
int SocketErrorFromErrno(int err);
// The socket error code of a getaddrinfo() result.
int SocketErrorFromAddrInfo(int gaiResult);

// The calling thread's last socket error code, as set by the socket layer.
int LastSocketError();
void SetLastSocketError(int code);

}  // namespace framework
