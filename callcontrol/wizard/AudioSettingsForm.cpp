/*
 * Builds a five-page wizard and drives audio devices as the user moves between its pages. Page
 * changes go through GoTo, which leaves the old page, enters the new one and refreshes the
 * buttons. Entering page 2 opens the speaker test output and entering page 3 opens the microphone
 * input; leaving them closes the device again. The slider and combo box handlers keep the public
 * name and volume members current, so the opener can read them after the dialog ends. Microphone
 * data arrives through a callback that queues the level display to the form's thread.
 */
#include "callcontrol/wizard/AudioSettingsForm.h"

#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QSlider>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "base/SysUtils.h"
#include "callcontrol/audio/Mixer.h"
#include "callcontrol/audio/SoundDevices.h"
#include "callcontrol/audio/WaveDevice.h"
#include "callcontrol/wizard/TestSound.h"

namespace callcontrol {

namespace {

// The form's string resource.
const char* const kTexts[] = {"Next >", "Finish", "Click to &Test Speakers", "Stop"};

QLabel* Label(const char* text, QWidget* parent) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setWordWrap(true);
  return label;
}

QSlider* VolumeBar(QWidget* parent) {
  auto* bar = new QSlider(Qt::Horizontal, parent);
  // Volumes are handled on a scale of 0 to 1000 throughout the form, and the slider clamps values
  // outside it.
  bar->setRange(0, 1000);
  bar->setPageStep(100);
  bar->setTickInterval(50);
  bar->setTickPosition(QSlider::TicksBelow);
  return bar;
}

// Sets a track bar and runs its change handler once, whether or not the position moved.
template <typename Handler>
void SetTrackBar(QSlider* bar, int value, Handler&& handler) {
  {
    // setValue emits valueChanged only when the position moves. Blocking that signal and calling
    // the handler directly gives one call in both cases, so the volume is applied to a newly
    // opened device even if the slider already stood there.
    const QSignalBlocker block(bar);
    bar->setValue(value);
  }
  // The handler gets the slider's own value, so a stored 1200 arrives as 1000.
  handler(bar->value());
}

}  // namespace

