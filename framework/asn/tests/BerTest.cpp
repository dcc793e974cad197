/*
 * Pins the codec's rules byte by byte: lengths, integers, the other primitives, UTC times, unread
 * sequence bytes, optional elements and nesting depth. Expected bytes are written out by hand,
 * because a round trip alone would not notice an encoder and a decoder that had changed together.
 * Refusals are compared by their exact message, so rewording an error in the codec breaks these
 * tests too.
 */
#include "framework/asn/Ber.h"

#include <gtest/gtest.h>

#include "framework/asn/AsnTypes.h"
#include "framework/asn/Csta.h"
#include "framework/asn/tests/BerBytes.h"

namespace framework {
namespace {

using namespace bertest;

// Makes failures readable: EXPECT_EQ then prints spaced hex pairs instead of raw control bytes.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Up to 127 the length is a single byte. Above that the encoder writes 0x84 and four bytes, lowest
// first, even where one would do: 128 becomes 84 80 00 00 00. Standard BER puts the highest byte
// first, so these lengths do not suit a standard decoder.
TEST(BerTest, LengthsAreWrittenWithFourBytesLeastSignificantFirst) {
  struct Case {
    int64_t length;
    std::string bytes;
  };
  const Case cases[] = {{0, Bytes({0x00})},
                        {127, Bytes({0x7F})},
                        {128, Bytes({0x84, 0x80, 0x00, 0x00, 0x00})},
                        {0x12345, Bytes({0x84, 0x45, 0x23, 0x01, 0x00})}};
  for (const auto& c : cases) {
    std::string out;
    BER_EncodeLength(out, c.length);
    EXPECT_EQ(Hex(out), Hex(c.bytes)) << c.length;
    BerReader in(out);
    EXPECT_EQ(BER_DecodeLength(in), c.length);
  }
  // The decoder also takes one to four length bytes, again lowest first: 82 00 01 is 0 + 1 * 256 =
  // 256. The result is a signed 32-bit number, so four FF bytes read as -1, and callers have to
  // deal with negative lengths.
  const std::pair<std::string, int32_t> reads[] = {{Bytes({0x82, 0x00, 0x01}), 256},
                                                    {Bytes({0x81, 0x05}), 5},
                                                    {Bytes({0x83, 0x01, 0x02, 0x03}), 0x030201},
                                                    {Bytes({0x84, 0xFF, 0xFF, 0xFF, 0xFF}), -1}};
  for (const auto& [bytes, expected] : reads) {
    BerReader in(bytes);
    EXPECT_EQ(BER_DecodeLength(in), expected) << Hex(bytes);
  }
  std::string out;
  EXPECT_THROW(BER_EncodeLength(out, -1), EASN_Error);
  // The refusal must come before anything is appended, so that the output holds no half-written
  // element.
  EXPECT_TRUE(out.empty());
  // In turn: no count of length bytes at all, a count above four, and a count of two with only one
  // byte following.
  const std::pair<std::string, std::string> refusals[] = {
      {Bytes({0x80}), "BER_DecodeLength: can not decode indefinite-lenght elements"},
      {Bytes({0x85, 1, 2, 3, 4, 5}), "BER_DecodeLength: length out of range"},
      {Bytes({0x82, 0x01}), "BER_Decode: unexpected end of data"}};
  for (const auto& [bytes, text] : refusals) {
    BerReader in(bytes);
    try {
      BER_DecodeLength(in);
      ADD_FAILURE() << Hex(bytes);
    } catch (const EASN_Error& e) {
      EXPECT_EQ(e.Message(), text);
    }
  }
}

// Content bytes run highest first, unlike length bytes. Negative limits are symmetric to the
// positive ones: -127 fits one byte, but -128 takes two (FF 80), and -32768 takes three. Four
// bytes are the most, so INT32_MIN has no extra sign byte. 128 needs its leading 00, because a
// lone 80 would read as negative.
TEST(BerTest, IntegersUseTheCodecsByteCounts) {
  struct Case {
    int32_t value;
    std::string bytes;
  };
  const Case cases[] = {
      {0, Bytes({0x02, 0x01, 0x00})},
      {127, Bytes({0x02, 0x01, 0x7F})},
      {-127, Bytes({0x02, 0x01, 0x81})},
      {-128, Bytes({0x02, 0x02, 0xFF, 0x80})},
      {128, Bytes({0x02, 0x02, 0x00, 0x80})},
      {-32768, Bytes({0x02, 0x03, 0xFF, 0x80, 0x00})},
      {8388607, Bytes({0x02, 0x03, 0x7F, 0xFF, 0xFF})},
      {-8388608, Bytes({0x02, 0x04, 0xFF, 0x80, 0x00, 0x00})},
      {INT32_MIN, Bytes({0x02, 0x04, 0x80, 0x00, 0x00, 0x00})},
  };
  for (const auto& c : cases) {
    TASN_Integer value;
    value.Value = c.value;
    EXPECT_EQ(Hex(BER_EncodeToString(value)), Hex(c.bytes)) << c.value;
    TASN_Integer back;
    EXPECT_EQ(BER_DecodeFromString(back, c.bytes), c.bytes.size());
    EXPECT_EQ(back.Value, c.value);
  }
  // The decoder is more lenient than the encoder: the one-byte form of -128, which the encoder
  // does not produce, is sign-extended and accepted.
  TASN_Integer shortest;
  BER_DecodeFromString(shortest, Bytes({0x02, 0x01, 0x80}));
  EXPECT_EQ(shortest.Value, -128);
}

// An identifier with 0x20 added (0x25, 0x22, 0x21) is the constructed form of the same type, which
// NULL, INTEGER and BOOLEAN refuse. DecodeError returns an empty text on success, so input that is
// wrongly accepted fails the comparison as well.
TEST(BerTest, PrimitivesRefuseWhatTheyCannotHold) {
  EXPECT_EQ(DecodeError<TASN_NULL>(Bytes({0x05, 0x01, 0x00})), "BER_Decode: Invalid length for NULL");
  EXPECT_EQ(DecodeError<TASN_NULL>(Bytes({0x25, 0x00})), "BER_Decode: NULL can not be constructed");
  EXPECT_EQ(DecodeError<TASN_Integer>(Bytes({0x22, 0x01, 0x00})), "BER_Decode: Integer can not be constructed");
  EXPECT_EQ(DecodeError<TASN_Integer>(Bytes({0x02, 0x00})), "BER_Decode: Invalid length for Integer");
  EXPECT_EQ(DecodeError<TASN_Integer>(Bytes({0x02, 0x05, 1, 2, 3, 4, 5})), "BER_Decode: Invalid length for Integer");
  EXPECT_EQ(DecodeError<TASN_Integer>(Bytes({0x02, 0x04, 1, 2})), "BER_Decode: unexpected end of data");
  EXPECT_EQ(DecodeError<TASN_BOOLEAN>(Bytes({0x01, 0x02, 0, 0})), "BER_Decode: Invalid length for Boolean");
  EXPECT_EQ(DecodeError<TASN_BOOLEAN>(Bytes({0x21, 0x01, 0})), "BER_Decode: Boolean can not be constructed");
  EXPECT_EQ(DecodeError<TASN_Integer>(Bytes({0x1F, 0x01, 0x00})), "BER_DecodeID: ID out of range");
  EXPECT_EQ(DecodeError<TASN_Octet_String>(Bytes({0x04, 0x05, 'a'})), "BER_Decode: length beyond the end of the data");
  // The length bytes FF FF FF 7F make 0x7FFFFFFF, which is positive but larger than the data. The
  // next case, 00 00 00 80, turns negative as a signed 32-bit number and gets a different message
  // for a string, while a sequence reports it as beyond the end.
  EXPECT_EQ(DecodeError<TASN_Octet_String>(Bytes({0x04, 0x84, 0xFF, 0xFF, 0xFF, 0x7F})),
            "BER_Decode: length beyond the end of the data");
  EXPECT_EQ(DecodeError<TASN_Octet_String>(Bytes({0x04, 0x84, 0x00, 0x00, 0x00, 0x80})),
            "BER_Decode: Invalid length for octet string");
  EXPECT_EQ(DecodeError<TASN_Octet_String>(Bytes({0x24, 0x81, 0x80})),
            "BER_Decode: Can't handle long constructed octet_strings");
  EXPECT_EQ(DecodeError<TASN_CSTA_Seal>(Bytes({0x30, 0x84, 0x00, 0x00, 0x00, 0x80})),
            "BER_Decode: length beyond the end of the data");
  EXPECT_EQ(DecodeError<TASN_CSTA_Seal>(""), "BER_Decode: unexpected end of data");

  // A nonzero byte such as 05 reads as true, but true is written back as FF, so re-encoding may
  // change the byte.
  TASN_BOOLEAN flag;
  BER_DecodeFromString(flag, Bytes({0x01, 0x01, 0x05}));
  EXPECT_TRUE(flag.Value);
  EXPECT_EQ(Hex(BER_EncodeToString(flag)), "01 01 FF");
  flag.Value = false;
  EXPECT_EQ(Hex(BER_EncodeToString(flag)), "01 01 00");

  TASN_Octet_String text;
  BER_DecodeFromString(text, Bytes({0x24, 0x02, 'h', 'i'}));  // a short constructed string is taken whole
  EXPECT_EQ(text.Value, "hi");

  std::string out;
  EXPECT_THROW(BER_EncodeID(out, 0x1F, false), EASN_Error);
  EXPECT_THROW(BER_EncodeID(out, 256, false), EASN_Error);
  // Identifiers must fit one byte. The comparison ignores the constructed bit: 0xA1 without 0x20
  // is 0x81.
  EXPECT_THROW(ASN_CompareTypeID(256, 1), EASN_Error);
  EXPECT_TRUE(ASN_CompareTypeID(0xA1, 0x81));
}

// The content is 10 bytes: two members of three bytes each, then four that no member reads. The
// final 01 01 is a BOOLEAN header without its content, so the rest has to be kept as raw bytes,
// not parsed. The text after the sequence is not consumed, which is why the returned count is 12.
TEST(BerTest, SequenceKeepsBytesNoMemberReadAndWritesThemBack) {
  const std::string bytes = Bytes({0x30, 0x0A, 0x0A, 0x01, 0x02, 0x16, 0x01, '5', 0x05, 0x00, 0x01, 0x01});
  TASN_CSTA_ForwardParameter forward;
  EXPECT_EQ(BER_DecodeFromString(forward, bytes + "tail"), bytes.size());
  EXPECT_EQ(Hex(forward.UnknownData), "05 00 01 01");
  EXPECT_EQ(Hex(BER_EncodeToString(forward)), Hex(bytes));
}

// Seconds are optional and default to 0, and year 99 means 1999. The stored value is UTC, so the
// offset is subtracted: 14:03 at +0130 becomes 12:33, and at -0100 it becomes 15:03. Characters
// between the seconds and the offset are ignored, as the xx case shows.
TEST(BerTest, UtcTimes) {
  struct Case {
    std::string text;
    int expected[6];
  };
  const Case cases[] = {
      {"2405311403Z", {2024, 5, 31, 14, 3, 0}},
      {"240531140307Z", {2024, 5, 31, 14, 3, 7}},
      {"991231235959Z", {1999, 12, 31, 23, 59, 59}},
      {"240531140307+0130", {2024, 5, 31, 12, 33, 7}},
      {"240531140307-0100", {2024, 5, 31, 15, 3, 7}},
      {"240531140307xx+0000", {2024, 5, 31, 14, 3, 7}},
  };
  for (const auto& c : cases) {
    TASN_UTCTime time;
    BER_DecodeFromString(time, Bytes({0x17, static_cast<int>(c.text.size())}) + c.text);
    int y, m, d, h, n, s, ms;
    base::DecodeDateTime(time.Value, y, m, d, h, n, s, ms);
    EXPECT_EQ((std::vector<int>{y, m, d, h, n, s}), std::vector<int>(c.expected, c.expected + 6)) << c.text;
  }
  TASN_UTCTime time;
  time.Value = base::EncodeDateTime(2007, 5, 31, 14, 3, 7, 0);
  EXPECT_EQ(BER_EncodeToString(time), Bytes({0x17, 13}) + "070531140307Z");

  // The first two fail on length, the second because it lacks the closing Z. The others are long
  // enough but hold a letter among the digits, month 13, or an offset sign that is neither plus
  // nor minus.
  const std::pair<std::string, std::string> refusals[] = {
      {"24053114Z", "BER_Decode: Invalid length for UTC Time"},
      {"2405311403", "BER_Decode: Invalid length for UTC Time"},
      {"24x5311403Z", "BER_Decode: Invalid UTC Time"},
      {"2413311403Z", "BER_Decode: Invalid UTC Time"},
      {"240531140307*0100", "BER_Decode: Invalid UTC Time"},
  };
  for (const auto& [text, error] : refusals)
    EXPECT_EQ(DecodeError<TASN_UTCTime>(Bytes({0x17, static_cast<int>(text.size())}) + text), error) << text;
  EXPECT_EQ(DecodeError<TASN_UTCTime>(Bytes({0x37, 0x00})), "BER_Decode: Can't handle constructed UTC Times");
}

// Sequences rely on this to step over absent optional members: a mismatch or the end of the data
// gives false, a null pointer and an unmoved reader. An object left from an earlier call is
// dropped too, as the second read of number shows.
TEST(BerTest, DecodeObjectLeavesNullAndPositionWhenNothingFits) {
  const std::string bytes = Bytes({0x02, 0x01, 0x07});
  BerReader in(bytes);
  std::unique_ptr<TASN_Octet_String> text;
  EXPECT_FALSE(BER_DecodeObject(in, text, 4));
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(in.Position(), 0u);
  std::unique_ptr<TASN_Integer> number;
  EXPECT_TRUE(BER_DecodeObject(in, number, 2));
  EXPECT_EQ(number->Value, 7);
  EXPECT_FALSE(BER_DecodeObject(in, number, 2));  // at the end
  EXPECT_EQ(number, nullptr);

  BerReader again(bytes);
  std::unique_ptr<TASN_Abstract> choice;
  const TASN_Alternative alternatives[] = {{4, &TASN_Make<TASN_Octet_String>}, {10, &TASN_Make<TASN_ENUMERATED>}};
  EXPECT_FALSE(BER_DecodeOptionalChoice(again, choice, alternatives));
  try {
    // The mandatory form raises an error where the optional one returns false, yet it leaves the
    // reader at the start as well.
    BER_DecodeObjectChoice(again, choice, alternatives);
    FAIL();
  } catch (const EASN_Error& e) {
    EXPECT_EQ(e.Message(), "BER_DecodeObjectChoice: object not recognized");
  }
  EXPECT_EQ(again.Position(), 0u);
}

// Private data nested in common arguments nested in private data ...: each level is a registry lookup. Every
// level is a run of headers in front of the level inside it, so the text is built from the inside out.
std::string NestedPrivateData(int levels) {
  const std::string core = Bytes({0x7E, 0x00});
  std::vector<std::string> headers;
  int64_t size = static_cast<int64_t>(core.size());
  // Here size is the byte count of all that is already wrapped, so each header can state its
  // length without copying the inner text. For one level the core of 2 bytes gives 7D 04 06 00,
  // then A1 06, then 7E 08, which makes 10 bytes with the core.
  const auto wrap = [&](uint32_t id, std::string prefix) {
    std::string header;
    BER_EncodeID(header, id, true);
    BER_EncodeLength(header, size + static_cast<int64_t>(prefix.size()));
    header += prefix;
    size += static_cast<int64_t>(header.size());
    headers.push_back(header);
  };
  for (int i = 0; i < levels; ++i) {
    wrap(0x7D, Bytes({0x06, 0x00}));  // private data: manufacturer, then the registered object
    wrap(0xA1, "");                   // the list of private data
    wrap(0x7E, "");                   // common arguments
  }
  std::string out;
  // Headers were collected from the innermost outwards, so they are written in reverse.
  for (auto it = headers.rbegin(); it != headers.rend(); ++it) out += *it;
  return out + core;
}

// Both texts are well formed and differ only in depth, so the second must be stopped by the
// nesting limit and not by a length or identifier error.
TEST(BerTest, HostileNestingIsRefusedWithBoundedWork) {
  TASN_CSTA_CSTACommonArguments shallow;
  EXPECT_NO_THROW(BER_DecodeFromString(shallow, NestedPrivateData(5)));
  EXPECT_EQ(DecodeError<TASN_CSTA_CSTACommonArguments>(NestedPrivateData(10000)),
            "BER_Decode: elements nested too deeply");
}

}  // namespace
}  // namespace framework
