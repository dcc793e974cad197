/*
 * Listens on a UDP port from its own thread and hands each accepted datagram to a handler. Execute
 * repeats passes until the listener is stopped; a pass opens and binds a socket, then receives
 * until the stop, and pauses when the set-up fails. Two signals end the waits: an event for the
 * pauses and an eventfd for the poll on the socket. The socket number and the port are atomics
 * that other threads may read, and the handlers are copied under a lock and called outside it.
 * Names, bind address and sender list carry no lock, so they must be set before the thread starts.
 */
#include "framework/wqm/WqmListenThread.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/SysUtils.h"
#include "base/log/LogHook.h"
#include "base/props/ZnbConst.h"
#include "framework/wqm/WqmMessage.h"
#include "platform/ThreadSafety.h"

namespace framework::wqm {

namespace {

// Whether any interface holds an IPv4 address (loopback counts: local programs still find each other).
bool hostHasIPv4Address() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  // An interface without an address has a null ifa_addr, so that is tested before the family is
  // read.
  for (ifaddrs* a = list; a && !found; a = a->ifa_next) found = a->ifa_addr && a->ifa_addr->sa_family == AF_INET;
  freeifaddrs(list);
  return found;
}

bool isLoopbackHost(const std::string& host) {
  in_addr a{};
  return inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

std::string errorText(int error) { return std::strerror(error); }

}  // namespace

TWQM_NET_ListenThread::TWQM_NET_ListenThread() : base::TZNB_Thread(true) {
  WqmClassesSetup();
  Log(5, "", base::JoinTabFields({"CREATE", "IN"}));
  wakeEvent_ = platform::CreateEvent(true, false);
  // Non-blocking, so that a write in Terminate can never hang the caller.
  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  Log(5, "", base::JoinTabFields({"CREATE", "OUT"}));
}

// The flag is set first, so whichever wait ends finds it. Nothing reads the eventfd back, so it
// stays readable and later polls return at once too; calling this more than once does no harm.
void TWQM_NET_ListenThread::Terminate() {
  base::TZNB_Thread::Terminate();
  platform::SetEvent(wakeEvent_);
  if (stopFd_ != -1) {
    // An eventfd accepts only writes of a full 8-byte integer.
    const uint64_t one = 1;
    (void)!::write(stopFd_, &one, sizeof one);
  }
}

TWQM_NET_ListenThread::~TWQM_NET_ListenThread() {
  Log(5, "", base::JoinTabFields({"DESTROY", "IN", base::NamedObjectDescription(this, "TSocket")}));
  // The socket is closed by the thread itself once it sees the flag (the stop descriptor ends its wait for data),
  // so that no descriptor is closed while another thread still reads it.
  Terminate();
  // The thread may still poll the stop descriptor and wait on the event, so both are closed only
  // after it has ended.
  Stop();
  closeSocket();
  if (stopFd_ != -1) ::close(stopFd_);
  platform::CloseHandle(wakeEvent_);
  Log(5, "", base::JoinTabFields({"DESTROY", "OUT"}));
}

bool TWQM_NET_ListenThread::Initialize(const std::string& Group, const std::string& Service, uint16_t Port) {
  bool result;
  if (Started()) {
    result = true;
  } else if ((Port == 0 && port_.load() == 0) || base::Trim(Service).empty()) {
    result = false;
  } else {
    group_ = base::UpperCase(base::Trim(Group));
    service_ = base::UpperCase(base::Trim(Service));
    // A Port of 0 leaves the value given by SetPort or the default.
    if (Port != 0) port_ = Port;
    // Binding may move port_ upwards, so the starting point is remembered for the next pass.
    configuredPort_ = port_;
    result = Resume();
  }
  Log(5, "", base::JoinTabFields({"INITIALIZE", Group, Service, result ? "TRUE" : "FALSE"}));
  return result;
}

// An empty hook for derived classes, which see the raw bytes of each accepted datagram before it
// is handled as text.
void TWQM_NET_ListenThread::DatagramReceived(const std::string&, int, const char*, size_t) {}

void TWQM_NET_ListenThread::SetPort(uint16_t Port) { port_ = Port; }
void TWQM_NET_ListenThread::SetReuseAddress(bool Reuse) { reuseAddress_ = Reuse; }
void TWQM_NET_ListenThread::SetSendOnOwnSocket(bool Send) { sendOnOwnSocket_ = Send; }
void TWQM_NET_ListenThread::SetServiceRegisterHandler(TWQM_ServiceRegisterHandler Handler) {
  // The listener's thread copies the handler under the same lock, so it gets the old one or the
  // new one, never a half-written value. A call already under way goes on with the old one.
  platform::Lock guard(handlerLock_);
  serviceRegisterHandler_ = std::move(Handler);
}
void TWQM_NET_ListenThread::SetMessageHandler(TWQM_MessageHandler Handler) {
  platform::Lock guard(handlerLock_);
  messageHandler_ = std::move(Handler);
}
uint16_t TWQM_NET_ListenThread::GetPort() const { return port_; }
int TWQM_NET_ListenThread::GetSocket() const { return socket_; }
void TWQM_NET_ListenThread::SetBindAddress(const std::string& Address) { bindAddress_ = base::Trim(Address); }
void TWQM_NET_ListenThread::SetAllowedSenders(std::vector<std::string> Hosts) { allowedSenders_ = std::move(Hosts); }

void TWQM_NET_ListenThread::Log(int32_t Level, const std::string& Module, const std::string& Fields) {
  if (Level >= 5 && WqmLogLevel() < Level) return;
  std::string text = base::NamedObjectDescription(this, "TWQM_NET_ListenThread") + "\t" + Fields;
  base::LogMessage(Level, Module.empty() ? std::string("WQM_LISTEN") : Module, text);
}

bool TWQM_NET_ListenThread::IsDataAvailable(uint32_t TimeoutMs) {
  int fd = socket_;
  if (fd == -1 || Terminated()) return false;
  // The stop descriptor ends the wait as soon as the listener is told to stop.
  pollfd p[2] = {{fd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
  // Without a stop descriptor only the first entry is polled. A timeout of -1 makes poll wait
  // without limit.
  int n = ::poll(p, stopFd_ != -1 ? 2 : 1, TimeoutMs == kWaitForData ? -1 : static_cast<int>(TimeoutMs));
  if (n < 0) {
    // An interrupted wait is no error: the caller sees no data and its loop comes round again.
    if (errno != EINTR) Log(0, "", base::JoinTabFields({"EXECUTE", "IS_DATA_AVAILABLE", errorText(errno)}));
    return false;
  }
  // If only the stop descriptor fired, revents of the socket is 0 and the answer is false. POLLERR
  // counts as data because the following recvfrom collects the pending error; otherwise poll would
  // return at once again and again.
  return n > 0 && !Terminated() && (p[0].revents & (POLLIN | POLLERR)) != 0;
}

void TWQM_NET_ListenThread::waitWake(uint32_t Ms) {
  if (!Terminated()) platform::WaitForSingleObject(wakeEvent_, Ms);
}

void TWQM_NET_ListenThread::closeSocket() {
  // The exchange hands the descriptor to one caller only, so a second call finds -1 and cannot
  // close a number that the system has given out anew.
  int fd = socket_.exchange(-1);
  if (fd != -1) {
    int rc = ::close(fd);
    Log(5, "", base::JoinTabFields({"DESTROY", "CLOSE_SOCKET", base::NamedObjectDescription(this, "TSocket"), rc}));
  }
}

void TWQM_NET_ListenThread::Execute() {
  Log(5, "", base::JoinTabFields({"EXECUTE", "IN"}));
  // Nothing escapes the thread body: an error is logged and ends the listener.
  try {
    if (port_ == 0) {
      Log(1, "", base::JoinTabFields({"EXECUTE", "WARNING", "INVALID_PORT_NUMBER"}));
    } else {
      while (!Terminated()) runPass();
    }
  } catch (...) {
    Log(0, "", base::JoinTabFields({"EXECUTE", "EXCEPTION", base::ExceptionMessage(std::current_exception())}));
  }
  // Covers the case where an exception left a pass before it could close its socket.
  closeSocket();
  Log(5, "", base::JoinTabFields({"EXECUTE", "OUT"}));
}

void TWQM_NET_ListenThread::runPass() {
  // An explicit bind address skips this check and leaves the verdict to bind.
  if (bindAddress_.empty() && !hostHasIPv4Address()) {
    waitWake(retryWaitMs_);
    return;
  }
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) {
    Log(1, "", base::JoinTabFields({"EXECUTE", "WARNING", "CREATE_SOCKET_FAILED"}));
    waitWake(retryWaitMs_);
    return;
  }
  if (!bindSocket(fd)) {
    // Every attempt failed: start again from the configured port after the pause, never walking past 65535.
    ::close(fd);
    // A stop during the attempts also makes bindSocket return false, and that deserves no warning.
    if (!Terminated()) Log(1, "", base::JoinTabFields({"EXECUTE", "WARNING", "NO_FREE_PORT", configuredPort_}));
    port_ = configuredPort_;
    waitWake(retryWaitMs_);
    return;
  }
  socket_ = fd;  // published once bound: GetSocket() != -1 means the port in GetPort() is ours
  while (!Terminated() && socket_ != -1) receiveOne();
  closeSocket();
}

// Tries ports upwards from port_ until one binds, the attempts run out or the listener stops. The
// caller keeps ownership of fd and closes it on false. A bind address that does not parse fails
// before any attempt, so the bind handler hears nothing of it.
bool TWQM_NET_ListenThread::bindSocket(int fd) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (!bindAddress_.empty() && inet_pton(AF_INET, bindAddress_.c_str(), &local.sin_addr) != 1) {
    Log(1, "", base::JoinTabFields({"EXECUTE", "WARNING", "INVALID_BIND_ADDRESS", bindAddress_}));
    return false;
  }
  for (int attempt = 0; attempt < kBindAttempts && !Terminated(); ++attempt) {
    if (reuseAddress_) {
      int on = 1;
      if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        Log(1, "", base::JoinTabFields({"EXECUTE", "WARNING", "SET_SOCKET_OPTION_FAILED"}));
      }
    }
    uint16_t port = port_;
    local.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0) {
      if (bindHandler_) bindHandler_(port, 0);
      return true;
    }
    // Saved at once, since logging may overwrite errno before the handler is told.
    const int error = errno;
    Log(1, "", base::JoinTabFields({"EXECUTE", "WARNING", "BIND_SOCKET_FAILED", port}));
    if (bindHandler_) bindHandler_(port, error);
    // Adding one to 65535 would wrap to 0, which asks the system for any free port, one that no
    // peer would know.
    if (keepPort_ || port == 65535) return false;
    // With 41121 busy the next attempt uses 41122, and GetPort follows along.
    port_ = static_cast<uint16_t>(port + 1);
    // Waiting on the wake event rather than sleeping lets Terminate cut the pause short.
    platform::WaitForSingleObject(wakeEvent_, kBindRetryPauseMs);
  }
  return false;
}

