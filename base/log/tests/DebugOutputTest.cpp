/*
 * Checks the debug output byte for byte as a viewer gets it. A ViewerReceiver plays the viewer of
 * one class, the test sends through the log hook, DebugPrint, PrintLine or a stream, and Receive
 * hands back one datagram. The expected datagrams start with \x01 and end with a NUL, with CR LF
 * before the NUL except for the stream. The receiver has to exist before the send, because a text
 * sent without one is lost.
 */
#include "base/log/DebugOutput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include <sys/stat.h>

#include "base/log/LogHook.h"
#include "base/log/tests/ViewerReceiver.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/WaitUntil.h"

using namespace std::string_literals;

namespace {

using namespace base;

class DebugOutputTest : public ::testing::Test {
 protected:
  testsupport::TestEnvironment env_;
};

TEST_F(DebugOutputTest, LogHandlerSendsModuleAndTextToBothViewers) {
  ViewerReceiver first(debugout::kViewerClass);
  ViewerReceiver second(debugout::kViewerClass2);
  EXPECT_EQ(DebugLogHook(5, "TMod", "line", 9), -1);
  // Module and text are joined without a separator, and neither level 5 nor flags 9 shows up. The
  // s suffix keeps the NUL in the comparison.
  EXPECT_EQ(first.Receive(), "\x01TModline\r\n\0"s);
  EXPECT_EQ(second.Receive(), "\x01TModline\r\n\0"s);
}

TEST_F(DebugOutputTest, PrintRendersValuesWithoutSeparatorAndCutsTo125CharactersAndCrLf) {
  ViewerReceiver viewer(debugout::kViewerClass);
  DebugPrint(12, "ab", true);
  // The literal is split because a hex escape would otherwise swallow "12ab" as further digits.
  // The bool comes out as "?1".
  EXPECT_EQ(viewer.Receive(), "\x01" "12ab?1\r\n\0"s);

  int64_t big = -5000000000;
  std::string text = "t";
  std::u16string wide = u"w\u00e9";
  const char* none = nullptr;
  tCObject object;
  const char16_t* widePointer = u"q";
  // The null const char* adds nothing. From 1.5 on, each argument gives a "?" and a number instead
  // of its value: ?3 for the double, ?5 for both &big and nullptr.
  DebugPrint(big, 'c', text, std::string_view("v"), wide, none, 1.5, &big, &object, u'x', widePointer, nullptr);
  EXPECT_EQ(viewer.Receive(), "\x01-5000000000ctvw\xC3\xA9?3?5?7?9?10?5\r\n\0"s);

  DebugPrint(std::string(300, 'x'));
  EXPECT_EQ(viewer.Receive(), "\x01"s + std::string(125, 'x') + "\r\n\0"s);
}

// The sends below would block for good on a blocking socket: the receiver never reads, so its queue fills
// after a few datagrams. They run on a helper thread so that a fault fails the test instead of hanging it.
TEST_F(DebugOutputTest, SendsNeverBlockWithoutAViewerOrWithOneThatDoesNotRead) {
  std::atomic<bool> done{false};
  std::thread sender([&] {
    for (int i = 0; i < 2000; ++i) debugout::PrintLine("nobody listens");
    done = true;
  });
  std::unique_ptr<ViewerReceiver> stuck;
  ASSERT_TRUE(testsupport::waitUntil([&] { return done.load(); }, std::chrono::seconds(60)));
  sender.join();

  stuck = std::make_unique<ViewerReceiver>(debugout::kViewerClass);
  // Reset before the thread starts, or the wait below would see the true left by the first round.
  done = false;
  std::thread filler([&] {
    for (int i = 0; i < 2000; ++i) debugout::PrintLine("never read");
    done = true;
  });
  bool finished = testsupport::waitUntil([&] { return done.load(); }, std::chrono::seconds(60));
  stuck.reset();  // a blocked sender would now fail and return
  filler.join();
  EXPECT_TRUE(finished);
}

TEST_F(DebugOutputTest, AViewerStartedLaterGetsTheNextText) {
  debugout::PrintLine("before");
  ViewerReceiver viewer(debugout::kViewerClass);
  debugout::PrintLine("after");
  EXPECT_EQ(viewer.Receive(), "\x01" "after\r\n\0"s);
}

TEST_F(DebugOutputTest, OutputDeviceSendsEachFlushAndEvery128CharactersToTheFirstViewer) {
  ViewerReceiver viewer(debugout::kViewerClass);
  ViewerReceiver second(debugout::kViewerClass2);
  std::ostream out(nullptr);
  auto device = AssignDebugOutput(out);
  // The first 128 characters go out as soon as the buffer is full; the other two wait and leave
  // with "bc" as "aabc".
  out << std::string(130, 'a');
  out << "bc" << std::flush;
  out << std::flush;  // an empty buffer sends nothing
  out << "z" << std::flush;
  EXPECT_EQ(viewer.Receive(), "\x01"s + std::string(128, 'a') + "\0"s);
  EXPECT_EQ(viewer.Receive(), "\x01" "aabc\0"s);
  EXPECT_EQ(viewer.Receive(), "\x01z\0"s);
  EXPECT_EQ(second.Receive(200), std::nullopt);
}

TEST_F(DebugOutputTest, AFolderOfAnotherOwnerOrOpenToOthersGetsNothing) {
  ViewerReceiver viewer(debugout::kViewerClass);
  ASSERT_EQ(::chmod(debugout::ViewerFolder().c_str(), 0777), 0);
  // Dropped although the viewer is listening. "kept" arrives once the mode is 0700 again, so the
  // refusal does not outlast the open folder.
  debugout::PrintLine("leak");
  ASSERT_EQ(::chmod(debugout::ViewerFolder().c_str(), 0700), 0);
  debugout::PrintLine("kept");
  EXPECT_EQ(viewer.Receive(), "\x01kept\r\n\0"s);
}

}  // namespace
