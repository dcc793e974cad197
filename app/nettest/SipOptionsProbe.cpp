/*
 * Sends a SIP OPTIONS request over UDP and waits for a reply that belongs to it and carries a
 * final status. ProbeSipServer opens the socket, reads back the local address and port the system
 * chose, builds one request from them with SipOptionsRequest and hands each received datagram to
 * ParseSipAnswer. The random Call-ID ties the two halves together: it goes out in the request and
 * is the only thing by which a reply is recognised. Nothing outlives a call, and a std::exception
 * raised while probing ends as an answer with Answered false.
 */
#include "app/nettest/SipOptionsProbe.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <exception>

#include "framework/net/BlockSock.h"
#include "platform/Random.h"

namespace app {
namespace {

// This is also the size of the probe's receive buffer, so the cut in ParseSipAnswer matters only
// to callers that pass longer text.
constexpr std::size_t kDatagramCap = 4096;  // an answer to OPTIONS fits many times over
constexpr std::size_t kReasonCap = 64;

// Folds A to Z alone, by adding 32, so the result does not depend on the locale.
bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if ((x >= 'A' && x <= 'Z' ? x + 32 : x) != (y >= 'A' && y <= 'Z' ? y + 32 : y)) return false;
  }
  return true;
}

// The result is a view into the caller's bytes and is valid only as long as they are. A carriage
// return is dropped at the end only.
std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Gives two digits per byte. The buffer limits bytes to 16; the probe asks for 12, 8 and 4.
std::string RandomHex(std::size_t bytes) {
  unsigned char buffer[16] = {};
  platform::RandomBytes(buffer, bytes);
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) {
    out += kDigits[buffer[i] >> 4];
    out += kDigits[buffer[i] & 15];
  }
  return out;
}

// The socket's own address as the server sees it leave (after connect), "host" and "port".
bool LocalEndpoint(int fd, std::string& address, std::string& port) {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return false;
  char dotted[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &local.sin_addr, dotted, sizeof dotted) == nullptr) return false;
  address = dotted;
  // The port comes in network byte order and must be turned before it is printed.
  port = std::to_string(ntohs(local.sin_port));
  return true;
}

}  // namespace

// The target is built once so that the request line and To agree. The rport parameter asks the
// server to answer to the port the request came from, which a NAT may have changed.
std::string SipOptionsRequest(const std::string& host, const std::string& port, const std::string& localAddress,
                              const std::string& localPort, const std::string& callId, const std::string& branch,
                              const std::string& tag) {
  const std::string target = "sip:" + host + ":" + port;
  return "OPTIONS " + target + " SIP/2.0\r\n"
         "Via: SIP/2.0/UDP " + localAddress + ":" + localPort + ";branch=" + branch + ";rport\r\n"
         "Max-Forwards: 70\r\n"
         "From: <sip:nettest@" + localAddress + ">;tag=" + tag + "\r\n"
         "To: <" + target + ">\r\n"
         "Call-ID: " + callId + "\r\n"
         "CSeq: 1 OPTIONS\r\n"
         "Accept: application/sdp\r\n"
         "Content-Length: 0\r\n\r\n";
}

// Checks the status line first and the headers after it. status and reason are written only when
// both have passed, so a false return leaves the caller's values alone.
bool ParseSipAnswer(std::string_view datagram, const std::string& callId, int& status, std::string& reason) {
  if (datagram.size() > kDatagramCap) datagram = datagram.substr(0, kDatagramCap);
  const std::size_t lineEnd = datagram.find("\r\n");
  if (lineEnd == std::string_view::npos) return false;
  const std::string_view first = datagram.substr(0, lineEnd);
  // "SIP/2.0 200 OK": the version, a blank, three digits, a blank or the line's end.
  if (first.size() < 11 || !SameNoCase(first.substr(0, 8), "SIP/2.0 ")) return false;
  int code = 0;
  // The version and its blank take indexes 0 to 7, so the digits stand at 8 to 10: "404" builds up
  // as 4, 40, 404.
  for (std::size_t i = 8; i < 11; ++i) {
    if (first[i] < '0' || first[i] > '9') return false;
    code = code * 10 + (first[i] - '0');
  }
  // Index 11 must be a blank, which refuses "2000" at its fourth digit; "099" fails the lower
  // limit.
  if (code < 100 || (first.size() > 11 && first[11] != ' ')) return false;
  bool ours = false;
  for (std::size_t at = lineEnd + 2; at < datagram.size();) {
    const std::size_t end = datagram.find("\r\n", at);
    const std::string_view line =
        datagram.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (line.empty()) break;  // the end of the headers
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      const std::string_view name = Trimmed(line.substr(0, colon));
      // The header's name is compared without case, its value exactly.
      if ((SameNoCase(name, "Call-ID") || SameNoCase(name, "i")) && Trimmed(line.substr(colon + 1)) == callId)
        ours = true;
    }
    if (end == std::string_view::npos) break;
    at = end + 2;
  }
  if (!ours) return false;
  status = code;
  reason.clear();
  for (char c : Trimmed(first.size() > 12 ? first.substr(12) : std::string_view())) {
    if (reason.size() == kReasonCap) break;
    const auto u = static_cast<unsigned char>(c);
    // The test is made on the unsigned byte: where char is signed, a byte above 127 would be
    // negative and be taken for a control byte.
    reason += u < 0x20 || u == 0x7f ? '?' : c;
  }
  return true;
}

TSipProbeAnswer ProbeSipServer(const std::string& host, const std::string& port, uint32_t tryMs, int tries) {
  TSipProbeAnswer answer;
  const std::string remotePort = port.empty() ? "5060" : port;
  try {
    framework::TBlockSock sock;
    sock.IPAddress = host;
    sock.Port = remotePort;
    sock.SConnectUDP("", "", false);
    const int fd = sock.Handle();
    std::string localAddress, localPort;
    if (fd < 0 || !LocalEndpoint(fd, localAddress, localPort)) return answer;
    const std::string callId = RandomHex(12) + "@" + localAddress;
    const std::string request =
        SipOptionsRequest(host, remotePort, localAddress, localPort, callId, "z9hG4bK" + RandomHex(8), RandomHex(4));
    char buffer[kDatagramCap];
    for (int attempt = 0; attempt < tries; ++attempt) {
      // The same request again: one transaction, which the server answers once more.
      if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) continue;
      // Each try has one deadline. A foreign datagram or a provisional answer goes back to poll
      // with only the time that is left, so stray traffic cannot stretch the wait.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(tryMs);
      for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0) continue;  // an error report of the network (a closed port): no answer, wait on
        int status = 0;
        std::string reason;
        if (!ParseSipAnswer(std::string_view(buffer, static_cast<std::size_t>(got)), callId, status, reason)) continue;
        if (status < 200) continue;  // provisional: the final answer follows
        answer.Answered = true;
        answer.Status = status;
        answer.Reason = reason;
        return answer;
      }
    }
  } catch (const std::exception&) {
    // A host that cannot be resolved, a socket that cannot be opened: no answer.
  }
  return answer;
}

}  // namespace app
