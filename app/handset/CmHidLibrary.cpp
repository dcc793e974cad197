/*
 * Forwards each handset call to the CM_HID entry of the same name. The wrappers all go through
 * Entry(), which makes the single load attempt on the first call and looks the name up anew on
 * every call. A miss sets the thread's error to 1, and a later success does not reset it, so the
 * value tells that some call on this thread has failed, not that the last one did.
 */
#include "app/handset/CmHidLibrary.h"

namespace app {
namespace {

thread_local int tCmHidLastError = 0;

// F has to match the library's real signature: the cast from a plain pointer checks nothing.
template <class F, class... A>
auto CallEntry(void* entry, A... args) {
  return reinterpret_cast<F*>(entry)(args...);
}

}  // namespace

int CmHidLastError() { return tCmHidLastError; }

TCmHidLibrary::TCmHidLibrary(std::string folder) : folder_(std::move(folder)) {}

TCmHidLibrary::~TCmHidLibrary() {
  // Entry pointers are used at once and not stored, so none is left dangling in this object after
  // the unload.
  if (lib_ != nullptr) platform::FreeLibrary(lib_);
}

void* TCmHidLibrary::Entry(const char* name) {
  if (!tried_) {
    // Set before the outcome is known, so a failed load is not repeated and loadAttempts_ never
    // passes 1.
    tried_ = true;
    ++loadAttempts_;
    std::string path = platform::ResolveLibraryPath("CM_HID.so", folder_);
    if (!path.empty()) lib_ = platform::LoadLibrary(path);
  }
  void* entry = lib_ != nullptr ? platform::GetProcAddress(lib_, name) : nullptr;
  if (entry == nullptr) tCmHidLastError = 1;
  return entry;
}

// Calls the entry when it is there; the int form returns 0 without it.
#define CMHID_INT(name, sig, ...)                                      \
  if (void* e = Entry(#name)) return CallEntry<sig>(e, ##__VA_ARGS__); \
  return 0;
// The method's name doubles as the entry's name through #name, so renaming one in the macro call
// changes what is looked up. The ## before __VA_ARGS__ drops the comma when there are no
// arguments.
#define CMHID_VOID(name, sig, ...) \
  if (void* e = Entry(#name)) CallEntry<sig>(e, ##__VA_ARGS__);

using StartDetectionFn = int(void*, uint32_t, uint32_t);
using LcdDisplayFn = void(uint8_t, uint8_t, uint8_t, uint8_t, const uint8_t*, int);
using ClearLcdFn = void(int, int);

int TCmHidLibrary::StartDeviceDetection(void* w, uint32_t a, uint32_t r) {
  CMHID_INT(StartDeviceDetection, StartDetectionFn, w, a, r)
}
void TCmHidLibrary::CloseDevice() { CMHID_VOID(CloseDevice, void()) }
// The entry takes two ints, unlike the other argument-free wrappers; both are passed as 0.
void TCmHidLibrary::ClearLCD() { CMHID_VOID(ClearLCD, ClearLcdFn, 0, 0) }
void TCmHidLibrary::InitialLCD() { CMHID_VOID(InitialLCD, void()) }
void TCmHidLibrary::LCDDisplay(uint8_t line, uint8_t x, uint8_t y, uint8_t end, const uint8_t* data, int length) {
  CMHID_VOID(LCDDisplay, LcdDisplayFn, line, x, y, end, data, length)
}
void TCmHidLibrary::LCDOn() { CMHID_VOID(LCDOn, void()) }
void TCmHidLibrary::LCDOff() { CMHID_VOID(LCDOff, void()) }
void TCmHidLibrary::BKLightOn() { CMHID_VOID(BKLightOn, void()) }
void TCmHidLibrary::BKLightOff() { CMHID_VOID(BKLightOff, void()) }
void TCmHidLibrary::SwitchFonetoSpk(int on) { CMHID_VOID(SwitchFonetoSpk, void(int), on) }
void TCmHidLibrary::SwitchSpktoFone() { CMHID_VOID(SwitchSpktoFone, void()) }
int TCmHidLibrary::RegisterHidNotification(void* w) { CMHID_INT(RegisterHidNotification, int(void*), w) }
void TCmHidLibrary::UnregisterHidNotification() { CMHID_VOID(UnregisterHidNotification, void()) }
int TCmHidLibrary::OpenMixerDev(void* w) { CMHID_INT(OpenMixerDev, int(void*), w) }
int TCmHidLibrary::GetMaxVolume() { CMHID_INT(GetMaxVolume, int()) }
void TCmHidLibrary::CloseMixerDev() { CMHID_VOID(CloseMixerDev, void()) }

#undef CMHID_INT
#undef CMHID_VOID

}  // namespace app
