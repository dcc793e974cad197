// The desktop form's log-in step, log-off and periodic restart with the fake call-control library and the fake
// plug-ins in a temporary program folder; the monitor bridge on loopback ports of the test's own; the log-off
// watchdog in a child process.
#include <QTimer>
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/forms/AccountForm.h"
#include "app/messaging/ChatForm.h"
#include "app/forms/tests/LoginTestForm.h"
#include "app/records/ContactServices.h"
#include "app/startup/Startup.h"
#include "base/settings/RegSettings.h"
#include "base/sys/VersionInfo.h"
#include "platform/Messages.h"
#include "framework/monitor/tests/FakeMonitorServer.h"
#include "framework/wqm/tests/WqmTestSupport.h"
#include "testsupport/FreePort.h"
#include "testsupport/WaitUntil.h"
#include "testsupport/fakecallcontrol/FakeVkrControl.h"
#include "testsupport/fakeplugins/FakePluginControl.h"
#include "tspbridge/RnqLibrary.h"
#include "ui/forms/SkinEngine.h"
#include "ui/skin/SkinFileManager.h"

namespace app::logintest {
namespace {

// Drives the desktop form through log-in, log-off and periodic restart against fake shared
// libraries whose recorded calls the tests compare. LoadLibraries plants the call-control fakes
// and lets the form's own ticks load and register them; LogIn and LogOff start a step and then
// pump messages on the test's thread, because both steps finish in the background. The form, the
// folder and the settable tick `now` come from the base fixture, while main_ and im_ stay here so
// that recorded calls can be read after the form has released its libraries. Fakes must be planted
// before the step that looks for them.
class LoginStepTest : public LoginFormTest {
 protected:
  void SetUp() override {
    LoginFormTest::SetUp();
    // This record is reached through a global function, so it is emptied here to keep a library
    // pointer or callback from an earlier test out of this one.
    ContactServices() = {};
    UseLoopbackMonitor();  // never the fixed ports of the program's monitor
  }

  // The main library (and, with `separate`, an instant-messaging library of its own) loaded and registered by
  // the login stages, as the registration event finds them.
  void LoadLibraries(bool separate) {
    // Planted and reset before the ticks below, so the recorded calls start with this load. Tests
    // that care only about a later step reset the fake again.
    main_ = std::make_unique<testsupport::FakeVkrControl>(Plant("FakeVkr", "VKR_SIP30_OSIP.so"));
    main_->reset();
    if (separate) {
      im_ = std::make_unique<testsupport::FakeVkrControl>(Plant("FakeVkr", "VKR_SIP30_OSIP_IM.so"));
      im_->reset();
    }
    // Both states are requested even for a shared instance; with no separate file planted, the IM
    // side ends up pointing at the main library.
    form->Login().VkrLoginState = TQVO_MainDesktopForm::LOGIN_REQUESTED;
    form->Login().ImLoginState = TQVO_MainDesktopForm::LOGIN_REQUESTED;
    Tick(2);
    // The separate IM library is loaded in a tick that sees the user logged in and the own contact
    // loaded, so both are set for that tick. LoggedIn is then put back, because OnLogin does
    // nothing while it is true and a following LogIn would wait for a step that did not run.
    if (separate) {
      form->Login().LoggedIn = true;
      form->Contacts().OwnContact->Loaded = true;
      Tick();
      form->Login().LoggedIn = false;
    }
    ASSERT_NE(form->Login().VkrLibrary, nullptr);
    ASSERT_NE(form->Login().ImLibrary, nullptr);
    // ImLibrary may be an alias of the pointer VkrLibrary owns, so comparing addresses tells the
    // shared case from the separate one.
    ASSERT_EQ(form->Login().ImLibrary != form->Login().VkrLibrary.get(), separate);
  }

  // The monitor bridge on ports of the test's own, with no telephony provider to install.
  void UseLoopbackMonitor() {
    // Only the factory is stored here. Ports are picked and the bridge is built when the form
    // calls it, which is why announcementPort_ has no value before a log-in.
    form->Login().CreateMonitorLibrary = [this] {
      framework::tspbridge::TRnqLibraryOptions options;
      options.Monitor.Monitor = monitortest::FastOptions();
      options.Monitor.RequestPort = static_cast<uint16_t>(testsupport::FreeUdpTcpPort());
      options.Monitor.ProviderPort = static_cast<uint16_t>(testsupport::FreeUdpTcpPort());
      options.Monitor.RequestRetryWaitMs = 10;
      // Reports success without doing anything, so the machine running the tests is left
      // unchanged.
      options.Monitor.InstallProvider = [] { return true; };
      // Kept for the test, which must send its announcement to the port this bridge listens on.
      announcementPort_ = options.Monitor.Monitor.AnnouncementPort;
      return TQVO_MainDesktopForm::TMonitorLibraryPtr(new framework::tspbridge::TRNQ_Library(options));
    };
  }

  // Matches at the start of the call only and keeps whole lines in recorded order.
  // "VKR_SIP_Register" therefore does not pick up "VKR_SIP_UnRegister" calls.
  static std::vector<std::string> Names(const std::vector<std::string>& calls, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& call : calls)
      if (call.rfind(prefix, 0) == 0) out.push_back(call);
    return out;
  }

