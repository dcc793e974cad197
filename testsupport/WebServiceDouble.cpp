/*
 * Runs a small HTTP or TLS server inside the test process and supplies what tests need around it:
 * certificates, form parsers and canned directory replies. One thread accepts connections and
 * hands each to a thread of its own, which reads a request, records it, calls the handler and
 * writes the reply. Those threads and the test share state under mutex_, and changed_ wakes
 * whoever waits for a new request or for the stop. Shutdown depends on order: the stop flag and
 * socket shutdowns come first, then the acceptor is joined, then the connection threads, and the
 * listening descriptors are closed last.
 */
#include "testsupport/WebServiceDouble.h"
#include "platform/ThreadSafety.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace testsupport {

namespace {

std::string lower(std::string text) {
  // tolower is undefined for negative values, so each char passes through unsigned char first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trim(const std::string& text) {
  // Stripping "\r" matters to headerIn, which cuts lines at "\n" and leaves the "\r" on them.
  const size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// The value of a header in a block of "Name: value" lines.
std::string headerIn(const std::string& block, const std::string& name) {
  size_t pos = 0;
  while (pos < block.size()) {
    size_t end = block.find('\n', pos);
    if (end == std::string::npos) end = block.size();
    const std::string line = block.substr(pos, end - pos);
    // The name ends at the first colon, so "Host: localhost:8080" gives "localhost:8080". The
    // first matching line wins, and a line without a colon is skipped.
    const size_t colon = line.find(':');
    if (colon != std::string::npos && lower(trim(line.substr(0, colon))) == lower(name))
      return trim(line.substr(colon + 1));
    pos = end + 1;
  }
  return "";
}

std::string percentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      // An escape needs two hex digits after it: "a%20b+c" becomes "a b c", while a cut-off "%4"
      // at the end is copied as it stands.
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The command goes through the shell, so callers put paths and subjects in single quotes. Its
// output is discarded; the exception carries the command line instead.
void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

void makeCert(const std::string& dir, const std::string& name, const std::string& subject, const std::string& ext) {
  const std::string key = dir + "/" + name + ".key", pem = dir + "/" + name + ".pem";
  const std::string curve = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
  if (ext.empty()) {
    run("openssl req -x509 " + curve + "-days 3 -keyout '" + key + "' -out '" + pem + "' -subj '" + subject +
        "' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
    return;
  }
  const std::string csr = dir + "/" + name + ".csr", extFile = dir + "/" + name + ".ext";
  // The temporary stream is closed at the end of this statement, so the extensions are on disk
  // before openssl reads them.
  std::ofstream(extFile) << ext;
  run("openssl req -new " + curve + "-keyout '" + key + "' -out '" + csr + "' -subj '" + subject + "'");
  run("openssl x509 -req -in '" + csr + "' -CA '" + dir + "/ca.pem' -CAkey '" + dir +
      "/ca.key' -CAcreateserial -days 3 -extfile '" + extFile + "' -out '" + pem + "'");
}

// A client that went away must not end the test program.
void ignoreSigpipe() {
  // The static makes this run once, however many servers a test creates. The setting holds for the
  // whole process; it is needed for TLS, whose writes don't go through the send call with
  // MSG_NOSIGNAL.
  static const bool once = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)once;
}

}  // namespace

std::string WebRequest::header(const std::string& name) const { return headerIn(headerBlock, name); }

std::optional<std::string> WebRequest::field(const std::string& name) const {
  for (const auto& [n, v] : fields)
    if (n == name) return v;
  return std::nullopt;
}

WebServiceDouble::Handler DirectoryReplies::handler() const {
  // The handler keeps its own copy of the records, so it may outlive this object, and later
  // changes to the object don't reach it.
  return [replies = *this](const WebRequest& request) {
    auto records = [](const char* name, const std::vector<std::string>& values) {
      std::string text;
      for (const auto& value : values)
        text += "\n<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" + value + "\">";
      return text;
    };
    const auto ends = [&](const std::string& script) {
      return request.target.size() >= script.size() &&
             request.target.compare(request.target.size() - script.size(), script.size(), script) == 0;
    };
    if (ends("/myProfile.php")) {
      std::string lines;
      for (const auto& line : replies.profile) lines += (lines.empty() ? "" : "\r\n") + line;
      return WebReply::Ok("ok\n[dll.wbq.start]" + lines + "[dll.wbq.end]");
    }
    // Tested before the contacts script, so a request to /contacts.php with section=blocked gets
    // the blocked users and not the contacts.
    if (request.field("section") == "blocked") return WebReply::Ok("ok" + records("blockedData", replies.blocked));
    if (ends("/contacts.php")) return WebReply::Ok("ok" + records("contactData", replies.contacts));
    return WebReply::Ok("ok");
  };
}

// `headers` must be empty or end in "\r\n", because the next header is appended directly.
// Status(404, "") gives "HTTP/1.0 404 Status", "Content-Length: 0" and a blank line.
WebReply WebReply::Status(int status, const std::string& body, const std::string& headers) {
  WebReply reply;
  reply.raw = "HTTP/1.0 " + std::to_string(status) + " Status\r\n" + headers;
  const std::string lowered = lower(headers);
  if (lowered.find("content-length:") == std::string::npos && lowered.find("transfer-encoding:") == std::string::npos)
    reply.raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  reply.raw += "\r\n" + body;
  return reply;
}

std::vector<std::pair<std::string, std::string>> ParseUrlEncoded(const std::string& body) {
  std::vector<std::pair<std::string, std::string>> fields;
  size_t pos = 0;
  // After a trailing "&", pos equals the size and one last empty pair is read and skipped; the
  // next step passes the size and ends the loop.
  while (pos <= body.size() && !body.empty()) {
    size_t end = body.find('&', pos);
    if (end == std::string::npos) end = body.size();
    const std::string pair = body.substr(pos, end - pos);
    if (!pair.empty()) {
      const size_t eq = pair.find('=');
      // Splitting comes before decoding, so an encoded "%26" or "%3D" stays inside its name or
      // value. "a=1&&b" gives a with "1" and b with an empty value.
      fields.emplace_back(percentDecode(pair.substr(0, eq)),
                          eq == std::string::npos ? "" : percentDecode(pair.substr(eq + 1)));
    }
    pos = end + 1;
  }
  return fields;
}

std::vector<std::pair<std::string, std::string>> ParseMultipart(const std::string& contentType,
                                                                const std::string& body) {
  std::vector<std::pair<std::string, std::string>> fields;
  // Lowercasing serves the search alone: the boundary itself is case-sensitive and is cut from the
  // original text. Everything after "boundary=" (9 characters) counts as the boundary.
  const size_t at = lower(contentType).find("boundary=");
  if (at == std::string::npos) return fields;
  std::string boundary = trim(contentType.substr(at + 9));
  if (boundary.size() >= 2 && boundary.front() == '"') boundary = boundary.substr(1, boundary.size() - 2);
  const std::string delimiter = "--" + boundary;
  size_t pos = body.find(delimiter);
  while (pos != std::string::npos) {
    pos += delimiter.size();
    // Two dashes right after the delimiter mark the end of the form. A part that is cut short also
    // ends the loop, and the fields found so far are returned.
    if (body.compare(pos, 2, "--") == 0) break;
    const size_t headEnd = body.find("\r\n\r\n", pos);
    if (headEnd == std::string::npos) break;
    const std::string head = body.substr(pos, headEnd - pos);
    // The line break before a delimiter belongs to the delimiter, so searching for both together
    // keeps it out of the value. Line breaks within the value are preserved.
    const size_t next = body.find("\r\n" + delimiter, headEnd + 4);
    if (next == std::string::npos) break;
    const std::string disposition = headerIn(head, "Content-Disposition");
    const size_t nameAt = disposition.find("name=\"");
    std::string name;
    if (nameAt != std::string::npos) {
      const size_t nameEnd = disposition.find('"', nameAt + 6);
      name = disposition.substr(nameAt + 6, nameEnd - nameAt - 6);
    }
    fields.emplace_back(name, body.substr(headEnd + 4, next - headEnd - 4));
    // Skips the "\r\n" so that pos stands on the delimiter again, as the top of the loop expects.
    pos = next + 2;
  }
  return fields;
}

const WebCertificates& WebCertificates::Get() {
  static const WebCertificates certs = [] {
    WebCertificates c;
    std::string pattern = (std::filesystem::temp_directory_path() / "quillet-web-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` holds the real folder name afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    c.dir = pattern;
    // atexit takes a plain function, which can't capture, hence the static. It is constructed
    // before the handler is registered and so is still alive when the handler runs.
    static const std::string removeAtExit = pattern;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(removeAtExit, ec);
    });
    const std::string server = "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    makeCert(c.dir, "ca", "/CN=Quillet Directory Test CA", "");
    makeCert(c.dir, "server", "/CN=localhost", server + "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    // Signed by the same CA as the server's, so a client that trusts the CA accepts the chain and
    // can refuse it only for the host name.
    makeCert(c.dir, "other", "/CN=elsewhere.test", server + "subjectAltName=DNS:elsewhere.test\n");
    makeCert(c.dir, "client", "/CN=quillet-directory-client",
             "basicConstraints=CA:FALSE\nextendedKeyUsage=clientAuth\n");
    c.caCert = c.dir + "/ca.pem";
    c.serverCert = c.dir + "/server.pem";
    c.serverKey = c.dir + "/server.key";
    c.otherHostCert = c.dir + "/other.pem";
    c.otherHostKey = c.dir + "/other.key";
    c.clientCert = c.dir + "/client.pem";
    c.clientKey = c.dir + "/client.key";
    return c;
  }();
  return certs;
}

WebServiceDouble::WebServiceDouble(Handler handler, std::optional<TlsFiles> tls) : handler_(std::move(handler)) {
  ignoreSigpipe();
  if (tls) {
    ctx_.reset(SSL_CTX_new(TLS_server_method()));
    if (tls->minVersion != 0) SSL_CTX_set_min_proto_version(ctx_.get(), tls->minVersion);
    if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_.get(), tls->cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_.get(), tls->key.c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("web double: bad certificate files");
    if (!tls->clientCA.empty()) {
      // The first call loads the CA that client certificates are checked against; the second sets
      // the names announced to clients. The verify flags then make the handshake fail for a client
      // that presents no certificate.
      SSL_CTX_load_verify_locations(ctx_.get(), tls->clientCA.c_str(), nullptr);
      SSL_CTX_set_client_CA_list(ctx_.get(), SSL_load_client_CA_file(tls->clientCA.c_str()));
      SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
  }
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port is still zero here, which lets the kernel choose one; getsockname reads it back.
  // Since listen has succeeded before the constructor returns, a client may connect at once and
  // wait in the backlog.
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 16) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("web double: cannot listen");
  port_ = ntohs(addr.sin_port);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
  // Started last, because the new thread uses the descriptors, the TLS context and the handler set
  // up above.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

WebServiceDouble::~WebServiceDouble() { stop(); }

void WebServiceDouble::stop() {
  {
    platform::Lock lock(mutex_);
    stopping_ = true;
    // Shutdown makes blocked reads and writes return, but leaves closing to the thread that serves
    // the connection. Holding the lock keeps a descriptor from being closed, and its number
    // reused, in between.
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  uint64_t one = 1;
  if (::write(wakeFd_, &one, sizeof one) < 0) { /* the loop also ends on the closed listener */ }
  // Once the acceptor has ended, no connection thread can be added, so the swap below takes them
  // all.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> connections;
  {
    platform::Lock lock(mutex_);
    // The threads are joined without the lock, since each needs it in closeFd before it can end. A
    // handler that blocks therefore holds up the destructor.
    connections.swap(connections_);
  }
  for (auto& t : connections) t.join();
  ::close(listenFd_);
  ::close(wakeFd_);
}

void WebServiceDouble::setHandler(Handler handler) {
  platform::Lock lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<WebRequest> WebServiceDouble::requests() const {
  platform::Lock lock(mutex_);
  return requests_;
}

size_t WebServiceDouble::requestCount() const {
  platform::Lock lock(mutex_);
  return requests_.size();
}

int WebServiceDouble::failedHandshakes() const {
  platform::Lock lock(mutex_);
  return failedHandshakes_;
}

std::string WebServiceDouble::lastClientSubject() const {
  platform::Lock lock(mutex_);
  return clientSubject_;
}

bool WebServiceDouble::waitForRequests(size_t count, int timeoutMs) const {
  platform::UniqueLock lock(mutex_);
  // `count` is the total since the server started, not the number of new requests. False means the
  // time ran out first.
  return lock.wait_for(changed_, std::chrono::milliseconds(timeoutMs), [&]() TS_REQUIRES(mutex_) {
    return requests_.size() >= count;
  });
}

void WebServiceDouble::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // The eventfd is checked before the listener, so a connection still waiting at the stop is not
    // served.
    if (fds[1].revents) return;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    platform::Lock lock(mutex_);
    // The check and the insertion share one lock: either stop() finds this descriptor in openFds_
    // and shuts it down, or this thread sees stopping_.
    if (stopping_) {
      ::close(fd);
      return;
    }
    openFds_.insert(fd);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void WebServiceDouble::serve(int fd) {
  std::unique_ptr<SSL, void (*)(SSL*)> ssl(nullptr, SSL_free);
  auto closeFd = [&] {
    platform::Lock lock(mutex_);
    // Erasing and closing happen under one lock, so stop() can't shut down a number that already
    // belongs to another socket.
    openFds_.erase(fd);
    ::close(fd);
  };
  if (ctx_) {
    ssl.reset(SSL_new(ctx_.get()));
    SSL_set_fd(ssl.get(), fd);
    if (SSL_accept(ssl.get()) != 1) {
      ERR_clear_error();
      {
        platform::Lock lock(mutex_);
        ++failedHandshakes_;
      }
      changed_.notify_all();
      ssl.reset();
      closeFd();
      return;
    }
    // This call returns a reference of its own, which X509_free gives back. The subject is stored
    // in one-line form, as in "/CN=quillet-directory-client".
    if (X509* peer = SSL_get_peer_certificate(ssl.get())) {
      char name[512];
      X509_NAME_oneline(X509_get_subject_name(peer), name, sizeof name);
      X509_free(peer);
      platform::Lock lock(mutex_);
      clientSubject_ = name;
    }
  }
  auto readSome = [&](std::string& into) {
    char buffer[4096];
    const int got = ssl ? SSL_read(ssl.get(), buffer, sizeof buffer) : static_cast<int>(::read(fd, buffer, sizeof buffer));
    if (got <= 0) return false;
    into.append(buffer, static_cast<size_t>(got));
    return true;
  };
  auto writeAll = [&](const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      const int put = ssl ? SSL_write(ssl.get(), data.data() + done, static_cast<int>(data.size() - done))
                          : static_cast<int>(::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL));
      // A client that has gone away ends the writing silently.
      if (put <= 0) return;
      done += static_cast<size_t>(put);
    }
  };

  std::string input;
  size_t headEnd;
  // The whole input is searched after each read, because the blank line may arrive split over two
  // reads. If the client closes before it, nothing is recorded and the handler isn't called.
  while ((headEnd = input.find("\r\n\r\n")) == std::string::npos)
    if (!readSome(input)) break;
  if (headEnd != std::string::npos) {
    WebRequest request;
    const std::string head = input.substr(0, headEnd);
    const size_t lineEnd = head.find("\r\n");
    const std::string line = head.substr(0, lineEnd);
    request.headerBlock = lineEnd == std::string::npos ? "" : head.substr(lineEnd + 2);
    // For "POST /a HTTP/1.0" the spaces are at 4 and 7, so the target is the 2 characters from 5.
    // With a single space both positions are equal and the version stays empty.
    const size_t s1 = line.find(' '), s2 = line.rfind(' ');
    request.method = line.substr(0, s1);
    request.target = s1 == s2 ? line.substr(s1 + 1) : line.substr(s1 + 1, s2 - s1 - 1);
    request.version = s1 == s2 ? "" : line.substr(s2 + 1);
    // A missing header gives 0, and the body is then whatever arrived along with the head.
    const size_t length = std::strtoul(request.header("Content-Length").c_str(), nullptr, 10);
    while (input.size() < headEnd + 4 + length)
      if (!readSome(input)) break;
    request.body = input.substr(headEnd + 4);
    const std::string type = request.header("Content-Type");
    if (lower(type).find("multipart/form-data") != std::string::npos)
      request.fields = ParseMultipart(type, request.body);
    else if (!request.body.empty())
      request.fields = ParseUrlEncoded(request.body);
    Handler handler;
    {
      platform::Lock lock(mutex_);
      requests_.push_back(request);
      // The handler is copied and called outside the lock, so it may itself use requests() or
      // setHandler() without deadlock. The request is recorded first, so waitForRequests can
      // return before the reply is written.
      handler = handler_;
    }
    changed_.notify_all();
    const WebReply reply = handler ? handler(request) : WebReply::Status(404, "");
    if (reply.trickleMs > 0) {
      for (char byte : reply.raw) {
        writeAll(std::string(1, byte));
        platform::UniqueLock lock(mutex_);
        // This wait is both the pause between bytes and the check for the stop. Other
        // notifications don't shorten it, because the predicate looks at stopping_ alone; 20 bytes
        // at 50 ms take about a second.
        if (lock.wait_for(changed_, std::chrono::milliseconds(reply.trickleMs), [&]() TS_REQUIRES(mutex_) {
              return stopping_;
            }))
          break;
      }
    } else if (!reply.closeAtOnce) {
      writeAll(reply.raw);
    }
    // Applies with closeAtOnce too: nothing is written then, and the connection stays open until
    // the stop.
    if (reply.hold) {
      platform::UniqueLock lock(mutex_);
      lock.wait(changed_, [&]() TS_REQUIRES(mutex_) { return stopping_; });
    }
  }
  // Sends the TLS closing alert before the socket's write side is shut, so a client can tell a
  // finished reply from a cut one. The SSL object is freed before its descriptor is closed.
  if (ssl) SSL_shutdown(ssl.get());
  ::shutdown(fd, SHUT_WR);
  ssl.reset();
  closeFd();
}

}  // namespace testsupport
