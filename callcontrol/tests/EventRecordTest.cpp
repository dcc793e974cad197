// The shared records: the text helpers keep within their fields and the initialised message carries the bytes
// a separately built reader expects.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "callcontrol/EventRecord.h"

namespace {

uint32_t U32At(const void* base, size_t offset) {
  uint32_t value;
  std::memcpy(&value, static_cast<const uint8_t*>(base) + offset, sizeof(value));
  return value;
}

TEST(EventRecord, ShortTextIsCutAt255AndZeroesTheRestOfTheField) {
  TVKR_ShortText field;
  std::memset(&field, 0xAA, sizeof(field));
  WriteShortText(field, std::string(300, 'x'));
  EXPECT_EQ(field.Length, 255);
  EXPECT_EQ(ReadShortText(field), std::string(255, 'x'));

  std::memset(&field, 0xAA, sizeof(field));
  WriteShortText(field, "abc");
  EXPECT_EQ(field.Length, 3);
  EXPECT_EQ(ReadShortText(field), "abc");
  for (size_t i = 3; i < sizeof(field.Chars); ++i) ASSERT_EQ(field.Chars[i], 0) << "byte " << i;
}

TEST(EventRecord, MessageTextIsCutAt2048AndAlwaysTerminated) {
  TVKR_EventMessage message;
  InitEventMessage(message);
  WriteMessageText(message, std::string(3000, 'y'));
  EXPECT_EQ(ReadMessageText(message), std::string(2048, 'y'));
  EXPECT_EQ(message.Text[2048], 0);

  // A record from outside without a terminating zero is still read inside its field.
  std::memset(message.Text, 'z', sizeof(message.Text));
  EXPECT_EQ(ReadMessageText(message).size(), sizeof(message.Text));
}

TEST(EventRecord, InitialisedMessageHasTagSizeSourceAndNothingElse) {
  TVKR_EventMessage message;
  std::memset(&message, 0x5C, sizeof(message));
  InitEventMessage(message, std::string(400, 's'));
  const auto* bytes = reinterpret_cast<const uint8_t*>(&message);
  EXPECT_EQ(U32At(bytes, 0), 0x10001001u);
  EXPECT_EQ(U32At(bytes, 4), 5431u);
  EXPECT_EQ(bytes[8], 255);
  EXPECT_EQ(bytes[9], 's');
  EXPECT_EQ(bytes[263], 's');
  for (size_t i = 264; i < sizeof(message); ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

}  // namespace