  // The log-in step to its end, and the blocked users its fetch brings.
  void LogIn() {
    // Counts the log lines that mark the end of the step instead of looking for one, since a test
    // may have logged in before and that older line would end the wait at once.
    const auto finished = [] {
      int n = 0;
      for (const auto& line : Lines()) n += line.find("OnLogin\tout") != std::string::npos;
      return n;
    };
    const int before = finished();
    form->OnLogin();
    // Both conditions are needed: the log line shows that the step ended, and LoginStepWaiting
    // that no fetch is still outstanding. A failed assertion leaves only this helper, so callers
    // wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_TRUE(platform::PumpUntil([&] { return finished() > before && !form->LoginStepWaiting(); },
                                    std::chrono::seconds(30)));
  }

  // The log-off to its end: its libraries go in the background, the test's thread serving what they post.
  void LogOff() {
    form->QVO_MenuLogOffClick();
    // The click returns while the libraries are still being released. Pumping here serves what the
    // background work posts or sends to this thread; a plain sleep would not.
    ASSERT_TRUE(platform::PumpUntil([&] { return !form->LogOffRunning(); }, std::chrono::seconds(30)));
  }

  void CheckLogOff(bool separate);

  // im_ stays null when the IM side shares the main library, and code for both cases must check
  // it.
  std::unique_ptr<testsupport::FakeVkrControl> main_, im_;
  uint16_t announcementPort_ = 0;
};

