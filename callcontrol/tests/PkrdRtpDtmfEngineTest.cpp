// Touch tones through the real engine library: in band they reach a second engine channel as the digit's two
// frequencies in what it receives; as RFC 2833 events they go out as telephone-event packets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "callcontrol/audio/SoundDevices.h"
#include "callcontrol/binding/VkrdSipLibrary.h"
#include "callcontrol/media/PkrdRtpLibrary.h"
#include "callcontrol/tests/TestProcess.h"
#include "testsupport/AudioAnalysis.h"
#include "testsupport/FreePort.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/WaitUntil.h"

namespace callcontrol {
namespace {

using namespace std::chrono_literals;
constexpr auto kDeadline = 30s;  // other builds share the machine

int16_t AlawToLinear(uint8_t a) {
  a ^= 0x55;
  int t = (a & 0x0F) << 4;
  const int segment = (a & 0x70) >> 4;
  if (segment == 0) t += 8;
  else t = (t + 0x108) << (segment - 1);
  return static_cast<int16_t>((a & 0x80) ? t : -t);
}

// True when some 50 ms of the raw A-law recording holds both frequencies.
bool HeardPair(const std::string& path, int low, int high) {
  const std::string raw = testsupport::ReadFile(path);
  std::vector<int16_t> pcm(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) pcm[i] = AlawToLinear(static_cast<uint8_t>(raw[i]));
  for (size_t at = 0; at + 400 <= pcm.size(); at += 200)
    if (testsupport::GoertzelShare(pcm.data() + at, 400, low, 8000) > 0.2 &&
        testsupport::GoertzelShare(pcm.data() + at, 400, high, 8000) > 0.2)
      return true;
  return false;
}

// A bare UDP socket on 127.0.0.1 in place of a peer's RTP port.
class RtpSink {
 public:
  RtpSink() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~RtpSink() { ::close(fd_); }
  int port() const { return port_; }
  // Waits for a telephone event (payload type pt) for `event`; true when its end packet came too.
  bool waitForEvent(int pt, int event, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      uint8_t packet[2048];
      const ssize_t n = ::recv(fd_, packet, sizeof packet, 0);
      if (n < 16 || (packet[1] & 0x7F) != pt || packet[12] != event) continue;
      if (packet[13] & 0x80) return true;
    }
    return false;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Binds the channel's receive port to a free even port; the port, or 0.
uint16_t OpenPort(TPKRD_RTP_Library& media, int32_t channel) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const auto port = static_cast<uint16_t>(testsupport::FreeUdpTcpPort() & ~1);
    if (port > 1024 && media.RX_SET_PORT(channel, port)) return port;
  }
  return 0;
}

TEST(PkrdRtpDtmfEngine, TouchTonesInBandAndAsEventsLeaveTheSendingChannel) {
  testsupport::TestEnvironment env;
  env.setEnv("QUILLET_AUDIO", "null");
  SetSoundDevices(nullptr);
  TVKRD_SIP_Library sip;
  ASSERT_TRUE(sip.INIT_INSTANCE("VKRD_KarspSIP.DLL"));
  TPKRD_RTP_Library media(sip.Module());
  ASSERT_TRUE(media.INITIALIZE());

  const int32_t a = media.ALLOCATE_CHANNEL();
  const int32_t b = media.ALLOCATE_CHANNEL();
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_NE(OpenPort(media, a), 0);
  const uint16_t portB = OpenPort(media, b);
  ASSERT_NE(portB, 0);
  const std::string recording = env.root() + "/received.pcm";
  ASSERT_TRUE(media.RX_SET_PAYLOAD_TYPE(b, "PCMU", 0));
  ASSERT_TRUE(media.RX_START(b));
  ASSERT_TRUE(media.AUDIO_START(b));
  ASSERT_TRUE(media.START_RECORD_CHANNEL(b, recording));
  ASSERT_TRUE(media.TX_SET_ADDRESS(a, "127.0.0.1"));
  ASSERT_TRUE(media.TX_SET_PORT(a, portB));
  ASSERT_TRUE(media.TX_SET_PAYLOAD_TYPE(a, "PCMU", 0));
  EXPECT_FALSE(media.SEND_TOUCH_TONE(a, '7', 1)) << "not sending yet";
  ASSERT_TRUE(media.TX_START(a));

  // In band (mode 1): "7" is 852 Hz and 1209 Hz in what B receives.
  EXPECT_TRUE(testsupport::waitUntil([&] { return media.SEND_TOUCH_TONE(a, '7', 1); }, kDeadline));
  EXPECT_TRUE(testsupport::waitUntil([&] { return HeardPair(recording, 852, 1209); }, kDeadline));
  EXPECT_FALSE(HeardPair(recording, 697, 1336)) << "no other digit";

  // As RFC 2833 events (mode 0), on the payload type set for them.
  RtpSink sink;
  ASSERT_TRUE(media.TX_SET_PORT(a, static_cast<uint16_t>(sink.port())));
  media.SET_TOUCH_TONE_PAYLOAD_TYPE(a, 101);
  EXPECT_TRUE(testsupport::waitUntil([&] { return media.SEND_TOUCH_TONE(a, '#', 0); }, kDeadline));
  EXPECT_TRUE(sink.waitForEvent(101, 11, kDeadline));

  EXPECT_TRUE(media.STOP_RECORD_CHANNEL(b));
  EXPECT_TRUE(media.TX_STOP(a));
  EXPECT_TRUE(media.DEALLOCATE_CHANNEL(a));
  EXPECT_TRUE(media.DEALLOCATE_CHANNEL(b));
  EXPECT_TRUE(media.DONE_INSTANCE());
}

}  // namespace
}  // namespace callcontrol
