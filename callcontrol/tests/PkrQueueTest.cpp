// The byte queue: whole-block writes, exact reads across the wrap, the waiting variants and their ends, and
// destruction while a caller waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "callcontrol/queues/PkrQueue.h"
#include "testsupport/WaitUntil.h"

namespace callcontrol {
namespace {

using namespace std::chrono_literals;

// Consecutive values make a lost, repeated or misplaced byte visible: Bytes(3, 30) is 30, 31, 32.
// Past 255 they go on at 0.
std::vector<uint8_t> Bytes(int n, uint8_t first) {
  std::vector<uint8_t> bytes(static_cast<size_t>(n));
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

TEST(PkrQueue, WritesWholeBlocksOrNothingAndReadsExactLengths) {
  TPKR_Queue queue(10);
  auto seven = Bytes(7, 1), four = Bytes(4, 20), three = Bytes(3, 30);
  ASSERT_EQ(queue.Write(seven.data(), 7), PKR_S_OK);
  // Three bytes are free, so a block of four is refused outright; the count of 7 below shows that
  // no part of it was stored.
  EXPECT_EQ(queue.Write(four.data(), 4), PKR_E_FAIL);
  EXPECT_EQ(queue.Count(), 7);
  EXPECT_EQ(queue.FreeSpace(), 3);
  ASSERT_EQ(queue.Write(three.data(), 3), PKR_S_OK);
  EXPECT_EQ(queue.FreeSpace(), 0);

  std::vector<uint8_t> out(10);
  // Leaves one byte of the first block, 7, ahead of the second block's 30, 31, 32. The read of
  // four further down then spans both blocks, because the queue keeps bytes and no block
  // boundaries.
  ASSERT_EQ(queue.Read(out.data(), 6), 6);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 6), Bytes(6, 1));
  // Four queued: a read of five takes nothing.
  EXPECT_EQ(queue.Read(out.data(), 5), -1);
  EXPECT_EQ(queue.Count(), 4);
  ASSERT_EQ(queue.Read(out.data(), 4), 4);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), (std::vector<uint8_t>{7, 30, 31, 32}));

  // Bad arguments fail without changing anything; Clear empties.
  EXPECT_EQ(queue.Write(nullptr, 3), PKR_E_FAIL);
  EXPECT_EQ(queue.Write(three.data(), 0), PKR_E_FAIL);
  EXPECT_EQ(queue.Write(three.data(), -1), PKR_E_FAIL);
  EXPECT_EQ(queue.Read(nullptr, 1), -1);
  EXPECT_EQ(queue.Read(out.data(), 0), -1);
  // Gives Clear something to drop, so the zero count after it is not just the state the reads
  // left.
  ASSERT_EQ(queue.Write(three.data(), 3), PKR_S_OK);
  queue.Clear();
  EXPECT_EQ(queue.Count(), 0);
  EXPECT_EQ(queue.FreeSpace(), 10);
  EXPECT_EQ(queue.Read(out.data(), 1), -1);
}

TEST(PkrQueue, BlockCrossingTheEndWrapsToTheStart) {
  TPKR_Queue queue(10);
  std::vector<uint8_t> out(10);
  auto eight = Bytes(8, 0);
  // Writing eight bytes and taking them all out leaves the queue empty with its positions at 8,
  // two short of the end.
  ASSERT_EQ(queue.Write(eight.data(), 8), PKR_S_OK);
  ASSERT_EQ(queue.Read(out.data(), 8), 8);
  // Write position 8: two bytes at the end, four at the start, then the write position is 4.
  auto six = Bytes(6, 100);
  ASSERT_EQ(queue.Write(six.data(), 6), PKR_S_OK);
  auto four = Bytes(4, 200);
  // These four go to positions 4 to 7 and bring the write position back to 8, where the unread
  // data also starts. Equal positions mean a full queue here and meant an empty one before the six
  // were written, so the free space cannot be told from the positions alone.
  ASSERT_EQ(queue.Write(four.data(), 4), PKR_S_OK);
  EXPECT_EQ(queue.FreeSpace(), 0);
  ASSERT_EQ(queue.Read(out.data(), 10), 10);
  EXPECT_EQ(out, (std::vector<uint8_t>{100, 101, 102, 103, 104, 105, 200, 201, 202, 203}));
}