TEST_F(LoginStepTest, LogInStepPushesPropertiesLoadsThePluginsAndRegistersTheMonitorOnce) {
  ASSERT_NO_FATAL_FAILURE(LoadLibraries(true));
  testsupport::FakePluginControl wbq(Plant("FakeWbq", "WBQ_Directory.so"));
  testsupport::FakePluginControl ymt(Plant("FakeYmt", "YMT_Calls.so"));
  wbq.reset();
  ymt.reset();
  // Drops the calls made while loading and registering, so the exact lists below hold the log-in
  // step's calls alone.
  main_->reset();
  im_->reset();
  // The prefixes match in either case but need their underscore: "vkr_one" and "PKR_two" are
  // passed on, "other" and "Vkr" are not. "PKR_two=a=b" checks that a value may itself contain
  // "=".
  for (const char* line : {"vkr_one=1", "PKR_two=a=b", "other=3", "Vkr=short", "PKR_Codecs_Broadband=G711",
                           "PKR_Codecs_Dialup=GSM"})
    form->Login().ServiceValues.Add(line);
  form->Calls().VoiceOutDevice->SetValue("Speaker A");
  form->Calls().VoiceInDevice->SetValue("Mic B");
  std::vector<std::string> presence, services;
  form->Login().LoginStepHooks.SetPresence = [&](const std::string& p) { presence.push_back(p); };
  form->Login().LoginStepHooks.GetService = [&](const std::string& s) { services.push_back(s); };
  std::vector<std::string> bars;
  form->Login().LoginStepHooks.SetVolumeBar = [&](const std::string& c, int p) {
    bars.push_back(c + "=" + std::to_string(p));
  };

  ASSERT_NO_FATAL_FAILURE(LogIn());
  EXPECT_TRUE(form->Login().LoggedIn);
  EXPECT_EQ(form->Login().LoginPasswordCopy.Value(), "login-secret");
  EXPECT_EQ(form->Login().LastReloginTick, now);
  EXPECT_EQ(form->Duties().ContactNumberCheckTick, now - 45000);
  for (ui::TMenuItem* item : form->Login().LoginMenuItems) EXPECT_TRUE(item->Enabled) << item->Name();

  // "vkr_" lines as SIP properties, "pkr_" lines as media properties (name up to the first "="), to both
  // libraries; the codecs and devices to the main one only.
  const std::vector<std::string> common = {"VKR_SIP_SetProperty\t7\tvkr_one\t1",
                                           "PKR_RTP_SetProperty\t7\tPKR_two\ta=b",
                                           "PKR_RTP_SetProperty\t7\tPKR_Codecs_Broadband\tG711",
                                           "PKR_RTP_SetProperty\t7\tPKR_Codecs_Dialup\tGSM"};
  std::vector<std::string> expected = common;
  // The codec list in use follows the bandwidth setting. Low bandwidth is not set here, so the
  // Broadband value G711 is sent as PKR_Codecs, after the plain properties.
  expected.push_back("PKR_RTP_SetProperty\t7\tPKR_Codecs\tG711");
  expected.push_back("PKR_RTP_SetProperty\t7\tpkr_speaker_device_name\tSpeaker A");
  expected.push_back("PKR_RTP_SetProperty\t7\tpkr_microphone_device_name\tMic B");
  std::vector<std::string> mainProps;
  // Both prefixes are filtered in one pass to keep the order in which SIP and media calls were
  // mixed; two Names calls would group them and hide a change of order.
  for (const auto& call : main_->calls())
    if (call.rfind("VKR_SIP_SetProperty", 0) == 0 || call.rfind("PKR_RTP_SetProperty", 0) == 0)
      mainProps.push_back(call);
  EXPECT_EQ(mainProps, expected);
  std::vector<std::string> imProps;
  for (const auto& call : im_->calls())
    if (call.rfind("VKR_SIP_SetProperty", 0) == 0 || call.rfind("PKR_RTP_SetProperty", 0) == 0) imProps.push_back(call);
  EXPECT_EQ(imProps, common);
  // Volumes 66 and 55 on the bars' own scale (the library's, 0 to 1000).
  EXPECT_EQ(bars, (std::vector<std::string>{"SB_MicrophoneVolume=66", "SB_HeadphoneVolume=55"}));

  // The plug-ins got the account's record with their callbacks; the directory was asked for the profile and the
  // blocked users.
  for (testsupport::FakePluginControl* plugin : {&wbq, &ymt}) {
    TPluginHostRecord record{};
    ASSERT_TRUE(plugin->record(record));
    EXPECT_EQ(record.Context, form.get());
    EXPECT_EQ(ReadShortString(record.User), "ann@svc.example");
    EXPECT_EQ(ReadShortString(record.Server), "svc.example");
    EXPECT_EQ(record.HostBuild, static_cast<uint32_t>(base::GetAppBuild()));
    EXPECT_NE(record.LogCallback, nullptr);
    EXPECT_NE(record.DataCallback, nullptr);
    EXPECT_NE(record.SecondCallback, nullptr);
  }
  EXPECT_EQ(Names(wbq.calls(), "WBQ_ReqMyProfile").size(), 1u);
  // The fake repeats "blocked" up to its default length of 20 characters: 7 + 7 + 6, so the last
  // word is cut short.
  EXPECT_EQ(form->Contacts().BlockedUsers, "blockedblockedblocke");
  EXPECT_EQ(services, (std::vector<std::string>{"DND", "CW", "CLIP", "CLIR", "CFU", "CFB", "CFNR"}));
  EXPECT_EQ(presence, std::vector<std::string>{"open;online"});

  // The monitor front: this machine's monitor servers, the SIP user part, options 17. A server announced on
  // loopback hears of the device.
  ASSERT_NE(form->Login().MonitorLibrary, nullptr);
  framework::tspbridge::TVKR_RNQ_Monitor* monitor = form->Login().MonitorLibrary->Monitor();
  ASSERT_NE(monitor, nullptr);
  EXPECT_EQ(monitor->DeviceId(), "1001");
  EXPECT_EQ(monitor->Options(), 17u);
  monitortest::FakeMonitorServer server;
  wqmtest::UdpPeer peer;
  auto listed = [&] {
    for (const auto& a : monitor->ServerAddresses())
      if (a == server.address()) return true;
    return false;
  };
  // The announcement is a datagram and may be lost or arrive before the bridge listens, so it is
  // sent again after each 50 ms without a result. Checking the list first avoids one more send
  // once the server is known.
  ASSERT_TRUE(testsupport::waitUntil([&] {
    if (listed()) return true;
    peer.sendTo(announcementPort_, "E001;LOCALHOST;MEDIA_CONTROL_SERVER;;" + server.address() + ";SRV");
    return testsupport::waitUntil(listed, std::chrono::milliseconds(50));
  }));
  // The server must receive a text with the device number followed by this bridge's instance id,
  // which ties the message to this monitor and not just to the number.
  ASSERT_TRUE(testsupport::waitUntil([&] {
    for (const auto& t : server.texts())
      if (t.find(";1001;" + monitor->InstanceId()) != std::string::npos) return true;
    return false;
  }));

  // A second call while logged in does nothing.
  const size_t mainCalls = main_->calls().size(), wbqCalls = wbq.calls().size();
  // The address is remembered because a second bridge would also be non-null; equality shows that
  // the first one was kept.
  auto* bridge = form->Login().MonitorLibrary.get();
  form->OnLogin();
  EXPECT_EQ(main_->calls().size(), mainCalls);
  EXPECT_EQ(wbq.calls().size(), wbqCalls);
  EXPECT_EQ(form->Login().MonitorLibrary.get(), bridge);
  EXPECT_EQ(presence.size(), 1u);
  for (const auto& line : Lines()) EXPECT_EQ(line.find("login-secret"), std::string::npos) << line;
  form->Login().LoginStepHooks = {};  // the hooks' records go with this scope
}

TEST_F(LoginStepTest, DialupCodecsWhenLowBandwidth) {
  ASSERT_NO_FATAL_FAILURE(LoadLibraries(false));
  main_->reset();
  form->Login().ServiceValues.Add("PKR_Codecs_Broadband=G711");
  form->Login().ServiceValues.Add("PKR_Codecs_Dialup=GSM");
  // Both codec lists are present throughout, so the setting alone decides: "1" selects Dialup
  // (GSM), "0" selects Broadband (G711). UpdateCodecs is called directly to show that a change
  // takes effect without a new log-in.
  form->Login().LowBandwidth->SetValue("1");
  form->UpdateCodecs();
  form->Login().LowBandwidth->SetValue("0");
  form->UpdateCodecs();
  EXPECT_EQ(Names(main_->calls(), "PKR_RTP_SetProperty"),
            (std::vector<std::string>{"PKR_RTP_SetProperty\t7\tPKR_Codecs\tGSM",
                                      "PKR_RTP_SetProperty\t7\tPKR_Codecs\tG711"}));
}

