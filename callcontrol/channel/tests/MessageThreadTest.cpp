// Delivery on the channel's message thread: order, errors of the handler, a handler that blocks, and freeing
// the channel while messages are queued.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "callcontrol/channel/tests/TestChannel.h"
#include "platform/Messages.h"
#include "testsupport/OwnerThread.h"
#include "testsupport/WaitUntil.h"

namespace callcontrol {
namespace {

using testing::Recorder;
using testing::TestChannel;
using testing::U16At;

// A gate that handlers wait at until the test opens it.
class Gate {
 public:
  void open() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void pass() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return open_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool open_ = false;
};

void Start(TestChannel& channel, Recorder& recorder) {
  TVKR_HandlerInfo info{VKR_HANDLER_VERSION, sizeof(TVKR_HandlerInfo), &Recorder::Handler};
  ASSERT_TRUE(channel.INITIALIZE_HANDLER(&info, recorder.user()));
}

// Posts `count` events numbered from `first`, the number in the template's CallID field (no call given).
void PostNumbered(TestChannel& channel, uint32_t first, uint32_t count) {
  for (uint32_t i = first; i < first + count; ++i) {
    TVKR_Event templ;
    std::memset(&templ, 0, sizeof(templ));
    // Without a call the CallID is cleared, so the number travels in the detail code and the cause.
    templ.Cause = static_cast<uint16_t>(i & 0xFFFF);
    templ.DetailCode = static_cast<uint16_t>(i >> 16);
    ASSERT_TRUE(channel.POST_MESSAGE(nullptr, VKE_INFO_USER, &templ, nullptr)) << "post " << i;
  }
}

uint32_t NumberOf(const testing::Received& r) {
  return U16At(r.bytes, 264 + 1296) | (static_cast<uint32_t>(U16At(r.bytes, 264 + 2844)) << 16);
}

TEST(MessageThread, EventsArriveInOrderOnOneThreadAndAHandlerErrorLosesNothingElse) {
  Recorder recorder;
  recorder.OnRecord = [](const testing::Received& r) {
    if (NumberOf(r) == 5) throw std::runtime_error("handler failed");
  };
  TestChannel channel;
  Start(channel, recorder);
  constexpr uint32_t kCount = 300;
  // Two posting threads would interleave; order is promised per poster, so one thread posts.
  PostNumbered(channel, 0, kCount);
  ASSERT_TRUE(recorder.waitFor(kCount));
  auto records = recorder.records();
  ASSERT_EQ(records.size(), kCount);
  for (uint32_t i = 0; i < kCount; ++i) ASSERT_EQ(NumberOf(records[i]), i) << "position " << i;
  EXPECT_NE(records[0].threadId, platform::CurrentThreadId());
  EXPECT_EQ(records[0].threadId, channel.MessageThread()->ThreadId());
  for (const auto& r : records) ASSERT_EQ(r.threadId, records[0].threadId);
}

// A text the message's field cannot hold whole (long, or with a zero byte) is told by the event, and the handler
// takes it whole while it runs, by the event's TextId; not before, not after, not by another id. A text that fits is
// the field's alone; one the library got cut says so.
TEST(MessageThread, TheHandlerTakesAWholeTextWhileItRunsAndOnlyThen) {
  Recorder recorder;
  TestChannel channel;
  struct Taken {
    uint32_t length = 0, id = 0;
    uint8_t cut = 0;
    std::string text;
    int32_t otherId = 0;
  };
  std::mutex takenLock;
  std::vector<Taken> taken;
  recorder.OnRecord = [&](const testing::Received& r) {
    Taken t;
    t.length = U32At(r.bytes, 264 + 1554);
    t.id = U32At(r.bytes, 264 + 1558);
    t.cut = r.bytes[264 + 1562];
    if (t.id != 0) {
      t.text.resize(t.length);
      const int32_t got = channel.GET_MESSAGE_TEXT(t.id, t.text.data(), static_cast<int32_t>(t.text.size()));
      t.text.resize(static_cast<size_t>(std::max(got, 0)));
      t.otherId = channel.GET_MESSAGE_TEXT(t.id + 1, nullptr, 0);
    }
    std::lock_guard<std::mutex> hold(takenLock);
    taken.push_back(t);
  };
  Start(channel, recorder);
  const std::string longText = std::string(70000, 'l') + "end";
  const std::string withZero("before\0after", 12);
  ASSERT_TRUE(channel.POST_MESSAGE_TEXT(nullptr, VKE_INSTANT_MESSAGE, nullptr, longText, true));
  ASSERT_TRUE(channel.POST_MESSAGE_TEXT(nullptr, VKE_INSTANT_MESSAGE, nullptr, withZero, true));
  ASSERT_TRUE(channel.POST_MESSAGE_TEXT(nullptr, VKE_INSTANT_MESSAGE, nullptr, "short", true));
  ASSERT_TRUE(channel.POST_MESSAGE_TEXT(nullptr, VKE_INSTANT_MESSAGE, nullptr, "got only this", false));
  // The records are kept before the handler's own work runs: wait for that work.
  ASSERT_TRUE(testsupport::waitUntil([&] {
    std::lock_guard<std::mutex> hold(takenLock);
    return taken.size() == 4;
  }));
  std::lock_guard<std::mutex> hold(takenLock);
  EXPECT_EQ(taken[0].length, longText.size());
  EXPECT_EQ(taken[0].text, longText);
  EXPECT_EQ(taken[0].otherId, -1);
  EXPECT_EQ(taken[1].text, withZero);
  EXPECT_EQ(taken[2].length, 0u);
  EXPECT_EQ(taken[2].id, 0u);
  EXPECT_EQ(taken[3].length, 13u);
  EXPECT_EQ(taken[3].id, 0u);  // the field holds all there is
  EXPECT_EQ(taken[3].cut, 1);
  // The first 2048 bytes are in the field as ever, for a reader that knows nothing more.
  const auto records = recorder.records();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(records[0].bytes.data()) + 3382, 2048), longText.substr(0, 2048));
  EXPECT_EQ(records[0].bytes[3382 + 2048], 0);
  // Once its handler returned, the text is gone.
  EXPECT_EQ(channel.GET_MESSAGE_TEXT(taken[0].id, nullptr, 0), -1);
}

