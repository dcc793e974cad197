#include "framework/net/BlockSock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/Fields.h"
#include "base/SysUtils.h"
#include "base/log/LogHook.h"
#include "framework/net/BlockSockLog.h"
#include "framework/net/BlockSockInternal.h"
#include "platform/Clock.h"
#include "platform/Network.h"
#include "platform/ThreadSafety.h"

namespace framework {

namespace {

// The socket library needs no start-up here; the count is kept for the log lines. The unit itself holds one.
std::atomic<int> gLibraryUsers{1};
// "-nolocks" on the process's command line (SocketUnitStartup).
std::atomic<bool> gSocketNoLocks{false};

// Decimal 1..65535, else 0.
int decimalPort(const std::string& text) {
  if (text.empty() || text.size() > 5) return 0;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value <= 65535 ? value : 0;
}

// A service name from the service table, else a decimal number; 0 when neither.
int resolvePort(const std::string& text, const char* protocol) {
  if (text.empty()) return 0;
  servent entry{};
  servent* found = nullptr;
  char buffer[1024];
  if (getservbyname_r(text.c_str(), protocol, &entry, buffer, sizeof buffer, &found) == 0 && found) {
    return ntohs(static_cast<uint16_t>(found->s_port));
  }
  return decimalPort(text);
}

// A dotted address, else the first IPv4 address of the resolved name. Sets the last socket error on failure.
bool resolveAddress(const std::string& host, in_addr& address) {
  if (host.empty()) return false;
  if (inet_aton(host.c_str(), &address)) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* result = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &result);
  if (rc != 0 || !result) {
    SetLastSocketError(SocketErrorFromAddrInfo(rc));
    return false;
  }
  address = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr;
  freeaddrinfo(result);
  return true;
}

std::string dotted(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

void setBlocking(int fd, bool blocking) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return;
  fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

int lastErrno() { return SocketErrorFromErrno(errno); }

}  // namespace

void SocketUnitStartup(const std::string& CommandLine) {
  if (CommandLine.find("-nolocks") != std::string::npos) gSocketNoLocks = true;
}

bool SocketNoLocks() { return gSocketNoLocks; }

TBlockSock::TBlockSock(base::tCComponent* Owner) : TBlockSock(Owner, "TBlockSock") {}

TBlockSock::TBlockSock(base::tCComponent* Owner, std::string className)
    : base::tCComponent(Owner),
      className_(std::move(className)),
      sendLock_(className_ + ".Send"),
      recvLock_(className_ + ".Recv"),
      tls_(std::make_unique<TlsState>()) {
  int before = gLibraryUsers.fetch_add(1);
  log(9, ".Create\tin\t" + std::to_string(before));
  log(9, ".Create\tSSL");
  log(9, ".Create\tout");
}

TBlockSock::~TBlockSock() {
  log(9, ".Destroy\tin\t" + std::to_string(gLibraryUsers.load()));
  try {
    Disconnect();
  } catch (...) {
    base::LogCaughtException("BS", "Destroy\tDisconnect");
  }
  if (TlsOn()) log(9, ".Destroy\tSSL");
  SSL_OnDisconnect();
  // Close what a woken thread left pending; no thread may still be inside an operation now.
  for (int fd : pendingClose_) ::close(fd);
  pendingClose_.clear();
  gLibraryUsers.fetch_sub(1);
  log(9, ".Destroy\tout");
}

void TBlockSock::log(int level, const std::string& text) const { detail::BlockSockLog(level, className_ + text); }

std::string TBlockSock::PeerAddress() const {
  platform::Lock lock(fdMutex_);
  return peerAddress_;
}

std::string TBlockSock::PeerPort() const {
  platform::Lock lock(fdMutex_);
  return peerPort_;
}

void TBlockSock::setPeer(const std::string& address, const std::string& port) {
  platform::Lock lock(fdMutex_);
  peerAddress_ = address;
  peerPort_ = port;
}

int TBlockSock::acquireFd() {
  platform::Lock lock(fdMutex_);
  int fd = fd_.load();
  if (fd != -1) ++users_;
  return fd;
}

void TBlockSock::releaseFd() {
  std::vector<int> toClose;
  {
    platform::Lock lock(fdMutex_);
    if (--users_ == 0) toClose.swap(pendingClose_);
  }
  for (int fd : toClose) ::close(fd);
}

void TBlockSock::SConnect() {
  if (Connected()) Disconnect();
  std::string hosts = IPAddress;
  const std::string port = Port;
  setPeer("0.0.0.0", "0");
  {
    platform::Lock lock(fdMutex_);
    connectAborted_ = false;
  }
  std::string attemptLog;
  int attempts = 0;
  for (char& c : hosts) {
    if (c == ',') c = ';';
  }

  const int entries = hosts.empty() ? 0 : base::CountChar(';', hosts) + 1;
  for (int index = 0; index < entries; ++index) {
    std::string entry = base::Trim(base::GetField(';', hosts, index));

    Port = port;
    IPAddress = entry;
    if (size_t colon = IPAddress.find(':'); colon != std::string::npos) {
      Port = IPAddress.substr(colon + 1);
      IPAddress = IPAddress.substr(0, colon);
    }
    if (IPAddress.empty() || Port.empty()) continue;

    ++attempts;
    attemptLog += "Attempt " + std::to_string(attempts) + ": " + IPAddress + ":" + Port + "\r\n";
    int fd = -1;
    try {
      int portNumber = resolvePort(Port, "tcp");
      if (portNumber == 0) throw EBlockSockError("Cannot resolve port name: " + Port);
      in_addr address{};
      if (!resolveAddress(IPAddress, address)) throw EBlockSockError("Cannot convert host address: " + IPAddress);

      fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
      if (fd < 0) throw EBlockSockError("Cannot create socket - " + ErrorText(lastErrno()));
      {
        platform::Lock lock(fdMutex_);
        if (connectAborted_) {
          ::close(fd);
          fd = -1;
          throw EBlockSockError("connect failed - " + ErrorText(10004));
        }
        connectingFd_ = fd;
      }

      sockaddr_in remote{};
      remote.sin_family = AF_INET;
      remote.sin_port = htons(static_cast<uint16_t>(portNumber));
      remote.sin_addr = address;
      // The connect runs non-blocking under a time limit, so that it can be bounded and aborted.
      setBlocking(fd, false);
      int error = 0;
      if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        error = errno == EINPROGRESS ? 0 : lastErrno();
        if (error == 0) {
          uint32_t begin = platform::GetTickCount();
          for (;;) {
            uint32_t spent = platform::TickDiff(platform::GetTickCount(), begin);
            if (spent >= ConnectTimeoutMs) {
              error = 10060;
              break;
            }
            pollfd p{fd, POLLOUT, 0};
            int ready = ::poll(&p, 1, static_cast<int>(ConnectTimeoutMs - spent));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) {
              error = lastErrno();
              break;
            }
            if (ready == 0) continue;
            int soError = 0;
            socklen_t len = sizeof soError;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
            error = SocketErrorFromErrno(soError);
            break;
          }
        }
      }
      bool aborted;
      {
        platform::Lock lock(fdMutex_);
        connectingFd_ = -1;
        aborted = connectAborted_;
      }
      if (aborted) error = 10004;
      if (error != 0) throw EBlockSockError("connect failed - " + ErrorText(error));
      setBlocking(fd, true);

      sockaddr_in peer{};
      socklen_t peerLen = sizeof peer;
      std::string peerAddress = "0.0.0.0", peerPort = "0";
      if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) == 0) {
        peerAddress = dotted(peer.sin_addr);
        peerPort = std::to_string(ntohs(peer.sin_port));
      }
      {
        platform::Lock lock(fdMutex_);
        fd_ = fd;
        peerAddress_ = peerAddress;
        peerPort_ = peerPort;
      }
      return;
    } catch (const EBlockSockError& e) {
      if (fd != -1) ::close(fd);
      attemptLog += std::string("  ") + e.what() + "\r\n";
      platform::Lock lock(fdMutex_);
      if (connectAborted_) break;
    }
  }
  if (attempts == 0) throw EBlockSockError("SConnect: IPAddress or port not specified");
  throw EBlockSockError("SConnect: Errors occured while trying to connect:\r\n" + attemptLog);
}

