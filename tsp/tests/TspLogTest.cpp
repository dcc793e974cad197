#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "tsp/TspLog.h"
#include "tsp/TspiLine.h"
#include "framework/net/LocalDatagram.h"
#include "testsupport/FreePort.h"
#include "testsupport/OtherUser.h"
#include "testsupport/WaitUntil.h"
#include "tsp/tests/LineHarness.h"

namespace tsp {
namespace {

using testing::UdpParty;

TEST(TspLogLine, ExactBytesWithEscapedValues) {
  EXPECT_EQ(BuildLogLine("JTQ_TSP", 5, "", {"LINE_OPEN", Described(uint64_t{0x1A2B}, "HDrvLine"), "0"}),
            std::string("\x05JTQ_TSP\x05"
                        "5\x05\x05LINE_OPEN\x02"
                        "0900001A2B: HDrvLine\x02"
                        "090\r\n"));
  // Control bytes inside a value are escaped too; the level is plain decimal and the object stands as given.
  EXPECT_EQ(BuildLogLine("JTQ_TSP", 12, "CALL", {"a\r\nb", std::string("\x01\x1f ~", 4)}),
            std::string("\x05JTQ_TSP\x05"
                        "12\x05"
                        "CALL\x05"
                        "a\x02"
                        "0D\x02"
                        "0Ab\x02"
                        "09\x02"
                        "01\x02"
                        "1F ~\r\n"));
  // Only the low 32 bits of a 64-bit handle are shown.
  EXPECT_EQ(Described(uint64_t{0x123456789ABCDEF0}, "HTAPICall"), "9ABCDEF0: HTAPICall");
}

TEST(TspLogSender, PadsShortLinesAndSendsLongOnesWhole) {
  UdpParty viewer({}, false);
  std::string longLine(400, 'x');
  {
    TZNB_UDP_SendThread sender("127.0.0.1", viewer.Port());
    // Posted at once after creation, mostly before the thread has its socket: none may be lost.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(sender.POST_STRING("line " + std::to_string(i)));
    ASSERT_TRUE(sender.POST_STRING(longLine));
    EXPECT_FALSE(sender.POST_STRING(""));
    ASSERT_TRUE(viewer.WaitFor([](const auto& r) { return r.size() >= 51; }));
  }
  auto received = viewer.Received();
  ASSERT_EQ(received.size(), 51u);
  for (int i = 0; i < 50; ++i) {
    std::string expected = "line " + std::to_string(i);
    expected.resize(256, '\0');
    EXPECT_EQ(received[static_cast<size_t>(i)], expected) << "line " << i;
  }
  EXPECT_EQ(received[50], longLine + std::string(1, '\0'));
}

// Another local account that binds the viewer's port first gets none of the lines: the sender sees that the port
// is held by someone else and withholds them.
TEST(TspLogSender, WithholdsLinesWhileAnotherUserHoldsTheViewersPort) {
  if (const std::string why = testsupport::OtherUser::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  const uint16_t port = static_cast<uint16_t>(testsupport::FreeUdpTcpPort());
  testsupport::OtherUser other([port](testsupport::OtherUser& me) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 3;
    me.signal();
    if (!me.awaitSignal()) return 2;
    char line[512];
    return ::recv(fd, line, sizeof line, MSG_DONTWAIT) >= 0 ? 1 : 0;
  });
  ASSERT_TRUE(other.started());
  ASSERT_TRUE(other.awaitSignal());
  EXPECT_TRUE(framework::LoopbackUdpPortHeldByAnotherUser(port));
  {
    TZNB_UDP_SendThread sender("127.0.0.1", port);
    ASSERT_TRUE(sender.POST_STRING("dialled 5551234"));
    EXPECT_TRUE(testsupport::waitUntil([&] { return sender.Withheld() == 1; }));
  }
  other.signal();
  EXPECT_EQ(other.exitCode(), 0) << "1: the other account read a line";
  // Our own viewer's port is not someone else's.
  UdpParty viewer({}, false);
  EXPECT_FALSE(framework::LoopbackUdpPortHeldByAnotherUser(viewer.Port()));
}

TEST(TspLogSender, QueueIsCappedOnceTheThreadHasEnded) {
  TZNB_UDP_SendThread sender("127.0.0.1", 0);  // port 0: the thread ends at once
  ASSERT_TRUE(testsupport::waitUntil([&] { return sender.Stopped(); }));
  size_t accepted = 0;
  for (size_t i = 0; i < kLogQueueCapWhenStopped + 5; ++i) accepted += sender.POST_STRING("x") ? 1 : 0;
  EXPECT_EQ(accepted, kLogQueueCapWhenStopped);
}

// The listener's routine entries follow the level; the line's own entries are always written.
TEST(TspLogLevel, GatesOnlyTheListenersEntries) {
  UdpParty viewer({}, false);
  InstallLogSender(std::make_shared<TZNB_UDP_SendThread>("127.0.0.1", viewer.Port()));
  auto hasText = [](const std::vector<std::string>& r, const std::string& text) {
    return std::any_of(r.begin(), r.end(), [&](const std::string& d) { return d.find(text) != std::string::npos; });
  };
  const std::string unknown = "MESSAGE_RECEIVE_HANDLER\x02" "09UNKNOWN_MESSAGE\x02" "090000";
  for (int level : {4, 5}) {
    SetListenerLogLevel(level);
    {
      testing::ServiceHarness service;
      TSPI_Line line(0, &testing::ServiceHarness::EventProc, tapi::HTAPILINE{7}, {static_cast<uint16_t>(testsupport::FreeUdpTcpPort()), 1, 100});
      ASSERT_TRUE(testsupport::waitUntil([&] { return line.ListenPort() != 0; }));
      testing::SendDatagram(line.ListenPort(), "not a property list");
      ASSERT_TRUE(viewer.WaitFor([&](const auto& r) { return hasText(r, unknown); }));
    }
    auto received = viewer.Received();
    EXPECT_EQ(hasText(received, "EXECUTE\x02" "09IN"), level > 4) << "level " << level;
    EXPECT_TRUE(hasText(received, ": TSPI_Line\x02" "09" + unknown));
    InstallLogSender(nullptr);
    InstallLogSender(std::make_shared<TZNB_UDP_SendThread>("127.0.0.1", viewer.Port()));
    viewer.Clear();
  }
  InstallLogSender(nullptr);
  SetListenerLogLevel(5);
}

}  // namespace
}  // namespace tsp
