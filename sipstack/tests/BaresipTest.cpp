// A full call with baresip (auto-answer) as the far-end phone on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "sipstack/tests/StackFixture.h"
#include "testsupport/Baresip.h"

namespace sipua::test {
namespace {

// 16-bit mono 8 kHz silence, long enough that baresip's file source outlives the call.
void writeWav(const std::string& path, int seconds) {
  const uint32_t samples = 8000u * static_cast<uint32_t>(seconds), data = samples * 2;
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  f.write("RIFF", 4);
  u32(36 + data);
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(8000);
  u32(16000);
  u16(2);
  u16(16);
  f.write("data", 4);
  u32(data);
  std::string zeros(data, '\0');
  f.write(zeros.data(), zeros.size());
}

TEST(Baresip, FullCallWithAnAutoAnsweringPhone) {
  char tmpl[] = "/tmp/baresip-test-XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  std::string folder = tmpl;
  writeWav(folder + "/silence.wav", 20);
  auto phone = std::make_unique<testsupport::Baresip>(
      folder + "/phone", testsupport::Baresip::Options{"dave", "", "", "auto", folder + "/silence.wav"});
  ASSERT_TRUE(phone->running()) << phone->log();
  int port = phone->port();

  Options o = fastOptions();
  o.t1Ms = 100;  // the phone may need a moment to start: give the INVITE 6.4 s
  Peer us(IPPROTO_UDP, o);
  us.onEvent = [&](const Event& e) {
    if (e.type == CALL_ANSWERED) us.stack.call_send_ack(e.did, nullptr);
  };
  osip_message_t* inv = nullptr;
  std::string to = "sip:dave@127.0.0.1:" + std::to_string(port);
  ASSERT_EQ(us.stack.call_build_initial_invite(&inv, to.c_str(), us.uri("alice").c_str(), nullptr, nullptr), 0);
  const char* sdp =
      "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 40000 RTP/AVP 0 8\r\n"
      "a=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\na=sendrecv\r\n";
  osip_message_set_body(inv, sdp, strlen(sdp));
  osip_message_set_content_type(inv, "application/sdp");
  int cid = us.stack.call_send_initial_invite(inv);
  ASSERT_GT(cid, 0);
  auto answered = us.wait(CALL_ANSWERED, nullptr, std::chrono::seconds(20));
  ASSERT_TRUE(answered) << phone->log();
  EXPECT_EQ(answered->cid, cid);
  sdp_message_t* remote = us.stack.get_remote_sdp(answered->did);
  ASSERT_TRUE(remote);
  EXPECT_STREQ(sdp_message_m_media_get(remote, 0), "audio");
  EXPECT_STREQ(sdp_message_c_addr_get(remote, -1, 0), "127.0.0.1");
  sdp_message_free(remote);
  ASSERT_EQ(us.stack.call_terminate(cid, answered->did), 0);
  auto released = us.wait(CALL_RELEASED, nullptr, std::chrono::seconds(20));
  ASSERT_TRUE(released);
  EXPECT_EQ(us.count(CALL_CLOSED), 0);  // the phone did not hang up first
  EXPECT_EQ(us.count(CALL_MESSAGE_REQUESTFAILURE), 0);  // the BYE was accepted
  phone->stop();
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace sipua::test
