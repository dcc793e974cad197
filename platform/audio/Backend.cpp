/*
 * Picks an audio backend from settings and finds devices by name. ConfigFromEnvironment fills a
 * BackendConfig, which CreateBackend turns into a PortAudioBackend or a FileBackend; the null
 * device is a FileBackend given no file names.
 */
#include <cctype>
#include <cstdlib>

#include "platform/audio/AudioDevice.h"
#include "platform/audio/FileBackend.h"
#include "platform/audio/PortAudioBackend.h"

namespace platform::audio {

namespace {
std::string env(const char* name) {
  const char* v = std::getenv(name);
  // A std::string must not be built from null, so an unset variable reads as empty.
  return v ? v : "";
}
bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}
}  // namespace

BackendConfig ConfigFromEnvironment() {
  BackendConfig c;
  std::string kind = env("QUILLET_AUDIO");
  if (equalsNoCase(kind, "portaudio")) c.kind = BackendConfig::Kind::PortAudio;
  else if (equalsNoCase(kind, "null")) c.kind = BackendConfig::Kind::Null;
  else if (equalsNoCase(kind, "file")) c.kind = BackendConfig::Kind::File;
  c.inputFile = env("QUILLET_AUDIO_INPUT");
  c.outputFile = env("QUILLET_AUDIO_OUTPUT");
  return c;
}

std::shared_ptr<Backend> CreateBackend(const BackendConfig& config) {
  switch (config.kind) {
    case BackendConfig::Kind::File:
      return std::make_shared<FileBackend>(config);
    case BackendConfig::Kind::Null: {
      // Clearing a copy keeps file names left in the config from reaching the null device.
      BackendConfig null = config;
      null.inputFile.clear();
      null.outputFile.clear();
      return std::make_shared<FileBackend>(null);
    }
    case BackendConfig::Kind::PortAudio:
    case BackendConfig::Kind::Automatic: {
      auto pa = std::make_shared<PortAudioBackend>();
      // An explicit PortAudio request gets that backend even without devices; only Automatic falls
      // back, and a single input or output prevents that.
      if (config.kind == BackendConfig::Kind::PortAudio ||
          (pa->ok() && (!pa->inputDevices().empty() || !pa->outputDevices().empty())))
        return pa;
      BackendConfig null;
      null.kind = BackendConfig::Kind::Null;
      return std::make_shared<FileBackend>(null);
    }
  }
  return nullptr;
}

int FindDevice(const std::vector<DeviceInfo>& devices, std::string_view name) {
  if (name.empty()) return -1;
  // With duplicate names the first wins.
  for (const auto& d : devices)
    if (equalsNoCase(d.name, name)) return d.index;
  return -1;
}

}  // namespace platform::audio
