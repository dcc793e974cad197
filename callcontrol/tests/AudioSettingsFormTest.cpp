// The audio settings wizard offscreen, on sound devices of the test's own: the page flow with and without
// microphones, the preselected devices, the speaker test, the level meter and how the dialog ends.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTimer>
#include <chrono>

#include "callcontrol/audio/SoundDevices.h"
#include "callcontrol/audio/WaveDevice.h"
#include "callcontrol/wizard/AudioSettingsForm.h"
#include "callcontrol/wizard/TestSound.h"
#include "platform/audio/FileBackend.h"
#include "testsupport/AudioAnalysis.h"
#include "testsupport/TempFolder.h"
#include "testsupport/UiHarness.h"
#include "testsupport/WaitUntil.h"

namespace callcontrol {
namespace {

using namespace std::chrono_literals;

// Devices with the lists a test names; streams come from a file device.
class ListedDevices : public platform::audio::Backend {
 public:
  ListedDevices(std::vector<std::string> inputs, std::vector<std::string> outputs, const std::string& in = "",
                const std::string& out = "")
      : inputs_(std::move(inputs)), outputs_(std::move(outputs)) {
    platform::audio::BackendConfig config;
    config.kind = platform::audio::BackendConfig::Kind::File;
    config.inputFile = in;
    config.outputFile = out;
    files = std::make_shared<platform::audio::FileBackend>(config);
  }
  std::string kind() const override { return "listed"; }
  std::vector<platform::audio::DeviceInfo> inputDevices() override { return List(inputs_); }
  std::vector<platform::audio::DeviceInfo> outputDevices() override { return List(outputs_); }
  // An index at or past the end of the list opens nothing; every lower one gets the file device's
  // stream 0, so all listed microphones deliver the same sound.
  std::unique_ptr<platform::audio::InputStream> openInput(int index, int rate, std::string* error) override {
    if (index >= static_cast<int>(inputs_.size())) return nullptr;
    return files->openInput(0, rate, error);
  }
  std::unique_ptr<platform::audio::OutputStream> openOutput(int index, int rate, std::string* error) override {
    if (index >= static_cast<int>(outputs_.size())) return nullptr;
    return files->openOutput(0, rate, error);
  }
  // Public so that a test can count the samples written: each stream opened through this class
  // comes from here.
  std::shared_ptr<platform::audio::FileBackend> files;