TPKRD_RTP_AudioSettingsForm::TPKRD_RTP_AudioSettingsForm(QWidget* Parent,
                                                         std::shared_ptr<platform::audio::Backend> Devices)
    : QDialog(Parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      devices_(Devices ? std::move(Devices) : SoundDevices()) {
  setObjectName("TPKRD_RTP_AudioSettingsForm");
  setWindowTitle("Audio and Video Tuning Wizard");
  setFixedSize(437, 294);

  auto* outer = new QVBoxLayout(this);
  auto* body = new QHBoxLayout;
  auto* picture = new QFrame(this);
  picture->setFixedWidth(90);
  picture->setFrameShape(QFrame::StyledPanel);
  body->addWidget(picture);
  VKR_Wizard_Notebook = new QStackedWidget(this);
  body->addWidget(VKR_Wizard_Notebook, 1);
  outer->addLayout(body, 1);

  // The order of the addPage calls fixes the page numbers: 0 welcome, 1 devices, 2 speaker, 3
  // microphone, 4 end. IsPageEnabled, PageEnter and PageLeave test for 2 and 3 by number, so
  // inserting or moving a page means changing them and kPageCount too.
  auto addPage = [&](const char* name) {
    auto* page = new QWidget(VKR_Wizard_Notebook);
    page->setObjectName(name);
    auto* layout = new QVBoxLayout(page);
    VKR_Wizard_Notebook->addWidget(page);
    return layout;
  };

  QVBoxLayout* main = addPage("MainPage");
  main->addWidget(Label("This wizard helps you verify that your camera, speakers, and microphone are working properly.", this));
  main->addWidget(Label("Before continuing:", this));
  main->addWidget(Label("1. Close all other programs that show video, or play or record sound.", this));
  main->addWidget(Label("2. Make sure your camera, speakers, and microphone are pligged in and turned on.", this));
  main->addWidget(Label("To continue, click Next.", this));
  main->addStretch();

  QVBoxLayout* devicesPage = addPage("DeviceSelection");
  devicesPage->addWidget(Label("Select the microphone and speakers you want to use:", this));
  auto* micLabel = Label("&Microphone:", this);
  VKR_Microphone_ComboBox = new QComboBox(this);
  // The buddy link lets the label's & shortcut move the focus to the combo box.
  micLabel->setBuddy(VKR_Microphone_ComboBox);
  auto* speakersLabel = Label("&Speakers:", this);
  VKR_Speakers_ComboBox = new QComboBox(this);
  speakersLabel->setBuddy(VKR_Speakers_ComboBox);
  for (QWidget* w : {static_cast<QWidget*>(micLabel), static_cast<QWidget*>(VKR_Microphone_ComboBox),
                     static_cast<QWidget*>(speakersLabel), static_cast<QWidget*>(VKR_Speakers_ComboBox)})
    devicesPage->addWidget(w);
  devicesPage->addStretch();

  QVBoxLayout* speakerPage = addPage("SpeakerVolume");
  speakerPage->addWidget(Label("Make sure that your speakers or headphones are plugged in and that the volume is acceptable.", this));
  speakerPage->addWidget(Label("Keep the volume comfortably low to avoid echoes.", this));
  VKR_TestSpeakers_Button = new QPushButton(kTexts[2], this);
  speakerPage->addWidget(VKR_TestSpeakers_Button);
  auto* speakerGroup = new QGroupBox(" Speaker &Volume ", this);
  VKR_SpeakerVolume_TrackBar = VolumeBar(speakerGroup);
  (new QVBoxLayout(speakerGroup))->addWidget(VKR_SpeakerVolume_TrackBar);
  speakerPage->addWidget(speakerGroup);
  speakerPage->addStretch();

  QVBoxLayout* micPage = addPage("MicrophoneVolume");
  micPage->addWidget(Label("Read the following text into your microphone in a normal speaking voice:", this));
  micPage->addWidget(Label("\"If the indicator goes into the yellow  area as speak, I know the microphone will be "
                           "adjusted properly. If not, I need to move the microphone closer.\"",
                           this));
  auto* micGroup = new QGroupBox(" &Microphone Volume ", this);
  VKR_MicrophoneVolume_TrackBar = VolumeBar(micGroup);
  (new QVBoxLayout(micGroup))->addWidget(VKR_MicrophoneVolume_TrackBar);
  micPage->addWidget(micGroup);
  auto* leds = new QFrame(this);
  leds->setObjectName("VKR_LED_Panels");
  auto* ledRow = new QHBoxLayout(leds);
  ledRow->setSpacing(2);
  for (int k = 0; k < kLedCount; ++k) {
    auto* panel = new QFrame(leds);
    panel->setObjectName(QString("VKR_LED_Panel%1").arg(k));
    panel->setFixedSize(8, 14);
    // Panels 0 to 11 are lime, 12 to 18 yellow and 19 to 24 red.
    const char* colour = k <= 11 ? "lime" : k <= 18 ? "yellow" : "red";
    panel->setStyleSheet(QString("background-color: %1;").arg(colour));
    ledRow->addWidget(panel);
    // The array only refers to the panels; their Qt parent owns and deletes them.
    VKR_LED_Panels[static_cast<size_t>(k)] = panel;
  }
  ledRow->addStretch();
  micPage->addWidget(leds);
  micPage->addStretch();

  QVBoxLayout* last = addPage("LastPage");
  last->addWidget(Label("You have now completed Audio and Video Tuning Wizard.", this));
  last->addWidget(Label("If you have trouble with your camera, speakers, and microphone in the future or if you "
                        "change your audio or video settings in another program, run this wizard again.",
                        this));
  last->addWidget(Label("To close this wizard, click Finish.", this));
  last->addStretch();

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  VKR_Back_Button = new QPushButton("< Back", this);
  VKR_Next_Button = new QPushButton(kTexts[0], this);
  VKR_Cancel_Button = new QPushButton("Cancel", this);
  for (QPushButton* b : {VKR_Back_Button, VKR_Next_Button, VKR_Cancel_Button}) {
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then turn
    // the page or cancel the wizard.
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  outer->addLayout(buttons);

  connect(VKR_Back_Button, &QPushButton::clicked, this, [this] { Back(); });
  connect(VKR_Next_Button, &QPushButton::clicked, this, [this] { Next(); });
  connect(VKR_Cancel_Button, &QPushButton::clicked, this, [this] { done(kResultCancel); });
  connect(VKR_TestSpeakers_Button, &QPushButton::clicked, this, [this] { TestSpeakersClick(); });
  connect(VKR_SpeakerVolume_TrackBar, &QSlider::valueChanged, this, [this](int position) { SpeakerVolumeChanged(position); });
  connect(VKR_MicrophoneVolume_TrackBar, &QSlider::valueChanged, this,
          [this](int position) { MicrophoneVolumeChanged(position); });
  // Clearing a combo box reports index -1, which must not replace the remembered name.
  connect(VKR_Microphone_ComboBox, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (index >= 0) MicrophoneName = VKR_Microphone_ComboBox->itemText(index).toStdString();
  });
  connect(VKR_Speakers_ComboBox, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (index >= 0) SpeakerName = VKR_Speakers_ComboBox->itemText(index).toStdString();
  });
}

