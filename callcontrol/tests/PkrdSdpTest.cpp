// The SDP side of the media binding: the codec list, the send codec chosen from remote offers, and the offer and
// answer bodies, checked as golden texts and read back by the SDP parser peers use.
#include <gtest/gtest.h>
#include <osipparser2/osip_port.h>
#include <osipparser2/sdp_message.h>

#include <set>
#include <string>
#include <vector>

#include "callcontrol/tests/MediaFixture.h"

namespace callcontrol {
namespace {

// Each test starts from an initialised media binding. The base set-up runs first because media is
// used right after it, and the fatal assertion keeps a test body from running on a binding that
// failed to initialise.
class PkrdSdp : public testing::MediaFixture {
 protected:
  void SetUp() override {
    MediaFixture::SetUp();
    ASSERT_TRUE(media->INITIALIZE());
  }
};

TEST_F(PkrdSdp, OfferListsEveryCodecOfThePreferenceList) {
  // An empty codec text asks for the whole preference list, followed by 13 and 101. The golden
  // text pins exact bytes, including the space after the last format on the m= line, which the
  // answer form does not have.
  const std::string offer = media->BUILD_MESSAGE_BODY("192.0.2.10", 15010, "", 0, "");
  EXPECT_EQ(offer,
            "v=0\r\n"
            "o=- 3000000000 3000000000 IN IP4 192.0.2.10\r\n"
            "s=-\r\n"
            "c=IN IP4 192.0.2.10\r\n"
            "t=0 0\r\n"
            "m=audio 15010 RTP/AVP 97 4 18 8 0 3 13 101 \r\n"
            "a=rtpmap:97 iLBC/8000\r\n"
            "a=rtpmap:4 G723/8000\r\n"
            "a=rtpmap:18 G729/8000\r\n"
            "a=rtpmap:8 PCMA/8000\r\n"
            "a=rtpmap:0 PCMU/8000\r\n"
            "a=rtpmap:3 GSM/8000\r\n"
            "a=rtpmap:13 CN/8000\r\n"
            "a=rtpmap:101 telephone-event/8000\r\n"
            "a=fmtp:101 0-16\r\n"
            "a=sendrecv\r\n");

  // A peer's parser reads it: the address, the port and every format.
  sdp_message_t* sdp = nullptr;
  ASSERT_EQ(sdp_message_init(&sdp), 0);
  ASSERT_EQ(sdp_message_parse(sdp, offer.c_str()), 0);
  // Position -1 reads the session-level c= line, as the body has no c= line under its m= line.
  EXPECT_STREQ(sdp_message_c_addr_get(sdp, -1, 0), "192.0.2.10");
  EXPECT_STREQ(sdp_message_m_port_get(sdp, 0), "15010");
  std::vector<std::string> formats;
  // The getter returns null past the last format, which ends the loop. The space that closes the
  // m= line must not show up as a ninth, empty format. The strings belong to sdp, so they are
  // copied before it is freed.
  for (int i = 0; char* format = sdp_message_m_payload_get(sdp, 0, i); ++i) formats.push_back(format);
  EXPECT_EQ(formats, (std::vector<std::string>{"97", "4", "18", "8", "0", "3", "13", "101"}));
  sdp_message_free(sdp);
}

TEST_F(PkrdSdp, AnswerCarriesTheSendCodecAndTheDirection) {
  EXPECT_EQ(media->BUILD_MESSAGE_BODY("192.0.2.10", 15020, "PCMU=0/8000", PKR_SDP_RECEIVE_ONLY, "101"),
            "v=0\r\n"
            "o=- 3000000000 3000000000 IN IP4 192.0.2.10\r\n"
            "s=-\r\n"
            "c=IN IP4 192.0.2.10\r\n"
            "t=0 0\r\n"
            "m=audio 15020 RTP/AVP 0 101\r\n"
            "a=rtpmap:0 PCMU/8000\r\n"
            "a=rtpmap:101 telephone-event/8000\r\n"
            "a=fmtp:101 0-16\r\n"
            "a=recvonly\r\n");
  // The numbers come from the arguments, not from the local list: iLBC is 97 locally but is
  // written as 102 here, and telephone events take 96. Direction 0 gives sendrecv.
  std::string dynamic = media->BUILD_MESSAGE_BODY("0.0.0.0", 15020, "iLBC=102/8000", 0, "96");
  EXPECT_NE(dynamic.find("m=audio 15020 RTP/AVP 102 96\r\na=rtpmap:102 iLBC/8000\r\n"), std::string::npos);
  EXPECT_NE(dynamic.find("c=IN IP4 0.0.0.0\r\n"), std::string::npos);
  EXPECT_NE(dynamic.find("a=fmtp:96 0-16\r\na=sendrecv\r\n"), std::string::npos);
  // A codec text that is not an entry gives no body.
  EXPECT_EQ(media->BUILD_MESSAGE_BODY("192.0.2.10", 15020, "PCMU", 0, "101"), "");
  // A number and a rate without a codec name are refused as well.
  EXPECT_EQ(media->BUILD_MESSAGE_BODY("192.0.2.10", 15020, "=0/8000", 0, "101"), "");
}

TEST_F(PkrdSdp, SendCodecForRemoteOffers) {
  struct Case {
    const char* name;
    const char* payloads;
    const char* attributes;  // as the channel passes them: trimmed, upper case, joined by ","
    const char* chosen;
  };
  // The expected choices fit a lowest sum of local and remote positions, counted from 0 in the
  // local order iLBC, G723, G729, PCMA, PCMU, GSM. For "0,8", PCMU has 4+0 and PCMA 3+1, so the
  // tie goes to PCMA, which is earlier locally. For "3,8", GSM has 5+0 and PCMA 3+1, so PCMA wins.
  const std::vector<Case> cases = {
      {"equal sums keep the local order", "0,8", "RTPMAP:0 PCMU/8000,RTPMAP:8 PCMA/8000", "PCMA=8/8000"},
      {"remote order counts", "3,8", "RTPMAP:3 GSM/8000,RTPMAP:8 PCMA/8000", "PCMA=8/8000"},
      {"remote number rewritten", "102,0", "RTPMAP:102 ILBC/8000,RTPMAP:0 PCMU/8000", "iLBC=102/8000"},
      {"static number without rtpmap", "0", "", "PCMU=0/8000"},
      {"static numbers without rtpmap, telephone events mapped", "18,0,101",
       "RTPMAP:101 TELEPHONE-EVENT/8000,FMTP:101 0-15", "G729=18/8000"},
      {"an rtpmap line overrides the static meaning", "3", "RTPMAP:3 G729/8000", "G729=3/8000"},
      {"comfort noise is never the send codec", "13,0", "RTPMAP:13 CN/8000", "PCMU=0/8000"},
      {"only comfort noise and events: fallback", "13,101", "RTPMAP:13 CN/8000,RTPMAP:101 TELEPHONE-EVENT/8000",
       "PCMA=8/8000"},
      {"no common codec: fallback", "96,97", "RTPMAP:96 OPUS/48000/2,RTPMAP:97 SPEEX/8000", "PCMA=8/8000"},
      {"unassigned static number without rtpmap", "5", "", "PCMA=8/8000"},
      {"nothing offered", "", "RTPMAP:0 PCMU/8000", "PCMA=8/8000"},
      {"hostile text", "x,,-1, 0 ,99999999999", "RTPMAP:,:,RTPMAP:0,RTPMAP: 0  PCMU /8000,:::", "PCMU=0/8000"},
  };
  // The fallback is PCMA, which is also a genuine match in some cases, so the chosen text alone
  // cannot tell the two apart. Entries must equal the case names exactly; a case renamed only
  // above would be expected to have a common codec.
  const std::set<std::string> unmatched = {"only comfort noise and events: fallback", "no common codec: fallback",
                                           "unassigned static number without rtpmap", "nothing offered"};
  for (const auto& c : cases) {
    EXPECT_EQ(media->FIND_PAYLOAD_MATCH(c.payloads, c.attributes), c.chosen) << c.name;
    // The same choice without the fallback: empty where nothing matched.
    EXPECT_EQ(media->CommonCodec(c.payloads, c.attributes), unmatched.count(c.name) ? "" : c.chosen) << c.name;
  }
}

TEST_F(PkrdSdp, CodecsOfOneNameAreToldApartByTheClockRate) {
  fake->setPayloadList("speex=98/16000,speex=97/8000,PCMA=8/8000");
  // The engine's list has to be in place first, since the preferences are picked from it. The
  // single name speex brings in both clock rates, 16000 ahead of 8000 as the engine lists them.
  media->SET_PAYLOAD_LIST("speex, PCMA");
  struct Case {
    const char* name;
    const char* payloads;
    const char* attributes;
    const char* chosen;
  };
  // Where both rates are offered, the sums tie: 8000 has local 1 and remote 0, 16000 has local 0
  // and remote 1. The local order decides, giving 16000 with its remote number 99.
  const std::vector<Case> cases = {
      {"wideband only", "96", "RTPMAP:96 SPEEX/16000", "speex=96/16000"},
      {"narrowband only", "96", "RTPMAP:96 SPEEX/8000", "speex=96/8000"},
      {"both, remote numbers kept apart", "96,99", "RTPMAP:96 SPEEX/8000,RTPMAP:99 SPEEX/16000", "speex=99/16000"},
      {"a rate the engine lacks", "96", "RTPMAP:96 SPEEX/32000", "PCMA=8/8000"},
      {"no rate: 8 kHz", "96", "RTPMAP:96 SPEEX", "speex=96/8000"},
      {"channels after the rate", "96", "RTPMAP:96 SPEEX/16000/1", "speex=96/16000"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(media->FIND_PAYLOAD_MATCH(c.payloads, c.attributes), c.chosen) << c.name;
}

TEST_F(PkrdSdp, PayloadTypeLookups) {
  const std::string attributes = "RTPMAP:0 PCMU/8000,RTPMAP:96 TELEPHONE-EVENT/8000,FMTP:96 0-16";
  // The name is matched without regard to case, as the attributes arrive in upper case, and spaces
  // around it are ignored.
  EXPECT_EQ(media->FIND_PAYLOAD_TYPE_ID("telephone-event", attributes), "96");
  EXPECT_EQ(media->FIND_PAYLOAD_TYPE_ID(" PCMU ", attributes), "0");
  EXPECT_EQ(media->FIND_PAYLOAD_TYPE_ID("GSM", attributes), "");
  EXPECT_EQ(media->FIND_PAYLOAD_TYPE_ID("", attributes), "");
  EXPECT_EQ(media->FIND_PAYLOAD_TYPE_ID("PCMU", ""), "");

  EXPECT_EQ(media->FIND_PAYLOAD_TYPE_ID(8), "PCMA=8/8000");
  EXPECT_EQ(media->FIND_PAYLOAD_TYPE_ID(97), "iLBC=97/8000");
  EXPECT_EQ(media->FIND_PAYLOAD_TYPE_ID(0), "") << "0 is never found by number";
  EXPECT_EQ(media->FIND_PAYLOAD_TYPE_ID(55), "");

  // 97 is taken by iLBC, so the next number is free.
  EXPECT_EQ(media->FIND_FREE_PAYLOAD_TYPE_ID(), 98);
  std::string all;
  // This occupies every number from 97 to 127. The malformed entries added after them must not
  // disturb the search, and 0 reports that nothing is free.
  for (int pt = 97; pt <= 127; ++pt) all += "X" + std::to_string(pt) + "=" + std::to_string(pt) + "/8000,";
  fake->setPayloadList(all + "junk,PCMU=x/8000");
  EXPECT_EQ(media->FIND_FREE_PAYLOAD_TYPE_ID(), 0);
  fake->setPayloadList("A=97/8000,B=99/8000,C=353/8000");  // 353 counts as its low byte, 97
  EXPECT_EQ(media->FIND_FREE_PAYLOAD_TYPE_ID(), 98);
}

TEST_F(PkrdSdp, PreferenceListKeepsItsOrderAndSkipsWhatTheEngineLacks) {
  fake->setPayloadList("PCMU=0/8000,PCMA=8/8000,GSM=3/8000,PCMU=65535/8000,GSM=y/8000,speex=110/16000");
  // The result is false although three codecs are taken, so the outcome is checked through the
  // entries.
  EXPECT_FALSE(media->SET_PAYLOAD_LIST("  gsm , nothing,pcmu,SPEEX "));
  // The order is that of the request, while the spelling, number and rate are the engine's. The
  // entries numbered 65535 and y are dropped.
  EXPECT_EQ(CodecEntries(), (std::vector<std::string>{"GSM=3/8000", "PCMU=0/8000", "speex=110/16000"}));
  EXPECT_EQ(media->Codecs()[2].second, 110);
  // An empty list changes nothing.
  EXPECT_FALSE(media->SET_PAYLOAD_LIST(""));
  EXPECT_EQ(CodecEntries().size(), 3u);
  // A list the engine has nothing of leaves nothing to offer.
  media->SET_PAYLOAD_LIST("OPUS");
  EXPECT_TRUE(media->Codecs().empty());
  // Without codecs there is no body at all, not an offer of just comfort noise and telephone
  // events.
  EXPECT_EQ(media->BUILD_MESSAGE_BODY("192.0.2.10", 15000, "", 0, ""), "");
}

}  // namespace
}  // namespace callcontrol
