/*
 * Performs one HTTP/1.0 exchange per attempt over a fresh blocking socket, until a reply is final
 * or the attempts run out. RequestHttpPage builds the request, connects, starts TLS where the URL
 * asks for it, sends, and hands the socket to receiveReply; the parsed status then decides between
 * returning, following a redirection and retrying with Basic authentication. One deadline spans
 * all attempts, and connect and handshake each get the smaller of their own limit and what is
 * left. RequestCancel is shared with the cancelling thread: its flag is atomic, while the socket
 * pointer and the waker are guarded by its mutex.
 */
#include "directory/http/HttpPage.h"

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>

#include "base/log/LogHook.h"
#include "base/sys/Base64.h"
#include "directory/http/ClientCertificate.h"
#include "framework/net/BlockSock.h"
#include "platform/Folders.h"

namespace directory {

namespace {

using Clock = std::chrono::steady_clock;
using framework::EBlockSockError;
using framework::TBlockSock;

constexpr int kPollMs = 50;
constexpr size_t kReadSize = 4096;
constexpr int kMaxAttempts = 5;

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trimmed(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

void logBs(int level, const std::string& text) { base::LogMessage(level, "BS", text); }

// Host and port of a "host[:port]" text, with a default port.
void hostAndPort(const std::string& text, const std::string& defaultPort, std::string& host, std::string& port) {
  const size_t colon = text.rfind(':');
  host = text.substr(0, colon);
  port = colon == std::string::npos || colon + 1 == text.size() ? defaultPort : text.substr(colon + 1);
}

// The TLS start-up with an optional client certificate; false when it cannot run.
bool clientInit(TBlockSock& sock, const std::string& certSubject, const HttpPageSettings& settings,
                uint32_t handshakeLimitMs) {
  framework::TlsSettings tls;
  tls.CAFile = settings.CAFile;
  tls.HandshakeTimeoutMs = handshakeLimitMs;
  // When a certificate is named but not found, no handshake is attempted: the request fails rather
  // than going out without it.
  if (!certSubject.empty()) {
    const std::string folder = settings.CertificateFolder.empty() ? ClientCertificateFolder() : settings.CertificateFolder;
    ClientCertificate cert;
    std::string error;
    switch (FindClientCertificate(folder, certSubject, cert, error)) {
      case CertLookup::FolderMissing:
        logBs(3, sock.ClassName() + ".SSL_ClientInit\tWARNING\tCertOpenSystemStore failed\t" + error);
        return false;
      case CertLookup::NotFound:
        logBs(1, sock.ClassName() + ".SSL_ClientInit\tERROR\tCertificate \"" + certSubject +
                     "\" could not be found in the store.");
        return false;
      case CertLookup::Found:
        tls.ClientCertFile = cert.CertFile;
        tls.ClientKeyFile = cert.KeyFile;
        logBs(7, sock.ClassName() + ".SSL_ClientInit\tcertificate\t" + cert.Subject);
        break;
    }
  }
  // Failures become a log line and false; the caller then raises one error for all of them, after
  // checking for a cancel, which also makes a handshake fail.
  try {
    sock.StartTls(tls);
  } catch (const std::exception& e) {
    logBs(3, sock.ClassName() + ".SSL_ClientInit\tWARNING\thandshake failed\t" + e.what());
    return false;
  }
  return true;
}

// Milliseconds left before the deadline, at least 1 (0 would mean "no limit" to the socket); 0 once it has passed.
uint32_t msLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<uint32_t>(left);
}

void checkCancel(const RequestCancel* cancel) {
  if (cancel && cancel->Cancelled()) throw EBlockSockError("Cancelled");
}

// Reads the reply until its announced length or the end of the stream. Fails with "Timeout" after timeoutMs without
// data or at the deadline, and when the stream ends before the announced length.
std::string receiveReply(TBlockSock& sock, uint32_t timeoutMs, Clock::time_point deadline,
                         const RequestCancel* cancel) {
  std::string reply;
  std::optional<size_t> expected;
  char buffer[kReadSize];
  auto last = Clock::now();
  for (;;) {
    checkCancel(cancel);
    if (!sock.Connected()) break;
    if (!sock.DataAvailable()) {
      const auto now = Clock::now();
      // The idle limit runs from the last received data, the deadline from the start of the whole
      // request, so a server that trickles bytes resets the first but not the second.
      if (now - last >= std::chrono::milliseconds(timeoutMs) || now >= deadline) throw EBlockSockError("Timeout");
      pollfd pfd{sock.Handle(), POLLIN, 0};
      ::poll(&pfd, 1, kPollMs);
      continue;
    }
    // DataAvailable says a receive will not wait; the socket's limit holds should that ever be wrong.
    const uint32_t left = msLeft(deadline);
    if (left == 0) throw EBlockSockError("Timeout");
    sock.RecvTimeoutMs = left;
    const int32_t got = sock.RecvBuf(buffer, sizeof buffer);
    if (got < 0 && framework::LastSocketError() == 10060) throw EBlockSockError("Timeout");
    if (got <= 0) break;
    reply.append(buffer, static_cast<size_t>(got));
    last = Clock::now();
    if (reply.size() > kMaxReplySize) throw EHttpPageError("HttpPage ERROR: reply larger than 16 MiB");
    // The header block may arrive in pieces, so the length is asked for again after each receive
    // until it is known.
    if (!expected) expected = ExpectedReplyLength(reply);
    if (expected && reply.size() >= *expected) {
      // Bytes past the announced length are dropped: with 120 expected and 130 received, 120
      // remain.
      reply.resize(*expected);
      break;
    }
  }
  // A cancel disconnects the socket, which can end the loop like a normal end of stream; without
  // this check a partial reply of unannounced length would pass as complete.
  checkCancel(cancel);
  if (expected && reply.size() < *expected)
    throw EHttpPageError("HttpPage ERROR: reply cut short: " + std::to_string(reply.size()) + " of " +
                         std::to_string(*expected) + " bytes");
  return reply;
}

}  // namespace

void RequestCancel::Cancel() {
  // The flag goes up before the lock is taken, so a request that registers its socket just
  // afterwards still finds the cancel at its next check.
  flag_ = true;
  platform::Lock lock(mutex_);
  if (sock_) sock_->Disconnect();
  if (wake_) wake_();
}

// A cancel that came before this registration does not call the waker, so the caller has to look
// at Cancelled() after creating the scope and before waiting.
RequestCancel::WakeScope::WakeScope(const RequestCancel* cancel, std::function<void()> wake) : cancel_(cancel) {
  if (!cancel_) return;
  platform::Lock lock(cancel_->mutex_);
  cancel_->wake_ = std::move(wake);
}

RequestCancel::WakeScope::~WakeScope() {
  if (!cancel_) return;
  platform::Lock lock(cancel_->mutex_);
  cancel_->wake_ = nullptr;
}

RequestCancel::SocketScope::SocketScope(RequestCancel* cancel, TBlockSock& sock) : cancel_(cancel) {
  if (!cancel_) return;
  platform::Lock lock(cancel_->mutex_);
  cancel_->sock_ = &sock;
}

RequestCancel::SocketScope::~SocketScope() {
  if (!cancel_) return;
  platform::Lock lock(cancel_->mutex_);
  cancel_->sock_ = nullptr;
}

std::string ClientCertificateFolder() {
  return platform::GetSpecialFolder(platform::SpecialFolder::AppData) + "/quillet/certificates";
}

std::string RequestHttpPage(const std::string& Method, std::string& Url, const std::string& Body, uint32_t Flags,
                            const std::string& User, const std::string& Password, const std::string& Cookie,
                            uint32_t TimeoutMs, const std::string& Proxy, std::string& Headers, std::string& Reply,
                            const HttpPageSettings& Settings) {
  if (Method != "POST" && Method != "GET")
    throw EHttpPageError("RequestHttpPage: aMethod must be either \"GET\" or \"POST\"!");
  CheckUrlCharacters(Method, Url);

  std::string certSubject;
  std::string password = Password;
  // A password of "cert: Ana" selects a certificate whose subject contains "Ana" and leaves the
  // Basic password empty.
  if (lower(Password.substr(0, 5)) == "cert:") {
    certSubject = trimmed(Password.substr(5));
    password.clear();
  }
  // Tests the Password argument, not the local copy, so that a certificate counts as a credential
  // too.
  const bool carriesCredentials = !User.empty() || !Password.empty() || !Cookie.empty();

  // With the default 10000 ms socket limit and a TimeoutMs of 18000 the call has 28000 ms in all;
  // after 25000 ms a new connect gets 3000, not 10000.
  const auto deadline =
      Clock::now() + std::chrono::milliseconds(Settings.DeadlineMs ? Settings.DeadlineMs
                                                                   : uint64_t{Settings.SocketTimeoutMs} + TimeoutMs);
  // What is left for one step, never more than its own limit; "Timeout" once the deadline has passed.
  auto stepLimit = [&deadline](uint32_t own) {
    const uint32_t left = msLeft(deadline);
    if (left == 0) throw EBlockSockError("Timeout");
    return std::min(own, left);
  };
  std::string pendingAuth, authDirectory;
  bool authSent = false;
  std::string status;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    Headers.clear();
    Reply.clear();
    const SplitUrl url = SplitHttpUrl(Url);
    std::string host, port;
    if (!Proxy.empty())
      hostAndPort(Proxy, "8080", host, port);
    else
      hostAndPort(url.Host, url.Tls ? "443" : "80", host, port);

    std::string request = Proxy.empty()
                              ? Method + " /" + url.Path + " HTTP/1.0\r\n"
                              : Method + " " + url.Scheme + "://" + url.Host + "/" + url.Path + " HTTP/1.0\r\n";
    // Credentials go out only for paths in the directory that issued the challenge. authSent stays
    // set, so a second 401 is returned instead of retried.
    if (!pendingAuth.empty() && PathDirectory(url.Path) == authDirectory) {
      request += pendingAuth + "\r\n";
      authSent = true;
    }
    request += "User-Agent: LUMOX/1.0 [en]\r\nHost: " + url.Host + "\r\n";
    if (Method == "GET")
      request +=
          "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\nAccept-Language: sl,en\r\n"
          "Accept-Charset: iso-8859-1,*,utf-8\r\n";
    if (!Cookie.empty()) request += "Cookie: " + Cookie + "\r\n";
    if (Method == "POST") {
      // A body opening with ten hyphens is taken as multipart. Its first line is the delimiter,
      // which is the boundary with two hyphens in front: ten hyphens and "7d" give a boundary of
      // eight hyphens and "7d".
      if (Body.compare(0, 10, "----------") == 0) {
        const std::string firstLine = Body.substr(0, Body.find_first_of("\r\n"));
        request += "Content-Type: multipart/form-data; boundary=" + firstLine.substr(2) + "\r\n";
      } else {
        request += "Content-Type: application/x-www-form-urlencoded\r\n";
      }
      request += "Content-length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body;
    } else {
      request += "\r\n";
    }

    TBlockSock sock;
    // Declared after sock, so it is destroyed first and Cancel never reaches a dead socket. The
    // check comes after registration: an earlier cancel is seen in the flag, a later one
    // disconnects the socket.
    RequestCancel::SocketScope cancelScope(Settings.Cancel, sock);
    checkCancel(Settings.Cancel);
    sock.ConnectTimeoutMs = stepLimit(Settings.SocketTimeoutMs);
    sock.IPAddress = host;
    sock.Port = port;
    try {
      sock.SConnect();
    } catch (...) {
      // A cancel closes the socket under a connect that is still waiting: the request was cancelled, not refused.
      checkCancel(Settings.Cancel);
      throw;
    }
    checkCancel(Settings.Cancel);
    if (url.Tls && !clientInit(sock, certSubject, Settings, stepLimit(Settings.SocketTimeoutMs))) {
      checkCancel(Settings.Cancel);
      throw EBlockSockError("RequestHttpPage error: SSL_ClientInit failed");
    }
    if (!sock.SendAll(request.data(), static_cast<int32_t>(request.size()))) {
      checkCancel(Settings.Cancel);
      TBlockSock::RaiseSocketError("SendAll", framework::LastSocketError());
    }
    const std::string raw = receiveReply(sock, TimeoutMs, deadline, Settings.Cancel);
    sock.Disconnect();

    ParsedReply parsed = ParseReply(raw);
    status = parsed.Status;
    Headers = parsed.Headers;
    Reply = parsed.Body;

    if (!(Flags & kHttpNoRedirect) &&
        (status == "301" || status == "302" || status == "303" || status == "305" || status == "307")) {
      const std::string location = GetHeaderValue(Headers, "Location");
      if (!location.empty()) {
        // Set before the checks below, so that the caller learns the target of a redirection that
        // is not followed.
        Url = location;
        if (lower(location.substr(0, 4)) != "http") return status;
        const SplitUrl next = SplitHttpUrl(location);
        const bool sameOrigin = next.Tls == url.Tls && lower(next.Host) == lower(url.Host);
        if ((Method == "POST" || carriesCredentials) && !sameOrigin) return status;
        if (url.Tls && !next.Tls) return status;
        // The new address comes from the server, so it has to pass the same check as the caller's
        // before it enters a request line.
        CheckUrlCharacters(Method, Url);
        continue;
      }
    }
    if (IsChunked(Headers)) Reply = DecodeChunked(Reply);
    if (status != "401" || authSent) return status;
    const std::string challenge = GetHeaderValue(Headers, "WWW-Authenticate");
    const std::string scheme = lower(challenge.substr(0, challenge.find_first_of(" \t")));
    const std::string lowered = lower(challenge);
    // Only a Basic challenge with a realm is answered; a Digest one returns the 401 to the caller.
    if (scheme != "basic" || (lowered.find(" realm=") == std::string::npos &&
                              lowered.find(",realm=") == std::string::npos))
      return status;
    pendingAuth = "Authorization: Basic " + base::Base64Encode(User + ":" + password);
    authDirectory = PathDirectory(url.Path);
  }
  // Reached when the fifth attempt still called for another: its redirection or 401 is the result,
  // and after a redirection Url names an address not yet requested.
  return status;
}

}  // namespace directory
