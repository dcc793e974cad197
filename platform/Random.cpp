/*
 * Fills buffers from the kernel's random source and makes 16-byte ids, random in every bit, with
 * their hexadecimal text.
 */
#include "platform/Random.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace platform {

void RandomBytes(void* buffer, size_t size) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    // getrandom may deliver fewer bytes than asked, so the loop advances by what arrived and asks
    // for the rest.
    ssize_t n = getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("getrandom failed");
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
}

Guid128 NewGuid128() {
  Guid128 id{};
  RandomBytes(id.data(), id.size());
  return id;
}

std::string GuidToHex(const Guid128& id) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(32);
  for (uint8_t b : id) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string NewGuidHex() { return GuidToHex(NewGuid128()); }

}  // namespace platform
