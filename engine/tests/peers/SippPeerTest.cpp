// The engine library against SIPp playing the answers real services give and ordinary phones rarely do:
// redirection, refusals, a 200 sent again, a CANCEL crossed by the 200, a digest challenge with qop=auth.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>

#include "engine/tests/EngineLibrary.h"
#include "testsupport/Sipp.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestEnvironment.h"

namespace engine::testing {
namespace {

using namespace std::chrono_literals;

constexpr int32_t kTag = 1;
constexpr int32_t kTagB = 2;

class SippPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { a_ = new EngineLibrary("VKRD_KarspSIP.DLL"); }
  static void TearDownTestSuite() {
    delete a_;
    a_ = nullptr;
  }
  void SetUp() override {
    folder_ = testsupport::TestTempPath("sipp");
    std::filesystem::create_directories(folder_);
    trace_ = folder_ + "/engine-trace.txt";
    port_ = a().start(kTag);
    ASSERT_NE(port_, 0);
    a().SetProperty("LOGGING_FILENAME", trace_.c_str());
    a().SetProperty("LOGGING_LEVEL", "8");
  }
  void TearDown() override {
    if (sipp_) sipp_->stop();
    a().Finalize();
    if (HasFailure()) {
      std::cerr << "== SIPp\n" << (sipp_ ? sipp_->traces() : "") << "\n== engine trace\n"
                << testsupport::ReadFile(trace_) << "\n";
    }
    std::filesystem::remove_all(folder_);
  }

  // Starts SIPp with a scenario of testsupport/sipp on a port of its own; `callsUs` points it at the engine.
  // A port found free can be taken by another test before SIPp binds it: then SIPp tries again on another.
  void startSipp(const std::string& scenario, bool callsUs, const std::vector<std::string>& extra = {}) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      sippPort_ = freePort(false);
      sipp_ = std::make_unique<testsupport::Sipp>(folder_ + "/sipp", std::string(SIPP_SCENARIOS) + "/" + scenario,
                                                  sippPort_, callsUs ? "127.0.0.1:" + std::to_string(port_) : "",
                                                  extra);
      ASSERT_TRUE(sipp_->started());
      if (callsUs || sipp_->waitBound(sippPort_, 20s)) return;
    }
    FAIL() << "SIPp did not bind a port: " << sipp_->traces();
  }
  std::string sippUri() const { return "<sip:sipp@127.0.0.1:" + std::to_string(sippPort_) + ">"; }
  std::string ourUri() const { return "<sip:alice@127.0.0.1:" + std::to_string(port_) + ">"; }
  int sippExit() { return sipp_->waitExit(60s); }

  int32_t callSipp() {
    int32_t cid = a().Invite(sippUri().c_str(), ourUri().c_str(), nullptr, nullptr, nullptr, kOffer);
    EXPECT_GT(cid, 0);
    return cid;
  }

  static EngineLibrary& a() { return *a_; }
  EventLog& events() { return EventLog::forTag(kTag); }

  static constexpr const char* kOffer =
      "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 42000 RTP/AVP 0\r\n"
      "a=rtpmap:0 PCMU/8000\r\n";
  static inline EngineLibrary* a_ = nullptr;
  std::string folder_, trace_;
  int port_ = 0, sippPort_ = 0;
  std::unique_ptr<testsupport::Sipp> sipp_;
};

TEST_F(SippPeer, RedirectionIsReportedAndFollowed) {
  // The new target is a second copy of the library.
  EngineLibrary bob("VKRD_SIP.DLL");
  int portB = bob.start(kTagB);
  ASSERT_NE(portB, 0);
  std::string target = "sip:bob@127.0.0.1:" + std::to_string(portB);
  startSipp("uas-redirect.xml", false, {"-key", "contact", target});
  int32_t cid = callSipp();
  SIP_UA_EVENT redirected = events().waitFor(EVENT_CALL_REDIRECTED);
  EXPECT_EQ(redirected.Status, 302);
  EXPECT_EQ(redirected.Cid, cid);
  EXPECT_NE(shortText(redirected.Contact).find(target), std::string::npos) << shortText(redirected.Contact);
  EXPECT_EQ(sippExit(), 0);  // it got its ACK

  SIP_UA_EVENT invite = EventLog::forTag(kTagB).waitFor(EVENT_CALL_INVITE);
  EXPECT_EQ(std::string(invite.Body), kOffer);
  ASSERT_EQ(bob.CallAnswer(invite.Tid, 200, "application/sdp", kOffer), 0);
  SIP_UA_EVENT answered = events().waitFor(EVENT_CALL_ANSWERED);
  EXPECT_EQ(answered.Cid, cid);  // the same call
  ASSERT_EQ(a().CallAcknowledge(answered.Did), 0);
  EXPECT_EQ(EventLog::forTag(kTagB).waitFor(EVENT_CALL_ACKNOWLEDGE).Did, invite.Did);
  ASSERT_EQ(a().CallTerminate(cid, answered.Did), 0);
  EXPECT_EQ(EventLog::forTag(kTagB).waitFor(EVENT_CALL_CLOSED).Did, invite.Did);
}

