/*
 * Runs tNetTestThread against servers on loopback and judges it by its output text, AllPassed and
 * the number of UDP sends. NetTestRun owns the thread and gathers its output by polling, since
 * TakeOutput hands over each piece of text once. A test that wants a whole run calls RunToEnd; one
 * that acts in the middle calls Start, does its part and then calls Collect. The waits in kFast
 * keep silent servers cheap, and the time limits checked here rest on them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "app/nettest/NetTestTexts.h"
#include "app/nettest/NetTestThread.h"
#include "testsupport/FreePort.h"
#include "testsupport/Kamailio.h"
#include "testsupport/NetEchoDouble.h"
#include "testsupport/TempFolder.h"
#include "testsupport/WaitUntil.h"
#include "testsupport/WebServiceDouble.h"

namespace {

using testsupport::UdpEchoDouble;

// In member order: 5 ms between looks for a start, 150 ms per UDP try, 2 s for a TCP connect and 5
// s for the HTTP request. A silent UDP port therefore costs three tries, about 450 ms.
const app::TNetTestTimings kFast{5, 150, 2000, 5000};

struct NetTestRun {
  std::unique_ptr<app::tNetTestThread> thread;
  // Grows from run to run until a test clears it.
  std::string output;

  NetTestRun(app::TNetTestSettings settings, bool slovenian = false)
      : thread(std::make_unique<app::tNetTestThread>(std::move(settings), app::NetTestTexts(slovenian), kFast)) {}

  // Starts a run and collects its output until it ends.
  void RunToEnd() {
    thread->Start();
    Collect();
  }
  // Collects the output until the run in progress ends.
  void Collect() {
    // The text is taken before Running is asked, so what the worker writes between the two calls
    // is still in its buffer when the loop ends.
    EXPECT_TRUE(testsupport::waitUntil([&] {
      output += thread->TakeOutput();
      return !thread->Running();
    }, std::chrono::seconds(30)));
    // Fetches that rest, which includes the run's closing lines if they came after the last look.
    output += thread->TakeOutput();
  }
  // Searches everything collected so far, so it proves that a text is there but not where; tests
  // that care about the order use positions.
  bool Has(const std::string& text) const { return output.find(text) != std::string::npos; }
};

std::string Port(int port) { return std::to_string(port); }

TEST(NetTestThreadTest, AllPassOnLoopbackEndsWithSuccessText) {
  testsupport::WebServiceDouble web([](const testsupport::WebRequest&) { return testsupport::WebReply::Ok("ok"); });
  UdpEchoDouble echo(UdpEchoDouble::Manner::Echo);
  testsupport::TcpListenerDouble listener;
  NetTestRun run({"http://127.0.0.1:" + Port(web.port()) + "/", "127.0.0.1",
                  Port(echo.port()) + " SIP 1, " + Port(echo.port()) + " RTP 1",
                  "127.0.0.1:" + Port(listener.port()) + " ZRX", ""});
  run.RunToEnd();
  EXPECT_TRUE(run.thread->AllPassed());
  // Each result names where it looked.
  for (const std::string& text :
       {std::string("Starting tests ("), std::string("Test #1: Login server"), std::string("Test #2: SIP 1"),
        std::string("Test #3: RTP 1"), std::string("Test #4: ZRX"),
        "connected successfully to Login server at http://127.0.0.1:" + Port(web.port()) + "/ in ",
        "connected successfully to SIP 1 at 127.0.0.1:" + Port(echo.port()) + " in ",
        "connected successfully to ZRX at 127.0.0.1:" + Port(listener.port()) + " in ", std::string("Done ("),
        std::string("All tests completed successfully.")})
    EXPECT_TRUE(run.Has(text)) << text << "\n" << run.output;
  EXPECT_FALSE(run.Has("FAILED")) << run.output;
  EXPECT_FALSE(run.Has("behind NAT")) << run.output;  // the echo names our own loopback address
  // Both UDP entries use the same echo port, and each gets its echo on the first try.
  EXPECT_EQ(run.thread->UdpTries(), 2);
}

// Three kinds of failure in one run: an HTTP status of 500, a UDP port that never echoes and a TCP
// port without a listener. That all three are reported shows that a failed test does not stop
// those after it.
TEST(NetTestThreadTest, FailuresAreReportedPerTest) {
  testsupport::WebServiceDouble web(
      [](const testsupport::WebRequest&) { return testsupport::WebReply::Status(500, "no"); });
  UdpEchoDouble silent(UdpEchoDouble::Manner::Silent);
  // A port that was just found free, so a connect to it should meet no listener.
  int closed = testsupport::FreeUdpTcpPort();
  NetTestRun run({"http://127.0.0.1:" + Port(web.port()) + "/", "127.0.0.1", Port(silent.port()) + " SIP 1",
                  "127.0.0.1:" + Port(closed) + " WEB", ""});
  run.RunToEnd();
  EXPECT_FALSE(run.thread->AllPassed());
  EXPECT_TRUE(run.Has("FAILED; could not connect to Login server at http://127.0.0.1:" + Port(web.port()) + "/ ("))
      << run.output;
  EXPECT_TRUE(run.Has("FAILED; could not connect to SIP 1 at 127.0.0.1:" + Port(silent.port()) + " (")) << run.output;
  EXPECT_TRUE(run.Has("FAILED; could not connect to WEB at 127.0.0.1:" + Port(closed) + " (")) << run.output;
  EXPECT_TRUE(run.Has("FAILED; some tests reported errors.")) << run.output;
  EXPECT_EQ(run.thread->UdpTries(), 3);  // "Hello #1#" to "#3#"
  // The double's count is waited for, as it may trail the worker's sends.
  EXPECT_TRUE(testsupport::waitUntil([&] { return silent.received() == 3; }));
}

// The second double names an address that is not this computer's. The run still passes, because
// NAT is a remark on a result and not a failure.
TEST(NetTestThreadTest, NatRemarkOnlyForForeignAddress) {
  UdpEchoDouble own(UdpEchoDouble::Manner::Echo);
  UdpEchoDouble foreign(UdpEchoDouble::Manner::Foreign);
  NetTestRun run({"", "127.0.0.1", Port(own.port()) + " OWN, " + Port(foreign.port()) + " FOREIGN", "", ""});
  run.RunToEnd();
  EXPECT_TRUE(run.thread->AllPassed());
  // Splits the output at the second test's heading, so that the remark has to be missing before it
  // and present after it.
  std::size_t second = run.output.find("Test #2: FOREIGN");
  ASSERT_NE(second, std::string::npos) << run.output;
  EXPECT_EQ(run.output.substr(0, second).find("behind NAT"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("; computer is behind NAT", second), std::string::npos) << run.output;
}

// An echo server without ports sets up no test, and the groups left out use up no numbers: the
// first TCP entry is test 1.
TEST(NetTestThreadTest, EmptySettingSkipsItsGroupAndNumberingContinues) {
  testsupport::TcpListenerDouble listener;
  NetTestRun run({"", "127.0.0.1", "", "127.0.0.1:" + Port(listener.port()) + " ZRX, 127.0.0.1:" +
                                           Port(listener.port()) + " WEB", ""});
  run.RunToEnd();
  EXPECT_TRUE(run.Has("Test #1: ZRX")) << run.output;
  EXPECT_TRUE(run.Has("Test #2: WEB")) << run.output;
  EXPECT_FALSE(run.Has("Test #3")) << run.output;
  EXPECT_EQ(run.thread->UdpTries(), 0);
}

// Tests whose host is not known do not run, and the output names them; only the tests that run are numbered,
// and the last line counts what could not run. A run in which nothing ran claims no success.
TEST(NetTestThreadTest, TestsWithoutAKnownHostSayTheyCouldNotRun) {
  testsupport::TcpListenerDouble listener;
  const int closed = testsupport::FreeUdpTcpPort();
  // Only the WEB entry changes between the cases. Five tests never have a host: the SIP server,
  // the login server, the two UDP ports and ZRX. passed is the expected AllPassed; it stays true
  // for ":80", where nothing ran and so nothing failed.
  struct Case {
    std::string web;
    bool passed;
    const char* last;
  } cases[] = {{"127.0.0.1:" + Port(listener.port()), true,
                "The tests that ran completed successfully; 5 could not run."},
               {"127.0.0.1:" + Port(closed), false, "5 tests could not run."},
               {":80", true, "No test could run: no server is known yet. Give your server in the login dialog, or "
                             "log in once, then run the tests again."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.web);
    NetTestRun run({"https:///", "", "5060 SIP 1, 5030 RTP 1", ":21323 ZRX, " + c.web + " WEB", ":5060"});
    run.RunToEnd();
    EXPECT_EQ(run.thread->AllPassed(), c.passed);
    for (const char* text : {"SIP server: not tested, no server is known for this test",
                             "Login server: not tested, no server is known for this test",
                             "SIP 1, RTP 1: not tested, no UDP echo server is known",
                             "ZRX: not tested, no server is known for this test", c.last})
      EXPECT_TRUE(run.Has(text)) << text << "\n" << run.output;
    // WEB is the only test that can run, so it is number 1 although others come before it in the
    // settings.
    EXPECT_EQ(run.Has("Test #1: WEB"), c.web != ":80") << run.output;
    EXPECT_FALSE(run.Has("Test #2")) << run.output;
    // The full stop matters: the first case ends in "completed successfully; 5 could not run.",
    // which must not match the line for a complete success.
    EXPECT_FALSE(run.Has("completed successfully.")) << run.output;
    EXPECT_EQ(run.Has("FAILED; some tests reported errors."), !c.passed) << run.output;
    EXPECT_EQ(run.thread->UdpTries(), 0);
  }
  // No test set up at all: nothing ran and nothing could not.
  NetTestRun none({"", "", "", "", ""});
  none.RunToEnd();
  EXPECT_TRUE(none.Has("No tests are set up.")) << none.output;
  EXPECT_FALSE(none.Has("success")) << none.output;
}

// The SIP server's own test: an OPTIONS to the registrar (kamailio on a port of its own), whose answer shows it
// reached; a port where nothing answers fails after three sends.
TEST(NetTestThreadTest, TheSipServerAnswersItsOptionsAndSilenceFails) {
  const std::string folder = testsupport::TestTempPath("kamailio");
  testsupport::Kamailio registrar(folder, {{"1001", "secret"}});
  // Without this wait the probe could reach the port before kamailio listens and fail for that
  // reason.
  ASSERT_TRUE(registrar.waitReady());
  UdpEchoDouble silent(UdpEchoDouble::Manner::Silent);
  NetTestRun run({"", "", "", "", "127.0.0.1:" + Port(registrar.port())});
  run.RunToEnd();
  EXPECT_TRUE(run.thread->AllPassed()) << run.output << registrar.log();
  for (const std::string& text :
       {std::string("Test #1: SIP server"),
        "connected successfully to SIP server at 127.0.0.1:" + Port(registrar.port()) + " in ",
        std::string(" ms\n    the server answered \"200 OK\""), std::string("All tests completed successfully.")})
    EXPECT_TRUE(run.Has(text)) << text << "\n" << run.output;
  // The server's own log confirms that the request arrived and that its request line names host
  // and port.
  EXPECT_NE(registrar.log().find("OPTIONS sip:127.0.0.1:" + Port(registrar.port()) + " SIP/2.0"), std::string::npos);

  // The double accepts the datagrams without answering, so this failure comes from the waits
  // running out and not from a closed port.
  NetTestRun quiet({"", "", "", "", "127.0.0.1:" + Port(silent.port())});
  quiet.RunToEnd();
  EXPECT_FALSE(quiet.thread->AllPassed());
  EXPECT_TRUE(quiet.Has("FAILED; could not connect to SIP server at 127.0.0.1:" + Port(silent.port()) + " ("))
      << quiet.output;
  EXPECT_TRUE(testsupport::waitUntil([&] { return silent.received() == 3; }));
}

// Five entries of about 450 ms each leave time to abort while the first is still waiting.
TEST(NetTestThreadTest, AbortFinishesCurrentTestAndSecondStartIsRefused) {
  UdpEchoDouble silent(UdpEchoDouble::Manner::Silent);
  std::string ports;
  for (int i = 1; i <= 5; ++i) ports += Port(silent.port()) + " P" + std::to_string(i) + ",";
  NetTestRun run({"", "127.0.0.1", ports, "", ""});
  run.thread->Start();
  // Comes straight after the first Start, so the refusal must hold even when the worker has not
  // yet woken for the run.
  EXPECT_THROW(run.thread->Start(), std::runtime_error);
  // Once a datagram has arrived the first test is under way, and Abort has a current test to let
  // finish.
  ASSERT_TRUE(testsupport::waitUntil([&] { return silent.received() >= 1; }));
  run.thread->Abort();
  run.Collect();
  EXPECT_TRUE(run.Has("Aborting...")) << run.output;
  EXPECT_TRUE(run.Has("Aborted (")) << run.output;
  // Looks for the third test and not the second, which leaves room for the datagram being noticed
  // late.
  EXPECT_FALSE(run.Has("Test #3:")) << run.output;
  EXPECT_FALSE(run.Has("Done (")) << run.output;
  // Cleared so that the text found below can only come from the second run.
  run.output.clear();
  run.RunToEnd();  // after the run has ended a new one may start, and Aborted is cleared for it
  EXPECT_TRUE(run.Has("Test #5: P5")) << run.output;
}

TEST(NetTestThreadTest, DestroyingMidRunStopsAfterCurrentTest) {
  UdpEchoDouble silent(UdpEchoDouble::Manner::Silent);
  std::string ports;
  for (int i = 1; i <= 20; ++i) ports += Port(silent.port()) + " P" + std::to_string(i) + ",";
  auto thread = std::make_unique<app::tNetTestThread>(app::TNetTestSettings{"", "127.0.0.1", ports, "", ""},
                                                      app::NetTestTexts(false), kFast);
  thread->Start();
  ASSERT_TRUE(testsupport::waitUntil([&] { return silent.received() >= 1; }));
  auto start = std::chrono::steady_clock::now();
  // The destructor waits for the thread, so the time measured includes the rest of the current
  // test.
  thread.reset();
  // 20 silent ports would take 20 × 3 × 150 ms; only the current test's tries are left.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  // Three sends are all that the first entry makes; a fourth would mean that a second test had
  // begun.
  EXPECT_LE(silent.received(), 3);
}

// The flag picks the Slovenian texts for the whole run; its first and last lines stand for the
// rest.
TEST(NetTestThreadTest, SlovenianHalf) {
  testsupport::TcpListenerDouble listener;
  NetTestRun run({"", "", "", "127.0.0.1:" + Port(listener.port()) + " WEB", ""}, true);
  run.RunToEnd();
  EXPECT_TRUE(run.Has("Za\u010denjam teste (")) << run.output;
  EXPECT_TRUE(run.Has("Vsi testi so uspeli.")) << run.output;
}

}  // namespace
