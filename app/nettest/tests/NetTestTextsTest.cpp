#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/nettest/NetTestTexts.h"
#include "app/nettest/NetTestSettings.h"
#include "app/nettest/NetTestThread.h"
#include "platform/registry/RegIniFile.h"

namespace {

TEST(NetTestTextsTest, HalvesAndSafeFormatting) {
  ASSERT_EQ(app::NetTestTextTable().size(), 36u);
  EXPECT_EQ(app::NetTestTexts(false)[27], "All tests completed successfully.");
  EXPECT_NE(app::NetTestTexts(true)[27], app::NetTestTexts(false)[27]);
  EXPECT_EQ(app::NetTestTextHalf("Only English", true), "Only English");

  struct Case {
    std::string text;
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {"connected successfully to %1s in %2d ms", {"SIP 1", "12"}, "connected successfully to SIP 1 in 12 ms"},
      {"%2d ms for %1s", {"WEB", "7"}, "7 ms for WEB"},       // a translation may reorder
      {"Test #%d:", {"3"}, "Test #3:"},
      {"%1s %n %x %9s 100%", {"a"}, "a %n %x %9s 100%"},     // unknown and missing placeholders stay text
      {"%s", {"%s%d%n"}, "%s%d%n"},                          // arguments are never read as placeholders
  };
  for (const Case& c : cases) EXPECT_EQ(app::FormatNetText(c.text, c.args), c.expected) << c.text;
}

TEST(NetTestTextsTest, EchoAddressAndNat) {
  EXPECT_EQ(app::EchoSeenAddress("Hello #1#192.0.2.7:5060"), "192.0.2.7:5060");
  EXPECT_EQ(app::EchoSeenAddress("Hello #1#a#b"), "a#b");
  EXPECT_EQ(app::EchoSeenAddress("garbage"), "");
  EXPECT_EQ(app::EchoSeenAddress("Hello #1#" + std::string(100000, '9')).size(), 256u - 9u);  // capped

  const std::string local = "192.168.1.5\t127.0.0.1";
  EXPECT_FALSE(app::EchoShowsNat("192.168.1.5:5060", local));
  EXPECT_FALSE(app::EchoShowsNat("127.0.0.1:40000", local));
  EXPECT_TRUE(app::EchoShowsNat("203.0.113.9:5060", local));
  for (const char* bad : {"", ":5060", "not-an-ip:1", "999.1.1.1:1", "192.168.1:1", "2001:db8::1"})
    EXPECT_FALSE(app::EchoShowsNat(bad, local)) << bad;
}

TEST(NetTestTextsTest, SettingsFromTheUserStoreOverDefaults) {
  const app::TNetTestSettings defaults{"https://d/", "echo.d", "5060 SIP 1", "d:80 WEB"};
  EXPECT_EQ(app::ReadNetTestSettings(defaults, "NetTestNoSuchProgram").UdpTestPorts, "5060 SIP 1");
  {
    platform::RegIniFile store(platform::RegRoot::CurrentUser, "Software\\Lumox\\NetTestProgram");
    store.WriteString("", "UDP Test Ports", "");  // an empty value is kept: the group is skipped
    store.WriteString("", "Test URL", "http://127.0.0.1:1/");
  }
  app::TNetTestSettings read = app::ReadNetTestSettings(defaults, "NetTestProgram");
  EXPECT_EQ(read.TestUrl, "http://127.0.0.1:1/");
  EXPECT_EQ(read.UdpTestPorts, "");
  EXPECT_EQ(read.UdpEchoServer, "echo.d");
  EXPECT_EQ(read.TcpTests, "d:80 WEB");
}

// The tests of an account: its server's web site and web port, the file server the service named; the echo server
// is no account's, and what is not known stays without a host.
TEST(NetTestTextsTest, AnAccountsServersAreWhatItTests) {
  const std::string ports = "5060 SIP 1, 5066 SIP 2, 5030 RTP 1, 15030 RTP 2, 40170 RTP 3, 62980 RTP 4";
  struct Case {
    std::string server, fileServer;
    app::TNetTestSettings expected;
  } cases[] = {
      {"voip.example", "", {"https://voip.example/", "", ports, ":21323 ZRX, voip.example:80 WEB"}},
      {"voip.example:5070", "files.example", {"https://voip.example/", "", ports,
                                              "files.example:21323 ZRX, voip.example:80 WEB"}},
      {"10.0.0.2", "files.example:4000", {"https://10.0.0.2/", "", ports, "files.example:4000 ZRX, 10.0.0.2:80 WEB"}},
      {"", "", {"https:///", "", ports, ":21323 ZRX, :80 WEB"}},
  };
  for (const Case& c : cases) {
    const app::TNetTestSettings s = app::AccountNetTestSettings(c.server, c.fileServer);
    EXPECT_EQ(s.TestUrl, c.expected.TestUrl) << c.server;
    EXPECT_EQ(s.UdpEchoServer, c.expected.UdpEchoServer) << c.server;
    EXPECT_EQ(s.UdpTestPorts, c.expected.UdpTestPorts) << c.server;
    EXPECT_EQ(s.TcpTests, c.expected.TcpTests) << c.server;
  }
  for (const auto& [url, host] : std::vector<std::pair<std::string, std::string>>{
           {"https://voip.example/", "voip.example"}, {"https:///", ""}, {"http://user@h.example:8080/x?y", "h.example"},
           {"https://[::1]:443/", "[::1]"}, {"voip.example", "voip.example"}, {"", ""}})
    EXPECT_EQ(app::TestUrlHost(url), host) << url;
}

}  // namespace
