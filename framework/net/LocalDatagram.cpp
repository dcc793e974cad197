/*
 * Seals a text by putting a mark and a keyed tag in front of it, and opens it by computing the tag
 * again over the received text and comparing the two. Both directions share the mark, the purpose
 * string and the tag length, so these must change together in every process on the link. The port
 * checks are separate from this: they read the kernel's socket tables and look for a matching
 * socket whose owner is not the effective user.
 */
#include "framework/net/LocalDatagram.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/DataProtection.h"

namespace framework {

namespace {

constexpr std::string_view kSealMark = "QLS1 ";
constexpr std::string_view kSealPurpose = "quillet local datagrams";
constexpr size_t kTagHexSize = 64;

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, because a plain char above 0x7F could turn negative and index before the digits.
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The sockets of one /proc/net table bound to the port on 127.0.0.1 or on every address: true when one of them
// belongs to another account.
// With listenersOnly, only sockets in the listening state (TCP's 0A) count.
bool heldByOther(const char* table, uint16_t port, uid_t self, bool listenersOnly = false) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the heading
  char wanted[16];
  // The tables print ports as four upper-case hexadecimal digits, so port 8080 becomes ":1F90".
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    unsigned long uid = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
    const size_t colon = local.find(':');
    if (colon == std::string::npos || local.compare(colon, std::string::npos, wanted) != 0) continue;
    if (listenersOnly && state != "0A") continue;
    const std::string address = local.substr(0, colon);
    // Little-endian hexadecimal: 127.x.x.x ends in 7F; the wildcard address is all zeros.
    const bool reaches = address == "00000000" || (address.size() == 8 && address.compare(6, 2, "7F") == 0) ||
                         address == "00000000000000000000000000000000" ||
                         (address.size() == 32 && address.compare(0, 24, "0000000000000000FFFF0000") == 0 &&
                          address.compare(30, 2, "7F") == 0);
    if (reaches && uid != self) return true;
  }
  return false;
}

}  // namespace

std::string SealLocalDatagram(std::string_view text) {
  try {
    return std::string(kSealMark) + hex(platform::UserAuthenticationTag(kSealPurpose, text)) + " " +
           std::string(text);
  } catch (const platform::DataProtectionError& e) {
    throw std::runtime_error(std::string("cannot seal a local datagram: ") + e.what());
  }
}

std::optional<std::string> OpenLocalDatagram(std::string_view datagram) {
  // 5 + 64 + 1 = 70, so the text starts at index 70, and exactly 70 bytes hold an empty text.
  // Testing the size first keeps the index head - 1 in range.
  const size_t head = kSealMark.size() + kTagHexSize + 1;
  if (datagram.size() < head || datagram.substr(0, kSealMark.size()) != kSealMark || datagram[head - 1] != ' ')
    return std::nullopt;
  const std::string_view text = datagram.substr(head);
  std::string expected;
  try {
    expected = hex(platform::UserAuthenticationTag(kSealPurpose, text));
  } catch (const platform::DataProtectionError&) {
    return std::nullopt;
  }
  // Compares in a time that does not depend on where the first difference lies.
  if (CRYPTO_memcmp(expected.data(), datagram.data() + kSealMark.size(), kTagHexSize) != 0) return std::nullopt;
  return std::string(text);
}

bool LoopbackTcpListenerOfAnotherUser(uint16_t port) {
  const uid_t self = geteuid();
  // An IPv6 socket can also take IPv4 connections, so both tables count.
  return heldByOther("/proc/net/tcp", port, self, true) || heldByOther("/proc/net/tcp6", port, self, true);
}

bool LoopbackUdpPortHeldByAnotherUser(uint16_t port) {
  const uid_t self = geteuid();
  return heldByOther("/proc/net/udp", port, self) || heldByOther("/proc/net/udp6", port, self);
}

}  // namespace framework
