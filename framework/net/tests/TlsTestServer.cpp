/*
 * Issues short-lived certificates with the openssl command and serves a single TLS connection from
 * a background thread. The TLS engine never touches the socket: fill() moves received bytes into
 * its input buffer, and flush() moves what it produced from the output buffer to the socket. Each
 * session method that produces output therefore ends in a flush or leaves the bytes for the next
 * one. The server's constructor listens before it starts the thread; run() accepts, shakes hands,
 * calls the script and waits for the client to finish. Results cross threads through members that
 * are settled once join() returns.
 */
#include "framework/net/tests/TlsTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace framework::testing {

namespace {

// Limit of a single poll, not of a whole exchange: a handshake that waits three times can take up
// to three times as long.
constexpr int kDeadlineMs = 20000;

// The tool's output is discarded, so the exception carries the whole command, which can then be
// repeated by hand.
void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A key and a certificate for `subject`, issued by caName (or self-signed as a CA when caName is empty).
void makeCert(const std::string& dir, const std::string& name, const std::string& subject, const std::string& caName,
              const std::string& extensions, int serial) {
  const std::string key = dir + "/" + name + ".key", pem = dir + "/" + name + ".pem";
  if (caName.empty()) {
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3 -keyout " + key +
        " -out " + pem + " -subj '" + subject +
        "' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
    return;
  }
  // Signing takes two steps: a request made with the new key, then a certificate issued from it
  // with the CA's key. The extensions go through a file because the second command reads them with
  // -extfile.
  const std::string csr = dir + "/" + name + ".csr", ext = dir + "/" + name + ".ext";
  writeText(ext, extensions);
  run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + key + " -out " + csr +
      " -subj '" + subject + "'");
  run("openssl x509 -req -in " + csr + " -CA " + dir + "/" + caName + ".pem -CAkey " + dir + "/" + caName +
      ".key -set_serial " + std::to_string(serial) + " -days 3 -extfile " + ext + " -out " + pem);
}

struct PkiHolder {
  TestPki pki;
  PkiHolder() {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/quillet-tls-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    const std::string d = pki.dir = pattern;
    const std::string server = "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    // Both CAs come first, since the later calls read their .pem and .key files. Certificates of
    // one issuer need different serials, here 11, 12 and 14 for "ca".
    makeCert(d, "ca", "/CN=Quillet Test CA", "", "", 0);
    makeCert(d, "rogue-ca", "/CN=Unknown Test CA", "", "", 0);
    makeCert(d, "server", "/CN=localhost", "ca", server + "subjectAltName=DNS:localhost,IP:127.0.0.1\n", 11);
    makeCert(d, "other", "/CN=elsewhere.test", "ca", server + "subjectAltName=DNS:elsewhere.test\n", 12);
    // Same subject and host names as "server", so a client that refuses it can do so on the issuer
    // alone.
    makeCert(d, "stranger", "/CN=localhost", "rogue-ca", server + "subjectAltName=DNS:localhost,IP:127.0.0.1\n", 13);
    makeCert(d, "client", "/CN=quillet-test-client", "ca", "basicConstraints=CA:FALSE\nextendedKeyUsage=clientAuth\n",
             14);
    pki.caCert = d + "/ca.pem";
    pki.serverCert = d + "/server.pem";
    pki.serverKey = d + "/server.key";
    pki.otherHostCert = d + "/other.pem";
    pki.otherHostKey = d + "/other.key";
    pki.strangerCert = d + "/stranger.pem";
    pki.strangerKey = d + "/stranger.key";
    pki.clientCert = d + "/client.pem";
    pki.clientKey = d + "/client.key";
  }
  ~PkiHolder() {
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(pki.dir, ignored);
  }
};

bool waitFor(int fd, short events) {
  pollfd p{fd, events, 0};
  int r;
  do {
    r = ::poll(&p, 1, kDeadlineMs);
  } while (r < 0 && errno == EINTR);
  // A hang-up or socket error also counts as ready; the recv or accept that follows reports it.
  return r > 0;
}

}  // namespace

const TestPki& TestPki::Get() {
  static PkiHolder holder;
  return holder.pki;
}

TlsSession::TlsSession(SSL* ssl, int fd, bool oneBytePerWrite) : ssl_(ssl), fd_(fd), oneByte_(oneBytePerWrite) {
  input_ = BIO_new(BIO_s_mem());
  output_ = BIO_new(BIO_s_mem());
  // With -1 an empty input buffer means "try again later", which SSL_get_error reports as
  // SSL_ERROR_WANT_READ. With 0 it would look like the end of the stream, and the loops below
  // would give up instead of calling fill().
  BIO_set_mem_eof_return(input_, -1);
  // The SSL object now owns both buffers and SSL_free releases them, so the session has no
  // destructor of its own.
  SSL_set_bio(ssl_, input_, output_);
}

