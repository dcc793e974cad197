// The three login stages of the desktop form with the fake service plug-in and the fake call-control library in
// a temporary program folder; the service plug-in's login answer from the plug-in's own thread; the service refresh
// and the re-registration watchdog.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/forms/tests/LoginTestForm.h"
#include "app/records/ContactServices.h"
#include "base/sys/SysPaths.h"
#include "base/sys/VersionInfo.h"
#include "platform/Messages.h"
#include "testsupport/fakecallcontrol/FakeVkrControl.h"
#include "testsupport/fakeplugins/FakePluginControl.h"

namespace app::logintest {
namespace {

using LoginStagesTest = LoginFormTest;

// The recorded calls of `control` whose name is `name`.
std::vector<std::string> CallsOf(testsupport::FakeVkrControl& control, const std::string& name) {
  return control.callsOf(name);
}

TEST_F(LoginStagesTest, WithoutAServicePluginTheServiceStageEndsInThree) {
  form->Login().ServiceLoginState = TQVO_MainDesktopForm::LOGIN_REQUESTED;
  Tick();
  EXPECT_EQ(form->Login().ServiceLoginState, 3);
  EXPECT_EQ(form->Login().ServiceValues.Values("MSK_phonebook_num"), "100000");
  EXPECT_EQ(form->Login().XqtLibrary, nullptr);
}

TEST_F(LoginStagesTest, ServicePluginGetsTheRecordAndTheLoginAndARefusalEndsInThree) {
  testsupport::FakePluginControl control(Plant("FakeXqt", "XQT_Service.so"));
  control.reset();
  form->Login().ServiceLoginState = TQVO_MainDesktopForm::LOGIN_REQUESTED;
  Tick();
  EXPECT_EQ(form->Login().ServiceLoginState, 2);  // waits for the answer
  ASSERT_NE(form->Login().XqtLibrary, nullptr);
  TPluginHostRecord record{};
  ASSERT_TRUE(control.record(record));
  EXPECT_EQ(record.Context, form.get());
  EXPECT_EQ(ReadShortString(record.User), "ann@svc.example");
  EXPECT_EQ(ReadShortString(record.Server), "svc.example");
  EXPECT_EQ(record.HostBuild, static_cast<uint32_t>(base::GetAppBuild()));
  const auto calls = control.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], "XQT_Login\thandle\tann@svc.example\t***\tsvc.example");

  // A second request frees the plug-in first; a refusal at once ends in 3.
  control.setResult("XQT_Login", 0);
  form->Login().ServiceLoginState = TQVO_MainDesktopForm::LOGIN_REQUESTED;
  Tick();
  EXPECT_EQ(form->Login().ServiceLoginState, 3);
  EXPECT_TRUE(Logged("MiscTimerTimer\tFreeing XQT library\tout"));
  for (const auto& line : Lines()) EXPECT_EQ(line.find("login-secret"), std::string::npos) << line;
}

