/*
 * Encodes and decodes the wire format and runs a one-client TCP server around it. One thread, in
 * run(), polls the wake descriptor, the listening socket and the client; readClient() cuts the
 * bytes into frames, stores the bodies and calls the body handler on that thread. Test threads
 * wait on changed_ for what is stored under lock_, and may send at the same time as the handlers,
 * which sendLock_ keeps in order. While the thread runs, it alone opens and closes the client's
 * descriptor; other threads can just shut the connection down.
 */
#include "testsupport/FrameworkTestServer.h"
#include "platform/ThreadSafety.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace testsupport {

namespace fwire {

std::string Frame(std::string_view body) {
  // The total counts its own two bytes, so a three-byte body is preceded by 05 00. The field has
  // 16 bits, which limits a body to 65533 bytes.
  const size_t total = body.size() + 2;
  std::string out;
  out += static_cast<char>(total & 0xFF);
  out += static_cast<char>((total >> 8) & 0xFF);
  out.append(body);
  return out;
}

std::string Length(size_t length) {
  std::string out;
  if (length < 128) {
    out += static_cast<char>(length);
    return out;
  }
  out += static_cast<char>(0x84);
  for (int i = 0; i < 4; ++i) out += static_cast<char>((length >> (8 * i)) & 0xFF);
  return out;
}

std::string Tlv(uint8_t identifier, std::string_view content) {
  std::string out(1, static_cast<char>(identifier));
  out += Length(content.size());
  out.append(content);
  return out;
}

std::string Integer(int64_t value) {
  int bytes = 4;
  // 200 needs two bytes, 00 C8, because C8 alone would be read back as -56. Content bytes go most
  // significant first, unlike the bytes of a length.
  if (value >= -127 && value <= 127)
    bytes = 1;
  else if (value >= -32767 && value <= 32767)
    bytes = 2;
  else if (value >= -8388607 && value <= 8388607)
    bytes = 3;
  std::string content;
  for (int i = bytes - 1; i >= 0; --i) content += static_cast<char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xFF);
  return Tlv(0x02, content);
}

std::string OctetString(std::string_view value) { return Tlv(0x04, value); }

std::string Invoke(int64_t invokeId, int32_t operation, std::string_view argument) {
  return Tlv(0xA1, Integer(invokeId) + Integer(operation) + std::string(argument));
}

std::string InvokeText(int64_t invokeId, std::string_view text) { return Invoke(invokeId, 99, OctetString(text)); }

std::string Result(int64_t invokeId, int32_t operation, std::string_view result) {
  return Tlv(0xA2, Integer(invokeId) + Tlv(0x30, Integer(operation) + std::string(result)));
}

std::string ResultText(int64_t invokeId, std::string_view text) { return Result(invokeId, 99, OctetString(text)); }

std::string ResultEmpty(int64_t invokeId) { return Tlv(0xA2, Integer(invokeId)); }

std::string Error(int64_t invokeId, int32_t errorValue) {
  return Tlv(0xA3, Integer(invokeId) + Integer(errorValue));
}

std::string Reject(int64_t invokeId) { return Tlv(0xA4, Integer(invokeId)); }

std::string StringFrame(uint8_t kind, uint32_t invokeId, std::string_view text) {
  std::string out;
  out += static_cast<char>(kind);
  // The text starts after the kind, this byte, two zeros and the four-byte id: 1 + 1 + 2 + 4 = 8.
  out += static_cast<char>(8);
  out += std::string(2, '\0');
  for (int i = 0; i < 4; ++i) out += static_cast<char>((invokeId >> (8 * i)) & 0xFF);
  out.append(text);
  out += '\0';
  return out;
}

std::string Raw(std::string_view data) { return std::string(1, '\0') + std::string(data); }

