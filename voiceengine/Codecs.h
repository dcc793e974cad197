#pragma once
// The codecs the engine offers: one entry per SDP encoding name and clock rate, 20 ms packets.
// Narrowband codecs code 8 kHz audio, wideband codecs (G.722, speex/16000) 16 kHz audio.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace ve {

struct CodecSpec {
  int pt;               // default payload type
  const char* name;     // SDP encoding name
  int clockRate;        // RTP clock rate
  int packetSamples;    // RTP timestamp units per 20 ms packet
  int bitrate;
  bool sendable;        // comfort noise is only understood, never sent
  int audioRate;        // rate of the audio the codec takes and gives (G.722: 16 kHz on an 8 kHz RTP clock)
  bool wideband() const { return audioRate > 8000; }
  int packetAudio() const { return audioRate / 50; }  // audio samples per 20 ms packet
};

class Encoder {
 public:
  virtual ~Encoder() = default;
  // Encodes `samples` (one packet) into `out`; returns the payload length or -1.
  virtual int encode(const int16_t* pcm, int samples, uint8_t* out, int outMax) = 0;
};

class Decoder {
 public:
  virtual ~Decoder() = default;
  // Decodes one payload into `out`; returns the samples written or -1 for a payload it cannot read.
  virtual int decode(const uint8_t* payload, int length, int16_t* out, int maxSamples) = 0;
  // Fills `samples` in place of a lost packet from what was decoded before (the codec's own
  // concealment, fading out over a long loss); false when the codec has none.
  virtual bool conceal(int16_t* out, int samples) {
    (void)out;
    (void)samples;
    return false;
  }
  // Takes in a payload that came too late to be played, after its place was concealed and before the
  // next is decoded, so that a codec whose prediction must follow the sender's frame by frame stays in
  // step. Its audio is not played; most codecs ignore it.
  virtual void absorb(const uint8_t* payload, int length) {
    (void)payload;
    (void)length;
  }
};

const std::vector<CodecSpec>& CodecTable();
// By SDP name (ASCII case ignored) and RTP clock rate (0: the 8 kHz entry of that name, else the
// first); null when unknown.
const CodecSpec* FindCodec(std::string_view name, int clockRate = 0);
bool IsComfortNoise(const CodecSpec& spec);

// Loads the library a codec needs, if it needs one of its own (G.722 and G.726 do), so that a caller can do that
// before it takes a lock that the audio clock waits for; MakeEncoder and MakeDecoder load it otherwise. False when
// it cannot be loaded: the codec is then unavailable, and MakeEncoder and MakeDecoder return null for it.
bool LoadCodecLibrary(const CodecSpec& spec);
std::unique_ptr<Encoder> MakeEncoder(const CodecSpec& spec);
std::unique_ptr<Decoder> MakeDecoder(const CodecSpec& spec);

}  // namespace ve