// The loopback rule comes first and the list cannot override it. List entries are compared as text
// with the dotted form of the sender's address, so a host name in the list matches no one.
bool TWQM_NET_ListenThread::senderAllowed(const std::string& Host) const {
  if (isLoopbackHost(bindAddress_) && !isLoopbackHost(Host)) return false;
  if (allowedSenders_.empty()) return true;
  return std::find(allowedSenders_.begin(), allowedSenders_.end(), Host) != allowedSenders_.end();
}

// Takes at most one datagram; the loop in runPass calls it again. Without a stop descriptor the
// wait is limited to kDataWaitMs, so that the flag is still looked at from time to time.
void TWQM_NET_ListenThread::receiveOne() {
  // Asleep until a datagram comes or the listener stops: nothing wakes it while no one speaks to it.
  if (!IsDataAvailable(stopFd_ != -1 ? kWaitForData : kDataWaitMs)) return;
  char buffer[kReceiveBufferSize];
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  // MSG_TRUNC gives the datagram's real length, so that one longer than the buffer is dropped whole rather
  // than read cut short.
  ssize_t n = ::recvfrom(socket_, buffer, sizeof buffer, MSG_TRUNC | MSG_DONTWAIT,
                         reinterpret_cast<sockaddr*>(&from), &fromLength);
  // Also drops empty datagrams and failed reads. The read does not block, because poll may
  // announce a datagram that the system then discards; the -1 that follows is simply ignored.
  if (n <= 0 || static_cast<size_t>(n) > sizeof buffer || fromLength < sizeof from || from.sin_family != AF_INET) {
    return;
  }
  char hostText[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &from.sin_addr, hostText, sizeof hostText)) return;
  std::string host = hostText;
  int senderPort = ntohs(from.sin_port);
  if (host.empty() || !senderAllowed(host)) return;

  DatagramReceived(host, senderPort, buffer, static_cast<size_t>(n));
  std::string text(buffer, static_cast<size_t>(n));
  TWQM_MessageHandler handler;
  {
    // Copied under the lock but called without it, so a handler may exchange itself without
    // deadlock and a slow one does not hold up the setters.
    platform::Lock guard(handlerLock_);
    handler = messageHandler_;
  }
  if (!handler) {
    HandleMessage(host, senderPort, text);
    return;
  }
  std::string reply;
  // An exception thrown by this handler is not caught here; it reaches Execute and ends the
  // listener, unlike one from the service-register handler, which report catches.
  if (handler(this, host, senderPort, text, reply) && !reply.empty()) {
    // The reply goes to the address and port the datagram came from, so a peer behind a
    // short-lived source port still gets it.
    std::string out = CutOutgoingText(reply);
    ::sendto(socket_, out.data(), out.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&from), sizeof from);
  }
}

