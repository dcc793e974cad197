/*
 * Describes the engine's codecs in a fixed table, finds an entry by name and clock rate, and turns
 * it into an encoder or decoder object. The GSM, Speex, G.722 and G.726 objects own a library's
 * coder state, which carries over from packet to packet, so each stream needs its own object and
 * its payloads in order. Decoders pass their output to a WaveformConcealment, which later fills a
 * lost packet from it; GSM repeats its last good frame instead. G.722 and G.726 need a library
 * fetched at run time, and without it their factories return null.
 */
#include "voiceengine/Codecs.h"

#include <algorithm>
#include <cctype>
#include <cstring>

extern "C" {
#include <gsm.h>
}
#include <speex/speex.h>

#include "voiceengine/Concealment.h"
#include "voiceengine/G711.h"
#include "voiceengine/SpanDsp.h"

namespace ve {

namespace {

// 20 ms on an 8 kHz RTP clock: 8000 / 50 = 160 timestamp units.
constexpr int kPacket = 160;

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts matter: std::tolower is undefined for a negative char, which a byte above 127 can
  // be.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

class G711Encoder : public Encoder {
 public:
  explicit G711Encoder(bool alaw) : alaw_(alaw) {}
  int encode(const int16_t* pcm, int samples, uint8_t* out, int outMax) override {
    // One byte per sample, so the sample count is also the payload length; a packet that does not
    // fit is refused whole.
    if (samples > outMax) return -1;
    for (int i = 0; i < samples; ++i) out[i] = alaw_ ? g711::LinearToAlaw(pcm[i]) : g711::LinearToUlaw(pcm[i]);
    return samples;
  }

 private:
  bool alaw_;
};

class G711Decoder : public Decoder {
 public:
  explicit G711Decoder(bool alaw) : alaw_(alaw) {}
  int decode(const uint8_t* in, int length, int16_t* out, int maxSamples) override {
    // A payload longer than the buffer is cut to fit, so this decoder does not return -1.
    if (length > maxSamples) length = maxSamples;
    for (int i = 0; i < length; ++i) out[i] = alaw_ ? g711::AlawToLinear(in[i]) : g711::UlawToLinear(in[i]);
    // May rewrite the start of `out`: after a loss the first good samples are faded in over the
    // synthetic ones.
    plc_.received(out, length);
    return length;
  }
  // True even before anything was decoded: the history starts as zeros, so the result is silence.
  bool conceal(int16_t* out, int samples) override {
    plc_.conceal(out, samples);
    return true;
  }

 private:
  bool alaw_;
  WaveformConcealment plc_;
};

// GSM 06.10: 160 samples in 33 bytes.
class GsmEncoder : public Encoder {
 public:
  GsmEncoder() : gsm_(gsm_create()) {}
  ~GsmEncoder() override { gsm_destroy(gsm_); }
  int encode(const int16_t* pcm, int samples, uint8_t* out, int outMax) override {
    // Whole frames only: 320 samples give 2 frames and 66 bytes, and a remainder below 160 is not
    // coded.
    int frames = samples / 160;
    if (!gsm_ || frames * 33 > outMax) return -1;
    for (int f = 0; f < frames; ++f) {
      gsm_signal buf[160];
      // gsm_encode takes a pointer to non-const samples, so it gets a copy of the caller's audio.
      std::memcpy(buf, pcm + f * 160, sizeof buf);
      gsm_encode(gsm_, buf, out + f * 33);
    }
    return frames * 33;
  }

