/*
 * Sends and receives texts over UDP, cutting those too long for one datagram into pieces. Each
 * piece ends in a trailer with a signature, its offset and the total length; a text that fits goes
 * out bare, and the receiver tells the two apart by the signature. receiveText rebuilds a text
 * from pieces that must arrive in order from one sender, and throws EUDPError when they do not fit
 * together. The sending functions all end in UdpSendStr, which opens a socket for the one exchange
 * and can poll for a reply.
 */
#include "framework/net/UdpText.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "framework/net/BlockSockInternal.h"
#include "platform/Clock.h"

namespace framework {

namespace {

// Four characters without a terminating zero, so it must be compared and appended with an explicit
// length.
constexpr char kSignature[4] = {'$', 'C', 'V', 'X'};
constexpr size_t kReceiveBuffer = 2048;
constexpr uint32_t kPollStepMs = 50;

uint16_t readU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void writeU16(std::string& out, uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

// True when `host` names this computer: a loopback address, the any-address, or an address of an interface.
bool isOwnAddress(const std::string& host) {
  // A dotted address is taken as it is; anything else goes through a name look-up, which can
  // block. A name that cannot be resolved counts as not our own.
  in_addr address{};
  if (!inet_aton(host.c_str(), &address)) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result) return false;
    address = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr;
    freeaddrinfo(result);
  }
  uint32_t value = ntohl(address.s_addr);
  if ((value >> 24) == 127 || value == INADDR_ANY) return true;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool own = false;
  for (ifaddrs* entry = list; entry && !own; entry = entry->ifa_next) {
    if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET) {
      own = reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr == address.s_addr;
    }
  }
  freeifaddrs(list);
  return own;
}

}  // namespace

bool UdpChunk::IsChunk(const void* datagram, size_t size) {
  // Strictly greater, so a trailer without data is not a chunk.
  return size > TrailerSize &&
         std::memcmp(static_cast<const uint8_t*>(datagram) + size - TrailerSize, kSignature, 4) == 0;
}

// Only takes the trailer apart. Whether offset and total make sense is for the caller to check,
// and chunk is left untouched on false.
bool UdpChunk::Parse(const void* datagram, size_t size, UdpChunk& chunk) {
  if (!IsChunk(datagram, size)) return false;
  const auto* trailer = static_cast<const uint8_t*>(datagram) + size - TrailerSize;
  chunk.DataLength = size - TrailerSize;
  chunk.Offset = readU16(trailer + 4);
  chunk.Total = readU16(trailer + 6);
  return true;
}

// Gives an empty list for a text above MaxText, and also for an empty one. A text of MaxData + 10
// bytes gives two datagrams, with offsets 0 and MaxData and the same total in both.
std::vector<std::string> UdpChunk::Split(std::string_view text) {
  std::vector<std::string> datagrams;
  if (text.size() > MaxText) return datagrams;
  for (size_t offset = 0; offset < text.size(); offset += MaxData) {
    size_t n = std::min(MaxData, text.size() - offset);
    std::string datagram(text.substr(offset, n));
    datagram.append(kSignature, 4);
    // Offset and total have 16 bits in the trailer, so the casts lose nothing only while MaxText
    // stays within 65535.
    writeU16(datagram, static_cast<uint16_t>(offset));
    writeU16(datagram, static_cast<uint16_t>(text.size()));
    datagrams.push_back(std::move(datagram));
  }
  return datagrams;
}

// One datagram and its sender. -1 when the receive failed or the datagram did not fit.
static int32_t receiveFrom(int fd, uint8_t* buffer, size_t size, sockaddr_in& from) {
  for (;;) {
    socklen_t fromLen = sizeof from;
    // MSG_TRUNC returns the real length of the datagram even when it was cut, which is how the
    // size test below notices one that did not fit.
    ssize_t n = ::recvfrom(fd, buffer, size, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetLastSocketError(SocketErrorFromErrno(errno));
      return -1;
    }
    if (static_cast<size_t>(n) > size) {
      SetLastSocketError(10040);
      return -1;
    }
    return static_cast<int32_t>(n);
  }
}