TEST(MessageThread, SeveralPostersLoseNothingAndKeepTheirOwnOrder) {
  Recorder recorder;
  TestChannel channel;
  Start(channel, recorder);
  constexpr uint32_t kPosters = 4, kEach = 400;
  std::vector<std::thread> posters;
  for (uint32_t p = 0; p < kPosters; ++p)
    posters.emplace_back([&channel, p] { PostNumbered(channel, p << 16, kEach); });
  for (auto& t : posters) t.join();
  ASSERT_TRUE(recorder.waitFor(kPosters * kEach));
  std::vector<uint32_t> next(kPosters, 0);
  for (const auto& r : recorder.records()) {
    uint32_t number = NumberOf(r), poster = number >> 16;
    ASSERT_LT(poster, kPosters);
    ASSERT_EQ(number & 0xFFFF, next[poster]) << "poster " << poster;
    ++next[poster];
  }
  for (uint32_t p = 0; p < kPosters; ++p) EXPECT_EQ(next[p], kEach);
}

TEST(MessageThread, ABlockedHandlerDoesNotStopPosting) {
  Gate gate;
  Recorder recorder;
  recorder.OnRecord = [&](const testing::Received& r) {
    if (NumberOf(r) == 0) gate.pass();
  };
  TestChannel channel;
  Start(channel, recorder);
  PostNumbered(channel, 0, 1);
  ASSERT_TRUE(recorder.waitFor(1));  // the handler now waits at the gate
  PostNumbered(channel, 1, 500);     // returns although nothing is delivered meanwhile
  EXPECT_EQ(recorder.count(), 1u);
  EXPECT_EQ(channel.MessageThread()->Queued(), 500u);
  gate.open();
  ASSERT_TRUE(recorder.waitFor(501));
  auto records = recorder.records();
  for (uint32_t i = 0; i < 501; ++i) ASSERT_EQ(NumberOf(records[i]), i);
}

