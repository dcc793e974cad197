// The engine library as its client uses it: loaded by its Windows-style name, driven only through its exports,
// talking SIP on 127.0.0.1 to a second copy of itself in the same process and to hand-written peers.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/tests/EngineLibrary.h"
#include "engine/tests/RegistrarDouble.h"
#include "engine/tests/UdpPeer.h"
#include "testsupport/TestEnvironment.h"

namespace engine::testing {
namespace {

using namespace std::chrono_literals;

// The tag given to Initialize comes back as UserTag in the events and selects the EventLog. That
// keeps the two copies apart although both are given the same callback, so the two values must
// differ.
constexpr int32_t kTagA = 1;  // VKRD_KarspSIP
constexpr int32_t kTagB = 2;  // VKRD_SIP

// A test calls an export on one copy, then waits for the event or the wire text this causes on the
// other side before it takes the next step. Ids found in an event (Tid, Did, Cid, Sid, Rid) belong
// to the copy that reported it and must be passed back to that same copy.
class SipUaLibrary : public TwoEngineLibraries {
 protected:
  void TearDown() override {
    // This runs for both copies whatever the test did with them. Some tests start one copy or
    // none, and others have already called Finalize, so Finalize must accept a copy that is not
    // running.
    a_->Finalize();
    b_->Finalize();
  }

  static std::string uri(const char* user, int port) {
    return "<sip:" + std::string(user) + "@127.0.0.1:" + std::to_string(port) + ">";
  }

