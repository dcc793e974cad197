/*
 * Drives the TLS side of TBlockSock against TlsTestServer, whose callback scripts what the server
 * does after the handshake. The usual path is a plain TCP connect, StartTls with settings that
 * trust the test CA, then data through the same send and receive calls as without TLS. The tests
 * cover certificate checks, the handshake and its time limit, how records map to sends and
 * receives, renegotiation, and use from two threads. What the server gathers in plain variables is
 * read only after server.join.
 */
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/log/LogHook.h"
#include "framework/net/BlockSock.h"
#include "framework/net/tests/LoopbackListener.h"
#include "framework/net/tests/TlsTestServer.h"
#include "testsupport/WaitUntil.h"

namespace framework {
namespace {

using testing::TestPki;
using testing::TlsServerOptions;
using testing::TlsSession;
using testing::TlsTestServer;
using namespace std::chrono_literals;

// Its certificate is accepted both for the loopback address and for the name localhost, provided
// that the client trusts the test CA.
TlsServerOptions goodServer() {
  const TestPki& pki = TestPki::Get();
  TlsServerOptions options;
  options.cert = pki.serverCert;
  options.key = pki.serverKey;
  return options;
}

// Without this CAFile the same server is refused, as the second case of the refusal test shows.
TlsSettings trustingTestCa() {
  TlsSettings settings;
  settings.CAFile = TestPki::Get().caCert;
  return settings;
}

// Opens plain TCP only; StartTls stays a separate step so that tests can vary its settings. The
// host matters beyond finding the server, since the certificate is checked against it.
void connect(TBlockSock& sock, const std::string& host, const TlsTestServer& server) {
  sock.IPAddress = host;
  sock.Port = server.portText();
  sock.SConnect();
}

// The server answers "ping" with "pong".
void pong(TlsSession& session) {
  std::string request;
  if (session.readExactly(4, request) && request == "ping") session.write("pong");
}

// A failed ASSERT leaves only this helper; the calling test goes on.
void expectPingPong(TBlockSock& sock) {
  ASSERT_TRUE(sock.SendAll("ping", 4));
  char answer[4];
  ASSERT_TRUE(sock.RecvExact(answer, 4));
  EXPECT_EQ(std::string(answer, 4), "pong");
}

TEST(BlockSockTls, TrustedServerConnectsByAddressOrName) {
  // Certificate checks match an address and a name by different rules, so both are tried.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    TlsTestServer server(goodServer(), pong);
    TBlockSock sock;
    connect(sock, host, server);
    sock.StartTls(trustingTestCa());
    EXPECT_TRUE(sock.TlsOn());
    EXPECT_EQ(sock.TlsFailureText(), "");
    expectPingPong(sock);
  }
}

// The hook is a plain function pointer that cannot capture, so its lines go to globals. The mutex
// covers lines logged from more than one thread.
std::mutex gLogMutex;
std::vector<std::string> gLogLines;

extern "C" int32_t captureLog(int32_t level, const char* module, const char* text, uint32_t) {
  std::lock_guard lock(gLogMutex);
  // Joining level, module and text lets one prefix comparison check all three.
  gLogLines.push_back(std::to_string(level) + "|" + module + "|" + text);
  return 0;
}

TEST(BlockSockTls, HandshakeIsLoggedUnderTheSocketModule) {
  base::LogHookFn previous = base::LogHook.exchange(captureLog);
  {
    // This scope must end before the former hook is put back: the last two lines looked for below
    // come from the disconnect and the destructor.
    TlsTestServer server(goodServer(), pong);
    TBlockSock sock;
    connect(sock, "127.0.0.1", server);
    sock.StartTls(trustingTestCa());
    expectPingPong(sock);
  }
  base::LogHook = previous;
  std::lock_guard lock(gLogMutex);
  auto logged = [](const std::string& start) {
    // Searching backwards from position 0 matches at the start only, so changing values, such as
    // the one after "hCtx=", need not be known.
    return std::any_of(gLogLines.begin(), gLogLines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
  };
  EXPECT_TRUE(logged("9|BS|TBlockSock.Create\tin\t"));
  EXPECT_TRUE(logged("7|BS|TBlockSock.SSL_ClientInitLoop\thCtx="));
  EXPECT_TRUE(logged("7|BS|TBlockSock.SSL_ClientInitLoop\tCERT name: \t/CN=localhost\tProtocol: TLSv1.3"));
  EXPECT_TRUE(logged("7|BS|TBlockSock.SSL_OnDisconnect\tdeleting hCtx="));
  EXPECT_TRUE(logged("9|BS|TBlockSock.Destroy\tout"));
}

TEST(BlockSockTls, UntrustedOrMisnamedServersAreRefused) {
  const TestPki& pki = TestPki::Get();
  struct Case {
    std::string cert, key, host;
    bool trustTestCa;
    std::string reason;
  };
  // In turn: a trusted issuer but a certificate for another host, the right certificate without
  // the test CA, and a certificate the test CA did not issue. The last two fail for the same
  // reason, as no trusted issuer is found.
  const Case cases[] = {
      {pki.otherHostCert, pki.otherHostKey, "127.0.0.1", true, "IP address mismatch"},
      {pki.serverCert, pki.serverKey, "127.0.0.1", false, "unable to get local issuer certificate"},
      {pki.strangerCert, pki.strangerKey, "127.0.0.1", true, "unable to get local issuer certificate"},
  };
  for (const Case& c : cases) {
    TlsServerOptions options;
    options.cert = c.cert;
    options.key = c.key;
    TlsTestServer server(options, nullptr);
    TBlockSock sock;
    connect(sock, c.host, server);
    try {
      sock.StartTls(c.trustTestCa ? trustingTestCa() : TlsSettings{});
      ADD_FAILURE() << "accepted " << c.cert;
    } catch (const EBlockSockError& e) {
      EXPECT_NE(std::string(e.what()).find("certificate verify failed: " + c.reason), std::string::npos) << e.what();
    }
    EXPECT_FALSE(sock.TlsOn());
    // The reason can still be read after StartTls has thrown.
    EXPECT_NE(sock.TlsFailureText().find(c.reason), std::string::npos);
    // Disconnecting before the join lets a server that still waits for handshake bytes see the end
    // of the connection.
    sock.Disconnect();
    server.join();
    EXPECT_FALSE(server.handshakeOk());
  }
}

TEST(BlockSockTls, MisnamedServerIsRefusedByHostName) {
  const TestPki& pki = TestPki::Get();
  TlsServerOptions options;
  options.cert = pki.otherHostCert;
  options.key = pki.otherHostKey;
  TlsTestServer server(options, nullptr);
  TBlockSock sock;
  connect(sock, "localhost", server);
  EXPECT_THROW(sock.StartTls(trustingTestCa()), EBlockSockError);
  // A name gives another reason than an address does: "hostname mismatch" instead of "IP address
  // mismatch".
  EXPECT_NE(sock.TlsFailureText().find("hostname mismatch"), std::string::npos) << sock.TlsFailureText();
}

TEST(BlockSockTls, ClientCertificateIsPresentedWhenSet) {
  const TestPki& pki = TestPki::Get();
  for (bool withCertificate : {true, false}) {
    TlsServerOptions options = goodServer();
    // The server asks for a certificate but does not insist: the second round sends none, and its
    // handshake succeeds too.
    options.requestClientCert = true;
    TlsTestServer server(options, pong);
    {
      TBlockSock sock;
      connect(sock, "127.0.0.1", server);
      TlsSettings settings = trustingTestCa();
      if (withCertificate) {
        settings.ClientCertFile = pki.clientCert;
        settings.ClientKeyFile = pki.clientKey;
      }
      sock.StartTls(settings);
      EXPECT_EQ(sock.ClientCertName(), withCertificate ? "/CN=quillet-test-client" : "");
      expectPingPong(sock);
    }
    // The server's findings are read once it has finished.
    server.join();
    EXPECT_TRUE(server.handshakeOk());
    EXPECT_EQ(server.clientSubject(), withCertificate ? "/CN=quillet-test-client" : "");
  }
}

TEST(BlockSockTls, UnusableCertificateFilesAreReported) {
  const TestPki& pki = TestPki::Get();
  struct Case {
    TlsSettings settings;
    std::string message;
  };
  // Each row gets one step further: no CA file, then a good CA but no client certificate, then a
  // good certificate with a key that belongs to the server's.
  const Case cases[] = {
      {{pki.dir + "/missing.pem", "", "", 30000}, "StartTls: cannot load the CA file"},
      {{pki.caCert, pki.dir + "/missing.pem", "", 30000}, "StartTls: cannot load the client certificate"},
      {{pki.caCert, pki.clientCert, pki.serverKey, 30000}, "StartTls: cannot use the client certificate's key"},
  };
  for (const Case& c : cases) {
    TlsTestServer server(goodServer(), nullptr);
    TBlockSock sock;
    connect(sock, "127.0.0.1", server);
    try {
      sock.StartTls(c.settings);
      ADD_FAILURE() << "accepted " << c.message;
    } catch (const EBlockSockError& e) {
      // Only the beginning is compared; the text may go on with details.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
    EXPECT_FALSE(sock.TlsOn());
  }
}

TEST(BlockSockTls, HandshakeArrivingOneByteAtATimeCompletes) {
  TlsServerOptions options = goodServer();
  // A read may now end anywhere inside a record, so the handshake has to keep partial input and
  // wait for more.
  options.oneBytePerWrite = true;
  TlsTestServer server(options, pong);
  TBlockSock sock;
  connect(sock, "127.0.0.1", server);
  sock.StartTls(trustingTestCa());
  expectPingPong(sock);
}

TEST(BlockSockTls, HandshakeGivesUpAfterItsTimeLimit) {
  // A listener whose connection is never answered.
  testing::LoopbackListener silent;
  TBlockSock sock;
  sock.IPAddress = "127.0.0.1";
  sock.Port = silent.portText();
  // The kernel completes the TCP connect through the backlog without an accept, so only the
  // handshake is left waiting.
  sock.SConnect();
  TlsSettings settings = trustingTestCa();
  settings.HandshakeTimeoutMs = 200;
  EXPECT_THROW(sock.StartTls(settings), EBlockSockError);
  EXPECT_NE(sock.TlsFailureText().find("did not complete within 200 ms"), std::string::npos) << sock.TlsFailureText();
  // Running out of time fails StartTls but leaves the TCP connection open.
  EXPECT_TRUE(sock.Connected());
}

TEST(BlockSockTls, DataArrivingWithTheLastHandshakeFlightIsDelivered) {
  TlsServerOptions options = goodServer();
  // In a full TLS 1.2 handshake the server speaks last, so application data can follow right
  // behind its final message. In TLS 1.3 the client speaks last.
  options.maxVersion = TLS1_2_VERSION;
  options.holdLastFlight = true;
  TlsTestServer server(options, [](TlsSession& session) { session.write("early words"); });
  TBlockSock sock;
  connect(sock, "127.0.0.1", server);
  sock.StartTls(trustingTestCa());
  // The words may have left the kernel together with the handshake bytes, so DataAvailable must
  // also count what the TLS side already holds.
  EXPECT_TRUE(testsupport::waitUntil([&] { return sock.DataAvailable(); }, 20s));
  char text[64];
  int32_t n = sock.RecvBuf(text, sizeof text);
  ASSERT_EQ(n, 11);
  EXPECT_EQ(std::string(text, 11), "early words");
}

TEST(BlockSockTls, RecordLargerThanTheBufferIsHandedOutInPieces) {
  const std::string record(1000, 'r');
  TlsTestServer server(goodServer(), [&](TlsSession& session) {
    session.write(record);
    ::shutdown(session.fd(), SHUT_WR);
  });
  TBlockSock sock;
  connect(sock, "127.0.0.1", server);
  sock.StartTls(trustingTestCa());
  char buffer[300];
  // The whole 1000-byte record has to arrive before it can be decrypted. This call hands out 300
  // bytes and keeps 700, which follow as 300, 300 and 100.
  ASSERT_EQ(sock.RecvBuf(buffer, 300), 300);
  // The peer has finished sending: what follows can only come from what the first receive kept.
  ASSERT_TRUE(testsupport::waitUntil([&] {
    // POLLRDHUP reports that the peer has shut its sending side; POLLIN could not tell that from
    // unread data.
    pollfd p{sock.Handle(), POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLRDHUP);
  }, 20s));
  EXPECT_TRUE(sock.DataAvailable());
  EXPECT_EQ(sock.RecvBuf(buffer, 300), 300);
  EXPECT_EQ(sock.RecvBuf(buffer, 300), 300);
  EXPECT_EQ(sock.RecvBuf(buffer, 300), 100);
  EXPECT_EQ(std::string(buffer, 100), std::string(100, 'r'));
  EXPECT_EQ(sock.RecvBuf(buffer, 300), 0);
  EXPECT_FALSE(sock.Connected());
}

TEST(BlockSockTls, LongSendGoesOutOneRecordPerMaximumPiece) {
  std::vector<size_t> records;
  TlsTestServer server(goodServer(), [&](TlsSession& session) {
    size_t total = 0;
    while (total < 40000) {
      auto record = session.readRecord();
      if (!record) return;
      records.push_back(record->size());
      total += record->size();
    }
  });
  TBlockSock sock;
  connect(sock, "127.0.0.1", server);
  sock.StartTls(trustingTestCa());
  std::string data(40000, 'd');
  ASSERT_TRUE(sock.SendAll(data.data(), static_cast<int32_t>(data.size())));
  sock.Disconnect();
  server.join();
  // A TLS record carries at most 16384 bytes of data, so 40000 splits into 16384 + 16384 + 7232.
  EXPECT_EQ(records, (std::vector<size_t>{16384, 16384, 7232}));
}

TEST(BlockSockTls, CloseAlertEndsTheConnection) {
  TlsTestServer server(goodServer(), [](TlsSession& session) {
    session.write("last");
    session.closeNotify();
  });
  TBlockSock sock;
  connect(sock, "127.0.0.1", server);
  sock.StartTls(trustingTestCa());
  char buffer[16];
  ASSERT_EQ(sock.RecvBuf(buffer, sizeof buffer), 4);
  // The close alert counts as the end of the stream: the receive gives 0, and both TLS and the
  // connection are down afterwards.
  EXPECT_EQ(sock.RecvBuf(buffer, sizeof buffer), 0);
  EXPECT_FALSE(sock.Connected());
  EXPECT_FALSE(sock.TlsOn());
}

TEST(BlockSockTls, RenegotiationRunsInsideAReceive) {
  TlsServerOptions options = goodServer();
  // TLS 1.3 has no renegotiation, so the version is capped.
  options.maxVersion = TLS1_2_VERSION;
  std::atomic<bool> renegotiated{false};
  TlsTestServer server(options, [&](TlsSession& session) {
    session.write("before");
    // On the server, this handshake call only sends the hello request and returns; the new
    // handshake itself waits for the client's answer.
    if (SSL_renegotiate(session.ssl()) != 1 || SSL_do_handshake(session.ssl()) != 1 || !session.flush()) return;
    // The client answers the hello request inside its next receive; the reads here run the new handshake.
    char byte;
    while (SSL_renegotiate_pending(session.ssl())) {
      // Peeking runs the handshake without consuming data. The client sends no data here, so
      // WANT_READ is the normal outcome and other errors end the session.
      int r = SSL_peek(session.ssl(), &byte, 1);
      session.flush();
      if (r <= 0 && SSL_get_error(session.ssl(), r) != SSL_ERROR_WANT_READ) return;
      // Asks again whether the handshake is pending, because the peek may just have finished it.
      // The client then sends nothing more, and another fill would wait in vain.
      if (SSL_renegotiate_pending(session.ssl()) && !session.fill()) return;
    }
    // Set before "after" goes out, so the client cannot check the flag too early.
    renegotiated = true;
    session.write("after");
  });
  TBlockSock sock;
  connect(sock, "127.0.0.1", server);
  sock.StartTls(trustingTestCa());
  char buffer[16];
  ASSERT_TRUE(sock.RecvExact(buffer, 6));
  EXPECT_EQ(std::string(buffer, 6), "before");
  ASSERT_TRUE(sock.RecvExact(buffer, 5));
  EXPECT_EQ(std::string(buffer, 5), "after");
  EXPECT_TRUE(renegotiated);
}

TEST(BlockSockTls, SendAndReceiveRunOnTwoThreadsAtOnce) {
  constexpr size_t kTotal = 2 * 1024 * 1024;
  TlsTestServer server(goodServer(), [](TlsSession& session) {
    size_t echoed = 0;
    while (echoed < kTotal) {
      auto record = session.readRecord();
      // Echoing record by record makes data flow both ways while the client is still writing.
      if (!record || !session.write(*record)) return;
      echoed += record->size();
    }
  });
  TBlockSock sock;
  connect(sock, "127.0.0.1", server);
  sock.StartTls(trustingTestCa());
  std::string sent(kTotal, '\0');
  // The pattern repeats every 251 bytes, and 5000 is no multiple of that, so a lost or doubled
  // piece would shift it and show.
  for (size_t i = 0; i < kTotal; ++i) sent[i] = static_cast<char>(i * 31 % 251);
  std::thread writer([&] {
    for (size_t at = 0; at < kTotal; at += 5000) {
      // 2097152 bytes make 419 pieces of 5000 and a last one of 2152.
      int32_t n = static_cast<int32_t>(std::min<size_t>(5000, kTotal - at));
      if (!sock.SendAll(sent.data() + at, n)) return;
    }
  });
  std::string received(kTotal, '\0');
  // Must run alongside the writer: if nobody read the echoes, full buffers could stall the server
  // and then the writer.
  bool complete = sock.RecvExact(received.data(), static_cast<int32_t>(kTotal));
  writer.join();
  ASSERT_TRUE(complete);
  // Comparing inside EXPECT_TRUE keeps a failure from printing both 2 MB strings.
  EXPECT_TRUE(received == sent);
}

TEST(BlockSockTls, DisconnectFromAnotherThreadWakesATlsReader) {
  TlsTestServer server(goodServer(), nullptr);
  TBlockSock sock;
  connect(sock, "127.0.0.1", server);
  sock.StartTls(trustingTestCa());
  std::atomic<bool> done{false};
  std::thread reader([&] {
    char buffer[16];
    sock.RecvAll(buffer, sizeof buffer);
    done = true;
  });
  // Disconnect is called again on each poll, so it does not matter whether the reader is already
  // blocked at the first one.
  EXPECT_TRUE(testsupport::waitUntil([&] {
    sock.Disconnect();
    return done.load();
  }, 20s));
  reader.join();
  EXPECT_FALSE(sock.Connected());
  EXPECT_FALSE(sock.TlsOn());
}

// A TLS 1.3 server sends its session tickets after the handshake: the socket turns readable without any data.
// DataAvailable takes them in and says no, and a receive waits no longer than the socket's receive time-out.
TEST(BlockSockTls, SilentTls13ServerHoldsNoReceivePastItsTimeOut) {
  TlsServerOptions options = goodServer();
  TlsTestServer server(options, [](TlsSession& session) {
    // Takes in whatever the client sends and answers nothing, which keeps the session open and
    // silent.
    while (session.fill()) {
    }
  });
  TBlockSock sock;
  connect(sock, "127.0.0.1", server);
  sock.StartTls(trustingTestCa());
  EXPECT_TRUE(testsupport::waitUntil([&] {
    pollfd p{sock.Handle(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }, 20s));
  EXPECT_FALSE(sock.DataAvailable());
  sock.RecvTimeoutMs = 200;
  char buffer[16];
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sock.RecvBuf(buffer, sizeof buffer), -1);
  // 10060 is the code for ETIMEDOUT. The time-out also closes the socket, as the last check shows.
  EXPECT_EQ(LastSocketError(), 10060);
  // Far above the 200 ms limit, so a slow computer does not fail the test.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_FALSE(sock.Connected());
}

}  // namespace
}  // namespace framework