TEST_F(LoginStagesTest, LoginAnswersFromThePluginsThread) {
  testsupport::FakePluginControl control(Plant("FakeXqt", "XQT_Service.so"));
  control.reset();
  form->Login().ServiceLoginState = TQVO_MainDesktopForm::LOGIN_REQUESTED;
  Tick();
  ASSERT_EQ(form->Login().ServiceLoginState, 2);
  // Fires the login answer from the plug-in's thread while this (the GUI) thread serves the send.
  auto answer = [&](const std::string& data, int result) {
    std::atomic<bool> done{false};
    std::thread thread([&] {
      control.fire("second", data, std::to_string(result));
      done = true;
    });
    const bool ended = platform::PumpUntil([&] { return done.load(); }, std::chrono::seconds(10));
    thread.join();
    return ended;
  };

  ASSERT_TRUE(answer("", 2));
  EXPECT_EQ(form->Login().ServiceLoginState, 7);
  ASSERT_TRUE(answer("sipUsername=x", 1));
  EXPECT_EQ(form->Login().ServiceLoginState, 5);
  EXPECT_EQ(gSipUsername, "1001@sip.example");  // a failed answer changes nothing

  struct Case {
    std::string data;
    uint32_t refresh;
    std::string phone;
  } cases[] = {
      {"periodic_refresh=100\r\nVoipPhone=1234567", 300000, "1234567"},
      {"periodic_refresh=x\r\nVoipPhone=12345678", 600000, "0012345678"},
      {"periodic_refresh=900\r\nVoipPhone=0012345678", 900000, "0012345678"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(answer(c.data, 0));
    EXPECT_EQ(form->Login().ServiceLoginState, 4);
    EXPECT_EQ(form->Login().ServiceRefreshInterval, c.refresh) << c.data;
    EXPECT_EQ(form->Contacts().OwnContact->Properties.Values("VoipPhone"), c.phone) << c.data;
  }

  const std::string full =
      "sipUsername=2002@voip.example\nsipPassword=sip-pw-2\nsipProxy=proxy.example\n"
      "imUsername=2002@im.example\nimPassword=im-pw-2\nimProxy=\n"
      "masterID=abc-70\nvkr_svc_CFU_ACTIVATE=*21*%s#\nVKR_SVC_DND_ON=*26=x\n" +
      base::ProgramBaseName() + "_Version=3.1\nQuillet_Version=2.0\nmotd=a=b=c\nMSK_phonebook_num=\n";
  form->Login().ServiceValues.SetValue("MSK_phonebook_num", "100000");
  now = 7000000;
  ASSERT_TRUE(answer(full, 0));
  EXPECT_EQ(form->Login().ServiceLoginState, 4);
  EXPECT_EQ(gSipUsername, "2002@voip.example");
  EXPECT_EQ(form->Login().Secrets.Sip.Value(), "sip-pw-2");
  EXPECT_EQ(gSipServer, "proxy.example");
  EXPECT_EQ(gImUsername, "2002@im.example");
  EXPECT_EQ(form->Login().Secrets.Im.Value(), "im-pw-2");
  EXPECT_EQ(gImServer, "");
  EXPECT_EQ(form->Login().MasterId, "abc");
  EXPECT_EQ(form->Login().MasterIdTick, 7000000u);
  EXPECT_EQ(form->Login().MasterIdTimeout, 60000);
  EXPECT_EQ(form->Login().ServicePrefixes.Count(), 2);
  EXPECT_EQ(form->Login().ServicePrefixes.Strings(0), "*21*\tCFU");  // cut at "%"
  EXPECT_EQ(form->Login().ServicePrefixes.Strings(1), "*26\tDND");   // the second "="-field
  EXPECT_EQ(form->Login().NewVersionText, "3.1");
  EXPECT_EQ(form->Login().ServiceValues.Values("motd"), "a=b=c");
  EXPECT_EQ(form->Login().ServiceValues.IndexOfName("MSK_phonebook_num"), -1);  // an empty value removes the name
  EXPECT_EQ(form->Login().ServiceValues.IndexOfName("imProxy"), -1);

  // A short master id time-out is raised to 30 s; the program's own version value falls back to the product's.
  ASSERT_TRUE(answer("masterID=q-12\nQuillet_Version=2.0", 0));
  EXPECT_EQ(form->Login().MasterId, "q");
  EXPECT_EQ(form->Login().MasterIdTimeout, 30000);
  EXPECT_EQ(form->Login().NewVersionText, "2.0");

  // The answer carries passwords: none of it reaches the log.
  for (const auto& line : Lines()) {
    EXPECT_EQ(line.find("sip-pw-2"), std::string::npos) << line;
    EXPECT_EQ(line.find("im-pw-2"), std::string::npos) << line;
  }
}

class CallControlStageTest : public LoginFormTest {
 protected:
  void SetUp() override {
    LoginFormTest::SetUp();
    ContactServices() = {};
  }
};

TEST_F(CallControlStageTest, WithoutALibraryTheStageEndsInSixAndNoObjectIsLeft) {
  form->Login().VkrLoginState = TQVO_MainDesktopForm::LOGIN_REQUESTED;
  Tick();
  EXPECT_EQ(form->Login().VkrLoginState, 6);
  EXPECT_EQ(form->Login().VkrLibrary, nullptr);
  EXPECT_EQ(form->Login().VkrChannel, 0u);
  EXPECT_TRUE(Logged("MiscTimerTimer\tLoading VKR library\tout"));
}

TEST_F(CallControlStageTest, InitializeHandlerRefusedDeallocatesTheChannel) {
  env.setEnv("QUILLET_FAKE_VKR", "init-fails");
  testsupport::FakeVkrControl control(Plant("FakeVkr", "VKR_SIP30_OSIP.so"));
  control.reset();
  form->Login().VkrLoginState = TQVO_MainDesktopForm::LOGIN_REQUESTED;
  Tick();
  EXPECT_EQ(form->Login().VkrLoginState, 6);
  EXPECT_EQ(form->Login().VkrLibrary, nullptr);
  EXPECT_EQ(CallsOf(control, "VKR_DeAllocateChannel"), (std::vector<std::string>{"VKR_DeAllocateChannel\t7"}));
  EXPECT_TRUE(CallsOf(control, "VKR_SIP_Register").empty());
}

TEST_F(CallControlStageTest, MainLibraryComesUpAndRegistersTheAccount) {
  testsupport::FakeVkrControl control(Plant("FakeVkr", "VKR_SIP30_OSIP.so"));
  control.reset();
  form->Login().VkrLoginState = TQVO_MainDesktopForm::LOGIN_REQUESTED;
  Tick();
  EXPECT_EQ(form->Login().VkrLoginState, 2);  // until the registration is confirmed
  ASSERT_NE(form->Login().VkrLibrary, nullptr);
  EXPECT_EQ(form->Login().VkrChannel, 7u);
  EXPECT_EQ(form->Login().SipRegistrationId, 1);
  std::vector<std::string> order;
  for (const auto& call : control.calls()) {
    const std::string name = call.substr(0, call.find('\t'));
    if (name != "VKR_GetVersion") order.push_back(name == "VKR_SIP_SetProperty" ? call : name);
  }
  const std::string userAgent = base::ProgramBaseName() + " " + base::GetAppVersion();
  EXPECT_EQ(order, (std::vector<std::string>{
                       "VKR_SetLoggingHandlerEx",  // the binding's own handler, when it loads
                       "VKR_SetLoggingHandlerEx",
                       "VKR_AllocateChannel",
                       "VKR_SIP_SetProperty\t7\tlibrary_file_name\t" + folder + "/VKRD_SIP.so",
                       "VKR_InitializeHandler",
                       "VKR_SIP_SetProperty\t7\tUser_Agent\t" + userAgent,
                       "VKR_SIP_SetProperty\t7\tPROTOCOL_MODE\tZODIV",
                       "VKR_SIP_SetProperty\t7\tVKR_SVC_CW_STATUS\t ",
                       "VKR_SIP_SetProperty\t7\tVKR_SVC_DND_STATUS\t ",
                       "VKR_SIP_SetProperty\t7\tVKR_SVC_CFU_STATUS\t ",
                       "VKR_SIP_SetProperty\t7\tVKR_SVC_CFB_STATUS\t ",
                       "VKR_SIP_SetProperty\t7\tVKR_SVC_CFNR_STATUS\t ",
                       "VKR_SIP_Register",
                   }));
  // The domain is the user's when no SIP server is set, else the server.
  EXPECT_EQ(CallsOf(control, "VKR_SIP_Register").back(),
            "VKR_SIP_Register\t7\t1001@sip.example\tsip-secret\tsip.example\t\t\t115");
  gSipServer = "registrar.example";
  EXPECT_TRUE(form->AccountRegister());
  EXPECT_EQ(CallsOf(control, "VKR_SIP_Register").back(),
            "VKR_SIP_Register\t7\t1001@sip.example\tsip-secret\tregistrar.example\t\t\t115");

  // A registration the library refuses ends the stage in 6 and frees the library.
  control.setResult("VKR_SIP_Register", -1);
  form->Login().VkrLoginState = TQVO_MainDesktopForm::LOGIN_REQUESTED;
  Tick();
  EXPECT_EQ(form->Login().VkrLoginState, 6);
  EXPECT_EQ(form->Login().SipRegistrationId, -1);
}

TEST_F(CallControlStageTest, SharedInstanceWithAnotherImDomainRegistersOnce) {
  testsupport::FakeVkrControl control(Plant("FakeVkr", "VKR_SIP30_OSIP.so"));
  control.reset();
  gImUsername = "1001@im.example";  // not the SIP domain: a registration of its own on the main channel
  form->Login().ImEnabled->SetValue(false);
  form->Login().ImLoginState = TQVO_MainDesktopForm::LOGIN_REQUESTED;
  Tick(3);
  EXPECT_EQ(form->Login().ImLoginState, 1);  // waits for the main channel
  form->Login().VkrLoginState = TQVO_MainDesktopForm::LOGIN_REQUESTED;
  Tick(20);
  EXPECT_EQ(form->Login().ImLibrary, form->Login().VkrLibrary.get());
  EXPECT_EQ(form->Login().ImChannel, 7u);
  EXPECT_EQ(ContactServices().ImLibrary, form->Login().VkrLibrary.get());
  EXPECT_EQ(form->Login().ImLoginState, 2);
  EXPECT_EQ(CallsOf(control, "VKR_SIP_Register"),
            (std::vector<std::string>{
                "VKR_SIP_Register\t7\t1001@sip.example\tsip-secret\tsip.example\t\t\t115",
                "VKR_SIP_Register\t7\t1001@im.example\tim-secret\tim.example\t\tPRESENCE,IM\t120"}));

  // The same domain reuses the SIP registration.
  gImUsername = "1001@SIP.example";
  form->Login().SipRegistrationId = 41;
  EXPECT_TRUE(form->AccountRegisterIM());
  EXPECT_EQ(form->Login().ImRegistrationId, 41);
  EXPECT_EQ(CallsOf(control, "VKR_SIP_Register").size(), 2u);
}

TEST_F(CallControlStageTest, SeparateImLibraryWaitsForTheLogInAndRunsWithoutMedia) {
  testsupport::FakeVkrControl main(Plant("FakeVkr", "VKR_SIP30_OSIP.so"));
  testsupport::FakeVkrControl im(Plant("FakeVkr", "VKR_SIP30_OSIP_IM.so"));
  main.reset();
  im.reset();
  form->Login().VkrLoginState = TQVO_MainDesktopForm::LOGIN_REQUESTED;
  form->Login().ImLoginState = TQVO_MainDesktopForm::LOGIN_REQUESTED;
  Tick(3);
  EXPECT_EQ(form->Login().ImLoginState, 1);  // not logged in yet
  EXPECT_EQ(form->Login().ImLibrary, nullptr);
  form->Login().LoggedIn = true;
  form->Contacts().OwnContact->Loaded = true;
  Tick();
  EXPECT_EQ(form->Login().ImLoginState, 2);
  ASSERT_NE(form->Login().ImLibrary, nullptr);
  EXPECT_NE(form->Login().ImLibrary, form->Login().VkrLibrary.get());
  EXPECT_EQ(ContactServices().ImLibrary, form->Login().ImLibrary);
  const auto props = im.callsOf("VKR_SIP_SetProperty");
  ASSERT_GE(props.size(), 3u);
  EXPECT_EQ(props[0], "VKR_SIP_SetProperty\t7\tlibrary_file_name\t" + folder + "/VKRD_SIP_IM.so");
  EXPECT_EQ(props[1], "VKR_SIP_SetProperty\t7\tdisable_media_library\t1");
  EXPECT_EQ(im.callsOf("VKR_SIP_Register").back(),
            "VKR_SIP_Register\t7\t1001@sip.example\tim-secret\tsip.example\t\tPRESENCE,IM\t120");
  form.reset();
}

// The log-in step sets the own presence while only the main library is there; the instant-messaging library,
// loaded later, publishes that presence and not its own default.
TEST_F(CallControlStageTest, SeparateImLibraryTakesThePresenceSetBeforeItCame) {
  testsupport::FakeVkrControl main(Plant("FakeVkr", "VKR_SIP30_OSIP.so"));
  testsupport::FakeVkrControl im(Plant("FakeVkr", "VKR_SIP30_OSIP_IM.so"));
  main.reset();
  im.reset();
  form->Login().VkrLoginState = TQVO_MainDesktopForm::LOGIN_REQUESTED;
  form->Login().ImLoginState = TQVO_MainDesktopForm::LOGIN_REQUESTED;
  Tick(3);
  ASSERT_EQ(form->Login().ImLibrary, nullptr);
  form->SetPresence("open;online");
  form->Login().LoggedIn = true;
  form->Contacts().OwnContact->Loaded = true;
  Tick();
  ASSERT_NE(form->Login().ImLibrary, nullptr);
  const auto presence = im.callsOf("VKR_SetLocalPresence");
  ASSERT_FALSE(presence.empty());
  EXPECT_EQ(presence.back(), "VKR_SetLocalPresence\t7\topen\tonline\t");
  form.reset();
  EXPECT_EQ(ContactServices().ImLibrary, nullptr);
}

// The pause before the instant-messaging library loads runs over the timer's ticks, each of which returns at
// once; the library loads on the first tick after it. A log-off during the pause ends it.
TEST_F(CallControlStageTest, PauseBeforeTheImLibraryRunsOverTheTicks) {
  Plant("FakeVkr", "VKR_SIP30_OSIP_IM.so");
  form->Login().LoggedIn = true;
  form->Contacts().OwnContact->Loaded = true;
  form->Login().ImLoadPauseMs = 500;
  form->Login().ImLoginState = TQVO_MainDesktopForm::LOGIN_REQUESTED;
  Tick(5);  // 0 to 400 ms into the pause
  EXPECT_EQ(form->Login().ImLoginState, TQVO_MainDesktopForm::LOGIN_RUNNING);
  EXPECT_EQ(form->Login().ImLibrary, nullptr);
  Tick();
  ASSERT_NE(form->Login().ImLibrary, nullptr);
  EXPECT_NE(form->Login().ImChannel, 0u);

  // A new form: the same request, and a log-off two ticks into its pause.
  form = MakeForm();
  form->Login().LoggedIn = true;
  form->Contacts().OwnContact->Loaded = true;
  form->Login().ImLoadPauseMs = 500;
  form->Login().ImLoginState = TQVO_MainDesktopForm::LOGIN_REQUESTED;
  Tick(2);
  form->Login().LoggedIn = false;
  form->Login().ImLoginState = TQVO_MainDesktopForm::LOGIN_IDLE;
  Tick(10);
  EXPECT_EQ(form->Login().ImLibrary, nullptr);
  // Logged in again later, a new request waits its own whole pause.
  form->Login().LoggedIn = true;
  form->Login().ImLoginState = TQVO_MainDesktopForm::LOGIN_REQUESTED;
  Tick(5);
  EXPECT_EQ(form->Login().ImLibrary, nullptr);
  Tick();
  EXPECT_NE(form->Login().ImLibrary, nullptr);
}

TEST_F(CallControlStageTest, AnsweringMachineGreetingDelaysTheRecording) {
  testsupport::FakeVkrControl control(Plant("FakeVkr", "VKR_SIP30_OSIP.so"));
  control.reset();
  form->Login().VkrLoginState = TQVO_MainDesktopForm::LOGIN_REQUESTED;
  Tick();
  ASSERT_NE(form->Login().VkrLibrary, nullptr);
  TQVO_Call call("GUID-9", 0);
  form->Login().QueuedOperations.FindActiveCall = [&] { return &call; };
  form->Login().QueuedOperations.StartPlayFile = [](const std::string&, const std::string&, bool) { return true; };
  form->Calls().AnsweringMessage->SetValue("/sounds/greeting.wav");
  for (auto [duration, delay] : {std::pair{4500, 3500}, std::pair{600, 0}}) {
    control.setResult("PKR_RTP_GetFileDuration", duration);
    form->QueueCommand("PLAYFILE1", "", 0);
    now += 1;
    form->QVO_MiscTimerTimer();
    EXPECT_EQ(call.RecordDelay, delay);
    EXPECT_EQ(call.RecordRequestTick, now);
  }
  EXPECT_TRUE(Logged("PLAYFILE1\tsuccess, delaying recording for 3500ms"));
}

TEST_F(CallControlStageTest, WatchdogReRegistersAnOverdueConfirmationAtMostOnceAMinute) {
  testsupport::FakeVkrControl control(Plant("FakeVkr", "VKR_SIP30_OSIP.so"));
  control.reset();
  form->Login().VkrLoginState = TQVO_MainDesktopForm::LOGIN_REQUESTED;
  Tick();
  ASSERT_EQ(CallsOf(control, "VKR_SIP_Register").size(), 1u);
  form->Login().LoggedIn = true;
  form->Login().SipExpires = 115;
  const uint32_t registered = now;
  form->Login().SipRegisteredTick = registered;
  form->Login().SipReRegisterTick = registered;
  auto registers = [&] { return CallsOf(control, "VKR_SIP_Register").size() - 1; };

  now = registered + 125000;  // 125 s: not yet overdue
  form->QVO_MiscTimerTimer();
  EXPECT_EQ(registers(), 0u);
  EXPECT_EQ(form->Duties().SipOverdueWarning.StartTick, 0u);
  now += 1;
  form->QVO_MiscTimerTimer();
  EXPECT_EQ(registers(), 1u);
  EXPECT_EQ(form->Duties().SipOverdueWarning.StartTick, now);
  EXPECT_TRUE(Logged("3|QVO|MiscTimerTimer\tWARNING\tOverdue register confirmation\tIssuing ReRegister request"));
  for (int i = 0; i < 5; ++i) {  // the warning every tick, no new registration within the minute
    now += 100;
    form->QVO_MiscTimerTimer();
    EXPECT_EQ(form->Duties().SipOverdueWarning.StartTick, now);
  }
  EXPECT_EQ(registers(), 1u);
  now = registered + 125001 + 60000;
  form->QVO_MiscTimerTimer();
  EXPECT_EQ(registers(), 1u);
  now += 1;
  form->QVO_MiscTimerTimer();
  EXPECT_EQ(registers(), 2u);

  // A new confirmation ends it; logged off, nothing is watched.
  form->Login().SipRegisteredTick = now;
  now += 100;
  const uint32_t warned = form->Duties().SipOverdueWarning.StartTick;
  form->QVO_MiscTimerTimer();
  EXPECT_EQ(form->Duties().SipOverdueWarning.StartTick, warned);
  form->Login().LoggedIn = false;
  now += 500000;
  form->QVO_MiscTimerTimer();
  EXPECT_EQ(registers(), 2u);
}

TEST_F(LoginStagesTest, ServiceRefreshAfterItsInterval) {
  testsupport::FakePluginControl control(Plant("FakeXqt", "XQT_Service.so"));
  control.reset();
  form->Login().ServiceLoginState = TQVO_MainDesktopForm::LOGIN_REQUESTED;
  Tick();
  form->Login().LoggedIn = true;
  form->Login().ServiceRefreshInterval = 300000;
  form->Login().ServiceRefreshTick = 0;  // right after the log-in step: the first refresh runs at once
  auto refreshes = [&] {
    size_t n = 0;
    for (const auto& call : control.calls()) n += call.rfind("XQT_Refresh", 0) == 0;
    return n;
  };
  Tick();
  EXPECT_EQ(refreshes(), 1u);
  now += 300000 - 100;
  Tick();  // exactly the interval: not yet
  EXPECT_EQ(refreshes(), 1u);
  Tick();
  EXPECT_EQ(refreshes(), 2u);
}

}  // namespace
}  // namespace app::logintest
