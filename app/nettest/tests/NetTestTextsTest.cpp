#include <gtest/gtest.h>

#include "app/nettest/NetTestTexts.h"
#include "app/nettest/NetTestSettings.h"
#include "app/nettest/NetTestThread.h"
#include "platform/registry/RegIniFile.h"

namespace {

TEST(NetTestTextsTest, HalvesAndSafeFormatting) {
  ASSERT_EQ(app::NetTestTextTable().size(), 32u);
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

}  // namespace