 private:
  static std::vector<platform::audio::DeviceInfo> List(const std::vector<std::string>& names) {
    std::vector<platform::audio::DeviceInfo> list;
    // The device number is the position in the full list, blank names included, which is what the
    // index checks in openInput and openOutput compare against.
    for (size_t i = 0; i < names.size(); ++i) list.push_back({static_cast<int>(i), names[i], 1, 8000});
    return list;
  }
  std::vector<std::string> inputs_, outputs_;
};

class AudioSettingsForm : public ::testing::Test {
 protected:
  // Call it before making a form: the form is handed the member set here, and the process-wide
  // sound devices must be the same object.
  void Use(std::shared_ptr<ListedDevices> d) {
    devices = std::move(d);
    SetSoundDevices(devices);
  }
  // The process-wide setting outlives the fixture, so it is cleared here, or the next test would
  // start with this one's devices. The forms are locals of the test bodies and are gone by now.
  void TearDown() override { SetSoundDevices(nullptr); }
  std::shared_ptr<ListedDevices> devices;
};

TEST_F(AudioSettingsForm, PagesAndButtonsWithAndWithoutMicrophones) {
  struct Case {
    std::vector<std::string> inputs;
    std::vector<int> forward;  // pages reached by Next from page 0
    std::vector<int> back;     // pages reached by Back from the last
  };
  // Page 3 tests the microphone and is passed over in both directions when there is none: 2 goes
  // on to 4, and 4 goes back to 2. The last case shows that a name of blanks alone counts as no
  // microphone.
  for (const Case& c : {Case{{"Mic (hw:1,0)"}, {1, 2, 3, 4}, {3, 2, 1, 0}},
                        Case{{}, {1, 2, 4}, {2, 1, 0}},
                        Case{{"  "}, {1, 2, 4}, {2, 1, 0}}}) {
    Use(std::make_shared<ListedDevices>(c.inputs, std::vector<std::string>{"Speakers"}));
    TPKRD_RTP_AudioSettingsForm form(nullptr, devices);
    form.show();
    EXPECT_EQ(form.windowTitle(), "Audio and Video Tuning Wizard");
    EXPECT_EQ(form.CurrentPage(), 0);
    EXPECT_FALSE(form.VKR_Back_Button->isEnabled());
    EXPECT_EQ(form.VKR_Next_Button->text(), "Next >");
    // Four forward steps mean that page 3 is part of the way, which is the case only with a usable
    // microphone.
    EXPECT_EQ(form.VKR_Microphone_ComboBox->isEnabled(), c.forward.size() == 4);
    std::vector<int> forward, back;
    // The loop stops on page 4 without pressing the button once more, since there it reads Finish
    // and would end the dialog.
    for (size_t i = 0; i < c.forward.size(); ++i) {
      form.VKR_Next_Button->click();
      forward.push_back(form.CurrentPage());
    }
    EXPECT_EQ(forward, c.forward);
    EXPECT_TRUE(form.VKR_Back_Button->isEnabled());
    EXPECT_EQ(form.VKR_Next_Button->text(), "Finish");
    for (size_t i = 0; i < c.back.size(); ++i) {
      form.VKR_Back_Button->click();
      back.push_back(form.CurrentPage());
    }
    EXPECT_EQ(back, c.back);
    EXPECT_EQ(form.VKR_Next_Button->text(), "Next >");
    EXPECT_FALSE(form.VKR_Back_Button->isEnabled());
  }
}

TEST_F(AudioSettingsForm, StoredNamesAreSelectedElseTheFirstAndPreferredDevices) {
  // Blank entries sit at different places on purpose. The microphone box drops its blank one, so
  // entry 1 is device 2; the speaker box keeps its own, so entry and device number agree.
  Use(std::make_shared<ListedDevices>(std::vector<std::string>{"", "Mic A", " Mic B "},
                                      std::vector<std::string>{"Out A", "", "Out B"}));
  {
    TPKRD_RTP_AudioSettingsForm form(nullptr, devices);
    // The stored name has no blanks around it while the device is listed as " Mic B ", so the
    // match is made on the trimmed name. Both names are set before show(), because the selection
    // is checked straight after it.
    form.MicrophoneName = "Mic B";
    form.SpeakerName = "Out B";
    form.show();
    EXPECT_EQ(form.VKR_Microphone_ComboBox->count(), 2) << "empty names are left out";
    EXPECT_EQ(form.VKR_Microphone_ComboBox->currentText(), "Mic B");
    EXPECT_EQ(form.SelectedMicrophoneDevice(), 2) << "the device behind the entry, not its position";
    EXPECT_EQ(form.VKR_Speakers_ComboBox->count(), 3) << "speakers keep empty names";
    EXPECT_EQ(form.VKR_Speakers_ComboBox->currentIndex(), 2);
  }
  {
    TPKRD_RTP_AudioSettingsForm form(nullptr, devices);
    form.MicrophoneName = "Gone";
    form.SpeakerName = "Gone too";
    form.show();
    // Entry 0 is "Mic A", which is device 1, as the blank device 0 has no entry.
    EXPECT_EQ(form.VKR_Microphone_ComboBox->currentIndex(), 0);
    EXPECT_EQ(form.VKR_Speakers_ComboBox->currentIndex(), 0);
  }
  {
    // Nothing stored: the preferred devices (the first of each list here).
    TPKRD_RTP_AudioSettingsForm form(nullptr, devices);
    form.show();
    // The form fills in the name itself, without any choice made in the box.
    EXPECT_EQ(form.SpeakerName, "Out A");
    EXPECT_EQ(form.VKR_Speakers_ComboBox->currentIndex(), 0);
  }
}

TEST_F(AudioSettingsForm, SpeakerTestPlaysTheTestSoundUntilStopped) {
  const std::string out = testsupport::TestTempPath("speaker.wav");
  Use(std::make_shared<ListedDevices>(std::vector<std::string>{"Mic"}, std::vector<std::string>{"Out"}, "", out));
  TPKRD_RTP_AudioSettingsForm form(nullptr, devices);
  form.SpeakerVolume = 700;
  form.show();
  // Page 2 is two steps on, with or without a microphone; the output device checked below is there
  // while that page shows.
  form.Next();
  form.Next();
  ASSERT_EQ(form.CurrentPage(), 2);
  ASSERT_NE(form.OutputTestDevice(), nullptr);
  EXPECT_EQ(form.OutputTestDevice()->BufferSize(), kTestSoundBytes);
  EXPECT_EQ(form.VKR_SpeakerVolume_TrackBar->value(), 700);
  EXPECT_FALSE(form.OutputTestDevice()->Active()) << "starts paused";
  EXPECT_EQ(form.VKR_TestSpeakers_Button->text(), "Click to &Test Speakers");
  form.VKR_TestSpeakers_Button->click();
  EXPECT_EQ(form.VKR_TestSpeakers_Button->text(), "Stop");
  // Counted at the file device behind the listed one, so this shows sound reaching the output and
  // not just a changed button text.
  EXPECT_TRUE(testsupport::waitUntil([&] { return devices->files->samplesWritten() >= 2 * 9619u; }, 20s));
  form.VKR_TestSpeakers_Button->click();
  EXPECT_EQ(form.VKR_TestSpeakers_Button->text(), "Click to &Test Speakers");
  form.VKR_SpeakerVolume_TrackBar->setValue(300);
  EXPECT_EQ(form.SpeakerVolume, 300);
  form.Back();
  EXPECT_EQ(form.OutputTestDevice(), nullptr) << "freed on leaving the page";
}

TEST_F(AudioSettingsForm, LevelMeterLightsPanelsUpToThePeak) {
  struct Case {
    int32_t peak;
    int level;
  };
  // The cases fit whole steps of 32767 / 25, about 1310.7: 1310 is still below the first step,
  // 1311 is past it, and 13107 is just past the tenth. Full scale stays at 24, the highest level,
  // where the division alone would give 25.
  for (const Case& c : {Case{0, 0}, Case{1310, 0}, Case{1311, 1}, Case{13107, 10}, Case{32767, 24}})
    EXPECT_EQ(TPKRD_RTP_AudioSettingsForm::LedLevel(c.peak), c.level) << c.peak;
  const int16_t samples[] = {-30000, 5, 1200, -1};
  // The second argument is a length in bytes, so 8 covers all four samples. The peak starts at 0,
  // which is why -30000 loses to 1200.
  EXPECT_EQ(TPKRD_RTP_AudioSettingsForm::PeakOf(samples, 8), 1200) << "negative samples never raise it";
  // Three bytes hold one whole sample, -30000, and half of the next. Neither counts, so the peak
  // stays 0; reading the 5 would show up here.
  EXPECT_EQ(TPKRD_RTP_AudioSettingsForm::PeakOf(samples, 3), 0) << "half a sample is none";

  // A loud microphone lights the meter while the page shows.
  const std::string in = testsupport::TestTempPath("mic.wav");
  // The file is written before Use() sets up the file device that reads it. A sine at 0.6 of full
  // scale peaks near 0.6 * 32767 = 19660, the figure the meter is checked against below.
  ASSERT_TRUE(testsupport::WriteWav(in, testsupport::Sine(8000, 700, 0.6, 1.0), 8000));
  Use(std::make_shared<ListedDevices>(std::vector<std::string>{"Mic"}, std::vector<std::string>{"Out"}, in, ""));
  TPKRD_RTP_AudioSettingsForm form(nullptr, devices);
  form.MicrophoneVolume = 450;
  form.show();
  // With a microphone listed, three steps lead to page 3; without one the third would land on page
  // 4 and there would be no input device.
  for (int i = 0; i < 3; ++i) form.Next();
  ASSERT_EQ(form.CurrentPage(), 3);
  ASSERT_NE(form.InputTestDevice(), nullptr);
  EXPECT_EQ(form.VKR_MicrophoneVolume_TrackBar->value(), 450);
  auto lit = [&] {
    int count = 0;
    // isVisible() is true only while the panel's parents show too, so the count means something
    // only on the meter's own page.
    for (QFrame* panel : form.VKR_LED_Panels) count += panel->isVisible() ? 1 : 0;
    return count;
  };
  // Level 10 lights panels 0 to 10, hence 11. No events are processed between this call and the
  // count.
  form.ShowLevel(13107);
  EXPECT_EQ(lit(), 11);
  // The panels change on this thread, so each poll has to process events, or the level from the
  // microphone would never reach them.
  EXPECT_TRUE(testsupport::waitUntil([&] {
    testsupport::ProcessEvents();
    return lit() == TPKRD_RTP_AudioSettingsForm::LedLevel(19660) + 1;
  }, 20s));
  form.Next();
  EXPECT_EQ(form.InputTestDevice(), nullptr);
}

TEST_F(AudioSettingsForm, FinishAndCancelEndTheDialog) {
  Use(std::make_shared<ListedDevices>(std::vector<std::string>{"Mic A", "Mic B"}, std::vector<std::string>{"Out"}));
  {
    TPKRD_RTP_AudioSettingsForm form(nullptr, devices);
    // exec() does not return until the dialog ends, so the clicks are queued first and run inside
    // its event loop.
    QTimer::singleShot(0, &form, [&] {
      form.VKR_Microphone_ComboBox->setCurrentIndex(1);
      while (form.CurrentPage() < 4) form.VKR_Next_Button->click();
      // On page 4 the same button is Finish, and this click is what lets exec() return.
      form.VKR_Next_Button->click();
    });
    EXPECT_EQ(form.exec(), TPKRD_RTP_AudioSettingsForm::kResultFinish);
    EXPECT_EQ(form.MicrophoneName, "Mic B");
    EXPECT_EQ(form.SpeakerName, "Out");
  }
  {
    TPKRD_RTP_AudioSettingsForm form(nullptr, devices);
    // Cancelled from page 0, so the dialog can end without walking through the pages.
    QTimer::singleShot(0, &form, [&] { form.VKR_Cancel_Button->click(); });
    EXPECT_EQ(form.exec(), TPKRD_RTP_AudioSettingsForm::kResultCancel);
  }
}

}  // namespace
}  // namespace callcontrol
