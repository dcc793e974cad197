#pragma once
// A stand-in for the directory web service: an HTTP or HTTPS server on 127.0.0.1 with a port the kernel picks.
// Each connection carries one request; the test's handler answers it with bytes written verbatim (or holds the
// connection open, or closes it without a word), and every request is recorded with its form fields parsed from
// either form a client sends (application/x-www-form-urlencoded or multipart/form-data).
#include <openssl/ssl.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include "platform/ThreadSafety.h"

namespace testsupport {

struct WebRequest {
  std::string method, target, version;  // "POST", "/orvela/user/contacts.php", "HTTP/1.0"
  std::string headerBlock;              // the header lines as received, request line excluded
  std::string body;
  std::vector<std::pair<std::string, std::string>> fields;  // form fields in order
  // A header's value (name compared ignoring case); empty when missing.
  std::string header(const std::string& name) const;
  // The first field of that name; nullopt when missing.
  std::optional<std::string> field(const std::string& name) const;
};

struct WebReply {
  std::string raw;             // written as it stands
  bool hold = false;           // after writing raw, keep the connection open until the server stops
  bool closeAtOnce = false;    // close without a reply
  int trickleMs = 0;           // raw goes out one byte at a time, this far apart (until the server stops)
  // Builds "HTTP/1.0 <status>\r\n" + headers + "Content-Length" (unless the headers carry one or a
  // Transfer-Encoding) + blank line + body.
  static WebReply Status(int status, const std::string& body, const std::string& headers = "");
  static WebReply Raw(std::string bytes) { return WebReply{std::move(bytes)}; }
  static WebReply Ok(const std::string& body) { return Status(200, body, "Content-Type: text/html\r\n"); }
};

// Certificates made with the openssl tool in a temporary folder, once per test program.
struct WebCertificates {
  std::string dir;
  std::string caCert;                       // the test CA, which clients are told to trust
  std::string serverCert, serverKey;        // localhost and 127.0.0.1
  std::string otherHostCert, otherHostKey;  // elsewhere.test only
  std::string clientCert, clientKey;        // CN=quillet-directory-client, for client-certificate tests
  static const WebCertificates& Get();
};

class WebServiceDouble {
 public:
  using Handler = std::function<WebReply(const WebRequest&)>;
  struct TlsFiles {
    std::string cert, key;
    std::string clientCA;  // when set, a client certificate issued by it is required
    int minVersion = 0;    // e.g. TLS1_3_VERSION; 0: any the library offers
  };
  explicit WebServiceDouble(Handler handler, std::optional<TlsFiles> tls = std::nullopt);
  ~WebServiceDouble();
  WebServiceDouble(const WebServiceDouble&) = delete;
  WebServiceDouble& operator=(const WebServiceDouble&) = delete;

  int port() const { return port_; }
  // "localhost:<port>"
  std::string hostPort() const { return "localhost:" + std::to_string(port_); }
  void setHandler(Handler handler);
  std::vector<WebRequest> requests() const;
  size_t requestCount() const;
  // Connections whose TLS handshake failed.
  int failedHandshakes() const;
  // Subject of the last client certificate presented; empty when none.
  std::string lastClientSubject() const;
  bool waitForRequests(size_t count, int timeoutMs = 10000) const;

 private:
  void acceptLoop();
  void serve(int fd);
  void stop();

  Handler handler_;
  std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> ctx_{nullptr, SSL_CTX_free};
  int listenFd_ = -1;
  int wakeFd_ = -1;  // eventfd that ends the accept loop
  int port_ = 0;
  mutable platform::Mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ TS_GUARDED_BY(mutex_) = false;
  std::vector<WebRequest> requests_ TS_GUARDED_BY(mutex_);
  std::set<int> openFds_ TS_GUARDED_BY(mutex_);
  int failedHandshakes_ TS_GUARDED_BY(mutex_) = 0;
  std::string clientSubject_ TS_GUARDED_BY(mutex_);
  std::vector<std::thread> connections_ TS_GUARDED_BY(mutex_);
  std::thread acceptor_;
};

// Form-field parsing as the double does it, for tests that check a body themselves.
// The contact directory's replies, as its web service gives them: the own profile between its markers (lines
// "name=value"), the contact records ("number|display name|..." in the directory's field order) and the blocked
// users' records ("id|user|..."); "ok" alone to everything else.
struct DirectoryReplies {
  std::vector<std::string> profile;
  std::vector<std::string> contacts;
  std::vector<std::string> blocked;
  WebServiceDouble::Handler handler() const;
};

std::vector<std::pair<std::string, std::string>> ParseUrlEncoded(const std::string& body);
std::vector<std::pair<std::string, std::string>> ParseMultipart(const std::string& contentType,
                                                                const std::string& body);

}  // namespace testsupport
