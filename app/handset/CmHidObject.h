#pragma once
// tCmHidObject: drives the USB handset through CM_HID. A hidden message window takes the library's reports
// (arrival 5120, removal 5121, keys as copy-data records) and a timer keeps trying detection, key notification
// and the mixer, and switches the backlight off after its hold; without the library (it is loaded once) the timer
// stops at its first tick. GUI thread only.
#include <cstdint>
#include <functional>
#include <string>

#include "app/handset/CmHidLibrary.h"
#include "app/handset/HandsetDisplay.h"
#include "platform/Messages.h"

namespace app {

class tCmHidObject {
 public:
  static constexpr platform::UINT kArrival = platform::WM_USER + 4096;  // 5120
  static constexpr platform::UINT kRemoval = platform::WM_USER + 4097;  // 5121
  // Key handler: may change the character; 0 swallows the key.
  using TKeyEvent = std::function<void(tCmHidObject& sender, char& key)>;

  // libraryFolder: where CM_HID.so lies (empty: the program folder); timerMs: the detection timer's period.
  explicit tCmHidObject(std::string libraryFolder = {}, uint32_t timerMs = 1000);
  ~tCmHidObject();
  tCmHidObject(const tCmHidObject&) = delete;
  tCmHidObject& operator=(const tCmHidObject&) = delete;

  THandsetPicture Bitmap;  // the display picture, drawn by the owner
  TKeyEvent OnKey;

  void SetBacklight(bool on);
  void SetSpeaker(bool on);
  void ShowDisplay();
  void KeepBacklight(uint32_t ms);

  bool Speaker() const { return speaker_; }
  bool Backlight() const { return backlight_; }
  bool DevicePresent() const { return devicePresent_; }
  int MaxVolume() const { return maxVolume_; }
  platform::HWND Window() const { return window_; }
  const TBacklightHold& Hold() const { return hold_; }
  // The detection timer runs until the library turns out to be absent.
  bool TimerArmed() const { return timerArmed_; }
  TCmHidLibrary& Library() { return lib_; }

 private:
  platform::LRESULT WindowProc(platform::HWND hwnd, platform::UINT msg, platform::WPARAM w, platform::LPARAM l);
  void OnTimer();
  void OnKeyCode(uint32_t code);
  void CloseSequence();

  TCmHidLibrary lib_;
  platform::HWND window_ = nullptr;
  bool speaker_ = false, backlight_ = false, devicePresent_ = false;
  bool detectionStarted_ = false, notificationRegistered_ = false, mixerOpen_ = false, timerArmed_ = false;
  int maxVolume_ = 0;
  TBacklightHold hold_;
};

}  // namespace app
