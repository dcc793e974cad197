#pragma once
// Device threads that play and capture PCM on a sound device: the output reads its buffers from its queue (or,
// for the audio wizard, from a test sound) and writes them to the device; the input hands the device's buffers
// to a data callback or to its queue.
//
// The format is 16-bit PCM, mono or stereo, at any rate (the sound layer's streams are mono: stereo is mixed
// down on output and doubled on input). Buffers are paced by their length in time. INITIALIZE with flag
// WAVE_START_PAUSED starts the thread inactive: nothing is written or handed on until SetActive(true).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "callcontrol/queues/PkrTermination.h"
#include "callcontrol/wave/WaveFormat.h"
#include "platform/audio/AudioDevice.h"
#include "platform/ThreadSafety.h"

namespace callcontrol {

constexpr uint32_t WAVE_START_PAUSED = 65536;
constexpr int32_t WAVE_MAPPER = -1;
// Error codes of the device threads.
constexpr int32_t WAVE_ERROR_NO_DEVICE = 2;
constexpr int32_t WAVE_ERROR_BAD_FORMAT = 32;

class TPKR_WAVE_Device : public TPKR_Termination {
 public:
  // Devices: the sound layer to open the device on; null for the process's devices.
  explicit TPKR_WAVE_Device(std::shared_ptr<platform::audio::Backend> Devices = nullptr);
  ~TPKR_WAVE_Device() override;

  int32_t INITIALIZE(uint32_t Flags) override;
  // Stores the code; a non-zero code signals the failed event. True when the code is 0.
  virtual bool SetError(int32_t Code);
  // Clears the queue and wakes or pauses the thread.
  virtual void SetActive(bool Active);
  // These take effect only before the thread runs.
  virtual void SetFormat(const TWaveFormat& Format);
  void SetDeviceId(int32_t Id);
  void SetBufferSize(uint16_t Bytes);
  void SetBufferCount(uint16_t Count);
  // Volume 0..1000.
  virtual void SetVolume(int32_t Volume) = 0;
  virtual int32_t GetVolume() = 0;

  bool Active() const { return active_; }
  int32_t ErrorCode() const { return error_; }
  uint16_t BufferSize() const { return bufferSize_; }
  uint16_t BufferCount() const { return bufferCount_; }
  int32_t DeviceId() const { return deviceId_; }
  const TWaveFormat& Format() const { return format_; }

 protected:
  bool RunReportsStart() const override { return true; }
  // Opens with three tries 100 ms apart; only the last failure counts. False when the stop event came first
  // or every try failed.
  template <typename Open>
  bool OpenWithRetries(const char* Label, Open&& OpenOnce);
  // Waits until active or stopped; false when stopped.
  bool WaitActive();
  // Bytes per buffer as time.
  std::chrono::microseconds BufferTime() const;
  bool FormatUsable() const;

  std::shared_ptr<platform::audio::Backend> devices_;
  TWaveFormat format_;
  std::atomic<bool> active_{false};
  uint16_t bufferSize_ = 1024;
  uint16_t bufferCount_ = 8;
  int32_t deviceId_ = WAVE_MAPPER;
  Event activeEvent_{false, false};
  std::atomic<int32_t> error_{0};
};

class TPKR_WAVE_Output : public TPKR_WAVE_Device {
 public:
  using TPKR_WAVE_Device::TPKR_WAVE_Device;
  ~TPKR_WAVE_Output() override;
  // A software gain applied to every channel alike.
  void SetVolume(int32_t Volume) override;
  // 0 while the device is closed.
  int32_t GetVolume() override;
  bool SetError(int32_t Code) override;

 protected:
  void Run() override;

 private:
  std::atomic<uint32_t> volume_{65535};
  std::atomic<bool> open_{false};
};

class TPKR_WAVE_Input : public TPKR_WAVE_Device {
 public:
  // Data, byte count, the stop event, 10000.
  using DataCallback = std::function<void(const void*, int32_t, platform::HANDLE, int32_t)>;

  using TPKR_WAVE_Device::TPKR_WAVE_Device;
  ~TPKR_WAVE_Input() override;
  // Only before the thread runs.
  void SetDataCallback(DataCallback Callback);
  // The capture volume at the device's mixer.
  void SetVolume(int32_t Volume) override;
  int32_t GetVolume() override;
  bool SetError(int32_t Code) override;

 protected:
  void Run() override;
  void AfterCreate() override { callback_ = nullptr; }
  void BeforeDestroy() override { callback_ = nullptr; }

 private:
  int32_t Mixer();
  DataCallback callback_;
};

// The audio wizard's output: every buffer is the start of the test sound.
class TVKR_WAVE_Output : public TPKR_WAVE_Output {
 public:
  using TPKR_WAVE_Output::TPKR_WAVE_Output;
  // The sound's bytes in the device's format; null for none.
  void SetTestSound(std::shared_ptr<const std::vector<uint8_t>> Sound);
  // Copies the first min(Length, size) bytes of the test sound (silence after them) and returns Length; 0
  // without a test sound.
  int32_t ReadWait(void* Data, int32_t Length, platform::HANDLE Abort, int32_t TimeoutMs) override;

 private:
  platform::Mutex soundLock_;
  std::shared_ptr<const std::vector<uint8_t>> sound_ TS_GUARDED_BY(soundLock_);
};

// The audio wizard's input: its data goes to the callback.
class TVKR_WAVE_Input : public TPKR_WAVE_Input {
 public:
  using TPKR_WAVE_Input::TPKR_WAVE_Input;
};

}  // namespace callcontrol
