// TLS client on TBlockSock.
#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "framework/net/BlockSock.h"
#include "framework/net/BlockSockLog.h"
#include "framework/net/BlockSockInternal.h"
#include "platform/Clock.h"
#include "platform/ThreadSafety.h"

namespace framework {

namespace {

// Plaintext of one record at most.
constexpr int kMaxRecordData = 16384;
// A whole record with its header and protection, with room to spare.
constexpr int kRecordBuffer = 18432;
// Raw bytes read per receive while handshaking.
constexpr int kHandshakeBuffer = 0x11000;

// Two 32-bit halves give 16 hex digits at any pointer size, so 0x7F12345678 becomes
// "0000007F12345678"; with the terminator that is 17 of the 20 bytes.
std::string handleText(const void* handle) {
  auto value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
  char text[20];
  std::snprintf(text, sizeof text, "%08X%08X", static_cast<uint32_t>(value >> 32), static_cast<uint32_t>(value));
  return text;
}

// The newest OpenSSL error of this thread as text, or `fallback`.
std::string openSslError(const std::string& fallback) {
  // ERR_get_error takes the oldest entry off the thread's queue, so the last non-zero code is the
  // newest. The queue is empty afterwards, and a second call for the same failure would give the
  // fallback.
  unsigned long code = 0, last = 0;
  while ((code = ERR_get_error()) != 0) last = code;
  if (last == 0) return fallback;
  char text[256];
  ERR_error_string_n(last, text, sizeof text);
  return text;
}

// A null name gives an empty string; a subject longer than the buffer is cut at 1023 characters.
std::string nameText(X509_NAME* name) {
  if (!name) return {};
  char text[1024];
  X509_NAME_oneline(name, text, sizeof text);
  return text;
}

bool isIpLiteral(const std::string& host) {
  in_addr v4;
  in6_addr v6;
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

// Logs the start of a renegotiation; the first handshake is logged by the handshake loop itself.
void infoCallback(const SSL* ssl, int where, int) {
  // OpenSSL calls this from inside the SSL_ functions, which run with TlsState::mutex held, so
  // nothing here may take that mutex.
  if (!(where & SSL_CB_HANDSHAKE_START)) return;
  auto* name = static_cast<const std::string*>(SSL_get_app_data(ssl));
  // A peer certificate is already known only when an earlier handshake supplied it, which tells a
  // renegotiation from the first handshake. TLS 1.3 is left out because it has no renegotiation,
  // though its later handshake messages can raise the same event.
  if (name && SSL_is_init_finished(ssl) == 0 && SSL_version(ssl) < TLS1_3_VERSION && SSL_get0_peer_certificate(ssl)) {
    detail::BlockSockLog(7, *name + ".SSL_Recv\tRenegotiating hCtx=" + handleText(ssl));
  }
}

}  // namespace

// Already true while the handshake is running, since StartTls sets the flag before it enters the
// loop.
bool TBlockSock::TlsOn() const { return tls_->on.load(); }

// Returns a copy made under the lock, because release() clears the string when TLS is taken down.
std::string TBlockSock::ClientCertName() const {
  platform::Lock lock(tls_->mutex);
  return tls_->clientCertName;
}

// release() leaves this text alone, so the reason can still be read after the TLS objects are
// gone.
std::string TBlockSock::TlsFailureText() const {
  platform::Lock lock(tls_->mutex);
  return tls_->failure;
}

// Builds the context and the connection object under the mutex, then runs the handshake with the
// mutex free, because the handshake waits on the network.
void TBlockSock::StartTls(const TlsSettings& settings) {
  if (!Connected()) throw EBlockSockError("StartTls: the socket is not connected");
  // Ends any TLS session left from an earlier call; otherwise its context and connection would
  // leak when the pointers are overwritten below.
  SSL_OnDisconnect();
  const std::string host = IPAddress;
  if (host.empty()) throw EBlockSockError("StartTls: no host name to check the server certificate against");
  {
    TlsState& t = *tls_;
    platform::Lock lock(t.mutex);
    ERR_clear_error();
    // Does not return: it frees whatever has been created so far, keeps the reason for
    // TlsFailureText and throws. The release comes first so that no half-built state is left
    // behind.
    auto fail = [&t](const std::string& text) TS_REQUIRES(t.mutex) {
      t.release();
      t.failure = text;
      throw EBlockSockError(text);
    };
    t.failure.clear();
    t.ctx = SSL_CTX_new(TLS_client_method());
    if (!t.ctx) fail("StartTls: " + openSslError("cannot create the TLS context"));
    SSL_CTX_set_default_verify_paths(t.ctx);
    if (!settings.CAFile.empty() && SSL_CTX_load_verify_locations(t.ctx, settings.CAFile.c_str(), nullptr) != 1) {
      fail("StartTls: cannot load the CA file " + settings.CAFile + ": " + openSslError("unreadable"));
    }
    if (!settings.ClientCertFile.empty()) {
      // One PEM file may hold both the certificate and its key, so an empty key path falls back to
      // the certificate file.
      const std::string& keyFile = settings.ClientKeyFile.empty() ? settings.ClientCertFile : settings.ClientKeyFile;
      if (SSL_CTX_use_certificate_chain_file(t.ctx, settings.ClientCertFile.c_str()) != 1) {
        fail("StartTls: cannot load the client certificate " + settings.ClientCertFile + ": " +
             openSslError("unreadable"));
      }
      // The second call checks that the key belongs to the certificate, so a mismatched pair fails
      // here and not in the middle of the handshake.
      if (SSL_CTX_use_PrivateKey_file(t.ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
          SSL_CTX_check_private_key(t.ctx) != 1) {
        fail("StartTls: cannot use the client certificate's key " + keyFile + ": " + openSslError("unreadable"));
      }
      // The certificate is borrowed from the context and must not be freed here.
      t.clientCertName = nameText(X509_get_subject_name(SSL_CTX_get0_certificate(t.ctx)));
    }
    // A client's default mode lets the handshake go on after a failed chain check. With this mode
    // the failure makes SSL_do_handshake fail.
    SSL_CTX_set_verify(t.ctx, SSL_VERIFY_PEER, nullptr);

    t.ssl = SSL_new(t.ctx);
    if (!t.ssl) fail("StartTls: " + openSslError("cannot create the TLS connection"));
    t.input = BIO_new(BIO_s_mem());
    t.output = BIO_new(BIO_s_mem());
    // Until SSL_set_bio runs, the buffers belong to nobody else, so both are freed by hand;
    // BIO_free accepts null for the one that was not created.
    if (!t.input || !t.output) {
      BIO_free(t.input);
      BIO_free(t.output);
      t.input = t.output = nullptr;
      fail("StartTls: out of memory");
    }
    // An empty input buffer means "more to come", not the end of the stream.
    BIO_set_mem_eof_return(t.input, -1);
    // Ownership of both buffers passes to the connection object here. From now on SSL_free
    // releases them, and freeing them separately would be a double free.
    SSL_set_bio(t.ssl, t.input, t.output);
    SSL_set_connect_state(t.ssl);
    // An address is matched against the certificate's IP entries and is not sent as the server
    // name, since that TLS extension carries host names only. A host name is both sent and
    // checked.
    if (isIpLiteral(host)) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(t.ssl), host.c_str());
    } else {
      SSL_set_tlsext_host_name(t.ssl, host.c_str());
      SSL_set1_host(t.ssl, host.c_str());
    }
    // Stores a pointer, not a copy, for infoCallback. className_ is declared before tls_, so it is
    // destroyed after the connection object that refers to it.
    SSL_set_app_data(t.ssl, &className_);
    SSL_set_info_callback(t.ssl, infoCallback);
    t.handshakeTimeoutMs = settings.HandshakeTimeoutMs;
    t.on = true;
  }
  if (!SSL_ClientInitLoop()) {
    std::string reason = TlsFailureText();
    SSL_OnDisconnect();
    {
      platform::Lock lock(tls_->mutex);
      tls_->failure = reason;
    }
    throw EBlockSockError("TLS handshake failed: " + reason);
  }
}

// Alternates between letting the engine step, sending what it produced and feeding it received
// bytes, until it reports completion or failure. The mutex is dropped around the network calls, so
// the connection object must be checked again each time it is retaken.
bool TBlockSock::SSL_ClientInitLoop() {
  TlsState& t = *tls_;
  const std::string prefix = ".SSL_ClientInitLoop\t";
  auto failWith = [&](const std::string& text) {
    platform::Lock lock(t.mutex);
    t.failure = text;
    return false;
  };
  const uint32_t begin = platform::GetTickCount();
  std::vector<uint8_t> buffer(kHandshakeBuffer);
  for (;;) {
    int rc = 0, err = 0;
    bool first = false;
    std::string handle, failure;
    size_t outgoing = 0;
    {
      platform::Lock lock(t.mutex);
      if (!t.ssl) {
        t.failure = "TLS is not switched on";
        return false;
      }
      // SSL_get_error also looks at the thread's error queue, so a stale entry from an earlier
      // call would be taken for a failure of this one.
      ERR_clear_error();
      rc = SSL_do_handshake(t.ssl);
      err = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(t.ssl, rc);
      first = !t.established;
      t.established = true;
      handle = handleText(t.ssl);
      outgoing = BIO_ctrl_pending(t.output);
      // The reason is collected before the mutex is dropped. A certificate problem is preferred
      // over the general OpenSSL text because it says what was wrong with the chain or the name.
      if (rc != 1 && err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
        long verify = SSL_get_verify_result(t.ssl);
        failure = verify != X509_V_OK ? std::string("certificate verify failed: ") +
                                            X509_verify_cert_error_string(verify)
                                      : openSslError("TLS error " + std::to_string(err));
      }
    }
    if (first) log(7, prefix + "hCtx=" + handle);
    if (outgoing > 0) log(9, prefix + "Send " + std::to_string(outgoing) + " bytes");
    // Comes before the result is examined: a finished handshake may still have its last message
    // waiting in the output buffer, and a failed one an alert for the server.
    if (!flushTlsOutput()) {
      log(7, prefix + "WARNING\tsend failed");
      return failWith("send failed: " + ErrorText(LastSocketError()));
    }
    if (rc == 1) break;
    if (!failure.empty()) {
      log(7, prefix + "WARNING\tAcceptSecurityContext failed\t" + failure);
      return failWith(failure);
    }
    // The flush has emptied the output buffer, so the engine can step again without new input.
    if (err == SSL_ERROR_WANT_WRITE) continue;

    uint32_t spent = platform::TickDiff(platform::GetTickCount(), begin);
    // The limit covers the whole handshake, not one wait: with 30000 ms allowed and 12000 spent,
    // this wait gets 18000. If the socket was closed meanwhile, control goes on to the receive
    // below, which reports that instead of a time-out.
    if (spent >= t.handshakeTimeoutMs || !waitReadable(t.handshakeTimeoutMs - spent)) {
      if (Connected()) {
        log(7, prefix + "WARNING\trecv failed");
        return failWith("the handshake did not complete within " + std::to_string(t.handshakeTimeoutMs) + " ms");
      }
    }
    log(9, prefix + "Receiving...");
    // Must be raw: TLS is already marked as on, and a normal receive would go through SSL_Recv.
    int32_t n = RecvBuf(buffer.data(), static_cast<int32_t>(buffer.size()), true);
    log(9, prefix + "Received " + std::to_string(n) + " bytes");
    if (n <= 0) {
      log(7, prefix + "WARNING\trecv failed");
      return failWith(n == 0 ? "the server closed the connection during the handshake"
                             : "recv failed: " + ErrorText(LastSocketError()));
    }
    platform::Lock lock(t.mutex);
    if (!t.ssl) return false;
    BIO_write(t.input, buffer.data(), n);
  }

  std::string certName, version, cipher;
  size_t leftover = 0;
  {
    platform::Lock lock(t.mutex);
    if (!t.ssl) return false;
    t.finished = true;
    t.failure.clear();
    // Bytes received beyond the handshake stay in the input buffer, where the next SSL_read finds
    // them; they are only counted for the log.
    leftover = BIO_ctrl_pending(t.input);
    // The get1 form adds a reference, which X509_free gives back.
    if (X509* peer = SSL_get1_peer_certificate(t.ssl)) {
      certName = nameText(X509_get_subject_name(peer));
      X509_free(peer);
    }
    version = SSL_get_version(t.ssl);
    cipher = SSL_get_cipher_name(t.ssl);
  }
  if (leftover > 0) log(9, prefix + "WARNING\t" + std::to_string(leftover) + " bytes left in extradata");
  log(7, prefix + "CERT name: \t" + certName + "\tProtocol: " + version + "\tCipher: " + cipher);
  return true;
}

// Sends everything the TLS engine has produced, in order. Holds wireOut, so that records of several threads
// leave whole and in the order they were made.
bool TBlockSock::flushTlsOutput() {
  TlsState& t = *tls_;
  // Recursive, because SSL_Send already holds it when it calls here. It is taken before the state
  // mutex, and every path that needs both must keep that order.
  platform::Lock wire(t.wireOut);
  uint8_t chunk[kRecordBuffer];
  for (;;) {
    int n;
    {
      platform::Lock lock(t.mutex);
      // The session was taken down by another thread, so nothing is left to send.
      if (!t.ssl) return true;
      // Takes at most one chunk per lock, so the mutex is free during the send and a receiving
      // thread can go on. With 20000 bytes waiting, the first round takes 18432 and the second
      // 1568.
      n = BIO_read(t.output, chunk, sizeof chunk);
    }
    if (n <= 0) return true;
    for (int sent = 0; sent < n;) {
      // Raw, since these bytes are already encrypted. A send may take only part of them, so the
      // loop goes on from where it stopped.
      int32_t r = SendBuf(chunk + sent, n - sent, true);
      if (r < 0) return false;
      sent += r;
    }
  }
}

// Serves plaintext kept from an earlier record first, then decrypts, reading from the socket only
// when the engine has too little input. Like a plain receive it may return fewer bytes than asked;
// RecvAll does the collecting.
int32_t TBlockSock::SSL_Recv(void* buffer, int32_t length) {
  TlsState& t = *tls_;
  if (length <= 0) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  {
    platform::Lock lock(t.mutex);
    if (!t.ssl) {
      SetLastSocketError(10057);
      return -1;
    }
    if (t.decryptedPos < t.decrypted.size()) {
      size_t n = std::min(static_cast<size_t>(length), t.decrypted.size() - t.decryptedPos);
      std::memcpy(out, t.decrypted.data() + t.decryptedPos, n);
      t.decryptedPos += n;
      // Emptied once it is used up, so that the size and position test above sends the next call
      // to the engine.
      if (t.decryptedPos == t.decrypted.size()) {
        t.decrypted.clear();
        t.decryptedPos = 0;
      }
      return static_cast<int32_t>(n);
    }
  }
  std::vector<uint8_t> plain(kMaxRecordData);
  std::vector<uint8_t> raw(kRecordBuffer);
  // The receive time-out counts for the whole call: records without application data (session tickets, key
  // updates) or a record that arrives a byte at a time do not start it again.
  const uint32_t limit = RecvTimeoutMs.load();
  const uint32_t begin = platform::GetTickCount();
  for (;;) {
    int n = 0, err = 0;
    int32_t delivered = 0;
    std::string failure;
    {
      platform::Lock lock(t.mutex);
      if (!t.ssl) return 0;
      ERR_clear_error();
      n = SSL_read(t.ssl, plain.data(), kMaxRecordData);
      if (n > 0) {
        // A record is decrypted whole even when the caller wants less. With 5000 bytes decrypted
        // and a length of 2000, 2000 are delivered and 3000 kept; the next two calls return 2000
        // and 1000.
        delivered = std::min(n, length);
        std::memcpy(out, plain.data(), static_cast<size_t>(delivered));
        t.decrypted.assign(plain.begin() + delivered, plain.begin() + n);
        t.decryptedPos = 0;
      } else {
        err = SSL_get_error(t.ssl, n);
        if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE && err != SSL_ERROR_ZERO_RETURN) {
          failure = openSslError("TLS error " + std::to_string(err)) + " hCtx=" + handleText(t.ssl);
        }
      }
    }
    // Handshake messages the read produced (a renegotiation, a key update) go out before anything else.
    if (!flushTlsOutput()) return -1;
    if (n > 0) return delivered;
    // The peer sent its close alert, reported like a closed TCP connection.
    if (err == SSL_ERROR_ZERO_RETURN) return 0;
    if (!failure.empty()) {
      log(7, ".SSL_Recv\tWARNING\t" + failure);
      SetLastSocketError(10053);
      return -1;
    }
    if (err == SSL_ERROR_WANT_WRITE) continue;
    uint32_t wait = 0;
    if (limit > 0) {
      const uint32_t spent = platform::TickDiff(platform::GetTickCount(), begin);
      if (spent >= limit) {
        SetLastSocketError(10060);
        return -1;
      }
      // At least 1 here, because a spent limit has returned above. That matters since
      // rawRecvWithin takes 0 as no limit, which is what an unset limit passes on purpose.
      wait = limit - spent;
    }
    int32_t r = rawRecvWithin(raw.data(), static_cast<int32_t>(raw.size()), wait);
    if (r <= 0) return r;
    platform::Lock lock(t.mutex);
    // Another thread may have disconnected during the wait; the call then ends as if the peer had
    // closed.
    if (!t.ssl) return 0;
    BIO_write(t.input, raw.data(), r);
  }
}

