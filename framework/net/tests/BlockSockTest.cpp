/*
 * Exercises TBlockSock over real sockets: connects through a host list, time limits, aborts from a
 * second thread, plain sends and receives, UDP opening and the local address list. The TCP data
 * tests hold both ends, since Connected keeps the accepted descriptor and the test writes, shuts
 * down or closes it by hand. FullListener offers a port where a connect stays pending. Connect
 * failures are compared as text, which connectError takes from the exception. Where another thread
 * or the kernel must first reach some state, the tests poll with waitUntil instead of sleeping for
 * a fixed time.
 */
#include "framework/net/BlockSock.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>
#include <vector>

#include "framework/net/tests/LoopbackListener.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/WaitUntil.h"

namespace framework {
namespace {

using testing::ClosedPort;
using testing::LoopbackListener;
using namespace std::chrono_literals;

// Turns both outcomes into a string, so one comparison covers success and failure. Only
// EBlockSockError is caught; another exception type would leave the function, and in a thread that
// ends the process.
std::string connectError(TBlockSock& sock) {
  try {
    sock.SConnect();
  } catch (const EBlockSockError& e) {
    return e.what();
  }
  return "connected";
}

TEST(BlockSock, ErrorTextsAndRaisedMessages) {
  struct Case {
    int code;
    const char* text;
    const char* raised;  // RaiseSocketError("SReceiveBuffer failed", code)
  };
  // Code 0 shares its text with an unknown code such as 12345, but its raised message stops after
  // the function name, without the colon and text.
  const Case cases[] = {
      {10054, "Connection reset by peer", "Error 10054 in function SReceiveBuffer failed: Connection reset by peer"},
      {10061, "Connection refused", "Error 10061 in function SReceiveBuffer failed: Connection refused"},
      {11004, "No Data", "Error 11004 in function SReceiveBuffer failed: No Data"},
      {12345, "Not a WinSock error", "Error 12345 in function SReceiveBuffer failed: Not a WinSock error"},
      {0, "Not a WinSock error", "Error 0 in function SReceiveBuffer failed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TBlockSock::ErrorText(c.code), c.text);
    try {
      TBlockSock::RaiseSocketError("SReceiveBuffer failed", c.code);
      // Reached only when RaiseSocketError returns; it has to throw for code 0 as well.
      ADD_FAILURE() << "no exception for " << c.code;
    } catch (const EBlockSockError& e) {
      EXPECT_STREQ(e.what(), c.raised);
    }
  }
}

// The numbers on the right are the codes ErrorText understands: ECONNREFUSED becomes 10061, which
// reads "Connection refused".
TEST(BlockSock, SystemErrorsMapToSocketCodes) {
  EXPECT_EQ(SocketErrorFromErrno(ECONNREFUSED), 10061);
  EXPECT_EQ(SocketErrorFromErrno(ECONNRESET), 10054);
  EXPECT_EQ(SocketErrorFromErrno(ETIMEDOUT), 10060);
  EXPECT_EQ(SocketErrorFromErrno(EADDRINUSE), 10048);
  EXPECT_EQ(SocketErrorFromErrno(EINTR), 10004);
  EXPECT_EQ(SocketErrorFromAddrInfo(EAI_NONAME), 11001);
  EXPECT_EQ(SocketErrorFromAddrInfo(EAI_AGAIN), 11002);
}

TEST(BlockSock, TriesEachHostOfTheListInTurn) {
  LoopbackListener listener(16, "127.0.0.1");
  // The port is released again, so the first attempt is refused at once and the second entry gets
  // its turn.
  const std::string closed = std::to_string(ClosedPort());
  TBlockSock sock;
  // The first entry takes Port; the second carries its own port.
  sock.IPAddress = "127.0.0.1, 127.0.0.1:" + listener.portText();
  // Serves entries without a port of their own. After a successful connect, IPAddress and Port
  // hold the entry that answered, so the list is gone.
  sock.Port = closed;
  ASSERT_EQ(connectError(sock), "connected");
  EXPECT_TRUE(sock.Connected());
  EXPECT_EQ(sock.IPAddress, "127.0.0.1");
  EXPECT_EQ(sock.Port, listener.portText());
  EXPECT_EQ(sock.PeerAddress(), "127.0.0.1");
  EXPECT_EQ(sock.PeerPort(), listener.portText());
  sock.Disconnect();
  EXPECT_FALSE(sock.Connected());
  // Without a connection the peer reads as zero address and port "0", not as the last peer.
  EXPECT_EQ(sock.PeerAddress(), "0.0.0.0");
  EXPECT_EQ(sock.PeerPort(), "0");
}

TEST(BlockSock, ConnectFailuresListEveryAttempt) {
  const std::string closed = std::to_string(ClosedPort());
  struct Case {
    std::string hosts, port, message;
  };
  // A missing host or port fails before any attempt. Otherwise each attempt adds two lines,
  // numbered from 1. The fourth case mixes both separators: its first entry falls back to Port
  // "nope", its second is refused on its own port, and its third fails because port 0 counts as
  // unresolvable.
  const std::vector<Case> cases = {
      {"", "5000", "SConnect: IPAddress or port not specified"},
      {"127.0.0.1; ;127.0.0.2", "", "SConnect: IPAddress or port not specified"},
      {"127.0.0.1", "xyzzy",
       "SConnect: Errors occured while trying to connect:\r\n"
       "Attempt 1: 127.0.0.1:xyzzy\r\n  Cannot resolve port name: xyzzy\r\n"},
      {"127.0.0.1,127.0.0.1:" + closed + ";127.0.0.1:0", "nope",
       "SConnect: Errors occured while trying to connect:\r\n"
       "Attempt 1: 127.0.0.1:nope\r\n  Cannot resolve port name: nope\r\n"
       "Attempt 2: 127.0.0.1:" + closed + "\r\n  connect failed - Connection refused\r\n"
       "Attempt 3: 127.0.0.1:0\r\n  Cannot resolve port name: 0\r\n"},
      // A service name is looked up in the service table: "echo" is port 7, where nothing listens here.
      {"127.0.0.1", "echo",
       "SConnect: Errors occured while trying to connect:\r\n"
       "Attempt 1: 127.0.0.1:echo\r\n  connect failed - Connection refused\r\n"},
  };
  for (const Case& c : cases) {
    TBlockSock sock;
    sock.IPAddress = c.hosts;
    sock.Port = c.port;
    EXPECT_EQ(connectError(sock), c.message) << c.hosts;
    EXPECT_FALSE(sock.Connected());
  }
}

// A listener whose accept queue is full drops further connection requests, so a connect there hangs.
struct FullListener {
  // With a backlog of 0 Linux still queues one connection, and the filler takes that place.
  LoopbackListener listener{0};
  // Never accepted, so it keeps its place in the queue until the destructor closes it.
  int filler = -1;
  FullListener() {
    filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(listener.port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes this connect without an accept. Waiting for pending makes sure that the
    // connection sits in the queue before a test relies on the queue being full.
    if (::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || !listener.pending(10000)) {
      throw std::runtime_error("cannot fill the accept queue");
    }
  }
  ~FullListener() { ::close(filler); }
};

TEST(BlockSock, ConnectGivesUpAfterItsTimeLimit) {
  FullListener full;
  TBlockSock sock;
  sock.IPAddress = "127.0.0.1";
  sock.Port = full.listener.portText();
  // Keeps the test short; the kernel itself would go on repeating the unanswered request for much
  // longer.
  sock.ConnectTimeoutMs = 200;
  EXPECT_EQ(connectError(sock),
            "SConnect: Errors occured while trying to connect:\r\nAttempt 1: 127.0.0.1:" + sock.Port +
                "\r\n  connect failed - Connection timed out\r\n");
}

TEST(BlockSock, DisconnectFromAnotherThreadAbortsAConnect) {
  FullListener full;
  TBlockSock sock;
  sock.IPAddress = "127.0.0.1";
  sock.Port = full.listener.portText();
  // Ten minutes, far beyond the 60 s wait below, so only Disconnect can end the connect in time.
  sock.ConnectTimeoutMs = 600000;
  std::atomic<bool> done{false};
  std::string message;
  std::thread connector([&] {
    message = connectError(sock);
    done = true;
  });
  // Disconnect is repeated because the first calls may come before the thread has begun its
  // connect, when there is nothing to abort.
  EXPECT_TRUE(testsupport::waitUntil([&] {
    sock.Disconnect();
    return done.load();
  }, 60s));
  // The join makes the thread's write to message visible here; done serves only to end the
  // polling.
  connector.join();
  EXPECT_NE(message.find("connect failed - Interrupted system call"), std::string::npos) << message;
  EXPECT_FALSE(sock.Connected());
}

// A connected pair on one thread. SConnect completes against the listener's backlog, so it can
// come before accept without blocking for good.
struct Connected {
  LoopbackListener listener;
  TBlockSock sock;
  // Owned here. A test that closes it early sets it to -1, or the destructor would close a
  // descriptor number that may already be in use again.
  int peer = -1;
  Connected() {
    sock.IPAddress = "127.0.0.1";
    sock.Port = listener.portText();
    sock.SConnect();
    peer = listener.accept();
  }
  ~Connected() {
    if (peer != -1) ::close(peer);
  }
};

TEST(BlockSock, SendsAndReceivesAndSeesThePeerClose) {
  Connected c;
  ASSERT_NE(c.peer, -1);
  EXPECT_FALSE(c.sock.DataAvailable());
  ASSERT_TRUE(c.sock.SendAll("hello", 5));
  char text[5];
  ASSERT_TRUE(testing::ReadExactly(c.peer, text, 5));
  EXPECT_EQ(std::string(text, 5), "hello");

  ASSERT_TRUE(testing::WriteAll(c.peer, "0123456789", 10));
  EXPECT_TRUE(testsupport::waitUntil([&] { return c.sock.DataAvailable(); }, 10s));
  char buffer[10];
  // RecvAll takes just the four bytes asked for and leaves six, which SReceiveBuffer then appends;
  // the joined string shows that none was lost.
  EXPECT_EQ(c.sock.RecvAll(buffer, 4), 4);
  c.sock.SReceiveBuffer(buffer + 4, 6);
  EXPECT_EQ(std::string(buffer, 10), "0123456789");

  ::close(c.peer);
  c.peer = -1;
  // The first receive after the peer's close gives 0 and closes the socket. After that a receive
  // gives -1, SendAll gives false and SReceiveBuffer throws.
  EXPECT_EQ(c.sock.RecvBuf(buffer, sizeof buffer), 0);
  EXPECT_FALSE(c.sock.Connected());
  EXPECT_EQ(c.sock.RecvBuf(buffer, sizeof buffer), -1);
  EXPECT_FALSE(c.sock.SendAll("x", 1));
  EXPECT_THROW(c.sock.SReceiveBuffer(buffer, 1), EBlockSockError);
}

TEST(BlockSock, ShortReadBeforeThePeerClosesGivesAShortCount) {
  Connected c;
  ASSERT_TRUE(testing::WriteAll(c.peer, "abc", 3));
  ::shutdown(c.peer, SHUT_WR);
  char buffer[10];
  // End of stream after three of ten bytes is reported as the count 3, not as an error. RecvExact
  // has no partial result and gives false.
  EXPECT_EQ(c.sock.RecvAll(buffer, 10), 3);
  EXPECT_FALSE(c.sock.RecvExact(buffer, 10));
  EXPECT_FALSE(c.sock.Connected());
}

TEST(BlockSock, SendingToAVanishedPeerFailsWithoutKillingTheProcess) {
  Connected c;
  ::close(c.peer);
  c.peer = -1;
  std::vector<char> block(256 * 1024, 'x');
  // The first sends may still be taken by the kernel; a reset peer makes a later one fail.
  bool failed = false;
  // A plain send on a reset connection raises SIGPIPE, which by default ends the process. Getting
  // past this loop shows that SendAll reports the failure instead.
  for (int i = 0; i < 100 && !failed; ++i) failed = !c.sock.SendAll(block.data(), static_cast<int32_t>(block.size()));
  EXPECT_TRUE(failed);
  EXPECT_FALSE(c.sock.Connected());
}

TEST(BlockSock, DisconnectFromAnotherThreadWakesABlockedReader) {
  Connected c;
  std::atomic<int32_t> result{-2};
  std::thread reader([&] {
    char buffer[16];
    result = c.sock.RecvAll(buffer, sizeof buffer);
  });
  ASSERT_TRUE(testing::WriteAll(c.peer, "abcd", 4));
  // Once the four bytes have been taken the reader waits for the other twelve.
  EXPECT_TRUE(testsupport::waitUntil([&] {
    // FIONREAD gives the bytes still unread in the kernel. Starting from -1 keeps a call that
    // stores nothing from passing as an empty queue.
    int queued = -1;
    return ioctl(c.sock.Handle(), FIONREAD, &queued) == 0 && queued == 0;
  }, 20s));
  c.sock.Disconnect();
  reader.join();
  // The woken RecvAll returns what it had already taken, 4 of 16 bytes, rather than -1.
  EXPECT_EQ(result.load(), 4);
  EXPECT_FALSE(c.sock.Connected());
}

TEST(BlockSock, ConcurrentSendersNeverInterleave) {
  Connected c;
  constexpr int kFrames = 40;
  // Frames this large are likely to need several kernel sends, which gives the other thread room
  // to cut in unless a whole SendAll is exclusive.
  constexpr int kFrameSize = 64 * 1024;
  auto sender = [&](char fill) {
    std::vector<char> frame(kFrameSize, fill);
    for (int i = 0; i < kFrames; ++i) ASSERT_TRUE(c.sock.SendAll(frame.data(), kFrameSize));
  };
  // Reading goes on while both threads send; joining them first could hang once the socket buffers
  // are full.
  std::thread a(sender, 'A'), b(sender, 'B');
  std::vector<char> frame(kFrameSize);
  int counts[2] = {0, 0};
  for (int i = 0; i < 2 * kFrames; ++i) {
    ASSERT_TRUE(testing::ReadExactly(c.peer, frame.data(), kFrameSize));
    ASSERT_TRUE(frame[0] == 'A' || frame[0] == 'B');
    // A slice of 65536 bytes must hold one letter throughout, so a single foreign byte lowers the
    // count.
    ASSERT_EQ(std::count(frame.begin(), frame.end(), frame[0]), kFrameSize) << "frame " << i << " is mixed";
    ++counts[frame[0] - 'A'];
  }
  a.join();
  b.join();
  EXPECT_EQ(counts[0], kFrames);
  EXPECT_EQ(counts[1], kFrames);
}

TEST(BlockSock, UdpWithoutHostSendsToTheBroadcastAddress) {
  TBlockSock sock;
  sock.Port = "9000";
  // Connecting a datagram socket sends nothing; it only fixes the peer, which getpeername can then
  // show.
  sock.SConnectUDP("127.0.0.1", "", false);
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  ASSERT_EQ(getpeername(sock.Handle(), reinterpret_cast<sockaddr*>(&peer), &len), 0);
  EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_BROADCAST));
  EXPECT_EQ(ntohs(peer.sin_port), 9000);
  // Linux refuses to connect a datagram socket to the broadcast address unless this option is on.
  int broadcast = 0;
  // getsockopt takes len as the buffer size, and it still holds the size of an address.
  len = sizeof broadcast;
  getsockopt(sock.Handle(), SOL_SOCKET, SO_BROADCAST, &broadcast, &len);
  EXPECT_EQ(broadcast, 1);
}

TEST(BlockSock, UdpOpenFailuresRaiseAndLeaveItClosed) {
  struct Case {
    std::string host, port, localAddress, localPort, message;
  };
  // The first two fail on the port, taken from Port or from the host entry, and are raised with
  // code 0, hence no text after the function name. The last one's local address lies in a range
  // reserved for documentation, so bind finds no interface that owns it.
  const std::vector<Case> cases = {
      {"127.0.0.1", "nosuchservice", "", "", "Error 0 in function Cannot resolve port name"},
      {"127.0.0.1:0", "", "", "", "Error 0 in function Cannot resolve port name"},
      {"127.0.0.1", "9000", "203.0.113.7", "", "Error 10049 in function SConnectUDP bind(): Can't assign requested address"},
  };
  for (const Case& c : cases) {
    TBlockSock sock;
    sock.IPAddress = c.host;
    sock.Port = c.port;
    try {
      sock.SConnectUDP(c.localAddress, c.localPort, false);
      ADD_FAILURE() << "opened " << c.host;
    } catch (const EBlockSockError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    EXPECT_FALSE(sock.Connected());
  }
}

TEST(BlockSock, LocalAddressesAreJoinedBySeparator) {
  testsupport::TestEnvironment env;
  // Replaces the machine's own addresses, which differ between computers. The variable is
  // separated by commas, whatever separator the caller asks for.
  env.setEnv("QUILLET_LOCAL_IPV4", "10.1.2.3,10.4.5.6");
  EXPECT_EQ(TBlockSock::GetLocalIPAddresses(';'), "10.1.2.3;10.4.5.6");
  env.setEnv("QUILLET_LOCAL_IPV4", "10.1.2.3");
  EXPECT_EQ(TBlockSock::GetLocalIPAddresses(';'), "10.1.2.3");
}

}  // namespace
}  // namespace framework