namespace {

// One element read from `in` at `pos`.
struct Element {
  uint8_t identifier = 0;
  std::string_view content;
};

// Takes one element at pos and moves pos past it. The content is a view into the input, which must
// outlive it. After a false return pos may have moved, and the callers give up the parse.
bool ReadElement(std::string_view in, size_t& pos, Element& element) {
  if (pos + 2 > in.size()) return false;
  element.identifier = static_cast<uint8_t>(in[pos++]);
  uint8_t first = static_cast<uint8_t>(in[pos++]);
  size_t length = first;
  if (first & 0x80) {
    const int count = first & 0x7F;
    // A count of 0, BER's indefinite form, is refused, as are lengths of more than four bytes. 82
    // 2C 01 reads as 300.
    if (count < 1 || count > 4 || pos + count > in.size()) return false;
    length = 0;
    for (int i = 0; i < count; ++i) length |= static_cast<size_t>(static_cast<uint8_t>(in[pos++])) << (8 * i);
  }
  if (length > in.size() - pos) return false;
  element.content = in.substr(pos, length);
  pos += length;
  return true;
}

bool ReadInteger(std::string_view in, size_t& pos, int64_t& value) {
  Element e;
  if (!ReadElement(in, pos, e) || e.identifier != 0x02 || e.content.empty() || e.content.size() > 4) return false;
  // The first byte carries the sign and the others are added unsigned: FF 38 gives -1 * 256 + 56 =
  // -200.
  int64_t v = static_cast<int8_t>(e.content[0]);
  for (size_t i = 1; i < e.content.size(); ++i) v = v * 256 + static_cast<uint8_t>(e.content[i]);
  value = v;
  return true;
}

bool ReadOperationAndText(std::string_view in, size_t& pos, Apdu& apdu) {
  int64_t op = 0;
  if (!ReadInteger(in, pos, op)) return false;
  apdu.operation = static_cast<int32_t>(op);
  if (pos < in.size() && static_cast<uint8_t>(in[pos]) == 0x04) {
    Element text;
    if (!ReadElement(in, pos, text)) return false;
    apdu.hasText = true;
    apdu.text = std::string(text.content);
  }
  return true;
}

}  // namespace

// ok is set in the last step, so an early return hands back the fields read up to there with ok
// false. Bytes after the outer element are not looked at.
Apdu ParseApdu(std::string_view body) {
  Apdu apdu;
  size_t pos = 0;
  Element outer;
  if (!ReadElement(body, pos, outer)) return apdu;
  apdu.kind = outer.identifier;
  std::string_view in = outer.content;
  size_t at = 0;
  int64_t id = 0;
  if (!ReadInteger(in, at, id)) return apdu;
  apdu.invokeId = id;
  switch (apdu.kind) {
    case 0xA1:
      if (at < in.size() && static_cast<uint8_t>(in[at]) == 0x80) {  // linked id
        Element linked;
        if (!ReadElement(in, at, linked)) return apdu;
      }
      if (!ReadOperationAndText(in, at, apdu)) return apdu;
      break;
    case 0xA2:
    case 0xA4:
      // A result or reject may end after its invoke id, as ResultEmpty() and Reject() write them;
      // operation then stays -1.
      if (at < in.size()) {
        Element sequence;
        if (!ReadElement(in, at, sequence) || sequence.identifier != 0x30) return apdu;
        size_t inner = 0;
        if (!ReadOperationAndText(sequence.content, inner, apdu)) return apdu;
      }
      break;
    case 0xA3: {
      int64_t value = 0;
      if (!ReadInteger(in, at, value)) return apdu;
      apdu.errorValue = static_cast<int32_t>(value);
      break;
    }
    default:
      return apdu;
  }
  apdu.ok = true;
  return apdu;
}

}  // namespace fwire

FrameworkTestServer::FrameworkTestServer() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listenFd_, 8) != 0)
    throw std::runtime_error("framework test server: cannot listen");
  // The bind asked for port 0, so the system chose a free one; it is read back here for port().
  socklen_t len = sizeof a;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Started last, since run() uses both descriptors from its first round.
  thread_ = std::thread([this] { run(); });
}

FrameworkTestServer::~FrameworkTestServer() {
  // Set before the wake, or the loop could go back to sleep with nothing left to end it. The
  // descriptors are closed after the join, when the thread no longer polls them.
  stop_ = true;
  wake();
  thread_.join();
  closeClient();
  ::close(listenFd_);
  ::close(wakeFd_);
}