void TBlockSock::SConnectUDP(const std::string& localAddress, const std::string& localPort, bool noConnect) {
  if (Connected()) Disconnect();
  if (size_t colon = IPAddress.find(':'); colon != std::string::npos) {
    size_t next = IPAddress.find(':', colon + 1);
    Port = IPAddress.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1);
    IPAddress = IPAddress.substr(0, colon);
  }
  int remotePort = 0;
  if (!Port.empty()) {
    remotePort = resolvePort(Port, "udp");
    if (remotePort == 0) RaiseSocketError("Cannot resolve port name", 0);
  }
  in_addr remoteAddress{};
  if (IPAddress.empty()) {
    remoteAddress.s_addr = htonl(INADDR_BROADCAST);
  } else if (!resolveAddress(IPAddress, remoteAddress)) {
    RaiseSocketError("Cannot convert host address", 0);
  }

  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) RaiseSocketError("SConnectUDP (socket)", lastErrno());
  try {
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) throw EUDPError("SetSockOpt failed");
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);

    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(decimalPort(localPort)));
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!localAddress.empty() && !resolveAddress(localAddress, local.sin_addr)) {
      RaiseSocketError("Cannot convert local host address", 0);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      RaiseSocketError("SConnectUDP bind()", lastErrno());
    }
    if (!noConnect) {
      sockaddr_in remote{};
      remote.sin_family = AF_INET;
      remote.sin_port = htons(static_cast<uint16_t>(remotePort));
      remote.sin_addr = remoteAddress;
      if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        RaiseSocketError("SConnectUDP connect()", lastErrno());
      }
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  platform::Lock lock(fdMutex_);
  fd_ = fd;
}

