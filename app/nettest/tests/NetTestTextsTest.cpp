/*
 * Checks the parts of the network test that need no running worker: its texts and placeholders,
 * the readers of echo replies, server addresses and SIP answers, and the making of settings. Most
 * tests walk a table of inputs with their expected results, malformed and oversized ones among
 * them. No socket is opened here. The settings test alone leaves the process's memory, as it
 * writes values to the user's store and reads them back.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/nettest/NetTestTexts.h"
#include "app/nettest/NetTestSettings.h"
#include "app/nettest/NetTestThread.h"
#include "app/nettest/SipOptionsProbe.h"
#include "platform/registry/RegIniFile.h"

namespace {

// Texts are found by index, so the table's size and the place of a known text are pinned: 27 is
// the success line in both languages. A text without a second half serves both.
TEST(NetTestTextsTest, HalvesAndSafeFormatting) {
  ASSERT_EQ(app::NetTestTextTable().size(), 41u);
  EXPECT_EQ(app::NetTestTexts(false)[27], "All tests completed successfully.");
  EXPECT_NE(app::NetTestTexts(true)[27], app::NetTestTexts(false)[27]);
  EXPECT_EQ(app::NetTestTextHalf("Only English", true), "Only English");

  // The number in a placeholder picks the argument, counted from 1, so "%2d ms for %1s" with WEB
  // and 7 gives "7 ms for WEB". What has no argument, such as %9s here, stays as written.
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

// The address begins after the second '#', and later '#' signs belong to it, as "a#b" shows. A
// reply without such fields gives an empty text.
TEST(NetTestTextsTest, EchoAddressAndNat) {
  EXPECT_EQ(app::EchoSeenAddress("Hello #1#192.0.2.7:5060"), "192.0.2.7:5060");
  EXPECT_EQ(app::EchoSeenAddress("Hello #1#a#b"), "a#b");
  EXPECT_EQ(app::EchoSeenAddress("garbage"), "");
  // The reply is cut to 256 bytes first; "Hello #1#" takes 9 of them, which leaves 247 nines.
  EXPECT_EQ(app::EchoSeenAddress("Hello #1#" + std::string(100000, '9')).size(), 256u - 9u);  // capped

  const std::string local = "192.168.1.5\t127.0.0.1";
  EXPECT_FALSE(app::EchoShowsNat("192.168.1.5:5060", local));
  EXPECT_FALSE(app::EchoShowsNat("127.0.0.1:40000", local));
  EXPECT_TRUE(app::EchoShowsNat("203.0.113.9:5060", local));
  // None of these starts with a dotted IPv4 address: an octet is out of range, a part is missing,
  // or it is IPv6. They must count as no NAT, not as a foreign address.
  for (const char* bad : {"", ":5060", "not-an-ip:1", "999.1.1.1:1", "192.168.1:1", "2001:db8::1"})
    EXPECT_FALSE(app::EchoShowsNat(bad, local)) << bad;
}

TEST(NetTestTextsTest, SettingsFromTheUserStoreOverDefaults) {
  const app::TNetTestSettings defaults{"https://d/", "echo.d", "5060 SIP 1", "d:80 WEB", "d:5060"};
  // A program name with nothing stored gets the defaults.
  EXPECT_EQ(app::ReadNetTestSettings(defaults, "NetTestNoSuchProgram").UdpTestPorts, "5060 SIP 1");
  {
    // The block ends the writing object's life before the settings are read back.
    platform::RegIniFile store(platform::RegRoot::CurrentUser, "Software\\Lumox\\NetTestProgram");
    store.WriteString("", "UDP Test Ports", "");  // an empty value is kept: the group is skipped
    store.WriteString("", "Test URL", "http://127.0.0.1:1/");
    store.WriteString("", "SIP Server", "sip.d:5070");
  }
  // A stored value wins even when it is empty. The echo server and the TCP tests were not stored
  // and come from the defaults.
  app::TNetTestSettings read = app::ReadNetTestSettings(defaults, "NetTestProgram");
  EXPECT_EQ(read.TestUrl, "http://127.0.0.1:1/");
  EXPECT_EQ(read.UdpTestPorts, "");
  EXPECT_EQ(read.UdpEchoServer, "echo.d");
  EXPECT_EQ(read.TcpTests, "d:80 WEB");
  EXPECT_EQ(read.SipServer, "sip.d:5070");
}

// The tests of an account: its server's web site and web port, the file server the service named; the echo server
// is no account's, and what is not known stays without a host.
TEST(NetTestTextsTest, AnAccountsServersAreWhatItTests) {
  // The port list is the same for every account, and the echo server stays empty in each case.
  const std::string ports = "5060 SIP 1, 5066 SIP 2, 5030 RTP 1, 15030 RTP 2, 40170 RTP 3, 62980 RTP 4";
  struct Case {
    std::string server, fileServer, sipServer;
    app::TNetTestSettings expected;
  } cases[] = {
      {"voip.example", "", "", {"https://voip.example/", "", ports, ":21323 ZRX, voip.example:80 WEB", "voip.example"}},
      {"voip.example:5070", "files.example", "", {"https://voip.example/", "", ports,
                                                  "files.example:21323 ZRX, voip.example:80 WEB", "voip.example:5070"}},
      {"10.0.0.2", "files.example:4000", "sip.example:5080",
       {"https://10.0.0.2/", "", ports, "files.example:4000 ZRX, 10.0.0.2:80 WEB", "sip.example:5080"}},
      {"", "", "", {"https:///", "", ports, ":21323 ZRX, :80 WEB", ":5060"}},
  };
  for (const Case& c : cases) {
    const app::TNetTestSettings s = app::AccountNetTestSettings(c.server, c.fileServer, c.sipServer);
    EXPECT_EQ(s.TestUrl, c.expected.TestUrl) << c.server;
    EXPECT_EQ(s.UdpEchoServer, c.expected.UdpEchoServer) << c.server;
    EXPECT_EQ(s.UdpTestPorts, c.expected.UdpTestPorts) << c.server;
    EXPECT_EQ(s.TcpTests, c.expected.TcpTests) << c.server;
    EXPECT_EQ(s.SipServer, c.expected.SipServer) << c.server;
  }
  // Blanks around the text are dropped and an IPv6 host keeps its brackets. A bare "2001:db8::1"
  // is all host, since its last colon does not begin a port.
  for (const auto& [server, host, port] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"voip.example", "voip.example", "5060"}, {"voip.example:5070", "voip.example", "5070"},
           {" 10.0.0.2:5080 ", "10.0.0.2", "5080"}, {":5060", "", "5060"}, {"", "", "5060"},
           {"[2001:db8::1]:5070", "[2001:db8::1]", "5070"}, {"[2001:db8::1]", "[2001:db8::1]", "5060"},
           {"2001:db8::1", "2001:db8::1", "5060"}}) {
    const auto [h, p] = app::SipServerAddress(server);
    EXPECT_EQ(h, host) << server;
    EXPECT_EQ(p, port) << server;
  }
  // The user part, port and path fall away, and a text without a scheme is read as a host.
  for (const auto& [url, host] : std::vector<std::pair<std::string, std::string>>{
           {"https://voip.example/", "voip.example"}, {"https:///", ""}, {"http://user@h.example:8080/x?y", "h.example"},
           {"https://[::1]:443/", "[::1]"}, {"voip.example", "voip.example"}, {"", ""}})
    EXPECT_EQ(app::TestUrlHost(url), host) << url;
}

// The answer to the probe's OPTIONS is read from a datagram anyone may send: only a well-formed SIP answer
// carrying the probe's Call-ID counts, and what it shows of the reason is short and printable.
TEST(NetTestTextsTest, OnlyAWellFormedAnswerToTheProbeCounts) {
  const std::string id = "a1b2c3@192.0.2.4";
  // Via comes before Call-ID, so the reader has to pass a header that does not match before it
  // finds the right one.
  const std::string head = "Via: SIP/2.0/UDP 192.0.2.4:40000;branch=z9hG4bK1\r\nCall-ID: " + id + "\r\n";
  // status and reason matter only where counts is true. In the long reason, "OK", two '?' and 60
  // of the x make up the 64 bytes allowed. The datagram with a zero byte gives its length, 44,
  // because a plain literal would end at that byte; its id then differs from the probe's.
  struct Case {
    std::string datagram;
    bool counts;
    int status = 0;
    std::string reason;
  } cases[] = {
      {"SIP/2.0 200 OK\r\n" + head + "\r\n", true, 200, "OK"},
      {"SIP/2.0 404 Not here\r\ni: " + id + "\r\n\r\n", true, 404, "Not here"},  // the short form
      {"sip/2.0 407 Proxy Authentication Required\r\ncall-id:   " + id + "  \r\n\r\n", true, 407,
       "Proxy Authentication Required"},
      {"SIP/2.0 100 Trying\r\n" + head + "\r\n", true, 100, "Trying"},
      {"SIP/2.0 200\r\n" + head, true, 200, ""},
      {"SIP/2.0 200 OK\x01\x7f" + std::string(200, 'x') + "\r\n" + head, true, 200,
       "OK??" + std::string(60, 'x')},
      {"SIP/2.0 200 OK\r\nCall-ID: someone-else\r\n\r\n", false, 0, ""},
      {"SIP/2.0 200 OK\r\n\r\nCall-ID: " + id + "\r\n", false, 0, ""},  // in the body, not a header
      {"SIP/2.0 200 OK\r\nCall-ID " + id + "\r\n", false, 0, ""},
      {"SIP/2.0 200 OK", false, 0, ""},
      {"OPTIONS sip:192.0.2.4 SIP/2.0\r\n" + head, false, 0, ""},
      {"SIP/2.0 20 OK\r\n" + head, false, 0, ""},
      {"SIP/2.0 2000 OK\r\n" + head, false, 0, ""},
      {"SIP/2.0 099 Low\r\n" + head, false, 0, ""},
      {"SIP/2.0 abc OK\r\n" + head, false, 0, ""},
      {"SIP/3.0 200 OK\r\n" + head, false, 0, ""},
      {std::string("SIP/2.0 200 OK\r\nCall-ID: a1b2c3\0@192.0.2.4\r\n", 44), false, 0, ""},
      {"", false, 0, ""},
      {std::string(100000, '\n'), false, 0, ""},
      {"SIP/2.0 200 OK\r\n" + std::string(100000, 'h') + "\r\n" + head, false, 0, ""},  // past what is read
  };
  for (const Case& c : cases) {
    // Only the first 60 bytes are traced, as some of the datagrams are 100000 bytes long.
    SCOPED_TRACE(c.datagram.substr(0, 60));
    // No case expects these starting values, so an accepted answer that left either one unwritten
    // would be noticed.
    int status = -1;
    std::string reason = "unchanged";
    EXPECT_EQ(app::ParseSipAnswer(c.datagram, id, status, reason), c.counts);
    if (!c.counts) continue;
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(reason, c.reason);
  }
  // The request names its target, the address it came from and its own ids.
  const std::string request = app::SipOptionsRequest("voip.example", "5070", "192.0.2.4", "40000", id, "z9hG4bKb", "t");
  // rfind from position 0 can match at the very start only, so the request line has to come first.
  EXPECT_EQ(request.rfind("OPTIONS sip:voip.example:5070 SIP/2.0\r\n", 0), 0u) << request;
  for (const std::string& line : {std::string("Via: SIP/2.0/UDP 192.0.2.4:40000;branch=z9hG4bKb;rport\r\n"),
                                  std::string("To: <sip:voip.example:5070>\r\n"), "Call-ID: " + id + "\r\n",
                                  std::string("CSeq: 1 OPTIONS\r\n")})
    EXPECT_NE(request.find(line), std::string::npos) << line;
  // The empty line ends the headers; without it a server would still wait for more of them.
  EXPECT_EQ(request.substr(request.size() - 4), "\r\n\r\n");
}

}  // namespace