 private:
  gsm gsm_;
};

class GsmDecoder : public Decoder {
 public:
  GsmDecoder() : gsm_(gsm_create()) {}
  ~GsmDecoder() override { gsm_destroy(gsm_); }
  // Accepts only whole 33-byte frames and stops early when `out` has no room for another 160
  // samples. A frame the library rejects fails the entire payload, though last_ keeps the good
  // frames before it.
  int decode(const uint8_t* in, int length, int16_t* out, int maxSamples) override {
    if (!gsm_ || length % 33 != 0) return -1;
    int frames = length / 33, written = 0;
    for (int f = 0; f < frames && written + 160 <= maxSamples; ++f) {
      gsm_byte frame[33];
      std::memcpy(frame, in + f * 33, 33);
      if (gsm_decode(gsm_, frame, reinterpret_cast<gsm_signal*>(out + written)) != 0) return -1;
      // Saved only after a successful decode, so concealment repeats a frame known to be readable;
      // the loss count starts again with it.
      std::memcpy(last_, frame, sizeof last_);
      haveLast_ = true;
      lost_ = 0;
      written += 160;
    }
    return written;
  }
  // The substitution rule for lost GSM frames: the last good frame's parameters again, the first
  // time at full strength, then muted step by step until silence after 320 ms.
  bool conceal(int16_t* out, int samples) override {
    // Nothing to repeat until a first frame has been decoded.
    if (!gsm_ || !haveLast_) return false;
    for (int at = 0; at < samples; at += 160) {
      gsm_signal buf[160];
      gsm_byte frame[33];
      std::memcpy(frame, last_, sizeof frame);
      // Decoding the repeated frame also moves the decoder's own state on, so the next real frame
      // continues from the concealed audio.
      gsm_decode(gsm_, frame, buf);
      // lost_ counts frames already concealed: 0 gives 1.0, 8 gives 0.5, and from 16 on the floor
      // of zero keeps the gain from turning negative and inverting the signal.
      double gain = std::max(0.0, 1.0 - lost_ / 16.0);
      ++lost_;
      for (int i = 0; i < 160 && at + i < samples; ++i) out[at + i] = static_cast<int16_t>(buf[i] * gain);
    }
    return true;
  }

 private:
  gsm gsm_;
  gsm_byte last_[33] = {};
  bool haveLast_ = false;
  int lost_ = 0;
};

// Speex, narrowband (8 kHz) or wideband (16 kHz): one 20 ms frame per packet.
class SpeexEncoder : public Encoder {
 public:
  explicit SpeexEncoder(bool wide) : st_(speex_encoder_init(wide ? &speex_wb_mode : &speex_nb_mode)), frame_(wide ? 320 : 160) {
    int quality = 8;
    speex_encoder_ctl(st_, SPEEX_SET_QUALITY, &quality);
    speex_bits_init(&bits_);
  }
  ~SpeexEncoder() override {
    speex_bits_destroy(&bits_);
    speex_encoder_destroy(st_);
  }
  // Packs every whole frame of `samples` into one bit stream, after clearing the previous packet's
  // bits. A remainder shorter than a frame is left out.
  int encode(const int16_t* pcm, int samples, uint8_t* out, int outMax) override {
    speex_bits_reset(&bits_);
    int16_t frame[320];
    for (int f = 0; f + frame_ <= samples; f += frame_) {
      // speex_encode_int may overwrite its input, so it works on a copy; 320 samples hold the
      // larger, wideband frame.
      std::memcpy(frame, pcm + f, static_cast<size_t>(frame_) * sizeof(int16_t));
      speex_encode_int(st_, frame, &bits_);
    }
    return speex_bits_write(&bits_, reinterpret_cast<char*>(out), outMax);
  }

 private:
  void* st_;
  int frame_;
  SpeexBits bits_;
};

class SpeexDecoder : public Decoder {
 public:
  explicit SpeexDecoder(bool wide)
      : st_(speex_decoder_init(wide ? &speex_wb_mode : &speex_nb_mode)), frame_(wide ? 320 : 160), plc_(wide ? 16000 : 8000) {
    speex_bits_init(&bits_);
  }
  ~SpeexDecoder() override {
    speex_bits_destroy(&bits_);
    speex_decoder_destroy(st_);
  }
  // Reads frames until the bits or the room in `out` run out. Padding after the last frame can
  // leave bits over, so a failed read ends the loop and keeps the frames before it; -1 means that
  // not one frame was decoded.
  int decode(const uint8_t* in, int length, int16_t* out, int maxSamples) override {
    speex_bits_read_from(&bits_, reinterpret_cast<const char*>(in), length);
    int written = 0;
    while (written + frame_ <= maxSamples && speex_bits_remaining(&bits_) > 0) {
      if (speex_decode_int(st_, &bits_, out + written) != 0) break;
      written += frame_;
    }
    if (written > 0) plc_.received(out, written);
    return written > 0 ? written : -1;
  }
  // Waveform concealment on the decoded audio: the decoder's own (decoding without bits) drove its
  // filters unstable on a steady tone within a few losses, loud until clipping.
  bool conceal(int16_t* out, int samples) override {
    plc_.conceal(out, samples);
    return true;
  }
  // On a steady sound the decoder's predictor only stays stable while it has seen every frame the
  // encoder coded: one frame skipped and the output grows until it clips, for as long as the sound
  // lasts. A frame that came too late to be played is therefore still decoded, and its audio dropped.
  void absorb(const uint8_t* in, int length) override {
    // Room for two wideband or four narrowband frames; any beyond that are not decoded.
    int16_t discarded[2 * 320];
    speex_bits_read_from(&bits_, reinterpret_cast<const char*>(in), length);
    for (int written = 0; written + frame_ <= static_cast<int>(std::size(discarded)) && speex_bits_remaining(&bits_) > 0;
         written += frame_)
      if (speex_decode_int(st_, &bits_, discarded + written) != 0) break;
  }

