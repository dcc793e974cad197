/*
 * Computes a 16-byte digest over input that may arrive in pieces of any length. MD5Init sets the
 * starting state, each MD5Update counts the bits and passes full 64-byte blocks to transform, and
 * the remainder waits in the context's buffer. MD5Final feeds the padding and the length through
 * that same path, so the last block needs no code of its own. The calls must come in this order,
 * and a context must be initialised again after MD5Final, which clears it.
 */
#include "framework/net/Md5.h"

#include <cstring>

namespace framework {

namespace {

// Needs 0 < n < 32, since a shift by 32 is undefined; the amounts used below run from 4 to 23.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// A bitwise choice: where a bit of x is 1 the result takes the bit of y, otherwise that of z. G
// does the same with z choosing between x and y.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// The round function is a template argument, so each round gets its own step that can be inlined.
// Only a changes; callers rotate the roles of the four variables through the argument order
// instead of moving values.
template <uint32_t (*Fn)(uint32_t, uint32_t, uint32_t)>
inline void step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t ac) {
  a += Fn(b, c, d) + x + ac;
  a = rotl(a, s) + b;
}

void transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) {
    // Reads words low byte first whatever the byte order of the machine: bytes 01 02 03 04 give
    // 0x04030201. The casts come before the shifts so that a high byte is not shifted into the
    // sign bit of an int.
    x[i] = uint32_t(block[i * 4]) | uint32_t(block[i * 4 + 1]) << 8 | uint32_t(block[i * 4 + 2]) << 16 |
           uint32_t(block[i * 4 + 3]) << 24;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  // Round 1
  step<F>(a, b, c, d, x[0], 7, 0xd76aa478);   step<F>(d, a, b, c, x[1], 12, 0xe8c7b756);
  step<F>(c, d, a, b, x[2], 17, 0x242070db);  step<F>(b, c, d, a, x[3], 22, 0xc1bdceee);
  step<F>(a, b, c, d, x[4], 7, 0xf57c0faf);   step<F>(d, a, b, c, x[5], 12, 0x4787c62a);
  step<F>(c, d, a, b, x[6], 17, 0xa8304613);  step<F>(b, c, d, a, x[7], 22, 0xfd469501);
  step<F>(a, b, c, d, x[8], 7, 0x698098d8);   step<F>(d, a, b, c, x[9], 12, 0x8b44f7af);
  step<F>(c, d, a, b, x[10], 17, 0xffff5bb1); step<F>(b, c, d, a, x[11], 22, 0x895cd7be);
  step<F>(a, b, c, d, x[12], 7, 0x6b901122);  step<F>(d, a, b, c, x[13], 12, 0xfd987193);
  step<F>(c, d, a, b, x[14], 17, 0xa679438e); step<F>(b, c, d, a, x[15], 22, 0x49b40821);
  // Round 2
  step<G>(a, b, c, d, x[1], 5, 0xf61e2562);   step<G>(d, a, b, c, x[6], 9, 0xc040b340);
  // In this round the word index advances by 5 modulo 16: 1, 6, 11, 0, 5 and so on, so each word
  // is used once.
  step<G>(c, d, a, b, x[11], 14, 0x265e5a51); step<G>(b, c, d, a, x[0], 20, 0xe9b6c7aa);
  step<G>(a, b, c, d, x[5], 5, 0xd62f105d);   step<G>(d, a, b, c, x[10], 9, 0x02441453);
  step<G>(c, d, a, b, x[15], 14, 0xd8a1e681); step<G>(b, c, d, a, x[4], 20, 0xe7d3fbc8);
  step<G>(a, b, c, d, x[9], 5, 0x21e1cde6);   step<G>(d, a, b, c, x[14], 9, 0xc33707d6);
  step<G>(c, d, a, b, x[3], 14, 0xf4d50d87);  step<G>(b, c, d, a, x[8], 20, 0x455a14ed);
  step<G>(a, b, c, d, x[13], 5, 0xa9e3e905);  step<G>(d, a, b, c, x[2], 9, 0xfcefa3f8);
  step<G>(c, d, a, b, x[7], 14, 0x676f02d9);  step<G>(b, c, d, a, x[12], 20, 0x8d2a4c8a);
  // Round 3
  step<H>(a, b, c, d, x[5], 4, 0xfffa3942);   step<H>(d, a, b, c, x[8], 11, 0x8771f681);
  // Here the index starts at 5 and advances by 3 modulo 16: 5, 8, 11, 14, 1.
  step<H>(c, d, a, b, x[11], 16, 0x6d9d6122); step<H>(b, c, d, a, x[14], 23, 0xfde5380c);
  step<H>(a, b, c, d, x[1], 4, 0xa4beea44);   step<H>(d, a, b, c, x[4], 11, 0x4bdecfa9);
  step<H>(c, d, a, b, x[7], 16, 0xf6bb4b60);  step<H>(b, c, d, a, x[10], 23, 0xbebfbc70);
  step<H>(a, b, c, d, x[13], 4, 0x289b7ec6);  step<H>(d, a, b, c, x[0], 11, 0xeaa127fa);
  step<H>(c, d, a, b, x[3], 16, 0xd4ef3085);  step<H>(b, c, d, a, x[6], 23, 0x04881d05);
  step<H>(a, b, c, d, x[9], 4, 0xd9d4d039);   step<H>(d, a, b, c, x[12], 11, 0xe6db99e5);
  step<H>(c, d, a, b, x[15], 16, 0x1fa27cf8); step<H>(b, c, d, a, x[2], 23, 0xc4ac5665);
  // Round 4
  step<I>(a, b, c, d, x[0], 6, 0xf4292244);   step<I>(d, a, b, c, x[7], 10, 0x432aff97);
  // Here the index starts at 0 and advances by 7 modulo 16: 0, 7, 14, 5, 12.
  step<I>(c, d, a, b, x[14], 15, 0xab9423a7); step<I>(b, c, d, a, x[5], 21, 0xfc93a039);
  step<I>(a, b, c, d, x[12], 6, 0x655b59c3);  step<I>(d, a, b, c, x[3], 10, 0x8f0ccc92);
  step<I>(c, d, a, b, x[10], 15, 0xffeff47d); step<I>(b, c, d, a, x[1], 21, 0x85845dd1);
  step<I>(a, b, c, d, x[8], 6, 0x6fa87e4f);   step<I>(d, a, b, c, x[15], 10, 0xfe2ce6e0);
  step<I>(c, d, a, b, x[6], 15, 0xa3014314);  step<I>(b, c, d, a, x[13], 21, 0x4e0811a1);
  step<I>(a, b, c, d, x[4], 6, 0xf7537e82);   step<I>(d, a, b, c, x[11], 10, 0xbd3af235);
  step<I>(c, d, a, b, x[2], 15, 0x2ad7d2bb);  step<I>(b, c, d, a, x[9], 21, 0xeb86d391);

  // Adding to the old state, not replacing it, chains this block to the ones before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  explicit_bzero(x, sizeof x);  // the working copy of the block is not left behind
}

}  // namespace

