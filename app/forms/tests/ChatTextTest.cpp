// Received chat texts, hostile ones included, through the reader: what a window will show and which control
// message it carries.
#include <gtest/gtest.h>

#include "app/messaging/ChatText.h"

namespace {

using app::ParseChatText;

TEST(ChatTextTest, HostileAndForeignTextsReadSafely) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    std::string name;
    std::string text;
    std::string headers;  // expected header block
    std::string body;     // expected body
  } cases[] = {
      {"own message", bom + "Font: Arial;0;B;0000FF;12\r\n\r\nhi\xC3\xA9", "Font: Arial;0;B;0000FF;12", "hi\xC3\xA9"},
      {"foreign plain text", "hello", "", "hello"},
      {"foreign text with an empty line", "Subject: x\r\n\r\nbody", "", "Subject: x\r\n\r\nbody"},
      {"control message only", "AddMembers: bob;carol", "AddMembers: bob;carol", ""},
      {"header name in another case", "removemembers: bob\r\n\r\n", "removemembers: bob", ""},
      {"marked, header only", bom + "Font: Arial;0;;000000;10", "Font: Arial;0;;000000;10", ""},
      {"legacy page (cp1252)", "caf\xE9 \x80", "", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"marked but invalid UTF-8", bom + "Font: x\r\n\r\na\xFF\xC3", "Font: x", "a??"},
      {"overlong and surrogate forms", bom + "Font: x\r\n\r\n\xC0\xAF\xED\xA0\x80", "Font: x", "?????"},
      {"control bytes", "a\x01\x1B[31mb\x7F\tc\r\nd", "", "a[31mb\tc\r\nd"},
      {"markup stays text", "<img src=\"http://x/y.png\"><a href=x>y</a>", "",
       "<img src=\"http://x/y.png\"><a href=x>y</a>"},
      {"empty", "", "", ""},
      {"lone mark", bom, "", ""},
  };
  for (const Case& c : cases) {
    const app::TChatText parsed = ParseChatText(c.text, 1252);
    EXPECT_EQ(parsed.Headers, c.headers) << c.name;
    EXPECT_EQ(parsed.Body, c.body) << c.name;
    EXPECT_TRUE(app::IsValidUtf8(parsed.Body)) << c.name;
  }
}

TEST(ChatTextTest, HugeBodyIsCutOnACharacterBoundary) {
  std::string text = "\xEF\xBB\xBF" "Font: x\r\n\r\n";
  for (int i = 0; i < 500000; ++i) text += "\xC3\xA9";  // 1 MB of two-byte characters
  text += "x";  // odd length: the cut falls inside a character
  const app::TChatText parsed = ParseChatText(text, 1252);
  EXPECT_LE(parsed.Body.size(), app::kChatBodyLimit + app::kChatBodyCutMark.size());
  EXPECT_TRUE(parsed.Body.ends_with(app::kChatBodyCutMark));
  EXPECT_TRUE(app::IsValidUtf8(parsed.Body));
  // A million line breaks do not become a million lines.
  EXPECT_LE(ParseChatText(std::string(1 << 20, '\r'), 1252).Body.size(), app::kChatBodyLimit + 8);
}

TEST(ChatTextTest, HeadersAreFoundAtLineStartsIgnoringCase) {
  std::string value;
  EXPECT_TRUE(app::FindChatHeader("Font: a\r\nADDMEMBERS:  bob ; carol \r\n", "AddMembers", value));
  EXPECT_EQ(value, "bob ; carol");
  EXPECT_FALSE(app::FindChatHeader("X-AddMembers: bob", "AddMembers", value));  // not at a line start
  EXPECT_FALSE(app::FindChatHeader("AddMembersX: bob", "AddMembers", value));
  EXPECT_FALSE(app::FindChatHeader("", "Font", value));
}

TEST(ChatTextTest, PeerFontTextsAreMadeHarmless) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Arial;0;BI;0000FF;12", "Arial;0;BI;0000FF;12"},
      {"Arial;0;;000000;100000", "Arial;0;;000000;36"},       // absurd size
      {"Arial;0;;000000;-5", "Arial;0;;000000;10"},           // not a number: the default
      {"Arial;0;;000000;0", "Arial;0;;000000;6"},
      {"Ar<b>ial\x01;999999999;BXQ;zzzzzz;12", "Arbial;0;B;000000;12"},
      {"", ";0;;000000;10"},
      {"x;y", "x;0;;000000;10"},
  };
  for (const auto& c : cases) EXPECT_EQ(app::SafeChatFontText(c.in), c.out) << c.in;
  EXPECT_LE(app::SafeChatFontText(std::string(5000, 'a') + ";0;;000000;9").size(), 64u + 15u);
}

TEST(ChatTextTest, OwnMessageFormat) {
  EXPECT_EQ(app::ChatMessageText("Verdana;0;;000000;10", "hi\r\nthere"),
            "\xEF\xBB\xBF" "Font: Verdana;0;;000000;10\r\n\r\nhi\r\nthere");
}

// A body that one message cannot carry goes as far as it fits, cut between characters, and says how long it was;
// the reader then knows it did not arrive whole. Only an ordinary message's header block is read for it.
TEST(ChatTextTest, ATextTooLongForOneMessageIsCutAndSaysItsLength) {
  const std::string font = "Verdana;0;;000000;10";
  std::string body;
  while (body.size() < 70000) body += "\xE2\x82\xAC";  // three-byte characters
  const std::string text = app::ChatMessageText(font, body);
  EXPECT_LE(text.size(), app::kChatMessageMaxBytes);
  EXPECT_GT(text.size(), app::kChatMessageMaxBytes - 8);
  const app::TChatText parsed = ParseChatText(text, 1252);
  EXPECT_TRUE(app::IsValidUtf8(parsed.Body));
  EXPECT_TRUE(parsed.Cut);
  EXPECT_EQ(parsed.WholeBytes, body.size());
  EXPECT_EQ(body.compare(0, parsed.Body.size(), parsed.Body), 0);
  // One that fits goes whole and says nothing more.
  const std::string fits(app::ChatBodyRoom(font), 'a');
  EXPECT_EQ(app::ChatMessageText(font, fits).find("Length:"), std::string::npos);
  EXPECT_FALSE(ParseChatText(app::ChatMessageText(font, fits), 1252).Cut);

  const std::string bom = "\xEF\xBB\xBF";
  const struct {
    std::string text;
    bool cut;
    size_t whole;
  } cases[] = {
      {bom + "Font: x\r\nLength: 5\r\n\r\nhello", false, 0},
      {bom + "Font: x\r\nLength: 9\r\n\r\nhello", true, 9},
      {bom + "Font: x\r\nLength: lots\r\n\r\nhello", false, 0},
      {bom + "Font: x\r\nLength: 99999999999999999999\r\n\r\nhello", false, 0},
      {"Length: 99\r\n\r\nhello", false, 0},  // no header block: all body
  };
  for (const auto& c : cases) {
    const app::TChatText read = ParseChatText(c.text, 1252);
    EXPECT_EQ(read.Cut, c.cut) << c.text;
    EXPECT_EQ(read.WholeBytes, c.whole) << c.text;
  }
}

}  // namespace
