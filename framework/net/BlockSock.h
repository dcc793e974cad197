#pragma once
// TBlockSock: one IPv4 socket used in blocking mode, for TCP client connections (optionally carrying TLS) and for
// UDP datagrams. The framed connection, the local UDP messaging and the syslog output stand on it.
//
// Threads: one thread may send while another receives on the same object; SendAll and RecvAll each hold their own
// lock. Disconnect may be called from any thread: a thread blocked in a receive (or a send, or a connect) wakes and
// fails. The socket handle is only released once no thread is inside an operation on it, so a woken reader never
// touches a handle number that has been handed out again.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/threads/BaseClasses.h"
#include "base/threads/QelCriticalSection.h"
#include "framework/net/SocketErrors.h"
#include "platform/ThreadSafety.h"

namespace framework {

// What the TLS client uses besides the system's trusted certificates.
struct TlsSettings {
  // A PEM file of further trusted CA certificates (empty: the system's store only).
  std::string CAFile;
  // A PEM file with the client certificate (and its chain) to present when the server asks; empty: none.
  std::string ClientCertFile;
  // The PEM private key of the client certificate; empty: it is in ClientCertFile.
  std::string ClientKeyFile;
  // Time limit of the whole handshake.
  uint32_t HandshakeTimeoutMs = 30000;
};

class TBlockSock : public base::tCComponent {
 public:
  explicit TBlockSock(base::tCComponent* Owner = nullptr);
  ~TBlockSock() override;
  TBlockSock(const TBlockSock&) = delete;
  TBlockSock& operator=(const TBlockSock&) = delete;

  // Remote host: a dotted address or a host name, for SConnect also a list of alternatives separated by "," or
  // ";", each of which may carry ":port".
  std::string IPAddress;
  // Remote port: a service name or a decimal number.
  std::string Port;
  // Time limit of one TCP connect attempt.
  uint32_t ConnectTimeoutMs = 30000;
  // Longest wait for bytes in one receive (RecvBuf, and each RecvBuf of RecvAll), with TLS or without; 0: no limit.
  // A receive that runs out fails with error 10060 and closes the socket.
  std::atomic<uint32_t> RecvTimeoutMs{0};

  const std::string& ClassName() const { return className_; }
  // Dotted address and decimal port of the connected peer; "0.0.0.0" and "0" while no socket is open.
  std::string PeerAddress() const;
  std::string PeerPort() const;
  // The socket handle, -1 when closed.
  int Handle() const { return fd_.load(); }
  bool Connected() const { return fd_.load() != -1; }
  void SetIPAddress(const std::string& address) { IPAddress = address; }

  // Opens a TCP connection to the first entry of IPAddress that answers; raises EBlockSockError.
  void SConnect();
  // Opens a UDP socket bound to the local address and port, connected to IPAddress:Port unless noConnect is set.
  // Broadcasting and address reuse are on; an empty IPAddress is the broadcast address.
  void SConnectUDP(const std::string& localAddress, const std::string& localPort, bool noConnect = false);
  // Closes the socket (and the TLS connection on it). Safe from any thread.
  void Disconnect();

  // One receive: bytes received, 0 when the peer closed, -1 on error. Through TLS when it is on, unless raw.
  int32_t RecvBuf(void* buffer, int32_t length, bool raw = false);
  // One send: bytes sent, -1 on error. Through TLS when it is on, unless raw.
  int32_t SendBuf(const void* buffer, int32_t length, bool raw = false);
  // Receives until `length` bytes arrived or a receive gives 0 or less; returns the bytes received.
  int32_t RecvAll(void* buffer, int32_t length, bool raw = false);
  bool RecvExact(void* buffer, int32_t length, bool raw = false);
  // Sends the whole buffer; false when a send failed.
  bool SendAll(const void* buffer, int32_t length, bool raw = false);
  // RecvExact, raising EBlockSockError "SReceiveBuffer failed" when it fails.
  void SReceiveBuffer(void* buffer, int32_t length);
  // A receive would not wait: decrypted TLS bytes are waiting (records that carry none, such as the session
  // tickets of TLS 1.3, are taken in and dealt with here), or the connection has ended or failed, or (without TLS)
  // the socket is readable. Never blocks on the network.
  bool DataAvailable();

