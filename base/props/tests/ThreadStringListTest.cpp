// The thread-safe string list: readers share the lock, a writer excludes them, and errors leave it free.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/Exceptions.h"
#include "base/props/ThreadStringList.h"
#include "testsupport/WaitUntil.h"

using namespace base;

TEST(ThreadStringList, ErrorOfTheInnerListLeavesTheLockFree) {
  TThreadStringList list;
  list.Add("a");
  EXPECT_THROW(list.Get(5), EStringListError);
  EXPECT_THROW(list.Delete(-1), EStringListError);
  list.SetSorted(true);
  EXPECT_THROW(list.Insert(0, "z"), EStringListError);
  // A writer, then a reader, get in afterwards.
  std::thread writer([&] { list.Add("b"); });
  writer.join();
  EXPECT_EQ(list.GetCommaText(), "a,b");
  int index = -1;
  EXPECT_TRUE(list.Find("B", index));
  EXPECT_EQ(index, 1);
}

TEST(ThreadStringList, ReadersShareWhileAWriterWaits) {
  TThreadStringList list;
  list.BeginRead();
  // A second reader gets in while the first holds the lock.
  std::atomic<int> count{-1};
  std::thread reader([&] { count = list.GetCount(); });
  reader.join();
  EXPECT_EQ(count.load(), 0);
  // A writer waits for the reader.
  std::atomic<bool> written{false};
  std::thread writer([&] {
    list.Add("x");
    written = true;
  });
  EXPECT_FALSE(testsupport::waitUntil([&] { return written.load(); }, std::chrono::milliseconds(100)));
  list.EndRead();
  EXPECT_TRUE(testsupport::waitUntil([&] { return written.load(); }, std::chrono::seconds(20)));
  writer.join();
  EXPECT_EQ(list.GetText(), "x\r\n");
}

TEST(ThreadStringList, ConcurrentReadersAndOneWriterSeeWholeEntries) {
  TThreadStringList list;
  constexpr int kEntries = 2000;
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r)
    readers.emplace_back([&] {
      while (!done) {
        int n = list.GetCount();
        if (n > 0 && list.Get(n - 1) != "entry" + std::to_string(n - 1)) ++bad;
        if (list.IndexOf("entry0") > 0) ++bad;
      }
    });
  for (int i = 0; i < kEntries; ++i) list.Add("entry" + std::to_string(i));
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(list.GetCount(), kEntries);
}