TEST_F(SippPeer, RefusalsAreReportedByClass) {
  struct Case {
    int32_t status;
    int32_t code;
  };
  for (const Case& c : {Case{486, EVENT_CALL_REQUEST_FAILURE}, Case{603, EVENT_CALL_GLOBAL_FAILURE}}) {
    SCOPED_TRACE(c.status);
    startSipp("uas-" + std::to_string(c.status) + ".xml", false);
    ASSERT_FALSE(HasFatalFailure());
    int32_t cid = callSipp();
    EXPECT_EQ(events().waitFor(EVENT_CALL_RINGING).Cid, cid);
    SIP_UA_EVENT refused = events().waitFor(c.code);
    EXPECT_EQ(refused.Status, c.status);
    EXPECT_EQ(refused.Cid, cid);
    EXPECT_EQ(sippExit(), 0);  // it got its ACK
    sipp_.reset();
  }
}

TEST_F(SippPeer, AnAnswerSentAgainIsAcknowledgedAgainWithoutANewEvent) {
  startSipp("uas-200-resent.xml", false);
  int32_t cid = callSipp();
  SIP_UA_EVENT answered = events().waitFor(EVENT_CALL_ANSWERED);
  EXPECT_EQ(answered.Cid, cid);
  ASSERT_EQ(a().CallAcknowledge(answered.Did), 0);
  // SIPp sends the 200 again, then hangs up.
  SIP_UA_EVENT closed = events().waitFor(EVENT_CALL_CLOSED);
  EXPECT_EQ(closed.Did, answered.Did);
  EXPECT_EQ(sippExit(), 0);
  // The repeated 200 got an ACK of its own (SIPp may answer that ACK with its 200 once more).
  std::string traces = sipp_->traces();
  std::regex ack(R"(received \[\d+\] bytes :\n+ACK sip:)");
  EXPECT_GE(std::distance(std::sregex_iterator(traces.begin(), traces.end(), ack), std::sregex_iterator()), 2);
  // waitFor removed everything before the BYE: nothing was reported for the second 200 either.
  EXPECT_FALSE(events().has(EVENT_CALL_ANSWERED));
}

TEST_F(SippPeer, AnAnswerThatCrossesTheCancelIsAcknowledgedAndHungUp) {
  startSipp("uas-cancel-race.xml", false);
  int32_t cid = callSipp();
  SIP_UA_EVENT ringing = events().waitFor(EVENT_CALL_RINGING);
  ASSERT_EQ(ringing.Cid, cid);
  ASSERT_EQ(a().CallTerminate(cid, ringing.Did), 0);
  EXPECT_EQ(sippExit(), 0);  // ACK and BYE arrived
  EXPECT_EQ(events().waitFor(EVENT_CALL_RELEASED).Cid, cid);
}

TEST_F(SippPeer, UnacknowledgedAnswerEndsTheCallWithABye) {
  startSipp("uac-invite-noack.xml", true);
  SIP_UA_EVENT invite = events().waitFor(EVENT_CALL_INVITE);
  ASSERT_EQ(a().CallAnswer(invite.Tid, 200, "application/sdp", kOffer), 0);
  // The 200 is sent again and again; after 64 × T1 (32 s) without an ACK the call ends.
  EXPECT_EQ(sippExit(), 0);  // the BYE came
  EXPECT_EQ(events().waitFor(EVENT_CALL_RELEASED, nullptr, 60s).Cid, invite.Cid);
  EXPECT_FALSE(events().has(EVENT_CALL_ACKNOWLEDGE));
}

TEST_F(SippPeer, RegistrationAnswersADigestChallengeWithQopAuth) {
  startSipp("uas-register-auth.xml", false, {"-key", "user", "alice", "-key", "pass", "secret1"});
  std::string registrar = "127.0.0.1:" + std::to_string(sippPort_);
  int32_t rid = a().RegisterInitiate("Alice", "alice@127.0.0.1", "alice", "secret1", registrar.c_str(),
                                     "sipp.test", 3600);
  ASSERT_GT(rid, 0);
  SIP_UA_EVENT challenged = events().waitFor(EVENT_REGISTRATION_FAILURE);
  EXPECT_EQ(challenged.Status, 401);
  EXPECT_EQ(challenged.Rid, rid);
  SIP_UA_EVENT granted = events().waitFor(EVENT_REGISTRATION_SUCCESS);
  EXPECT_EQ(granted.Rid, rid);
  EXPECT_EQ(granted.Status, 200);
  EXPECT_EQ(granted.Expires, 2);  // granted in our Contact only
  // The refresh comes by itself, again with a fresh digest answer.
  SIP_UA_EVENT refreshed = events().waitFor(EVENT_REGISTRATION_SUCCESS);
  EXPECT_EQ(refreshed.Rid, rid);
  EXPECT_EQ(refreshed.Expires, 3600);
  ASSERT_EQ(a().RegisterUpdate(rid, 0), 0);
  EXPECT_EQ(events().waitFor(EVENT_REGISTRATION_SUCCESS).Expires, 0);
  EXPECT_EQ(sippExit(), 0);
  EXPECT_EQ(a().RegisterRemove(rid), 0);
}

}  // namespace
}  // namespace engine::testing
