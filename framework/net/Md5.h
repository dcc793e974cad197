#pragma once
// The MD5 message digest (RFC 1321). An integrity check for transferred data, not a security measure.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace framework {

struct MD5Context {
  uint32_t state[4];   // A, B, C, D
  uint32_t count[2];   // message length in bits, low word first
  uint8_t buffer[64];  // input not yet transformed
};

using MD5Digest = std::array<uint8_t, 16>;

void MD5Init(MD5Context& context);
void MD5Update(MD5Context& context, const void* data, size_t length);
// Pads, appends the bit count and returns the digest; the whole context is cleared afterwards.
MD5Digest MD5Final(MD5Context& context);
// 32 upper-case hexadecimal characters, in digest byte order.
std::string MD5Print(const MD5Digest& digest);

}  // namespace framework