// The destructor is defined here because the header only forward-declares the wave classes, and
// unique_ptr needs their full types to delete them.
TPKRD_RTP_AudioSettingsForm::~TPKRD_RTP_AudioSettingsForm() {
  // The device threads end before the controls their results go to.
  input_.reset();
  output_.reset();
}

// A full-scale peak of 32767 gives 1638350 / 65535 = 24, the last panel, and 16384 gives 12, the
// first yellow one. The product is taken in 64 bits so that a large Peak cannot overflow it.
int TPKRD_RTP_AudioSettingsForm::LedLevel(int32_t Peak) { return static_cast<int>(int64_t{Peak} * 50 / 65535); }

// The peak starts at 0 and takes the largest signed value, so negative samples do not raise it:
// 100, -900, 300 gives 300. Null data gives 0, and an odd last byte is ignored.
int32_t TPKRD_RTP_AudioSettingsForm::PeakOf(const void* Data, int32_t Bytes) {
  int32_t peak = 0;
  const auto* bytes = static_cast<const uint8_t*>(Data);
  for (int32_t i = 0; Data && i < Bytes / 2; ++i) {
    int16_t sample;
    // Copying the two bytes avoids requiring an aligned buffer.
    std::memcpy(&sample, bytes + i * 2, 2);
    peak = std::max<int32_t>(peak, sample);
  }
  return peak;
}

void TPKRD_RTP_AudioSettingsForm::ShowLevel(int32_t Peak) {
  const int level = LedLevel(Peak);
  // Level 0 still shows panel 0, so one panel stays lit in silence.
  for (int k = 0; k < kLedCount; ++k) VKR_LED_Panels[static_cast<size_t>(k)]->setVisible(k <= level);
}

void TPKRD_RTP_AudioSettingsForm::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  // Spontaneous show events come from the window system, for example when a minimised window is
  // restored. Running FormShow for them would throw the user back to the first page.
  if (!Event->spontaneous()) FormShow();
}

