#pragma once
// The audio settings wizard: five pages (welcome, device choice, speaker test and volume, microphone level and
// volume, end) over the wave device threads and the mixer. The opener sets the four values below before showing
// it modally and reads them back when the dialog ends with 1 (Finish); 2 is Cancel.
#include <QDialog>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/AudioDevice.h"

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QSlider;
class QStackedWidget;

namespace callcontrol {

class TVKR_WAVE_Input;
class TVKR_WAVE_Output;

class TPKRD_RTP_AudioSettingsForm : public QDialog {
 public:
  static constexpr int kPageCount = 5;
  static constexpr int kLedCount = 25;
  static constexpr int kResultFinish = 1;
  static constexpr int kResultCancel = 2;

  // Devices: the sound layer to list and open devices on; null for the process's devices.
  explicit TPKRD_RTP_AudioSettingsForm(QWidget* Parent = nullptr,
                                       std::shared_ptr<platform::audio::Backend> Devices = nullptr);
  ~TPKRD_RTP_AudioSettingsForm() override;

  std::string SpeakerName;
  int32_t SpeakerVolume = 0;
  std::string MicrophoneName;
  int32_t MicrophoneVolume = 0;

  // The highest panel lit for a peak: peak * 50 / 65535.
  static int LedLevel(int32_t Peak);
  // Peak of a buffer of signed 16-bit samples, from 0.
  static int32_t PeakOf(const void* Data, int32_t Bytes);

  // The wizard's steps, for the opener and tests.
  void Next();
  void Back();
  int CurrentPage() const;
  virtual bool IsPageEnabled(int Page) const;
  virtual int GetNextPage(int Page) const;
  virtual int GetPrevPage(int Page) const;
  // Lights panels 0..LedLevel(Peak).
  void ShowLevel(int32_t Peak);

  // Components, by their names in the form.
  QPushButton* VKR_Back_Button = nullptr;
  QPushButton* VKR_Next_Button = nullptr;
  QPushButton* VKR_Cancel_Button = nullptr;
  QPushButton* VKR_TestSpeakers_Button = nullptr;
  QComboBox* VKR_Microphone_ComboBox = nullptr;
  QComboBox* VKR_Speakers_ComboBox = nullptr;
  QSlider* VKR_SpeakerVolume_TrackBar = nullptr;
  QSlider* VKR_MicrophoneVolume_TrackBar = nullptr;
  QStackedWidget* VKR_Wizard_Notebook = nullptr;
  std::array<QFrame*, kLedCount> VKR_LED_Panels{};

  TVKR_WAVE_Output* OutputTestDevice() const { return output_.get(); }
  TVKR_WAVE_Input* InputTestDevice() const { return input_.get(); }
  // The device index behind the selected microphone entry (-1 with none).
  int32_t SelectedMicrophoneDevice() const;

 protected:
  void showEvent(QShowEvent* Event) override;
  virtual void UpdateButtons();
  virtual void PageEnter(int Page);
  virtual void PageLeave(int Page);

 private:
  void FormShow();
  void GoTo(int Page);
  void TestSpeakersClick();
  void SpeakerVolumeChanged(int Position);
  void MicrophoneVolumeChanged(int Position);

  std::shared_ptr<platform::audio::Backend> devices_;
  int previousPage_ = -1;
  std::unique_ptr<TVKR_WAVE_Output> output_;
  std::unique_ptr<TVKR_WAVE_Input> input_;
  // Device index of each microphone entry: names left out of the list keep the indices right.
  std::vector<int32_t> microphoneDevices_;
};

}  // namespace callcontrol
