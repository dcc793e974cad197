// Hostile datagrams into everything the network thread hands a peer's bytes to: the RTP and RTCP
// readers, the telephone-event reader, the playout buffer and every decoder.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "voiceengine/Codecs.h"
#include "voiceengine/Dtmf.h"
#include "voiceengine/JitterBuffer.h"
#include "voiceengine/Rtp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ve::rtp::Header h;
  if (ve::rtp::Parse(data, size, h)) {
    ve::TelephoneEvent e;
    ve::ParseTelephoneEvent(h.payload, h.payloadSize, e);
    ve::JitterBuffer jb(160, 160);
    jb.put(h.payload, h.payloadSize, h.timestamp, h.seq, h.pt);
    std::vector<uint8_t> payload;
    int pt = 0;
    jb.get(payload, pt);
    for (const auto& spec : ve::CodecTable()) {
      auto dec = ve::MakeDecoder(spec);
      if (!dec) continue;
      int16_t out[1920];
      dec->decode(h.payload, static_cast<int>(h.payloadSize), out, 1920);
    }
  }
  ve::rtp::RtcpInfo info;
  ve::rtp::ParseCompound(data, size, 0x01020304u, info);
  return 0;
}