TEST_F(LoginStepTest, NewVersionOnlyAboveTheBuildAndTheLastChecked) {
  // Cases are built relative to the running build so that they hold for any build number. Just the
  // part after the last dot counts: "0.N+1" as last checked still lets "1.0.0.N+2" through. An
  // unreadable last-checked value does not hold back a new version, while an unreadable or empty
  // new version queues nothing.
  const int64_t build = base::GetAppBuild();
  struct Case {
    std::string text, lastChecked;
    bool queued;
  } cases[] = {
      {"1.0.0." + std::to_string(build + 1), "", true},
      {"1.0.0." + std::to_string(build), "", false},
      {"1.0.0." + std::to_string(build + 1), "1.0.0." + std::to_string(build + 1), false},
      {"1.0.0." + std::to_string(build + 2), "0." + std::to_string(build + 1), true},
      {"1.0.0." + std::to_string(build + 2), "junk", true},
      {"1.0.0.x", "", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    base::AppRegIniFile()->WriteString("Options", "LastVerChecked", c.lastChecked);
    // OnLogin returns early while logged in, so without this the cases after the first would test
    // nothing.
    form->Login().LoggedIn = false;
    // Removes what an earlier case or the log-in itself queued, which TakeDue could otherwise hand
    // back as this case's result.
    form->Duties().WorkQueue.Clear();
    form->Login().NewVersionText = c.text;
    form->OnLogin();
    std::string command, parameter;
    // The entry falls due strictly later than 15 s after the log-in: at 15000 ms it is still held,
    // at 15001 ms it can be taken. Asking at the earlier time does not use it up.
    EXPECT_FALSE(form->Duties().WorkQueue.TakeDue(now + 15000, command, parameter)) << c.text;
    EXPECT_EQ(form->Duties().WorkQueue.TakeDue(now + 15001, command, parameter), c.queued) << c.text << " / " << c.lastChecked;
    if (c.queued) EXPECT_EQ(command, "NEW_VERSION");
  }
}

TEST_F(LoginStepTest, BlockedUsersLongerThanTheFirstBufferArriveWhole) {
  testsupport::FakePluginControl wbq(Plant("FakeWbq", "WBQ_Directory.so"));
  wbq.reset();
  // Longer than the 65000-byte first buffer, to force the second request.
  wbq.setResult("BlockedLength", 70000);
  ASSERT_NO_FATAL_FAILURE(LogIn());
  ASSERT_EQ(form->Contacts().BlockedUsers.size(), 70000u);
  // 70000 is 10000 whole repeats of the seven letters, so the last seven characters form a full
  // word. A cut or shifted copy would show here even if the size were right.
  EXPECT_EQ(form->Contacts().BlockedUsers.substr(69993), "blocked");
  // The buffer's true size first, then once the size the plug-in asked for.
  EXPECT_EQ(Names(wbq.calls(), "WBQ_GetBlockedUsers"),
            (std::vector<std::string>{"WBQ_GetBlockedUsers\thandle\t65000", "WBQ_GetBlockedUsers\thandle\t70001"}));
}

// Shared body for both library layouts. After a log-in with a failing log-out hook, it checks that
// the form has let go of its libraries and that each fake saw one unregistration and one release.
void LoginStepTest::CheckLogOff(bool separate) {
  {
    ASSERT_NO_FATAL_FAILURE(LoadLibraries(separate));
    testsupport::FakePluginControl wbq(Plant("FakeWbq", "WBQ_Directory.so"));
    ASSERT_NO_FATAL_FAILURE(LogIn());
    ASSERT_NE(form->Login().WbqLibrary, nullptr);
    // Clears the log-in's calls, so that what is counted below belongs to the log-off.
    main_->reset();
    if (im_) im_->reset();
    // Gives the IM side a registration to lose; the -1 checked afterwards is then a real change.
    form->Login().ImRegistrationId = 0;
    form->Calls().AutoAnswerRingLimit = 3;
    // The log-out step fails at its first hook: the unregistrations and releases still run.
    form->Login().LoginStepHooks.SetPresence = [](const std::string&) { throw std::runtime_error("presence down"); };
    ASSERT_NO_FATAL_FAILURE(LogOff());

    EXPECT_TRUE(Logged("MenuLogOff\tEXCEPTION\tQVO_OnLogout\t"));
    EXPECT_FALSE(form->Login().LoggedIn);
    EXPECT_EQ(form->Login().ImRegistrationId, -1);
    EXPECT_EQ(form->Login().SipRegistrationId, -1);
    EXPECT_EQ(form->Login().VkrLibrary, nullptr);
    EXPECT_EQ(form->Login().ImLibrary, nullptr);
    EXPECT_EQ(form->Login().WbqLibrary, nullptr);
    // The contact code holds its own pointer to the IM library. It must be cleared along with the
    // form's, or it would point to a freed object.
    EXPECT_EQ(ContactServices().ImLibrary, nullptr);
    const std::vector<std::string> once = {"VKR_SIP_UnRegister\t7", "VKR_DeAllocateChannel\t7"};
    // With a shared instance the main fake serves both registrations and must still see each call
    // just once. The two filters are joined one after the other, so this compares how often the
    // calls came, not which came first.
    for (testsupport::FakeVkrControl* library : {main_.get(), im_.get()}) {
      if (!library) continue;
      std::vector<std::string> seen = Names(library->calls(), "VKR_SIP_UnRegister");
      for (const auto& c : Names(library->calls(), "VKR_DeAllocateChannel")) seen.push_back(c);
      EXPECT_EQ(seen, once);
    }
    // The watchdog was stopped in time.
    const auto lines = Lines();
    // The watchdog logs more than one kind of line, so the last one decides: it must say the timer
    // was aborted, not that it is still armed.
    std::string last;
    for (const auto& line : lines)
      if (line.find("SelfDestructTimer") != std::string::npos) last = line;
    EXPECT_NE(last.find("SelfDestructTimer\taborted"), std::string::npos) << last;
    form->Login().LoginStepHooks = {};
  }
}

TEST_F(LoginStepTest, LogOffWithASharedImInstanceUnregistersAndFreesOnce) { CheckLogOff(false); }
TEST_F(LoginStepTest, LogOffWithASeparateImLibraryUnregistersAndFreesEach) { CheckLogOff(true); }

// The account's passwords live in the log-in only while it is logged in: the log-off leaves none of them, the
// service's answer keeps none in its values, and the next log-in registers with the passwords it is given then.
TEST_F(LoginStepTest, LogOffLeavesNoPasswordAndTheNextLogInRegistersWithItsOwn) {
  // A log-off with no library loaded (its log-out step does not run) forgets them too.
  ASSERT_NO_FATAL_FAILURE(LogOff());
  EXPECT_TRUE(form->Login().Secrets.Login.Empty() && form->Login().Secrets.Sip.Empty() &&
              form->Login().Secrets.Im.Empty());
  // The log-off above has just emptied these, and the registration in LoadLibraries needs them
  // again.
  form->Login().Secrets.Login.Set("login-secret");
  form->Login().Secrets.Sip.Set("sip-secret");

  ASSERT_NO_FATAL_FAILURE(LoadLibraries(false));
  const std::vector<std::string> first = Names(main_->calls(), "VKR_SIP_Register");
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first.back().find("\tsip-secret\t"), std::string::npos) << first.back();
  ASSERT_TRUE(form->Login().Secrets.Login.Value() == "login-secret");
  // The service's answer is a list of name=value lines. The passwords go to Secrets, replacing the
  // one used for the first registration, while an ordinary value such as motd stays readable in
  // ServiceValues.
  form->XQT_LoginEvent(0, "sipUsername=1001@sip.example\nsipPassword=sip-2\nimPassword=im-2\nmotd=x");
  EXPECT_EQ(form->Login().Secrets.Sip.Value(), "sip-2");
  EXPECT_EQ(form->Login().ServiceValues.Values("motd"), "x");
  for (const char* name : {"sipPassword", "imPassword"})
    EXPECT_EQ(form->Login().ServiceValues.IndexOfName(name), -1) << name;
  ASSERT_NO_FATAL_FAILURE(LogIn());
  ASSERT_NO_FATAL_FAILURE(LogOff());
  const TAccountSecrets& secrets = form->Login().Secrets;
  EXPECT_TRUE(secrets.Login.Empty());
  EXPECT_TRUE(secrets.Sip.Empty());
  EXPECT_TRUE(secrets.Im.Empty());

  // The same fake file is loaded a second time, so the earlier registrations must be dropped
  // before looking for the new password.
  main_->reset();
  form->Login().Secrets.Sip.Set("sip-secret-2");
  // Requests the main library alone; the two ticks load and register it as in LoadLibraries.
  form->Login().VkrLoginState = TQVO_MainDesktopForm::LOGIN_REQUESTED;
  Tick(2);
  ASSERT_NE(form->Login().VkrLibrary, nullptr);
  const std::vector<std::string> registers = Names(main_->calls(), "VKR_SIP_Register");
  ASSERT_FALSE(registers.empty());
  EXPECT_NE(registers.back().find("\tsip-secret-2\t"), std::string::npos) << registers.back();
}

