/*
 * Exercises the UDP text functions over loopback, with a raw socket at one end to inspect or forge
 * single datagrams. Sending tests capture what UdpPostStr puts on the wire; receiving tests feed a
 * Listener with whole, damaged, random or foreign chunks. The last tests cover requests that wait
 * for a reply. Datagrams are queued in the kernel before the receiver reads them, so most of the
 * tests need no second thread; those with a responder do, because the request call blocks.
 */
#include "framework/net/UdpText.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <thread>
#include <vector>

#include "testsupport/WaitUntil.h"

namespace framework {
namespace {

using namespace std::chrono_literals;

// A plain UDP socket on 127.0.0.1 that sends hand-made datagrams and captures what arrives.
class RawUdp {
 public:
  RawUdp() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A text of 65535 bytes arrives as 64 datagrams before the first receive call, so they all
    // have to fit in the socket's queue.
    int size = 4 * 1024 * 1024;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~RawUdp() { ::close(fd_); }
  int port() const { return port_; }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

  void sendTo(int port, const std::string& datagram) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // The next datagram, or nullopt when none comes within the wait. `fromPort` gets the sender's port.
  std::optional<std::string> receive(int waitMs, int* fromPort = nullptr) const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0) return std::nullopt;
    // More than a UDP datagram can carry, so nothing is cut off and the size checks see the true
    // length.
    std::string datagram(70000, '\0');
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    // Zero is a valid result: an empty datagram gives an empty string, not nullopt.
    if (n < 0) return std::nullopt;
    if (fromPort) *fromPort = ntohs(from.sin_port);
    datagram.resize(static_cast<size_t>(n));
    return datagram;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Builds a chunk by hand: the data, then an 8-byte trailer of signature, offset and total, both
// numbers low byte first. Offset 2048 becomes 00 08 and total 3000 becomes B8 0B. Nothing is
// checked, so tests can forge trailers that contradict the data.
std::string chunk(const std::string& data, uint16_t offset, uint16_t total, const char* signature = "$CVX") {
  std::string d = data + signature;
  d += static_cast<char>(offset & 0xFF);
  d += static_cast<char>(offset >> 8);
  d += static_cast<char>(total & 0xFF);
  d += static_cast<char>(total >> 8);
  return d;
}

// The letters shift from one 1024-byte block to the next, so swapped chunks show up: index 0 gives
// 'a', while index 1024 gives (7168 + 1) % 26 = 19, which is 't'.
std::string patterned(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 1024) % 26);
  return text;
}

