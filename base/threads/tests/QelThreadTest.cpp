/*
 * Runs real worker threads through posting, idling, suspended start, window messages, the pending
 * warning and destruction. Recorder notes each handled item with the id of the thread it ran on,
 * and the tests poll its count with waitUntil before they compare order and content. Command texts
 * make the worker create a window or delete itself from inside a handler.
 */
#include "base/threads/QelThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/log/LogHook.h"
#include "platform/Messages.h"
#include "platform/Process.h"
#include "testsupport/WaitUntil.h"

namespace {

using namespace base;
using std::chrono::seconds;

struct Handled {
  std::string text;  // a text, or "block:" + the block's data
  void* obj;
  unsigned thread;
};

// Records what it handles, with the thread it ran on. Texts starting with "do:" are commands.
class Recorder : public tQelThread {
 public:
  explicit Recorder(bool suspended) : tQelThread(suspended) {}
  ~Recorder() override {
    // The handlers use lock_ and handled_, which are destroyed before the base class destructor
    // runs, so the thread must end here.
    Stop();
    destroyed = true;
  }

  // Returns a copy, so a test can walk the list while the worker goes on recording.
  std::vector<Handled> Taken() {
    std::lock_guard<std::mutex> hold(lock_);
    return handled_;
  }
  size_t Count() {
    std::lock_guard<std::mutex> hold(lock_);
    return handled_.size();
  }

  // Written on the worker and polled by the test, hence atomic.
  std::atomic<platform::HWND> window{nullptr};
  // Static, so that it can be read after the object is gone.
  static inline std::atomic<bool> destroyed{false};

 protected:
  void HandleStringMessage(const std::string& Text, void* Obj) override {
    if (Text == "do:window") {
      // Created inside a handler so that the window belongs to the worker thread and its messages
      // are dispatched there. The 42 is what SendMessage should bring back.
      window = platform::CreateMessageWindow([this](platform::HWND, platform::UINT msg, platform::WPARAM,
                                                    platform::LPARAM) -> platform::LRESULT {
        Record("window:" + std::to_string(msg), nullptr);
        return 42;
      });
      return;
    }
    if (Text == "do:die") {
      // Nothing of the object may be used after this, so the handler returns at once.
      delete this;
      return;
    }
    Record(Text, Obj);
  }
  void HandleBinaryMessage(TQelBlock& Block) override {
    // Skips the 24 header bytes and keeps the data as text.
    Record("block:" + std::string(Block.begin() + kQelBlockHeaderSize, Block.end()), nullptr);
  }

 private:
  void Record(std::string text, void* obj) {
    std::lock_guard<std::mutex> hold(lock_);
    handled_.push_back({std::move(text), obj, platform::CurrentThreadId()});
  }
  std::mutex lock_;
  std::vector<Handled> handled_;
};

TQelBlock Block(const std::string& data) { return MakeQelBlock(data.data(), static_cast<uint32_t>(data.size())); }

TEST(QelThread, PostsFromTwoProducersAreHandledOnTheWorkerInEachProducersOrder) {
  Recorder worker(false);
  worker.AfterConstruction();
  EXPECT_EQ(worker.StringLock().Name(), "Recorder.StrMsg");
  constexpr int kEach = 400;
  // Only the addresses matter: they show which producer a text came from.
  int objects[2];
  auto produce = [&](int p) {
    for (int i = 0; i < kEach; ++i) {
      worker.PostStringMessage(std::to_string(p) + ":" + std::to_string(i), &objects[p]);
      worker.PostBinaryMessage(Block(std::to_string(p) + ":" + std::to_string(i)));
    }
  };
  std::thread a(produce, 0), b(produce, 1);
  a.join();
  b.join();
  // Two producers with 400 texts and 400 blocks each make 1600 items.
  ASSERT_TRUE(testsupport::waitUntil([&] { return worker.Count() == 4 * kEach; }, seconds(60)));

  // The next number expected from each producer, per queue. Producers may interleave freely, and
  // so may texts and blocks, but each of these four sequences must rise without a gap.
  int nextText[2] = {0, 0}, nextBlock[2] = {0, 0};
  for (const Handled& h : worker.Taken()) {
    EXPECT_EQ(h.thread, worker.ThreadId());
    bool block = h.text.rfind("block:", 0) == 0;
    // "block:1:17" loses its six-character prefix and becomes "1:17": producer 1, number 17.
    std::string body = block ? h.text.substr(6) : h.text;
    int p = body[0] - '0';
    int i = std::stoi(body.substr(2));
    if (block) {
      EXPECT_EQ(i, nextBlock[p]++);
    } else {
      EXPECT_EQ(i, nextText[p]++);
      EXPECT_EQ(h.obj, &objects[p]);
    }
  }
  // The count drops before a handler is called, so it is already 0 once everything is recorded.
  EXPECT_EQ(worker.PendingSignals(), 0);

  try {
    // Called on the test's thread, so it throws before it waits.
    worker.ThreadProcessEvents();
    ADD_FAILURE() << "no error from another thread";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Recorder.ThreadProcessEvents can not be called from a different thread!");
  }
}

// Voluntary and forced switches of one thread of this process so far.
long Switches(unsigned thread) {
  FILE* file = std::fopen(("/proc/self/task/" + std::to_string(thread) + "/status").c_str(), "r");
  if (file == nullptr) return -1;
  long total = 0;
  char line[256];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    long n = 0;
    // The first pattern must match from the start of the line, so it does not take the
    // nonvoluntary line as well. Lines matching neither add nothing, and -1 means the status file
    // could not be opened.
    if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &n) == 1 ||
        std::sscanf(line, "nonvoluntary_ctxt_switches: %ld", &n) == 1)
      total += n;
  }
  std::fclose(file);
  return total;
}

