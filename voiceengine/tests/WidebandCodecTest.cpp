#include <gtest/gtest.h>

#include <string>

#include "testsupport/AudioAnalysis.h"
#include "voiceengine/Codecs.h"

// The wideband codecs code 16 kHz audio: 20 ms are 320 samples each way, a tone keeps its pitch
// and level, and G.722 carries tones above 4 kHz. (Speex models its upper band for speech, so a
// pure high tone is not a fair test of it.)
TEST(WidebandCodecs, CodeSixteenKilohertzAudio) {
  struct Case { const char* codec; int clockRate; double freq; int payloadBytes; };
  for (Case c : {Case{"G722", 8000, 1000, 160}, Case{"G722", 8000, 6000, 160}, Case{"speex", 16000, 1000, 0}}) {
    SCOPED_TRACE(std::string(c.codec) + "/" + std::to_string(c.clockRate) + " " + std::to_string(c.freq));
    const ve::CodecSpec* spec = ve::FindCodec(c.codec, c.clockRate);
    ASSERT_TRUE(spec);
    EXPECT_EQ(spec->audioRate, 16000);
    auto enc = ve::MakeEncoder(*spec);
    auto dec = ve::MakeDecoder(*spec);
    ASSERT_TRUE(enc && dec);
    auto tone = testsupport::Sine(16000, c.freq, 0.3, 1.0);
    std::vector<int16_t> heard;
    for (size_t at = 0; at + 320 <= tone.size(); at += 320) {
      uint8_t payload[400];
      int len = enc->encode(tone.data() + at, 320, payload, sizeof payload);
      ASSERT_GT(len, 0);
      if (c.payloadBytes) {
        EXPECT_EQ(len, c.payloadBytes);
      }
      int16_t out[640];
      ASSERT_EQ(dec->decode(payload, len, out, 640), 320);
      heard.insert(heard.end(), out, out + 320);
    }
    EXPECT_GT(testsupport::ToneBlockShare(heard, c.freq, 16000, 1600), 0.95);
    EXPECT_NEAR(testsupport::RmsDbfs(heard.data() + 1600, heard.size() - 1600), -13.53, 1.5);
  }
}
