// The SIP channel's audio settings wizard, offscreen, against the fake engine: the binding's devices and
// volumes are shown; Finish applies the chosen ones to the binding and the engine, Cancel changes nothing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include "callcontrol/account/tests/AccountTestChannel.h"
#include "callcontrol/audio/SoundDevices.h"
#include "callcontrol/wizard/AudioSettingsForm.h"
#include "platform/audio/AudioDevice.h"
#include "testsupport/UiHarness.h"
#include "testsupport/fakeengine/FakeEngineControl.h"

namespace callcontrol {
namespace {

// Two microphones and two speakers that cannot be opened (the wizard's own tests cover its device tests).
class TwoOfEach : public platform::audio::Backend {
 public:
  std::string kind() const override { return "two"; }
  // In both lists the first number equals the device's position, so picking entry 1 in a combo box
  // should end as device index 1.
  std::vector<platform::audio::DeviceInfo> inputDevices() override { return {{0, "Mic A", 1, 8000}, {1, "Mic B", 1, 8000}}; }
  std::vector<platform::audio::DeviceInfo> outputDevices() override { return {{0, "Out A", 1, 8000}, {1, "Out B", 1, 8000}}; }
  std::unique_ptr<platform::audio::InputStream> openInput(int, int, std::string*) override { return nullptr; }
  std::unique_ptr<platform::audio::OutputStream> openOutput(int, int, std::string*) override { return nullptr; }
};

// Builds a channel with the fake engine and a media library on top of it, but no call or account
// activity. The wizard blocks in its own modal loop, so a test registers its user actions with
// whenShown first and only then calls the wizard.
class SoundDeviceWizard : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSoundDevices(std::make_shared<TwoOfEach>());
    channel_ = std::make_unique<testing::AccountTestChannel>();
    // The engine library comes first because the media library is built from its module handle.
    channel_->EngineLibrary = std::make_unique<TVKRD_SIP_Library>();
    ASSERT_TRUE(channel_->EngineLibrary->INIT_INSTANCE(testing::FakeEnginePath()));
    channel_->MediaLibrary = std::make_unique<TPKRD_RTP_Library>(channel_->EngineLibrary->Module());
    ASSERT_TRUE(channel_->MediaLibrary->INIT_INSTANCE());
    // The starting choice is the first device of each kind, so a change to the second is visible
    // in the assertions.
    channel_->MediaLibrary->SET_PROPERTY("PKR_SPEAKER_DEVICE_NAME", "Out A");
    channel_->MediaLibrary->SET_PROPERTY("PKR_MICROPHONE_DEVICE_NAME", "Mic A");
    fake_ = std::make_unique<testsupport::FakeEngineControl>(channel_->EngineLibrary->Module());
    // Done last, so the calls the tests look up are the ones made after set-up.
    fake_->reset();
  }
  void TearDown() override {
    // The timer goes first because its callback captures this fixture and may hold references to a
    // test's local variables.
    timer_.reset();
    channel_.reset();
    fake_.reset();
    // The device backend is set outside the fixture, so it is taken back here and does not reach
    // later tests.
    SetSoundDevices(nullptr);
  }
  // Runs fn on the form once it is shown modally.
  void whenShown(std::function<void(TPKRD_RTP_AudioSettingsForm&)> fn) {
    timer_ = std::make_unique<QTimer>();
    timer_->setInterval(5);
    QObject::connect(timer_.get(), &QTimer::timeout, [this, fn] {
      auto* form = dynamic_cast<TPKRD_RTP_AudioSettingsForm*>(QApplication::activeModalWidget());
      // The form is not up yet, so the next tick, 5 ms later, looks again.
      if (form == nullptr || !form->isVisible()) return;
      // Stopped before fn runs, so a later tick cannot run it a second time on the same form.
      timer_->stop();
      fn(*form);
    });
    timer_->start();
  }

  std::unique_ptr<QTimer> timer_;
  std::unique_ptr<testing::AccountTestChannel> channel_;
  std::unique_ptr<testsupport::FakeEngineControl> fake_;
};

TEST_F(SoundDeviceWizard, FinishAppliesTheChosenDevicesAndVolumes) {
  std::string shownSpeaker, shownMicrophone;
  whenShown([&](TPKRD_RTP_AudioSettingsForm& form) {
    shownSpeaker = form.VKR_Speakers_ComboBox->currentText().toStdString();
    shownMicrophone = form.VKR_Microphone_ComboBox->currentText().toStdString();
    form.VKR_Speakers_ComboBox->setCurrentIndex(1);
    form.VKR_Microphone_ComboBox->setCurrentIndex(1);
    form.VKR_SpeakerVolume_TrackBar->setValue(300);
    form.VKR_MicrophoneVolume_TrackBar->setValue(600);
    // Ends the modal loop with the Finish result directly, without a click on a button.
    form.done(TPKRD_RTP_AudioSettingsForm::kResultFinish);
  });
  EXPECT_TRUE(channel_->RTP_AUDIO_SOUND_DEVICE_WIZARD(nullptr));
  EXPECT_EQ(shownSpeaker, "Out A");
  EXPECT_EQ(shownMicrophone, "Mic A");
  EXPECT_EQ(channel_->MediaLibrary->SpeakerDeviceName(), "Out B");
  EXPECT_EQ(channel_->MediaLibrary->MicrophoneDeviceName(), "Mic B");
  EXPECT_EQ(channel_->MediaLibrary->SpeakerDeviceIndex(), 1);
  EXPECT_EQ(channel_->MediaLibrary->MicrophoneDeviceIndex(), 1);
  auto devices = fake_->callsOf("_RTP_AUDIO_SetSoundDevice");
  // An assertion that stops the test, because back() on an empty list is undefined.
  ASSERT_FALSE(devices.empty());
  // A recorded call is its name and arguments joined by tabs. Only the last one is compared, so
  // earlier calls while the form was open do not matter.
  EXPECT_EQ(devices.back(), "_RTP_AUDIO_SetSoundDevice\t1\t1\t0");
  EXPECT_EQ(fake_->callsOf("_RTP_AUDIO_SetSpeakerVolume").back(), "_RTP_AUDIO_SetSpeakerVolume\t300");
  EXPECT_EQ(fake_->callsOf("_RTP_AUDIO_SetMicrophoneVolume").back(), "_RTP_AUDIO_SetMicrophoneVolume\t600");
}

TEST_F(SoundDeviceWizard, CancelChangesNothingAndWithoutMediaNothingIsShown) {
  whenShown([](TPKRD_RTP_AudioSettingsForm& form) {
    // A choice is made before cancelling, so one applied too early would show in the name or the
    // recorded calls.
    form.VKR_Speakers_ComboBox->setCurrentIndex(1);
    form.VKR_Cancel_Button->click();
  });
  EXPECT_FALSE(channel_->RTP_AUDIO_SOUND_DEVICE_WIZARD(nullptr));
  EXPECT_EQ(channel_->MediaLibrary->SpeakerDeviceName(), "Out A");
  EXPECT_TRUE(fake_->callsOf("_RTP_AUDIO_SetSoundDevice").empty());
  EXPECT_TRUE(fake_->callsOf("_RTP_AUDIO_SetSpeakerVolume").empty());

  // Without a media library the wizard must return false at once. No whenShown is set up here,
  // since no form is expected.
  channel_->MediaLibrary.reset();
  EXPECT_FALSE(channel_->RTP_AUDIO_SOUND_DEVICE_WIZARD(nullptr));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
}  // namespace callcontrol
