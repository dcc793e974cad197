// The engine binding against the real engine library: found by its default names, and two bindings (on two
// copies of the engine) calling, signalling touch tones, watching presence and messaging each other on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "base/SysUtils.h"
#include "callcontrol/binding/VkrdSipLibrary.h"
#include "callcontrol/media/PkrdRtpLibrary.h"
#include "callcontrol/tests/TestProcess.h"
#include "testsupport/FreePort.h"

namespace callcontrol {
namespace {

using namespace std::chrono_literals;

// The records the engines deliver, per user tag.
class Events {
 public:
  // Static, because UA_LISTEN takes a plain function pointer with no object. The record is copied
  // into the queue of its user tag, so a test can read it after the callback has returned.
  static void callback(const SIP_UA_EVENT* event) {
    std::lock_guard<std::mutex> guard(lock_);
    queues_[event->UserTag].push_back(*event);
    changed_.notify_all();
  }
  // The first record of `code` for `tag`; what came before it is dropped. A zeroed record after the deadline.
  static SIP_UA_EVENT waitFor(int32_t tag, int32_t code) {
    // Records are taken off the front until the code matches, so waits for one tag must follow the
    // order of delivery. With A and then B queued, waiting for B drops A, and a later wait for
    // that A runs into the deadline.
    std::unique_lock<std::mutex> guard(lock_);
    SIP_UA_EVENT found{};
    // The condition is tested before the first wait, so a record delivered before this call is
    // found at once. It runs with the lock held, which keeps the callback from changing the queue
    // meanwhile.
    bool ok = changed_.wait_for(guard, 20s, [&] {
      auto& queue = queues_[tag];
      while (!queue.empty()) {
        SIP_UA_EVENT event = queue.front();
        queue.pop_front();
        if (event.Code == code) {
          found = event;
          return true;
        }
      }
      return false;
    });
    // ASSERT_TRUE cannot stand in a function that returns a value, so a timeout is recorded as a
    // failure and the test carries on with zeros in the record.
    EXPECT_TRUE(ok) << "no event " << code << " for tag " << tag;
    return found;
  }