void TBlockSock::Disconnect() {
  // Say goodbye on the TLS connection while the socket is still open.
  if (TlsOn()) SSL_ClientDone();
  int fd;
  bool closeNow = false;
  {
    platform::Lock lock(fdMutex_);
    if (connectingFd_ != -1) {
      connectAborted_ = true;
      ::shutdown(connectingFd_, SHUT_RDWR);
    }
    fd = fd_.exchange(-1);
    if (fd != -1) {
      peerAddress_ = "0.0.0.0";
      peerPort_.assign(1, '0');
      // Both directions: the peer sees the end of our data, and a thread blocked in a receive on this socket
      // wakes up and fails.
      ::shutdown(fd, SHUT_RDWR);
      linger lingerOption{1, 5};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &lingerOption, sizeof lingerOption);
      if (users_ == 0) {
        closeNow = true;
      } else {
        pendingClose_.push_back(fd);
      }
    }
  }
  int closeError = 0;
  if (closeNow && ::close(fd) != 0) closeError = lastErrno();
  SSL_OnDisconnect();
  if (closeError != 0) RaiseSocketError("Disconnect (closesocket)", closeError);
}

void TBlockSock::closeAfterError(int code) {
  try {
    Disconnect();
  } catch (...) {
    base::LogCaughtException("BS", "closeAfterError\tDisconnect");
  }
  SetLastSocketError(code);
}

int32_t TBlockSock::rawRecv(void* buffer, int32_t length) {
  FdUse use(*this);
  if (use.fd() == -1) {
    SetLastSocketError(10038);
    return -1;
  }
  for (;;) {
    ssize_t n = ::recv(use.fd(), buffer, static_cast<size_t>(length < 0 ? 0 : length), 0);
    if (n >= 0) return static_cast<int32_t>(n);
    if (errno == EINTR) continue;
    SetLastSocketError(lastErrno());
    return -1;
  }
}

