// Recorded call audio: from the engine's callback through the call's record queue to the application's data
// records.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "callcontrol/channel/tests/TestChannel.h"
#include "callcontrol/sip/SipCall.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "testsupport/WaitUntil.h"

namespace callcontrol {
namespace {

using testing::Recorder;
using testing::TestChannel;
using testsupport::waitUntil;

// The data bytes of a data record.
std::vector<uint8_t> DataOf(const testing::Received& r) {
  // The header takes 12 bytes: the handle at 0, the command at 4, the call ID at 6 and this 16-bit
  // length at 10. The record must hold at least 12 + length bytes.
  uint16_t length = testing::U16At(r.bytes, 10);
  return {r.bytes.begin() + 12, r.bytes.begin() + 12 + length};
}

// Each byte is 13 above the one before, modulo 256: seed 1 gives 1, 14, 27. Different seeds let a
// test tell one block from another.
std::vector<uint8_t> Audio(size_t size, uint8_t seed) {
  std::vector<uint8_t> a(size);
  for (size_t i = 0; i < size; ++i) a[i] = static_cast<uint8_t>(seed + i * 13);
  return a;
}

class SipRecordedAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    TVKR_HandlerInfo info{VKR_HANDLER_VERSION, sizeof(TVKR_HandlerInfo), &Recorder::Handler};
    ASSERT_TRUE(channel_.INITIALIZE_HANDLER(&info, recorder_.user()));
  }
  // The call gets its ID before it is added, since ADD_CALL is expected to return that same ID.
  // EXPECT is used because gtest's ASSERT macros work only in functions returning void.
  std::shared_ptr<TVKR_SIP_Call> addCall(uint32_t state) {
    auto call = std::make_shared<TVKR_SIP_Call>(&channel_);
    call->CallID = channel_.NewCallID();
    EXPECT_EQ(channel_.ADD_CALL(call), call->CallID);
    call->SET_CALL_STATE(state);
    return call;
  }
  // Hands audio to the engine callback as the engine's recording thread would.
  static void deliver(int32_t user, const std::vector<uint8_t>& audio) {
    // The join makes successive blocks arrive in the order of the calls and keeps the captured
    // references valid. It does not wait for the records, which the queue's thread delivers later.
    std::thread engine([&] {
      // The callback reports the full size even for audio it drops, so this check also holds for
      // unknown users and removed calls.
      EXPECT_EQ(RTP_AUDIO_CHANNEL_HANDLER(nullptr, user, audio.data(), static_cast<int32_t>(audio.size())),
                static_cast<int32_t>(audio.size()));
    });
    engine.join();
  }
  std::vector<uint8_t> received(uint32_t callId) {
    std::vector<uint8_t> all;
    for (const auto& r : recorder_.records()) {
      // Records of several calls may be interleaved, as with conference partners; filtering by ID
      // restores each call's own stream.
      if (testing::U32At(r.bytes, 6) != callId) continue;
      std::vector<uint8_t> d = DataOf(r);
      all.insert(all.end(), d.begin(), d.end());
    }
    return all;
  }
  size_t recordsOf(uint32_t callId) {
    // Kept in a variable so that begin and end belong to the same list.
    auto records = recorder_.records();
    return static_cast<size_t>(std::count_if(records.begin(), records.end(), [&](const testing::Received& r) {
      return testing::U32At(r.bytes, 6) == callId;
    }));
  }

  // Declared before channel_ and so destroyed after it: a record delivered while the channel is
  // being torn down still finds its recorder.
  Recorder recorder_;
  TestChannel channel_;
};

TEST_F(SipRecordedAudio, ArrivesInWholeChunksOnTheQueueThreadAndInOrder) {
  auto call = addCall(CALL_STATE_CONNECTED);
  int32_t user = RegisterRecordUser(channel_.Handle(), call->CallID);
  std::vector<uint8_t> first = Audio(5000, 1), second = Audio(3000, 99);
  deliver(user, first);
  ASSERT_TRUE(recorder_.waitFor(2));
  auto records = recorder_.records();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) {
    EXPECT_EQ(testing::U32At(r.bytes, 0), channel_.Handle());
    EXPECT_EQ(testing::U16At(r.bytes, 4), VKE_DATA_IND);
    EXPECT_EQ(testing::U32At(r.bytes, 6), call->CallID);
    EXPECT_EQ(testing::U16At(r.bytes, 10), 2048);
    EXPECT_NE(r.threadId, platform::CurrentThreadId());
  }
  // DeliveryStep takes a chunk out of the queue before it calls the consumer, so once the second
  // record is in, 5000 - 2 * 2048 = 904 bytes are left.
  EXPECT_EQ(call->RecordQueue()->Pending(), 904);  // held back until a chunk is complete
  // 904 + 3000 bytes complete one more chunk; 1856 stay behind.
  deliver(user, second);
  ASSERT_TRUE(recorder_.waitFor(3));
  std::vector<uint8_t> expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  // Cuts the 8000 bytes sent to the 6144 delivered. The third chunk spans both blocks: the last
  // 904 bytes of the first and 1144 of the second.
  expected.resize(3 * 2048);
  EXPECT_EQ(received(call->CallID), expected);
  ReleaseRecordUser(user);
}

