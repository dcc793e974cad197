// The command lines of later starts: what the first argument becomes, the call links' decoding, and the main
// window carrying the result out (dispatcher commands always, test switches only in debug mode).
#include <gtest/gtest.h>

#include "DesktopFormFixture.h"
#include "app/forms/SecondStart.h"
#include "platform/Clock.h"

namespace {

using app::TSecondStartCommand;

TEST(SecondStartLine, FirstArgumentBecomesADispatcherCommand) {
  const std::set<std::string> files = {"/home/u/Ann Smith.vcf", "/home/u/0123.txt"};
  auto exists = [&](const std::string& path) { return files.count(path) > 0; };
  struct Case {
    const char* line;
    const char* command;  // empty: nothing to do
  } cases[] = {
      {R"("/opt/my programs/Quillet" 0123456)", "QVO_DIAL_NUMBER:0123456"},
      {"/opt/q/Quillet 0123456 9999", "QVO_DIAL_NUMBER:0123456"},  // only the first argument counts
      {R"(/opt/q/Quillet   "  555 12  " x)", "QVO_DIAL_NUMBER:555 12"},
      {"/opt/q/Quillet", ""},
      {R"("/opt/q/Quillet")", ""},
      {"/opt/q/Quillet /nopopup", ""},
      {"/opt/q/Quillet /nopopup 0123456", ""},  // a switch ends the line
      {"/opt/q/Quillet -i- 0123456", ""},
      // Switches compare as many characters as the word has: a longer word that begins with EXEC counts.
      {"/opt/q/Quillet /EXEC:QUIT", "QUIT"},
      {"/opt/q/Quillet -exec=Qvo_Dial_Number:12", "Qvo_Dial_Number:12"},
      {"/opt/q/Quillet /EXECUTE", "TE"},
      {"/opt/q/Quillet /EXE:QUIT", ""},
      // An existing file stands for its name; a number never does.
      {R"(/opt/q/Quillet "/home/u/Ann Smith.vcf")", "QVO_DIAL_NUMBER:Ann Smith"},
      {"/opt/q/Quillet /home/u/0123.txt", "QVO_DIAL_NUMBER:0123"},
      {"/opt/q/Quillet /home/u/missing.vcf", ""},  // no file: a switch, as it begins with "/"
      {"/opt/q/Quillet home.vcf", "QVO_DIAL_NUMBER:home.vcf"},
  };
  for (const auto& c : cases) {
    const TSecondStartCommand got = app::ParseSecondStartLine(c.line, exists);
    if (*c.command == 0) {
      EXPECT_EQ(got.Kind, TSecondStartCommand::None) << c.line << " gave " << got.Command;
    } else {
      EXPECT_EQ(got.Kind, TSecondStartCommand::Dispatch) << c.line;
      EXPECT_EQ(got.Command, c.command) << c.line;
    }
  }
}

TEST(SecondStartLine, CallLinksDialOrAddByTheirVerb) {
  struct Case {
    const char* link;
    const char* command;
  } cases[] = {
      {"callto://0123456", "QVO_DIAL_NUMBER:0123456"},
      {"callto://0123456/", "QVO_DIAL_NUMBER:0123456"},
      {"callto://0123456/some/path?x=1", "QVO_DIAL_NUMBER:0123456"},
      {"callto://0123456?cmd=add&DN=Ann", "QVO_ADD_CONTACT_FROM_URL:0123456\tcmd=add&DN=Ann"},
      {"callto://0123456?DN=Ann&CMD=Dial", "QVO_DIAL_NUMBER:0123456"},
      {"callto://0123456?xcmd=add", "QVO_DIAL_NUMBER:0123456"},  // only a pair named cmd chooses
      {"callto://0123456?cmd=forward", ""},
      {"callto://012%203456", "QVO_DIAL_NUMBER:012 3456"},
      {"callto://%C5%A0tefan", "QVO_DIAL_NUMBER:\xC5\xA0tefan"},  // one letter: S with caron
      {"callto://%8Atefan", "QVO_DIAL_NUMBER:\xC5\xA0tefan"},     // the same letter from code page 1250
      {"callto://", ""},
      {"callto:0123456", "QVO_DIAL_NUMBER:callto:0123456"},  // no "://": a plain argument
  };
  for (const auto& c : cases) {
    const TSecondStartCommand got =
        app::ParseSecondStartLine(std::string("/opt/q/Quillet \"") + c.link + "\"", nullptr);
    EXPECT_EQ(got.Command, c.command) << c.link;
    EXPECT_EQ(got.Kind, *c.command ? TSecondStartCommand::Dispatch : TSecondStartCommand::None) << c.link;
  }
}

TEST(SecondStartLine, TestSwitchesAreRecognised) {
  const std::pair<const char*, TSecondStartCommand::TKind> cases[] = {
      {"/debug_authorize", TSecondStartCommand::DebugAuthorize},
      {"-DEBUG_CFNR", TSecondStartCommand::DebugCfnr},
      {"/DEBUG_NEWVERSION", TSecondStartCommand::DebugNewVersion},
      {"/Debug_Bandwidth", TSecondStartCommand::DebugBandwidth},
      {"/DEBUG_OTHER", TSecondStartCommand::None},
  };
  for (const auto& [word, kind] : cases)
    EXPECT_EQ(app::ParseSecondStartLine(std::string("Quillet ") + word, nullptr).Kind, kind) << word;
}

TEST(SecondStartLine, UrlDecodeGoesBackwardsAndYieldsUtf8) {
  const std::pair<const char*, const char*> cases[] = {
      {"a%20b", "a b"},
      {"%2541", "%41"},  // a "%" made by the decoding stays
      {"%4a%4A", "JJ"},
      {"50%", "50%"},
      {"%2", "%2"},
      {"%zz%", "%zz%"},
      {"%C4%8D%C5%BE", "\xC4\x8D\xC5\xBE"},  // c and z with caron, as UTF-8
      {"%E8%9E", "\xC4\x8D\xC5\xBE"},        // the same letters in code page 1250
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(app::UrlDecode(in), out) << in;
}

class SecondStartWindowTest : public desktoptest::DesktopFormTest {
 protected:
  void SetUp() override {
    DesktopFormTest::SetUp();
    app::MainWindow->CommandTrace = [this](const std::string& command) { dispatched.push_back(command); };
  }
  void TearDown() override {
    app::DebugMode = false;
    DesktopFormTest::TearDown();
  }
  std::vector<std::string> dispatched;
};

TEST_F(SecondStartWindowTest, CommandsReachTheDispatcherAndTestSwitchesNeedDebugMode) {
  app::MainWindow->RunSecondStartLine("\"/opt/q/Quillet\" \"callto://0123456?cmd=ADD&DN=Ann\"");
  app::MainWindow->RunSecondStartLine("/opt/q/Quillet /nopopup");
  EXPECT_EQ(dispatched, (std::vector<std::string>{"QVO_ADD_CONTACT_FROM_URL:0123456\tcmd=ADD&DN=Ann"}));

  form->Login().LowBandwidth->SetValue("1");
  form->Duties().BandwidthAsked = true;
  app::MainWindow->RunSecondStartLine("/opt/q/Quillet /DEBUG_NEWVERSION");
  app::MainWindow->RunSecondStartLine("/opt/q/Quillet /DEBUG_BANDWIDTH");
  EXPECT_EQ(form->Duties().WorkQueue.Count(), 0);
  EXPECT_EQ(form->Login().LowBandwidth->Value(), "1");
  EXPECT_TRUE(form->Duties().BandwidthAsked);
  EXPECT_EQ(desktoptest::Logged("test switch ignored").size(), 2u);

  app::DebugMode = true;
  app::MainWindow->RunSecondStartLine("/opt/q/Quillet /DEBUG_NEWVERSION");
  app::MainWindow->RunSecondStartLine("/opt/q/Quillet /DEBUG_BANDWIDTH");
  std::string command, parameter;
  ASSERT_TRUE(form->Duties().WorkQueue.TakeDue(platform::GetTickCount() + 1000, command, parameter));
  EXPECT_EQ(command, "NEW_VERSION");
  EXPECT_EQ(form->Login().LowBandwidth->Value(), "");
  EXPECT_FALSE(form->Duties().BandwidthAsked);  // the question comes again
  EXPECT_EQ(dispatched.size(), 1u);
}

}  // namespace