// Returns false when the first receive fails and throws when a text in pieces breaks off or is
// inconsistent; the three outputs are then empty, as they are filled only at the end. waitMs
// limits just the wait for the later pieces, counted from the arrival of the first.
bool TBlockSock::receiveText(std::string& address, std::string& port, std::string& text, uint32_t waitMs) {
  address.clear();
  port.clear();
  text.clear();
  FdUse use(*this);
  if (use.fd() == -1) {
    SetLastSocketError(10038);
    return false;
  }
  std::vector<uint8_t> first(kReceiveBuffer);
  sockaddr_in sender{};
  int32_t n = receiveFrom(use.fd(), first.data(), first.size(), sender);
  if (n < 0) return false;

  char dotted[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &sender.sin_addr, dotted, sizeof dotted);
  UdpChunk chunk;
  if (!UdpChunk::Parse(first.data(), static_cast<size_t>(n), chunk)) {
    text.assign(reinterpret_cast<char*>(first.data()), static_cast<size_t>(n));
  } else {
    const size_t total = chunk.Total;
    if (total < chunk.DataLength) {
      throw EUDPError("SReceiveFromAsString: invalid message size " + std::to_string(total) + "; should be >= " +
                      std::to_string(chunk.DataLength));
    }
    if (chunk.Offset != 0) {
      throw EUDPError("SReceiveFromAsString: invalid offset " + std::to_string(chunk.Offset) + "; should be 0");
    }
    // Each datagram is received straight behind the data so far; the room past `total` takes the trailer and
    // whatever a hostile sender adds, and a datagram that does not fit is cut and then rejected by its trailer.
    std::vector<uint8_t> whole(total + kReceiveBuffer);
    // Only the data is copied, without the trailer, so the next piece lands directly behind it.
    // The checks above keep DataLength within total.
    std::memcpy(whole.data(), first.data(), chunk.DataLength);
    size_t received = chunk.DataLength;
    const uint32_t begin = platform::GetTickCount();
    while (received < total) {
      if (platform::TickDiff(platform::GetTickCount(), begin) > waitMs) {
        throw EUDPError("SReceiveFromAsString: timeout; only partial message received");
      }
      // Asking first keeps the receive from blocking beyond the time limit.
      if (!DataAvailable()) {
        platform::Sleep(kPollStepMs);
        continue;
      }
      sockaddr_in from{};
      socklen_t fromLen = sizeof from;
      uint8_t* at = whole.data() + received;
      ssize_t got;
      do {
        got = ::recvfrom(use.fd(), at, whole.size() - received, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
      } while (got < 0 && errno == EINTR);
      if (got < 0) {
        platform::Sleep(kPollStepMs);
        continue;
      }
      // A datagram from elsewhere is ignored: received does not move, so the next receive
      // overwrites it.
      if (from.sin_addr.s_addr != sender.sin_addr.s_addr || from.sin_port != sender.sin_port) continue;
      size_t size = static_cast<size_t>(got);
      if (size <= UdpChunk::TrailerSize) {
        throw EUDPError("SReceiveFromAsString: invalid packet size " + std::to_string(size) + "; should be > 8");
      }
      UdpChunk next;
      if (!UdpChunk::Parse(at, size, next)) throw EUDPError("SReceiveFromAsString: invalid packet signature");
      if (next.Total != total) {
        throw EUDPError("SReceiveFromAsString: unexpected message size " + std::to_string(next.Total) +
                        "; should be " + std::to_string(total));
      }
      // Pieces are not sorted. If 1000 bytes are in, the next offset must be 1000; a lost,
      // repeated or overtaken piece ends the whole receive.
      if (next.Offset != received) {
        throw EUDPError("SReceiveFromAsString: invalid offset " + std::to_string(next.Offset) + "; should be " +
                        std::to_string(received));
      }
      received += next.DataLength;
    }
    // The loop also ends when the last piece carries more than was still due, which is caught
    // here.
    if (received != total) {
      throw EUDPError("SReceiveFromAsString: invalid message size " + std::to_string(received) + "; should be " +
                      std::to_string(total));
    }
    text.assign(reinterpret_cast<char*>(whole.data()), received);
  }
  address = dotted;
  port = std::to_string(ntohs(sender.sin_port));
  return true;
}

// Drops the result, so a failed receive shows only as empty outputs and in LastSocketError.
void TBlockSock::SReceiveFromAsString(std::string& address, std::string& port, std::string& text, uint32_t waitMs) {
  receiveText(address, port, text, waitMs);
}

void TBlockSock::SReceiveAsString(std::string& text) {
  std::string address, port;
  receiveText(address, port, text, 5000);
}

bool UdpSendStr(const std::string& localEndpoint, const std::string& remoteEndpoint, const std::string& text,
                const std::string& replyPrefix, std::string& reply, uint32_t waitMs) {
  reply.clear();
  std::string localAddress = localEndpoint, localPort;
  // Split at the first colon: ":5000" gives an empty address and port 5000, and without a colon
  // the port stays empty.
  if (size_t colon = localEndpoint.find(':'); colon != std::string::npos) {
    localAddress = localEndpoint.substr(0, colon);
    localPort = localEndpoint.substr(colon + 1);
  }
  if (text.size() > UdpChunk::MaxText) throw EUDPError("UdpSendStr: Packet too large");

  TBlockSock sock;
  sock.Port.clear();
  sock.IPAddress = remoteEndpoint;
  sock.SConnectUDP(localAddress, localPort, false);
  // An empty text must take this branch, since Split would return nothing to send.
  if (text.size() <= UdpChunk::MaxData) {
    if (sock.SendBuf(text.data(), static_cast<int32_t>(text.size())) != static_cast<int32_t>(text.size())) {
      throw EUDPError("Send failed");
    }
  } else {
    for (const std::string& datagram : UdpChunk::Split(text)) {
      if (sock.SendBuf(datagram.data(), static_cast<int32_t>(datagram.size())) !=
          static_cast<int32_t>(datagram.size())) {
        throw EUDPError("Send failed");
      }
    }
  }
  if (waitMs == 0) return true;

  const uint32_t begin = platform::GetTickCount();
  // Polls at least once, however short waitMs is. An answer without the wanted prefix is discarded
  // and the wait goes on, while an EUDPError from a broken answer passes to the caller.
  do {
    platform::Sleep(kPollStepMs);
    if (sock.DataAvailable()) {
      std::string address, port, answer;
      // A failed receive (an error report of the network, such as an unreachable port) is no reply.
      if (sock.receiveText(address, port, answer, 5000) &&
          (replyPrefix.empty() || answer.compare(0, replyPrefix.size(), replyPrefix) == 0)) {
        reply = answer;
        return true;
      }
    }
  } while (platform::TickDiff(platform::GetTickCount(), begin) <= waitMs);
  return false;
}

bool UdpRequest(const std::string& localEndpoint, const std::string& remoteEndpoint, const std::string& text,
                std::string& reply, uint32_t waitMs) {
  return UdpSendStr(localEndpoint, remoteEndpoint, text, "", reply, waitMs);
}

bool UdpPostStr(const std::string& localEndpoint, const std::string& remoteEndpoint, const std::string& text) {
  std::string reply;
  // With no wait the result is true whenever the send succeeded; failures arrive as exceptions.
  return UdpSendStr(localEndpoint, remoteEndpoint, text, "", reply, 0);
}

void UdpPostStrTo(const std::string& remoteEndpoint, const std::string& text) {
  std::string local;
  if (size_t colon = remoteEndpoint.find(':'); colon != std::string::npos) {
    // The colon is kept, so "host:5000" gives ":5000" and the text leaves from the same port
    // number it is sent to. For this computer local stays empty, as sender and receiver would
    // otherwise want the same port.
    if (!isOwnAddress(remoteEndpoint.substr(0, colon))) local = remoteEndpoint.substr(colon);
  }
  std::string reply;
  UdpRequest(local, remoteEndpoint, text, reply, 0);
}

}  // namespace framework
