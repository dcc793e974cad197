/*
 * A background thread serves the whole exchange: it waits on the socket, splits each datagram into
 * a request line and headers, builds the 200 by echoing the request's own headers, and for a new
 * presence subscription turns those headers round into a NOTIFY. No subscription is stored, so
 * everything sent is derived from the datagram in hand. Construction starts the thread and
 * destruction stops it through an eventfd. The owner's thread shares only the two atomic counters
 * and the port, which is set before the thread starts.
 */
#pragma once
// The presence of many users served from one address over UDP on 127.0.0.1, for a benchmark whose registrar holds a
// location here for each of them: every SUBSCRIBE is answered 200 with a tag of its own, and a presence subscription
// then gets one NOTIFY with the state "open", sent straight to the subscriber's Contact; any other request is
// answered 200, answers are taken and dropped. It counts what it was sent.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/FreePort.h"

namespace bench {

class SubscribeResponder {
 public:
  SubscribeResponder() {
    fd_ = testsupport::LoopbackSocket(SOCK_DGRAM, port_);
    if (fd_ < 0) return;
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { run(); });
  }
  // The descriptors are closed only after the join, so the thread cannot poll a closed or reused
  // number. Without a socket no thread was started and there is nothing to wake.
  ~SubscribeResponder() {
    if (thread_.joinable()) {
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
      thread_.join();
    }
    if (wake_ >= 0) ::close(wake_);
    if (fd_ >= 0) ::close(fd_);
  }
  SubscribeResponder(const SubscribeResponder&) = delete;
  SubscribeResponder& operator=(const SubscribeResponder&) = delete;

