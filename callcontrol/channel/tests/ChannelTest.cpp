// The generic channel: its call list, the lookups by CallID and CallGUID, the records it builds, and the
// results of the operations it leaves to the SIP channel.
#include <gtest/gtest.h>

#include <thread>

#include "callcontrol/channel/LibraryExports.h"
#include "callcontrol/channel/tests/TestChannel.h"

namespace callcontrol {
namespace {

using testing::LogCapture;
using testing::Recorder;
using testing::ShortTextAt;
using testing::TestChannel;
using testing::U16At;
using testing::U32At;

TEST(ChannelCalls, AddRemoveAndTheCurrentCall) {
  TestChannel channel;
  TVKR_CallRef call = channel.AddNewCall();
  // Copied now, because REMOVE_CALL sets the call's own CallID to 0 and the id is still needed for
  // the lookup afterwards.
  uint32_t id = call->CallID;
  EXPECT_EQ(channel.ADD_CALL(call), 0u) << "a listed call is not added twice";
  EXPECT_EQ(channel.ADD_CALL(nullptr), 0u);
  channel.SET_CURRENT_CALL(call);

  TVKR_CallRef found;
  ASSERT_TRUE(channel.FIND_OPERATION_ID(id, found));
  EXPECT_EQ(found, call);

  // A stranger is neither changed nor released.
  auto stranger = std::make_shared<TVKR_Call>(&channel);
  // This call names the channel as its own but was never added. Its id must survive REMOVE_CALL,
  // which acts on what the list holds and not on the call's Channel field.
  stranger->CallID = 4711;
  TVKR_CallRef strangerRef = stranger;
  channel.REMOVE_CALL(strangerRef);
  EXPECT_EQ(strangerRef, stranger);
  EXPECT_EQ(stranger->CallID, 4711u);

  // REMOVE_CALL nulls the reference it is given, so it gets a copy; call keeps the object alive
  // for the checks below.
  TVKR_CallRef removing = call;
  channel.REMOVE_CALL(removing);
  EXPECT_EQ(removing, nullptr);
  // The current call must go along with the list entry, or the channel would keep the removed call
  // alive.
  EXPECT_EQ(channel.CurrentCall(), nullptr);
  EXPECT_FALSE(channel.FIND_OPERATION_ID(id, found));
  // A holder that found the call before keeps a live object, cut loose from the channel.
  EXPECT_EQ(call->Channel.load(), nullptr);
  EXPECT_EQ(call->CallID, 0u);
  EXPECT_EQ(call->EngineCallId, 0);
  // With Channel null, a state change has no channel to turn to. There is nothing to compare here;
  // the step passes by returning normally.
  call->SET_CALL_STATE(CALL_STATE_IDLE);
}

TEST(ChannelCalls, LookupsByEngineIdGuidAndCallId) {
  TestChannel channel;
  TVKR_CallRef a = channel.AddNewCall();
  TVKR_CallRef b = channel.AddNewCall();
  // The other call keeps its initial EngineCallId of -1, so only b can match 77.
  b->EngineCallId = 77;

  TVKR_CallRef found;
  EXPECT_TRUE(channel.FIND_ENGINE_CALL(77, found));
  EXPECT_EQ(found, b);
  EXPECT_FALSE(channel.FIND_ENGINE_CALL(78, found));

  std::string lower = a->CallGUID;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(channel.GUIDToCallID(a->CallGUID), a->CallID);
  // Blanks and tabs around the GUID are trimmed and the letters upper-cased before the comparison,
  // so this finds the same call as the exact text.
  EXPECT_EQ(channel.GUIDToCallID("  " + lower + "\t "), a->CallID);
  EXPECT_EQ(channel.GUIDToCallID(""), 0u);
  // Blanks alone are trimmed to nothing, and that must not match a call.
  EXPECT_EQ(channel.GUIDToCallID("   "), 0u);
  EXPECT_EQ(channel.GUIDToCallID("00000000000000000000000000000000"), 0u);

  std::string guid = "stale";
  EXPECT_TRUE(channel.CallIDToGUID(b->CallID, guid));
  EXPECT_EQ(guid, b->CallGUID);
}

TEST(ChannelCalls, FailedLookupsLogExceptForCallIdZero) {
  TestChannel channel;
  channel.AddNewCall();
  // Capturing starts after the call was added, so the checks concern the lines of the lookups
  // alone.
  LogCapture log;
  std::string guid = "stale";
  // CallID 0 means no call, an ordinary question that earns no warning; the stale output is
  // cleared all the same.
  EXPECT_FALSE(channel.CallIDToGUID(0, guid));
  EXPECT_EQ(guid, "");
  EXPECT_FALSE(log.contains("FIND_FAILED"));

  EXPECT_FALSE(channel.CallIDToGUID(0x1FFF, guid));
  // The id is logged as eight hex digits, so 0x1FFF appears as 00001FFF.
  EXPECT_TRUE(log.contains("CallID: 00001FFF\tFIND_FAILED"));
  log.clear();
  EXPECT_EQ(channel.GUIDToCallID(" nope "), 0u);
  // The warning quotes the caller's text as it came, neither trimmed nor upper-cased: of the two
  // blanks after the colon, one is the separator and one belongs to the text.
  EXPECT_TRUE(log.contains("FIND_OPERATION_CALL_GUID\tWARNING\tCallGUID:  nope \tFIND_FAILED"));
}

TEST(ChannelCalls, NewCallIdSkipsAnIdStillListedAfterTheCounterWrapped) {
  TestChannel channel;
  uint32_t last = NextCallID();
  // Predicts the next draw with the wrap: 41 gives 42, and 8192 gives 8192 % 8192 + 1 = 1. It
  // holds only while nothing else in the process draws an id.
  uint32_t next = last % 8192 + 1;
  auto old = std::make_shared<TVKR_Call>(&channel);
  old->CallID = next;  // an old call that still holds the id the counter hands out next
  ASSERT_EQ(channel.ADD_CALL(old), next);
  uint32_t fresh = channel.NewCallID();
  EXPECT_NE(fresh, next);
  // With last at 41, id 42 is drawn but still listed, so NewCallID draws again and returns 43.
  EXPECT_EQ(fresh, next % 8192 + 1);
}

TEST(ChannelCalls, FreeingTheChannelReleasesItsCalls) {
  // A weak reference does not keep the call alive, so it expires only if the channel, freed at the
  // end of the inner block, let go of the last strong one.
  std::weak_ptr<TVKR_Call> watched;
  {
    TestChannel channel;
    watched = channel.AddNewCall();
    EXPECT_FALSE(watched.expired());
  }
  EXPECT_TRUE(watched.expired());
}

TEST(ChannelOperations, GenericResults) {
  TestChannel channel;
  // A value other than 0 shows that SETUP clears the output id even though it makes no call.
  uint32_t id = 99;
  EXPECT_EQ(channel.SETUP("a@b", "", "me", "Me", "", "", 0, id), VKR_RESULT_NOT_IMPLEMENTED);
  EXPECT_EQ(id, 0u);
  id = 99;
  EXPECT_EQ(channel.CONSULTATION(1, "a@b", "", "me", "Me", "", id), VKR_RESULT_NOT_IMPLEMENTED);
  EXPECT_EQ(id, 0u);
  int32_t volume = 0;
  // No call is listed, yet ids 1 and 2 give NOT_IMPLEMENTED and not CALL_NOT_ADDED: the generic
  // operations answer without looking the call up.
  for (uint32_t result : {channel.CONFERENCE_MAKE(1, 2), channel.CONFERENCE_SPLIT(1), channel.DEFLECT(1, "x"),
                          channel.SET_SPEAKER_VOLUME(3), channel.SET_MICROPHONE_VOLUME(3),
                          channel.SET_MICROPHONE_MUTE(1), channel.GET_SPEAKER_VOLUME(volume),
                          channel.GET_MICROPHONE_VOLUME(volume), channel.DIAL_TOUCH_TONES(1, "12"),
                          channel.CONFERENCE_ADD_USER(1, 2), channel.CONFERENCE_DELETE_USER(1, 2)})
    EXPECT_EQ(result, VKR_RESULT_NOT_IMPLEMENTED);
  EXPECT_FALSE(channel.INITIALIZE_EX(&Recorder::Handler, 1));
  EXPECT_FALSE(channel.INITIALIZE_ACCOUNT(0, 0));
  // The one operation the generic channel carries out itself, hence OK and a number that can be
  // read back.
  EXPECT_EQ(channel.SET_DEFAULT_NUMBER("0301234"), VKR_RESULT_OK);
  EXPECT_EQ(channel.DefaultNumber(), "0301234");
}

TEST(ChannelHandles, EachChannelHasItsOwnNonZeroHandle) {
  // Kept outside the block so that the handle outlives its channel and can be tried once the
  // channel is gone.
  TVKR_ChannelHandle first;
  {
    TestChannel a, b;
    first = a.Handle();
    EXPECT_NE(a.Handle(), 0u);
    EXPECT_NE(a.Handle(), b.Handle());
    TVKR_Channel* seen = nullptr;
    EXPECT_TRUE(TVKR_Channel::VisitChannel(b.Handle(), [&](TVKR_Channel& c) { seen = &c; }));
    EXPECT_EQ(seen, &b);
  }
  // A stale handle must be turned away before the function is called; calling it would fail the
  // test.
  EXPECT_FALSE(TVKR_Channel::VisitChannel(first, [](TVKR_Channel&) { ADD_FAILURE() << "freed channel found"; }));
  EXPECT_FALSE(TVKR_Channel::VisitChannel(0, [](TVKR_Channel&) { ADD_FAILURE(); }));
}

// The records a handler receives, byte by byte at the offsets the application reads.
class ChannelRecords : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ChannelRecords, PostedEventHasItsFieldsAtTheirOffsets) {
  const uint32_t version = GetParam();
  const bool whole = version == VKR_HANDLER_VERSION;
  // Declared before the channel and so destroyed after it: freeing the channel still delivers
  // queued messages, and the handler needs a live recorder for them.
  Recorder recorder;
  TestChannel channel;
  TVKR_HandlerInfo info{version, sizeof(TVKR_HandlerInfo), &Recorder::Handler};
  ASSERT_TRUE(channel.INITIALIZE_HANDLER(&info, recorder.user()));
  TVKR_CallRef call = channel.AddNewCall();

