/*
 * Checks the message helpers against literal numbers: the names of ids and states, the mapping of
 * response types, the text of built requests, and fields read back from both message forms. The
 * cases share no state and can run in any order.
 */
#include "framework/znb/ZnbNetConst.h"

#include <gtest/gtest.h>

namespace framework {
namespace {

TEST(ZnbNetConst, NamesOfIdsAndStates) {
  EXPECT_EQ(MessageIdToString(0xA000), "ZNBM_OPEN_CONNECTION");
  EXPECT_EQ(MessageIdToString(0xEA02), "ZNBM_LOGON");
  EXPECT_EQ(MessageIdToString(0xEA1B), "ZNBM_REMOVE_DOMAIN");
  // Gaps between named ids, zero and an id wider than 16 bits get the fallback name. 0x1EA02 ends
  // in the digits of ZNBM_LOGON, so a lookup that cut ids to 16 bits would fail here.
  for (uint32_t unnamed : {0xEA05u, 0xEA1Cu, 0xEA1Du, 0xEA20u, 0u, 0x1EA02u})
    EXPECT_EQ(MessageIdToString(unnamed), "ZNBM_UNKNOWN") << std::hex << unnamed;
  EXPECT_EQ(LayerStateToString(6), "LINK_LAYER_STATE_CONNECTED");
  EXPECT_EQ(LayerStateToString(10), "LINK_LAYER_STATE_DISCONNECTING");
  EXPECT_EQ(LayerStateToString(19), "NETWORK_LAYER_STATE_LOGGED");
  for (int32_t unknown : {0, 11, 16, 22}) EXPECT_EQ(LayerStateToString(unknown), "LAYER_STATE_UNKNOWN") << unknown;
}

TEST(ZnbNetConst, ResponseTypes) {
  // 0xB1 to 0xB4 drop by 0x10; 0xB5 just past them, 0xA2 and 0 come back as they went in.
  const std::pair<int32_t, int32_t> cases[] = {{0xB1, 0xA1}, {0xB2, 0xA2}, {0xB3, 0xA3}, {0xB4, 0xA4},
                                               {0xB5, 0xB5}, {0xA2, 0xA2}, {0, 0}};
  for (auto [in, out] : cases) EXPECT_EQ(MapResponseType(in), out) << std::hex << in;
}

TEST(ZnbNetConst, BuildingMessages) {
  EXPECT_EQ(BuildFrameworkMessage(0xA000, {true}), "A000;1");
  EXPECT_EQ(BuildFrameworkMessage(0xEA01), "EA01");
  EXPECT_EQ(BuildFrameworkMessage(0xEA02, {"user", "A1B2", "domain"}), "EA02;user;A1B2;domain");
  EXPECT_EQ(BuildFrameworkMessage(0xEA02, {"user", "A1B2", ""}), "EA02;user;A1B2");  // the empty domain is lost
  EXPECT_EQ(BuildFrameworkMessage(0xEA14, {int32_t(-5), false, int64_t(1) << 40}), "EA14;-5;0;1099511627776");
}

TEST(ZnbNetConst, ReadingFieldsOfBothForms) {
  // The literals are split because a hex escape takes in all hex digits after it: "\x01EA02" would
  // be one escape. The leading \x01 marks the server form, where field 0 comes after the id.
  const std::string server = "\x01" "EA02\x01" "1\x01" "props\x01" "-2147479552\x01" "2147487744\x01" "x";
  EXPECT_EQ(GetMessageField(server, 0), "1");
  EXPECT_EQ(GetMessageField(server, 1), "props");
  EXPECT_EQ(GetMessageField(server, 9), "");
  EXPECT_EQ(GetMessageFieldAsInteger(server, 0, 7), 1);
  EXPECT_EQ(GetMessageFieldAsInteger(server, 2, 7), static_cast<int32_t>(0x80001000u));  // signed form
  EXPECT_EQ(GetMessageFieldAsInteger(server, 3, 7), static_cast<int32_t>(0x80001000u));  // unsigned form
  // "x" is no number and field 9 does not exist; both give the caller's default.
  EXPECT_EQ(GetMessageFieldAsInteger(server, 4, 7), 7);
  EXPECT_EQ(GetMessageFieldAsInteger(server, 9, 7), 7);

  const std::string request = "A000;1;two";
  EXPECT_EQ(GetMessageField(request, 0), "A000");  // the id itself
  EXPECT_EQ(GetMessageFieldAsInteger(request, 0, -3), -3);
  EXPECT_EQ(GetMessageFieldAsInteger(request, 1, -3), 1);
  EXPECT_EQ(GetMessageField(request, 2), "two");
  EXPECT_EQ(GetMessageFieldAsInteger("A000;99999999999", 1, -3), -3);  // out of 32 bits
}

}  // namespace
}  // namespace framework