// Random reads and writes run against a deque that follows the same rules: a write needs room for
// its whole length within 37 bytes, a read needs its whole length queued. The fixed seed repeats
// the same sequence on each run, and the step number in a failure message finds the operation.
TEST(PkrQueue, MatchesAPlainQueueOverManyMixedOperations) {
  TPKR_Queue queue(37);
  std::deque<uint8_t> model;
  std::mt19937 random(7);
  uint8_t next = 0;
  for (int step = 0; step < 5000; ++step) {
    // Lengths run from 1 to 20, so two blocks may or may not fit together in 37 bytes, and both
    // outcomes occur for writes and for reads.
    int length = static_cast<int>(random() % 20) + 1;
    if (random() % 2) {
      std::vector<uint8_t> block(static_cast<size_t>(length));
      for (auto& b : block) b = next++;
      bool fits = static_cast<int>(model.size()) + length <= 37;
      ASSERT_EQ(queue.Write(block.data(), length), fits ? PKR_S_OK : PKR_E_FAIL) << step;
      // A refused block gives its values back, so the accepted bytes stay one unbroken sequence
      // modulo 256. With next at 250, a refused block of ten moves it to 4, and taking ten off in
      // uint8_t returns it to 250.
      if (fits) model.insert(model.end(), block.begin(), block.end());
      else next = static_cast<uint8_t>(next - length);
    } else {
      std::vector<uint8_t> block(static_cast<size_t>(length));
      bool enough = static_cast<int>(model.size()) >= length;
      ASSERT_EQ(queue.Read(block.data(), length), enough ? length : -1) << step;
      if (enough) {
        ASSERT_TRUE(std::equal(block.begin(), block.end(), model.begin())) << step;
        model.erase(model.begin(), model.begin() + length);
      }
    }
    ASSERT_EQ(queue.Count(), static_cast<int32_t>(model.size()));
  }
}

