#pragma once
// The sound devices as the call-control library sees them: the output and input lists in the order the
// platform's sound layer gives them (the order the engine uses for its device indices), the preferred devices,
// and look-ups by name.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/audio/AudioDevice.h"

namespace callcontrol {

// The process's sound devices, made from the environment (QUILLET_AUDIO) on first use.
std::shared_ptr<platform::audio::Backend> SoundDevices();
// Tests choose the devices; null goes back to the environment's on next use.
void SetSoundDevices(std::shared_ptr<platform::audio::Backend> Devices);

// The device's name; '' when the index is not in the list. Names are not cut short: a device's name holds its
// card and device numbers, which tell devices of one kind apart.
std::string GetWaveOutDeviceName(int32_t Index);
std::string GetWaveInDeviceName(int32_t Index);
// The system's preferred output and input device names; '' when there is none.
std::string GetDefaultPlaybackDevice();
std::string GetDefaultRecordDevice();
// The first device whose name equals Name ignoring case; -1 for an empty name or no match.
int32_t FindWaveOutDevice(const std::string& Name);
int32_t FindWaveInDevice(const std::string& Name);

// Mixers: one per device name, the input devices first, then the output devices not already named.
std::string GetMixerDeviceName(int32_t Index);
int32_t FindMixerDevice(const std::string& Name);

}  // namespace callcontrol