void TPKRD_RTP_AudioSettingsForm::FormShow() {
  // With -1 the first GoTo has no page to leave.
  previousPage_ = -1;
  VKR_Back_Button->setEnabled(false);
  // Clearing and filling the combo boxes changes their current index. Unblocked, the handlers
  // would overwrite MicrophoneName and SpeakerName with the first entry before the lookups below
  // use them. The blockers hold until the function returns.
  const QSignalBlocker blockMicrophones(VKR_Microphone_ComboBox);
  const QSignalBlocker blockSpeakers(VKR_Speakers_ComboBox);
  VKR_Microphone_ComboBox->clear();
  VKR_Speakers_ComboBox->clear();
  microphoneDevices_.clear();
  for (const auto& device : devices_->inputDevices()) {
    const std::string name = base::Trim(device.name);
    if (name.empty()) continue;
    VKR_Microphone_ComboBox->addItem(QString::fromStdString(name));
    // Pushed in step with addItem, so both lists share positions. If device 1 of 0, 1 and 2 has a
    // blank name, entries 0 and 1 map to devices 0 and 2.
    microphoneDevices_.push_back(device.index);
  }
  if (MicrophoneName.empty()) MicrophoneName = GetDefaultRecordDevice();
  if (SpeakerName.empty()) SpeakerName = GetDefaultPlaybackDevice();
  const bool microphones = VKR_Microphone_ComboBox->count() > 0;
  // The enabled state doubles as the flag IsPageEnabled reads, so without a microphone the wizard
  // skips page 3.
  VKR_Microphone_ComboBox->setEnabled(microphones);
  // findText returns -1 for a name that is not listed, and max turns that into the first entry.
  if (microphones)
    VKR_Microphone_ComboBox->setCurrentIndex(
        std::max(0, VKR_Microphone_ComboBox->findText(QString::fromStdString(MicrophoneName), Qt::MatchExactly)));
  // No output is left out, because PageEnter uses the entry's position as the device id.
  for (const auto& device : devices_->outputDevices())
    VKR_Speakers_ComboBox->addItem(QString::fromStdString(device.name));
  if (VKR_Speakers_ComboBox->count() > 0)
    VKR_Speakers_ComboBox->setCurrentIndex(
        std::max(0, VKR_Speakers_ComboBox->findText(QString::fromStdString(SpeakerName), Qt::MatchExactly)));
  GoTo(0);
}

int TPKRD_RTP_AudioSettingsForm::CurrentPage() const { return VKR_Wizard_Notebook->currentIndex(); }

bool TPKRD_RTP_AudioSettingsForm::IsPageEnabled(int Page) const {
  return Page != 3 || VKR_Microphone_ComboBox->isEnabled();
}

// Steps over disabled pages by recursion: without a microphone, page 2 leads to 3, which is
// disabled, and so on to 4. The last page returns itself, which ends the recursion.
int TPKRD_RTP_AudioSettingsForm::GetNextPage(int Page) const {
  if (Page >= kPageCount - 1) return std::min(Page, kPageCount - 1);
  return IsPageEnabled(Page + 1) ? Page + 1 : GetNextPage(Page + 1);
}

// The mirror of GetNextPage: without a microphone, page 4 leads back to 2. Page 0 is where the
// search stops, whether or not it is enabled.
int TPKRD_RTP_AudioSettingsForm::GetPrevPage(int Page) const {
  if (Page < 1) return 0;
  return IsPageEnabled(Page - 1) ? Page - 1 : GetPrevPage(Page - 1);
}

void TPKRD_RTP_AudioSettingsForm::Next() {
  if (CurrentPage() >= kPageCount - 1) {
    done(kResultFinish);
    return;
  }
  GoTo(GetNextPage(CurrentPage()));
}

void TPKRD_RTP_AudioSettingsForm::Back() { GoTo(GetPrevPage(CurrentPage())); }

// The notebook switches first because UpdateButtons reads the page from it. The old page is left
// before the new one is entered, so its device is closed before another is opened.
void TPKRD_RTP_AudioSettingsForm::GoTo(int Page) {
  VKR_Wizard_Notebook->setCurrentIndex(Page);
  if (previousPage_ != -1) PageLeave(previousPage_);
  PageEnter(Page);
  previousPage_ = Page;
  UpdateButtons();
}

void TPKRD_RTP_AudioSettingsForm::UpdateButtons() {
  VKR_Back_Button->setEnabled(CurrentPage() != 0);
  VKR_Next_Button->setText(kTexts[CurrentPage() == kPageCount - 1 ? 1 : 0]);
}

int32_t TPKRD_RTP_AudioSettingsForm::SelectedMicrophoneDevice() const {
  const int index = VKR_Microphone_ComboBox->currentIndex();
  // The bounds check covers both an empty combo box and an index without a recorded device.
  return index >= 0 && index < static_cast<int>(microphoneDevices_.size()) ? microphoneDevices_[static_cast<size_t>(index)]
                                                                          : -1;
}