 private:
  // One set of queues serves all the tests of the process. The calling tests therefore use
  // different tags, 11 and 12 against 21 and 22, so that records left over from one are not taken
  // for those of the other.
  static inline std::mutex lock_;
  static inline std::condition_variable changed_;
  static inline std::map<int32_t, std::deque<SIP_UA_EVENT>> queues_;
};

// The text starts at the second byte of the field and is read up to the first zero byte, so the
// field must hold one.
std::string ShortText(const uint8_t* field) { return reinterpret_cast<const char*>(field + 1); }

// Listens on 127.0.0.1 on a port that was free a moment ago; the port, or 0.
int Listen(TVKRD_SIP_Library& library) {
  // Another process can take the port between the probe and the listen, so a refusal leads to a
  // new port, five tries in all. The callers must check for 0 before they build an address from
  // the result.
  for (int attempt = 0; attempt < 5; ++attempt) {
    int port = testsupport::FreeUdpTcpPort();
    if (library.UA_LISTEN("127.0.0.1", static_cast<uint16_t>(port), &Events::callback) == 1) return port;
  }
  return 0;
}

std::string Sdp(int port) {
  return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
         "m=audio " + std::to_string(port) + " RTP/AVP 0 101\r\n"
         "a=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\na=sendrecv\r\n";
}

TEST(VkrdSipEngine, DefaultNamesFindTheEngineInTheProgramFolder) {
  TVKRD_SIP_Library library;
  // An empty name asks for the default names. The checks below show which file that gives and that
  // a missing export does not make the load fail.
  ASSERT_TRUE(library.INIT_INSTANCE(""));
  EXPECT_EQ(std::filesystem::path(library.LoadedFile()).parent_path(), testing::ProgramFolder());
  EXPECT_EQ(std::filesystem::path(library.LoadedFile()).filename(), "VKRD_KarspSIP.so");
  EXPECT_EQ(library.MissingEntries(), std::vector<std::string>{"_SIP_STUN_GetNATType"});
  EXPECT_TRUE(library.DONE_INSTANCE());
}

TEST(VkrdSipEngine, TwoBindingsCallWatchAndMessageEachOther) {
  constexpr int32_t kAnn = 11, kBob = 12;
  TVKRD_SIP_Library ann, bob;
  // The two names lead to two library files. Loading one file twice in a process would give a
  // single module with one set of globals, and the two parties would then share their engine
  // state.
  ASSERT_EQ(ann.UA_INITIALIZE(kAnn, "VKRD_KarspSIP.DLL"), 1);
  ASSERT_EQ(bob.UA_INITIALIZE(kBob, "VKRD_SIP.DLL"), 1);
  // Listening comes after UA_INITIALIZE and before the addresses are put together, because the
  // ports become part of both URIs.
  int annPort = Listen(ann), bobPort = Listen(bob);
  ASSERT_NE(annPort, 0);
  ASSERT_NE(bobPort, 0);
  const std::string annUri = "<sip:ann@127.0.0.1:" + std::to_string(annPort) + ">";
  const std::string bobUri = "<sip:bob@127.0.0.1:" + std::to_string(bobPort) + ">";

  // A call with an offer and an answer.
  int32_t callId = 0;
  ASSERT_TRUE(ann.UA_INVITE(bobUri, annUri, "lunch", "", "application/sdp", Sdp(40000), callId));
  EXPECT_GT(callId, 0);
  SIP_UA_EVENT invite = Events::waitFor(kBob, EVENT_CALL_INVITE);
  EXPECT_EQ(ShortText(invite.Subject), "lunch");
  // The answer names the invite's Tid, while acknowledging, INFO and terminating go by Did. Each
  // side must use the Did from its own events, as the two engines number independently.
  EXPECT_EQ(bob.UA_CALL_ANSWER(invite.Tid, 200, "application/sdp", Sdp(41000)), 0);
  SIP_UA_EVENT answered = Events::waitFor(kAnn, EVENT_CALL_ANSWERED);
  EXPECT_EQ(answered.Cid, callId);
  ASSERT_TRUE(ann.UA_ACKNOWLEDGE(answered.Did));
  EXPECT_EQ(Events::waitFor(kBob, EVENT_CALL_ACKNOWLEDGE).Did, invite.Did);

  base::TZNB_PropertyList answer;
  ASSERT_TRUE(ann.UA_GET_MESSAGE_BODY(answered.Did, &answer));
  EXPECT_EQ(answer.GetValue("CONNECTION_INFORMATION"), "127.0.0.1") << answer.GetText();
  // A rfind from position 0 that returns 0 is a prefix test: the value must begin with the port
  // Bob answered with, followed by a colon and then the payload types.
  EXPECT_EQ(answer.GetValue("MEDIA_DESCRIPTION").rfind("41000:", 0), 0u) << answer.GetText();

  // A touch tone as INFO.
  const std::string tone = bob.UA_BUILD_TOUCH_TONE_MESSAGE_BODY('#');
  EXPECT_GE(bob.UA_INFO_REQUEST(invite.Did, "application/dtmf-relay", tone), 0);
  EXPECT_EQ(std::string(Events::waitFor(kAnn, EVENT_CALL_TOUCH_TONE).Body), tone);

  // Ann ends the call with her own call id and Did; Bob learns of it through an event that carries
  // the Did of his invite.
  ASSERT_TRUE(ann.UA_TERMINATE(callId, answered.Did));
  EXPECT_EQ(Events::waitFor(kBob, EVENT_CALL_CLOSED).Did, invite.Did);

  // Presence: Ann watches Bob, Bob publishes a document with a note that needs escaping.
  int32_t subscription = ann.UA_SUBSCRIBE_INITIATE(annUri, bobUri, "", "presence", "application/xpidf+xml", 600);
  ASSERT_GT(subscription, 0);
  SIP_UA_EVENT watcher = Events::waitFor(kBob, EVENT_WATCHER_NEW);
  EXPECT_EQ(ShortText(watcher.Event), "presence");
  bob.SubscribeAnswerPauseMs = 0;
  EXPECT_EQ(bob.UA_SUBSCRIBE_ANSWER(watcher.Tid, 200), 0);
  EXPECT_EQ(Events::waitFor(kAnn, EVENT_SUBSCRIPTION_ANSWERED).Status, 200);
  // The document is built once and kept, because the text that arrives is compared with it byte
  // for byte and a second build could carry another atom id.
  const std::string document = bob.UA_BUILD_PRESENCE_MESSAGE_BODY("bob@127.0.0.1", "open", "online", "Tom & <Jerry>");
  EXPECT_GE(bob.UA_SUBSCRIBE_NOTIFY(watcher.Did, 2, 0, "presence", "application/xpidf+xml", document), 0);
  SIP_UA_EVENT notify = Events::waitFor(kAnn, EVENT_SUBSCRIPTION_NOTIFY);
  EXPECT_EQ(std::string(notify.Body), document);
  EXPECT_NE(std::string(notify.Body).find("<note>Tom &amp; &lt;Jerry&gt;</note>"), std::string::npos);

  // An instant message and its answer.
  EXPECT_GE(ann.UA_MESSAGE_REQUEST(annUri, bobUri, "", "text/plain", "hello"), 0);
  SIP_UA_EVENT message = Events::waitFor(kBob, EVENT_MESSAGE_NEW);
  EXPECT_STREQ(message.Body, "hello");
  EXPECT_GE(bob.UA_MESSAGE_ANSWER(message.Tid, 200), 0);
  EXPECT_EQ(Events::waitFor(kAnn, EVENT_MESSAGE_ANSWERED).Status, 200);

  EXPECT_TRUE(ann.DONE_INSTANCE());
  EXPECT_TRUE(bob.DONE_INSTANCE());
}

TEST(VkrdSipEngine, MediaBindingDrivesTheEnginesChannels) {
  TVKRD_SIP_Library sip;
  ASSERT_TRUE(sip.INIT_INSTANCE("VKRD_KarspSIP.DLL"));
  // The media binding works on the module the SIP binding has loaded, so sip must outlive it. It
  // is declared first and therefore destroyed last, and media is closed explicitly at the end of
  // the test.
  TPKRD_RTP_Library media(sip.Module());
  ASSERT_TRUE(media.INITIALIZE());
  EXPECT_TRUE(media.MissingEntries().empty());
  std::vector<std::string> names;
  // A codec entry starts with its name and an equals sign, as in "PCMU=0/", so cutting at the sign
  // leaves "PCMU".
  for (const auto& codec : media.Codecs()) names.push_back(codec.first.substr(0, codec.first.find('=')));
  EXPECT_NE(std::find(names.begin(), names.end(), "PCMU"), names.end()) << media.GET_PROPERTY("PKR_CODECS");
  EXPECT_NE(std::find(names.begin(), names.end(), "PCMA"), names.end()) << media.GET_PROPERTY("PKR_CODECS");

  // The engine's successes read as successes, its payload-type setters' 0 included.
  int32_t channel = media.ALLOCATE_CHANNEL();
  // Channel 0 is a valid channel; only a negative number means failure.
  ASSERT_GE(channel, 0);
  EXPECT_TRUE(media.RX_SET_PORT(channel, static_cast<uint16_t>(testsupport::FreeUdpTcpPort())));
  EXPECT_TRUE(media.RX_SET_PAYLOAD_TYPE(channel, "PCMU", 0));
  EXPECT_TRUE(media.TX_SET_PAYLOAD_TYPE(channel, "PCMA", 8));
  EXPECT_FALSE(media.TX_SET_PAYLOAD_TYPE(channel, "NO-SUCH-CODEC", 0));
  EXPECT_TRUE(media.TX_SET_ADDRESS(channel, "127.0.0.1"));
  EXPECT_TRUE(media.DEALLOCATE_CHANNEL(channel));

  // An offer of PCMU alone, without rtpmap lines, is answered with the engine's PCMU.
  auto pcmu = std::find_if(media.Codecs().begin(), media.Codecs().end(),
                           [](const auto& codec) { return codec.first.rfind("PCMU=0/", 0) == 0; });
  // The iterators come from separate calls of Codecs(), so that method has to give the same
  // container each time for the comparison with end() to hold.
  ASSERT_NE(pcmu, media.Codecs().end());
  EXPECT_EQ(media.FIND_PAYLOAD_MATCH("0", ""), pcmu->first);
  std::string offer = media.BUILD_MESSAGE_BODY("127.0.0.1", 15000, "", 0, "");
  EXPECT_NE(offer.find("a=rtpmap:0 PCMU/8000\r\n"), std::string::npos) << offer;
  EXPECT_TRUE(media.DONE_INSTANCE());
}

TEST(VkrdSipEngine, RemoteOfferReadThroughTheEngineGivesTheSendCodec) {
  constexpr int32_t kAnn = 21, kBob = 22;
  TVKRD_SIP_Library ann, bob;
  ASSERT_EQ(ann.UA_INITIALIZE(kAnn, "VKRD_KarspSIP.DLL"), 1);
  ASSERT_EQ(bob.UA_INITIALIZE(kBob, "VKRD_SIP.DLL"), 1);
  int annPort = Listen(ann), bobPort = Listen(bob);
  ASSERT_NE(annPort, 0);
  ASSERT_NE(bobPort, 0);
  TPKRD_RTP_Library media(ann.Module());
  ASSERT_TRUE(media.INITIALIZE());

  // A video line first; the audio line with its own address, static numbers without rtpmap, a dynamic event type.
  const std::string offer =
      "v=0\r\no=- 7 7 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
      "m=video 42000 RTP/AVP 96\r\nc=IN IP4 127.0.0.9\r\na=rtpmap:96 H264/90000\r\n"
      "m=audio 41000 RTP/AVP 0 8 96\r\nc=IN IP4 127.0.0.1\r\n"
      "a=rtpmap:96 telephone-event/8000\r\na=fmtp:96 0-15\r\n";
  int32_t callId = 0;
  ASSERT_TRUE(bob.UA_INVITE("<sip:ann@127.0.0.1:" + std::to_string(annPort) + ">",
                            "<sip:bob@127.0.0.1:" + std::to_string(bobPort) + ">", "", "", "application/sdp", offer,
                            callId));
  SIP_UA_EVENT invite = Events::waitFor(kAnn, EVENT_CALL_INVITE);
  base::TZNB_PropertyList remote;
  ASSERT_TRUE(ann.UA_GET_MESSAGE_BODY(invite.Did, &remote));
  EXPECT_EQ(remote.GetValue("CONNECTION_INFORMATION"), "127.0.0.1") << remote.GetText();
  std::string description = remote.GetValue("MEDIA_DESCRIPTION");
  ASSERT_EQ(description.rfind("41000:", 0), 0u) << remote.GetText();
  // As the channel hands them over: the numbers after the port, the attributes trimmed and in upper case.
  const std::string payloads = description.substr(description.find(':') + 1);
  const std::string attributes = base::UpperCase(base::Trim(remote.GetValue("MEDIA_ATTRIBUTES")));
  // The offer lists 0 before 8, yet PCMA, number 8, is expected: the order of the local codecs
  // decides, not that of the remote side.
  const std::string chosen = media.FIND_PAYLOAD_MATCH(payloads, attributes);
  EXPECT_EQ(chosen.substr(0, chosen.find('=')), "PCMA") << "the local order among what was offered";
  EXPECT_EQ(media.FIND_PAYLOAD_TYPE_ID("TELEPHONE-EVENT", attributes), "96");

  // The answer carries what was chosen and the remote event type, and the address given.
  const std::string answer = media.BUILD_MESSAGE_BODY("127.0.0.1", media.NextLocalPort(), chosen, 0, "96");
  EXPECT_EQ(ann.UA_CALL_ANSWER(invite.Tid, 200, "application/sdp", answer), 0);
  SIP_UA_EVENT answered = Events::waitFor(kBob, EVENT_CALL_ANSWERED);
  // The 8 stands for the chosen PCMA and the 96 is the event type taken from the offer. Bob's
  // engine then reads the same line back as "15005:8,96,", with a comma after each number.
  EXPECT_NE(answer.find("m=audio 15005 RTP/AVP 8 96\r\n"), std::string::npos) << answer;
  base::TZNB_PropertyList answerRead;
  ASSERT_TRUE(bob.UA_GET_MESSAGE_BODY(answered.Did, &answerRead));
  EXPECT_EQ(answerRead.GetValue("MEDIA_DESCRIPTION"), "15005:8,96,") << answerRead.GetText();
  EXPECT_TRUE(bob.UA_ACKNOWLEDGE(answered.Did));
  EXPECT_TRUE(bob.UA_TERMINATE(callId, answered.Did));
  // The record itself is not needed: waitFor reports a failure if the close never arrives.
  Events::waitFor(kAnn, EVENT_CALL_CLOSED);
}

}  // namespace
}  // namespace callcontrol
