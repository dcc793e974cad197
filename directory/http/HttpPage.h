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
#include <string>

#include "directory/http/HttpReply.h"

namespace directory {

// Flags of RequestHttpPage.
constexpr uint32_t kHttpNoRedirect = 1;  // return a redirection instead of following it
constexpr uint32_t kHttpTlsOption = 2;   // the TLS option; verification stays on whatever it says

struct HttpPageSettings {
  // Further trusted CA certificates (PEM) besides the system's; the certificate and host name are always checked.
  std::string CAFile;
  // Where client certificates named by "cert:<subject>" are looked up; empty: ClientCertificateFolder().
  std::string CertificateFolder;
  // Set from another thread to end a waiting request at its next poll (it then fails with "Cancelled").
  const std::atomic<bool>* Cancel = nullptr;
};

// "<per-user application data>/quillet/certificates": PEM certificates with their keys (in the same file or in a
// ".key" file of the same name).
std::string ClientCertificateFolder();

// Up to five attempts (redirections and one Basic authentication retry). Url is updated to the last address used;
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