  TVKR_Event templ;
  // Starts from all zeros, so that fields not set below do not carry stack contents into the
  // record.
  std::memset(&templ, 0, sizeof(templ));
  templ.CallID = 0xDEAD;    // overwritten by the call's
  templ.EventId = 0xBEEF;   // overwritten by the id posted
  WriteShortText(templ.CALLING_PARTY_ADDRESS, "alice@example.test");
  WriteShortText(templ.InformationText, "$DTMF:12#");
  templ.Cause = 486;
  templ.DetailCode = 66;
  WriteShortText(templ.CALL_GUID, "not the call's");
  // The text is a temporary that is gone after this statement, while delivery happens later on the
  // message thread, so posting has to copy it. Of its 3000 characters the text field takes 2048.
  ASSERT_TRUE(channel.POST_MESSAGE(call.get(), VKE_TOUCH_TONE_IND, &templ, std::string(3000, 't').c_str()));
  // An account event has no call and needs no template; both may be null.
  ASSERT_TRUE(channel.POST_MESSAGE(nullptr, VKE_ACCOUNT_REGISTERED, nullptr, nullptr));
  ASSERT_TRUE(recorder.waitFor(2));

  auto records = recorder.records();
  // The whole message has 8 bytes of header fields and 256 source bytes before the event, 264 in
  // all. The text follows the event at 264 + 3118 = 3382, and its 2048 characters plus a closing
  // zero end the message at 5431.
  const size_t e = whole ? 264 : 0;  // where the event starts
  for (const auto& r : records) {
    EXPECT_EQ(r.size, whole ? 5431u : 3118u);
    ASSERT_EQ(r.bytes.size(), r.size);
    EXPECT_EQ(r.user, recorder.user());
    EXPECT_EQ(U32At(r.bytes, e + 0), channel.Handle());
    if (whole) {
      EXPECT_EQ(U32At(r.bytes, 0), 0x10001001u);
      EXPECT_EQ(U32At(r.bytes, 4), 5431u);
      for (size_t i = 8; i < 264; ++i) ASSERT_EQ(r.bytes[i], 0) << "source byte " << i;
    }
  }
  // Messages are delivered in posting order, so the first record is the touch tone event.
  const auto& first = records[0].bytes;
  EXPECT_EQ(U16At(first, e + 4), VKE_TOUCH_TONE_IND);
  // The event id takes the two bytes at 4 and 5, so CallID starts at 6, not at a multiple of four:
  // the record is packed, and padding would break the application's offsets.
  EXPECT_EQ(U32At(first, e + 6), call->CallID);
  EXPECT_EQ(ShortTextAt(first, e + 784), "alice@example.test");
  EXPECT_EQ(U16At(first, e + 1296), 486);
  EXPECT_EQ(ShortTextAt(first, e + 2588), "$DTMF:12#");
  EXPECT_EQ(U16At(first, e + 2844), 66);
  EXPECT_EQ(ShortTextAt(first, e + 2862), call->CallGUID);
  if (whole) {
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.data()) + 3382), std::string(2048, 't'));
    // The last byte of the message, at 5430, stays zero even when the text was cut, so the handler
    // can read it as a C string.
    EXPECT_EQ(first[3382 + 2048], 0);
  }
  const auto& second = records[1].bytes;
  EXPECT_EQ(U16At(second, e + 4), VKE_ACCOUNT_REGISTERED);
  EXPECT_EQ(U32At(second, e + 6), 0u);
  EXPECT_EQ(ShortTextAt(second, e + 2862), "");
  // The handle, event id and CallID fill bytes 0 to 9; without call and template the rest of the
  // event must be zero.
  for (size_t i = e + 10; i < e + 3118; ++i) ASSERT_EQ(second[i], 0) << "event byte " << i - e;
  if (whole) {
    EXPECT_EQ(second[3382], 0);
  }
}

