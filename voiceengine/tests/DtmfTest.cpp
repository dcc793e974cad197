/*
 * Checks generated tones against SpanDSP's DTMF receiver, and the four-byte telephone-event
 * payload by writing one and parsing it back.
 */
#include <gtest/gtest.h>

#include "voiceengine/Dtmf.h"
#include "voiceengine/SpanDsp.h"

using namespace ve;

// Every code's dual tone is recognised by an independent detector as the right key.
TEST(ToneGenerator, EveryCodeIsDetectedAsItsKey) {
  // The code is the index: 10 is '*', 11 is '#', 12 to 15 are A to D.
  const char keys[] = "0123456789*#ABCD";
  for (int code = 0; code < 16; ++code) {
    ToneGenerator g;
    g.start(code, 160, 10);
    std::vector<int16_t> audio(8000, 0);
    // After 800 silent samples the tone must finish within the remaining 7200, or the generator
    // would still be active.
    g.mixInto(audio.data() + 800, 7200);
    EXPECT_FALSE(g.active());
    dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, nullptr, nullptr);
    dtmf_rx(rx, audio.data(), static_cast<int>(audio.size()));
    char got[8] = {};
    dtmf_rx_get(rx, got, 7);
    dtmf_rx_free(rx);
    EXPECT_EQ(std::string(got), std::string(1, keys[code])) << code;
  }
  ToneGenerator bad;
  bad.start(16, 100, 10);
  EXPECT_FALSE(bad.active());
}

TEST(TelephoneEvent, PayloadRoundTrip) {
  TelephoneEvent e{11, true, 10, 1280};
  uint8_t buf[4];
  WriteTelephoneEvent(buf, e);
  EXPECT_EQ(buf[0], 11);
  // The end flag is the top bit, above the volume: 0x80 | 10 = 0x8A.
  EXPECT_EQ(buf[1], 0x8A);
  TelephoneEvent back;
  ASSERT_TRUE(ParseTelephoneEvent(buf, 4, back));
  EXPECT_EQ(back.event, 11);
  EXPECT_TRUE(back.end);
  EXPECT_EQ(back.volume, 10);
  EXPECT_EQ(back.duration, 1280);
  EXPECT_FALSE(ParseTelephoneEvent(buf, 3, back));
}