void FrameworkTestServer::wake() {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void FrameworkTestServer::setBodyHandler(BodyHandler handler) {
  platform::Lock lock(lock_);
  bodyHandler_ = std::move(handler);
}

void FrameworkTestServer::setConnectHandler(ConnectHandler handler) {
  platform::Lock lock(lock_);
  connectHandler_ = std::move(handler);
}

void FrameworkTestServer::answerTexts(std::function<std::optional<std::string>(const std::string&)> answer) {
  setBodyHandler([answer](FrameworkTestServer& server, const std::string& body) {
    fwire::Apdu apdu = fwire::ParseApdu(body);
    if (!apdu.ok || apdu.kind != 0xA1 || apdu.operation != 99 || apdu.invokeId == 0) return;
    if (auto text = answer(apdu.text)) server.sendFrame(fwire::ResultText(apdu.invokeId, *text));
  });
}

void FrameworkTestServer::setKeepAliveInterval(uint32_t ms) {
  // Stored before the wake: the thread may be in a poll without a timeout, and on waking it counts
  // the new interval from that moment.
  keepAliveMs_ = ms;
  wake();
}

bool FrameworkTestServer::waitForClient(std::chrono::milliseconds deadline) const {
  platform::UniqueLock lock(lock_);
  return lock.wait_for(changed_, deadline, [this]() TS_REQUIRES(lock_) { return connected_; });
}

bool FrameworkTestServer::waitForNoClient(std::chrono::milliseconds deadline) const {
  platform::UniqueLock lock(lock_);
  return lock.wait_for(changed_, deadline, [this]() TS_REQUIRES(lock_) { return !connected_; });
}

bool FrameworkTestServer::clientConnected() const {
  platform::Lock lock(lock_);
  return connected_;
}

std::vector<std::string> FrameworkTestServer::bodies() const {
  platform::Lock lock(lock_);
  return bodies_;
}

size_t FrameworkTestServer::keepAlivesReceived() const {
  platform::Lock lock(lock_);
  size_t count = 0;
  for (const auto& body : bodies_) count += body.empty() ? 1 : 0;
  return count;
}

void FrameworkTestServer::clearBodies() {
  platform::Lock lock(lock_);
  bodies_.clear();
}

std::optional<std::string> FrameworkTestServer::waitForBody(const std::function<bool(const std::string&)>& match,
                                                            std::chrono::milliseconds deadline, size_t from) const {
  platform::UniqueLock lock(lock_);
  std::optional<std::string> found;
  lock.wait_for(changed_, deadline, [&]() TS_REQUIRES(lock_) {
    // Runs with lock_ held, so match must not call methods of this server that take lock_. Bodies
    // that came before the call count too.
    for (size_t i = from; i < bodies_.size(); ++i) {
      if (match(bodies_[i])) {
        found = bodies_[i];
        return true;
      }
    }
    return false;
  });
  return found;
}

std::optional<fwire::Apdu> FrameworkTestServer::waitForApdu(uint8_t kind, std::optional<std::string> text,
                                                            std::chrono::milliseconds deadline) const {
  // Searches from the first body kept, so an earlier matching APDU ends the wait at once; call
  // clearBodies() first to wait for a new one.
  auto body = waitForBody(
      [&](const std::string& b) {
        fwire::Apdu apdu = fwire::ParseApdu(b);
        return apdu.ok && apdu.kind == kind && (!text || (apdu.hasText && apdu.text == *text));
      },
      deadline);
  if (!body) return std::nullopt;
  return fwire::ParseApdu(*body);
}

bool FrameworkTestServer::send(std::string_view bytes, std::chrono::milliseconds pausePerByte) {
  // Held for the whole message, so frames from a test thread and from a handler do not mix, and
  // the descriptor is not closed in between.
  platform::Lock lock(sendLock_);
  if (clientFd_ < 0) return false;
  const size_t step = pausePerByte.count() > 0 ? 1 : bytes.size();
  size_t sent = 0;
  while (sent < bytes.size()) {
    if (sent > 0 && pausePerByte.count() > 0) std::this_thread::sleep_for(pausePerByte);  // pacing, not waiting
    // May take fewer bytes than offered, hence the loop. MSG_NOSIGNAL makes a write to a closed
    // connection return an error instead of raising SIGPIPE.
    ssize_t n = ::send(clientFd_, bytes.data() + sent, std::min(step, bytes.size() - sent), MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

void FrameworkTestServer::dropClient() {
  {
    platform::Lock lock(sendLock_);
    // Leaves the descriptor open: the server thread sees the end of the stream and closes it
    // itself. connected_ may still be true on return, so follow with waitForNoClient() where that
    // matters.
    if (clientFd_ >= 0) ::shutdown(clientFd_, SHUT_RDWR);
  }
  wake();
}

void FrameworkTestServer::closeClient() {
  {
    platform::Lock lock(sendLock_);
    if (clientFd_ < 0) return;
    ::close(clientFd_);
    clientFd_ = -1;
  }
  // Half a frame left by this client would otherwise be taken as the start of the next client's
  // first frame.
  input_.clear();
  {
    platform::Lock lock(lock_);
    connected_ = false;
  }
  changed_.notify_all();
}

void FrameworkTestServer::readClient() {
  char buffer[65536];
  ssize_t n = ::recv(clientFd_, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    closeClient();
    return;
  }
  if (n < 0) return;
  input_.append(buffer, static_cast<size_t>(n));
  for (;;) {
    if (input_.size() < 2) return;
    const size_t total = static_cast<uint8_t>(input_[0]) | static_cast<size_t>(static_cast<uint8_t>(input_[1])) << 8;
    // Let through, a total of 0 would erase nothing below and the loop would never end.
    if (total < 2) {  // a length of 0 or 1 carries nothing
      input_.erase(0, 2);
      continue;
    }
    if (input_.size() < total) return;
    std::string body = input_.substr(2, total - 2);
    input_.erase(0, total);
    BodyHandler handler;
    {
      platform::Lock lock(lock_);
      bodies_.push_back(body);
      handler = bodyHandler_;
    }
    changed_.notify_all();
    // The copy is called without lock_, so a handler may send, read bodies() or set another
    // handler. The body is already recorded, so a waiting test can wake before the handler has
    // answered.
    if (handler) handler(*this, body);
  }
}

void FrameworkTestServer::run() {
  using Clock = std::chrono::steady_clock;
  Clock::time_point nextKeepAlive = Clock::now();
  while (!stop_) {
    pollfd fds[3] = {{wakeFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}, {clientFd_, POLLIN, 0}};
    const nfds_t count = clientFd_ >= 0 ? 3 : 2;
    int timeout = -1;
    const uint32_t keepAlive = keepAliveMs_.load();
    if (keepAlive > 0 && clientFd_ >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextKeepAlive - Clock::now()).count();
      // An overdue keep-alive gives 0, so poll returns at once; a negative timeout would make it
      // wait without limit.
      timeout = static_cast<int>(std::max<int64_t>(0, left));
    }
    int ready = ::poll(fds, count, timeout);
    if (ready < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) {
      uint64_t value;
      [[maybe_unused]] ssize_t n = ::read(wakeFd_, &value, sizeof value);
      nextKeepAlive = Clock::now() + std::chrono::milliseconds(keepAliveMs_.load());
    }
    if (fds[1].revents & POLLIN) {
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        // The newcomer replaces a client still connected, whose descriptor and leftover input go
        // first.
        closeClient();
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        {
          platform::Lock lock(sendLock_);
          clientFd_ = fd;
        }
        ++accepted_;
        ConnectHandler handler;
        {
          platform::Lock lock(lock_);
          // Set after clientFd_, so that a test released by waitForClient() can send straight
          // away.
          connected_ = true;
          handler = connectHandler_;
        }
        changed_.notify_all();
        nextKeepAlive = Clock::now() + std::chrono::milliseconds(keepAliveMs_.load());
        if (handler) handler(*this);
        // The poll result in slot 2 belongs to the former client, so a fresh poll is needed before
        // reading.
        continue;
      }
    }
    if (count == 3 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) readClient();
    // clientFd_ is checked again because readClient() may just have closed it.
    if (clientFd_ >= 0 && keepAliveMs_.load() > 0 && Clock::now() >= nextKeepAlive) {
      if (send(fwire::KeepAlive())) ++keepAlivesSent_;
      // Counted from now, not from the missed time, so a delay does not lead to a burst of
      // keep-alives.
      nextKeepAlive = Clock::now() + std::chrono::milliseconds(keepAliveMs_.load());
    }
  }
}

}  // namespace testsupport
