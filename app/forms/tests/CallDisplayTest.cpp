// The call display with the default skin (offscreen): status and subject labels of the call tabs, a conference
// made from numbers with its member slots, the call tones chosen for the call states (also as heard through the
// process's sound player on the file device, and on the handsets), and the call times.
#include <fstream>

#include "app/forms/tests/CallsFixture.h"
#include "base/Exceptions.h"
#include "platform/audio/FileBackend.h"
#include "platform/audio/SoundPlayer.h"
#include "testsupport/AudioAnalysis.h"
#include "testsupport/WaitUntil.h"
#include "ui/controls/Label.h"
#include "ui/standard/Image.h"

namespace calls_test {
namespace {

using namespace std::chrono_literals;

class CallDisplayTest : public CallsFixture {
 protected:
  std::string Text(const std::string& name) {
    auto* label = dynamic_cast<ui::TLabel*>(Skin(name));
    return label != nullptr ? label->Caption() : "<missing " + name + ">";
  }
  // What the sound player was asked, as "file|loop" ("" for a stop), and the library's tone requests.
  std::vector<std::string> played;
  void RecordSounds() {
    form->Calls().PlaySoundFile = [this](const std::string& file, bool loop) {
      played.push_back(file.empty() ? ""
                                    : std::filesystem::path(file).filename().string() + (loop ? "|loop" : "|once"));
    };
  }
  static void WriteFile(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "RIFF";
  }
};

TEST(FormatDurationTest, MinutesBelowAnHourThenHours) {
  const std::pair<int32_t, const char*> cases[] = {{0, "0:00"},      {59, "0:59"},       {75, "1:15"},
                                                   {3599, "59:59"},  {3600, "1:00:00"}, {3725, "1:02:05"},
                                                   {36000, "10:00:00"}};
  for (const auto& [seconds, text] : cases)
    EXPECT_EQ(app::TDesktopCalls::FormatDuration(seconds), text) << seconds;
}

TEST_F(CallDisplayTest, ActiveCallsReadCallWithThenConferenceAndADisconnectedCallShowsItsCause) {
  app::TQVO_Call* first = Add(1, app::CALL_KIND_OUTGOING, app::csActive);
  ASSERT_NE(first, nullptr);
  form->RefreshCallDisplay();
  const std::string k1 = app::CallKey(*first);
  EXPECT_EQ(Text("Label_Call_Status_" + k1), "Call with");
  // The skin sets the status above the other party's name, so the tab reads "Call with" and then who.
  {
    auto* status = dynamic_cast<ui::TLabel*>(Skin("Label_Call_Status_" + k1));
    auto* name = dynamic_cast<ui::TLabel*>(Skin("Label_Call_Number_" + k1));
    ASSERT_TRUE(status != nullptr && name != nullptr);
    EXPECT_FALSE(name->Caption().empty());
    EXPECT_EQ(status->Left(), name->Left());
    EXPECT_LE(status->Top() + status->Height(), name->Top());
  }

  app::TQVO_Call* second = Add(2, app::CALL_KIND_INCOMING, app::csActive);
  form->RefreshCallDisplay();
  const std::string k2 = app::CallKey(*second);
  EXPECT_EQ(Text("Label_Call_Status_" + k1), "Conference");
  EXPECT_EQ(Text("Label_Call_Status_" + k2), "Conference");

  second->SetState(app::csHeld);
  first->SetState(app::csDisconnected);
  first->CauseText = "Busy <b>here</b>";
  first->Subject = "Roof";
  form->RefreshCallDisplay();
  EXPECT_EQ(Text("Label_Call_Status_" + k1), "Disconnected");
  EXPECT_EQ(Text("Label_Call_Subject_" + k1), "Busy <b>here</b>");
  EXPECT_EQ(Text("Label_Call_Status_" + k2), "On Hold");
}

TEST_F(CallDisplayTest, ConferenceOfThreeNumbersHasThreeIdleMembersAndEmptySlotsAfterThem) {
  form->QVO_SetupConference("100\t200\t300", "Budget");
  app::TQVO_Call* conference = form->FIND_CONFERENCE_CALL();
  ASSERT_NE(conference, nullptr);
  EXPECT_EQ(conference->Kind(), app::CALL_KIND_CONFERENCE);
  EXPECT_EQ(conference->CallGUID().rfind("CONF@", 0), 0u);
  EXPECT_EQ(conference->CallGUID().size(), 13u);
  EXPECT_EQ(conference->GetCalledParty(), "CONF");
  ASSERT_EQ(conference->Members().size(), 3u);
  const char* numbers[] = {"100", "200", "300"};
  for (size_t i = 0; i < 3; ++i) {
    app::TQVO_Call& member = *conference->Members()[i];
    EXPECT_EQ(member.State(), app::csIdle);
    EXPECT_EQ(member.Kind(), app::CALL_KIND_OUTGOING);
    EXPECT_EQ(member.GetCallingParty(), "alice@sip.example");
    EXPECT_EQ(member.GetCalledParty(), numbers[i]);
    EXPECT_EQ(member.GetCalledSub(), "Budget");
    EXPECT_EQ(member.Subject, "Budget");
    EXPECT_EQ(member.DisplayName, numbers[i]);  // no contact: its number
    EXPECT_TRUE(member.CallGUID().empty());
  }
  form->RefreshConferencePanel(conference);
  const std::string key = app::CallKey(*conference);
  EXPECT_EQ(Text("Label_Conf_Subject_" + key), "Budget");
  EXPECT_EQ(Text("Label_Call_Number__2_" + key), "200");
  EXPECT_EQ(Text("Label_Call_Subject__3_" + key), "Budget");
  EXPECT_EQ(Text("Label_Call_Number__4_" + key), "");
  EXPECT_EQ(Text("Label_Call_Subject__4_" + key), "");
  if (auto* image = dynamic_cast<ui::TImage*>(Skin("Image_Conf_Portrait__4_" + key)))
    EXPECT_TRUE(image->Picture().Empty());

  conference->Members()[0]->SetState(app::csCalling);
  form->RefreshCallDisplay();
  EXPECT_EQ(Text("Label_Call_Status__1_" + key), "Calling");

  // Without a conference: the internal error, a member of an empty field.
  EXPECT_THROW(form->QVO_SetupConference_AddSubCall(nullptr, "a", "b", "c", "d"), base::Exception);
  form->QVO_SetupConference("", "x");
  EXPECT_EQ(form->CallCount(), 1);
}

TEST_F(CallDisplayTest, TonesFollowTheCallStates) {
  RecordSounds();
  form->Calls().ToneFolder = env.makeDir("tones");
  const std::string tones = form->Calls().ToneFolder + "/RingTones/";
  WriteFile(tones + "ring-test.wav");
  form->Calls().DefaultRingtone->SetValue("ring-test.wav");

  // Ringing alone: looped; the library's tones are left alone.
  app::TQVO_Call* ringing = Add(1, app::CALL_KIND_INCOMING, app::csDelivered);
  control->reset();
  form->UpdateCallTones(false);
  EXPECT_EQ(played, std::vector<std::string>({"ring-test.wav|loop"}));
  EXPECT_TRUE(Calls("VKR_PlayTouchTones").empty());

  // Beside an active call: once, when the call has just arrived; a missing ring tone is not played.
  app::TQVO_Call* active = Add(2, app::CALL_KIND_OUTGOING, app::csActive);
  played.clear();
  form->UpdateCallTones(true);
  EXPECT_EQ(played, std::vector<std::string>({"ring-test.wav|once"}));
  form->Calls().DefaultRingtone->SetValue("missing.wav");
  played.clear();
  form->UpdateCallTones(true);
  EXPECT_TRUE(played.empty());
  EXPECT_TRUE(Logged("TONE_MISSING"));
  form->REMOVE_CALL(ringing->CallGUID());

  // Busy: the library's "Y" tone without busy.wav, the file looped with it; none when the media is open.
  const std::string busy = form->Calls().ToneFolder + "/busy.wav";
  active->SetState(app::csDisconnected);
  played.clear();
  control->reset();
  form->UpdateCallTones(false);
  EXPECT_EQ(Calls("VKR_PlayTouchTones"), std::vector<std::vector<std::string>>({{"7", "Y", "9"}}));
  WriteFile(busy);
  control->reset();
  form->UpdateCallTones(false);
  EXPECT_EQ(played, std::vector<std::string>({"busy.wav|loop"}));
  EXPECT_TRUE(Calls("VKR_PlayTouchTones").empty());

  // Ring-back only without media; then silence.
  form->REMOVE_CALL(active->CallGUID());
  app::TQVO_Call* calling = Add(3, app::CALL_KIND_OUTGOING, app::csCalling);
  control->reset();
  form->UpdateCallTones(false);
  EXPECT_EQ(Calls("VKR_PlayTouchTones"), std::vector<std::vector<std::string>>({{"7", "R", "9"}}));
  calling->MediaOpen = true;
  played.clear();
  control->reset();
  form->UpdateCallTones(false);
  EXPECT_EQ(played, std::vector<std::string>({""}));
  ASSERT_EQ(Calls("VKR_PlayTouchTones").size(), 1u);
  EXPECT_EQ(Calls("VKR_PlayTouchTones")[0][2], "0");

  // A ring tone on the handsets plays no file.
  form->REMOVE_CALL(calling->CallGUID());
  Add(4, app::CALL_KIND_INCOMING, app::csDelivered);
  form->Calls().DefaultRingtone->SetValue(":KZT:");
  played.clear();
  form->UpdateCallTones(false);
  EXPECT_TRUE(played.empty());
}

// The form's tones through the process's player on the file device: the speaker file holds the ring tone once
// beside an active call, then looped alone until silence, then the busy tone looped; nothing after a stop.
TEST_F(CallDisplayTest, ToneFilesSoundThroughTheProcessPlayer) {
  const std::string speaker = env.makeDir("sound") + "/speaker.wav";
  platform::audio::BackendConfig config;
  config.kind = platform::audio::BackendConfig::Kind::File;
  config.outputFile = speaker;
  auto devices = std::make_shared<platform::audio::FileBackend>(config);
  platform::audio::SetProcessSoundDevices(devices);
  platform::audio::SetProcessSoundPlayer(nullptr);  // the device player on those devices
  struct Restore {
    ~Restore() {
      platform::audio::SetProcessSoundPlayer(nullptr);
      platform::audio::SetProcessSoundDevices(nullptr);
    }
  } restore;
  auto* player = dynamic_cast<platform::audio::DeviceSoundPlayer*>(platform::audio::ProcessSoundPlayer().get());
  ASSERT_NE(player, nullptr);

  form->Calls().ToneFolder = env.makeDir("tones");
  std::filesystem::create_directories(form->Calls().ToneFolder + "/RingTones");
  const auto ring = testsupport::Sine(8000, 600, 0.5, 0.1);
  const auto busy = testsupport::Sine(8000, 425, 0.3, 0.05);
  ASSERT_TRUE(testsupport::WriteWav(form->Calls().ToneFolder + "/RingTones/ring-test.wav", ring, 8000));
  ASSERT_TRUE(testsupport::WriteWav(form->Calls().ToneFolder + "/busy.wav", busy, 8000));
  form->Calls().DefaultRingtone->SetValue("ring-test.wav");
  const auto written = [&] { return devices->samplesWritten(); };

  app::TQVO_Call* ringing = Add(1, app::CALL_KIND_INCOMING, app::csDelivered);
  app::TQVO_Call* active = Add(2, app::CALL_KIND_OUTGOING, app::csActive);
  form->UpdateCallTones(true);
  ASSERT_TRUE(testsupport::waitUntil([&] { return !player->playing(); }, 20s)) << "once: it ends by itself";
  EXPECT_EQ(written(), ring.size());

  form->REMOVE_CALL(active->CallGUID());
  form->UpdateCallTones(false);
  ASSERT_TRUE(testsupport::waitUntil([&] { return written() >= 4 * ring.size(); }, 20s));
  form->REMOVE_CALL(ringing->CallGUID());
  form->UpdateCallTones(false);
  EXPECT_FALSE(player->playing());
  const size_t silence = written();

  app::TQVO_Call* failed = Add(3, app::CALL_KIND_OUTGOING, app::csDisconnected);
  form->UpdateCallTones(false);
  ASSERT_TRUE(testsupport::waitUntil([&] { return written() >= silence + 2 * busy.size(); }, 20s));
  failed->MediaOpen = true;
  form->UpdateCallTones(false);
  EXPECT_FALSE(player->playing());
  const size_t end = written();

  platform::audio::SetProcessSoundDevices(nullptr);
  devices.reset();  // the speaker file is complete once its devices go
  const auto heard = testsupport::ReadWav(speaker);
  ASSERT_EQ(heard.size(), end);
  const auto tone_at = [&](const std::vector<int16_t>& tone, size_t at) {
    return std::equal(tone.begin(), tone.end(), heard.begin() + static_cast<std::ptrdiff_t>(at));
  };
  for (size_t round = 0; round < 4; ++round) EXPECT_TRUE(tone_at(ring, round * ring.size())) << "ring " << round;
  EXPECT_TRUE(tone_at(busy, silence));
  EXPECT_TRUE(tone_at(busy, silence + busy.size())) << "busy looped";
}

class TRingRecordingForm : public app::TQVO_MainDesktopForm {
 public:
  using TQVO_MainDesktopForm::TQVO_MainDesktopForm;
  std::vector<std::pair<int32_t, int32_t>> rings;
  void KZT_Ring(int32_t On, int32_t Limit) override { rings.emplace_back(On, Limit); }
};

TEST_F(CallDisplayTest, AHandsetRingToneRingsTheHandsetsInsteadOfAFile) {
  app::ReplaceDesktopForm(nullptr);  // the fixture's library goes with it; the handsets need none
  auto* handsets = new TRingRecordingForm(nullptr);
  app::ReplaceDesktopForm(form = handsets);
  form->Duties().QVO_MiscTimer.stop();
  form->Launch().QVO_StartupTimer->stop();
  form->Login().Timer_PeriodicRestart.stop();
  RecordSounds();
  form->Calls().ToneFolder = env.makeDir("tones");
  form->Calls().DefaultRingtone->SetValue(":KZT:");

  app::TQVO_Call* ringing = Add(1, app::CALL_KIND_INCOMING, app::csDelivered);
  form->UpdateCallTones(false);
  EXPECT_EQ(handsets->rings, (std::vector<std::pair<int32_t, int32_t>>{{1, 0}})) << "on, no time limit";
  // Beside another call the handsets are not rung once more, and no file plays.
  app::TQVO_Call* active = Add(2, app::CALL_KIND_OUTGOING, app::csActive);
  form->UpdateCallTones(true);
  EXPECT_EQ(handsets->rings.size(), 1u);
  EXPECT_TRUE(played.empty());

  form->REMOVE_CALL(ringing->CallGUID());
  form->REMOVE_CALL(active->CallGUID());
  form->UpdateCallTones(false);
  EXPECT_EQ(handsets->rings, (std::vector<std::pair<int32_t, int32_t>>{{1, 0}, {0, 0}})) << "silence stops them";
  EXPECT_EQ(played, std::vector<std::string>({""}));
}

TEST_F(CallDisplayTest, CallTimesOfTheSelectedCall) {
  app::TQVO_Call* call = Add(1, app::CALL_KIND_OUTGOING, app::csActive);
  call->Connected = base::Now() - 75.0 / 86400.0;
  call->Ended = call->Connected + 75.0 / 86400.0;
  form->Timer_UpdateCallTimeTimer();
  EXPECT_EQ(Text("Label_Call_Time_" + app::CallKey(*call)), "1:15");
}

// The display's timer sleeps until a shown time turns over (the times round to whole seconds, so at the next
// half second) while calls are on the tabs, and stops without them; a new call tab starts it.
TEST_F(CallDisplayTest, TheCallTimeTimerWaitsForTheNextSecondAndStopsWithoutCalls) {
  form->Calls().Timer_UpdateCallTime.stop();
  EXPECT_EQ(form->Calls().CallTimeNextMs(), 0u);
  app::TQVO_Call* call = Add(1, app::CALL_KIND_OUTGOING, app::csActive);
  EXPECT_TRUE(form->Calls().Timer_UpdateCallTime.isActive()) << "the new tab started it";
  EXPECT_EQ(form->Calls().Timer_UpdateCallTime.interval(), 100);
  // Not connected yet: nothing counts, and the timer looks again within a second.
  EXPECT_GE(form->Calls().CallTimeNextMs(), 500u);
  EXPECT_LE(form->Calls().CallTimeNextMs(), 1000u);
  struct Case {
    double seconds;  // the call's duration, ended so that it stands still
    uint32_t wait;   // to the next half second, with the 40 ms margin for the cached clock
  };
  for (const Case& c : {Case{75.0, 540}, Case{75.2, 340}, Case{75.3, 240}, Case{75.6, 940}}) {
    SCOPED_TRACE(c.seconds);
    call->Connected = base::Now() - 100.0 / 86400.0;
    call->Ended = call->Connected + c.seconds / 86400.0;
    const uint32_t next = form->Calls().CallTimeNextMs();
    EXPECT_GE(next, c.wait - 2);  // the day fraction's rounding
    EXPECT_LE(next, c.wait + 2);
  }
  form->REMOVE_CALL(call->CallGUID());
  EXPECT_EQ(form->Calls().CallTimeNextMs(), 0u);
  form->Calls().ScheduleCallTime(form->Calls().CallTimeNextMs());
  EXPECT_FALSE(form->Calls().Timer_UpdateCallTime.isActive());
}

}  // namespace
}  // namespace calls_test