TEST_F(LoginStepTest, LogOutStepClearsTheAccountAndTheUiState) {
  form->OnLogin();
  form->Duties().WorkQueue.Add("X", "", now);
  form->Login().ServiceValues.Add("a=b");
  form->Login().MasterId = "m";
  form->Calls().AutoAnswerRingLimit = 2;
  form->Calls().AutoAnswerRingCount = 5;
  form->Contacts().OwnContact->Loaded = true;
  // The list holds plain pointers and OnLogout deletes what they point to, so the test must not
  // free these forms itself.
  for (int i = 0; i < 2; ++i) ChatForms.push_back(new TQVO_ChatForm(nullptr));
  form->OnLogout();
  EXPECT_TRUE(ChatForms.empty());  // closed and freed
  EXPECT_FALSE(form->Login().LoggedIn);
  EXPECT_EQ(form->Duties().WorkQueue.Count(), 0);
  EXPECT_EQ(form->Login().ServiceValues.Count(), 0);
  EXPECT_EQ(form->Login().MasterId, "");
  const TAccountSecrets& secrets = form->Login().Secrets;
  // Pointers are used so that the strings themselves are checked and no copies of the secrets are
  // made.
  for (const std::string* g : std::initializer_list<const std::string*>{
           &gLoginUsername, &secrets.Login.Value(), &gSipUsername, &secrets.Sip.Value(), &secrets.Im.Value()})
    EXPECT_EQ(*g, "");
  // The per-account limit of 2 goes back to the default of 15, and the rings counted so far are
  // dropped.
  EXPECT_EQ(form->Calls().AutoAnswerRingLimit, 15);
  EXPECT_EQ(form->Calls().AutoAnswerRingCount, 0);
  // The own contact stays marked as the user's profile but no longer counts as loaded, so the next
  // log-in has to fetch it.
  EXPECT_TRUE(form->Contacts().OwnContact->IsMyProfile);
  EXPECT_FALSE(form->Contacts().OwnContact->Loaded);
  EXPECT_EQ(form->Login().RegistrationPanelText, "NOT REGISTERED");  // the registration panel
  for (ui::TMenuItem* item : form->Login().LoginMenuItems) EXPECT_FALSE(item->Enabled) << item->Name();
}