void TPKRD_RTP_AudioSettingsForm::PageEnter(int Page) {
  if (Page == 2) {
    output_.reset();
    if (auto sound = TestSound(); sound && !sound->empty()) {
      auto output = std::make_unique<TVKR_WAVE_Output>(devices_);
      // The whole sound goes into one buffer. Its 38476 bytes fit the 16-bit size, but a sound
      // above 65535 bytes would be cut short by the cast.
      output->SetBufferSize(static_cast<uint16_t>(sound->size()));
      output->SetBufferCount(2);
      output->SetDeviceId(VKR_Speakers_ComboBox->currentIndex());
      // Must match the rate and channel count that TestSound generates, since the sound has no
      // header to describe itself.
      TWaveFormat format = TWaveFormat::Pcm16(11025, 2);
      output->SetFormat(format);
      output->SetTestSound(sound);
      VKR_TestSpeakers_Button->setText(kTexts[2]);
      // The output is kept only if it opened. Otherwise output_ stays null, and the test button
      // and volume handler do nothing to a device.
      if (output->INITIALIZE(WAVE_START_PAUSED) == PKR_S_OK) output_ = std::move(output);
    }
    // Comes after output_ is set, because SpeakerVolumeChanged applies the volume only to an open
    // device.
    SetTrackBar(VKR_SpeakerVolume_TrackBar, SpeakerVolume, [this](int p) { SpeakerVolumeChanged(p); });
  } else if (Page == 3) {
    input_.reset();
    auto input = std::make_unique<TVKR_WAVE_Input>(devices_);
    input->SetBufferSize(1000);
    input->SetBufferCount(2);
    input->SetDeviceId(SelectedMicrophoneDevice());
    input->SetFormat(TWaveFormat::Pcm16(8000));
    input->SetDataCallback([this](const void* data, int32_t bytes, platform::HANDLE, int32_t) {
      // The peak is computed inside the callback, so only a number crosses to the form's thread
      // and the buffer is not used afterwards.
      const int32_t peak = PeakOf(data, bytes);
      // Posted to the form's thread; dropped if the form is gone by then.
      QMetaObject::invokeMethod(this, [this, peak] { ShowLevel(peak); }, Qt::QueuedConnection);
    });
    if (input->INITIALIZE(0) == PKR_S_OK) input_ = std::move(input);
    // As on the speaker page, the input has to be in place before the handler can apply the
    // volume.
    SetTrackBar(VKR_MicrophoneVolume_TrackBar, MicrophoneVolume, [this](int p) { MicrophoneVolumeChanged(p); });
  }
}

void TPKRD_RTP_AudioSettingsForm::PageLeave(int Page) {
  if (Page == 2) {
    output_.reset();
    // The caption may still read Stop if the user leaves while the sound is active.
    VKR_TestSpeakers_Button->setText(kTexts[2]);
  } else if (Page == 3) {
    input_.reset();
  }
}

void TPKRD_RTP_AudioSettingsForm::SpeakerVolumeChanged(int Position) {
  // Stored even without an open device, so the opener still gets the chosen value.
  SpeakerVolume = Position;
  if (output_) SetOutputVolume(output_->DeviceId(), Position);
}

void TPKRD_RTP_AudioSettingsForm::MicrophoneVolumeChanged(int Position) {
  MicrophoneVolume = Position;
  // The mixer device is looked up by the selected entry's text, not by the wave device index.
  if (input_) SetRecordVolume(FindMixerDevice(VKR_Microphone_ComboBox->currentText().toStdString()), Position);
}

void TPKRD_RTP_AudioSettingsForm::TestSpeakersClick() {
  if (!output_) return;
  // The device's own state decides the direction, and the caption names what the next click will
  // do.
  if (output_->Active()) {
    VKR_TestSpeakers_Button->setText(kTexts[2]);
    output_->SetActive(false);
  } else {
    VKR_TestSpeakers_Button->setText(kTexts[3]);
    output_->SetActive(true);
  }
}

}  // namespace callcontrol