TEST_P(ChannelRecords, RecordingDataArrivesAtOnceAsDataRecords) {
  Recorder recorder;
  TestChannel channel;
  TVKR_HandlerInfo info{GetParam(), sizeof(TVKR_HandlerInfo), &Recorder::Handler};
  ASSERT_TRUE(channel.INITIALIZE_HANDLER(&info, recorder.user()));
  TVKR_CallRef call = channel.AddNewCall();

  std::vector<uint8_t> audio(3000);
  // The multiplier makes neighbouring bytes differ, so a copy shifted by a byte would show.
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<uint8_t>(i * 7);
  // Longer data is cut, not split: 3000 bytes give one record with the first 2049, and the other
  // 951 are not sent. A caller with more data has to divide it beforehand.
  channel.SEND_DATA(call.get(), audio.data(), static_cast<uint32_t>(audio.size()));
  channel.SEND_DATA(call.get(), audio.data(), 5);
  // Without a call or without data no record is made, which is why only two are expected below.
  channel.SEND_DATA(nullptr, audio.data(), 5);
  channel.SEND_DATA(call.get(), nullptr, 5);
  // Synchronous: both records are there when SEND_DATA returned, and came on this thread.
  auto records = recorder.records();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) {
    // The record has a fixed size whatever it carries: handle 4, event id 2, CallID 4 and length 2
    // make 12 bytes, plus 2049 for the data.
    EXPECT_EQ(r.size, 2061u);
    EXPECT_EQ(r.threadId, platform::CurrentThreadId());
    EXPECT_EQ(U32At(r.bytes, 0), channel.Handle());
    EXPECT_EQ(U16At(r.bytes, 4), VKE_DATA_IND);
    EXPECT_EQ(U32At(r.bytes, 6), call->CallID);
  }
  EXPECT_EQ(U16At(records[0].bytes, 10), 2049);
  EXPECT_TRUE(std::equal(audio.begin(), audio.begin() + 2049, records[0].bytes.begin() + 12));
  EXPECT_EQ(U16At(records[1].bytes, 10), 5);
  // Bytes behind the five used ones are zero, so nothing of the longer record sent before shows
  // through.
  for (size_t i = 12 + 5; i < 2061; ++i) ASSERT_EQ(records[1].bytes[i], 0) << "byte " << i;
}