int32_t TBlockSock::SSL_Send(const void* buffer, int32_t length) {
  TlsState& t = *tls_;
  const auto* in = static_cast<const uint8_t*>(buffer);
  for (int32_t offset = 0; offset < length;) {
    // A length of 40000 goes out as 16384, 16384 and 7232 bytes. wireOut is released between
    // pieces, so keeping a whole message together is up to the caller's lock, as in SendAll.
    int piece = std::min<int32_t>(kMaxRecordData, length - offset);
    // One record per piece; wireOut keeps it together with what is already waiting to go out.
    platform::Lock wire(t.wireOut);
    std::string failure;
    {
      platform::Lock lock(t.mutex);
      if (!t.ssl) {
        SetLastSocketError(10057);
        return -1;
      }
      ERR_clear_error();
      // The memory buffer grows as needed, so a working connection takes the whole piece at once;
      // any other result is treated as a failure.
      int written = SSL_write(t.ssl, in + offset, piece);
      if (written != piece) failure = openSslError("TLS error " + std::to_string(SSL_get_error(t.ssl, written)));
    }
    if (!failure.empty()) {
      log(7, ".SSL_Send\tWARNING\tencrypt failed\t" + failure);
      SetLastSocketError(10053);
      return -1;
    }
    if (!flushTlsOutput()) {
      log(7, ".SSL_Send\tWARNING\tSendData failed");
      return -1;
    }
    offset += piece;
  }
  // The result is the full length or -1, never a partial count. After -1, earlier pieces may
  // already have been sent.
  return length;
}

