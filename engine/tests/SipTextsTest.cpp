/*
 * Checks the text helpers of engine::sip by comparing their results with literal strings. SDP
 * input is written with plain newlines, turned into CRLF and parsed by osip into an owned
 * sdp_message_t, which the helper under test then reads or changes. Property text is compared once
 * its control bytes have been made visible, and changed SDP is printed back to text and searched.
 * The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <osipparser2/osip_port.h>
#include <osipparser2/sdp_message.h>

#include <memory>
#include <string>

#include "engine/sip/SipTexts.h"

namespace engine::sip {
namespace {

struct SdpDeleter {
  void operator()(sdp_message_t* sdp) const { sdp_message_free(sdp); }
};
using SdpPtr = std::unique_ptr<sdp_message_t, SdpDeleter>;

SdpPtr parseSdp(const std::string& lines) {
  std::string text;
  for (char c : lines) {
    if (c == '\n') text += "\r\n";
    else text += c;
  }
  sdp_message_t* sdp = nullptr;
  sdp_message_init(&sdp);
  // A function that returns a value cannot use ASSERT_EQ, so a failed parse is recorded and the
  // object is still returned.
  EXPECT_EQ(sdp_message_parse(sdp, text.c_str()), 0);
  return SdpPtr(sdp);
}

std::string printSdp(sdp_message_t* sdp) {
  char* text = nullptr;
  EXPECT_EQ(sdp_message_to_str(sdp, &text), 0);
  std::string result(text ? text : "");
  // osip allocated the text, so it goes back through osip_free once it has been copied.
  osip_free(text);
  return result;
}

// Property text with readable separators: byte 5 as '=', byte 6 as '|'.
std::string readable(std::string text) {
  for (char& c : text) {
    if (c == 0x05) c = '=';
    else if (c == 0x06) c = '|';
  }
  return text;
}

TEST(SipTexts, ListenTarget) {
  // Port 0 becomes 5060. The prefix counts in either letter case but needs its colon, so "TCP"
  // alone is a host name.
  struct Case {
    const char* address;
    unsigned short port;
    bool tcp;
    std::string host;
    int expectedPort;
  } cases[] = {
      {nullptr, 0, false, "", 5060},
      {"", 5070, false, "", 5070},
      {"127.0.0.1", 0, false, "127.0.0.1", 5060},
      {"TCP:", 0, true, "", 5060},
      {"tcp:127.0.0.1", 6000, true, "127.0.0.1", 6000},
      {"TCP", 1, false, "TCP", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address ? c.address : "(null)");
    ListenTarget target = parseListenTarget(c.address, c.port);
    EXPECT_EQ(target.tcp, c.tcp);
    EXPECT_EQ(target.address, c.host);
    EXPECT_EQ(target.port, c.expectedPort);
  }
}

TEST(SipTexts, IdentityQuotesTheDisplayName) {
  EXPECT_EQ(sipIdentity("", "alice@127.0.0.1"), "<sip:alice@127.0.0.1>");
  EXPECT_EQ(sipIdentity("Alice Smith", "alice@127.0.0.1"), "\"Alice Smith\" <sip:alice@127.0.0.1>");
  // Quotes and backslashes gain a backslash, while the comma, angle brackets and colon stay as
  // they are inside the quotes.
  EXPECT_EQ(sipIdentity("a\"b\\c, <d>:", "x@y"), "\"a\\\"b\\\\c, <d>:\" <sip:x@y>");
}

TEST(SipTexts, TrimBlanks) {
  EXPECT_EQ(trimBlanks(" \t<sip:a@b>\r\n "), "<sip:a@b>");
  EXPECT_EQ(trimBlanks(" \r\n"), "");
  EXPECT_EQ(trimBlanks("a b"), "a b");
}

TEST(SipTexts, SdpPropertyText) {
  const std::string head = "v=0\no=- 1 1 IN IP4 127.0.0.1\ns=-\n";
  // The limit of 104 is met to the byte: the three entries take 33, 26 and 45 bytes, and the
  // candidate attribute no longer fits. With a limit of 20 the first entry is already too long,
  // and nothing after it is written either, not even an empty MEDIA_ATTRIBUTES entry of 18 bytes.
  struct Case {
    std::string name;
    std::string sdp;
    size_t limit;
    std::string expected;
  } cases[] = {
      {"session connection",
       head + "c=IN IP4 127.0.0.5\nt=0 0\nm=audio 4000 RTP/AVP 0 101\na=rtpmap:0 PCMU/8000\na=sendrecv\n", 1024,
       "CONNECTION_INFORMATION=127.0.0.5|MEDIA_DESCRIPTION=4000:0,101,|"
       "MEDIA_ATTRIBUTES=rtpmap:0 PCMU/8000,sendrecv:|"},
      {"connection only in the audio section",
       head + "t=0 0\nm=video 5000 RTP/AVP 31\nc=IN IP4 127.0.0.8\nm=audio 4002 RTP/AVP 8\nc=IN IP4 127.0.0.6\n",
       1024, "CONNECTION_INFORMATION=127.0.0.6|MEDIA_DESCRIPTION=4002:8,|MEDIA_ATTRIBUTES=|"},
      {"attributes that do not fit are left out whole",
       head + "c=IN IP4 127.0.0.5\nt=0 0\nm=audio 4000 RTP/AVP 0\na=rtpmap:0 PCMU/8000\na=ptime:20\n"
              "a=candidate:1 1 UDP 2130706431 127.0.0.5 4000 typ host\n",
       104,
       "CONNECTION_INFORMATION=127.0.0.5|MEDIA_DESCRIPTION=4000:0,|"
       "MEDIA_ATTRIBUTES=rtpmap:0 PCMU/8000,ptime:20|"},
      {"no room for a whole entry", head + "c=IN IP4 127.0.0.5\nt=0 0\nm=audio 4000 RTP/AVP 0\n", 20, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sdp = parseSdp(c.sdp);
    std::string text = sdpPropertyText(sdp.get(), c.limit);
    EXPECT_LE(text.size(), c.limit);
    EXPECT_EQ(readable(text), c.expected);
  }
}

TEST(SipTexts, SdpControlBytesAreEscaped) {
  auto sdp = parseSdp("v=0\no=- 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.5\nt=0 0\nm=audio 4000 RTP/AVP 0\n");
  // The SDP object takes over both strings and frees them, hence the osip_strdup copies. The
  // literal is split because "\x06b" would be read as one byte, 0x6b.
  sdp_message_a_attribute_add(sdp.get(), 0, osip_strdup("x"), osip_strdup("a\x06" "b"));
  EXPECT_NE(sdpPropertyText(sdp.get(), 1024).find("x:a\x02" "06b"), std::string::npos);
}

TEST(SipTexts, MakeSendRecvRewritesOnlyOneWayDirections) {
  auto sdp = parseSdp(
      "v=0\no=- 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.5\nt=0 0\na=recvonly\n"
      "m=audio 4000 RTP/AVP 0\na=sendonly\na=rtpmap:0 PCMU/8000\n"
      "m=audio 4002 RTP/AVP 0\na=inactive\n");
  makeSendRecv(sdp.get());
  std::string text = printSdp(sdp.get());
  EXPECT_EQ(text.find("sendonly"), std::string::npos);
  EXPECT_EQ(text.find("recvonly"), std::string::npos);
  // The neighbouring lines are part of the search, so the new direction must stand where the old
  // one stood, at session level and in the media section.
  EXPECT_NE(text.find("t=0 0\r\na=sendrecv\r\nm=audio 4000"), std::string::npos) << text;
  EXPECT_NE(text.find("a=sendrecv\r\na=rtpmap:0 PCMU/8000"), std::string::npos) << text;
  EXPECT_NE(text.find("a=inactive"), std::string::npos) << text;
}

}  // namespace
}  // namespace engine::sip
