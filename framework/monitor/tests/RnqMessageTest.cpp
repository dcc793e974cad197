// The ';' messages of the monitor link: building, reading and answering in the form of the request.
#include "framework/monitor/RnqMessage.h"

#include <gtest/gtest.h>

namespace framework::monitor {
namespace {

TEST(RnqMessage, BuildKeepsEveryFieldIncludingTrailingEmptyOnes) {
  EXPECT_EQ(BuildUdpMessage(0xA009, {"1234"}), "A009;1234");
  EXPECT_EQ(BuildUdpMessage(0xAE07, {"a", "b", "c", "", "", ""}), "AE07;a;b;c;;;");
  EXPECT_EQ(BuildUdpMessage(0xA000, {}), "A000");
  EXPECT_EQ(BuildUdpMessage(0x0001, {""}), "0001;");
}

TEST(RnqMessage, ReplyTakesTheFormAndCodeOfTheRequest) {
  struct Case {
    std::string request, reply;
  } cases[] = {
      {"", ""},
      {"A001;x;y", "A001;7"},
      {"A001", "A001;7"},
      {std::string("\x01") + "A001\x01x", std::string("\x01") + "A001\x01" + "7"},
      {"|A001|x", "|A001|7"},
      // A lower-case first letter is not a hex digit: it is the delimiter, and what follows is no code.
      {"a001;x", "a0000a7"},
      {";ZZ;x", ";0000;7"},
  };
  for (const Case& c : cases) EXPECT_EQ(BuildUdpReply(c.request, {"7"}), c.reply) << c.request;
}

TEST(RnqMessage, ParseReadsCodeDelimiterAndFields) {
  struct Case {
    std::string text;
    char delimiter;
    uint16_t code;
    int index;
    std::string field;
  } cases[] = {
      {"A064;0;MON-7", ';', 0xA064, 1, "MON-7"},
      {"A064;0", ';', 0xA064, 1, ""},
      {"|AE22|5|dev", '|', 0xAE22, 1, "dev"},
      {std::string("\x01") + "A064\x01" + "0\x01M", '\x01', 0xA064, 1, "M"},
      {"", 0, 0, 0, ""},
      {";", ';', 0, 3, ""},
      {"XYZ;;;", 'X', 0, 5, ""},
  };
  for (const Case& c : cases) {
    uint16_t code = 0xFFFF;
    std::string fields;
    EXPECT_EQ(ParseUdpMessage(c.text, code, fields), c.delimiter) << c.text;
    EXPECT_EQ(code, c.code) << c.text;
    EXPECT_EQ(GetUdpMessageField(fields, c.index, c.delimiter), c.field) << c.text;
  }
}

}  // namespace
}  // namespace framework::monitor
