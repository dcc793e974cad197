// Framing a stream by Content-Length.
#include <gtest/gtest.h>

#include <cstring>

#include "sipstack/MessageCheck.h"

namespace sipua {
namespace {

// Checks that Content-Length decides how many body bytes belong to a message, once on bare header
// blocks and once on a whole MESSAGE with text left over. The table covers the short form l, a
// missing header, which counts as 0, and values that must be refused: negative, repeated, too
// large or followed by letters.
TEST(MessageCheck, ContentLengthOfHeaderBlock) {
  struct Case {
    const char* head;
    bool ok;
    size_t length;
  } cases[] = {
      {"MESSAGE sip:a@b SIP/2.0\r\nContent-Length: 12\r\n", true, 12},
      {"MESSAGE sip:a@b SIP/2.0\r\nl:  7 \r\n", true, 7},
      {"MESSAGE sip:a@b SIP/2.0\r\nVia: x\r\n", true, 0},
      {"MESSAGE sip:a@b SIP/2.0\r\ncontent-length: -1\r\n", false, 0},
      {"MESSAGE sip:a@b SIP/2.0\r\nContent-Length: 1\r\nl: 1\r\n", false, 0},
      {"MESSAGE sip:a@b SIP/2.0\r\nContent-Length: 70000\r\n", false, 0},
      {"MESSAGE sip:a@b SIP/2.0\r\nContent-Length: 12abc\r\n", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    // Starts at a value that no case expects, so a success that leaves len unwritten is noticed,
    // even where 0 is expected.
    size_t len = 99;
    EXPECT_EQ(contentLengthOf(c.head, strlen(c.head), &len), c.ok);
    if (c.ok) {
      EXPECT_EQ(len, c.length);
    }
  }
}

TEST(MessageCheck, ExtraBodyIsCutToContentLength) {
  const char* text =
      "MESSAGE sip:a@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5;branch=z9hG4bK1\r\nFrom: <sip:x@y>;tag=1\r\n"
      "To: <sip:a@127.0.0.1>\r\nCall-ID: c1\r\nCSeq: 3 MESSAGE\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n\r\n"
      "abcdef";
  osip_event_t* ev = nullptr;
  ASSERT_EQ(parseChecked(text, strlen(text), &ev, nullptr), CheckResult::Ok);
  osip_body_t* body = static_cast<osip_body_t*>(osip_list_get(&ev->sip->bodies, 0));
  ASSERT_TRUE(body);
  EXPECT_EQ(std::string(body->body, body->length), "abc");
  osip_event_free(ev);
}

}  // namespace
}  // namespace sipua