TEST(PkrQueue, WaitingVariantsTakeWhatAnotherThreadProvides) {
  TPKR_Queue queue(8);
  Event abort(true, false);
  // The reader may arrive before or after the write below; it must get the six bytes either way. A
  // failed read returns an empty vector, which the comparison with six then reports.
  auto reader = std::async(std::launch::async, [&] {
    std::vector<uint8_t> out(6);
    int32_t got = queue.ReadWait(out.data(), 6, abort.Handle(), -1);
    return got == 6 ? out : std::vector<uint8_t>{};
  });
  auto six = Bytes(6, 50);
  ASSERT_EQ(queue.WriteWait(six.data(), 6, nullptr, -1), PKR_S_OK);
  ASSERT_EQ(reader.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(reader.get(), six);

  // A writer waits for room that a reader makes.
  ASSERT_EQ(queue.Write(six.data(), 6), PKR_S_OK);
  // Six of eight bytes are taken, so this block has no room until the read below removes the first
  // six. If that read comes first, the writer succeeds without waiting and the result is the same.
  auto writer = std::async(std::launch::async, [&] { return queue.WriteWait(six.data(), 6, abort.Handle(), -1); });
  std::vector<uint8_t> out(6);
  ASSERT_TRUE(testsupport::waitUntil([&] { return queue.Read(out.data(), 6) == 6; }));
  ASSERT_EQ(writer.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(writer.get(), PKR_S_OK);
  EXPECT_EQ(queue.Count(), 6);
}

TEST(PkrQueue, WaitingVariantsFailOnTimeOutAbortAndBadArguments) {
  TPKR_Queue queue(4);
  auto four = Bytes(4, 0);
  ASSERT_EQ(queue.Write(four.data(), 4), PKR_S_OK);
  // Full queue, time-out 0: one try, no wait.
  EXPECT_EQ(queue.WriteWait(four.data(), 1, nullptr, 0), PKR_E_FAIL);
  // A short time-out ends the wait.
  EXPECT_EQ(queue.WriteWait(four.data(), 1, nullptr, 150), PKR_E_FAIL);
  std::vector<uint8_t> out(8);
  // Eight bytes can never be queued at once in a queue of four, so only the time-out, or later the
  // abort, can end this read.
  EXPECT_EQ(queue.ReadWait(out.data(), 8, nullptr, 0), -1);
  EXPECT_EQ(queue.ReadWait(out.data(), 8, nullptr, 150), -1);
  EXPECT_EQ(queue.ReadWait(nullptr, 1, nullptr, 0), -1);
  EXPECT_EQ(queue.ReadWait(out.data(), 0, nullptr, 0), -1);
  EXPECT_EQ(queue.WriteWait(nullptr, 1, nullptr, 0), PKR_E_FAIL);
  EXPECT_EQ(queue.WriteWait(four.data(), 0, nullptr, 0), PKR_E_FAIL);

  // Signalling the caller's event ends waits that would otherwise last a minute.
  Event abort(true, false);
  auto reader = std::async(std::launch::async, [&] { return queue.ReadWait(out.data(), 8, abort.Handle(), -1); });
  // Neither thread can help the other: the reader wants more than the four bytes present and so
  // takes nothing, and the full queue has no room for two more. The count therefore still has to
  // be 4 at the end.
  auto writer = std::async(std::launch::async, [&] { return queue.WriteWait(four.data(), 2, abort.Handle(), -1); });
  // One Set has to end both waits, including that of a thread that has not started waiting yet,
  // since nothing here checks that they have.
  abort.Set();
  ASSERT_EQ(reader.wait_for(20s), std::future_status::ready);
  ASSERT_EQ(writer.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(reader.get(), -1);
  EXPECT_EQ(writer.get(), PKR_E_FAIL);
  EXPECT_EQ(queue.Count(), 4);
}

// Tells how many threads have been through a wait step.
class ObservedQueue : public TPKR_Queue {
 public:
  using TPKR_Queue::TPKR_Queue;
  // Waiting callers run the TimedOut override, which uses lock_ and threads_. They must be out
  // before these members are destroyed, which the base destructor would be too late for.
  ~ObservedQueue() override { Shutdown(); }
  size_t waiters() {
    std::lock_guard<std::mutex> guard(lock_);
    return threads_.size();
  }

 protected:
  bool TimedOut(int32_t TimeoutMs, uint32_t StartTick) override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      // A set of thread ids counts a thread once however often its wait loop comes by here, so
      // waiters() == 2 means two different threads.
      threads_.insert(std::this_thread::get_id());
    }
    return TPKR_Queue::TimedOut(TimeoutMs, StartTick);
  }

 private:
  std::mutex lock_;
  std::set<std::thread::id> threads_;
};

TEST(PkrQueue, DestroyingTheQueueEndsCallersWaitingInside) {
  for (int round = 0; round < 3; ++round) {
    auto queue = std::make_unique<ObservedQueue>(4);
    auto four = Bytes(4, 0);
    ASSERT_EQ(queue->Write(four.data(), 4), PKR_S_OK);
    std::atomic<int32_t> readResult{0}, writeResult{0};
    // Each thread takes the raw pointer by value because queue.reset() changes the unique_ptr
    // itself while they run.
    std::thread reader([&, q = queue.get()] {
      std::vector<uint8_t> out(8);
      readResult = q->ReadWait(out.data(), 8, nullptr, -1);
    });
    std::thread writer([&, q = queue.get()] { writeResult = q->WriteWait(four.data(), 3, nullptr, -1); });
    // Destruction may start only once both threads are inside their waits; a thread that came
    // later would call into a queue already gone.
    ASSERT_TRUE(testsupport::waitUntil([&] { return queue->waiters() == 2; }, 20s));
    queue.reset();  // must wait for both to leave before the buffer goes
    reader.join();
    writer.join();
    EXPECT_EQ(readResult.load(), -1);
    EXPECT_EQ(writeResult.load(), PKR_E_FAIL);
  }
}

// A descendant's look at the time that throws ends the wait with the exception, and the caller is counted out all
// the same: the queue's end, which waits for callers inside, does not wait for it.
class ThrowingClockQueue : public TPKR_Queue {
 public:
  using TPKR_Queue::TPKR_Queue;
  // Shutdown has to run here, while the override still exists, as in ObservedQueue.
  ~ThrowingClockQueue() override { Shutdown(); }

 protected:
  bool TimedOut(int32_t, uint32_t) override { throw std::runtime_error("the clock failed"); }
};

TEST(PkrQueue, AWaitThatThrowsCountsItsCallerOut) {
  auto queue = std::make_shared<ThrowingClockQueue>(4);
  std::vector<uint8_t> out(4);
  // The empty queue makes the first try fail, which leads the call on to TimedOut; the four bytes
  // written below do the same for WriteWait by leaving no room.
  EXPECT_THROW(queue->ReadWait(out.data(), 4, nullptr, 1000), std::runtime_error);
  auto four = Bytes(4, 0);
  ASSERT_EQ(queue->Write(four.data(), 4), PKR_S_OK);
  EXPECT_THROW(queue->WriteWait(four.data(), 4, nullptr, 1000), std::runtime_error);
  // A caller still counted as inside would keep Shutdown waiting, so it runs on another thread
  // where a hang can be noticed. The lambda's own shared_ptr keeps the queue alive for that
  // thread.
  EXPECT_TRUE(testsupport::endsOnAnotherThread([queue]() mutable { queue->Shutdown(); }));
}

TEST(PkrQueue, ClosedQueueRefusesToWait) {
  TPKR_Queue queue(4);
  queue.Close();
  std::vector<uint8_t> out(4);
  EXPECT_EQ(queue.ReadWait(out.data(), 4, nullptr, -1), -1);
  auto two = Bytes(2, 0);
  // Room is there: the first try still succeeds.
  EXPECT_EQ(queue.WriteWait(two.data(), 2, nullptr, -1), PKR_S_OK);
  // Two of the four bytes are taken, so this block would have to wait for room, and a closed queue
  // fails it instead.
  EXPECT_EQ(queue.WriteWait(out.data(), 4, nullptr, -1), PKR_E_FAIL);
}

}  // namespace
}  // namespace callcontrol