 private:
  void* st_;
  int frame_;
  SpeexBits bits_;
  WaveformConcealment plc_;
};

// G.722 at 64 kbit/s on 16 kHz audio: 320 samples in 160 bytes.
class G722Encoder : public Encoder {
 public:
  // A null first argument makes the library allocate the state, which the destructor gives back.
  // The library object is held by reference and must outlive the encoder.
  explicit G722Encoder(const SpanDspLibrary& lib) : lib_(lib), st_(lib.G722EncodeInit(nullptr, 64000, 0)) {}
  ~G722Encoder() override {
    if (st_) lib_.G722EncodeFree(st_);
  }
  int encode(const int16_t* pcm, int samples, uint8_t* out, int outMax) override {
    // Two samples go into each byte, so 320 samples need 160 bytes of room.
    if (!st_ || samples / 2 > outMax) return -1;
    return lib_.G722Encode(st_, out, pcm, samples);
  }

 private:
  const SpanDspLibrary& lib_;
  g722_encode_state_t* st_;
};

class G722Decoder : public Decoder {
 public:
  // The concealment is told 16 kHz, the rate of the decoded audio and not of the RTP clock,
  // because its pitch search and fade are measured in samples.
  explicit G722Decoder(const SpanDspLibrary& lib)
      : lib_(lib), st_(lib.G722DecodeInit(nullptr, 64000, 0)), plc_(16000) {}
  ~G722Decoder() override {
    if (st_) lib_.G722DecodeFree(st_);
  }
  int decode(const uint8_t* in, int length, int16_t* out, int maxSamples) override {
    // Each byte yields two samples, so the room is checked before the library writes.
    if (!st_ || length * 2 > maxSamples) return -1;
    int n = lib_.G722Decode(st_, out, in, length);
    if (n > 0) plc_.received(out, n);
    return n;
  }
  bool conceal(int16_t* out, int samples) override {
    plc_.conceal(out, samples);
    return true;
  }

 private:
  const SpanDspLibrary& lib_;
  g722_decode_state_t* st_;
  WaveformConcealment plc_;
};

// G.726 at 32 kbit/s, codewords packed as RTP carries them.
class G726Encoder : public Encoder {
 public:
  explicit G726Encoder(const SpanDspLibrary& lib)
      : lib_(lib), st_(lib.G726Init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_RIGHT)) {}
  ~G726Encoder() override {
    if (st_) lib_.G726Free(st_);
  }
  int encode(const int16_t* pcm, int samples, uint8_t* out, int outMax) override {
    // Four bits per sample: a 20 ms packet of 160 samples takes 80 bytes.
    if (!st_ || samples / 2 > outMax) return -1;
    return lib_.G726Encode(st_, out, pcm, samples);
  }

 private:
  const SpanDspLibrary& lib_;
  g726_state_t* st_;
};

class G726Decoder : public Decoder {
 public:
  explicit G726Decoder(const SpanDspLibrary& lib)
      : lib_(lib), st_(lib.G726Init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_RIGHT)) {}
  ~G726Decoder() override {
    if (st_) lib_.G726Free(st_);
  }
  int decode(const uint8_t* in, int length, int16_t* out, int maxSamples) override {
    if (!st_ || length * 2 > maxSamples) return -1;
    int n = lib_.G726Decode(st_, out, in, length);
    // Only real output enters the history; an empty or failed decode leaves a running concealment
    // as it was.
    if (n > 0) plc_.received(out, n);
    return n;
  }
  bool conceal(int16_t* out, int samples) override {
    plc_.conceal(out, samples);
    return true;
  }