void TWQM_NET_ListenThread::report(const std::string& Group, const std::string& Address, const std::string& Payload,
                                   bool Register) {
  TWQM_ServiceRegisterHandler handler;
  {
    platform::Lock guard(handlerLock_);
    handler = serviceRegisterHandler_;
  }
  if (!handler) return;
  try {
    // A failing handler costs only this one report; the listener goes on with the next datagram.
    handler(this, Group, Address, Payload, Register, 0);
  } catch (...) {
    Log(0, "", base::JoinTabFields({"EXECUTE", "EXCEPTION",
                                    Register ? "REGISTER_SERVICE_PROVIDER" : "UNREGISTER_SERVICE_PROVIDER",
                                    base::ExceptionMessage(std::current_exception())}));
  }
}

// Reads field 0 as the group, 1 as the service, 3 as the address and 4 as the payload. Group and
// service are trimmed and upper-cased just as in Initialize, so " abc " matches "ABC".
void TWQM_NET_ListenThread::HandleMessage(const std::string& Host, int, const std::string& Text) {
  if (Text.empty()) return;
  uint16_t code = 0;
  std::string fields;
  base::ParseDelimitedMessage(Text, code, fields);
  std::string groupIn = base::UpperCase(base::Trim(WqmField(fields, 0)));
  std::string serviceIn = base::UpperCase(base::Trim(WqmField(fields, 1)));
  if (WqmLogLevel() >= 7) {
    Log(7, "", base::JoinTabFields({"EXECUTE", "MESSAGE", base::UIntToHex(code, 4), fields}));
  }
  // An empty own group accepts announcements from every group, while the service must always
  // match.
  if (serviceIn.empty() || serviceIn != service_ || (!group_.empty() && group_ != groupIn)) return;

  bool hasHandler;
  {
    platform::Lock guard(handlerLock_);
    // Only a look ahead, which spares the address check and its warning when no one listens. The
    // handler may change afterwards, so report takes its own copy.
    hasHandler = static_cast<bool>(serviceRegisterHandler_);
  }
  if (code == REGISTER_SERVICE_PROVIDER || code == UNREGISTER_SERVICE_PROVIDER) {
    if (!hasHandler) return;
    bool registering = code == REGISTER_SERVICE_PROVIDER;
    // The owner connects to host:port, so an address without a port is unusable for a registration too: the
    // sender's UDP source port is not the port of the service it announces.
    std::string address = AnnouncedAddress(WqmField(fields, 3), Host, true);
    if (address.empty()) {
      Log(1, "", base::JoinTabFields({"EXECUTE", "WARNING",
                                      registering ? "REGISTER_SERVICE_PROVIDER" : "UNREGISTER_SERVICE_PROVIDER",
                                      "INVALID_SERVER_ADDRESS", fields}));
      return;
    }
    report(groupIn, address, WqmField(fields, 4), registering);
    return;
  }
  Log(5, "", base::JoinTabFields({"EXECUTE", "UNKNOWN_MESSAGE", base::UIntToHex(code, 4)}));
}