bool TBlockSock::tlsDataAvailable() {
  TlsState& t = *tls_;
  std::vector<uint8_t> raw;
  for (;;) {
    int n = 0, err = 0;
    {
      platform::Lock lock(t.mutex);
      if (!t.ssl) return false;
      if (t.decryptedPos < t.decrypted.size()) return true;
      ERR_clear_error();
      // Decrypts straight into the store that SSL_Recv serves first, so looking for data loses
      // none of it. The test above guarantees that the store holds nothing unread when it is
      // overwritten.
      t.decrypted.resize(kMaxRecordData);
      t.decryptedPos = 0;
      n = SSL_read(t.ssl, t.decrypted.data(), kMaxRecordData);
      // Cut to what was really read; otherwise the unused rest of the buffer would be handed out
      // as received data.
      t.decrypted.resize(n > 0 ? static_cast<size_t>(n) : 0);
      if (n <= 0) err = SSL_get_error(t.ssl, n);
    }
    // What the read produced (the answer to a key update) goes out before anything else.
    if (!flushTlsOutput()) return true;
    if (n > 0) return true;
    // The end of the stream or a failure: the next receive reports it at once.
    if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) return true;
    if (err == SSL_ERROR_WANT_WRITE) continue;
    // The engine needs more bytes: take what the socket holds now, without waiting.
    ssize_t got;
    {
      // Keeps the handle from being closed and its number reused during the receive. The scope
      // ends before the state mutex is taken.
      FdUse use(*this);
      if (use.fd() == -1) return false;
      raw.resize(kRecordBuffer);
      do {
        got = ::recv(use.fd(), raw.data(), raw.size(), MSG_DONTWAIT);
      } while (got < 0 && errno == EINTR);
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (got <= 0) {
      // Kept for the next receive, which then sees the end or the error itself.
      return true;
    }
    platform::Lock lock(t.mutex);
    if (!t.ssl) return false;
    BIO_write(t.input, raw.data(), static_cast<int>(got));
  }
}

