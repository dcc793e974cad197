#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "app/nettest/NetTestForm.h"
#include "testsupport/NetEchoDouble.h"
#include "testsupport/UiHarness.h"
#include "testsupport/WaitUntil.h"
#include "testsupport/WebServiceDouble.h"

namespace {

using app::TForm_NetTest;
using testsupport::UdpEchoDouble;

const app::TNetTestTimings kQuick{5, 150, 2000, 5000};

bool WaitWithEvents(const std::function<bool()>& condition) {
  return testsupport::waitUntil([&] {
    testsupport::ProcessEvents();
    return condition();
  }, std::chrono::seconds(30));
}

TEST(NetTestFormTest, RunShowsOutputAndReturnsToIdle) {
  testsupport::WebServiceDouble web([](const testsupport::WebRequest&) { return testsupport::WebReply::Ok("ok"); });
  UdpEchoDouble echo(UdpEchoDouble::Manner::Echo);
  testsupport::TcpListenerDouble listener;
  TForm_NetTest form(nullptr,
                     {"http://127.0.0.1:" + std::to_string(web.port()) + "/", "127.0.0.1",
                      std::to_string(echo.port()) + " SIP 1", "127.0.0.1:" + std::to_string(listener.port()) + " ZRX"},
                     false, kQuick, 10);
  form.Show();
  EXPECT_EQ(form.BStart->Caption(), "Run tests");
  form.BStartClick();
  EXPECT_EQ(form.State(), TForm_NetTest::TState::Running);
  EXPECT_EQ(form.BStart->Caption(), "Cancel");
  ASSERT_TRUE(WaitWithEvents([&] { return form.State() == TForm_NetTest::TState::Idle; }));
  ASSERT_TRUE(WaitWithEvents([&] {
    return form.MTestMessages->Text().find("All tests completed successfully.") != std::string::npos;
  })) << form.MTestMessages->Text();
  EXPECT_EQ(form.BStart->Caption(), "Run tests");
  if (const char* shot = std::getenv("QUILLET_SCREENSHOT"))
    EXPECT_TRUE(testsupport::SavePng(testsupport::Render(form), shot));
  form.BCopyToClipboardClick();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), form.MTestMessages->Text());
}

TEST(NetTestFormTest, CancelAbortsAndClosingMidRunReturnsPromptly) {
  UdpEchoDouble silent(UdpEchoDouble::Manner::Silent);
  std::string ports;
  for (int i = 1; i <= 20; ++i) ports += std::to_string(silent.port()) + " P" + std::to_string(i) + ",";
  {
    TForm_NetTest form(nullptr, {"", "127.0.0.1", ports, ""}, false, kQuick, 10);
    form.BStartClick();
    ASSERT_TRUE(WaitWithEvents([&] { return silent.received() >= 1; }));
    form.BStartClick();  // Cancel
    EXPECT_EQ(form.State(), TForm_NetTest::TState::Aborting);
    EXPECT_FALSE(form.BStart->Enabled());
    form.BStartClick();  // ignored while aborting
    EXPECT_EQ(form.State(), TForm_NetTest::TState::Aborting);
    ASSERT_TRUE(WaitWithEvents([&] { return form.State() == TForm_NetTest::TState::Idle; }));
    EXPECT_NE(form.MTestMessages->Text().find("Aborted ("), std::string::npos) << form.MTestMessages->Text();
  }
  int before = silent.received();
  auto start = std::chrono::steady_clock::now();
  {
    TForm_NetTest form(nullptr, {"", "127.0.0.1", ports, ""}, false, kQuick, 10);
    form.BStartClick();
    ASSERT_TRUE(WaitWithEvents([&] { return silent.received() > before; }));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
}

}  // namespace
