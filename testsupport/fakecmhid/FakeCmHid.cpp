// A stand-in for the handset library CM_HID: records every call and reports to the host's window through the
// host's C post entries, as the device would. Tests drive it through the fake_cmhid_* entries.
#include <cstdint>
#include <string>

#include "platform/MessagesC.h"

namespace {

// State shared by the device entries and the test entries. Nothing here locks, so calls from the
// two sides must not overlap.
std::string gLog;
void* gWindow = nullptr;
uint32_t gArrival = 0, gRemoval = 0;
std::string gDisplay;
int gDetectResult = 1;

// Joins the calls with ";" and no leading one, as in "LCDOn;CloseDevice".
void Note(const std::string& call) {
  if (!gLog.empty()) gLog += ";";
  gLog += call;
}

}  // namespace

#define FAKE_API extern "C" __attribute__((visibility("default")))

// Keeps the window and both message numbers, which fake_cmhid_arrive and fake_cmhid_leave post
// later; it therefore has to be called before them.
FAKE_API int StartDeviceDetection(void* window, uint32_t arrival, uint32_t removal) {
  Note("StartDeviceDetection");
  gWindow = window;
  gArrival = arrival;
  gRemoval = removal;
  return gDetectResult;
}
FAKE_API void CloseDevice() { Note("CloseDevice"); }
FAKE_API void ClearLCD(int, int) { Note("ClearLCD"); }
FAKE_API void InitialLCD() { Note("InitialLCD"); }
FAKE_API void LCDDisplay(uint8_t line, uint8_t x, uint8_t y, uint8_t end, const uint8_t* data, int length) {
  Note("LCDDisplay(" + std::to_string(line) + "," + std::to_string(x) + "," + std::to_string(y) + "," +
       std::to_string(end) + "," + std::to_string(length) + ")");
  // The log holds only position and length. The bytes replace the last ones shown and are taken by
  // length, as they may contain zeros.
  gDisplay.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
}
FAKE_API void LCDOn() { Note("LCDOn"); }
FAKE_API void LCDOff() { Note("LCDOff"); }
FAKE_API void BKLightOn() { Note("BKLightOn"); }
FAKE_API void BKLightOff() { Note("BKLightOff"); }
FAKE_API void SwitchFonetoSpk(int on) { Note("SwitchFonetoSpk(" + std::to_string(on) + ")"); }
FAKE_API void SwitchSpktoFone() { Note("SwitchSpktoFone"); }
FAKE_API int RegisterHidNotification(void*) {
  Note("RegisterHidNotification");
  return 1;
}
FAKE_API void UnregisterHidNotification() { Note("UnregisterHidNotification"); }
FAKE_API int OpenMixerDev(void*) {
  Note("OpenMixerDev");
  return 1;
}
FAKE_API int GetMaxVolume() { return 65535; }
FAKE_API void CloseMixerDev() { Note("CloseMixerDev"); }

// --- Control by tests ---
FAKE_API const char* fake_cmhid_log() { return gLog.c_str(); }
FAKE_API void fake_cmhid_clear_log() { gLog.clear(); }
// The length is given apart because the bytes may contain zeros; the pointer holds until the next
// LCDDisplay.
FAKE_API const char* fake_cmhid_display(int* length) {
  *length = static_cast<int>(gDisplay.size());
  return gDisplay.data();
}
FAKE_API int fake_cmhid_arrive() { return quillet_post_message(gWindow, gArrival, 0, 0); }
FAKE_API int fake_cmhid_leave() { return quillet_post_message(gWindow, gRemoval, 0, 0); }
// The key code travels as a number, with no data block.
FAKE_API int fake_cmhid_press(uint32_t code) { return quillet_post_copydata(gWindow, 0, code, nullptr, 0); }