int32_t TBlockSock::rawSend(const void* buffer, int32_t length) {
  FdUse use(*this);
  if (use.fd() == -1) {
    SetLastSocketError(10038);
    return -1;
  }
  for (;;) {
    ssize_t n = ::send(use.fd(), buffer, static_cast<size_t>(length < 0 ? 0 : length), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int32_t>(n);
    if (errno == EINTR) continue;
    SetLastSocketError(lastErrno());
    return -1;
  }
}

int32_t TBlockSock::rawRecvWithin(void* buffer, int32_t length, uint32_t waitMs) {
  if (waitMs > 0 && length > 0 && !waitReadable(waitMs)) {
    SetLastSocketError(Connected() ? 10060 : 10038);
    return -1;
  }
  return rawRecv(buffer, length);
}

int32_t TBlockSock::RecvBuf(void* buffer, int32_t length, bool raw) {
  int32_t n = (!raw && TlsOn()) ? SSL_Recv(buffer, length) : rawRecvWithin(buffer, length, RecvTimeoutMs.load());
  if (n < 0) {
    int code = LastSocketError();
    if (code != 10055) closeAfterError(code);
  } else if (n == 0 && length > 0) {
    closeAfterError(LastSocketError());
  }
  return n;
}

int32_t TBlockSock::SendBuf(const void* buffer, int32_t length, bool raw) {
  int32_t n = (!raw && TlsOn()) ? SSL_Send(buffer, length) : rawSend(buffer, length);
  if (n < 0) {
    int code = LastSocketError();
    if (code != 10055) closeAfterError(code);
  }
  return n;
}

int32_t TBlockSock::RecvAll(void* buffer, int32_t length, bool raw) {
  base::tQelLockGuard lock(recvLock_);
  auto* bytes = static_cast<uint8_t*>(buffer);
  int32_t total = 0;
  while (total < length) {
    int32_t n = RecvBuf(bytes + total, length - total, raw);
    if (n <= 0) return total > 0 ? total : n;
    total += n;
  }
  return total;
}

bool TBlockSock::RecvExact(void* buffer, int32_t length, bool raw) { return RecvAll(buffer, length, raw) == length; }

bool TBlockSock::SendAll(const void* buffer, int32_t length, bool raw) {
  base::tQelLockGuard lock(sendLock_);
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  int32_t sent = 0;
  while (sent < length) {
    int32_t n = SendBuf(bytes + sent, length - sent, raw);
    if (n < 0) return false;
    sent += n;
    if (sent < length) platform::Sleep(20);
  }
  return true;
}

void TBlockSock::SReceiveBuffer(void* buffer, int32_t length) {
  if (!RecvExact(buffer, length, false)) RaiseSocketError("SReceiveBuffer failed", LastSocketError());
}

bool TBlockSock::waitReadable(uint32_t timeoutMs) {
  FdUse use(*this);
  if (use.fd() == -1) return false;
  uint32_t begin = platform::GetTickCount();
  for (;;) {
    uint32_t spent = platform::TickDiff(platform::GetTickCount(), begin);
    if (spent > timeoutMs) return false;
    pollfd p{use.fd(), POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(timeoutMs - spent));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

bool TBlockSock::DataAvailable() {
  if (TlsOn()) return tlsDataAvailable();
  FdUse use(*this);
  if (use.fd() == -1) return false;
  pollfd p{use.fd(), POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

std::string TBlockSock::GetLocalIPAddresses(char separator) {
  std::string text;
  for (const std::string& address : platform::LocalIPv4Addresses()) {
    text += separator;
    text += address;
  }
  return text.empty() ? "0.0.0.0" : text.substr(1);
}

std::string TBlockSock::ErrorText(int code) {
  switch (code) {
    case 10004: return "Interrupted system call";
    case 10009: return "Bad file number";
    case 10013: return "Permission denied";
    case 10014: return "Bad address";
    case 10022: return "Invalid argument";
    case 10024: return "Too many open files";
    case 10035: return "Operation would block";
    case 10036: return "Operation now in progress";
    case 10037: return "Operation already in progress";
    case 10038: return "Socket operation on non-socket";
    case 10039: return "Destination address required";
    case 10040: return "Message too long";
    case 10041: return "Protocol wrong type for socket";
    case 10042: return "Protocol not available";
    case 10043: return "Protocol not supported";
    case 10044: return "Socket type not supported";
    case 10045: return "Operation not supported on socket";
    case 10046: return "Protocol family not supported";
    case 10047: return "Address family not supported by protocol family";
    case 10048: return "Address already in use";
    case 10049: return "Can't assign requested address";
    case 10050: return "Network is down";
    case 10051: return "Network is unreachable";
    case 10052: return "Network dropped connection on reset";
    case 10053: return "Software caused connection abort";
    case 10054: return "Connection reset by peer";
    case 10055: return "No buffer space available";
    case 10056: return "Socket is already connected";
    case 10057: return "Socket is not connected";
    case 10058: return "Can't send after socket shutdown";
    case 10059: return "Too many references: can't splice";
    case 10060: return "Connection timed out";
    case 10061: return "Connection refused";
    case 10062: return "Too many levels of symbolic links";
    case 10063: return "File name too long";
    case 10064: return "Host is down";
    case 10065: return "No route to host";
    case 10066: return "Directory not empty";
    case 10067: return "Too many processes";
    case 10068: return "Too many users";
    case 10069: return "Disc quota exceeded";
    case 10070: return "Stale NFS file handle";
    case 10071: return "Too many levels of remote in path";
    case 10091: return "Network sub-system is unusable";
    case 10092: return "WinSock DLL cannot support this application";
    case 10093: return "WinSock not initialized";
    case 11001: return "Host not found";
    case 11002: return "Non-authoritative host not found";
    case 11003: return "Non-recoverable error";
    case 11004: return "No Data";
    default: return "Not a WinSock error";
  }
}

void TBlockSock::RaiseSocketError(const std::string& name, int code) {
  std::string message = "Error " + std::to_string(code) + " in function " + name;
  if (code != 0) message += ": " + ErrorText(code);
  throw EBlockSockError(message);
}

}  // namespace framework
