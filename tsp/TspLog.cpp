/*
 * Turns log calls into UDP datagrams sent by a background thread. WriteLog formats a line with
 * BuildLogLine and posts it to the sender installed for the process; the sender's thread takes
 * lines from its queue, pads them with LogDatagram and sends them. One lock guards which sender is
 * installed, and each sender has another for its queue and flags. Until InstallLogSender has been
 * called, lines are dropped.
 */
#include "tsp/TspLog.h"
#include "platform/ThreadSafety.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "framework/net/LocalDatagram.h"

namespace tsp {

namespace {

platform::Mutex senderLock;
std::shared_ptr<TZNB_UDP_SendThread> processSender TS_GUARDED_BY(senderLock);
std::atomic<int32_t> listenerLevel{5};

bool resolveDestination(const std::string& host, uint16_t port, sockaddr_in& out) {
  out = {};
  out.sin_family = AF_INET;
  out.sin_port = htons(port);
  if (host.empty()) {
    out.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    return true;
  }
  // A numeric address is tried first and needs no lookup. A host name may block in getaddrinfo,
  // which holds up the sender's thread and not the code that logs.
  if (inet_pton(AF_INET, host.c_str(), &out.sin_addr) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  out.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

}  // namespace

std::string EscapeLogValues(std::string_view joined) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(joined.size());
  for (unsigned char c : joined) {
    // Control bytes mark fields and line ends, so inside the values each becomes 02 and two hex
    // digits. This includes the tabs BuildLogLine puts between values: a, tab, b leaves as a, 02,
    // "09", b.
    if (c < 0x20) {
      out += '\x02';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string BuildLogLine(std::string_view source, int32_t level, std::string_view object,
                         std::span<const std::string_view> values) {
  std::string joined;
  bool first = true;
  for (std::string_view v : values) {
    if (!first) joined += '\t';
    joined += v;
    first = false;
  }
  std::string line = "\x05";
  line += source;
  line += '\x05';
  line += std::to_string(level);
  line += '\x05';
  line += object;
  line += '\x05';
  line += EscapeLogValues(joined);
  line += "\r\n";
  return line;
}

std::string Described(uint64_t value, std::string_view kind) {
  char digits[9];
  // Only the low 32 bits are shown, so two 64-bit pointers that differ in the upper half alone
  // look the same in the log.
  std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(value & 0xFFFFFFFFu));
  return std::string(digits) + ": " + std::string(kind);
}

std::string Described(const void* object, std::string_view kind) {
  return Described(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object)), kind);
}

std::string LogDatagram(std::string_view line) {
  std::string bytes(line);
  // Short lines are filled with zeros to the fixed size; one of that size or longer is not cut but
  // gets a single zero, so a datagram ends in a zero either way.
  bytes.resize(line.size() < kLogDatagramSize ? kLogDatagramSize : line.size() + 1, '\0');
  return bytes;
}

TZNB_UDP_SendThread::TZNB_UDP_SendThread(std::string host, uint16_t port) : host_(std::move(host)), port_(port) {
  thread_ = std::thread([this] { run(); });
}

TZNB_UDP_SendThread::~TZNB_UDP_SendThread() {
  {
    platform::Lock guard(lock_);
    // Set under the lock so that the thread cannot test its condition, miss the change and then
    // sleep through the notification.
    stop_ = true;
  }
  data_.notify_all();
  thread_.join();
}

bool TZNB_UDP_SendThread::POST_STRING(std::string line) {
  if (line.empty()) return false;
  {
    platform::Lock guard(lock_);
    if (stop_) return false;
    // Nobody takes lines from a queue whose thread has ended: keep a bounded tail of them, drop the rest.
    if (ended_ && queue_.size() >= kLogQueueCapWhenStopped) return false;
    queue_.push_back(std::move(line));
  }
  data_.notify_one();
  return true;
}

size_t TZNB_UDP_SendThread::Withheld() const {
  platform::Lock guard(lock_);
  return withheld_;
}

bool TZNB_UDP_SendThread::Stopped() const {
  platform::Lock guard(lock_);
  return ended_;
}

void TZNB_UDP_SendThread::run() {
  int fd = -1;
  sockaddr_in destination{};
  bool ready = port_ != 0;
  if (ready) {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    ready = fd >= 0 && resolveDestination(host_, port_, destination);
  }
  if (ready) {
    int on = 1;
    ready = setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
  }
  platform::UniqueLock guard(lock_);
  while (ready && !stop_) {
    guard.wait(data_, [this]() TS_REQUIRES(lock_) { return stop_ || !queue_.empty(); });
    // The lines tell the numbers dialled and the calls' ids: while another account holds the viewer's port on
    // this machine, they are withheld (dropped and counted) rather than sent to it.
    bool withhold = false;
    // Asked once for each batch and without the lock, so writers can go on posting. Only 127.x.x.x
    // destinations are checked.
    if (!queue_.empty() && (ntohl(destination.sin_addr.s_addr) >> 24) == 127) {
      guard.unlock();
      withhold = framework::LoopbackUdpPortHeldByAnotherUser(port_);
      guard.lock();
    }
    while (!stop_ && !queue_.empty()) {
      std::string line = std::move(queue_.front());
      queue_.pop_front();
      if (withhold) {
        ++withheld_;
        continue;
      }
      // Writers are not blocked during the send; as the queue and stop_ may change meanwhile, the
      // loop tests both again under the lock.
      guard.unlock();
      std::string bytes = LogDatagram(line);
      // A failed send drops the line; the log never holds up its writers.
      (void)::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&destination),
                     sizeof destination);
      guard.lock();
    }
  }
  // Also reached at once when the socket could not be set up. Lines posted by then stay queued,
  // and POST_STRING takes more only up to its cap.
  ended_ = true;
  if (stop_) queue_.clear();
  guard.unlock();
  if (fd >= 0) ::close(fd);
}

void InstallLogSender(std::shared_ptr<TZNB_UDP_SendThread> sender) {
  std::shared_ptr<TZNB_UDP_SendThread> old;
  {
    platform::Lock guard(senderLock);
    old = std::move(processSender);
    processSender = std::move(sender);
  }
  // The old sender (if this was its last owner) stops here, outside the lock.
}

std::shared_ptr<TZNB_UDP_SendThread> LogSender() {
  platform::Lock guard(senderLock);
  return processSender;
}

void WriteLog(int32_t level, std::string_view object, std::span<const std::string_view> values) {
  try {
    // The local pointer keeps the sender alive during the post, even if InstallLogSender replaces
    // it at that moment.
    if (auto sender = LogSender()) sender->POST_STRING(BuildLogLine(kLogSource, level, object, values));
  } catch (...) {
    // logging itself failed: there is nowhere left to report it
  }
}

int32_t ListenerLogLevel() { return listenerLevel.load(); }
void SetListenerLogLevel(int32_t level) { listenerLevel = level; }

}  // namespace tsp
