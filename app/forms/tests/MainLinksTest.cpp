// The main window's "START:" links reach the desktop's opener (a fake xdg-open on PATH that records its
// arguments) as one argument with the language and the link suffix in their query; other links are taken and
// dropped, other commands left to the skin's built-ins.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/desktop/DesktopTexts.h"
#include "app/dialogs/AboutForm.h"
#include "DesktopFormFixture.h"
#include "testsupport/WaitUntil.h"

namespace {

class MainLinksTest : public desktoptest::DesktopFormTest {
 protected:
  void SetUp() override {
    DesktopFormTest::SetUp();
    const std::string bin = env.makeDir("bin");
    // One line per start: the argument count, then each argument, "|"-separated.
    env.writeFile("bin/xdg-open", "#!/bin/sh\n{ printf '%s|' \"$#\" \"$@\"; printf '\\n'; } >> \"" + opened + "\"\n");
    chmod((bin + "/xdg-open").c_str(), 0755);
    env.setEnv("PATH", bin + ":/usr/bin:/bin");
  }
  void TearDown() override {
    app::gSipUsername.clear();
    app::gSipServer.clear();
    DesktopFormTest::TearDown();
  }

  bool Global(const std::string& command) {
    std::string response = "kept";
    bool handled = false;
    app::MainWindow->HandleCommand_Global(app::MainWindow->SkinEngine(), "B_Link", command, response, handled);
    EXPECT_EQ(response, "kept");
    return handled;
  }
  std::vector<std::string> Opened() {
    std::vector<std::string> lines;
    std::string text = testsupport::ReadFile(opened), line;
    for (char c : text) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    return lines;
  }
  // The next start's arguments, once it has run. The lines are counted as they are taken, not when this is
  // called: a quick opener may have written its line before.
  std::string NextOpened() {
    if (!testsupport::waitUntil([&] { return Opened().size() > taken_; })) return "(nothing started)";
    return Opened()[taken_++];
  }
  size_t taken_ = 0;

  std::string opened = env.root() + "/opened.txt";
};

TEST_F(MainLinksTest, WebLinksGetTheLanguageAndSuffixBeforeTheFragment) {
  app::gSipUsername = "ann@sip.example";
  app::gSipServer = "sip.example";
  struct Case {
    const char* command;
    const char* suffix;
    const char* link;
  } cases[] = {
      {"START:https://example.org/a?b=1#top#x", "", "https://example.org/a?b=1&lang=en#top#x"},
      {"start:HTTP://example.org/a", "", "HTTP://example.org/a?lang=en"},
      {"Start:http://example.org/#", "", "http://example.org/?lang=en#"},
      {"START:https://example.org/?q", "ref=7", "https://example.org/?q&lang=en&ref=7"},
      {"START:https://example.org/u/<USERNAME0>#f", "ref=<DOMAIN>",
       "https://example.org/u/ann?lang=en&ref=sip.example#f"},
  };
  for (const auto& c : cases) {
    form->Launch().LinkSuffix = c.suffix;
    EXPECT_TRUE(Global(c.command)) << c.command;
    EXPECT_EQ(NextOpened(), std::string("1|") + c.link + "|") << c.command;
  }
}

TEST_F(MainLinksTest, OnlyWebAddressesOpenAndEveryStartIsTaken) {
  for (const char* command : {"START:httpx://example.org/", "START:file:///etc/passwd", "START:/usr/bin/xterm",
                              "START:ftp://example.org/", "START:", "START:http:"})
    EXPECT_TRUE(Global(command)) << command;
  for (const char* command : {"MINIMIZE", "CLOSE", "STAR:http://example.org/", "", "QVO_DIAL_NUMBER:1"})
    EXPECT_FALSE(Global(command)) << command;
  // Nothing of the above started: the next start is the first line.
  EXPECT_TRUE(Global("START:https://example.org/"));
  EXPECT_EQ(NextOpened(), "1|https://example.org/?lang=en|");
  EXPECT_EQ(Opened().size(), 1u);
}

TEST_F(MainLinksTest, ALinkWithBlanksQuotesAndSemicolonsIsOneArgument) {
  const std::string pwned = env.root() + "/pwned";
  const std::string link = "https://example.org/q?x=a b\"c';touch " + pwned + " $(touch " + pwned + ")`id`";
  EXPECT_TRUE(Global("START:" + link));
  EXPECT_EQ(NextOpened(), "1|" + link + "&lang=en|");
  struct stat st{};
  EXPECT_NE(stat(pwned.c_str(), &st), 0);
}

}  // namespace

// A dialog whose commands are global sends its links through the main window's handler.
TEST_F(MainLinksTest, ADialogsLinkOpensThroughTheMainWindow) {
  app::TQVO_AboutForm about(nullptr);
  std::string response;
  bool handled = false;
  ASSERT_TRUE(about.SkinEngine()->OnCommand);
  about.SkinEngine()->OnCommand(*about.SkinEngine(), "B_Link", "START:https://example.org/", response, handled);
  EXPECT_TRUE(handled);
  EXPECT_EQ(NextOpened(), "1|https://example.org/?lang=en|");
}