 private:
  const SpanDspLibrary& lib_;
  g726_state_t* st_;
  WaveformConcealment plc_;
};

}  // namespace

// Built on first use and not changed afterwards, so pointers to its entries, such as those
// FindCodec returns, stay valid. Order matters where a name occurs twice.
const std::vector<CodecSpec>& CodecTable() {
  static const std::vector<CodecSpec> table = {
      {0, "PCMU", 8000, kPacket, 64000, true, 8000},
      {8, "PCMA", 8000, kPacket, 64000, true, 8000},
      {3, "GSM", 8000, kPacket, 13200, true, 8000},
      {9, "G722", 8000, kPacket, 64000, true, 16000},
      // Wideband before narrowband: a caller that names "speex" alone and takes the last entry of
      // that name keeps the narrowband codec it always had.
      {98, "speex", 16000, 2 * kPacket, 27800, true, 16000},
      {97, "speex", 8000, kPacket, 15000, true, 8000},
      {102, "G726-32", 8000, kPacket, 32000, true, 8000},
      {13, "CN", 8000, kPacket, 0, false, 8000},
  };
  return table;
}

// With a clock rate given, only an exact match counts: "PCMU" at 16000 gives null. With 0, "speex"
// first remembers the 16000 entry in `any`, then returns the 8000 one. G.722 is found under 8000,
// its RTP clock, despite its 16 kHz audio.
const CodecSpec* FindCodec(std::string_view name, int clockRate) {
  const CodecSpec* any = nullptr;
  for (const auto& c : CodecTable()) {
    if (!sameName(c.name, name)) continue;
    if (c.clockRate == (clockRate == 0 ? 8000 : clockRate)) return &c;
    if (clockRate == 0 && !any) any = &c;
  }
  return any;
}

bool IsComfortNoise(const CodecSpec& spec) { return sameName(spec.name, "CN"); }

namespace {
// These names must match the table's, and the factories' branches that dereference `dsp`.
bool NeedsSpanDsp(std::string_view name) { return sameName(name, "G722") || sameName(name, "G726-32"); }
}  // namespace

// The library is asked for only when the codec needs it, so the others succeed without loading
// anything.
bool LoadCodecLibrary(const CodecSpec& spec) { return !NeedsSpanDsp(spec.name) || SpanDspLibrary::Get(); }

std::unique_ptr<Encoder> MakeEncoder(const CodecSpec& spec) {
  std::string_view n = spec.name;
  if (sameName(n, "PCMU")) return std::make_unique<G711Encoder>(false);
  if (sameName(n, "PCMA")) return std::make_unique<G711Encoder>(true);
  if (sameName(n, "GSM")) return std::make_unique<GsmEncoder>();
  const SpanDspLibrary* dsp = NeedsSpanDsp(n) ? SpanDspLibrary::Get() : nullptr;
  // Past this check `dsp` is null only for codecs that do not use it, which makes the dereferences
  // below valid.
  if (NeedsSpanDsp(n) && !dsp) return nullptr;
  if (sameName(n, "G722")) return std::make_unique<G722Encoder>(*dsp);
  if (sameName(n, "speex")) return std::make_unique<SpeexEncoder>(spec.wideband());
  if (sameName(n, "G726-32")) return std::make_unique<G726Encoder>(*dsp);
  // Comfort noise ends up here, as it has a table entry but no encoder; callers must expect null.
  return nullptr;
}

std::unique_ptr<Decoder> MakeDecoder(const CodecSpec& spec) {
  std::string_view n = spec.name;
  if (sameName(n, "PCMU")) return std::make_unique<G711Decoder>(false);
  if (sameName(n, "PCMA")) return std::make_unique<G711Decoder>(true);
  if (sameName(n, "GSM")) return std::make_unique<GsmDecoder>();
  const SpanDspLibrary* dsp = NeedsSpanDsp(n) ? SpanDspLibrary::Get() : nullptr;
  if (NeedsSpanDsp(n) && !dsp) return nullptr;
  if (sameName(n, "G722")) return std::make_unique<G722Decoder>(*dsp);
  // Both Speex entries share a name, so the audio rate picks the mode: 16000 for wideband, 8000
  // for narrowband.
  if (sameName(n, "speex")) return std::make_unique<SpeexDecoder>(spec.wideband());
  if (sameName(n, "G726-32")) return std::make_unique<G726Decoder>(*dsp);
  return nullptr;
}

}  // namespace ve
