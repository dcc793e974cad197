/*
 * Answers questions about devices by asking the process's backend for its lists on each call and
 * searching them; no list is kept here. An index is therefore good only as long as the backend
 * gives the same list. Without a backend the lists are empty, so names come back empty and
 * look-ups give -1. Mixers have a numbering of their own, made by merging both lists, so a device
 * is carried from one numbering to another by its name.
 */
#include "callcontrol/audio/SoundDevices.h"

#include <mutex>
#include <vector>

#include "platform/audio/PortAudioBackend.h"
#include "platform/audio/SoundPlayer.h"
#include "platform/ThreadSafety.h"

namespace callcontrol {

namespace {

std::vector<platform::audio::DeviceInfo> Outputs() {
  auto devices = SoundDevices();
  return devices ? devices->outputDevices() : std::vector<platform::audio::DeviceInfo>{};
}

std::vector<platform::audio::DeviceInfo> Inputs() {
  auto devices = SoundDevices();
  return devices ? devices->inputDevices() : std::vector<platform::audio::DeviceInfo>{};
}

// Compares the index each device carries, not its place in the list.
std::string NameAt(const std::vector<platform::audio::DeviceInfo>& list, int32_t Index) {
  for (const auto& device : list)
    if (device.index == Index) return device.name;
  return "";
}

std::vector<platform::audio::DeviceInfo> Mixers() {
  std::vector<platform::audio::DeviceInfo> mixers;
  auto add = [&](const std::vector<platform::audio::DeviceInfo>& list) {
    for (const auto& device : list) {
      // The first device of a name wins, so one that both records and plays gets a single mixer.
      if (platform::audio::FindDevice(mixers, device.name) >= 0) continue;
      platform::audio::DeviceInfo mixer = device;
      // Renumbered by place in the merged list: inputs A, B and outputs B, C give A 0, B 1, C 2.
      mixer.index = static_cast<int>(mixers.size());
      mixers.push_back(mixer);
    }
  };
  add(Inputs());
  add(Outputs());
  return mixers;
}

// The name of PortAudio's default device, or the first in the list on the other backends.
std::string DefaultName(bool input) {
  auto devices = SoundDevices();
  if (!devices) return "";
  if (auto* portAudio = dynamic_cast<platform::audio::PortAudioBackend*>(devices.get()))
    return portAudio->defaultDeviceName(input);
  auto list = input ? devices->inputDevices() : devices->outputDevices();
  return list.empty() ? "" : list.front().name;
}

}  // namespace

// The process's devices are the sound player's too: one file device, one writer of its speaker file.
std::shared_ptr<platform::audio::Backend> SoundDevices() { return platform::audio::ProcessSoundDevices(); }

void SetSoundDevices(std::shared_ptr<platform::audio::Backend> Devices) {
  platform::audio::SetProcessSoundDevices(std::move(Devices));
}

std::string GetWaveOutDeviceName(int32_t Index) { return NameAt(Outputs(), Index); }
std::string GetWaveInDeviceName(int32_t Index) { return NameAt(Inputs(), Index); }
std::string GetDefaultPlaybackDevice() { return DefaultName(false); }
std::string GetDefaultRecordDevice() { return DefaultName(true); }
int32_t FindWaveOutDevice(const std::string& Name) { return platform::audio::FindDevice(Outputs(), Name); }
int32_t FindWaveInDevice(const std::string& Name) { return platform::audio::FindDevice(Inputs(), Name); }
std::string GetMixerDeviceName(int32_t Index) { return NameAt(Mixers(), Index); }
int32_t FindMixerDevice(const std::string& Name) { return platform::audio::FindDevice(Mixers(), Name); }

}  // namespace callcontrol
