// Calls: state changes with their modifier bits, the removed state, state times, and the CallID counter.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "callcontrol/channel/Call.h"

namespace callcontrol {
namespace {

// One row of the table: start brings a fresh call into a state, change is then applied, and
// expected is the complete State word afterwards, flag bits included.
struct StateCase {
  const char* name;
  uint32_t start;  // applied first as a plain state (none when kNoStart)
  uint32_t change;
  uint32_t expected;
};
constexpr uint32_t kNoStart = 0xFFFFFFFF;

TEST(CallState, ModifierBitsAndTheRemovedState) {
  // A value without modifier bits becomes the new state; with ADD or REMOVE it changes only the
  // flags it names. CONNECTED with HOLD_PENDING added reads 0x1007, ANSWERING on top makes 0x5007,
  // and removing HOLD_PENDING from 0x1007 leaves plain CONNECTED.
  const StateCase cases[] = {
      {"plain change", CALL_STATE_ALERTING, CALL_STATE_CONNECTED, CALL_STATE_CONNECTED},
      {"add a flag", CALL_STATE_CONNECTED, CALL_STATE_ADD | CALL_FLAG_HOLD_PENDING, 0x1007},
      {"add keeps other flags", 0x1007, CALL_STATE_ADD | CALL_FLAG_ANSWERING, 0x5007},
      {"remove a flag", 0x1007, CALL_STATE_REMOVE | CALL_FLAG_HOLD_PENDING, CALL_STATE_CONNECTED},
      {"remove an absent flag", CALL_STATE_CONNECTED, CALL_STATE_REMOVE | CALL_FLAG_CONFERENCE, CALL_STATE_CONNECTED},
      {"keep wins over add", CALL_STATE_HELD, CALL_STATE_KEEP | CALL_STATE_ADD | 0x1000, CALL_STATE_HELD},
      {"removed refuses connected", CALL_STATE_REMOVED, CALL_STATE_CONNECTED, CALL_STATE_REMOVED},
      {"removed refuses an added flag", CALL_STATE_REMOVED, CALL_STATE_ADD | 0x1000, CALL_STATE_REMOVED},
      {"removed takes idle", CALL_STATE_REMOVED, CALL_STATE_IDLE, CALL_STATE_IDLE},
  };
  for (const StateCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs its own call, because a call left in REMOVED by one row would refuse the
    // changes of the next.
    TVKR_Call call(nullptr);
    if (c.start != kNoStart) call.SET_CALL_STATE(c.start);
    call.SET_CALL_STATE(c.change);
    EXPECT_EQ(call.State, c.expected);
    EXPECT_EQ(call.IsIdle(), c.expected == CALL_STATE_IDLE);
  }
}

TEST(CallState, DirectionIsFixedByTheFirstChange) {
  TVKR_Call incoming(nullptr), outgoing(nullptr);
  EXPECT_EQ(incoming.Direction, TVKR_Call::DIRECTION_NONE);
  incoming.SET_CALL_STATE(CALL_STATE_OFFERING);
  incoming.SET_CALL_STATE(CALL_STATE_CONNECTED);
  EXPECT_EQ(incoming.Direction, TVKR_Call::DIRECTION_INCOMING);
  outgoing.SET_CALL_STATE(CALL_STATE_SETUP_REQUESTED);
  // OFFERING as the first change would make the call incoming; coming second, it must leave the
  // direction alone.
  outgoing.SET_CALL_STATE(CALL_STATE_OFFERING);
  EXPECT_EQ(outgoing.Direction, TVKR_Call::DIRECTION_OUTGOING);
}

TEST(CallState, StateTimesStampTheirOwnSlotsOnly) {
  TVKR_Call call(nullptr);
  EXPECT_TRUE(call.IsIdle()) << "a new call is idle";
  call.SET_CALL_STATE(CALL_STATE_DIALING);
  // A slot stays 0 until its state is entered, so greater than 0 means stamped.
  EXPECT_GT(call.StateTimes[STATE_TIME_STARTED], 0);
  EXPECT_EQ(call.StateTimes[STATE_TIME_CONNECTED], 0);
  EXPECT_FALSE(call.IsIdle());
  call.SET_CALL_STATE(CALL_STATE_ALERTING);  // no slot of its own
  EXPECT_EQ(call.StateTimes[STATE_TIME_CONNECTED], 0);
  call.SET_CALL_STATE(CALL_STATE_CONNECTED);
  // Not strictly greater, since two changes in quick succession can read the same clock value.
  EXPECT_GE(call.StateTimes[STATE_TIME_CONNECTED], call.StateTimes[STATE_TIME_STARTED]);
  call.SET_CALL_STATE(CALL_STATE_DISCONNECTED);
  call.SET_CALL_STATE(CALL_STATE_REMOVED);
  base::TDateTime removedAt = call.StateTime;
  call.SET_CALL_STATE(CALL_STATE_CONNECTED);  // refused: no stamp
  EXPECT_EQ(call.StateTime, removedAt);
  // REMOVED does not count as idle: the idle slot is filled only when IDLE itself is set.
  EXPECT_EQ(call.StateTimes[STATE_TIME_IDLE], 0);
  call.SET_CALL_STATE(CALL_STATE_IDLE);
  EXPECT_GT(call.StateTimes[STATE_TIME_DISCONNECTED], 0);
  EXPECT_GE(call.StateTimes[STATE_TIME_IDLE], call.StateTimes[STATE_TIME_DISCONNECTED]);
  EXPECT_TRUE(call.IsIdle());
}

TEST(CallIdentity, GuidIsFreshUpperCaseHex) {
  TVKR_Call a(nullptr), b(nullptr);
  // 32 digits are 16 bytes in hex, without braces or hyphens; the GUID lookups compare against
  // this form.
  EXPECT_EQ(a.CallGUID.size(), 32u);
  EXPECT_EQ(a.CallGUID.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_NE(a.CallGUID, b.CallGUID);
  // A call not yet tied to the engine has -1 here, whereas one taken off a channel's list has 0.
  EXPECT_EQ(a.EngineCallId, -1);
  EXPECT_EQ(a.CallID, 0u);
}

TEST(CallIdentity, CallIdsRunOneTo8192AndStartAgain) {
  // The counter belongs to the process and other tests draw from it too, so the first id can be
  // anywhere in the range.
  uint32_t previous = NextCallID();
  ASSERT_GE(previous, 1u);
  ASSERT_LE(previous, 8192u);
  bool wrapped = false;
  // 8200 draws exceed one round of 8192, so the wrap is met wherever the counter stood.
  for (int i = 0; i < 8200; ++i) {
    uint32_t id = NextCallID();
    // After 8192 comes 1, never 0, which stands for no call.
    ASSERT_EQ(id, previous == 8192 ? 1u : previous + 1) << "after " << previous;
    wrapped = wrapped || id == 1;
    previous = id;
  }
  EXPECT_TRUE(wrapped);
}

TEST(CallIdentity, CallIdsFromManyThreadsAreDistinctWithinOneRound) {
  std::vector<std::thread> threads;
  std::mutex lock;
  // A multiset keeps duplicates, which a plain set would silently merge.
  std::multiset<uint32_t> seen;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      std::vector<uint32_t> mine;
      // Four threads draw 2000 ids each, 8000 in all and fewer than the 8192 of a round, so even a
      // wrap midway cannot repeat an id. The lock is taken only after the drawing, so that the
      // threads really compete for the counter.
      for (int i = 0; i < 2000; ++i) mine.push_back(NextCallID());
      std::lock_guard<std::mutex> hold(lock);
      seen.insert(mine.begin(), mine.end());
    });
  }
  for (auto& t : threads) t.join();
  for (uint32_t id : seen) ASSERT_EQ(seen.count(id), 1u) << "CallID " << id << " handed out twice";
}

}  // namespace
}  // namespace callcontrol