bool TlsSession::flush() {
  char buffer[4096];
  int n;
  while ((n = BIO_read(output_, buffer, sizeof buffer)) > 0) {
    for (int at = 0; at < n;) {
      // In one-byte mode 5 pending bytes take five sends. MSG_NOSIGNAL turns a connection closed
      // by the client into a failed send instead of a SIGPIPE that would end the test program.
      ssize_t sent = ::send(fd_, buffer + at, oneByte_ ? 1 : static_cast<size_t>(n - at), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      at += static_cast<int>(sent);
    }
  }
  return true;
}

bool TlsSession::fill() {
  if (!waitFor(fd_, POLLIN)) return false;
  char buffer[16384];
  ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
  if (n <= 0) return false;
  BIO_write(input_, buffer, static_cast<int>(n));
  return true;
}

bool TlsSession::handshake(bool holdLastFlight) {
  for (;;) {
    int r = SSL_do_handshake(ssl_);
    // A held flight stays in output_ and leaves with the next flush, ahead of the data of the
    // script's first write.
    if (r == 1) return holdLastFlight || flush();
    // Flushed before the error check: the client answers only what it has received, and on a
    // failure this sends the alert that tells it why.
    if (!flush()) return false;
    if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ || !fill()) return false;
  }
}

bool TlsSession::write(std::string_view data) {
  if (SSL_write(ssl_, data.data(), static_cast<int>(data.size())) != static_cast<int>(data.size())) return false;
  return flush();
}

std::optional<std::string> TlsSession::readRecord() {
  std::string buffer(65536, '\0');
  for (;;) {
    int n = SSL_read(ssl_, buffer.data(), static_cast<int>(buffer.size()));
    // Reading can produce output too, such as an alert, so it is sent before waiting for more
    // input.
    flush();
    if (n > 0) {
      buffer.resize(static_cast<size_t>(n));
      return buffer;
    }
    if (SSL_get_error(ssl_, n) != SSL_ERROR_WANT_READ || !fill()) return std::nullopt;
  }
}

// Records are appended whole, so size has to fall on a record boundary: for 10 bytes sent as 6 and
// 6, out ends with 12 and the result is false.
bool TlsSession::readExactly(size_t size, std::string& out) {
  out.clear();
  while (out.size() < size) {
    auto record = readRecord();
    if (!record) return false;
    out += *record;
  }
  return out.size() == size;
}

bool TlsSession::closeNotify() {
  // Called once, this queues the close alert without waiting for the client's own.
  SSL_shutdown(ssl_);
  return flush();
}

std::string TlsSession::peerSubject() const {
  // A borrowed pointer, which must not be freed. It is null when the client sent no certificate.
  X509* peer = SSL_get0_peer_certificate(ssl_);
  if (!peer) return {};
  char text[512];
  X509_NAME_oneline(X509_get_subject_name(peer), text, sizeof text);
  return text;
}

TlsTestServer::TlsTestServer(TlsServerOptions options, Script script) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 4) != 0) {
    throw std::runtime_error("listen");
  }
  socklen_t len = sizeof a;
  // The port was left at 0 for bind, so the number chosen has to be read back.
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  // Started last, since run() uses the listening socket at once.
  thread_ = std::thread(&TlsTestServer::run, this, std::move(options), std::move(script));
}

TlsTestServer::~TlsTestServer() {
  // The thread may still be polling the listening socket, so it has to end before the socket is
  // closed.
  join();
  ::close(listenFd_);
}

void TlsTestServer::join() {
  if (thread_.joinable()) thread_.join();
}

void TlsTestServer::run(TlsServerOptions options, Script script) {
  // Without a client the thread ends after the deadline, so join() cannot hang on a test that
  // never connects.
  if (!waitFor(listenFd_, POLLIN)) return;
  int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  int on = 1;
  // Otherwise the kernel could gather the single-byte sends into larger segments.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate_chain_file(ctx, options.cert.c_str());
  SSL_CTX_use_PrivateKey_file(ctx, options.key.c_str(), SSL_FILETYPE_PEM);
  if (options.maxVersion) SSL_CTX_set_max_proto_version(ctx, options.maxVersion);
  if (options.requestClientCert) {
    const std::string& ca = TestPki::Get().caCert;
    SSL_CTX_load_verify_locations(ctx, ca.c_str(), nullptr);
    SSL_CTX_set_client_CA_list(ctx, SSL_load_client_CA_file(ca.c_str()));
    // SSL_VERIFY_PEER alone asks for a certificate but accepts a client without one;
    // clientSubject_ is then empty.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  }
  SSL* ssl = SSL_new(ctx);
  SSL_set_accept_state(ssl);
  {
    TlsSession session(ssl, fd, options.oneBytePerWrite);
    if (session.handshake(options.holdLastFlight)) {
      handshakeOk_ = true;
      // A plain string without a lock, so the test may read it only after join().
      clientSubject_ = session.peerSubject();
      if (script) script(session);
    }
  }
  // Let the client finish before the connection goes: wait for its end of the stream.
  ::shutdown(fd, SHUT_WR);
  char sink[4096];
  // Closing a socket with unread input can reset the connection and destroy output the client has
  // not read yet, so the input is drained first.
  while (waitFor(fd, POLLIN) && ::recv(fd, sink, sizeof sink, 0) > 0) {
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ERR_clear_error();
  ::close(fd);
}

}  // namespace framework::testing