// A listening TBlockSock on 127.0.0.1 with a port the kernel picks.
struct Listener {
  TBlockSock sock;
  int port = 0;
  Listener() {
    sock.SConnectUDP("127.0.0.1", "0", true);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(sock.Handle(), reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    // Room for a whole chunked text sent before the test reads any of it.
    int size = 1024 * 1024;
    setsockopt(sock.Handle(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port); }
  bool waitForData() { return testsupport::waitUntil([&] { return sock.DataAvailable(); }, 10s); }
};

TEST(UdpText, TextsAreSentPlainOrAsChunksBySize) {
  struct Case {
    size_t size;
    size_t datagrams;
    size_t lastSize;
  };
  // 1024 bytes is the largest text sent plain. 1025 splits into 1024 + 1, and the last datagram
  // has 1 + 8 trailer bytes = 9. 65535 is 63 full chunks and 1023 bytes, so the 64th datagram has
  // 1031.
  const Case cases[] = {{0, 1, 0}, {1, 1, 1}, {1024, 1, 1024}, {1025, 2, 9}, {2048, 2, 1032}, {65535, 64, 1031}};
  for (const Case& c : cases) {
    RawUdp peer;
    const std::string text = patterned(c.size);
    ASSERT_TRUE(UdpPostStr("", peer.endpoint(), text));
    // The wait is long while datagrams are still due, then 50 ms more to catch a surplus one.
    std::vector<std::string> got;
    while (auto datagram = peer.receive(got.size() < c.datagrams ? 10000 : 50)) got.push_back(*datagram);
    ASSERT_EQ(got.size(), c.datagrams) << c.size;
    EXPECT_EQ(got.back().size(), c.lastSize) << c.size;
    if (c.datagrams == 1) {
      EXPECT_EQ(got[0], text);
      continue;
    }
    std::string joined;
    for (size_t i = 0; i < got.size(); ++i) {
      UdpChunk trailer;
      ASSERT_TRUE(UdpChunk::Parse(got[i].data(), got[i].size(), trailer));
      // Offsets count bytes of the text, without the trailers of earlier chunks.
      EXPECT_EQ(trailer.Offset, i * 1024);
      EXPECT_EQ(trailer.Total, c.size);
      if (i + 1 < got.size()) {
        EXPECT_EQ(got[i].size(), 1032u);
      }
      joined += got[i].substr(0, trailer.DataLength);
    }
    EXPECT_EQ(joined, text);
  }
}

TEST(UdpText, TooLargeTextRaisesAndSendsNothing) {
  RawUdp peer;
  try {
    // One byte more than the 16-bit total in the trailer can express.
    UdpPostStr("", peer.endpoint(), std::string(65536, 'x'));
    ADD_FAILURE() << "no exception";
  } catch (const EUDPError& e) {
    EXPECT_STREQ(e.what(), "UdpSendStr: Packet too large");
  }
  // The size has to be checked before the first chunk goes out, or a part of the text would arrive
  // here.
  EXPECT_FALSE(peer.receive(50).has_value());
}

TEST(UdpText, ChunkedTextIsPutTogetherWithItsSender) {
  Listener listener;
  RawUdp sender;
  // One plain datagram, two chunks and 64 chunks, all through the same listener, so state left
  // over from one text would spoil the next.
  for (size_t size : {5u, 1025u, 65535u}) {
    const std::string text = patterned(size);
    for (const std::string& d : size > 1024 ? UdpChunk::Split(text) : std::vector<std::string>{text}) {
      sender.sendTo(listener.port, d);
    }
    ASSERT_TRUE(listener.waitForData());
    std::string address, port, received;
    listener.sock.SReceiveFromAsString(address, port, received, 10000);
    EXPECT_EQ(received, text) << size;
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_EQ(port, std::to_string(sender.port()));
  }
}

TEST(UdpText, DatagramsThatAreNotChunksArePlainTexts) {
  Listener listener;
  RawUdp sender;
  // The lengths are spelled out because the texts contain null bytes, at which a plain C string
  // would end.
  const std::string texts[] = {
      std::string("$CVX\x00\x00\x10\x00", 8),          // exactly 8 bytes
      std::string("x$CVY\x00\x00\x10\x00", 9),         // another signature
      std::string("abc$cvx\x00\x00\x03\x00", 11),      // signature is case-sensitive
  };
  for (const std::string& text : texts) {
    sender.sendTo(listener.port, text);
    ASSERT_TRUE(listener.waitForData());
    std::string received;
    listener.sock.SReceiveAsString(received);
    EXPECT_EQ(received, text);
  }
}

TEST(UdpText, BrokenChunkSequencesRaiseAndKeepTheSocketOpen) {
  const std::string k(1024, 'k');
  struct Case {
    std::vector<std::string> datagrams;
    std::string message;
  };
  // Messages are compared in full, so their wording and numbers are part of the contract. In the
  // first case 1024 bytes have arrived, so offset 1024 is due and 2048 is refused. "$CVX1234" is a
  // bare trailer of 8 bytes without data. In the case with total 1500, the second chunk would
  // bring the text to 1024 + 1024 = 2048.
  const std::vector<Case> cases = {
      {{chunk(k, 0, 3000), chunk(k, 2048, 3000)}, "SReceiveFromAsString: invalid offset 2048; should be 1024"},
      {{chunk(k, 1024, 3000)}, "SReceiveFromAsString: invalid offset 1024; should be 0"},
      {{chunk(k, 0, 10)}, "SReceiveFromAsString: invalid message size 10; should be >= 1024"},
      {{chunk(k, 0, 3000), "$CVX1234"}, "SReceiveFromAsString: invalid packet size 8; should be > 8"},
      {{chunk(k, 0, 3000), chunk(k, 1024, 3000, "$CVY")}, "SReceiveFromAsString: invalid packet signature"},
      {{chunk(k, 0, 3000), chunk(k, 1024, 5000)}, "SReceiveFromAsString: unexpected message size 5000; should be 3000"},
      // A chunk that carries more than the text has left.
      {{chunk(k, 0, 1500), chunk(k, 1024, 1500)}, "SReceiveFromAsString: invalid message size 2048; should be 1500"},
      {{chunk(k, 0, 3000)}, "SReceiveFromAsString: timeout; only partial message received"},
  };
  for (const Case& c : cases) {
    // A new socket for each case, so datagrams left unread after an exception cannot reach the
    // next one.
    Listener listener;
    RawUdp sender;
    for (const std::string& d : c.datagrams) sender.sendTo(listener.port, d);
    ASSERT_TRUE(listener.waitForData());
    std::string address, port, text;
    try {
      // The last case has to sit out these 300 ms, as its second chunk never comes.
      listener.sock.SReceiveFromAsString(address, port, text, 300);
      ADD_FAILURE() << "no exception for " << c.message;
    } catch (const EUDPError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    // A failed receive must not hand over the part that did arrive.
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(listener.sock.Connected());
  }
}

TEST(UdpText, HostileChunkSequencesNeverBreakTheReceiver) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 random(4711);
  Listener listener;
  RawUdp sender;
  for (int round = 0; round < 150; ++round) {
    // A first chunk and a few more with lengths, offsets and totals near the edges or anywhere.
    auto pick16 = [&] {
      const uint16_t edges[] = {0, 1, 8, 1023, 1024, 1025, 2048, 65534, 65535};
      // Half of the values are edges, such as one below and one above the chunk size; the others
      // are anywhere in 16 bits.
      return random() % 2 ? edges[random() % 9] : static_cast<uint16_t>(random());
    };
    int count = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < count; ++i) {
      // Two times in three the length is a valid 1 to 1024; otherwise it is 0 to 1499, which
      // includes empty and oversized chunks.
      std::string data(random() % 3 ? 1 + random() % 1024 : random() % 1500, 'h');
      // One datagram in eight goes out without a trailer, cut to at most 9 bytes, around the
      // trailer's own size of 8.
      sender.sendTo(listener.port, random() % 8 ? chunk(data, pick16(), pick16()) : data.substr(0, random() % 10));
    }
    ASSERT_TRUE(listener.waitForData());
    std::string address, port, text;
    try {
      // Either outcome is fine here, a text or an EUDPError. The wait is short because a random
      // sequence may never be completed.
      listener.sock.SReceiveFromAsString(address, port, text, 5);
      EXPECT_LE(text.size(), 65535u);
    } catch (const EUDPError&) {
      EXPECT_TRUE(text.empty());
    }
    // Whatever the round left behind is cleared before the next one.
    while (listener.sock.DataAvailable()) {
      std::string ignored;
      try {
        // With no wait, a leftover first chunk fails at once instead of holding up the loop.
        // Exceptions are expected and dropped.
        listener.sock.SReceiveFromAsString(address, port, ignored, 0);
      } catch (const EUDPError&) {
      }
    }
    ASSERT_TRUE(listener.sock.Connected());
  }
}

TEST(UdpText, ChunkFromAnotherSenderIsIgnored) {
  Listener listener;
  RawUdp sender, stranger;
  const std::string text = patterned(2500);
  auto parts = UdpChunk::Split(text);
  // 1024 + 1024 + 452 bytes.
  ASSERT_EQ(parts.size(), 3u);
  sender.sendTo(listener.port, parts[0]);
  // The forged chunk has exactly the offset and total that are due next, so the sender is all that
  // tells it from the real one. If it were accepted, the text would contain '!' characters.
  stranger.sendTo(listener.port, chunk(std::string(1024, '!'), 1024, 2500));
  sender.sendTo(listener.port, parts[1]);
  sender.sendTo(listener.port, parts[2]);
  ASSERT_TRUE(listener.waitForData());
  std::string address, port, received;
  listener.sock.SReceiveFromAsString(address, port, received, 10000);
  EXPECT_EQ(received, text);
  EXPECT_EQ(port, std::to_string(sender.port()));
}

// Answers each request with the given replies, in order.
void answer(RawUdp& responder, const std::vector<std::string>& replies) {
  int from = 0;
  // Gives up after 10 seconds, so the join in the tests returns even if no request arrives.
  if (!responder.receive(10000, &from)) return;
  for (const std::string& reply : replies) responder.sendTo(from, reply);
}

TEST(UdpText, ReplyWaitTakesTheFirstReplyWithThePrefix) {
  RawUdp responder;
  // "busy 1" lacks the prefix and is passed over, "ok 2" ends the wait and "ok 3" is not looked
  // at. std::ref is needed because a copied RawUdp would close the same descriptor twice.
  std::thread server(answer, std::ref(responder), std::vector<std::string>{"busy 1", "ok 2", "ok 3"});
  std::string reply;
  EXPECT_TRUE(UdpSendStr("127.0.0.1", responder.endpoint(), "ask", "ok", reply, 10000));
  EXPECT_EQ(reply, "ok 2");
  server.join();
}

TEST(UdpText, ReplyWaitWithoutAMatchGivesFalse) {
  RawUdp responder;
  std::thread server(answer, std::ref(responder), std::vector<std::string>{"busy 1", "busy 2"});
  std::string reply;
  // Neither reply matches, so the call runs into its 300 ms limit, and a rejected reply must not
  // show up in the result.
  EXPECT_FALSE(UdpSendStr("", responder.endpoint(), "ask", "ok", reply, 300));
  EXPECT_EQ(reply, "");
  server.join();
}

TEST(UdpText, AnUnreachablePortIsNoReply) {
  int closedPort;
  {
    // Leaving the block closes the socket, which yields a port number that was just free and has
    // no listener now.
    RawUdp gone;
    closedPort = gone.port();
  }
  // Starts with old content to show that a failed request clears it.
  std::string reply = "stale";
  EXPECT_FALSE(UdpRequest("", "127.0.0.1:" + std::to_string(closedPort), "anyone?", reply, 300));
  EXPECT_EQ(reply, "");
}

TEST(UdpText, PostToAPortOfThisComputerReachesItsListener) {
  Listener listener;
  // Five bytes fit in a plain datagram, so this is about addressing, not chunking.
  UdpPostStrTo(listener.endpoint(), "hello");
  ASSERT_TRUE(listener.waitForData());
  std::string address, port, text;
  listener.sock.SReceiveFromAsString(address, port, text, 5000);
  EXPECT_EQ(text, "hello");
  EXPECT_EQ(address, "127.0.0.1");
}

}  // namespace
}  // namespace framework