TEST_F(SipRecordedAudio, OnlyConnectedAndConferenceCallsRecord) {
  struct Case {
    uint32_t state;
    bool records;
  };
  // The conference flag outweighs the held state: held alone does not record, held with the flag
  // does.
  const Case cases[] = {{CALL_STATE_HELD, false},
                        {CALL_STATE_HELD | CALL_FLAG_CONFERENCE, true},
                        {CALL_STATE_ALERTING, false},
                        {CALL_STATE_CONFERENCE, true},
                        {CALL_STATE_CONNECTED, true}};
  std::vector<std::pair<std::shared_ptr<TVKR_SIP_Call>, bool>> calls;
  for (const Case& c : cases) {
    auto call = addCall(c.state);
    int32_t user = RegisterRecordUser(channel_.Handle(), call->CallID);
    // Exactly one chunk, so a call that records yields one record and leaves nothing pending.
    deliver(user, Audio(2048, 5));
    ReleaseRecordUser(user);
    calls.emplace_back(call, c.records);
  }
  // Three of the five cases record.
  ASSERT_TRUE(recorder_.waitFor(3));
  for (const auto& [call, records] : calls) {
    EXPECT_EQ(recordsOf(call->CallID), records ? 1u : 0u) << std::hex << call->State;
    // The queue comes into being with the first block a call accepts, so a call that refused its
    // audio has none.
    EXPECT_EQ(call->RecordQueue() != nullptr, records);
  }
}

TEST_F(SipRecordedAudio, ConferencePartnerReceivesTheSameBlocks) {
  auto call = addCall(CALL_STATE_CONFERENCE);
  auto partner = addCall(CALL_STATE_CONFERENCE);
  call->ConferencePartner = partner->CallID.load();
  int32_t user = RegisterRecordUser(channel_.Handle(), call->CallID);
  std::vector<uint8_t> audio = Audio(4096, 7);
  deliver(user, audio);
  // 4096 bytes make two chunks for each of the two calls, hence four records.
  ASSERT_TRUE(recorder_.waitFor(4));
  EXPECT_EQ(received(call->CallID), audio);
  EXPECT_EQ(received(partner->CallID), audio);

  // A partner that has gone costs neither an error nor a warning per block.
  testing::LogCapture log;
  TVKR_CallRef gone = partner;
  partner.reset();
  // The test leaves call->ConferencePartner as it was, so the next block is delivered while the
  // partner's ID is no longer listed.
  channel_.REMOVE_CALL(gone);
  deliver(user, Audio(2048, 9));
  // One more record, for the remaining call: 4 + 1 = 5.
  ASSERT_TRUE(recorder_.waitFor(5));
  EXPECT_FALSE(log.contains("FIND_FAILED"));
  ReleaseRecordUser(user);
}

TEST_F(SipRecordedAudio, UnknownAndReleasedUsersAndGoneCallsAreIgnored) {
  auto call = addCall(CALL_STATE_CONNECTED);
  int32_t user = RegisterRecordUser(channel_.Handle(), call->CallID);
  // A whole chunk, so a block taken by mistake would show up as a record instead of waiting as a
  // partial chunk.
  std::vector<uint8_t> audio = Audio(2048, 3);
  deliver(0, audio);
  deliver(user + 1000, audio);
  EXPECT_EQ(RTP_AUDIO_CHANNEL_HANDLER(nullptr, user, nullptr, 10), 10);
  EXPECT_EQ(RTP_AUDIO_CHANNEL_HANDLER(nullptr, user, audio.data(), 0), 0);
  // None of the four deliveries above got as far as the call, or its queue would exist.
  EXPECT_EQ(call->RecordQueue(), nullptr);

  // Removed from the channel while the engine still delivers: dropped, never touched after it is freed.
  TVKR_CallRef listed = call;
  call.reset();
  channel_.REMOVE_CALL(listed);
  // First the user is still registered but its call is gone; after the release the user itself is
  // unknown. Both ways must end without a record.
  deliver(user, audio);
  ReleaseRecordUser(user);
  deliver(user, audio);
  EXPECT_EQ(recorder_.count(), 0u);
}

