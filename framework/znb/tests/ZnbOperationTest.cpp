#include "framework/znb/ZnbNetOperation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "testsupport/WaitUntil.h"
#include "framework/znb/tests/LogCapture.h"

namespace framework {
namespace {

using testsupport::waitUntil;

TEST(ZnbNetOperationList, IdsWrapKeepPresetsAndSkipIdsInUse) {
  TZNB_NET_OperationList list;
  EXPECT_EQ(list.NEW_OPERATION_ID(), 1);
  list.SetLastID(8191);
  EXPECT_EQ(list.NEW_OPERATION_ID(), 8192);
  EXPECT_EQ(list.NEW_OPERATION_ID(), 1);

  auto* preset = new TZNB_NET_Operation(2, OPERATION_KIND_QUERY);
  auto* fresh = new TZNB_NET_Operation(-1, OPERATION_KIND_QUERY);
  ASSERT_TRUE(list.ADD_OPERATION(preset));
  EXPECT_EQ(preset->OperationID(), 2);
  // Id 2 is held: the next one handed out is 3.
  ASSERT_TRUE(list.ADD_OPERATION(fresh));
  EXPECT_EQ(fresh->OperationID(), 3);
  EXPECT_EQ(fresh->Owner(), &list);
  EXPECT_FALSE(list.ADD_OPERATION(nullptr));

  TZNB_NET_Operation* found = nullptr;
  EXPECT_TRUE(list.FindOperation(3, found));
  EXPECT_EQ(found, fresh);
  EXPECT_FALSE(list.FindOperation(4, found));

  TZNB_NET_Operation stranger(9, OPERATION_KIND_UPLOAD);
  EXPECT_FALSE(list.REMOVE_OPERATION(&stranger));
  EXPECT_EQ(list.Count(), 2u);
  delete fresh;  // leaves the list by itself
  EXPECT_EQ(list.Count(), 1u);
  // `preset` is destroyed with the list.
}

TEST(ZnbNetOperation, StateChangesEventsAndTraces) {
  LogCapture log;
  TZNB_NET_OperationList list;
  std::vector<uint16_t> seen;
  list.SET_ON_OPERATION_STATE_CHANGE([&](TZNB_NET_Operation& op) { seen.push_back(op.State()); });
  auto* op = new TZNB_NET_Operation(-1, OPERATION_KIND_QUERY);
  list.ADD_OPERATION(op);

  op->SET_OPERATION_STATE(OPERATION_STATE_RUNNING);
  EXPECT_EQ(platform::WaitForSingleObject(op->StartedEvent(), 0), platform::WAIT_OBJECT_0);
  op->SET_OPERATION_STATE(OPERATION_STATE_ROWS);
  op->SET_OPERATION_STATE(OPERATION_STATE_ROWS);  // same state: the event again, no second trace
  EXPECT_EQ(log.count("SET_OPERATION_STATE\t00000012"), 1);
  op->SET_OPERATION_STATE(OPERATION_STATE_RESET);
  EXPECT_EQ(platform::WaitForSingleObject(op->StartedEvent(), 0), platform::WAIT_TIMEOUT);
  EXPECT_EQ(platform::WaitForSingleObject(op->CompleteEvent(), 0), platform::WAIT_TIMEOUT);
  op->SET_OPERATION_STATE(OPERATION_STATE_COMPLETED);
  EXPECT_EQ(platform::WaitForSingleObject(op->CompleteEvent(), 0), platform::WAIT_OBJECT_0);
  EXPECT_EQ(seen, (std::vector<uint16_t>{16, 18, 18, 2, 4}));

  // Completed operations are released; the list is then empty.
  list.RELEASE_COMPLETED_OPERATIONS();
  EXPECT_EQ(list.Count(), 0u);
}

TEST(ZnbNetOperation, ThreadRunsAndEnds) {
  TZNB_NET_OperationList list;
  std::mutex lock;
  std::vector<uint16_t> seen;
  list.SET_ON_OPERATION_STATE_CHANGE([&](TZNB_NET_Operation& op) {
    std::lock_guard g(lock);
    seen.push_back(op.State());
  });
  auto op = std::make_unique<TZNB_NET_Operation>(-1, OPERATION_KIND_UPLOAD);
  list.ADD_OPERATION(op.get());
  op->START();
  ASSERT_TRUE(waitUntil([&] { return op->State() == OPERATION_STATE_ENDING; }));
  ASSERT_TRUE(waitUntil([&] { return std::lock_guard(lock), seen.size() == 2; }));
  EXPECT_EQ(seen, (std::vector<uint16_t>{16, 5}));
  // Once ending, state changes and destroy locks are refused.
  op->SET_OPERATION_STATE(OPERATION_STATE_COMPLETED);
  EXPECT_EQ(op->State(), OPERATION_STATE_ENDING);
  EXPECT_FALSE(op->LOCK_DESTROY_OPERATION());
  EXPECT_FALSE(op->LOCK_OPERATION());
}

TEST(ZnbNetOperation, DestroyWaitsForAHandlerAndLaterHandlersBackOff) {
  TZNB_NET_OperationList list;
  auto* op = new TZNB_NET_Operation(-1, OPERATION_KIND_QUERY);
  list.ADD_OPERATION(op);
  const int32_t id = op->OperationID();

  TZNB_NET_Operation* held = nullptr;
  ASSERT_TRUE(list.LockOperation(id, held));  // a handler at work
  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    delete op;
    destroyed = true;
  });
  // The destroyer marks the operation ending and then waits for the handler.
  ASSERT_TRUE(waitUntil([&] { return held->State() == OPERATION_STATE_ENDING; }));
  EXPECT_FALSE(destroyed);
  held->SET_OPERATION_STATE(OPERATION_STATE_COMPLETED);  // refused: ending
  EXPECT_EQ(held->State(), OPERATION_STATE_ENDING);
  // The abort event follows the state (a moment later, on the destroyer's thread).
  EXPECT_EQ(platform::WaitForSingleObject(held->AbortEvent(), 10000), platform::WAIT_OBJECT_0);
  held->UNLOCK_DESTROY_OPERATION();
  destroyer.join();
  EXPECT_TRUE(destroyed);
  // A later handler finds nothing.
  TZNB_NET_Operation* later = nullptr;
  EXPECT_FALSE(list.LockOperation(id, later));
}

