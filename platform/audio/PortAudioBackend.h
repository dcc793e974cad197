#pragma once
// The machine's sound devices through PortAudio. Streams run at the device's native rate; the
// caller's side is resampled to the rate it asked for, on the caller's thread.
#include "platform/audio/AudioDevice.h"

namespace platform::audio {

class PortAudioBackend : public Backend {
 public:
  PortAudioBackend();
  ~PortAudioBackend() override;
  bool ok() const { return ok_; }

  std::string kind() const override { return "portaudio"; }
  std::vector<DeviceInfo> inputDevices() override;
  std::vector<DeviceInfo> outputDevices() override;
  std::unique_ptr<InputStream> openInput(int index, int sampleRate, std::string* error) override;
  std::unique_ptr<OutputStream> openOutput(int index, int sampleRate, std::string* error) override;

 private:
  int deviceFor(bool input, int index) const;
  bool ok_ = false;
};

}  // namespace platform::audio