// A worker with nothing to do stays asleep in its wait: nothing wakes it over a span longer than any time-out a
// wait had, and the next post is handled at once.
TEST(QelThread, AnIdleWorkerIsNotWokenUntilWorkComes) {
  Recorder worker(false);
  worker.AfterConstruction();
  worker.PostStringMessage("first");
  ASSERT_TRUE(testsupport::waitUntil([&] { return worker.Count() == 1; }, seconds(20)));
  // The recorded id also names the thread's folder under /proc/self/task.
  const unsigned thread = worker.Taken()[0].thread;
  ASSERT_TRUE(testsupport::waitUntil([&] { return worker.PendingSignals() == 0; }, seconds(20)));
  const long before = Switches(thread);
  ASSERT_GE(before, 0);
  // Watching for nothing to happen takes a span of time: longer than the second a wait used to last.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  // A wake-up, even one that handled nothing, would have raised the count.
  EXPECT_EQ(Switches(thread), before) << "the idle worker was woken";
  worker.PostStringMessage("second");
  EXPECT_TRUE(testsupport::waitUntil([&] { return worker.Count() == 2; }, seconds(20)));
}

TEST(QelThread, CreatedSuspendedHandlesNothingUntilResumedAndThenAllInOrder) {
  Recorder worker(true);
  worker.AfterConstruction();
  int x = 0;
  worker.PostStringMessage("a", &x);
  worker.PostBinaryMessage(Block("bin"));
  worker.PostStringMessage("dropped");
  worker.ClearStringMessages();  // the attached objects stay alone; their signals find nothing
  worker.PostStringMessage("b");
  EXPECT_FALSE(worker.Started());
  EXPECT_EQ(worker.Count(), 0u);

  // Four signals are waiting here, three for texts and one for the block. The first text signal
  // takes "b", the next two find the queue empty, and then the block is taken.
  EXPECT_TRUE(worker.Resume());
  ASSERT_TRUE(testsupport::waitUntil([&] { return worker.Count() == 2; }, seconds(60)));
  ASSERT_TRUE(testsupport::waitUntil([&] { return worker.PendingSignals() == 0; }, seconds(60)));
  std::vector<std::string> texts;
  for (const Handled& h : worker.Taken()) texts.push_back(h.text);
  // Texts and blocks are two queues; with both waiting, the text semaphore comes first in the wait list.
  EXPECT_EQ(texts, (std::vector<std::string>{"b", "block:bin"}));
}

TEST(QelThread, WindowMessagesRunOnTheWorkerAndQuitEndsIt) {
  Recorder worker(false);
  worker.AfterConstruction();
  worker.PostStringMessage("do:window");
  ASSERT_TRUE(testsupport::waitUntil([&] { return worker.window.load() != nullptr; }, seconds(60)));

  // SendMessage waits for the answer, so this message is recorded before the next is posted, which
  // makes the posted one entry 1 below. The "do:window" command itself is not recorded.
  EXPECT_EQ(platform::SendMessage(worker.window, platform::WM_USER + 1, 0, 0), 42);
  EXPECT_TRUE(platform::PostMessage(worker.window, platform::WM_USER + 2, 0, 0));
  ASSERT_TRUE(testsupport::waitUntil([&] { return worker.Count() == 2; }, seconds(60)));
  for (const Handled& h : worker.Taken()) EXPECT_EQ(h.thread, worker.ThreadId());
  EXPECT_EQ(worker.Taken()[1].text, "window:" + std::to_string(platform::WM_USER + 2));

  // Goes to the thread and not to a window; the message loop sees the quit and calls Terminate.
  EXPECT_TRUE(platform::PostThreadMessage(worker.ThreadId(), platform::WM_QUIT, 0, 0));
  EXPECT_TRUE(worker.WaitFor(60000));
  EXPECT_TRUE(worker.Terminated());
}

