// Supplementary services of the desktop form: the service plug-in's reports from its own thread, the service menu
// items, activation through the call-control library, deflecting and transferring by number, the microphone mute
// and the master id.
#include <QElapsedTimer>

#include <atomic>
#include <thread>

#include "CallsFixture.h"
#include "app/binding/PluginLibraries.h"
#include "base/settings/IniVariables.h"
#include "base/settings/RegSettings.h"
#include "platform/Messages.h"
#include "testsupport/fakeplugins/FakePluginControl.h"
#include "ui/controls/FancyButton.h"
#include "ui/standard/Menus.h"

namespace {

using app::csActive;
using app::csDelivered;
using app::TQVO_MainDesktopForm;

// The form loads the service plug-in from the same path the test has already opened, so both
// handles reach one library instance, and `xqt` can read and steer the calls the form makes.
// `control`, from the base fixture, does the same for the call-control library.
class ServicesTest : public calls_test::CallsFixture {
 protected:
  void SetUp() override {
    CallsFixture::SetUp();
    std::filesystem::copy_file(platform::ProgramFolder() + "/FakeXqt.so", folder + "/XQT_Service.so");
    // The test holds its own handle, so the library stays mapped after the form drops its copy in
    // TearDown.
    xqtOwn_ = dlopen((folder + "/XQT_Service.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    xqt = std::make_unique<testsupport::FakePluginControl>(xqtOwn_);
    ASSERT_TRUE(xqt->valid());
    xqt->reset();
    // The form reads its clock from `now`, so a test moves time by changing that member.
    form->TickSource = [this] { return now; };
    form->SetLibraryFolder(folder);
    // The service stage loads the plug-in from the requested state, so the library folder and this
    // state must be set before it runs. The registered state is then set by hand instead of
    // waiting for a plug-in log-in.
    form->Login().ServiceLoginState = TQVO_MainDesktopForm::LOGIN_REQUESTED;
    form->MiscStep03_ServiceStage();
    ASSERT_NE(form->Login().XqtLibrary, nullptr);
    form->Login().ServiceLoginState = TQVO_MainDesktopForm::LOGIN_REGISTERED;
    form->Login().ServiceRefreshTick = now;
    // Without this flag the form drops the plug-in's reports, as the end of the first test shows.
    form->Login().LoggedIn = true;
  }
  void TearDown() override {
    // The form lets go of the plug-in first, then the base fixture ends, then the control object
    // goes, and the test's handle is closed last because the control object works through it.
    // `form` may be null if set-up stopped early.
    if (form != nullptr) form->Login().XqtLibrary.reset();
    CallsFixture::TearDown();
    xqt.reset();
    if (xqtOwn_) dlclose(xqtOwn_);
  }

  // A service report from the plug-in's thread while this (the GUI) thread serves the send.
  bool Report(const std::string& fields, const std::string& target = "") {
    std::atomic<bool> done{false}, sent{false};
    std::thread thread([&] {
      sent = xqt->fire("service", fields, target);
      done = true;
    });
    // Waiting with a bare join would hang: the plug-in's thread waits for this thread to serve its
    // send. The join below is still needed, because the thread uses these locals by reference.
    const bool ended = platform::PumpUntil([&] { return done.load(); }, std::chrono::seconds(10));
    thread.join();
    return ended && sent;
  }
  // The recorded calls of the service plug-in whose text starts with `prefix`.
  std::vector<std::string> XqtCalls(const std::string& prefix) {
    std::vector<std::string> out;
    // `rfind` with position 0 matches only at the start of the text, so a longer function name
    // with the same beginning counts too.
    for (const std::string& call : xqt->calls())
      if (call.rfind(prefix, 0) == 0) out.push_back(call);
    return out;
  }
  bool IndicatorEnabled() {
    auto* button = dynamic_cast<ui::TQelFancyButton*>(Skin("B_CFU_Indicator"));
    EXPECT_NE(button, nullptr);
    // The expectation above does not end the function, so a missing button must be tested again
    // before it is used.
    return button != nullptr && button->Enabled();
  }
  static bool Stored(const std::string& name) {
    // A separate variable loads the value from the settings store, which proves that the form
    // saved it and did not just change its own copy. A setting that was never saved reads as
    // false.
    base::tIniBoolean probe("Options\\" + name, false, "hkcu" + base::RegistryBasePath());
    probe.Load();
    return probe.Value();
  }

  uint32_t now = 500000;
  std::unique_ptr<testsupport::FakePluginControl> xqt;

 private:
  void* xqtOwn_ = nullptr;
};

TEST_F(ServicesTest, ReportsFromThePluginsThreadSetTheSettingsTargetsAndIndicator) {
  struct Case {
    std::string fields, target;
    bool dnd, cw, clip, clir;
    std::string cfu, cfb, cfnr;
    bool indicator;
  };
  // The fields are result, state and service name. Rows build on each other: each one lists the
  // whole expected state after its report, so their order matters. The indicator is on only while
  // DND is off and the CFU target is empty; in the last rows it is on although CFB and CFNR
  // targets remain.
  const Case cases[] = {
      {"1;1;dnd", "", true, true, false, false, "", "", "", false},           // lower case; DND disables it
      {"2;0;DND", "", true, true, false, false, "", "", "", false},           // a failed report is ignored
      {"1;0;Cw", "", true, false, false, false, "", "", "", false},
      {"1;1;clip", "", true, false, true, false, "", "", "", false},
      {"1;1;CLIR", "", true, false, true, true, "", "", "", false},
      {"1;0;dnd", "", false, false, true, true, "", "", "", true},
      {"1;1;cfu", "5550001", false, false, true, true, "5550001", "", "", false},  // forwarded: off
      {"0;1;cfb", "5550002", false, false, true, true, "5550001", "", "", false},
      {"1;1;CFB", "5550002", false, false, true, true, "5550001", "5550002", "", false},
      {"1;1;cfnr", "5550003", false, false, true, true, "5550001", "5550002", "5550003", false},
      {"1;0;CFU", "", false, false, true, true, "", "5550002", "5550003", true},  // empty target clears it
      {"1;1;XYZ", "9", false, false, true, true, "", "5550002", "5550003", true},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Report(c.fields, c.target)) << c.fields;
    EXPECT_EQ(form->Presence().DndEnabled->Value(), c.dnd) << c.fields;
    EXPECT_EQ(form->Presence().CallWaitingEnabled->Value(), c.cw) << c.fields;
    EXPECT_EQ(form->Presence().ClipEnabled->Value(), c.clip) << c.fields;
    EXPECT_EQ(form->Presence().ClirEnabled->Value(), c.clir) << c.fields;
    EXPECT_EQ(Stored("DND"), c.dnd) << c.fields;
    EXPECT_EQ(Stored("CLIR"), c.clir) << c.fields;
    EXPECT_EQ(form->Presence().CfuTarget, c.cfu) << c.fields;
    EXPECT_EQ(form->Presence().CfbTarget, c.cfb) << c.fields;
    EXPECT_EQ(form->Presence().CfnrTarget, c.cfnr) << c.fields;
    EXPECT_EQ(IndicatorEnabled(), c.indicator) << c.fields;
  }
  EXPECT_TRUE(Logged("XQT_ServiceChangedHandler\tWARNING: result=failed; message ignored"));

  // Before the log-in nothing is taken.
  form->Login().LoggedIn = false;
  // The report is still delivered, so the helper returns true, but DND keeps the false it got from
  // the sixth row.
  ASSERT_TRUE(Report("1;1;DND"));
  EXPECT_FALSE(form->Presence().DndEnabled->Value());
  EXPECT_TRUE(Logged("XQT_ServiceChangedHandler\tWARNING: Not logged in; message ignored"));
}

TEST_F(ServicesTest, DndClickedTwiceTogglesItAndTheIndicator) {
  ASSERT_FALSE(form->Presence().DndEnabled->Value());
  form->Presence().DND1->Click();
  EXPECT_TRUE(form->Presence().DndEnabled->Value());
  EXPECT_TRUE(Stored("DND"));
  EXPECT_FALSE(IndicatorEnabled());
  form->Presence().DND1->Click();
  EXPECT_FALSE(form->Presence().DndEnabled->Value());
  EXPECT_FALSE(Stored("DND"));
  EXPECT_TRUE(IndicatorEnabled());
  // With a forwarding target the indicator stays off.
  form->Presence().CfuTarget = "5550001";
  // Two clicks leave DND off again, so only the forwarding target can be holding the indicator
  // off.
  form->Presence().DND1->Click();
  form->Presence().DND1->Click();
  EXPECT_FALSE(IndicatorEnabled());
  // CW and CLIR toggle the same way; nothing reaches the library.
  const bool cw = form->Presence().CallWaitingEnabled->Value();
  form->Presence().CW1->Click();
  EXPECT_NE(form->Presence().CallWaitingEnabled->Value(), cw);
  form->Presence().CLIR1->Click();
  EXPECT_TRUE(form->Presence().ClirEnabled->Value());
  // The menu items change the local settings only; activation through the library is
  // `setService`'s work.
  EXPECT_TRUE(Calls("VKR_SupplementaryServiceActivate").empty());
}

TEST_F(ServicesTest, SetServiceActivatesOrDeactivatesThenInterrogatesOnTheNextTwoTicks) {
  struct Case {
    std::string value, expected;
  };
  // "0" and the empty value deactivate; another value is passed on as the activation's argument,
  // whether a plain "1" or a number to forward to.
  const Case cases[] = {{"1", "VKR_SupplementaryServiceActivate 7 DND 1"},
                        {"5550001", "VKR_SupplementaryServiceActivate 7 DND 5550001"},
                        {"0", "VKR_SupplementaryServiceDeActivate 7 DND"},
                        {"", "VKR_SupplementaryServiceDeActivate 7 DND"}};
  for (const Case& c : cases) {
    control->reset();
    // The plug-in's record is not cleared between cases, so the count taken here marks where this
    // case's interrogations begin.
    const size_t before = XqtCalls("XQT_InterrogateService").size();
    form->setService("DND", "ann", c.value, "svc.example", "secret");
    std::string got;
    for (const std::string& name : {"VKR_SupplementaryServiceActivate", "VKR_SupplementaryServiceDeActivate"})
      for (const auto& args : Calls(name)) {
        got = name;
        for (const auto& arg : args) got += " " + arg;
      }
    EXPECT_EQ(got, c.expected) << "value \"" << c.value << "\"";
    auto interrogations = [&] {
      const auto calls = XqtCalls("XQT_InterrogateService");
      for (size_t i = before; i < calls.size(); ++i) EXPECT_EQ(calls[i], "XQT_InterrogateService\thandle\tDND\t");
      return static_cast<int>(calls.size() - before);
    };
    EXPECT_EQ(interrogations(), 0);
    // `setService` only queues the two interrogations, and each tick sends one: the counts run 1,
    // 2, 2. The third tick shows that no more follow.
    for (int tick = 1; tick <= 3; ++tick) {
      now += 100;
      form->QVO_MiscTimerTimer();
      EXPECT_EQ(interrogations(), std::min(tick, 2)) << "tick " << tick;
    }
  }
  // Without a library only the interrogations go out; CLIP asks with its present state.
  control->reset();
  form->Presence().ClipEnabled->SetValue(true);
  // This plain pointer is cleared before its owner is reset, or it would be left dangling.
  form->Login().ImLibrary = nullptr;  // the instant-messaging instance was the main library's
  form->Login().VkrLibrary.reset();
  form->Presence().CLIP1->Click();
  EXPECT_EQ(form->Duties().WorkQueue.Count(), 2);
  // The odd starting value shows that `getService` writes "0" itself when there is no library to
  // ask.
  std::string status = "x";
  form->getService("CFU", "", status, "", "");
  EXPECT_EQ(status, "0");
}

TEST_F(ServicesTest, GetServiceAsksTheLibrary) {
  std::string status;
  form->getService("CFNR", "ann", status, "svc.example", "secret");
  EXPECT_EQ(status, "0");
  ASSERT_EQ(Calls("VKR_SupplementaryServiceQueryStatus").size(), 1u);
  EXPECT_EQ(Calls("VKR_SupplementaryServiceQueryStatus")[0][1], "CFNR");
}

// The main window's debug menu asks the loaded service plug-in for a refresh: plain, and of the master id.
TEST_F(ServicesTest, DebugMenuRefreshesTheServicePlugin) {
  // Clears what set-up recorded, so the exact comparison below sees just the two clicks.
  xqt->reset();
  for (const char* name : {"XQTRefresh1", "XQTRefreshglobalID1"}) {
    auto* item = dynamic_cast<ui::TMenuItem*>(app::MainWindow->FindComponentDeep(name));
    ASSERT_NE(item, nullptr) << name;
    item->Click();
  }
  EXPECT_EQ(XqtCalls("XQT_Refresh"),
            (std::vector<std::string>{"XQT_Refresh\thandle\t", "XQT_Refresh\thandle\tmasterID"}));
  for (const char* line : {"XQTRefreshClick\tin", "XQTRefreshClick\tout", "XQTRefreshglobalIDClick\tin",
                           "XQTRefreshglobalIDClick\tout"})
    EXPECT_TRUE(Logged(line)) << line;
}

TEST_F(ServicesTest, DeflectAndTransferTakeTheAnswerOfTheInputBox) {
  std::vector<std::string> asked;
  std::string answer;
  form->Presence().InputBox = [&](const std::string& caption, const std::string& prompt, std::string& value) {
    asked.push_back(caption + "|" + prompt + "|" + value);
    value = answer;
    return true;
  };
  // No call: nothing is asked.
  form->Presence().Deflect1->Click();
  EXPECT_TRUE(asked.empty());

  Add(1, app::CALL_KIND_INCOMING, csDelivered, "200");
  // Only the part before the first "!" is the number; a deflection drops the rest.
  answer = "5551234!not used";
  form->Presence().Deflect1->Click();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], "DEFLECT|Deflect to number|");
  ASSERT_EQ(Calls("VKR_Deflect").size(), 1u);
  EXPECT_EQ(Calls("VKR_Deflect")[0], (std::vector<std::string>{"7", "1", "5551234"}));
  form->REMOVE_CALL(Guid(1));

