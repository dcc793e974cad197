#pragma once
// The machine's sound devices through PortAudio. Streams run at the device's native rate; the
// caller's side is resampled to the rate it asked for, on the caller's thread.
#include "platform/audio/AudioDevice.h"

namespace platform::audio {

struct PortAudioLibrary;

// A card's streams run in periods of half a packet (every codec here sends one per 20 ms), and the engine reads and
// writes them once per packet, every other capture period. Periods of a whole packet would wake the card's threads
// half as often, but add 40 ms from microphone to speaker (two periods of the playback buffer, one of capture, the
// larger margins).
constexpr int kCardPeriodMs = 10;
// Both directions keep this margin at the queue's low point (just before the caller's write, just after its read),
// steered against the card's clock: one period, and a few milliseconds more for a caller whose wake comes late
// while a period of the card ends just before it. The delay is the margin plus up to one packet.
constexpr int kCardQueueMs = 15;

class PortAudioBackend : public Backend {
 public:
  // The process's PortAudio, loaded here on first use.
  PortAudioBackend();
  // A library of the caller's, which must outlive the backend and its streams; null (or a library that
  // does not start) leaves a backend without devices.
  explicit PortAudioBackend(const PortAudioLibrary* library);
  ~PortAudioBackend() override;
  bool ok() const { return ok_; }

  std::string kind() const override { return "portaudio"; }
  std::vector<DeviceInfo> inputDevices() override;
  std::vector<DeviceInfo> outputDevices() override;
  std::unique_ptr<InputStream> openInput(int index, int sampleRate, std::string* error) override;
  std::unique_ptr<OutputStream> openOutput(int index, int sampleRate, std::string* error) override;
  // The name of the system's default device in that direction; empty when there is none.
  std::string defaultDeviceName(bool input) const;

 private:
  int deviceFor(bool input, int index) const;
  const PortAudioLibrary* pa_;
  bool ok_ = false;
};

}  // namespace platform::audio
