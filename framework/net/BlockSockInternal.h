#pragma once
// Internals of TBlockSock shared by its source files: the use count of the handle and the TLS state.
//
// The TLS engine works on two memory buffers: received records are written into `input` by our own raw receives,
// and records it produces are taken from `output` and sent with our own raw sends. So the socket keeps its
// blocking receives, its locks and its error rule, and the TLS object itself never blocks.
#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "framework/net/BlockSock.h"
#include "platform/ThreadSafety.h"

namespace framework {

// Marks a thread as inside an operation on the socket handle for the duration of a scope; the handle is not
// closed (and so its number not reused) while any thread is inside.
class TBlockSock::FdUse {
 public:
  explicit FdUse(TBlockSock& sock) : sock_(sock), fd_(sock.acquireFd()) {}
  ~FdUse() {
    if (fd_ != -1) sock_.releaseFd();
  }
  FdUse(const FdUse&) = delete;
  FdUse& operator=(const FdUse&) = delete;
  int fd() const { return fd_; }

 private:
  TBlockSock& sock_;
  int fd_;
};

struct TBlockSock::TlsState {
  platform::Mutex mutex;    // guards everything below; never held while waiting on the network
  platform::RecursiveMutex wireOut;  // orders taking bytes from `output` and sending them
  std::atomic<bool> on{false};
  bool established TS_GUARDED_BY(mutex) = false;  // the first handshake step has run
  bool finished TS_GUARDED_BY(mutex) = false;     // the handshake completed
  SSL_CTX* ctx TS_GUARDED_BY(mutex) = nullptr;
  SSL* ssl TS_GUARDED_BY(mutex) = nullptr;
  BIO* input TS_GUARDED_BY(mutex) = nullptr;   // owned by ssl
  BIO* output TS_GUARDED_BY(mutex) = nullptr;  // owned by ssl
  std::string clientCertName TS_GUARDED_BY(mutex);
  std::string failure TS_GUARDED_BY(mutex);
  std::atomic<uint32_t> handshakeTimeoutMs{30000};  // set by StartTls, read by the handshake without the lock
  std::vector<uint8_t> decrypted TS_GUARDED_BY(mutex);  // plaintext that did not fit the caller's buffer
  size_t decryptedPos TS_GUARDED_BY(mutex) = 0;

  ~TlsState() { release(); }

  void release() TS_REQUIRES(mutex) {
    if (ssl) SSL_free(ssl);
    if (ctx) SSL_CTX_free(ctx);
    ssl = nullptr;
    ctx = nullptr;
    input = output = nullptr;
    established = finished = false;
    decrypted.clear();
    decryptedPos = 0;
    clientCertName.clear();
  }
};

}  // namespace framework
