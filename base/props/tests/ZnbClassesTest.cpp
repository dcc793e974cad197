/*
 * Tests reference counting, the list with a timed lock, and the helpers for elapsed time, password
 * scrambling and temporary files. Lifetimes are followed through a counter owned by the test,
 * which can still be read after the object is gone. Where threads take part, promises and joins
 * fix the order, so the plain counters and the captured log lines are read only after the other
 * thread's work is done.
 */
#include "base/props/ZnbClasses.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/DateTime.h"
#include "base/Fields.h"
#include "base/TextHelpers.h"
#include "base/log/LogHook.h"
#include "base/props/ZnbConst.h"
#include "base/props/tests/LogCapture.h"
#include "testsupport/TestEnvironment.h"

namespace {

using namespace base;

using proptest::lines;

class ZnbClassesTest : public proptest::LogCaptureTest {};

struct Counted : TZNB_Object {
  explicit Counted(int& alive) : alive(alive) { ++alive; }
  ~Counted() override { --alive; }
  int& alive;
};

TEST_F(ZnbClassesTest, TheLastReleaseDestroysAnObjectAndAnUnreferencedOneIsFreedByItsOwner) {
  int alive = 0;
  auto* shared = new Counted(alive);
  EXPECT_EQ(shared->RefCount(), 0);
  // The last Release deletes through this base pointer; the virtual destructor is what makes
  // ~Counted run.
  TZNB_RefCounted* asInterface = shared;
  EXPECT_EQ(asInterface->AddRef(), 1);
  EXPECT_EQ(asInterface->AddRef(), 2);
  EXPECT_EQ(asInterface->Release(), 1);
  EXPECT_EQ(alive, 1);
  EXPECT_EQ(asInterface->Release(), 0);
  EXPECT_EQ(alive, 0);

  auto* plain = new Counted(alive);
  delete plain;
  EXPECT_EQ(alive, 0);
}

struct Spinner : TZNB_Thread {
  explicit Spinner(int& alive) : TZNB_Thread(false), alive(alive) { ++alive; }
  ~Spinner() override {
    // Stop comes first, while the Spinner part still exists; in a base destructor the Execute
    // override would already be gone.
    Stop();
    --alive;
  }
  void Execute() override {
    while (!Terminated()) platform::MsgWaitForMultipleObjects(0, nullptr, false, 5, platform::QS_ALLINPUT);
  }
  int& alive;
};

TEST_F(ZnbClassesTest, AReferenceCountedThreadIsStoppedAndFreedByTheLastRelease) {
  int alive = 0;
  auto* thread = new Spinner(alive);
  // Called on the finished object, when a virtual call reaches Spinner's Execute.
  thread->AfterConstruction();
  EXPECT_TRUE(thread->Started());
  thread->AddRef();
  // The destructor runs on this helper thread, and the join makes its change to the counter
  // visible below.
  std::thread([thread] { thread->Release(); }).join();
  EXPECT_EQ(alive, 0);
}

TEST_F(ZnbClassesTest, ReferencesDroppedOnManyThreadsDestroyOnce) {
  int alive = 0;
  auto* shared = new Counted(alive);
  constexpr int kThreads = 8, kRefs = 1000;
  // All 8000 references are taken before a thread starts; otherwise the count could reach 0 while
  // other threads still use the object.
  for (int i = 0; i < kThreads * kRefs; ++i) shared->AddRef();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([shared] {
      for (int i = 0; i < kRefs; ++i) shared->Release();
    });
  for (auto& t : threads) t.join();
  // A second destruction would leave -1 here.
  EXPECT_EQ(alive, 0);
}

TEST_F(ZnbClassesTest, LockListWithTimeOutAgainstAHolderGivesNothingAndLeavesTheHoldersLock) {
  TZNB_ThreadList<int> list("Ops");
  EXPECT_EQ(list.Lock().Name(), "Ops");
  std::promise<void> held, release;
  std::thread holder([&] {
    list.LockList(0)->push_back(nullptr);
    // Signalled only once the lock is taken, so the timed attempts below are sure to meet a
    // holder.
    held.set_value();
    release.get_future().wait();
    list.UnlockList();
  });
  held.get_future().wait();

  EXPECT_EQ(list.LockList(20), nullptr);
  list.UnlockList();  // the caller's usual pairing: refused, the holder keeps its lock
  // Had the refused unlock freed the holder's lock, this attempt would return the list.
  EXPECT_EQ(list.LockList(20), nullptr);
  // Time-out, refused unlock, time-out, in that order.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].level, 1);
  EXPECT_EQ(lines[0].module, "ZNB_Classes");
  EXPECT_EQ(GetTabField(lines[0].text, 2), "LOCK_LIST");
  EXPECT_EQ(GetTabField(lines[1].text, 1), "EXCEPTION");
  EXPECT_EQ(GetTabField(lines[1].text, 2), "UNLOCK_LIST");
  EXPECT_EQ(GetTabField(lines[1].text, 0).rfind("TZNB_ThreadList: ", 0), 0u);

  release.set_value();
  holder.join();
  std::vector<int*>* items = list.LockList(0);
  ASSERT_NE(items, nullptr);
  EXPECT_EQ(items->size(), 1u);
  list.UnlockList();
}

TEST_F(ZnbClassesTest, SecondsElapsedCountsWholeSeconds) {
  // Two seconds before midnight, so the later times fall on the next day.
  TDateTime t = EncodeDateTime(2026, 12, 13, 23, 59, 58, 0);
  auto at = [t](double seconds) { return t + seconds / SecsPerDay; };
  EXPECT_FALSE(SecondsElapsed(5, t, at(5.5)));
  EXPECT_FALSE(SecondsElapsed(5, t, at(5.999)));
  // Exactly 6000 ms makes 6 whole seconds, which is more than 5, while 5999 ms makes only 5.
  // Rounding to the millisecond keeps a tiny error in the day fraction from turning 6.0 into 5.
  EXPECT_TRUE(SecondsElapsed(5, t, at(6.0)));
  EXPECT_TRUE(SecondsElapsed(5, t, at(6.5)));
  EXPECT_FALSE(SecondsElapsed(0, t, t));
  EXPECT_TRUE(SecondsElapsed(0, t, at(1)));
  EXPECT_FALSE(SecondsElapsed(10, Now()));
  // A time in the future has not elapsed, however far ahead it lies.
  EXPECT_FALSE(SecondsElapsed(5, at(6.5), t));
  EXPECT_FALSE(SecondsElapsed(0, at(3600), t));
}

// What the server side does with a scrambled password: the inverse of the scrambler.
std::string Unscramble(const std::string& hex, const std::string& key) {
  std::string bytes = HexToStr(hex);
  for (size_t i = 0; i < bytes.size(); ++i) {
    uint8_t k = key.empty() ? 0 : static_cast<uint8_t>(key[i % key.size()]);
    // XOR with the same key byte and position byte undoes itself. The position part wraps at a
    // byte: index 24 gives 258, hence 2.
    bytes[i] = static_cast<char>(static_cast<uint8_t>(bytes[i]) ^ k ^ static_cast<uint8_t>(i * 7 + 0x5A));
  }
  return bytes;
}

TEST_F(ZnbClassesTest, ScrambledPasswordIsUpperCaseHexThatTheServerCanRead) {
  EXPECT_EQ(ScrambleToHex(""), "");
  // Twelve bytes, including two above 127 and a control byte, give 24 hex digits.
  const std::string password = "pa55 w\xC3\xB6rd;\x01";
  std::string hex = ScrambleToHex(password);
  EXPECT_EQ(hex.size(), 2 * password.size());
  EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(hex.find(StrToHex(password)), std::string::npos);
  EXPECT_EQ(Unscramble(hex, ScrambleKey()), password);

  std::string defaultKey = ScrambleKey();
  SetScrambleKey("site key");
  // With this key the first byte is 0x70 ^ 0x73 ^ 0x5A = 0x59, written "59". The key has 8 bytes,
  // so it starts over at the ninth byte of the password.
  std::string other = ScrambleToHex(password);
  // The key is shared by the whole process; it is put back so that later tests see the default.
  SetScrambleKey(defaultKey);
  EXPECT_NE(other, hex);
  EXPECT_EQ(Unscramble(other, "site key"), password);
}

TEST_F(ZnbClassesTest, ListedTemporaryFilesAreDeleted) {
  testsupport::TestEnvironment env;
  DeleteTempFiles();  // nothing listed: nothing happens
  std::string a = env.writeFile("a.tmp", "x");
  std::string b = env.writeFile("b.tmp", "y");
  // Never listed, so it must outlive the deletion.
  std::string kept = env.writeFile("kept.tmp", "z");
  AddTempFileName(a);
  AddTempFileName(b);
  AddTempFileName(env.root() + "/gone.tmp");  // already missing: no error
  DeleteTempFiles();
  EXPECT_EQ(::access(a.c_str(), F_OK), -1);
  EXPECT_EQ(::access(b.c_str(), F_OK), -1);
  EXPECT_EQ(::access(kept.c_str(), F_OK), 0);
  EXPECT_TRUE(lines.empty());

  std::string folder = env.makeDir("folder");
  AddTempFileName(folder + "/");
  env.writeFile("folder/inside", "");
  DeleteTempFiles();  // a folder that is not empty cannot go: logged, the list is emptied anyway
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].module, "ZNB_Const");
  EXPECT_EQ(GetTabFields(lines[0].text, 0, 2), "FINALIZE_RESOURCES\tEXCEPTION");
  lines.clear();
  // A second run logs nothing, which shows that the failed name was dropped and is not tried
  // again.
  DeleteTempFiles();
  EXPECT_TRUE(lines.empty());
}

}  // namespace