  Add(2, app::CALL_KIND_OUTGOING, csActive, "300");
  // A transfer splits at the first "!" only: "600" is the number, and "Hello there!again" goes
  // along as one text, its second "!" kept.
  answer = "600!Hello there!again";
  form->Presence().Deflect1->Click();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1], "TRANSFER|Transfer to number|");
  ASSERT_EQ(Calls("VKR_UnAttendedCallTransfer").size(), 1u);
  EXPECT_EQ(Calls("VKR_UnAttendedCallTransfer")[0], (std::vector<std::string>{"7", "2", "600", "Hello there!again"}));
  // An empty answer or a cancelled box does nothing.
  answer = "";
  form->Presence().Deflect1->Click();
  form->Presence().InputBox = [](const std::string&, const std::string&, std::string&) { return false; };
  form->Presence().Deflect1->Click();
  EXPECT_EQ(Calls("VKR_UnAttendedCallTransfer").size(), 1u);
}

TEST_F(ServicesTest, MuteCallMarksTheCallAndMutesItsMicrophone) {
  app::TQVO_Call* call = Add(3, app::CALL_KIND_OUTGOING, csActive, "300");
  ASSERT_NE(call, nullptr);
  EXPECT_TRUE(form->MuteCall(Guid(3), true));
  EXPECT_TRUE(call->Muted);
  form->Calls().Mute1->Click();  // the menu item flips it back
  EXPECT_FALSE(call->Muted);
  EXPECT_EQ(Calls("PKR_RTP_MicrophoneMute"), (std::vector<std::vector<std::string>>{{"7", "3", "1"}, {"7", "3", "0"}}));
  EXPECT_FALSE(form->MuteCall("", true));
  EXPECT_FALSE(form->MuteCall(Guid(9), true));
  // A library result of 0 makes `MuteCall` return false, yet the call is marked muted all the
  // same.
  control->setResult("PKR_RTP_MicrophoneMute", 0);
  EXPECT_FALSE(form->MuteCall(Guid(3), true));
  EXPECT_TRUE(call->Muted);
}

