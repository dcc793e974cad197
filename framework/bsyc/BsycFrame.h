#pragma once
// The block on the framework connection: a 16-bit little-endian total length that counts its own two bytes, then
// the body. The first body byte tells the kind: ROSE APDUs (0xA1..0xA4), string frames (0xB1..0xB4, an 8-byte
// header then a zero-terminated text), raw data (0x00 and then the data; any other byte: the whole body is data).
// An empty body is a keep-alive.
#include <cstdint>
#include <string>
#include <string_view>

namespace framework {

constexpr uint32_t kBsycHeaderSize = 2;
constexpr uint32_t kBsycMaxBlock = 65535;
constexpr uint32_t kBsycMaxBody = kBsycMaxBlock - kBsycHeaderSize;  // 65533

constexpr uint8_t BSYC_RAW_DATA = 0x00;
constexpr uint8_t BSYC_STRING_EVENT = 0xB1;
constexpr uint8_t BSYC_STRING_RESPONSE = 0xB2;
constexpr uint8_t BSYC_STRING_ANSWER_3 = 0xB3;
constexpr uint8_t BSYC_STRING_ANSWER_4 = 0xB4;

// Invoke ids run 1..8192 and then start again at 1; 0 means "no answer wanted".
constexpr uint32_t kBsycInvokeIdRange = 8192;
constexpr uint32_t BSYC_NextInvokeID(uint32_t last) { return last % kBsycInvokeIdRange + 1; }

// The first eight bytes of a string frame: kind, offset of the text in the body, two unused bytes, invoke id
// (32-bit little-endian). A shorter body reads as if padded with zero bytes.
struct BSYC_StringHeader {
  uint8_t Kind = 0;
  uint8_t TextOffset = 0;
  uint32_t InvokeID = 0;
};
constexpr uint32_t kBsycStringHeaderSize = 8;

BSYC_StringHeader BSYC_ReadStringHeader(std::string_view body);
// The text from the header's offset up to, not including, the body's last byte (the sender's terminating zero);
// empty when the offset leaves nothing before that byte.
std::string BSYC_ReadStringText(std::string_view body);

}  // namespace framework
