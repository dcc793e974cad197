/*
 * Reads string frames without trusting their length: short headers are zero-filled and a bad text
 * offset gives an empty text.
 */
#include "framework/bsyc/BsycFrame.h"

namespace framework {

BSYC_StringHeader BSYC_ReadStringHeader(std::string_view body) {
  uint8_t raw[kBsycStringHeaderSize] = {};
  for (size_t i = 0; i < kBsycStringHeaderSize && i < body.size(); ++i) raw[i] = static_cast<uint8_t>(body[i]);
  BSYC_StringHeader header;
  header.Kind = raw[0];
  header.TextOffset = raw[1];
  header.InvokeID = static_cast<uint32_t>(raw[4]) | static_cast<uint32_t>(raw[5]) << 8 |
                    static_cast<uint32_t>(raw[6]) << 16 | static_cast<uint32_t>(raw[7]) << 24;
  return header;
}

std::string BSYC_ReadStringText(std::string_view body) {
  const size_t offset = BSYC_ReadStringHeader(body).TextOffset;
  // For "hi" the body has 11 bytes and offset 8, leaving 11 - 8 - 1 = 2 characters; 9 bytes would
  // leave none.
  if (body.size() <= offset + 1) return {};
  return std::string(body.substr(offset, body.size() - offset - 1));
}

}  // namespace framework
