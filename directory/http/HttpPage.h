#pragma once
// RequestHttpPage: the plug-in's own HTTP/1.0 client on the framework's blocking socket with TLS. It is the second
// way of sending a directory request when the HTTP component fails: GET or POST, an HTTP proxy, Basic
// authentication, a client certificate from the user's certificate folder, a cookie, redirections and chunked
// replies.
//
// Every failure raises: EHttpPageError for a request that cannot be made, framework::EBlockSockError for the
// network ("Timeout", "RequestHttpPage error: SSL_ClientInit failed", connect errors).
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "directory/http/HttpReply.h"
#include "platform/ThreadSafety.h"

namespace framework {
class TBlockSock;
}

namespace directory {

// Ends a running request from another thread: its waits see the flag at their next poll, and the socket it uses
// is disconnected, which wakes a connect, a TLS handshake, a send or a receive at once; a request that waits in a
// loop of its own names a waker, which Cancel calls. One object serves one request at a time; Reset makes it ready
// for the next.
class RequestCancel {
 public:
  void Cancel() TS_EXCLUDES(mutex_);
  bool Cancelled() const { return flag_.load(); }
  void Reset() { flag_ = false; }

  // Names the socket of the running request for the scope's lifetime.
  class SocketScope {
   public:
    SocketScope(RequestCancel* cancel, framework::TBlockSock& sock);
    ~SocketScope();
    SocketScope(const SocketScope&) = delete;
    SocketScope& operator=(const SocketScope&) = delete;

   private:
    RequestCancel* cancel_;
  };

  // Names the function that wakes the running request's wait for the scope's lifetime. Cancel calls it under
  // the cancel's lock, so it must not block; once the scope has ended it is never called again.
  class WakeScope {
   public:
    WakeScope(const RequestCancel* cancel, std::function<void()> wake);
    ~WakeScope();
    WakeScope(const WakeScope&) = delete;
    WakeScope& operator=(const WakeScope&) = delete;

   private:
    const RequestCancel* cancel_;
  };

 private:
  mutable platform::Mutex mutex_;
  std::atomic<bool> flag_{false};
  framework::TBlockSock* sock_ TS_GUARDED_BY(mutex_) = nullptr;
  mutable std::function<void()> wake_ TS_GUARDED_BY(mutex_);
};

// Flags of RequestHttpPage.
constexpr uint32_t kHttpNoRedirect = 1;  // return a redirection instead of following it
constexpr uint32_t kHttpTlsOption = 2;   // the TLS option; verification stays on whatever it says

// The socket's own time-out: the connect and the TLS handshake each end within it.
constexpr uint32_t kHttpSocketTimeoutMs = 10000;

struct HttpPageSettings {
  // Further trusted CA certificates (PEM) besides the system's; the certificate and host name are always checked.
  std::string CAFile;
  // Where client certificates named by "cert:<subject>" are looked up; empty: ClientCertificateFolder().
  std::string CertificateFolder;
  // Cancelled from another thread to end the request (it then fails with "Cancelled").
  RequestCancel* Cancel = nullptr;
  // Limit of the connect and of the TLS handshake.
  uint32_t SocketTimeoutMs = kHttpSocketTimeoutMs;
  // Limit of the whole call, every attempt, connect, handshake and receive included; 0: SocketTimeoutMs plus
  // TimeoutMs. A call that reaches it fails with "Timeout".
  uint32_t DeadlineMs = 0;
};

// "<per-user application data>/quillet/certificates": PEM certificates with their keys (in the same file or in a
// ".key" file of the same name).
std::string ClientCertificateFolder();

// Up to five attempts (redirections and one Basic authentication retry). A reply that ends before the length its
// Content-Length announces fails with EHttpPageError: a body cut short is never taken for the whole reply. Url is updated to the last address used;
// Headers and Reply receive the reply's header block and (decoded) body. Returns the reply's status text.
// A redirection is never followed from https to http, and one of a POST or of a request carrying credentials (user,
// password, certificate or cookie) only to the same scheme and host; a redirection not followed is returned as it
// came, with Url set to its location.
std::string RequestHttpPage(const std::string& Method, std::string& Url, const std::string& Body, uint32_t Flags,
                            const std::string& User, const std::string& Password, const std::string& Cookie,
                            uint32_t TimeoutMs, const std::string& Proxy, std::string& Headers, std::string& Reply,
                            const HttpPageSettings& Settings = {});

inline std::string RequestHttpPagePost(std::string& Url, const std::string& Body, uint32_t Flags,
                                       const std::string& User, const std::string& Password,
                                       const std::string& Cookie, uint32_t TimeoutMs, const std::string& Proxy,
                                       std::string& Headers, std::string& Reply,
                                       const HttpPageSettings& Settings = {}) {
  return RequestHttpPage("POST", Url, Body, Flags, User, Password, Cookie, TimeoutMs, Proxy, Headers, Reply,
                         Settings);
}

}  // namespace directory
