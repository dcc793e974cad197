// baresip as the far-end phone on 127.0.0.1: a full call (auto-answer), and presence subscriptions, direct and
// through kamailio with both user agents registered.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "sipstack/tests/StackFixture.h"
#include "testsupport/Baresip.h"
#include "testsupport/Kamailio.h"
#include "testsupport/WaitUntil.h"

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

// Ends our subscription: a refresh with Expires 0.
void unsubscribe(Peer& us, int did) {
  osip_message_t* refresh = nullptr;
  ASSERT_EQ(us.stack.subscribe_build_refresh_request(did, &refresh), 0);
  for (int i = osip_list_size(&refresh->headers) - 1; i >= 0; --i) {
    auto* h = static_cast<osip_header_t*>(osip_list_get(&refresh->headers, i));
    if (h && h->hname && strcasecmp(h->hname, "expires") == 0) {
      osip_list_remove(&refresh->headers, i);
      osip_header_free(h);
    }
  }
  osip_message_set_expires(refresh, "0");
  ASSERT_GT(us.stack.subscribe_send_refresh_request(did, refresh), 0);
}

TEST(Baresip, PresenceSubscriptionToThePhone) {
  char tmpl[] = "/tmp/baresip-test-XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  std::string folder = tmpl;
  writeWav(folder + "/silence.wav", 20);
  testsupport::Baresip::Options po{"dave", "", "", "auto", folder + "/silence.wav"};
  po.presence = true;
  auto phone = std::make_unique<testsupport::Baresip>(folder + "/phone", po);
  ASSERT_TRUE(phone->running()) << phone->log();

  Options o = fastOptions();
  o.t1Ms = 100;
  Peer us(IPPROTO_UDP, o);
  osip_message_t* sub = nullptr;
  ASSERT_EQ(us.stack.subscribe_build_initial_request(&sub, phone->uri().c_str(), us.uri("alice").c_str(), nullptr,
                                                      "presence", 600),
            0);
  osip_message_set_accept(sub, "application/pidf+xml");
  int sid = us.stack.subscribe_send_initial_request(sub);
  ASSERT_GT(sid, 0);
  auto answered = us.wait(SUBSCRIPTION_ANSWERED, nullptr, std::chrono::seconds(20));
  ASSERT_TRUE(answered) << phone->log();
  auto notified = us.wait(SUBSCRIPTION_NOTIFY, nullptr, std::chrono::seconds(20));
  ASSERT_TRUE(notified) << phone->log();
  EXPECT_EQ(notified->sid, sid);
  EXPECT_EQ(notified->ss_status, SUBSTATE_ACTIVE);
  EXPECT_NE(bodyOf(notified->request).find("<basic>"), std::string::npos);
  // ending it: a refresh with Expires 0, answered by the phone's terminated NOTIFY
  unsubscribe(us, answered->did);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(us.wait(SUBSCRIPTION_RELEASED, nullptr, std::chrono::seconds(20))) << phone->log();
  phone->stop();
  std::filesystem::remove_all(folder);
}

// Whether baresip's SIP trace (its log) shows a 200 to the request with this CSeq line, e.g. "CSeq: 12 NOTIFY".
bool answered200(const std::string& trace, const std::string& cseq) {
  for (size_t at = trace.find("SIP/2.0 200 OK"); at != std::string::npos; at = trace.find("SIP/2.0 200 OK", at + 1)) {
    size_t end = trace.find("\n\n", at);
    if (trace.substr(at, end == std::string::npos ? std::string::npos : end - at).find(cseq) != std::string::npos)
      return true;
  }
  return false;
}