TEST_F(ServicesTest, MasterIdFromTheCacheOrFromThePluginOnceTheWaitServesMessages) {
  // Fresh in the cache: nothing is asked.
  form->Login().MasterId = "77000";
  // The cached id has age 0 against a timeout of 30000, so it is returned without a refresh.
  form->Login().MasterIdTick = now;
  form->Login().MasterIdTimeout = 30000;
  std::string id;
  form->GetMasterId(id);
  EXPECT_EQ(id, "77000");
  EXPECT_TRUE(XqtCalls("XQT_Refresh").empty());

  // Stale: the plug-in answers from its thread 1 s later; the answer is taken only once the wait serves messages.
  now += 30001;
  // The answer comes after about 1000 ms but the wait serves no messages until 1500 ms, hence the
  // lower bound on the elapsed time below. The id is the text before the dash, 77123.
  form->Presence().MasterIdQuietMs = 1500;
  xqt->setText("RefreshAnswer", "masterID=77123-3600");
  xqt->setResult("RefreshAnswerAfterMs", 1000);
  form->TickSource = nullptr;  // the answer's tick must differ from the remembered one
  QElapsedTimer waited;
  waited.start();
  form->GetMasterId(id);
  EXPECT_EQ(id, "77123");
  EXPECT_GE(waited.elapsed(), 1500);
  EXPECT_LT(waited.elapsed(), 20000);
  EXPECT_EQ(XqtCalls("XQT_Refresh"), (std::vector<std::string>{"XQT_Refresh\thandle\tmasterID"}));
  EXPECT_TRUE(Logged("XQT_MasterID\tin"));
  EXPECT_TRUE(Logged("XQT_MasterID\tout"));

  // No answer: the old value after the wait.
  xqt->setText("RefreshAnswer", "");
  form->Login().MasterIdTimeout = 0;
  form->Presence().MasterIdWaitMs = 300;
  form->Presence().MasterIdQuietMs = 100;
  // With a timeout of 0, moving the tick back by 10 makes the cached id stale even if no time has
  // passed since the last answer.
  form->Login().MasterIdTick -= 10;
  form->GetMasterId(id);
  EXPECT_EQ(id, "77123");
  // The record was not cleared, so this counts the earlier refresh and the unanswered one.
  EXPECT_EQ(XqtCalls("XQT_Refresh").size(), 2u);
}

}  // namespace
