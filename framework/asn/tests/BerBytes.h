#pragma once
// Helpers of the encoding tests: bytes written out by hand, and what decoding them says.
#include <initializer_list>
#include <string>

#include "framework/asn/Ber.h"

namespace framework::bertest {

inline std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// One element: identifier `id` (with its constructed bit, 0x20, taken from `id`), length, content.
inline std::string Tlv(int id, const std::string& content) {
  std::string out;
  BER_EncodeID(out, static_cast<uint32_t>(id) & ~0x20u, (id & 0x20) != 0);
  BER_EncodeLength(out, static_cast<int64_t>(content.size()));
  return out + content;
}

// The error text of decoding `bytes` into a T, or "" when it decodes.
template <class T>
std::string DecodeError(const std::string& bytes) {
  T object;
  try {
    BER_DecodeFromString(object, bytes);
  } catch (const EASN_Error& e) {
    return e.Message();
  }
  return "";
}

}  // namespace framework::bertest
