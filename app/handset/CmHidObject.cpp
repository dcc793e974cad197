/*
 * Turns timer ticks and window messages into calls on the handset library. A tick starts
 * detection, and later ticks register for keys and open the mixer, retrying each until it
 * succeeds. The library reports back to the same window: an arrival resets and redraws the
 * display, a key goes through OnKey and restarts the backlight hold, and a removal runs
 * CloseSequence(), whose cleared flags let the next tick begin detection again.
 */
#include "app/handset/CmHidObject.h"

#include "platform/Clock.h"
#include "platform/MessagesC.h"

namespace app {

tCmHidObject::tCmHidObject(std::string libraryFolder, uint32_t timerMs) : lib_(std::move(libraryFolder)) {
  window_ = platform::CreateMessageWindow(
      [this](platform::HWND h, platform::UINT m, platform::WPARAM w, platform::LPARAM l) {
        return WindowProc(h, m, w, l);
      });
  timerArmed_ = platform::SetTimer(window_, 1, timerMs) != 0;
  // With the flags still false this calls nothing, so the library is not loaded before the first
  // tick.
  CloseSequence();
}

tCmHidObject::~tCmHidObject() {
  // The timer goes first so that no tick can start detection again, and the window last, since the
  // library was given its handle. The library itself is unloaded after this body, with lib_.
  platform::KillTimer(window_, 1);
  CloseSequence();
  platform::DestroyWindow(window_);
}

void tCmHidObject::SetBacklight(bool on) {
  backlight_ = on;
  on ? lib_.BKLightOn() : lib_.BKLightOff();
}

void tCmHidObject::SetSpeaker(bool on) {
  speaker_ = on;
  on ? lib_.SwitchFonetoSpk(1) : lib_.SwitchSpktoFone();
}

void tCmHidObject::ShowDisplay() {
  std::vector<uint8_t> data = HandsetDisplayPages(Bitmap);
  // For the default picture the end column is 132 and the length 9 * 132 = 1188.
  lib_.LCDDisplay(0, 0, 0, static_cast<uint8_t>(0 + Bitmap.Width), data.data(), static_cast<int>(data.size()));
}

void tCmHidObject::KeepBacklight(uint32_t ms) {
  if (!backlight_) SetBacklight(true);
  hold_.Keep(platform::GetTickCount() | 1u, ms);  // a start of 0 means no hold
}

// Each step is guarded by its own flag, so running it twice or after a partial set-up is harmless.
// Notification and mixer are given up before the device is closed.
void tCmHidObject::CloseSequence() {
  if (notificationRegistered_) lib_.UnregisterHidNotification();
  notificationRegistered_ = false;
  if (mixerOpen_) lib_.CloseMixerDev();
  mixerOpen_ = false;
  if (detectionStarted_) {
    lib_.LCDOff();
    lib_.ClearLCD();
    SetBacklight(false);
    lib_.CloseDevice();
    detectionStarted_ = false;
    devicePresent_ = false;
  }
}

void tCmHidObject::OnKeyCode(uint32_t code) {
  if (code == 0) return;
  // With a handler set, a code without a character is dropped here; without one, any code but 0
  // starts the hold.
  if (OnKey) {
    char key = HandsetKeyChar(code);
    if (key == 0) return;
    OnKey(*this, key);
    if (key == 0) return;
  }
  hold_.StartMs = platform::GetTickCount() | 1u;
  // Tests the raw code, so a handler that changes the character to something other than 0 does not
  // prevent the toggle.
  if (code == 1814) SetSpeaker(!speaker_);
}

void tCmHidObject::OnTimer() {
  if (!detectionStarted_) {
    detectionStarted_ = lib_.StartDeviceDetection(window_, kArrival, kRemoval) != 0;
    // Absent() can be true only after a load attempt, which the detection call above has just made
    // if none came before.
    if (lib_.Absent()) {
      // No library, and none will be loaded later: nothing is left to try or to switch off.
      platform::KillTimer(window_, 1);
      timerArmed_ = false;
      return;
    }
  } else {
    if (!notificationRegistered_) notificationRegistered_ = lib_.RegisterHidNotification(window_) != 0;
    if (!mixerOpen_) {
      mixerOpen_ = lib_.OpenMixerDev(window_) != 0;
      if (mixerOpen_) maxVolume_ = lib_.GetMaxVolume();
    }
  }
  // The light changes only on a tick, so it may stay on past the hold by up to about one timer
  // period. This also lights it after a key, which merely sets the start.
  if (hold_.StartMs != 0) {
    if (!backlight_) SetBacklight(true);
    if (hold_.RemainingMs(platform::GetTickCount()) == 0) {
      hold_.StartMs = 0;
      SetBacklight(false);
    }
  }
}

platform::LRESULT tCmHidObject::WindowProc(platform::HWND hwnd, platform::UINT msg, platform::WPARAM w,
                                           platform::LPARAM l) {
  switch (msg) {
    case kArrival:
      devicePresent_ = true;
      SetBacklight(false);
      lib_.InitialLCD();
      lib_.ClearLCD();
      ShowDisplay();
      lib_.LCDOn();
      SetSpeaker(false);
      return 0;
    case kRemoval:
      // CloseSequence() clears this flag only if detection had started, so it is cleared here in
      // any case.
      devicePresent_ = false;
      CloseSequence();
      return 0;
    case platform::WM_COPYDATA:
      // The key code travels in dwData; the message is answered with 1 even when no record could
      // be taken.
      if (auto record = platform::TakeCopyData(l)) OnKeyCode(static_cast<uint32_t>(record->dwData));
      return 1;
    case platform::WM_TIMER:
      OnTimer();
      return 0;
    default:
      return platform::DefWindowProc(hwnd, msg, w, l);
  }
}

}  // namespace app