// Problems are logged and not thrown, so the caller cannot tell whether the text was sent.
void TWQM_NET_ListenThread::PostMessage(const std::string& Host, uint16_t Port, const std::string& Text) {
  try {
    std::string host = base::Trim(Host);
    if (host.empty() || Port == 0 || Text.empty()) {
      Log(1, "", base::JoinTabFields({"POST_MESSAGE", "WARNING", "INVALID_PARAMETERS"}));
      return;
    }
    // Read once, so the descriptor that is tested is also the one used for sending.
    int fd = socket_;
    if (!sendOnOwnSocket_ || fd == -1) {
      Log(1, "", base::JoinTabFields({"POST_MESSAGE", "WARNING", "INVALID_SOCKET"}));
      return;
    }
    Log(5, "", base::JoinTabFields({"POST_MESSAGE", Host, base::UIntToHex(Port, 4), Text}));
    host = host.substr(0, 255);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(Port);
    // A dotted address is used directly; only other text goes to the resolver, which may block the
    // calling thread. Of several addresses found, the first is taken.
    if (inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1) {
      addrinfo hints{};
      hints.ai_family = AF_INET;
      hints.ai_socktype = SOCK_DGRAM;
      addrinfo* found = nullptr;
      if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) {
        Log(1, "", base::JoinTabFields({"POST_MESSAGE", "WARNING", "INVALID_HOST_ADDRESS"}));
        return;
      }
      // The hints ask for AF_INET only, which is what makes this cast valid. The address is copied
      // out before the list is freed.
      to.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
      freeaddrinfo(found);
    }
    std::string out = CutOutgoingText(Text);
    if (::sendto(fd, out.data(), out.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
      Log(1, "", base::JoinTabFields({"POST_MESSAGE", "WARNING", "SOCKET_SEND_FAILED"}));
    }
  } catch (...) {
    Log(0, "", base::JoinTabFields({"POST_MESSAGE", "EXCEPTION", base::ExceptionMessage(std::current_exception())}));
  }
}

}  // namespace framework::wqm