  // One text from a UDP socket, chunked texts put together; raises EUDPError on a broken chunk sequence.
  void SReceiveFromAsString(std::string& address, std::string& port, std::string& text, uint32_t waitMs);
  // SReceiveFromAsString with a wait of 5000 ms, the sender discarded.
  void SReceiveAsString(std::string& text);

  // Switches TLS on over the open TCP connection and runs the handshake. The server's certificate chain is checked
  // against the system's store (and settings.CAFile), and its name against IPAddress. Raises EBlockSockError with
  // the reason when the certificate files cannot be used or the handshake fails; the socket stays open then.
  void StartTls(const TlsSettings& settings);
  bool TlsOn() const;
  // Subject of the client certificate in use; empty when none.
  std::string ClientCertName() const;
  // Why the last handshake failed; empty after a good one.
  std::string TlsFailureText() const;

  // The TLS steps behind StartTls, RecvBuf, SendBuf and Disconnect.
  bool SSL_ClientInitLoop();
  int32_t SSL_Recv(void* buffer, int32_t length);
  int32_t SSL_Send(const void* buffer, int32_t length);
  bool SSL_ClientDone();
  void SSL_OnDisconnect();

  // This computer's IPv4 addresses joined by the separator; "0.0.0.0" when it has none.
  static std::string GetLocalIPAddresses(char separator);
  // The text of a socket error code.
  static std::string ErrorText(int code);
  // Raises EBlockSockError "Error <code> in function <name>[: <ErrorText>]".
  [[noreturn]] static void RaiseSocketError(const std::string& name, int code);

 protected:
  // Descendants pass their own class name, which starts their log lines.
  TBlockSock(base::tCComponent* Owner, std::string className);

 private:
  struct TlsState;
  class FdUse;
  friend class FdUse;

  int acquireFd();
  void releaseFd();
  void closeAfterError(int code);
  void setPeer(const std::string& address, const std::string& port);
  int32_t rawRecv(void* buffer, int32_t length);
  // rawRecv after waiting at most waitMs (0: without limit) for the socket to become readable.
  int32_t rawRecvWithin(void* buffer, int32_t length, uint32_t waitMs);
  bool tlsDataAvailable();
  int32_t rawSend(const void* buffer, int32_t length);
  bool waitReadable(uint32_t timeoutMs);
  bool flushTlsOutput();
  bool receiveText(std::string& address, std::string& port, std::string& text, uint32_t waitMs);
  void log(int level, const std::string& text) const;
  friend bool UdpSendStr(const std::string&, const std::string&, const std::string&, const std::string&,
                         std::string&, uint32_t);

  std::string className_;
  std::atomic<int> fd_{-1};
  mutable platform::Mutex fdMutex_;  // guards the fields below
  int users_ TS_GUARDED_BY(fdMutex_) = 0;
  std::vector<int> pendingClose_ TS_GUARDED_BY(fdMutex_);
  int connectingFd_ TS_GUARDED_BY(fdMutex_) = -1;
  bool connectAborted_ TS_GUARDED_BY(fdMutex_) = false;
  std::string peerAddress_ TS_GUARDED_BY(fdMutex_) = "0.0.0.0";
  std::string peerPort_ TS_GUARDED_BY(fdMutex_) = "0";

  base::tQelCriticalSection sendLock_;  // "<class name>.Send": serializes SendAll
  base::tQelCriticalSection recvLock_;  // "<class name>.Recv": serializes RecvAll
  std::unique_ptr<TlsState> tls_;
};

// The socket unit's start-up for a process: a command line that contains "-nolocks" sets the process-wide no-locks
// switch, which SocketNoLocks reads. A socket keeps its send and receive locks whatever the switch says: the frames
// of two threads must never interleave on one connection.
void SocketUnitStartup(const std::string& CommandLine);
bool SocketNoLocks();

}  // namespace framework
