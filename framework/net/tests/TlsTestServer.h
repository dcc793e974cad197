#pragma once
// A TLS server for the socket tests: one connection on 127.0.0.1 with a port the kernel picks, run by a script
// on its own thread, and a throw-away certificate authority made when the tests start.
#include <openssl/ssl.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace framework::testing {

// Certificates made with the openssl tool in a temporary folder, once per test program.
struct TestPki {
  std::string dir;
  std::string caCert;                       // the test CA
  std::string serverCert, serverKey;        // localhost and 127.0.0.1, issued by the test CA
  std::string otherHostCert, otherHostKey;  // elsewhere.test only, issued by the test CA
  std::string strangerCert, strangerKey;    // 127.0.0.1, issued by a CA nobody trusts
  std::string clientCert, clientKey;        // CN=quillet-test-client, issued by the test CA
  static const TestPki& Get();
};

struct TlsServerOptions {
  std::string cert, key;
  int maxVersion = 0;              // e.g. TLS1_2_VERSION; 0 = the library's newest
  bool requestClientCert = false;  // asks for a client certificate issued by the test CA (optional to send)
  bool oneBytePerWrite = false;    // every byte of the server's output goes out in a send of its own
  bool holdLastFlight = false;     // the last handshake flight waits for the script's first write
};

// One accepted connection. The TLS engine works on memory buffers, so that the test decides how the bytes travel.
class TlsSession {
 public:
  TlsSession(SSL* ssl, int fd, bool oneBytePerWrite);
  SSL* ssl() const { return ssl_; }
  int fd() const { return fd_; }
  bool handshake(bool holdLastFlight);
  bool write(std::string_view data);
  // Plaintext of one TLS read (at most one record); nullopt at the end of the stream or on an error.
  std::optional<std::string> readRecord();
  bool readExactly(size_t size, std::string& out);
  bool closeNotify();
  bool flush();
  // Feeds more received bytes to the TLS engine; false at the end of the stream or after the deadline.
  bool fill();
  std::string peerSubject() const;

 private:
  SSL* ssl_;
  BIO* input_;
  BIO* output_;
  int fd_;
  bool oneByte_;
};

class TlsTestServer {
 public:
  using Script = std::function<void(TlsSession&)>;
  TlsTestServer(TlsServerOptions options, Script script);
  ~TlsTestServer();
  int port() const { return port_; }
  std::string portText() const { return std::to_string(port_); }
  // Waits for the connection to end; then the fields below are final.
  void join();
  bool handshakeOk() const { return handshakeOk_; }
  const std::string& clientSubject() const { return clientSubject_; }

 private:
  void run(TlsServerOptions options, Script script);
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> handshakeOk_{false};
  std::string clientSubject_;
  std::thread thread_;
};

}  // namespace framework::testing
