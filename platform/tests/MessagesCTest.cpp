/*
 * Drives the C functions that post plain messages and byte records to a window, and checks what
 * its procedure receives. A record arrives as WM_COPYDATA with a ticket in lParam, which
 * TakeCopyData exchanges for the bytes. Posts return 1 when accepted and 0 when refused, and
 * accepted ones reach the procedure once the window's thread pumps.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/Messages.h"
#include "platform/MessagesC.h"

namespace {

using namespace std::chrono_literals;

struct Received {
  platform::UINT msg;
  platform::WPARAM wParam;
  platform::LPARAM lParam;
  // Set only for WM_COPYDATA, so a record with no bytes (set, with "" inside) differs from no
  // record at all.
  std::optional<platform::CopyData> copy;
};

TEST(MessagesCTest, PostsFromAnotherThreadReachTheWindow) {
  std::vector<Received> got;
  platform::HWND window = platform::CreateMessageWindow([&](platform::HWND, platform::UINT msg,
                                                            platform::WPARAM w, platform::LPARAM l) {
    Received r{msg, w, l, std::nullopt};
    if (msg == platform::WM_COPYDATA) r.copy = platform::TakeCopyData(l);
    got.push_back(std::move(r));
    return platform::LRESULT{0};
  });
  ASSERT_NE(window, nullptr);
  std::thread library([&] {
    EXPECT_EQ(quillet_post_message(window, 5120, 0, 0), 1);
    EXPECT_EQ(quillet_post_copydata(window, 7, 1814, "key", 3), 1);
    EXPECT_EQ(quillet_post_copydata(window, 7, 30, nullptr, 0), 1);
  });
  // Joining before pumping works because a post doesn't wait for the procedure. The procedure then
  // runs in PumpUntil on this thread, so got needs no lock.
  library.join();
  ASSERT_TRUE(platform::PumpUntil([&] { return got.size() == 3; }, 5s));
  EXPECT_EQ(got[0].msg, 5120u);
  EXPECT_EQ(got[1].msg, platform::WM_COPYDATA);
  EXPECT_EQ(got[1].wParam, 7u);
  ASSERT_TRUE(got[1].copy.has_value());
  EXPECT_EQ(got[1].copy->dwData, 1814u);
  EXPECT_EQ(got[1].copy->bytes, "key");
  ASSERT_TRUE(got[2].copy.has_value());
  EXPECT_EQ(got[2].copy->bytes, "");
  EXPECT_FALSE(platform::TakeCopyData(got[1].lParam).has_value());  // a ticket is good once
  EXPECT_FALSE(platform::TakeCopyData(12345678).has_value());       // and made-up ones never
  platform::DestroyWindow(window);
}

TEST(MessagesCTest, BadInputIsRefused) {
  platform::HWND window = platform::CreateMessageWindow(
      [](platform::HWND, platform::UINT, platform::WPARAM, platform::LPARAM) { return platform::LRESULT{0}; });
  std::string big(platform::kCopyDataMaxSize + 1, 'x');
  EXPECT_EQ(quillet_post_copydata(window, 0, 1, big.data(), big.size()), 0);
  // A null pointer is refused only with a length: the test above posts null with length 0 and gets
  // an empty record.
  EXPECT_EQ(quillet_post_copydata(window, 0, 1, nullptr, 5), 0);
  EXPECT_EQ(quillet_post_message(nullptr, 5120, 0, 0), 0);
  EXPECT_EQ(quillet_post_message(reinterpret_cast<void*>(0x7777), 5120, 0, 0), 0);
  // Records nobody takes are capped.
  int queued = 0;
  // Runs one time more than the cap without pumping, so the sum equals the cap only if exactly one
  // post is refused.
  for (size_t i = 0; i <= platform::kCopyDataMaxPending; ++i) queued += quillet_post_copydata(window, 0, 1, "k", 1);
  EXPECT_EQ(queued, static_cast<int>(platform::kCopyDataMaxPending));
  platform::DestroyWindow(window);
  EXPECT_EQ(quillet_post_message(window, 5120, 0, 0), 0);  // stale handle
  EXPECT_EQ(quillet_post_copydata(window, 0, 1, "k", 1), 0);
  // The records of the window that went no longer count against the cap.
  platform::HWND next = platform::CreateMessageWindow(
      [](platform::HWND, platform::UINT, platform::WPARAM, platform::LPARAM) { return platform::LRESULT{0}; });
  // Needs a new window, because the destroyed one refuses posts anyway and would hide whether the
  // cap has room again.
  EXPECT_EQ(quillet_post_copydata(next, 0, 1, "k", 1), 1);
  platform::DestroyWindow(next);
}

}  // namespace
