// The desktop form's periodic duties on a clock of the test's own: call time-outs and recordings, conference
// members, the message of the day, the answering machine's ring count, the terminals' tones and rings, the
// changed-number check, the pending dial, the bandwidth question and the handset display.
#include <dlfcn.h>

#include <QImage>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "app/presence/DesktopPresence.h"
#include "app/forms/tests/CallsFixture.h"
#include "app/records/Recordings.h"
#include "framework/monitor/tests/FakeMonitorServer.h"
#include "framework/wqm/tests/WqmTestSupport.h"
#include "testsupport/FreePort.h"
#include "testsupport/WaitUntil.h"
#include "tspbridge/RnqLibrary.h"
#include "base/core/SysClock.h"
#include "testsupport/fakeplugins/FakePluginControl.h"
#include "ui/controls/Label.h"
#include "ui/standard/Edit.h"

namespace {

// The test's clock, read by the program's threads too (the log writer reads the tick while the test advances it).
std::atomic<uint32_t> gDutyTick{0};
std::atomic<double> gDutyDays{46000.0};
uint32_t DutyTick() { return gDutyTick; }
base::TDateTime DutyNow() { return gDutyDays; }

class PeriodicDutiesTest : public calls_test::CallsFixture {
 protected:
  void SetUp() override {
    gDutyTick = 1000;
    gDutyDays = 46000.0;
    CallsFixture::SetUp();
    // The records' clock too (a call's StateTick); only while the test runs, as the form's tear-down waits on it.
    base::SetClockSources(&DutyTick, &DutyNow);
    form->TickSource = [] { return gDutyTick.load(); };
    form->Login().LocalNow = [] { return gDutyDays.load(); };
  }
  void TearDown() override {
    base::SetClockSources(nullptr, nullptr);
    CallsFixture::TearDown();
  }
  void Advance(uint32_t Ms) {
    gDutyTick += Ms;
    gDutyDays = gDutyDays + Ms / 86400000.0;
  }
  // The CallIDs of the calls disconnected since the last look.
  std::vector<std::string> Disconnects() {
    std::vector<std::string> ids;
    for (const auto& args : Calls("VKR_Disconnect")) ids.push_back(args.at(1));
    return ids;
  }
};

// Each pass acts on one call at most; the times are measured on the 32-bit tick, also across its wrap.
TEST_F(PeriodicDutiesTest, CallTimeoutsReleaseAndRecordOneCallPerPass) {
  for (const uint32_t start : {1000u, 0xFFFFFFFFu - 150000u}) {
    SCOPED_TRACE(start);
    gDutyTick = start;
    app::TQVO_Call* calling = Add(1, app::CALL_KIND_OUTGOING, app::csCalling, "301");
    Add(2, app::CALL_KIND_INCOMING, app::csDelivered, "302");
    app::TQVO_Call* active = Add(3, app::CALL_KIND_INCOMING, app::csActive, "303");
    app::TQVO_Call* gone = Add(4, app::CALL_KIND_OUTGOING, app::csDisconnected, "304");
    gone->Ended = gDutyDays;
    active->RecordDelay = 0;
    active->RecordRequestTick = gDutyTick;  // asked for between two ticks
    control->reset();

    Advance(100);
    form->MiscStep10_CallTimeouts();
    EXPECT_EQ(Calls("PKR_RTP_StartRecordFile").size(), 1u) << "recording starts at the next tick with delay 0";
    EXPECT_TRUE(Disconnects().empty());
    EXPECT_EQ(active->RecordRequestTick, 0u);
    // Nobody named the recording: it gets a file of the recordings folder.
    EXPECT_EQ(active->RecordingFile.rfind(app::RecordingsFolder(), 0), 0u) << active->RecordingFile;
    EXPECT_EQ(Calls("PKR_RTP_StartRecordFile").at(0).back(), active->RecordingFile);

    Advance(4800);  // 4.9 s after the end
    control->reset();
    form->MiscStep10_CallTimeouts();
    EXPECT_TRUE(Names().empty()) << "nothing due yet";

    Advance(200);  // 5.1 s after the end
    form->MiscStep10_CallTimeouts();
    EXPECT_EQ(Disconnects(), std::vector<std::string>{"4"});

    gone->SetState(app::csActive);  // the release took effect
    Advance(300000 - 5100);  // 300 s after the set-up
    control->reset();
    form->MiscStep10_CallTimeouts();
    EXPECT_TRUE(Disconnects().empty()) << "300 s exactly is not yet too long";
    Advance(1);
    form->MiscStep10_CallTimeouts();
    EXPECT_EQ(Disconnects(), std::vector<std::string>{"1"}) << "one ringing call per tick, the first tab first";
    calling->SetState(app::csActive);
    control->reset();
    form->MiscStep10_CallTimeouts();
    EXPECT_EQ(Disconnects(), std::vector<std::string>{"2"});

    for (uint32_t id = 1; id <= 4; ++id) form->REMOVE_CALL(Guid(id));
  }
}

TEST_F(PeriodicDutiesTest, ConferenceMembersAreSetUpReleasedAndRemoved) {
  form->QVO_SetupConference("301\t302", "talk");
  app::TQVO_Call* conference = form->FIND_CONFERENCE_CALL();
  ASSERT_NE(conference, nullptr);
  control->reset();
  form->MiscStep09_ConferenceMembers();
  ASSERT_EQ(conference->Members().size(), 2u);
  const auto setups = Calls("VKR_Setup");
  ASSERT_EQ(setups.size(), 2u);
  EXPECT_EQ(setups[0].at(1), "302") << "the last member first";
  EXPECT_EQ(setups[0].at(7), "3") << "kind 3";
  for (const auto& member : conference->Members()) {
    EXPECT_EQ(member->State(), app::csCalling);
    EXPECT_FALSE(member->CallGUID().empty());
  }
  EXPECT_NE(conference->Members()[0]->CallGUID(), conference->Members()[1]->CallGUID());

  // A member that cannot be placed fails, and leaves at the next tick.
  form->QVO_SetupConference_AddSubCall(conference, "alice", "", "303", "talk");
  control->setResult("VKR_Setup", 0);
  form->MiscStep09_ConferenceMembers();
  EXPECT_EQ(conference->Members().back()->State(), app::csFailed);
  form->MiscStep09_ConferenceMembers();
  EXPECT_EQ(conference->Members().size(), 2u);

  // A member gone is released once it has been gone for more than 5 s.
  app::TQVO_Call* first = conference->Members()[0].get();
  first->SetState(app::csDisconnected);
  control->reset();
  Advance(5000);
  form->MiscStep09_ConferenceMembers();
  EXPECT_TRUE(Disconnects().empty());
  Advance(1);
  form->MiscStep09_ConferenceMembers();
  EXPECT_EQ(Disconnects().size(), 1u);
}

TEST_F(PeriodicDutiesTest, MessageOfTheDayRotatesWithAndWithoutLink) {
  auto* info = dynamic_cast<ui::TLabel*>(Skin("L_Info"));
  ASSERT_NE(info, nullptr);
  form->Login().LoggedIn = true;
  form->Login().ServiceValues.Add("motd=News\xC2\xA4www.example.org/news\xC2\xA7Quiet day");
  const struct {
    const char* text;
    const char* keyword;
  } expected[] = {
      {"News", "START:http://www.example.org/news"}, {"Quiet day", ""}, {"News", "START:http://www.example.org/news"}};
  for (const auto& e : expected) {
    Advance(10001);
    form->MiscStep13_MessageOfTheDay();
    EXPECT_EQ(info->Caption(), e.text);
    EXPECT_EQ(info->Command(), e.keyword) << e.text;
    EXPECT_EQ(info->Cursor(), *e.keyword ? ui::crHandPoint : ui::crDefault) << e.text;
    Advance(5000);
    form->MiscStep13_MessageOfTheDay();
    EXPECT_EQ(info->Caption(), e.text) << "no change within 10 s";
  }
  // The language's own list comes first.
  form->Login().ServiceValues.Add("motd_ENG=Hello");
  Advance(10001);
  form->MiscStep13_MessageOfTheDay();
  EXPECT_EQ(info->Caption(), "Hello");
}

TEST_F(PeriodicDutiesTest, AnsweringMachineAnswersAtTheTickAfterTheRingLimit) {
  app::TQVO_Call* ringing = Add(1, app::CALL_KIND_INCOMING, app::csDelivered);
  form->Calls().AutoAnswerRingLimit = 15;
  form->Calls().AutoAnswerRingCount = 0;
  form->Calls().QVO_AnsweringMachineT->start();
  control->reset();
  for (int tick = 1; tick <= 15; ++tick) form->QVO_AnsweringMachineTTimer();
  EXPECT_TRUE(Calls("VKR_Connect").empty());
  EXPECT_TRUE(form->Calls().QVO_AnsweringMachineT->isActive());
  form->QVO_AnsweringMachineTTimer();  // the sixteenth
  EXPECT_EQ(Calls("VKR_Connect").size(), 1u);
  const auto mutes = Calls("PKR_RTP_MicrophoneMute");
  ASSERT_EQ(mutes.size(), 1u);
  EXPECT_EQ(mutes[0].back(), "1");
  EXPECT_TRUE(ringing->KeepRecording);
  EXPECT_FALSE(form->Calls().QVO_AnsweringMachineT->isActive());
}

TEST_F(PeriodicDutiesTest, ChangedNumberWithoutDirectoryShowsOneBoxAndMovesTheContact) {
  std::vector<std::string> boxes;
  form->ShowMessageBox = [&](const std::string& text) { boxes.push_back(text); };
  form->Login().LoggedIn = true;
  app::TQVO_Contact* old = form->ContactForKey("100");
  old->SetDisplayName("Bob %s %d");
  old->Properties.SetValue("VoipChanged", "200");
  app::TQVO_Contact* same = form->ContactForKey("300");
  same->Properties.SetValue("VoipChanged", "300");
  {
    auto keyless = std::make_unique<app::TQVO_Contact>();
    keyless->SetDisplayName("Eve");
    keyless->Properties.SetValue("VoipChanged", "400");
    platform::Lock guard(form->Contacts().List.Lock);
    form->Contacts().List.Items.push_back(std::move(keyless));
  }
  for (int pass = 0; pass < 4; ++pass) {
    Advance(60001);
    form->MiscStep14_ChangedNumbers();
    EXPECT_FALSE(form->Duties().NumberCheckBusy);
  }
  ASSERT_EQ(boxes.size(), 2u) << "one box per change, also for a contact without a key";
  EXPECT_EQ(boxes[0].rfind("Bob %s %d has a new phone number 200.", 0), 0u) << boxes[0];
  EXPECT_NE(boxes[1].find("Eve has a new phone number 400"), std::string::npos);
  app::TQVO_Contact* moved = form->ContactForKey("200");
  EXPECT_EQ(moved->GetDisplayName(), "Bob %s %d");
  EXPECT_TRUE(Logged("WBQ Library not initialized"));
}

TEST_F(PeriodicDutiesTest, PendingDialWaitsTwoSecondsAndNeedsANumber) {
  auto* number = dynamic_cast<ui::TEdit*>(app::MainWindow->FindComponentDeep("Edit_PhoneNum"));
  ASSERT_NE(number, nullptr);
  std::vector<std::string> commands;
  app::MainWindow->CommandTrace = [&](const std::string& command) { commands.push_back(command); };
  for (const char* text : {"123", "  "}) {
    commands.clear();
    number->SetText(text);
    form->PendingDialTick = gDutyTick;
    Advance(2000);
    form->MiscStep06_PendingDial();
    EXPECT_TRUE(commands.empty());
    Advance(1);
    form->MiscStep06_PendingDial();
    EXPECT_EQ(form->PendingDialTick, 0u);
    EXPECT_EQ(commands, *text == '1' ? std::vector<std::string>{"QVO_MAKE_CALL"} : std::vector<std::string>{}) << text;
  }
  // A call in the meantime cancels the dial.
  commands.clear();
  number->SetText("123");
  form->PendingDialTick = gDutyTick;
  Add(1, app::CALL_KIND_INCOMING, app::csDelivered);
  Advance(3000);
  form->MiscStep06_PendingDial();
  EXPECT_EQ(form->PendingDialTick, 0u);
  EXPECT_TRUE(commands.empty());
  app::MainWindow->CommandTrace = nullptr;
}

TEST_F(PeriodicDutiesTest, BandwidthQuestionOnlyOnceAndOnlyWhenNeverChosen) {
  int made = 0;
  form->Duties().CreateBandwidthDialog = [&](ui::Component* owner) {
    ++made;
    return std::make_unique<ui::Form>(owner);
  };
  form->Login().LowBandwidth->SetValue("");
  form->MiscStep15_BandwidthQuestion();
  EXPECT_EQ(made, 0) << "not before the log-in";
  form->Login().LoggedIn = true;
  form->MiscStep15_BandwidthQuestion();
  form->MiscStep15_BandwidthQuestion();
  EXPECT_EQ(made, 1);
  ASSERT_NE(form->Duties().BandwidthDialog, nullptr);
  EXPECT_TRUE(form->Duties().BandwidthDialog->isVisible());
  form->Duties().BandwidthDialog.reset();
  form->Duties().BandwidthAsked = false;
  form->Login().LowBandwidth->SetValue("0");
  form->MiscStep15_BandwidthQuestion();
  EXPECT_EQ(made, 1) << "a speed was chosen before";
}

// The handset shows the clock at the top right and the caller below; the picture is kept as a PNG.
TEST_F(PeriodicDutiesTest, HandsetShowsClockAndCaller) {
  app::tCmHidObject handset(env.makeDir("nohandset"));
  form->Duties().Handset = [&] { return &handset; };
  form->Duties().ClockText = [] { return std::string("12:34:56"); };
  form->Login().LoggedIn = true;
  app::TQVO_Call* ringing = Add(1, app::CALL_KIND_INCOMING, app::csDelivered);
  ringing->DisplayName = "Bob";
  Advance(1001);
  form->MiscStep17_HandsetClock();
  const QImage& canvas = form->Duties().HandsetCanvas;
  ASSERT_EQ(canvas.size(), QSize(132, 64));
  const std::string png = env.makeDir("handset") + "/handset.png";
  ASSERT_TRUE(canvas.save(QString::fromStdString(png), "PNG"));
  const QImage saved(QString::fromStdString(png));
  auto blackIn = [&](int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += qGray(saved.pixel(x, y)) < 128;
    return n;
  };
  EXPECT_GT(blackIn(90, 0, 132, 12), 0) << "the clock, right-aligned";
  EXPECT_EQ(blackIn(0, 0, 60, 12), 0) << "nothing left of the clock";
  EXPECT_GT(blackIn(16, 16, 132, 30), 0) << "the call's text";
  EXPECT_GT(blackIn(16, 32, 132, 50), 0) << "the caller's name";
  EXPECT_EQ(blackIn(0, 16, 15, 64), 0) << "both start at x 16";
  for (const auto& [x, y] : {std::pair{100, 5}, {20, 20}, {20, 40}, {5, 60}})
    EXPECT_EQ(handset.Bitmap.At(x, y), qGray(saved.pixel(x, y)) < 128) << x << "," << y;
  EXPECT_NE(handset.Hold().StartMs, 0u) << "a ringing call holds the backlight";
  EXPECT_EQ(handset.Hold().HoldMs, 5000u);

  // Within the second nothing is drawn again.
  form->Duties().ClockText = [] { return std::string("99:99:99"); };
  const QImage before = canvas.copy();
  Advance(500);
  form->MiscStep17_HandsetClock();
  EXPECT_EQ(form->Duties().HandsetCanvas, before);
}

// The status text shows on the information line while no message of the day holds it (or while logged out).
TEST_F(PeriodicDutiesTest, InformationLineShowsTheStatusUnlessAMessageHoldsIt) {
  auto* info = dynamic_cast<ui::TLabel*>(Skin("L_Info"));
  ASSERT_NE(info, nullptr);
  form->Presence().StatusPanelText = "Online";
  form->Login().RegistrationPanelText = "REGISTERED";
  form->MiscStep12_InfoLine();
  EXPECT_EQ(info->Caption(), "REGISTERED") << "logged out";

  form->Login().LoggedIn = true;
  form->Login().ServiceValues.Add("motd=News\xC2\xA7");  // a message, then an empty entry
  Advance(10001);
  form->MiscStep13_MessageOfTheDay();
  EXPECT_EQ(info->Caption(), "News");
  form->Login().RegistrationPanelText = "NOT REGISTERED";
  form->MiscStep12_InfoLine();
  EXPECT_EQ(info->Caption(), "News") << "the message holds the line";

  Advance(10001);
  form->MiscStep13_MessageOfTheDay();
  EXPECT_EQ(info->Caption(), "NOT REGISTERED") << "the status returns with the empty entry, the line never blank";
  EXPECT_EQ(info->Tag(), 1);
  EXPECT_EQ(form->Duties().InfoText, "Online NOT REGISTERED") << "nothing left for the next step";

  // Without any message the status keeps the line.
  form->Login().ServiceValues.Clear();
  form->Login().RegistrationPanelText = "REGISTERED";
  form->MiscStep12_InfoLine();
  Advance(10001);
  form->MiscStep13_MessageOfTheDay();
  EXPECT_EQ(info->Caption(), "REGISTERED");
  EXPECT_EQ(info->Tag(), 1);
}

// A high load marks its warning on every tick; the warning line shows it (a web link opens from the label) and
// hides once it has expired.
TEST_F(PeriodicDutiesTest, HighLoadWarningShowsOnTheWarningLine) {
  auto* panel = dynamic_cast<ui::Control*>(Skin("Panel_Warning"));
  auto* label = dynamic_cast<ui::TLabel*>(Skin("L_Warning"));
  ASSERT_NE(panel, nullptr);
  ASSERT_NE(label, nullptr);
  form->Duties().HighLoadWarning.Text = "Load %d%%";
  form->Duties().HighLoadWarning.DurationMs = 10000;
  const struct {
    const char* link;
    const char* keyword;
  } links[] = {{"HTTP://example.org/load", "START:HTTP://example.org/load"}, {"ftp://example.org", ""}};
  for (const auto& l : links) {
    form->Duties().HighLoadWarning.Link = l.link;
    form->Duties().CpuLoad = 90;
    form->MiscStep18_HighLoadMark();
    EXPECT_EQ(form->Duties().HighLoadWarning.StartTick, gDutyTick.load());
    form->MiscStep20_LoadWarning();
    EXPECT_FALSE(panel->isHidden()) << l.link;
    EXPECT_EQ(label->Caption(), "Load 90%");
    EXPECT_EQ(label->Command(), l.keyword);
    EXPECT_EQ(label->Cursor(), *l.keyword ? ui::crHandPoint : ui::crDefault);
  }
  form->Duties().CpuLoad = 80;  // not above the mark: the warning runs out
  Advance(5000);
  form->MiscStep18_HighLoadMark();
  EXPECT_EQ(form->Duties().HighLoadWarning.StartTick, gDutyTick - 5000);
  Advance(5000);
  form->MiscStep20_LoadWarning();
  EXPECT_TRUE(panel->isHidden());
}

extern "C" int32_t NoProviderRequests(void*, uint32_t, int32_t) { return 0; }

// While another program holds the telephony provider's request port, the warning line says that the provider is
// not available and why, and the log says so once; the warning goes once the port is free again. (The test's own
// port stands for the provider's fixed one.)
TEST_F(PeriodicDutiesTest, WarningLineSaysWhyTheTelephonyProviderIsNotAvailable) {
  auto* panel = dynamic_cast<ui::Control*>(Skin("Panel_Warning"));
  auto* label = dynamic_cast<ui::TLabel*>(Skin("L_Warning"));
  ASSERT_NE(panel, nullptr);
  ASSERT_NE(label, nullptr);
  auto holder = std::make_unique<wqmtest::UdpPeer>();
  const uint16_t port = holder->port();
  framework::tspbridge::TRnqLibraryOptions options;
  options.Monitor.Monitor = monitortest::FastOptions();
  options.Monitor.RequestPort = port;
  options.Monitor.ProviderPort = static_cast<uint16_t>(testsupport::FreeUdpTcpPort());
  options.Monitor.RequestRetryWaitMs = 10;
  options.Monitor.InstallProvider = [] { return true; };
  form->Login().MonitorLibrary.reset(new framework::tspbridge::TRNQ_Library(options));
  ASSERT_TRUE(form->Login().MonitorLibrary->INITIALIZE());
  ASSERT_TRUE(form->Login().MonitorLibrary->DEVICE_REGISTER("LOCALHOST", "1001", 17, &NoProviderRequests));
  using TProviderLink = framework::tspbridge::TVKR_RNQ_Monitor::TProviderLink;
  framework::tspbridge::TVKR_RNQ_Monitor* monitor = form->Login().MonitorLibrary->Monitor();
  ASSERT_NE(monitor, nullptr);
  ASSERT_TRUE(testsupport::waitUntil([&] { return monitor->ProviderLink() == TProviderLink::Unavailable; }));

  Advance(100);
  form->MiscStep20_LoadWarning();
  const std::string why = "UDP port " + std::to_string(port) + " of 127.0.0.1 is in use by another program";
  EXPECT_FALSE(panel->isHidden());
  EXPECT_EQ(label->Caption(), "WARNING: The telephony provider is not available: " + why);
  // The monitor's thread logs it just after it has set the link's state: wait for the line.
  EXPECT_TRUE(testsupport::waitUntil([&] {
    return Logged("TELEPHONY_SERVICE_PROVIDER\tNOT_AVAILABLE\tthe telephony provider is not available: " + why);
  }));

  holder.reset();
  ASSERT_TRUE(testsupport::waitUntil([&] { return monitor->ProviderLink() == TProviderLink::Available; }));
  Advance(1000);
  form->MiscStep20_LoadWarning();
  EXPECT_TRUE(panel->isHidden());
}

// The terminals: two copies of the fake terminal plug-in, one on hook and one off hook.
class TerminalDutiesTest : public PeriodicDutiesTest {
 protected:
  void SetUp() override {
    PeriodicDutiesTest::SetUp();
    const std::string plugins = env.makeDir("terminals");
    kztLoader_ = std::make_unique<app::TFolderLibraryLoader>(plugins);
    for (int i = 0; i < 2; ++i) {
      const std::string path = plugins + "/KZT_" + std::to_string(i) + ".so";
      std::filesystem::copy_file(platform::ProgramFolder() + "/FakeKzt.so", path);
      modules_[i] = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      terminals_[i] = std::make_unique<testsupport::FakePluginControl>(modules_[i]);
      ASSERT_TRUE(terminals_[i]->valid());
      bindings_[i] = std::make_unique<app::TQVO_KZT_Library>(path, *kztLoader_);
      bindings_[i]->Load();
      form->Terminals.Add(bindings_[i].get());
    }
    bindings_[1]->OffHook = true;
    Clear();
  }
  void TearDown() override {
    for (auto& binding : bindings_) form->Terminals.Remove(binding.get());
    for (auto& binding : bindings_) binding.reset();
    for (void* module : modules_)
      if (module) dlclose(module);
    PeriodicDutiesTest::TearDown();
  }
  void Clear() {
    for (auto& t : terminals_) t->reset();
  }
  // What terminal i was told, without the arguments' TABs.
  std::vector<std::string> Told(int i) {
    std::vector<std::string> out;
    for (std::string call : terminals_[i]->calls()) {
      for (char& c : call)
        if (c == '\t') c = ' ';
      out.push_back(call);
    }
    return out;
  }