// Sends the close alert for a completed session. False means that it was not sent in full;
// SSL_OnDisconnect ignores the result.
bool TBlockSock::SSL_ClientDone() {
  TlsState& t = *tls_;
  if (!t.on.load()) return true;
  // Best effort and never blocking: the close alert is only sent when no other thread is sending a record, and
  // only as far as the socket takes it at once.
  if (!t.wireOut.try_lock()) return false;
  platform::Lock wire(t.wireOut, std::adopt_lock);
  std::vector<uint8_t> token;
  std::string handle;
  {
    platform::Lock lock(t.mutex);
    // Without a completed handshake there is no session to close. Clearing the flag below makes a
    // second call do nothing.
    if (!t.ssl || !t.finished) return true;
    t.finished = false;
    ERR_clear_error();
    // Only writes the alert into the output buffer; the peer's answer is not waited for.
    SSL_shutdown(t.ssl);
    handle = handleText(t.ssl);
    token.resize(BIO_ctrl_pending(t.output));
    if (!token.empty()) BIO_read(t.output, token.data(), static_cast<int>(token.size()));
  }
  if (token.empty()) return true;
  bool sent = false;
  {
    FdUse use(*this);
    if (use.fd() != -1) {
      // Calls the system directly because SendBuf might block, and a disconnect must not hang on a
      // peer that has stopped reading.
      sent = ::send(use.fd(), token.data(), token.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
             static_cast<ssize_t>(token.size());
    }
  }
  log(7, ".SSL_ClientDone\thCtx=" + handle);
  return sent;
}

void TBlockSock::SSL_OnDisconnect() {
  // Has to run before the release, since the alert is made with the connection object.
  SSL_ClientDone();
  TlsState& t = *tls_;
  // Waits until a thread that is sending records has finished, then takes the mutex, in the same
  // order as SSL_Send and flushTlsOutput; the reverse order could deadlock with them.
  platform::Lock wire(t.wireOut);
  platform::Lock lock(t.mutex);
  t.on = false;
  if (t.ssl) log(7, ".SSL_OnDisconnect\tdeleting hCtx=" + handleText(t.ssl));
  if (t.ctx) log(7, ".SSL_OnDisconnect\tdeleting hCred=" + handleText(t.ctx));
  // Threads coming back from a network wait find a null connection object under the mutex and
  // leave.
  t.release();
}

}  // namespace framework