std::vector<std::string> warnings;
// Keeps only level 1, the level at which the pending warning is logged.
int32_t CaptureWarnings(int32_t Level, const char*, const char* Text, uint32_t) {
  if (Level == 1) warnings.push_back(Text);
  return 0;
}

TEST(QelThread, MoreThan10000PendingPostsAreAllHandledWithOneWarning) {
  LogHookFn saved = LogHook.exchange(&CaptureWarnings);
  warnings.clear();
  {
    // Suspended, so nothing is taken while posting and the count passes the limit for certain.
    Recorder worker(true);
    worker.AfterConstruction();
    // Post 10001 warns; the 499 texts after it and the block are also over the limit and must stay
    // silent.
    constexpr int kPosts = 10500;
    for (int i = 0; i < kPosts; ++i) worker.PostStringMessage(std::to_string(i));
    worker.PostBinaryMessage(Block("last"));
    EXPECT_EQ(worker.PendingSignals(), kPosts + 1);
    worker.Resume();
    ASSERT_TRUE(testsupport::waitUntil([&] { return worker.Count() == kPosts + 1; }, seconds(120)));
    auto taken = worker.Taken();
    int next = 0;
    for (const Handled& h : taken) {
      // The block may come anywhere among the texts; only the order of the texts is checked.
      if (h.text != "block:last") {
        EXPECT_EQ(h.text, std::to_string(next++));
      }
    }
    EXPECT_EQ(next, kPosts);
  }
  // Put back after the worker's scope has closed, so that its destruction is still captured.
  LogHook.store(saved);
  ASSERT_EQ(warnings.size(), 1u);
  // Field 0 is the object's description, which puts the word in field 1.
  EXPECT_EQ(GetTabField(warnings[0], 1), "WARNING");
}

struct Counted {
  static inline int alive = 0;
  Counted() { ++alive; }
  ~Counted() { --alive; }
};

TEST(QelThread, DestroyingFreesQueuedBlocksButNotAttachedObjects) {
  // Lives outside the worker's scope, so a count of 1 afterwards shows that its destructor was not
  // run.
  Counted attached;
  {
    Recorder never(true);
    never.AfterConstruction();
    never.PostStringMessage("a", &attached);
    never.PostBinaryMessage(Block(std::string(1000, 'x')));
  }  // never started: nothing runs, the queues go (LeakSanitizer checks the block)
  EXPECT_EQ(Counted::alive, 1);
}

TEST(QelThread, BlocksMustMatchTheirLength) {
  Recorder worker(true);
  TQelBlock bad = Block("abc");
  // The header still says 3 while only 2 data bytes follow.
  bad.pop_back();
  EXPECT_THROW(worker.PostBinaryMessage(bad), Exception);
  // Ten bytes cannot hold the 24-byte header.
  EXPECT_THROW(worker.PostBinaryMessage(TQelBlock(10)), Exception);
  TQelBlock good = Block("abc");
  EXPECT_EQ(QelBlockLength(good), 3u);
  EXPECT_EQ(good.size(), 27u);
  worker.PostBinaryMessage(good);
  // The refused blocks threw before they were queued or counted, so only the good one shows.
  EXPECT_EQ(worker.PendingSignals(), 1);
}

TEST(QelThread, AWorkerDestroyedOnItsOwnThreadEndsWithoutJoiningItself) {
  // The flag is shared by all Recorder objects, and earlier tests have set it.
  Recorder::destroyed = false;
  auto* worker = new Recorder(false);
  worker->AfterConstruction();
  // Fetched before the post, because the worker may be deleted at any moment after it.
  platform::HANDLE ended = worker->Handle();
  worker->PostStringMessage("do:die");
  EXPECT_TRUE(testsupport::waitUntil([] { return Recorder::destroyed.load(); }, seconds(60)));
  // Any result but a time-out passes.
  EXPECT_NE(platform::WaitForSingleObject(ended, 60000), platform::WAIT_TIMEOUT);
}

}  // namespace