// The scoped holds of an operation's state lock, of its destroy lock and of the operation list: an exception thrown
// under each leaves the lock, so another thread takes it at once afterwards (the destroyer, a handler, a reader).
TEST(ZnbNetOperation, AnExceptionUnderAnyOfItsLocksLeavesThemFree) {
  TZNB_NET_OperationList list;
  auto* op = new TZNB_NET_Operation(-1, OPERATION_KIND_QUERY);
  list.ADD_OPERATION(op);
  const int32_t id = op->OperationID();
  const auto throwsUnder = [](auto&& hold) {
    try {
      hold();
    } catch (const std::runtime_error&) {
      return true;
    }
    return false;
  };
  EXPECT_TRUE(throwsUnder([&] {
    if (!op->LOCK_OPERATION()) return;
    TZNB_NET_Operation::StateHeld held(*op);
    throw std::runtime_error("under the state lock");
  }));
  EXPECT_TRUE(throwsUnder([&] {
    TZNB_NET_Operation* found = nullptr;
    ASSERT_TRUE(list.LockOperation(id, found));
    TZNB_NET_Operation::DestroyHeld held(*found);
    throw std::runtime_error("under the destroy lock");
  }));
  EXPECT_TRUE(throwsUnder([&] {
    TZNB_NET_OperationList::Held items(list);
    ASSERT_TRUE(items);
    throw std::runtime_error("under the list's lock");
  }));
  EXPECT_TRUE(testsupport::endsOnAnotherThread([&] {
    if (op->LOCK_OPERATION()) {
      TZNB_NET_Operation::StateHeld held(*op);
    } else {
      ADD_FAILURE() << "the state lock was not free";
    }
    EXPECT_EQ(list.Count(), 1u);
    delete op;  // waits for a handler that holds the destroy lock
  }));
}

TEST(ZnbNetOperation, SendsWithoutAListOrConnection) {
  TZNB_NET_Operation alone(1, OPERATION_KIND_QUERY);
  std::string answer = "x";
  EXPECT_EQ(alone.SEND_STRING("EA14", answer), 0);
  EXPECT_FALSE(alone.POST_STRING("EA20"));
  EXPECT_FALSE(alone.SEND_DATA("abcd", 4));
  TZNB_NET_OperationList list;
  auto* listed = new TZNB_NET_Operation(-1, OPERATION_KIND_QUERY);
  list.ADD_OPERATION(listed);
  EXPECT_EQ(listed->SEND_STRING("EA14", answer), 0);
  EXPECT_EQ(answer, "");
  EXPECT_FALSE(listed->POST_STRING("EA20"));
}

}  // namespace
}  // namespace framework
