#pragma once
// Texts over UDP. Up to 1024 bytes travel as one datagram as they are; longer texts (up to 65535 bytes) are cut
// into UdpChunk datagrams and put together by TBlockSock::SReceiveFromAsString.
//
// Endpoints are "host:port"; a local endpoint may also be an address alone, ":port" alone, or empty.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/net/BlockSock.h"

namespace framework {

// One datagram of a chunked text: the data bytes (1 to 1024), "$CVX", the chunk offset and the total length of
// the whole text (unsigned 16-bit, little-endian). Every chunk but the last carries 1024 bytes.
struct UdpChunk {
  static constexpr size_t MaxData = 1024;
  static constexpr size_t TrailerSize = 8;
  static constexpr size_t MaxText = 65535;

  size_t DataLength = 0;
  uint16_t Offset = 0;
  uint16_t Total = 0;

  // A datagram is a chunk when it is longer than 8 bytes and its bytes -8..-5 are "$CVX".
  static bool IsChunk(const void* datagram, size_t size);
  // Reads the trailer of a datagram; false when it is not a chunk.
  static bool Parse(const void* datagram, size_t size, UdpChunk& chunk);
  // The datagrams of a text of 1025 to 65535 bytes.
  static std::vector<std::string> Split(std::string_view text);
};

// Sends `text` from `localEndpoint` to `remoteEndpoint`. With waitMs above 0, waits that long for a reply that
// starts with `replyPrefix` (any reply when it is empty) and returns whether one came. Raises EUDPError for a
// text of 65536 bytes or more and for a failed send, EBlockSockError when the socket cannot be opened.
bool UdpSendStr(const std::string& localEndpoint, const std::string& remoteEndpoint, const std::string& text,
                const std::string& replyPrefix, std::string& reply, uint32_t waitMs);
bool UdpRequest(const std::string& localEndpoint, const std::string& remoteEndpoint, const std::string& text,
                std::string& reply, uint32_t waitMs);
bool UdpPostStr(const std::string& localEndpoint, const std::string& remoteEndpoint, const std::string& text);
// Posts from the destination's port number (any local address). To an address of this computer the text goes
// from a port the system picks, since a socket bound and connected to the very same port would take the
// datagram itself.
void UdpPostStrTo(const std::string& remoteEndpoint, const std::string& text);

}  // namespace framework
