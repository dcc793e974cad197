/*
 * Drives the network test's window through its button handlers and checks its state, its button
 * and the text it shows. The servers are doubles on loopback, and in the last test a real
 * kamailio. The tests wait with WaitWithEvents, which keeps the window's events running while the
 * worker does its tests. The last test also loads the skin, which is global, and so has to set it
 * up before the form exists and take it down after the form is gone.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "app/nettest/NetTestForm.h"
#include "app/nettest/NetTestSettings.h"
#include "testsupport/Kamailio.h"
#include "testsupport/LayoutCheck.h"
#include "testsupport/NetEchoDouble.h"
#include "testsupport/TempFolder.h"
#include "testsupport/UiHarness.h"
#include "testsupport/WaitUntil.h"
#include "testsupport/WebServiceDouble.h"
#include "ui/forms/SkinEngine.h"
#include "ui/skin/SkinFileManager.h"

namespace {

using app::TForm_NetTest;
using testsupport::UdpEchoDouble;

// In member order: 5 ms between looks for a start, 150 ms per UDP try, 2 s for a TCP connect and 5
// s for the HTTP request.
const app::TNetTestTimings kQuick{5, 150, 2000, 5000};

// Processes events before each look at the condition. The test occupies the thread that would
// otherwise run the event loop, so a plain wait would keep the form from handling them. It gives
// up after 30 seconds.
bool WaitWithEvents(const std::function<bool()>& condition) {
  return testsupport::waitUntil([&] {
    testsupport::ProcessEvents();
    return condition();
  }, std::chrono::seconds(30));
}

// The empty last setting leaves the SIP server's test out, so the HTTP, UDP and TCP tests make up
// the run.
TEST(NetTestFormTest, RunShowsOutputAndReturnsToIdle) {
  testsupport::WebServiceDouble web([](const testsupport::WebRequest&) { return testsupport::WebReply::Ok("ok"); });
  UdpEchoDouble echo(UdpEchoDouble::Manner::Echo);
  testsupport::TcpListenerDouble listener;
  TForm_NetTest form(nullptr,
                     {"http://127.0.0.1:" + std::to_string(web.port()) + "/", "127.0.0.1",
                      std::to_string(echo.port()) + " SIP 1", "127.0.0.1:" + std::to_string(listener.port()) + " ZRX",
                      ""},
                     false, kQuick, 10);
  form.Show();
  EXPECT_EQ(form.BStart->Caption(), "Run tests");
  form.BStartClick();
  EXPECT_EQ(form.State(), TForm_NetTest::TState::Running);
  EXPECT_EQ(form.BStart->Caption(), "Cancel");
  ASSERT_TRUE(WaitWithEvents([&] { return form.State() == TForm_NetTest::TState::Idle; }));
  // The closing line is waited for on its own, not taken for granted once the state is Idle.
  ASSERT_TRUE(WaitWithEvents([&] {
    return form.MTestMessages->Text().find("All tests completed successfully.") != std::string::npos;
  })) << form.MTestMessages->Text();
  EXPECT_EQ(form.BStart->Caption(), "Run tests");
  if (const char* shot = std::getenv("QUILLET_SCREENSHOT"))
    EXPECT_TRUE(testsupport::SavePng(testsupport::Render(form), shot));
  form.BCopyToClipboardClick();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), form.MTestMessages->Text());
}

// Twenty entries on one silent port would take 20 × 3 × 150 ms, which is 9 seconds, so both halves
// of the test act while the run is still far from its end.
TEST(NetTestFormTest, CancelAbortsAndClosingMidRunReturnsPromptly) {
  UdpEchoDouble silent(UdpEchoDouble::Manner::Silent);
  std::string ports;
  for (int i = 1; i <= 20; ++i) ports += std::to_string(silent.port()) + " P" + std::to_string(i) + ",";
  {
    TForm_NetTest form(nullptr, {"", "127.0.0.1", ports, "", ""}, false, kQuick, 10);
    form.BStartClick();
    // The first datagram shows that a test is in progress, so the click below cancels a run that
    // has really begun.
    ASSERT_TRUE(WaitWithEvents([&] { return silent.received() >= 1; }));
    form.BStartClick();  // Cancel
    EXPECT_EQ(form.State(), TForm_NetTest::TState::Aborting);
    EXPECT_FALSE(form.BStart->Enabled());
    form.BStartClick();  // ignored while aborting
    EXPECT_EQ(form.State(), TForm_NetTest::TState::Aborting);
    ASSERT_TRUE(WaitWithEvents([&] { return form.State() == TForm_NetTest::TState::Idle; }));
    EXPECT_NE(form.MTestMessages->Text().find("Aborted ("), std::string::npos) << form.MTestMessages->Text();
  }
  // The same double serves both forms, so the second wait needs a count above what the first run
  // left.
  int before = silent.received();
  auto start = std::chrono::steady_clock::now();
  {
    TForm_NetTest form(nullptr, {"", "127.0.0.1", ports, "", ""}, false, kQuick, 10);
    form.BStartClick();
    ASSERT_TRUE(WaitWithEvents([&] { return silent.received() > before; }));
  }
  // The form was destroyed mid-run at the end of the block above. Staying under 3 seconds of the 9
  // shows that the remaining entries were not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
}

// A fresh install knows its account's server and nothing else: the SIP server (kamailio on a port of its own)
// answers its OPTIONS, the server's own tests run, the others say they could not, every result names where it
// looked, and the window in the skin's colours looks finished. With QUILLET_SCREENSHOT_DIR set its picture is
// written there as net-test.png.
TEST(NetTestFormTest, AFreshAccountTestsItsServerAndSaysWhatItCouldNotTest) {
  ui::CreateSkinFileManager();
  ui::SetSkinEnginePackagePath(QUILLET_DEFAULT_SKIN);
  testsupport::Kamailio registrar(testsupport::TestTempPath("kamailio"), {{"1001", "secret"}});
  ASSERT_TRUE(registrar.waitReady());
  testsupport::WebServiceDouble web([](const testsupport::WebRequest&) { return testsupport::WebReply::Ok("ok"); });
  testsupport::TcpListenerDouble listener;
  {
    // The account's settings, with the server's web site and web port on the doubles' ports.
    const std::string sip = "127.0.0.1:" + std::to_string(registrar.port());
    app::TNetTestSettings settings = app::AccountNetTestSettings("127.0.0.1", "", sip);
    settings.TestUrl = "http://127.0.0.1:" + std::to_string(web.port()) + "/";
    // The file server's entry keeps no host, as on a fresh account, while the web entry points to
    // the listener.
    settings.TcpTests = ":21323 ZRX, 127.0.0.1:" + std::to_string(listener.port()) + " WEB";
    TForm_NetTest form(nullptr, settings, false, kQuick, 10);
    form.Show();
    form.BStartClick();
    ASSERT_TRUE(WaitWithEvents([&] { return form.State() == TForm_NetTest::TState::Idle; }));
    const std::string text = form.MTestMessages->Text();
    // The 7 are the six UDP ports, which have no echo server, and ZRX, which has no host. Only the
    // SIP server, the login server and WEB get a number.
    for (const std::string& line :
         {std::string("Test #1: SIP server"),
          "connected successfully to SIP server at " + sip + " in ",
          std::string(" ms\n    the server answered \"200 OK\""),
          std::string("Test #2: Login server"), "connected successfully to Login server at " + settings.TestUrl,
          std::string("SIP 1, SIP 2, RTP 1, RTP 2, RTP 3, RTP 4: not tested"), std::string("ZRX: not tested"),
          std::string("Test #3: WEB"),
          std::string("The tests that ran completed successfully; 7 could not run.")})
      EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    testsupport::ProcessEvents();
    const QImage shot = testsupport::Render(form);
    // Lightness runs from 0 to 255; the sample lies near the bottom left corner.
    EXPECT_LT(QColor(shot.pixel(2, shot.height() - 3)).lightness(), 80);  // the skin's dark face
    for (const std::string& problem : testsupport::LayoutProblems(form)) ADD_FAILURE() << problem;
    // A variable that is set but empty counts as not set.
    if (const char* folder = std::getenv("QUILLET_SCREENSHOT_DIR"); folder != nullptr && *folder != '\0')
      EXPECT_TRUE(testsupport::SavePng(shot, std::string(folder) + "/net-test.png"));
  }
  // Undoes the global skin for the tests that follow; the form's block has ended by now.
  ui::FreeSkinFileManager();
  ui::SetSkinEnginePackagePath("");
}

}  // namespace
