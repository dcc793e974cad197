#pragma once
// The handset's outside library, CM_HID, bound on first use: loaded once from a folder (the program folder by
// default), each entry looked up on its first call. Without the library or an entry a call does nothing, sets
// this thread's CmHidLastError() to 1 and returns 0.
#include <cstdint>
#include <string>

#include "platform/DynLib.h"

namespace app {

int CmHidLastError();

class TCmHidLibrary {
 public:
  // folder: where CM_HID.so is looked for; empty for the program folder.
  explicit TCmHidLibrary(std::string folder = {});
  ~TCmHidLibrary();
  TCmHidLibrary(const TCmHidLibrary&) = delete;
  TCmHidLibrary& operator=(const TCmHidLibrary&) = delete;

  int LoadAttempts() const { return loadAttempts_; }
  // The load was tried and found no library: no call will ever do anything.
  bool Absent() const { return tried_ && lib_ == nullptr; }

  // The entries; long results are the library's int.
  int StartDeviceDetection(void* window, uint32_t arrival, uint32_t removal);
  void CloseDevice();
  void ClearLCD();
  void InitialLCD();
  void LCDDisplay(uint8_t line, uint8_t x, uint8_t y, uint8_t end, const uint8_t* data, int length);
  void LCDOn();
  void LCDOff();
  void BKLightOn();
  void BKLightOff();
  void SwitchFonetoSpk(int on);
  void SwitchSpktoFone();
  int RegisterHidNotification(void* window);
  void UnregisterHidNotification();
  int OpenMixerDev(void* window);
  int GetMaxVolume();
  void CloseMixerDev();

 private:
  void* Entry(const char* name);
  const std::string folder_;
  platform::LibHandle lib_ = nullptr;
  bool tried_ = false;  // GUI thread only, as every call
  int loadAttempts_ = 0;
};

}  // namespace app