  bool ready() const { return port_ != 0; }
  std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }
  int subscribes() const { return subscribes_; }
  int notifies() const { return notifies_; }

 private:
  struct Message {
    std::string requestLine;
    std::vector<std::pair<std::string, std::string>> headers;  // name as written, value
    // The first match wins. An empty `compact` means the header has no short form; the check keeps
    // it from matching a line whose name is empty.
    std::optional<std::string> header(const std::string& full, const std::string& compact) const {
      for (const auto& [name, value] : headers)
        if (same(name, full) || (!compact.empty() && same(name, compact))) return value;
      return std::nullopt;
    }
    // Keeps the order of arrival, which Via and Record-Route need when they are echoed.
    std::vector<std::string> all(const std::string& full, const std::string& compact) const {
      std::vector<std::string> values;
      for (const auto& [name, value] : headers)
        if (same(name, full) || (!compact.empty() && same(name, compact))) values.push_back(value);
      return values;
    }
  };

  static bool same(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
        return false;
    return true;
  }
  static std::string trim(const std::string& text) {
    const size_t from = text.find_first_not_of(" \t");
    if (from == std::string::npos) return {};
    // The carriage return is cut at the end because getline splits at the line feed only: " 5070
    // \r" gives from 1, last kept index 4, length 4, so "5070".
    return text.substr(from, text.find_last_not_of(" \t\r") + 1 - from);
  }
  static Message parse(const std::string& datagram) {
    Message m;
    std::istringstream lines(datagram.substr(0, datagram.find("\r\n\r\n")));
    std::getline(lines, m.requestLine);
    m.requestLine = trim(m.requestLine);
    for (std::string line; std::getline(lines, line);) {
      const size_t colon = line.find(':');
      if (colon != std::string::npos) m.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    return m;
  }
  // The URI inside <...>, or the text up to its first ";" without them.
  static std::string uriOf(const std::string& value) {
    const size_t open = value.find('<');
    if (open != std::string::npos) return value.substr(open + 1, value.find('>', open) - open - 1);
    return value.substr(0, value.find(';'));
  }

  void sendTo(const std::string& text, const sockaddr_in& to) {
    ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

  void answer(const Message& m, const sockaddr_in& from) {
    const bool subscribe = m.requestLine.rfind("SUBSCRIBE ", 0) == 0;
    const std::string tag = "r" + std::to_string(++tags_);
    std::string to = m.header("To", "t").value_or("");
    // A tag already in To marks a request inside an existing dialog, such as a refresh; it is
    // echoed unchanged, since a new tag would break the dialog.
    const bool hasTag = to.find(";tag=") != std::string::npos;
    if (!hasTag) to += ";tag=" + tag;
    std::string reply = "SIP/2.0 200 OK\r\n";
    for (const auto& via : m.all("Via", "v")) reply += "Via: " + via + "\r\n";
    reply += "From: " + m.header("From", "f").value_or("") + "\r\nTo: " + to + "\r\nCall-ID: " +
             m.header("Call-ID", "i").value_or("") + "\r\nCSeq: " + m.header("CSeq", "").value_or("") + "\r\n";
    for (const auto& route : m.all("Record-Route", "")) reply += "Record-Route: " + route + "\r\n";
    if (subscribe) reply += "Contact: <sip:presence@" + hostPort() + ">\r\nExpires: 720\r\n";
    reply += "Content-Length: 0\r\n\r\n";
    sendTo(reply, from);
    if (!subscribe) return;
    ++subscribes_;
    // The NOTIFY has a fixed CSeq of 1, so a dialog may get just one; refreshes are counted above
    // but end here.
    if (hasTag || !same(m.header("Event", "o").value_or(""), "presence")) return;
    notify(m, to);
  }

  // The state "open" of the subscribed user, to the subscriber's Contact.
  void notify(const Message& m, const std::string& ownSide) {
    const std::string contact = uriOf(m.header("Contact", "m").value_or(""));
    const size_t at = contact.find('@');
    const std::string hostPart = contact.substr(at == std::string::npos ? 4 : at + 1);
    const std::string host = hostPart.substr(0, hostPart.find_first_of(":;>"));
    const size_t colon = hostPart.find(':');
    const int port = colon == std::string::npos ? 5060 : std::atoi(hostPart.c_str() + colon + 1);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    // Takes dotted IPv4 only: a host name is not resolved, and that subscription gets no NOTIFY
    // and no count.
    if (::inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1) return;
    const std::string entity = uriOf(m.header("To", "t").value_or(""));
    const std::string body =
        "<?xml version=\"1.0\"?>\r\n<presence><presentity uri=\"" + entity +
        ";method=SUBSCRIBE\"/><atom id=\"1\"><address uri=\"" + entity +
        ";user=ip\" priority=\"0.8\"><status status=\"open\" substatus=\"online\"/></address></atom></presence>\r\n";
    // The direction is reversed: the To of the 200, tag included, becomes From, and the
    // subscriber's From becomes To. With the same Call-ID this lets the subscriber match its
    // dialog.
    const std::string request = "NOTIFY " + contact + " SIP/2.0\r\nVia: SIP/2.0/UDP " + hostPort() +
                                ";branch=z9hG4bKn" + std::to_string(++tags_) + "\r\nFrom: " + ownSide +
                                "\r\nTo: " + m.header("From", "f").value_or("") + "\r\nCall-ID: " +
                                m.header("Call-ID", "i").value_or("") +
                                "\r\nCSeq: 1 NOTIFY\r\nContact: <sip:presence@" + hostPort() +
                                ">\r\nMax-Forwards: 70\r\nEvent: presence\r\nSubscription-State: active;expires=720\r\n"
                                "Content-Type: application/xpidf+xml\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    sendTo(request, to);
    ++notifies_;
  }

  void run() {
    // Larger than the biggest UDP payload, so no datagram is cut.
    std::string buffer(65536, '\0');
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      // Checked before the socket, so stopping does not wait for queued datagrams to be served.
      if (fds[1].revents != 0) return;
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t got = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (got <= 0) continue;
      const Message m = parse(buffer.substr(0, static_cast<size_t>(got)));
      // SIP never answers an ACK, and replies to the NOTIFYs arrive on this same socket.
      if (m.requestLine.rfind("SIP/2.0", 0) == 0 || m.requestLine.rfind("ACK ", 0) == 0) continue;
      answer(m, from);
    }
  }

  int fd_ = -1, wake_ = -1, port_ = 0;
  int64_t tags_ = 0;  // the responder's thread only
  std::atomic<int> subscribes_{0}, notifies_{0};
  std::thread thread_;
};

}  // namespace bench