TEST_F(SipRecordedAudio, ABlockWithoutRoomIsDroppedWholeAndLaterBlocksAreTaken) {
  auto call = addCall(CALL_STATE_CONNECTED);
  // Hold the consumer inside its first chunk, so that the queue fills up behind it.
  Event release{true, false};
  std::atomic<int> delivered{0};
  // Runs on the queue's thread, so waiting here stops delivery while the test goes on writing. The
  // post-increment makes only the first record wait, for 10 seconds at most.
  recorder_.OnRecord = [&](const testing::Received&) {
    if (delivered++ == 0) release.Wait(10000);
  };
  call->RECORD_CALL_HANDLER(Audio(2048, 1).data(), 2048);
  // The first chunk has to be out of the queue before more is written, or the Pending values below
  // would include it.
  ASSERT_TRUE(waitUntil([&] { return delivered.load() == 1; }));
  // Whole chunks behind the held one, leaving 3584 bytes free.
  const int32_t queued = (TSIP_WAVE_RecordQueue::kQueueSize / 2048 - 1) * 2048;
  // 960000 / 2048 gives 468 whole chunks; one fewer is 467, or 956416 bytes.
  std::vector<uint8_t> big(static_cast<size_t>(queued), 0x11);
  call->RECORD_CALL_HANDLER(big.data(), queued);
  EXPECT_EQ(call->RecordQueue()->Pending(), queued);
  // 4096 bytes exceed the 3584 free. Half of the block would fit, yet no part of it may be stored,
  // as Pending shows.
  std::vector<uint8_t> tooBig(4096, 0xAA);
  call->RECORD_CALL_HANDLER(tooBig.data(), 4096);  // dropped whole
  EXPECT_EQ(call->RecordQueue()->Pending(), queued);
  std::vector<uint8_t> fits(2048, 0x55);
  call->RECORD_CALL_HANDLER(fits.data(), 2048);
  EXPECT_EQ(call->RecordQueue()->Pending(), queued + 2048);
  release.Set();
  // The held chunk, the 467 behind it and the one that fitted: 469 records.
  size_t total = 1 + static_cast<size_t>(queued) / 2048 + 1;
  ASSERT_TRUE(waitUntil([&] { return recorder_.count() == total; }, std::chrono::seconds(30)));
  // The last record is the 0x55 block, so the dropped 0xAA block left no bytes ahead of it.
  EXPECT_EQ(DataOf(recorder_.records().back()), fits);
}

TEST_F(SipRecordedAudio, AFailingHandlerDoesNotEndTheRecording) {
  auto call = addCall(CALL_STATE_CONNECTED);
  std::atomic<int> calls{0};
  recorder_.OnRecord = [&](const testing::Received&) {
    if (calls++ == 0) throw std::runtime_error("application handler failed");
  };
  // Two chunks: the first makes the handler throw, and the second arrives only if the queue's
  // thread outlives that error.
  call->RECORD_CALL_HANDLER(Audio(4096, 1).data(), 4096);
  EXPECT_TRUE(waitUntil([&] { return calls.load() == 2; }));
}

TEST(SipRecordQueue, FreeingDeliversWholeChunksStillQueuedAndDropsThePartOne) {
  std::vector<std::vector<uint8_t>> chunks;
  std::mutex lock;
  auto queue = std::make_unique<TSIP_WAVE_RecordQueue>(2048);
  // 6244 bytes: three whole chunks and 100 bytes that never complete a fourth.
  std::vector<uint8_t> data = Audio(2048 * 3 + 100, 4);
  queue->Write(data.data(), static_cast<int32_t>(data.size()));  // no consumer yet: dropped
  EXPECT_EQ(queue->Pending(), 0);
  queue->SetConsumer(nullptr);  // changes nothing
  EXPECT_FALSE(queue->Started());
  queue->SetConsumer([&](const void* d, int32_t s, platform::HANDLE, int32_t) {
    std::lock_guard<std::mutex> guard(lock);
    chunks.emplace_back(static_cast<const uint8_t*>(d), static_cast<const uint8_t*>(d) + s);
  });
  EXPECT_TRUE(queue->Started());
  queue->Write(data.data(), static_cast<int32_t>(data.size()));
  uint32_t start = platform::GetTickCount();
  // The destructor sets the event to end an unlimited wait, then joins the thread, which delivers
  // the remaining whole chunks before it ends.
  queue.reset();
  EXPECT_LT(platform::GetTickCount() - start, 5000u);  // ends promptly, not after a 60 s wait
  std::lock_guard<std::mutex> guard(lock);
  ASSERT_EQ(chunks.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(std::equal(chunks[i].begin(), chunks[i].end(), data.begin() + static_cast<long>(i * 2048)));
  }
}

TEST(SipRecordQueue, ReadSizeIsClampedTo8193) {
  // These sizes lie outside 1 to 8193, so ReadSize falls back to kMaxChunk for each, even for zero
  // and negative values.
  for (int32_t chunk : {0, -5, 9000}) {
    std::vector<int32_t> sizes;
    std::mutex lock;
    {
      // The inner block ends the queue, and with it the thread, before sizes is read without the
      // lock below.
      TSIP_WAVE_RecordQueue queue(chunk);
      queue.SetConsumer([&](const void*, int32_t s, platform::HANDLE, int32_t) {
        std::lock_guard<std::mutex> guard(lock);
        sizes.push_back(s);
      });
      // 16396 bytes: two chunks of 8193, and 10 bytes that are dropped with the queue and so add
      // no third size.
      std::vector<uint8_t> data(8193 * 2 + 10);
      queue.Write(data.data(), static_cast<int32_t>(data.size()));
      ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> guard(lock);
        return sizes.size() == 2;
      }));
    }
    EXPECT_EQ(sizes, (std::vector<int32_t>{8193, 8193})) << chunk;
  }
}

}  // namespace
}  // namespace callcontrol