TEST_F(LoginStepTest, ThePeriodicRestartSleepsUntilItsNextDuty) {
  app::TDesktopLogin& login = form->Login();
  login.RestartTimeOfDay = 4.5 / 24;  // 04:30
  // Dates are counted in days with the time of day as the fraction, so a whole number is midnight
  // and 4.5 / 24 is 04:30.
  const double day = 46000;
  double clock = day;
  login.LocalNow = [&] { return clock; };
  struct TCase {
    const char* What;
    bool LoggedIn;
    int64_t ImInterval;
    uint32_t SinceImRestart, SinceRelogin;
    int Hour, Minute, Second;
    int Expected;
  };
  // The answer lies between 1000 and 60000 ms. A duty is due one millisecond after its interval,
  // hence the odd last digit: 900000 - 880000 + 1 = 20001 for the IM restart, 300000 - 290000 + 1
  // = 10001 for the raised interval, 14400000 - 14395000 + 1 = 5001 for the relogin. Once the four
  // hours are over, the wait runs to the opening of the window.
  const TCase cases[] = {
      {"logged out: nothing is due", false, 900, 0, 0, 4, 29, 0, 60000},
      {"nothing due within the minute", true, 900, 0, 3600000, 4, 29, 0, 60000},
      {"the IM restart in 20 s", true, 900, 880000, 3600000, 12, 0, 0, 20001},
      {"the IM restart overdue: the next second", true, 900, 900001, 3600000, 12, 0, 0, 1000},
      {"an interval of 60 s counts as 300 s", true, 60, 290000, 3600000, 12, 0, 0, 10001},
      {"the relogin's four hours end in 5 s", true, 900, 0, 14395000, 4, 40, 0, 5001},
      {"four hours over: the window opens in 30 s", true, 900, 0, 14400001, 4, 29, 30, 30001},
      {"in the window (a call holds the relogin): each second", true, 900, 0, 14400001, 4, 31, 0, 1000},
      {"after the window: tomorrow's is far", true, 900, 0, 14400001, 6, 31, 0, 60000},
  };
  for (const TCase& c : cases) {
    login.LoggedIn = c.LoggedIn;
    login.ImRestartInterval->SetValue(c.ImInterval);
    login.ImRestartTick = now - c.SinceImRestart;
    login.LastReloginTick = now - c.SinceRelogin;
    clock = day + (c.Hour * 3600 + c.Minute * 60 + c.Second) / 86400.0;
    // One millisecond of tolerance, because the time of day passes through a fraction of a day in
    // floating point and may round either way.
    EXPECT_NEAR(login.PeriodicRestartNextMs(), c.Expected, 1) << c.What;
  }
  login.LoggedIn = false;
}

