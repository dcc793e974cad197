/*
 * Runs the handset object against a fake CM_HID library that logs its calls and can report an
 * arrival or a key, and then against a folder without the library. Short timer periods and message
 * pumping let the ticks and reports take effect, so each check on them waits for a visible state
 * first.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/handset/CmHidObject.h"
#include "platform/DynLib.h"
#include "testsupport/TempFolder.h"

namespace {

using namespace std::chrono_literals;

// The fake library's own controls, reached through the handle the object loaded (the same library).
struct FakeCmHid {
  // Loading the same file again gives access to the copy the object uses, so the log read here is
  // the one its calls write.
  platform::LibHandle lib = platform::LoadLibrary(std::string(QUILLET_FAKE_CMHID_DIR) + "/CM_HID.so");
  ~FakeCmHid() { platform::FreeLibrary(lib); }
  // The name must exist in the fake library, since callers use the result without a check.
  template <class F>
  F* Fn(const char* name) { return reinterpret_cast<F*>(platform::GetProcAddress(lib, name)); }
  std::string Log() { return Fn<const char*()>("fake_cmhid_log")(); }
  void ClearLog() { Fn<void()>("fake_cmhid_clear_log")(); }
  int Arrive() { return Fn<int()>("fake_cmhid_arrive")(); }
  int Press(uint32_t code) { return Fn<int(uint32_t)>("fake_cmhid_press")(code); }
  bool Has(const std::string& call) { return Log().find(call) != std::string::npos; }
};

TEST(CmHidObjectTest, DetectionArrivalDisplayAndKeys) {
  app::tCmHidObject handset(QUILLET_FAKE_CMHID_DIR, 10);
  FakeCmHid fake;
  ASSERT_NE(fake.lib, nullptr);
  // The mixer is the last set-up step, so its entry in the log means that detection and
  // notification are done.
  ASSERT_TRUE(platform::PumpUntil([&] { return fake.Has("OpenMixerDev"); }, 5s)) << fake.Log();
  EXPECT_EQ(handset.MaxVolume(), 65535);
  EXPECT_TRUE(fake.Has("StartDeviceDetection;RegisterHidNotification;OpenMixerDev")) << fake.Log();
  EXPECT_TRUE(handset.TimerArmed()) << "with the library the timer keeps the backlight's hold";

  // Row 63 is bit 7 of page 7, hence 0x80 there, while page 8 repeats that row in all eight bits,
  // hence 0xFF.
  handset.Bitmap.Set(0, 63, true);
  // Emptied so that the whole log can be compared; with the set-up done and no hold running, ticks
  // add no calls of their own.
  fake.ClearLog();
  ASSERT_EQ(fake.Arrive(), 1);
  ASSERT_TRUE(platform::PumpUntil([&] { return handset.DevicePresent(); }, 5s));
  EXPECT_EQ(fake.Log(), "BKLightOff;InitialLCD;ClearLCD;LCDDisplay(0,0,0,132,1188);LCDOn;SwitchSpktoFone");
  int length = 0;
  const char* data = fake.Fn<const char*(int*)>("fake_cmhid_display")(&length);
  ASSERT_EQ(length, 9 * 132);
  EXPECT_EQ(static_cast<uint8_t>(data[7 * 132]), 0x80);
  EXPECT_EQ(static_cast<uint8_t>(data[8 * 132]), 0xFF);  // the ninth page repeats the last row

  // A handler that sets 0 swallows the key: no hold, no speaker toggle.
  std::string seen;
  handset.OnKey = [&](app::tCmHidObject&, char& key) {
    seen += key;
    if (key == 'k') key = 0;
  };
  fake.ClearLog();
  ASSERT_EQ(fake.Press(1814), 1);
  // The handler runs in the middle of the key's message, which is finished before the pump
  // returns, so the speaker and hold checks below see the final state.
  ASSERT_TRUE(platform::PumpUntil([&] { return seen == "k"; }, 5s));
  EXPECT_FALSE(handset.Speaker());
  EXPECT_EQ(handset.Hold().StartMs, 0u);

  // Without a handler 1814 toggles the speaker and starts the backlight hold.
  handset.OnKey = nullptr;
  ASSERT_EQ(fake.Press(1814), 1);
  ASSERT_TRUE(platform::PumpUntil([&] { return handset.Speaker(); }, 5s));
  EXPECT_TRUE(fake.Has("SwitchFonetoSpk(1)")) << fake.Log();
  EXPECT_NE(handset.Hold().StartMs, 0u);
  // A second press switches back, which shows a toggle and not a one-way switch.
  ASSERT_EQ(fake.Press(1814), 1);
  ASSERT_TRUE(platform::PumpUntil([&] { return !handset.Speaker(); }, 5s));
}

// The calls made after the timer has stopped still reach the library wrapper, so the count of 1
// shows that they did not try to load it again.
TEST(CmHidObjectTest, WithoutLibraryEverythingIsANoOpLoadIsTriedOnceAndTheTimerStops) {
  app::tCmHidObject handset(testsupport::ProcessTempFolder(), 10);  // no CM_HID.so there
  EXPECT_TRUE(handset.TimerArmed());
  ASSERT_TRUE(platform::PumpUntil([&] { return !handset.TimerArmed(); }, 5s)) << "the first tick finds no library";
  handset.SetSpeaker(true);
  handset.ShowDisplay();
  handset.KeepBacklight(1000);
  EXPECT_EQ(app::CmHidLastError(), 1);
  EXPECT_EQ(handset.Library().LoadAttempts(), 1);
  EXPECT_FALSE(handset.DevicePresent());
  EXPECT_EQ(handset.MaxVolume(), 0);
}

}  // namespace
