/*
 * Checks the escaping of control characters, hex texts, small string helpers, and the reading and
 * writing of whole files and streams. Escaping and hex are tested in both directions, since each
 * decoder must restore what its encoder wrote. Failures surface as exceptions whose type or exact
 * message is compared. The file tests work under the root folder of a test environment object,
 * which therefore has to live through the whole test.
 */
#include "base/TextHelpers.h"

#include <gtest/gtest.h>

#include "base/Exceptions.h"
#include "base/Streams.h"
#include "testsupport/TestEnvironment.h"

namespace base {
namespace {

TEST(TextHelpersTest, EscapingRoundTripsEveryByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // The explicit length sets the size of the set's source text: four extra bytes to escape besides
  // the control characters.
  const CharSet extra = MakeCharSet(std::string("\x05\x06=\xFF", 4));
  std::string escaped = EscapeControlChars(all, extra);
  for (char c : escaped) {
    unsigned char b = static_cast<unsigned char>(c);
    // Byte 2 introduces an escape and is followed by two hex digits, so it is the one control byte
    // allowed in the result. A literal byte 2 has to be escaped too, or decoding would take the
    // bytes after it for digits.
    EXPECT_TRUE(b == 2 || (b >= 32 && !extra.test(b))) << int(b);
  }
  EXPECT_NE(escaped.find("\x02" "3D"), std::string::npos);
  EXPECT_NE(escaped.find("\x02" "FF"), std::string::npos);
  EXPECT_EQ(UnescapeControlChars(escaped), all);
  EXPECT_EQ(UnescapeControlChars(EscapeControlChars(all)), all);

  EXPECT_EQ(EscapeControlChars("a\tb"), "a\x02" "09b");
  EXPECT_EQ(UnescapeControlChars("a\x02" "0a"), "a\n");
  EXPECT_EQ(UnescapeControlChars("x\x02" "4"), "x\x02" "4");  // fewer than two bytes after byte 2
  EXPECT_EQ(UnescapeControlChars("x\x02"), "x\x02");
  // Two bytes do follow here, so they must both be hex digits; only an escape cut short by the end
  // of the text is left as it stands.
  EXPECT_THROW(UnescapeControlChars("\x02" "G1"), EConvertError);
  EXPECT_THROW(UnescapeControlChars("\x02" "1 z"), EConvertError);
}

TEST(TextHelpersTest, HexTexts) {
  EXPECT_EQ(StrToHex(std::string("\x00\xAB\x7F", 3)), "00AB7F");
  EXPECT_EQ(HexToStr("00ab7F"), std::string("\x00\xAB\x7F", 3));
  // An odd digit at the end is dropped: "41" gives "A" and the "4" is ignored.
  EXPECT_EQ(HexToStr("414"), "A");
  EXPECT_EQ(HexToStr(""), "");
  try {
    HexToStr("4x");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "EConvertError");
    // The message names the failing pair with "$" in front, not the whole input.
    EXPECT_EQ(e.Message(), "'$4x' is not a valid integer value");
  }
}

TEST(TextHelpersTest, SmallHelpers) {
  struct Case {
    std::string got;
    std::string expected;
  };
  // For AbbreviateString the two dots count towards the length: with 8, six characters of
  // "helloworld" stay. The flag moves the cut to a word end, and the result can then exceed the
  // number, as the nine characters of "abcdefg.." do. UnquoteString needs the same quote at both
  // ends and halves only doubled quotes of that kind. IntToBin works on 32 bits, so -1 in 34
  // digits starts with two zeros.
  const Case cases[] = {
      {AbbreviateString("hello world", 8, true), "hello.."},
      {AbbreviateString("helloworld", 8, true), "hellow.."},
      {AbbreviateString("hello world", 8, false), "hello .."},
      {AbbreviateString("abcdefg hij", 8, true), "abcdefg.."},
      {AbbreviateString("a\tbcdefghij", 5, true), "a.."},
      {AbbreviateString("short", 5, true), "short"},
      {AbbreviateString("abc", 1, false), ".."},
      {UnquoteString("\"a\"\"b\""), "a\"b"},
      {UnquoteString("'it''s'"), "it's"},
      {UnquoteString("'a\"\"b'"), "a\"\"b"},
      {UnquoteString("\"a'"), "\"a'"},
      {UnquoteString("\""), "\""},
      {UnquoteString("''"), ""},
      {IntToBin(5, 4), "0101"},
      {IntToBin(-1, 3), "111"},
      {IntToBin(-1, 34), "0011111111111111111111111111111111"},
      {IntToBin(5, 0), ""},
      {StrRight("abcdef", 2), "ef"},
      {StrRight("abc", 9), "abc"},
      {StrRight("abc", 0), ""},
      {Spaces(3), "   "},
      {Spaces(-2), ""},
      {MakeValidFileName("a\"*/:<>?\\|b"), "a_________b"},
      {IfThenStr(true, "y", "n") + IfThenStr(false, "y", "n"), "yn"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
  EXPECT_TRUE(IsAllDigits("0123"));
  EXPECT_FALSE(IsAllDigits(""));
  EXPECT_FALSE(IsAllDigits("12a"));
  EXPECT_EQ(IfThenInt(false, 1, 2), 2);
}

// A stream that claims more bytes than it gives.
class ShortStream : public TMemoryStream {
 public:
  // After three bytes are written this reports 13, so a reader that trusts the size runs out of
  // data.
  int64_t Size() override { return TMemoryStream::Size() + 10; }
};

TEST(TextHelpersTest, FilesAndStreams) {
  testsupport::TestEnvironment env;
  const std::string path = env.root() + "/data.bin";
  std::string big(40000, 'x');
  // A zero byte in the middle shows that the content is not cut as a C string would be.
  big[20000] = '\0';
  SaveStringToFile(path, big);
  EXPECT_EQ(LoadStringFromFile(path), big);
  // Saving over the longer file must leave nothing of its 40000 bytes behind.
  SaveStringToFile(path, "short");
  EXPECT_EQ(LoadStringFromFile(path), "short");

  EXPECT_THROW(LoadStringFromFile(env.root() + "/missing"), EFOpenError);
  // Missing folders are not created.
  EXPECT_THROW(SaveStringToFile(env.root() + "/no/such/folder/f", "x"), EFCreateError);

  // A null stream counts as empty and does not throw.
  EXPECT_EQ(ReadStreamToString(nullptr), "");
  TMemoryStream memory;
  memory.WriteBuffer(big.data(), static_cast<int64_t>(big.size()));
  EXPECT_EQ(ReadStreamToString(&memory), big);  // from position 0, whatever the position was
  ShortStream shortStream;
  shortStream.WriteBuffer("abc", 3);
  try {
    ReadStreamToString(&shortStream);
    FAIL();
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), "Stream read error");
  }
}

}  // namespace
}  // namespace base
