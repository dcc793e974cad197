/*
 * Binds the media exports of a loaded library by name and supplies loopback helpers for driving
 * them. Channels and the bare peer both pick random even ports and retry when one is taken,
 * leaving the odd port above for RTCP. The peer's wait methods build on receive, which treats a
 * timeout and a socket error alike as an empty packet, and they measure against one deadline so
 * that skipped packets do not lengthen the wait.
 */
#include "engine/media/tests/RtpLibrary.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <stdexcept>

namespace engine::testing {

namespace {

// Returns a socket the caller must close, or -1 with nothing left open.
int bindUdp(int port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// An even port in the range the kernel does not hand out on its own.
int randomEvenPort() {
  static std::mt19937 random{std::random_device{}()};
  // Yields 20000 to 29998, so the RTCP port above is at most 29999.
  return 20000 + 2 * static_cast<int>(random() % 5000);
}

// Lowest byte first, as WAV wants: 8000 is 0x1F40, so four bytes come out as 40 1F 00 00.
void putLe(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

RtpLibrary::RtpLibrary(platform::LibHandle handle) {
  auto bind = [&](auto& entry, const char* name) {
    // `entry` deduces as a reference to a function pointer; the cast needs the plain pointer type.
    entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(platform::GetProcAddress(handle, name));
    if (entry == nullptr) throw std::runtime_error(std::string("missing export ") + name);
  };
#define RTP_TEST_BIND(name) bind(name, "_RTP_" #name);
  RTP_TEST_ENTRIES(RTP_TEST_BIND)
#undef RTP_TEST_BIND
}

int RtpLibrary::openChannel(int* port) {
  int channel = AllocateChannel();
  if (channel < 0) return -1;
  // Another process may take a port between our choice and the bind: try others.
  for (int attempt = 0; attempt < 50; ++attempt) {
    int candidate = randomEvenPort();
    if (RX_SetPort(channel, static_cast<uint16_t>(candidate)) == 1) {
      *port = candidate;
      return channel;
    }
  }
  // The channel is given back so that a failed attempt leaves none behind.
  DeAllocateChannel(channel);
  return -1;
}

bool RtpLibrary::sendTo(int from, int port, const char* codec, int payloadType) {
  return TX_SetAddress(from, "127.0.0.1") == 1 && TX_SetPort(from, static_cast<uint16_t>(port)) == 1 &&
         TX_SetPayloadType(from, codec, payloadType) == 0;
}

void WriteToneWav(const std::string& path, int ms) {
  // Eight samples a millisecond: 1000 ms gives 8000 samples, or 16000 data bytes.
  const uint32_t samples = static_cast<uint32_t>(ms) * 8;
  std::string wav = "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
  // for the data header make 36.
  putLe(wav, 36 + samples * 2, 4);
  wav += "WAVEfmt ";
  putLe(wav, 16, 4);
  putLe(wav, 1, 2);          // PCM
  putLe(wav, 1, 2);          // mono
  putLe(wav, 8000, 4);
  putLe(wav, 16000, 4);
  putLe(wav, 2, 2);
  putLe(wav, 16, 2);
  wav += "data";
  putLe(wav, samples * 2, 4);
  for (uint32_t i = 0; i < samples; ++i)
    putLe(wav, static_cast<uint16_t>(static_cast<int16_t>(16000 * std::sin(2 * M_PI * 1000 * i / 8000.0))), 2);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot write " + path);
  std::fwrite(wav.data(), 1, wav.size(), f);
  std::fclose(f);
}

RtpPeer::RtpPeer() {
  // rtcp_ is bound last, so a valid value there means the pair is complete.
  for (int attempt = 0; attempt < 50 && rtcp_ < 0; ++attempt) {
    int candidate = randomEvenPort();
    rtp_ = bindUdp(candidate);
    if (rtp_ < 0) continue;
    rtcp_ = bindUdp(candidate + 1);
    if (rtcp_ < 0) {
      ::close(rtp_);
      rtp_ = -1;
      continue;
    }
    port_ = candidate;
  }
  if (rtcp_ < 0) throw std::runtime_error("no free port pair on 127.0.0.1");
}

RtpPeer::~RtpPeer() {
  ::close(rtp_);
  ::close(rtcp_);
}

std::vector<uint8_t> RtpPeer::receive(bool rtcp, int ms) {
  pollfd p{rtcp ? rtcp_ : rtp_, POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return {};
  std::vector<uint8_t> packet(2048);
  ssize_t n = ::recv(p.fd, packet.data(), packet.size(), 0);
  packet.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return packet;
}

bool RtpPeer::waitForRtp(int payloadType, int ms, int first) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    std::vector<uint8_t> packet = receive(false, static_cast<int>(left.count()));
    // 12 bytes is the fixed RTP header; shorter or empty packets hold no payload to test.
    if (packet.size() <= 12) continue;
    // The mask removes the marker bit, which shares this byte with the payload type.
    if ((packet[1] & 0x7F) == payloadType && (first < 0 || packet[12] == first)) return true;
  }
}

uint32_t RtpPeer::timestampStep(int payloadType, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  bool have = false;
  uint16_t lastSequence = 0;
  uint32_t lastTimestamp = 0;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    std::vector<uint8_t> packet = receive(false, static_cast<int>(left.count()));
    if (packet.size() <= 12 || (packet[1] & 0x7F) != payloadType) continue;
    auto sequence = static_cast<uint16_t>(packet[2] << 8 | packet[3]);
    uint32_t timestamp = static_cast<uint32_t>(packet[4]) << 24 | static_cast<uint32_t>(packet[5]) << 16 |
                         static_cast<uint32_t>(packet[6]) << 8 | packet[7];
    // The cast makes 65535 be followed by 0. After a gap the newer packet becomes the base, since
    // a lost packet would double the step.
    if (have && sequence == static_cast<uint16_t>(lastSequence + 1)) return timestamp - lastTimestamp;
    have = true;
    lastSequence = sequence;
    lastTimestamp = timestamp;
  }
}

}  // namespace engine::testing