// Both user agents registered with kamailio: the phone's presence module subscribes to us (alice is in its address
// book) and we answer and notify it; we subscribe to the phone, it notifies us, and each side ends its watcher.
// Every request and NOTIFY goes through the proxy.
TEST(Baresip, PresenceBothWaysThroughKamailio) {
  char tmpl[] = "/tmp/baresip-test-XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  std::string folder = tmpl;
  writeWav(folder + "/silence.wav", 20);
  testsupport::Kamailio proxy(folder + "/proxy", {{"alice", "secret1"}, {"dave", "secret4"}});
  ASSERT_TRUE(proxy.waitReady()) << proxy.log();
  const std::string kp = std::to_string(proxy.port());
  const std::string alice = "sip:alice@127.0.0.1:" + kp, dave = "sip:dave@127.0.0.1:" + kp;

  Options o = fastOptions();
  o.t1Ms = 100;
  o.secondMs = 1000;  // nothing expires or refreshes during the test
  Peer us(IPPROTO_UDP, o);
  ASSERT_EQ(us.stack.add_authentication_info("alice@127.0.0.1", "alice", "secret1", nullptr, ""), 0);
  osip_message_t* reg = nullptr;
  int rid = us.stack.register_build_initial_register(("<" + alice + ">").c_str(), proxy.uri().c_str(), nullptr, 600,
                                                     &reg);
  ASSERT_GT(rid, 0);
  ASSERT_EQ(us.stack.register_send_register(rid, reg), 0);
  ASSERT_TRUE(us.wait(REGISTRATION_SUCCESS, nullptr, std::chrono::seconds(20))) << proxy.log();

  testsupport::Baresip::Options po{"dave", "127.0.0.1:" + kp, "secret4", "auto", folder + "/silence.wav"};
  po.presence = true;
  po.contacts = {alice};
  auto phone = std::make_unique<testsupport::Baresip>(folder + "/phone", po);
  ASSERT_TRUE(phone->running()) << phone->log();
  auto report = [&] { return "baresip:\n" + phone->log() + "\nkamailio:\n" + proxy.log(); };

  // the phone watches us
  auto in = us.wait(IN_SUBSCRIPTION_NEW, nullptr, std::chrono::seconds(20));
  ASSERT_TRUE(in) << report();
  EXPECT_EQ(header(in->request, "event"), "presence");
  EXPECT_GT(osip_list_size(&in->request->vias), 1);  // through the proxy
  ASSERT_EQ(us.stack.insubscription_send_answer(in->tid, 200, nullptr), 0);
  osip_message_t* n = nullptr;
  ASSERT_EQ(us.stack.insubscription_build_notify(in->did, SUBSTATE_ACTIVE, 0, &n), 0);
  std::string pidf = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                     "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" entity=\"" + alice + "\">\r\n"
                     "<tuple id=\"1\"><status><basic>open</basic></status></tuple>\r\n</presence>\r\n";
  osip_message_set_body(n, pidf.c_str(), pidf.size());
  osip_message_set_content_type(n, "application/pidf+xml");
  ASSERT_TRUE(n->cseq);
  const std::string cseq = std::string("CSeq: ") + n->cseq->number + " NOTIFY";
  ASSERT_GT(us.stack.insubscription_send_request(in->did, n), 0);
  EXPECT_TRUE(testsupport::waitUntil([&] { return answered200(phone->log(), cseq); }, std::chrono::seconds(20),
                                     std::chrono::milliseconds(50)))
      << report();

  // we watch the phone; it may not be registered yet (404): ask again until it is
  std::shared_ptr<Event> answered;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int sid = 0;
  while (!answered && std::chrono::steady_clock::now() < end) {
    osip_message_t* sub = nullptr;
    ASSERT_EQ(us.stack.subscribe_build_initial_request(&sub, dave.c_str(), alice.c_str(), proxy.route().c_str(),
                                                        "presence", 600),
              0);
    osip_message_set_accept(sub, "application/pidf+xml");
    sid = us.stack.subscribe_send_initial_request(sub);
    ASSERT_GT(sid, 0);
    auto outcome = [&](const Event& e) {
      return e.sid == sid && (e.type == SUBSCRIPTION_ANSWERED || e.type == SUBSCRIPTION_RELEASED);
    };
    auto ok = us.wait(SUBSCRIPTION_ANSWERED, outcome, std::chrono::seconds(10));
    if (ok) {
      answered = ok;
      break;
    }
    ASSERT_TRUE(us.wait(SUBSCRIPTION_RELEASED, outcome, std::chrono::seconds(10))) << report();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // pacing between attempts, not a wait for state
  }
  ASSERT_TRUE(answered) << report();
  auto notified = us.wait(SUBSCRIPTION_NOTIFY, [&](const Event& e) { return e.sid == sid; }, std::chrono::seconds(20));
  ASSERT_TRUE(notified) << report();
  EXPECT_EQ(notified->ss_status, SUBSTATE_ACTIVE);
  EXPECT_NE(bodyOf(notified->request).find("<basic>"), std::string::npos);
  EXPECT_GT(osip_list_size(&notified->request->vias), 1);  // through the proxy

  // we end our watcher: the phone's terminated NOTIFY releases it
  unsubscribe(us, answered->did);
  auto released = us.wait(SUBSCRIPTION_RELEASED, [&](const Event& e) { return e.sid == sid; }, std::chrono::seconds(20));
  ASSERT_TRUE(released) << report();

  // we end the phone's watcher: our terminated NOTIFY, answered, releases it
  ASSERT_EQ(us.stack.insubscription_build_notify(in->did, SUBSTATE_TERMINATED, DEACTIVATED, &n), 0);
  ASSERT_GT(us.stack.insubscription_send_request(in->did, n), 0);
  auto gone = us.wait(IN_SUBSCRIPTION_RELEASED, [&](const Event& e) { return e.nid == in->nid; },
                      std::chrono::seconds(20));
  ASSERT_TRUE(gone) << report();
  EXPECT_EQ(us.count(NOTIFICATION_REQUESTFAILURE), 0);
  phone->stop();
  proxy.stop();
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace sipua::test
