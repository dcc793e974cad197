// The engine library as its client uses it: loaded by its Windows-style name, driven only through its exports,
// talking SIP on 127.0.0.1 to a second copy of itself in the same process and to hand-written peers.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/tests/EngineLibrary.h"
#include "engine/tests/UdpPeer.h"
#include "testsupport/TestEnvironment.h"

namespace engine::testing {
namespace {

using namespace std::chrono_literals;

constexpr int32_t kTagA = 1;  // VKRD_KarspSIP
constexpr int32_t kTagB = 2;  // VKRD_SIP

class SipUaLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    a_ = new EngineLibrary("VKRD_KarspSIP.DLL");
    b_ = new EngineLibrary("VKRD_SIP.DLL");
  }
  static void TearDownTestSuite() {
    delete a_;
    delete b_;
    a_ = b_ = nullptr;
  }
  void TearDown() override {
    a_->Finalize();
    b_->Finalize();
  }

  static std::string uri(const char* user, int port) {
    return "<sip:" + std::string(user) + "@127.0.0.1:" + std::to_string(port) + ">";
  }

  EngineLibrary& a() { return *a_; }
  EngineLibrary& b() { return *b_; }
  EventLog& eventsA() { return EventLog::forTag(kTagA); }
  EventLog& eventsB() { return EventLog::forTag(kTagB); }

  static inline EngineLibrary* a_ = nullptr;
  static inline EngineLibrary* b_ = nullptr;
};

TEST_F(SipUaLibrary, ExportsPlainAndDecoratedNamesFromDistinctCopies) {
  EXPECT_NE(a().handle, b().handle);
  EXPECT_NE(reinterpret_cast<void*>(a().Initialize), reinterpret_cast<void*>(b().Initialize));
  for (const char* plain : {"_SIP_UA_UnHold", "_SIP_UA_Terminate"})
    EXPECT_EQ(platform::GetProcAddress(a().handle, plain), nullptr) << plain;
  auto im = std::make_unique<EngineLibrary>("VKRD_SIP_IM.DLL");
  EXPECT_NE(im->handle, a().handle);
  EXPECT_NE(im->handle, b().handle);
}

TEST_F(SipUaLibrary, PropertiesAndTraceFile) {
  testsupport::TestEnvironment env;
  std::string trace = env.root() + "/sip-trace.txt";
  env.writeFile("sip-trace.txt", "old text");
  ASSERT_EQ(a().Initialize(kTagA), 1);

  struct Case {
    const char* name;
    const char* value;
    int32_t result;
  } cases[] = {
      {nullptr, "x", 0},
      {"LOGGING_LEVEL", nullptr, 0},
      {"logging_filename", "VKR_SIP_TraceFileName", 0},
      {"LOGGING_LEVEL", "3", 0},  // no path yet: the trace stays off
      {"LOGGING_FILENAME", trace.c_str(), 3},
      {"LOGGING_LEVEL", "12", 8},
      {"DISABLE_INFO_AUTO_ANSWER", "0", 0},
      {"disable_info_auto_answer", "7", 7},
      {"DISABLE_INFO_AUTO_ANSWER", "0", 0},
      {"FORCE_VIA_HOST_ADDRESS", "", 1},
      {"SOMETHING_ELSE", "1", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name ? c.name : "(null)") + "=" + (c.value ? c.value : "(null)"));
    EXPECT_EQ(a().SetProperty(c.name, c.value), c.result);
  }
  EXPECT_TRUE(std::filesystem::exists(trace));
  EXPECT_EQ(testsupport::ReadFile(trace).find("old text"), std::string::npos);

  // A new start forgets the trace path and level.
  ASSERT_EQ(a().Initialize(kTagA), 1);
  EXPECT_EQ(a().SetProperty("LOGGING_LEVEL", "3"), 0);
}

TEST_F(SipUaLibrary, ListenFailuresStartNothing) {
  ASSERT_EQ(a().Initialize(kTagA), 1);
  EXPECT_EQ(a().Listen("127.0.0.1", static_cast<uint16_t>(freePort(false)), nullptr), 0);

  UdpPeer occupant;
  EXPECT_EQ(a().Listen("127.0.0.1", static_cast<uint16_t>(occupant.port()), &EventLog::callback), 0);
  EXPECT_EQ(a().Listen("not an address", static_cast<uint16_t>(freePort(false)), &EventLog::callback), 0);

  // Nothing was left running: a good listen works, and a second one while running is refused.
  int port = 0;
  for (int attempt = 0; attempt < 5 && port == 0; ++attempt) {
    int candidate = freePort(false);
    if (a().Listen("127.0.0.1", static_cast<uint16_t>(candidate), &EventLog::callback) == 1) port = candidate;
  }
  ASSERT_NE(port, 0);
  EXPECT_EQ(a().Listen("127.0.0.1", static_cast<uint16_t>(freePort(false)), &EventLog::callback), 0);
}