TEST_F(LoginStepTest, NightlyReloginInItsWindowWithoutACallAndImRestartEveryFiveMinutesAtLeast) {
  int dialogs = 0;
  // Counts relogin attempts. Returning no dialog lets the relogin end at once, without a modal
  // loop.
  form->Launch().CreateLoginDialog = [&](ui::Component*) -> std::unique_ptr<ui::Form> {
    ++dialogs;
    return nullptr;
  };
  form->Login().LoggedIn = true;
  form->Login().RestartTimeOfDay = 4.5 / 24;  // 04:30
  const double day = 46000;
  double clock = day + 4.0 / 24;
  form->Login().LocalNow = [&] { return clock; };
  // One millisecond more than four hours, so that the window and the call are what decide in the
  // next steps.
  form->Login().LastReloginTick = now - 14400001;
  form->Login().ImRestartTick = now;
  // Moves the wall clock only. The window is read from this clock, the intervals from the tick
  // `now`, and the test sets the two independently.
  auto at = [&](int h, int m, int s) { clock = day + (h * 3600 + m * 60 + s) / 86400.0; };

  at(4, 29, 59);
  form->Timer_PeriodicRestartTimer();
  EXPECT_EQ(dialogs, 0);
  // A call waits the relogin out.
  ASSERT_NE(form->ADD_CALL("GUID-1", 0, csActive, "a", "", "b", "", ""), nullptr);
  at(4, 30, 1);
  form->Timer_PeriodicRestartTimer();
  EXPECT_EQ(dialogs, 0);
  form->REMOVE_CALL("GUID-1");
  // Nothing but the call has changed since the last timer run, so the call alone was holding the
  // relogin back.
  form->Timer_PeriodicRestartTimer();
  EXPECT_EQ(dialogs, 1);
  // The attempt is stamped even though no dialog came back, which keeps the timer from trying
  // again each time it fires in the window.
  EXPECT_EQ(form->Login().LastReloginTick, now);
  EXPECT_FALSE(form->Login().RelogInProgress);
  // Not again within 4 hours, even inside the window.
  now += 1000;
  at(4, 31, 0);
  form->Timer_PeriodicRestartTimer();
  EXPECT_EQ(dialogs, 1);
  // After the window, not at all.
  form->Login().LastReloginTick = now - 14400001;
  // The window is two hours long, 04:30 to 06:30: two seconds separate this refused attempt from
  // the accepted one below.
  at(6, 30, 1);
  form->Timer_PeriodicRestartTimer();
  EXPECT_EQ(dialogs, 1);
  at(6, 29, 59);
  form->Timer_PeriodicRestartTimer();
  EXPECT_EQ(dialogs, 2);

  // Instant messaging: an interval of 60 s is raised to 300 s.
  ASSERT_NO_FATAL_FAILURE(LoadLibraries(true));
  form->Login().LoggedIn = true;
  form->Login().ImRestartInterval->SetValue(60);
  // Starts the relogin's four hours afresh, so that the timer runs below can act on instant
  // messaging alone.
  form->Login().LastReloginTick = now;
  const uint32_t restarted = now;
  form->Login().ImRestartTick = restarted;
  form->Login().ImRegistrationId = 0;
  im_->reset();
  // Exactly 300 s is not yet enough; the restart comes one millisecond later. With the configured
  // 60 s it would have happened here already.
  now = restarted + 300000;
  form->Timer_PeriodicRestartTimer();
  EXPECT_NE(form->Login().ImLibrary, nullptr);
  now += 1;
  form->Timer_PeriodicRestartTimer();
  EXPECT_EQ(form->Login().ImLibrary, nullptr);
  // Requested again once the old library has gone, in the background.
  EXPECT_TRUE(platform::PumpUntil(
      [&] { return form->Login().ImLoginState == TQVO_MainDesktopForm::LOGIN_REQUESTED; }, std::chrono::seconds(30)));
  EXPECT_EQ(form->Login().ImRegistrationId, -1);
  EXPECT_EQ(form->Login().ImRestartTick, now);
  EXPECT_EQ(Names(im_->calls(), "VKR_DeAllocateChannel").size(), 1u);
  EXPECT_NE(form->Login().VkrLibrary, nullptr);  // the main library stays
  EXPECT_EQ(dialogs, 2);
}

TEST_F(LoginStepTest, WaitBeforeDeallocationServesALibraryThreadWaitingInASend) {
  ASSERT_NO_FATAL_FAILURE(LoadLibraries(false));
  main_->reset();
  form->Login().VkrReleaseWaitMs = 300;
  constexpr platform::UINT kProbe = platform::WM_USER + 998;
  // -1 means the probe was not served at all, 0 that it was served after the channel had gone, 1
  // that it was served in time.
  std::atomic<int> servedBeforeDeallocation{-1};
  form->SetMessageHandler(kProbe, [&](platform::WPARAM, platform::LPARAM) -> platform::LRESULT {
    servedBeforeDeallocation = Names(main_->calls(), "VKR_DeAllocateChannel").empty() ? 1 : 0;
    return 1;
  });
  // A library thread that waits in a send to the form while the log-off runs.
  std::thread library([&] { platform::SendMessage(form->Handle(), kProbe, 0, 0); });
  // Waits until the other thread's send is really pending before the log-off starts; otherwise the
  // log-off might be over before the thread had sent anything.
  pollfd waiting{platform::SentMessagesFd(), POLLIN, 0};
  ASSERT_EQ(::poll(&waiting, 1, 10000), 1);
  form->QVO_MenuLogOffClick();
  // The log-off returned at once; its pause runs in the loop, which serves the waiting send.
  EXPECT_TRUE(form->LogOffRunning());
  EXPECT_TRUE(Names(main_->calls(), "VKR_DeAllocateChannel").empty());
  ASSERT_TRUE(platform::PumpUntil([&] { return !form->LogOffRunning(); }, std::chrono::seconds(30)));
  // Joined after the pumping, since the thread stays blocked until this one serves its send;
  // joining earlier would deadlock.
  library.join();
  EXPECT_EQ(servedBeforeDeallocation.load(), 1);
  EXPECT_EQ(Names(main_->calls(), "VKR_DeAllocateChannel").size(), 1u);
}