  EventLog& eventsA() { return EventLog::forTag(kTagA); }
  EventLog& eventsB() { return EventLog::forTag(kTagB); }
};

TEST_F(SipUaLibrary, ExportsPlainAndDecoratedNamesFromDistinctCopies) {
  EXPECT_NE(a().handle, b().handle);
  // Different function addresses show that the code itself is mapped twice, not just that two
  // handles were given out for one image.
  EXPECT_NE(reinterpret_cast<void*>(a().Initialize), reinterpret_cast<void*>(b().Initialize));
  for (const char* plain : {"_SIP_UA_UnHold", "_SIP_UA_Terminate"})
    EXPECT_EQ(platform::GetProcAddress(a().handle, plain), nullptr) << plain;
  // The third copy is loaded while the other two are still held, so a shared handle would show up
  // here.
  auto im = std::make_unique<EngineLibrary>("VKRD_SIP_IM.DLL");
  EXPECT_NE(im->handle, a().handle);
  EXPECT_NE(im->handle, b().handle);
}

TEST_F(SipUaLibrary, PropertiesAndTraceFile) {
  testsupport::TestEnvironment env;
  std::string trace = env.root() + "/sip-trace.txt";
  // The old content is there to be found again below if the trace were appended to instead of
  // started afresh.
  env.writeFile("sip-trace.txt", "old text");
  // as an older version left it, open to others
  std::filesystem::permissions(trace, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                          std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  // The log is looked up by tag and not created for this test, so an event left from earlier could
  // otherwise satisfy the wait below.
  eventsA().clear();
  ASSERT_EQ(a().Initialize(kTagA), 1);

  // The rows run in order on one copy and build on each other. Level 3 gives 0 while there is no
  // path, yet it is remembered: setting the path then returns 3. Level 12 is cut to 8. Names match
  // in either letter case, and an unknown name gives 1.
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
  // numbers and digests: the user's alone
  const auto ownerOnly = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
  // The file stood at 0644, and the mode given when opening a file has no effect on one that
  // exists. Reading 0600 here therefore shows that it was narrowed or replaced.
  EXPECT_EQ(std::filesystem::status(trace).permissions() & std::filesystem::perms::all, ownerOnly);

  // The stack's lines reach the file.
  int port = 0;
  // Another process can take the port between the probe and Listen, so a few candidates are tried.
  // The port stays 0 if they all fail, which the assertion below catches.
  for (int attempt = 0; attempt < 5 && port == 0; ++attempt) {
    int candidate = freePort(false);
    if (a().Listen("127.0.0.1", static_cast<uint16_t>(candidate), &EventLog::callback) == 1) port = candidate;
  }
  ASSERT_NE(port, 0);
  UdpPeer peer;
  peer.send("OPTIONS sip:a@127.0.0.1 SIP/2.0\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port()) +
                ";branch=z9hG4bKtrace\nMax-Forwards: 70\nFrom: <sip:p@127.0.0.1>;tag=t\nTo: <sip:a@127.0.0.1>\n"
                "Call-ID: trace1\nCSeq: 1 OPTIONS\nContent-Length: 0\n\n",
            port);
  // The event proves that the request went through the stack, and Finalize stops the copy before
  // the file is read.
  eventsA().waitFor(EVENT_MESSAGE_NEW_OPTIONS);
  a().Finalize();
  EXPECT_FALSE(testsupport::ReadFile(trace).empty());

  // A new start forgets the trace path and level.
  ASSERT_EQ(a().Initialize(kTagA), 1);
  // The same call returned 3 or more once a path was known, so 0 means that the path set before
  // Finalize is gone.
  EXPECT_EQ(a().SetProperty("LOGGING_LEVEL", "3"), 0);
}

// Each copy writes its own trace file: what one copy's stack does never lands in the other's file.
TEST_F(SipUaLibrary, TraceFilesOfTheTwoCopiesStaySeparate) {
  testsupport::TestEnvironment env;
  // The call id doubles as the marker searched for in the traces: it goes into both the Call-ID
  // and the branch of the request sent to that side.
  struct Side {
    EngineLibrary& lib;
    int32_t tag;
    std::string trace, callId;
    int port = 0;
  } sides[] = {{a(), kTagA, env.root() + "/a-trace.txt", "only-for-a"},
               {b(), kTagB, env.root() + "/b-trace.txt", "only-for-b"}};
  for (auto& side : sides) {
    ASSERT_EQ(side.lib.Initialize(side.tag), 1);
    // No level has been set yet, so the path alone returns 0 and tracing begins with the next
    // call.
    ASSERT_EQ(side.lib.SetProperty("LOGGING_FILENAME", side.trace.c_str()), 0);
    ASSERT_EQ(side.lib.SetProperty("LOGGING_LEVEL", "8"), 8);
    for (int attempt = 0; attempt < 5 && side.port == 0; ++attempt) {
      int candidate = freePort(false);
      if (side.lib.Listen("127.0.0.1", static_cast<uint16_t>(candidate), &EventLog::callback) == 1)
        side.port = candidate;
    }
    ASSERT_NE(side.port, 0);
  }
  eventsA().clear();
  eventsB().clear();
  UdpPeer peer;
  // Both requests are sent while both traces are open. Handling the sides one after the other
  // would not show a line that strays into the other copy's file.
  for (auto& side : sides)
    peer.send("OPTIONS sip:x@127.0.0.1 SIP/2.0\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port()) +
                  ";branch=z9hG4bK" + side.callId + "\nMax-Forwards: 70\nFrom: <sip:p@127.0.0.1>;tag=t\n" +
                  "To: <sip:x@127.0.0.1>\nCall-ID: " + side.callId + "\nCSeq: 1 OPTIONS\nContent-Length: 0\n\n",
              side.port);
  eventsA().waitFor(EVENT_MESSAGE_NEW_OPTIONS);
  eventsB().waitFor(EVENT_MESSAGE_NEW_OPTIONS);
  a().Finalize();
  b().Finalize();
  std::string traceA = testsupport::ReadFile(sides[0].trace), traceB = testsupport::ReadFile(sides[1].trace);
  EXPECT_NE(traceA.find("only-for-a"), std::string::npos);
  // The positive search just before gives this one its meaning: an empty trace would pass here but
  // fail there.
  EXPECT_EQ(traceA.find("only-for-b"), std::string::npos);
  EXPECT_NE(traceB.find("only-for-b"), std::string::npos);
  EXPECT_EQ(traceB.find("only-for-a"), std::string::npos);
  for (auto& side : sides)  // made for the user alone, whatever the umask
    EXPECT_EQ(std::filesystem::status(side.trace).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(SipUaLibrary, ListenFailuresStartNothing) {
  ASSERT_EQ(a().Initialize(kTagA), 1);
  // The address and port are usable, so the null callback is what makes the call fail.
  EXPECT_EQ(a().Listen("127.0.0.1", static_cast<uint16_t>(freePort(false)), nullptr), 0);

  // This peer keeps its UDP socket bound until the test ends, which makes its port unavailable to
  // the library.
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

// The parameter chooses the transport: true runs the exchange over TCP, false over UDP.
class SipUaLibraryTransport : public SipUaLibrary, public ::testing::WithParamInterface<bool> {};

TEST_P(SipUaLibraryTransport, MessagesBetweenTwoCopies) {
  const bool tcp = GetParam();
  int portA = a().start(kTagA, tcp);
  int portB = b().start(kTagB, tcp);
  ASSERT_NE(portA, 0);
  ASSERT_NE(portB, 0);

  // The body is longer than the 2047 characters an event record can hold, so both the cut and the
  // separate way to the whole body are exercised.
  std::string body(3000, 'm');
  // The blanks and the line end must be gone from the From header that arrives, yet still be in
  // this buffer after the call. The library therefore has to trim a copy.
  std::string from = "  " + uri("alice", portA) + " \r\n";
  // The sender picks its transport from the URI: without the transport parameter the request would
  // go by UDP, even to a copy that listens on TCP.
  std::string to = tcp ? "<sip:bob@127.0.0.1:" + std::to_string(portB) + ";transport=tcp>" : uri("bob", portB);
  // The fourth argument, the content type, is null here. The receiver is still expected to see
  // text/plain, which is the default.
  int32_t tid = a().MessageSend(from.c_str(), to.c_str(), nullptr, nullptr, body.c_str());
  ASSERT_GT(tid, 0);
  EXPECT_EQ(from, "  " + uri("alice", portA) + " \r\n");  // the caller's text is left alone

  SIP_UA_EVENT incoming = eventsB().waitFor(EVENT_MESSAGE_NEW);
  EXPECT_EQ(incoming.Size, SIP_UA_EVENT_SIZE);
  EXPECT_EQ(incoming.UserTag, kTagB);
  EXPECT_GT(incoming.Tid, 0);
  EXPECT_EQ(incoming.Status, 0);
  // rfind with position 0 tests for a prefix. The whole header cannot be compared, because the
  // sender's stack adds a tag after the URI.
  EXPECT_EQ(shortText(incoming.From).rfind(uri("alice", portA), 0), 0u) << shortText(incoming.From);
  EXPECT_EQ(shortText(incoming.To).rfind(to, 0), 0u);
  EXPECT_EQ(shortText(incoming.ContentType), "text/plain");
  // The record holds what it can and says so; the callback took the whole body while the record was handed over,
  // and once that is over the body is gone.
  EXPECT_EQ(std::string(incoming.Body), body.substr(0, 2047));
  EXPECT_EQ(incoming.BodyLength, body.size());
  EXPECT_NE(incoming.BodyId, 0u);
  EXPECT_EQ(eventsB().lastWholeBodyResult(), static_cast<int32_t>(body.size()));
  EXPECT_EQ(eventsB().lastWholeBody(), body);
  char after[16];
  // The body id is good while the callback runs. Here the callback has returned, so the id is
  // unknown and gives -6.
  EXPECT_EQ(b().GetEventBody(static_cast<int32_t>(incoming.BodyId), after, sizeof after), -6);
  EXPECT_GT(incoming.CSeq, 0u);
  EXPECT_FALSE(shortText(incoming.CallId).empty());
  EXPECT_FALSE(shortText(incoming.Via).empty());
  EXPECT_EQ(incoming.Expires, 0);

  // The receiver answers by its own Tid, and the sender finds its message again by the tid that
  // MessageSend returned. The two numbers are unrelated; the Call-ID is what both sides share.
  EXPECT_EQ(b().MessageAcknowledge(incoming.Tid, 200), 0);
  SIP_UA_EVENT answered = eventsA().waitFor(EVENT_MESSAGE_ANSWERED);
  EXPECT_EQ(answered.Status, 200);
  EXPECT_EQ(answered.Tid, tid);
  EXPECT_EQ(shortText(answered.CallId), shortText(incoming.CallId));

  // A missing body sends nothing.
  EXPECT_EQ(a().MessageSend(from.c_str(), to.c_str(), nullptr, "text/plain", nullptr), -1);
}

INSTANTIATE_TEST_SUITE_P(UdpAndTcp, SipUaLibraryTransport, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tcp" : "Udp"; });

TEST_F(SipUaLibrary, RequestsFromAPlainPeerOutsideCalls) {
  int portB = b().start(kTagB);
  ASSERT_NE(portB, 0);
  UdpPeer peer;
  // The call id is also built into the branch and the From tag, so requests with different call
  // ids are separate transactions and belong to no dialog. Content-Length is counted from the
  // body, which the receiver relies on to find its end.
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
  // No export of the library is called between the request and this answer, so the 200 comes from
  // the library itself.
  EXPECT_FALSE(peer.receiveStarting("SIP/2.0 200", 10s).empty());
  EXPECT_EQ(eventsB().waitFor(EVENT_MESSAGE_NEW_OPTIONS).Status, 0);

  // A MESSAGE with a body is left for the client to answer.
  request("MESSAGE", "Content-Type: text/plain\n", "hello", "msg1");
  SIP_UA_EVENT message = eventsB().waitFor(EVENT_MESSAGE_NEW);
  EXPECT_STREQ(message.Body, "hello");
  ASSERT_EQ(b().MessageAcknowledge(message.Tid, 486), 0);
  // Waiting for any 4xx answer and then checking for 486 lets a wrong code appear in the failure
  // text instead of ending in a timeout.
  std::string final = peer.receiveStarting("SIP/2.0 4", 10s);
  EXPECT_EQ(final.rfind("SIP/2.0 486", 0), 0u) << final;

  // A NOTIFY without body is taken; an unknown method is refused. Neither is reported.
  request("NOTIFY", "Event: presence\nSubscription-State: active\n", "", "ntf1");
  EXPECT_FALSE(peer.receiveStarting("SIP/2.0 200", 10s).empty());
  request("FROB", "", "", "frob1");
  EXPECT_FALSE(peer.receiveStarting("SIP/2.0 405", 10s).empty());
  // Events of both kinds were reported earlier in this test. These checks hold because waitFor
  // takes the event it returns out of the log.
  EXPECT_FALSE(eventsB().has(EVENT_MESSAGE_NEW));
  EXPECT_FALSE(eventsB().has(EVENT_MESSAGE_NEW_OPTIONS));
}


TEST_F(SipUaLibrary, RegistrationWithDigestAndWithoutExpires) {
  int portA = a().start(kTagA);
  ASSERT_NE(portA, 0);
  RegistrarDouble registrar("quillet.test", "alice-auth", "secret");

  // Bad ids send nothing.
  EXPECT_EQ(a().RegisterRemove(0), -2);
  EXPECT_EQ(a().RegisterRemove(4711), -6);

  std::string registrarHost = "127.0.0.1:" + std::to_string(registrar.port());
  // The quotes in the display name must arrive escaped in the From header. The user name for the
  // digest, "alice-auth", differs from the "alice" of the address, so mixing them up would make
  // the check of the answer fail.
  int32_t rid = a().RegisterInitiate("Alice \"A\"", "alice@127.0.0.1", "alice-auth", "secret",
                                     registrarHost.c_str(), "quillet.test", 3600);
  ASSERT_GT(rid, 0);
  std::string first = registrar.receiveRegister(10s);
  ASSERT_FALSE(first.empty()) << "no REGISTER arrived";
  EXPECT_EQ(first.rfind("REGISTER sip:" + registrarHost + " SIP/2.0", 0), 0u) << first;
  EXPECT_EQ(headerOf(first, "From").rfind("\"Alice \\\"A\\\"\" <sip:alice@127.0.0.1>", 0), 0u) << first;
  // The 401 must echo the request's Via, Call-ID and CSeq, or the client's stack could not match
  // it. That is why the request text is handed back to the registrar.
  registrar.challenge(first);

  std::string second = registrar.receiveRegister(10s);
  ASSERT_FALSE(second.empty()) << "no answer to the challenge";
  // The registrar computes the digest itself, as MD5 over HA1, the nonce and HA2, and compares it
  // with the response sent, so the password is checked without being on the wire.
  EXPECT_TRUE(registrar.authorized(second)) << second;
  registrar.answer(second, "200 OK", "User-Agent: registrar double\nAllow: INVITE, ACK, BYE\n");

  SIP_UA_EVENT success = eventsA().waitFor(EVENT_REGISTRATION_SUCCESS);
  EXPECT_EQ(success.Rid, rid);
  EXPECT_EQ(success.Status, 200);
  // The 200 has no Expires header. That is reported as -1, which keeps it apart from the real
  // value 0 that answers the removal below.
  EXPECT_EQ(success.Expires, -1);
  EXPECT_EQ(shortText(success.UserAgent), "registrar double");
  // List headers are joined with a comma after each entry, the last one included, and without
  // blanks.
  EXPECT_EQ(shortText(success.Allow), "INVITE,ACK,BYE,");

  // Removing the binding: a REGISTER with Expires 0; its answer carries an Expires header.
  EXPECT_EQ(a().RegisterUpdate(rid, 0), 0);
  std::string removal = registrar.receiveRegister(10s);
  ASSERT_FALSE(removal.empty());
  EXPECT_EQ(headerOf(removal, "Expires"), "0");
  registrar.answer(removal, "200 OK", "Expires: 0\n");
  EXPECT_EQ(eventsA().waitFor(EVENT_REGISTRATION_SUCCESS).Expires, 0);
  EXPECT_EQ(a().RegisterRemove(rid), 0);
}

// An offer with the audio connection only inside the media section.
std::string sdpWithMediaConnection(int port, const char* direction) {
  // The lines end in CRLF here because the text is handed to the library as it stands and later
  // compared byte for byte with the body received.
  return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=audio " + std::to_string(port) +
         " RTP/AVP 0 101\r\nc=IN IP4 127.0.0.1\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n"
         "a=" + direction + "\r\n";
}

std::string readable(const char* text) {
  std::string out(text);
  for (char& c : out) {
    if (c == 0x05) c = '=';
    else if (c == 0x06) c = '|';
  }
  return out;
}

TEST_F(SipUaLibrary, CallBetweenTwoCopies) {
  int portA = a().start(kTagA);
  int portB = b().start(kTagB);
  ASSERT_NE(portA, 0);
  ASSERT_NE(portB, 0);
  std::string alice = uri("alice", portA), bob = uri("bob", portB);

  // The offer is one-way on purpose: taking the call off hold later has to turn this sendonly into
  // sendrecv.
  std::string offer = sdpWithMediaConnection(40000, "sendonly");
  // No content type is passed, and the callee is still expected to see application/sdp.
  int32_t cid = a().Invite(bob.c_str(), alice.c_str(), "lunch", nullptr, nullptr, offer.c_str());
  ASSERT_GT(cid, 0);
  EXPECT_EQ(a().Invite(nullptr, alice.c_str(), nullptr, nullptr, nullptr, nullptr), -1);

  SIP_UA_EVENT invite = eventsB().waitFor(EVENT_CALL_INVITE);
  EXPECT_GT(invite.Tid, 0);
  EXPECT_GT(invite.Did, 0);
  EXPECT_GT(invite.Cid, 0);
  EXPECT_EQ(invite.Status, 0);
  EXPECT_EQ(shortText(invite.Subject), "lunch");
  EXPECT_EQ(shortText(invite.ContentType), "application/sdp");
  EXPECT_EQ(std::string(invite.Body), offer);
  EXPECT_EQ(shortText(invite.From).rfind(alice, 0), 0u) << shortText(invite.From);

  // The same Tid serves for the ringing answer and later for the final 200, because a provisional
  // answer leaves the INVITE open.
  ASSERT_EQ(b().CallAnswer(invite.Tid, 180, nullptr, nullptr), 0);
  SIP_UA_EVENT ringing = eventsA().waitFor(EVENT_CALL_RINGING);
  EXPECT_EQ(ringing.Status, 180);
  EXPECT_EQ(ringing.Cid, cid);

  std::string answer = sdpWithMediaConnection(41000, "sendrecv");
  ASSERT_EQ(b().CallAnswer(invite.Tid, 200, "application/sdp", answer.c_str()), 0);
  SIP_UA_EVENT answered = eventsA().waitFor(EVENT_CALL_ANSWERED);
  EXPECT_EQ(answered.Status, 200);
  EXPECT_EQ(answered.Cid, cid);
  ASSERT_GT(answered.Did, 0);
  EXPECT_NE(shortText(answered.To).find(";tag="), std::string::npos);
  // The library leaves the ACK to its client. The callee's acknowledge event appears after this
  // call and carries the callee's own dialog id.
  ASSERT_EQ(a().CallAcknowledge(answered.Did), 0);
  EXPECT_EQ(eventsB().waitFor(EVENT_CALL_ACKNOWLEDGE).Did, invite.Did);

  // The answer's audio address sits only in its media section.
  char body[1025] = {};
  ASSERT_EQ(a().GetMessageBody(answered.Did, body, 1024), 1);
  // Port 41000 is that of the answer, not the 40000 offered: the caller reads the other side's
  // SDP, not its own.
  EXPECT_EQ(readable(body),
            "CONNECTION_INFORMATION=127.0.0.1|MEDIA_DESCRIPTION=41000:0,101,|"
            "MEDIA_ATTRIBUTES=rtpmap:0 PCMU/8000,rtpmap:101 telephone-event/8000,sendrecv:|");
  EXPECT_EQ(a().GetMessageBody(answered.Did, nullptr, 1024), 0);

  // INFO with a body reaches the other side as a touch tone.
  ASSERT_GE(b().InfoSend(invite.Did, "application/dtmf-relay", "Signal=5\r\nDuration=250\r\n"), 0);
  SIP_UA_EVENT tone = eventsA().waitFor(EVENT_CALL_TOUCH_TONE);
  EXPECT_EQ(shortText(tone.ContentType), "application/dtmf-relay");
  EXPECT_STREQ(tone.Body, "Signal=5\r\nDuration=250\r\n");
  EXPECT_EQ(tone.Did, answered.Did);
  EXPECT_EQ(b().InfoSend(invite.Did, "application/dtmf-relay", nullptr), -1);

  // Taking the call off hold offers the last local SDP again, two-way.
  ASSERT_GE(static_cast<int32_t>(a().UnHold(static_cast<uint32_t>(answered.Did))), 0);
  SIP_UA_EVENT reinvite = eventsB().waitFor(EVENT_CALL_REINVITE);
  // The callee's dialog id is unchanged, but its body now comes from the new offer. The first
  // offer said sendonly, so finding sendrecv shows that the direction was rewritten.
  ASSERT_EQ(b().GetMessageBody(invite.Did, body, 1024), 1);
  EXPECT_NE(readable(body).find("sendrecv:"), std::string::npos) << readable(body);
  EXPECT_EQ(readable(body).find("sendonly"), std::string::npos) << readable(body);
  // The new INVITE is a transaction of its own and is answered by its own Tid; that of the first
  // INVITE is finished. The caller must acknowledge this 200 as well.
  ASSERT_EQ(b().CallAnswer(reinvite.Tid, 200, "application/sdp", answer.c_str()), 0);
  SIP_UA_EVENT reanswered = eventsA().waitFor(EVENT_CALL_ANSWERED);
  ASSERT_EQ(a().CallAcknowledge(reanswered.Did), 0);

  // A transfer without Referred-By: 202, the REFER reported, and the NOTIFY with "100 Trying".
  ASSERT_GE(a().CallTransfer(answered.Did, "<sip:carol@127.0.0.1>", nullptr), 0);
  SIP_UA_EVENT refer = eventsB().waitFor(EVENT_CALL_REFER);
  EXPECT_EQ(shortText(refer.ReferTo), "<sip:carol@127.0.0.1>");
  EXPECT_EQ(refer.ReferredBy[0], 0);
  EXPECT_EQ(refer.ReferredBy[1], 0);
  // The callee's client made no call to send this NOTIFY; its library sends it by itself after the
  // REFER.
  SIP_UA_EVENT notify = eventsA().waitFor(EVENT_CALL_NOTIFY);
  EXPECT_EQ(shortText(notify.ContentType), "message/sipfrag");
  EXPECT_STREQ(notify.Body, "SIP/2.0 100 Trying");
  EXPECT_EQ(a().CallTransfer(answered.Did, nullptr, nullptr), -1);

  // Hang up.
  EXPECT_EQ(a().CallTerminate(cid, answered.Did), 0);
  SIP_UA_EVENT closed = eventsB().waitFor(EVENT_CALL_CLOSED);
  EXPECT_EQ(closed.Did, invite.Did);
  EXPECT_EQ(eventsA().waitFor(EVENT_CALL_RELEASED).Cid, cid);
  EXPECT_EQ(static_cast<int32_t>(a().Terminate(4711, 4711)), -6);
}

TEST_F(SipUaLibrary, PresenceSubscriptionBetweenTwoCopies) {
  int portA = a().start(kTagA);
  int portB = b().start(kTagB);
  ASSERT_NE(portA, 0);
  ASSERT_NE(portB, 0);
  std::string alice = uri("alice", portA), bob = uri("bob", portB);

  // The null argument is the accepted type. Without it the call is refused with -1, and the same
  // call with a type succeeds.
  EXPECT_EQ(a().SubscribeInitiate(alice.c_str(), bob.c_str(), nullptr, "presence", nullptr, 600), -1);
  int32_t sid = a().SubscribeInitiate(alice.c_str(), bob.c_str(), nullptr, "presence", "application/pidf+xml", 600);
  ASSERT_GT(sid, 0);

  SIP_UA_EVENT watcher = eventsB().waitFor(EVENT_WATCHER_NEW);
  EXPECT_EQ(shortText(watcher.Event), "presence");
  EXPECT_EQ(shortText(watcher.Accept), "application/pidf+xml,");
  ASSERT_GT(watcher.Did, 0);
  ASSERT_EQ(b().SubscribeAnswer(watcher.Tid, 200), 0);
  // Waiting for the answer first matters on UDP, where the NOTIFY could otherwise overtake the 200
  // and reach a subscriber that does not know the dialog yet.
  EXPECT_EQ(eventsA().waitFor(EVENT_SUBSCRIPTION_ANSWERED).Status, 200);

  const char* document = "<presence entity=\"sip:bob@127.0.0.1\"/>";
  // The 2 passed here is the subscription state, and it arrives at the subscriber as SsStatus.
  ASSERT_GE(b().SubscribeNotify(watcher.Did, 2, 0, "presence", "application/pidf+xml", document), 0);
  SIP_UA_EVENT notify = eventsA().waitFor(EVENT_SUBSCRIPTION_NOTIFY);
  EXPECT_EQ(notify.Sid, sid);
  EXPECT_EQ(notify.SsStatus, 2);
  EXPECT_EQ(shortText(notify.Event), "presence");
  EXPECT_EQ(shortText(notify.ContentType), "application/pidf+xml");
  EXPECT_STREQ(notify.Body, document);
}

TEST_F(SipUaLibrary, SubscribeWithThreeAcceptHeaders) {
  int portB = b().start(kTagB);
  ASSERT_NE(portB, 0);
  UdpPeer peer;
  std::string port = std::to_string(peer.port());
  // Written by hand because SubscribeInitiate takes a single accepted type. The three headers must
  // be merged into one list in the order in which they were sent.
  peer.send("SUBSCRIBE sip:bob@127.0.0.1:" + std::to_string(portB) + " SIP/2.0\n"
            "Via: SIP/2.0/UDP 127.0.0.1:" + port + ";branch=z9hG4bKsub3\n"
            "Max-Forwards: 70\n"
            "From: <sip:peer@127.0.0.1:" + port + ">;tag=ps\n"
            "To: <sip:bob@127.0.0.1>\n"
            "Call-ID: sub3\n"
            "CSeq: 1 SUBSCRIBE\n"
            "Contact: <sip:peer@127.0.0.1:" + port + ">\n"
            "Event: presence\n"
            "Expires: 600\n"
            "Accept: application/pidf+xml\n"
            "Accept: application/xpidf+xml\n"
            "Accept: multipart/related\n"
            "Content-Length: 0\n\n",
            portB);
  SIP_UA_EVENT watcher = eventsB().waitFor(EVENT_WATCHER_NEW);
  EXPECT_EQ(shortText(watcher.Accept), "application/pidf+xml,application/xpidf+xml,multipart/related,");
  EXPECT_EQ(shortText(watcher.Event), "presence");
  ASSERT_EQ(b().SubscribeAnswer(watcher.Tid, 403), 0);
  EXPECT_FALSE(peer.receiveStarting("SIP/2.0 403", 10s).empty());
}

// A hand-written caller: its in-dialog requests show the library's automatic answers on the wire.
TEST_F(SipUaLibrary, AutomaticAnswersInsideACall) {
  int portB = b().start(kTagB);
  ASSERT_NE(portB, 0);
  UdpPeer peer;
  const std::string port = std::to_string(peer.port());
  const std::string target = "sip:bob@127.0.0.1:" + std::to_string(portB);
  std::string toTag;
  int cseq = 1;
  int callNumber = 1;
  int inviteCseq = 0;
  // An ACK repeats the number of its INVITE, and other methods take the next one. The requests
  // below thus run 1 INVITE, 2 INVITE, 2 ACK, 3 INFO, 4 REFER, 5 PUBLISH, 6 INVITE, and the texts
  // given to answerTo depend on that order. Adding a request shifts the numbers after it.
  auto request = [&](const std::string& method, const std::string& extra, const std::string& body) {
    if (method == "INVITE") inviteCseq = cseq;
    int number = method == "ACK" ? inviteCseq : cseq++;
    // The method is part of the branch because the ACK to a 200 is a transaction of its own and
    // must not reuse the branch of the INVITE whose number it shares.
    std::string branch = "z9hG4bKin" + std::to_string(callNumber) + method + std::to_string(number);
    std::string to = "<sip:bob@127.0.0.1>" + (toTag.empty() ? "" : ";tag=" + toTag);
    peer.send(method + " " + target + " SIP/2.0\n"
              "Via: SIP/2.0/UDP 127.0.0.1:" + port + ";branch=" + branch + "\n"
              "Max-Forwards: 70\n"
              "From: <sip:peer@127.0.0.1:" + port + ">;tag=pc\n"
              "To: " + to + "\n"
              "Call-ID: incall" + std::to_string(callNumber) + "\n"
              "CSeq: " + std::to_string(number) + " " + method + "\n"
              "Contact: <sip:peer@127.0.0.1:" + port + ">\n" + extra +
              "Content-Length: " + std::to_string(body.size()) + "\n\n" + body,
              portB);
  };

  // The first answer with this CSeq (skipping retransmissions of earlier ones); empty when none comes.
  auto answerTo = [&](const std::string& status, const std::string& cseqText) {
    auto end = std::chrono::steady_clock::now() + 10s;
    // The time is checked between receives, and one receive can itself wait 10 seconds, so a
    // failing call may take almost twice that long.
    while (std::chrono::steady_clock::now() < end) {
      std::string text = peer.receiveStarting("SIP/2.0 " + status, 10s);
      if (!text.empty() && headerOf(text, "CSeq") == cseqText) return text;
    }
    return std::string();
  };

  // A deflected call: 302 with the given Contact.
  request("INVITE", "", "");
  SIP_UA_EVENT deflected = eventsB().waitFor(EVENT_CALL_INVITE);
  ASSERT_EQ(b().CallDeflect(deflected.Tid, "<sip:carol@127.0.0.1:5099>"), 0);
  // This peer does not acknowledge the 302, so the library may send it again. The CSeq check in
  // answerTo keeps such repeats from being taken for later answers.
  std::string moved = answerTo("302", "1 INVITE");
  EXPECT_EQ(headerOf(moved, "Contact"), "<sip:carol@127.0.0.1:5099>") << moved;

  // The call that is answered, with our User-Agent text and a forced Contact.
  b().SetUserAgent("Quillet test agent");
  ASSERT_NE(b().SetProperty("FORCE_CONTACT_ADDRESS", "<sip:bob@127.0.0.9:5099>"), 0);
  // A new number gives a new Call-ID and so a new call. The tag is still empty, as the deflected
  // call left no dialog behind.
  callNumber = 2;
  request("INVITE", "", "");
  SIP_UA_EVENT invite = eventsB().waitFor(EVENT_CALL_INVITE);
  ASSERT_EQ(b().CallAnswer(invite.Tid, 200, nullptr, nullptr), 0);
  std::string ok = answerTo("200", "2 INVITE");
  ASSERT_FALSE(ok.empty());
  EXPECT_EQ(headerOf(ok, "User-Agent"), "Quillet test agent");
  EXPECT_EQ(headerOf(ok, "Contact"), "<sip:bob@127.0.0.9:5099>");
  std::string to = headerOf(ok, "To");
  ASSERT_NE(to.find(";tag="), std::string::npos);
  // The 5 skips ";tag=" and the rest of the header is taken, which relies on the tag being the
  // last parameter. From here on the requests carry it and so belong to this dialog.
  toTag = to.substr(to.find(";tag=") + 5);
  request("ACK", "", "");
  eventsB().waitFor(EVENT_CALL_ACKNOWLEDGE);

  // INFO without a body: 200, and nothing reported.
  request("INFO", "", "");
  EXPECT_FALSE(answerTo("200", "3 INFO").empty());

  // REFER without Referred-By: 202, reported with an empty Referred-By, then the NOTIFY with "100 Trying".
  request("REFER", "Refer-To: <sip:carol@127.0.0.1>\n", "");
  EXPECT_FALSE(answerTo("202", "4 REFER").empty());
  SIP_UA_EVENT refer = eventsB().waitFor(EVENT_CALL_REFER);
  EXPECT_EQ(refer.Did, invite.Did);
  EXPECT_EQ(shortText(refer.ReferTo), "<sip:carol@127.0.0.1>");
  EXPECT_EQ(refer.ReferredBy[0], 0);
  std::string notify = peer.receiveStarting("NOTIFY ", 10s);
  ASSERT_FALSE(notify.empty());
  EXPECT_EQ(headerOf(notify, "Event"), "refer");
  EXPECT_EQ(headerOf(notify, "Content-Type"), "message/sipfrag");
  // The 4 skips the empty line that ends the headers. The comparison covers the whole rest, so a
  // line end after "Trying" would fail.
  EXPECT_EQ(notify.substr(notify.find("\r\n\r\n") + 4), "SIP/2.0 100 Trying");

  // A method nobody here takes is refused rather than left unanswered.
  request("PUBLISH", "", "");
  // Inside a call the refusal is 501, whereas an unknown method outside a call gets 405.
  EXPECT_FALSE(answerTo("501", "5 PUBLISH").empty());
  // The INFO was answered before the REFER and the PUBLISH were sent, so an event from it would
  // have had time to arrive.
  EXPECT_FALSE(eventsB().has(EVENT_CALL_TOUCH_TONE));

  // A call whose offer cannot be taken: refused with the Warning given; a status that is no refusal sends nothing.
  callNumber = 3;
  // With the old tag this INVITE would claim to belong to the previous call instead of opening a
  // new one.
  toTag.clear();
  request("INVITE", "", "");
  SIP_UA_EVENT refused = eventsB().waitFor(EVENT_CALL_INVITE);
  // The rejected status must leave the INVITE unanswered, because the next call refuses it with
  // the same Tid.
  EXPECT_EQ(b().CallRefuse(refused.Tid, 200, nullptr), -1);
  ASSERT_EQ(b().CallRefuse(refused.Tid, 488, "305 127.0.0.1 \"Incompatible media format\""), 0);
  std::string notAcceptable = answerTo("488", "6 INVITE");
  ASSERT_FALSE(notAcceptable.empty());
  EXPECT_EQ(headerOf(notAcceptable, "Warning"), "305 127.0.0.1 \"Incompatible media format\"");
  EXPECT_EQ(headerOf(notAcceptable, "Content-Length"), "0");
}

}  // namespace
}  // namespace engine::testing