void MD5Init(MD5Context& context) {
  std::memset(&context, 0, sizeof context);
  context.state[0] = 0x67452301;
  context.state[1] = 0xefcdab89;
  context.state[2] = 0x98badcfe;
  context.state[3] = 0x10325476;
}

void MD5Update(MD5Context& context, const void* data, size_t length) {
  const auto* input = static_cast<const uint8_t*>(data);
  // The number of bytes already buffered, taken before the count is raised. After 70 bytes the
  // count is 560 bits; 560 / 8 = 70, and 70 modulo 64 leaves 6.
  size_t index = (context.count[0] >> 3) & 0x3F;
  // Joined into 64 bits so that a carry out of the low word reaches the high one.
  uint64_t bits = (uint64_t(context.count[1]) << 32 | context.count[0]) + uint64_t(length) * 8;
  context.count[0] = uint32_t(bits);
  context.count[1] = uint32_t(bits >> 32);

  size_t partLen = 64 - index;
  size_t i = 0;
  if (length >= partLen) {
    std::memcpy(&context.buffer[index], input, partLen);
    transform(context.state, context.buffer);
    // With 60 bytes buffered and 100 new ones, 4 complete the buffer, bytes 4 to 67 are
    // transformed in place, and the last 32 are kept below.
    for (i = partLen; i + 63 < length; i += 64) transform(context.state, &input[i]);
    index = 0;
  }
  // The test also keeps memcpy from being called with a null pointer when the length is zero.
  if (length > i) std::memcpy(&context.buffer[index], &input[i], length - i);
}

MD5Digest MD5Final(MD5Context& context) {
  // The length must be saved before padding, because MD5Update counts the padding bytes too.
  uint8_t bits[8];
  for (int i = 0; i < 4; ++i) {
    bits[i] = uint8_t(context.count[0] >> (8 * i));
    bits[i + 4] = uint8_t(context.count[1] >> (8 * i));
  }
  static const uint8_t padding[64] = {0x80};
  size_t index = (context.count[0] >> 3) & 0x3F;
  // Fills up to 56 bytes modulo 64, leaving 8 for the length. At least one byte is always added:
  // index 55 gives 1, while index 56 gives 64 and runs into another block.
  size_t padLen = index < 56 ? 56 - index : 120 - index;
  MD5Update(context, padding, padLen);
  MD5Update(context, bits, 8);

  MD5Digest digest;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) digest[i * 4 + j] = uint8_t(context.state[i] >> (8 * j));
  }
  explicit_bzero(&context, sizeof context);
  return digest;
}

std::string MD5Print(const MD5Digest& digest) {
  static const char hex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(32);
  for (uint8_t b : digest) {
    text += hex[b >> 4];
    text += hex[b & 0x0F];
  }
  return text;
}

}  // namespace framework