  std::unique_ptr<app::TFolderLibraryLoader> kztLoader_;
  void* modules_[2] = {};
  std::unique_ptr<testsupport::FakePluginControl> terminals_[2];
  std::unique_ptr<app::TQVO_KZT_Library> bindings_[2];
};

TEST_F(TerminalDutiesTest, DialToneTable) {
  using V = std::vector<std::string>;
  const struct {
    int32_t tone;
    V onHook, offHook;
  } table[] = {
      {-3, {"KZT_ToneOff"}, {"KZT_ToneOff", "KZT_ToneOn 0"}},
      {-3, {}, {}},  // the same tone again: nothing
      {-2, {"KZT_ToneOff"}, {"KZT_ToneOff", "KZT_ToneOn 1"}},
      {2, {"KZT_ToneOff", "KZT_ToneOn 2"}, {"KZT_ToneOff", "KZT_ToneOn 2"}},
      {-1, {"KZT_ToneOff"}, {"KZT_ToneOff"}},
  };
  for (const auto& row : table) {
    Clear();
    form->QVO_ActivateDialTone(row.tone);
    EXPECT_EQ(Told(0), row.onHook) << row.tone;
    EXPECT_EQ(Told(1), row.offHook) << row.tone;
    EXPECT_EQ(form->CurrentTone, row.tone);
  }
  EXPECT_EQ(bindings_[1]->Tone, -1);

  // The tick asks for the tone the calls want: -3 without a call, 2 while the call is being set up.
  form->MiscStep07_DialTone();
  EXPECT_EQ(form->CurrentTone, -3);
  Add(1, app::CALL_KIND_OUTGOING, app::csCalling);
  form->MiscStep07_DialTone();
  EXPECT_EQ(form->CurrentTone, 2);

  form->Calls().TonesEnabled->SetValue(false);
  Clear();
  form->QVO_ActivateDialTone(5);
  EXPECT_TRUE(Told(0).empty());
  EXPECT_TRUE(Told(1).empty());
  form->Calls().TonesEnabled->SetValue(true);
}

// A log-off silences the handsets at once, whatever rang them: here the ringer's five-second preview.
TEST_F(TerminalDutiesTest, LogOffSilencesTheHandsetsAtOnce) {
  form->Login().ImReleaseWaitMs = form->Login().VkrReleaseWaitMs = 0;
  app::MainWindow->HandleCommand("QVO_RINGTONE_PLAY::KZT:");
  EXPECT_EQ(Told(0), std::vector<std::string>{"KZT_RingOn 1"});
  Clear();
  app::MainWindow->HandleCommand("QVO_LOGOUT");
  EXPECT_EQ(Told(0), std::vector<std::string>{"KZT_RingOff"});
  EXPECT_EQ(Told(1), std::vector<std::string>{"KZT_RingOff"});
  EXPECT_EQ(form->Calls().RingStartTick, 0u);
}

TEST_F(TerminalDutiesTest, RingWithLimitStopsAfterItsTime) {
  form->KZT_Ring(3, 4000);
  EXPECT_EQ(Told(0), std::vector<std::string>{"KZT_RingOn 3"});
  EXPECT_EQ(Told(1), std::vector<std::string>{"KZT_RingOn 3"});
  Clear();
  Advance(4000);
  form->MiscStep16_RingTimeout();
  EXPECT_TRUE(Told(0).empty());
  Advance(1);
  form->MiscStep16_RingTimeout();
  EXPECT_EQ(Told(0), std::vector<std::string>{"KZT_RingOff"});
  EXPECT_EQ(form->Calls().RingStartTick, 0u);
  Clear();
  form->MiscStep16_RingTimeout();
  EXPECT_TRUE(Told(1).empty()) << "once";
}

}  // namespace