TEST(MessageThread, FreeingTheChannelDeliversWhatWasPostedAndNothingAfter) {
  Gate gate;
  std::atomic<bool> freed{false};
  std::atomic<int> callsAfterFree{0};
  Recorder recorder;
  recorder.OnRecord = [&](const testing::Received& r) {
    if (freed) ++callsAfterFree;
    if (NumberOf(r) == 0) gate.pass();
  };
  auto channel = std::make_unique<TestChannel>();
  Start(*channel, recorder);
  PostNumbered(*channel, 0, 1);
  ASSERT_TRUE(recorder.waitFor(1));
  PostNumbered(*channel, 1, 200);

  // The gate opens only once the free has begun, so the free starts with 200 messages queued.
  TestChannel* raw = channel.get();
  std::thread opener([&] {
    testsupport::waitUntil([&] { return raw->Destroying(); });
    gate.open();
  });
  channel.reset();
  freed = true;
  opener.join();

  auto records = recorder.records();
  ASSERT_EQ(records.size(), 201u);
  for (uint32_t i = 0; i < 201; ++i) ASSERT_EQ(NumberOf(records[i]), i);
  EXPECT_EQ(callsAfterFree, 0);
}

TEST(MessageThread, PostsAreRefusedOnceTheChannelIsBeingFreed) {
  Gate gate;
  Recorder recorder;
  recorder.OnRecord = [&](const testing::Received&) { gate.pass(); };
  auto channel = std::make_unique<TestChannel>();
  Start(*channel, recorder);
  PostNumbered(*channel, 0, 1);
  ASSERT_TRUE(recorder.waitFor(1));
  TestChannel* raw = channel.get();
  std::atomic<bool> refused{false};
  std::thread poster([&] {
    testsupport::waitUntil([&] { return raw->Destroying(); });
    refused = !raw->POST_MESSAGE(nullptr, VKE_INFO_USER, nullptr, nullptr);
    gate.open();
  });
  channel.reset();
  poster.join();
  EXPECT_TRUE(refused);
  EXPECT_EQ(recorder.count(), 1u);
}

TEST(MessageThread, WhatTheDrainTimeLeavesIsFreedUndelivered) {
  Gate gate;
  Recorder recorder;
  recorder.OnRecord = [&](const testing::Received& r) {
    if (NumberOf(r) == 0) gate.pass();
  };
  TestChannel channel;
  Start(channel, recorder);
  PostNumbered(channel, 0, 1);
  ASSERT_TRUE(recorder.waitFor(1));
  PostNumbered(channel, 1, 50);

  // The handler stays blocked past the drain time; it is let go once the thread has given up on the rest.
  TVKR_MessageThread* thread = channel.MessageThread();
  std::thread opener([&] {
    testsupport::waitUntil([&] { return thread->Dropping(); }, std::chrono::seconds(10));
    gate.open();
  });
  size_t dropped = thread->Finish(20);
  opener.join();
  EXPECT_EQ(dropped, 50u);
  EXPECT_EQ(recorder.count(), 1u);
  EXPECT_EQ(thread->Queued(), 0u);
  EXPECT_FALSE(channel.POST_MESSAGE(nullptr, VKE_INFO_USER, nullptr, nullptr));
}

// In the program the handler sends synchronously to a window of the thread that frees the channel; that
// thread must keep serving such sends while it waits for the message thread.
TEST(MessageThread, FreeingFromTheWindowThreadServesTheHandlersSends) {
  testsupport::OwnerThread owner;
  Recorder recorder;
  std::atomic<int> answered{0};
  const platform::HWND window = owner.window();
  recorder.OnRecord = [&](const testing::Received&) {
    platform::SendMessage(window, platform::WM_USER + 1, 0, 0);
    ++answered;
  };
  TestChannel* channel = nullptr;
  ASSERT_TRUE(owner.InvokeSync([&] {
    channel = new TestChannel();
    Start(*channel, recorder);
  }));
  std::atomic<bool> freed{false};
  ASSERT_TRUE(owner.InvokeSync([&] {
    PostNumbered(*channel, 0, 20);
    delete channel;  // joins the message thread while its handler sends to this thread
    freed = true;
  }));
  EXPECT_TRUE(freed);
  EXPECT_EQ(answered, 20);
  EXPECT_EQ(recorder.count(), 20u);
}

}  // namespace
}  // namespace callcontrol