// Both libraries are unregistered at once, so their pauses before the channels go run together: the log-off takes
// one pause, not the sum of both, and neither channel goes before its pause.
TEST_F(LoginStepTest, PausesOfTheLibrariesUnregisteredTogetherRunTogether) {
  ASSERT_NO_FATAL_FAILURE(LoadLibraries(true));
  // Long enough to tell the two outcomes apart: pauses side by side take about 1500 ms, one after
  // the other at least 3000 ms, which leaves 1500 ms for the rest of the log-off.
  constexpr uint32_t kPauseMs = 1500;
  form->Login().ImReleaseWaitMs = form->Login().VkrReleaseWaitMs = kPauseMs;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(LogOff());
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(Names(main_->calls(), "VKR_DeAllocateChannel").size(), 1u);
  EXPECT_EQ(Names(im_->calls(), "VKR_DeAllocateChannel").size(), 1u);
  EXPECT_GE(took, std::chrono::milliseconds(kPauseMs));
  EXPECT_LT(took, std::chrono::milliseconds(2 * kPauseMs)) << "the pauses were added up";
}

TEST_F(LoginStepTest, LoginDialogForANewUserAndForARelogin) {
  // The dialog is built from the default skin.
  ui::SetSkinEnginePackagePath(QUILLET_DEFAULT_SKIN);
  InitSkinEngineUnit();
  // A destructor frees the skin manager even when an assertion leaves the test early.
  struct TSkinUnit {
    ~TSkinUnit() { ui::FreeSkinFileManager(); }
  } skinUnit;
  struct Seen {
    int autoLoginTick;
    bool force;
    std::string password;
  };
  std::vector<Seen> seen;
  form->Launch().CreateLoginDialog = [&](ui::Component* owner) -> std::unique_ptr<ui::Form> {
    auto dialog = std::make_unique<TQVO_AccountForm>(owner);
    TQVO_AccountForm* raw = dialog.get();
    // The factory runs before the dialog is shown, so the look at its fields waits for the
    // dialog's own event loop, when the caller has filled them in. The cancel then ends the modal
    // loop, which would otherwise wait for a user.
    QTimer::singleShot(0, [&, raw] {
      seen.push_back({raw->AutoLoginTick, raw->ForceLogin, raw->PasswordText});
      if (raw->ForceLogin) form->QVO_InternalRelogin();  // a relogin while one is open does nothing
      raw->SetModalResult(ui::mrCancel);
    });
    return dialog;
  };
  form->QVO_MenuLoginAsNewUserClick();
  form->QVO_InternalRelogin();
  // Two dialogs for two requests: the nested relogin made while the second was open created none.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].autoLoginTick, 0);
  EXPECT_FALSE(seen[0].force);
  EXPECT_EQ(seen[0].password, "");
  EXPECT_EQ(seen[1].autoLoginTick, 1);
  EXPECT_TRUE(seen[1].force);
  EXPECT_EQ(seen[1].password, "login-secret");
  EXPECT_FALSE(form->Login().RelogInProgress);
  // The factory refers to locals of this test and must not outlive them.
  form->Launch().CreateLoginDialog = nullptr;
}

// The child of the watchdog test: its log-off hangs in the library's deallocation.
TEST_F(LoginStepTest, HangingLogOffEndsTheProcessWithExitCodeOneAfterWritingTheLog) {
  // In this style the child starts the test program anew and runs this test from its beginning, so
  // the lines before EXPECT_EXIT execute in both processes.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string logFile = folder + "/watchdog.log";
  // The child's own folder differs from the parent's. Because the variable is not overwritten, the
  // child inherits the parent's path and both use the same file.
  setenv("QUILLET_WATCHDOG_TEST_LOG", logFile.c_str(), 0);  // a child keeps its parent's file
  const std::string file = std::getenv("QUILLET_WATCHDOG_TEST_LOG");
  EXPECT_EXIT(
      {
        env.setEnv("QUILLET_FAKE_VKR", "deallocate-blocks");
        LoadLibraries(false);
        form->Login().SelfDestructMs = 300;
        form->Login().SelfDestructGraceMs = 50;
        form->Login().FlushLog = [file] {
          // The child's log lines live in its memory and end with it, so they are written to the
          // file the parent reads afterwards. The path is captured by value.
          std::ofstream out(file);
          for (const auto& line : Lines()) out << line << "\n";
        };
        form->QVO_MenuLogOffClick();
        std::_Exit(0);  // not reached: the deallocation does not return in time
      },
      ::testing::ExitedWithCode(1), "");
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("SelfDestructTimer\tactivated\tOperation taking too long, killing the process"),
            std::string::npos)
      << text.str();
  // Shows that the log-off had got as far as releasing the library when the watchdog ended the
  // process.
  EXPECT_NE(text.str().find("MenuLogOff\tReleasing VKR Library"), std::string::npos);
  // A repeated run in this process would otherwise keep the old path, since the variable is set
  // without overwriting.
  unsetenv("QUILLET_WATCHDOG_TEST_LOG");
}

}  // namespace
}  // namespace app::logintest