// Runs the record tests in both forms; 0 stands for any version other than VKR_HANDLER_VERSION,
// which receives the bare event.
INSTANTIATE_TEST_SUITE_P(HandlerVersions, ChannelRecords, ::testing::Values(VKR_HANDLER_VERSION, 0u),
                         [](const auto& info) { return info.param == 0 ? "EventOnly" : "WholeMessage"; });

TEST(ChannelPosting, NothingIsPostedWithoutAHandler) {
  TestChannel channel;
  TVKR_CallRef call = channel.AddNewCall();
  EXPECT_FALSE(channel.POST_MESSAGE(call.get(), VKE_CONNECT_IND, nullptr, "x"));
  channel.SEND_DATA(call.get(), "abc", 3);  // no handler: nothing to call, no failure
}

TEST(LibraryExports, FixedAnswersAndTheLoggingHandler) {
  EXPECT_EQ(VKR_GetVersion(), 0x30001u);
  EXPECT_EQ(VKR_MaxControllerCount(), 1);
  EXPECT_EQ(VKR_MaxChannelCount(12345), 1);

  LogCapture log;  // restores the hook in force before
  // The hook is a plain function pointer, so the lambda cannot capture anything and reaches the
  // lines through statics. The lock is there because other threads may log at the same time.
  static std::mutex hostLock;
  static std::vector<std::string>* hostLines;
  std::vector<std::string> lines;
  hostLines = &lines;
  auto host = [](int32_t, const char* Module, const char* Text, uint32_t) -> int32_t {
    std::lock_guard<std::mutex> hold(hostLock);
    hostLines->push_back(std::string(Module) + ":" + Text);
    return -1;
  };
  EXPECT_EQ(VKR_SetLoggingHandlerEx(host), -1);
  {
    // The block frees the channel, and with it its message thread, while the hook and the lines
    // still exist.
    TestChannel channel;
    channel.LOG(5, "", {"HELLO", 42});
  }
  // Taken out before lines goes out of scope, since the hook writes through hostLines and would
  // otherwise reach a dead vector.
  VKR_SetLoggingHandlerEx(nullptr);
  std::lock_guard<std::mutex> hold(hostLock);
  bool seen = false;
  // Searched rather than compared as a whole, because other lines may have reached the hook too.
  // The wanted one starts with the module and the channel's description, and its fields are joined
  // by tabs.
  for (const auto& line : lines)
    seen = seen || (line.rfind("CHANNEL:TestChannel: ", 0) == 0 && line.find("\tHELLO\t42") != std::string::npos);
  EXPECT_TRUE(seen) << "the channel's line went to the host's handler";
}

}  // namespace
}  // namespace callcontrol