TEST_F(SipUaLibrary, MessagesBetweenTwoCopies) {
  int portA = a().start(kTagA);
  int portB = b().start(kTagB);
  ASSERT_NE(portA, 0);
  ASSERT_NE(portB, 0);

  std::string body(3000, 'm');
  std::string from = "  " + uri("alice", portA) + " \r\n";
  std::string to = uri("bob", portB);
  int32_t tid = a().MessageSend(from.c_str(), to.c_str(), nullptr, nullptr, body.c_str());
  ASSERT_GT(tid, 0);
  EXPECT_EQ(from, "  " + uri("alice", portA) + " \r\n");  // the caller's text is left alone

  SIP_UA_EVENT incoming = eventsB().waitFor(EVENT_MESSAGE_NEW);
  EXPECT_EQ(incoming.Size, SIP_UA_EVENT_SIZE);
  EXPECT_EQ(incoming.UserTag, kTagB);
  EXPECT_GT(incoming.Tid, 0);
  EXPECT_EQ(incoming.Status, 0);
  EXPECT_EQ(shortText(incoming.From).rfind(uri("alice", portA), 0), 0u) << shortText(incoming.From);
  EXPECT_EQ(shortText(incoming.To).rfind(to, 0), 0u);
  EXPECT_EQ(shortText(incoming.ContentType), "text/plain");
  EXPECT_EQ(std::string(incoming.Body), body.substr(0, 2047));
  EXPECT_FALSE(shortText(incoming.CallId).empty());
  EXPECT_FALSE(shortText(incoming.Via).empty());
  EXPECT_EQ(incoming.Expires, 0);

  EXPECT_EQ(b().MessageAcknowledge(incoming.Tid, 200), 0);
  SIP_UA_EVENT answered = eventsA().waitFor(EVENT_MESSAGE_ANSWERED);
  EXPECT_EQ(answered.Status, 200);
  EXPECT_EQ(answered.Tid, tid);
  EXPECT_EQ(shortText(answered.CallId), shortText(incoming.CallId));

  // A missing body sends nothing.
  EXPECT_EQ(a().MessageSend(from.c_str(), to.c_str(), nullptr, "text/plain", nullptr), -1);
}

TEST_F(SipUaLibrary, RequestsFromAPlainPeerOutsideCalls) {
  int portB = b().start(kTagB);
  ASSERT_NE(portB, 0);
  UdpPeer peer;
  auto request = [&](const std::string& method, const std::string& extra, const std::string& body,
                     const std::string& callId) {
    std::string text = method + " sip:bob@127.0.0.1:" + std::to_string(portB) + " SIP/2.0\n" +
                       "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port()) + ";branch=z9hG4bK" + callId +
                       "\n" + "Max-Forwards: 70\n" + "From: <sip:peer@127.0.0.1:" + std::to_string(peer.port()) +
                       ">;tag=p" + callId + "\n" + "To: <sip:bob@127.0.0.1>\n" + "Call-ID: " + callId + "\n" +
                       "CSeq: 1 " + method + "\n" + extra + "Content-Length: " + std::to_string(body.size()) +
                       "\n\n" + body;
    peer.send(text, portB);
  };

  // OPTIONS is answered 200 by the library and reported.
  request("OPTIONS", "", "", "opt1");
  EXPECT_FALSE(peer.receiveStarting("SIP/2.0 200", 10s).empty());
  EXPECT_EQ(eventsB().waitFor(EVENT_MESSAGE_NEW_OPTIONS).Status, 0);

  // A MESSAGE with a body is left for the client to answer.
  request("MESSAGE", "Content-Type: text/plain\n", "hello", "msg1");
  SIP_UA_EVENT message = eventsB().waitFor(EVENT_MESSAGE_NEW);
  EXPECT_STREQ(message.Body, "hello");
  ASSERT_EQ(b().MessageAcknowledge(message.Tid, 486), 0);
  std::string final = peer.receiveStarting("SIP/2.0 4", 10s);
  EXPECT_EQ(final.rfind("SIP/2.0 486", 0), 0u) << final;

  // A NOTIFY without body is taken; an unknown method is refused. Neither is reported.
  request("NOTIFY", "Event: presence\nSubscription-State: active\n", "", "ntf1");
  EXPECT_FALSE(peer.receiveStarting("SIP/2.0 200", 10s).empty());
  request("FROB", "", "", "frob1");
  EXPECT_FALSE(peer.receiveStarting("SIP/2.0 405", 10s).empty());
  EXPECT_FALSE(eventsB().has(EVENT_MESSAGE_NEW));
  EXPECT_FALSE(eventsB().has(EVENT_MESSAGE_NEW_OPTIONS));
}

}  // namespace
}  // namespace engine::testing
