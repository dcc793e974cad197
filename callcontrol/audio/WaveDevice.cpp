/*
 * Runs the device threads for playing and capturing. INITIALIZE sets the active state before the
 * thread starts; Run then opens the device, signals that it has started, and moves one buffer per
 * buffer length until it is stopped. The settings are read by the thread without a lock, which is
 * why their setters do nothing once it has started. Pausing works through active_, with an event
 * to wake the output, and the stop event cuts the waits short.
 */
#include "callcontrol/audio/WaveDevice.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "callcontrol/audio/Mixer.h"
#include "callcontrol/audio/SoundDevices.h"
#include "platform/ThreadSafety.h"

namespace callcontrol {

TPKR_WAVE_Device::TPKR_WAVE_Device(std::shared_ptr<platform::audio::Backend> Devices)
    : devices_(Devices ? std::move(Devices) : SoundDevices()) {}

TPKR_WAVE_Device::~TPKR_WAVE_Device() = default;

int32_t TPKR_WAVE_Device::INITIALIZE(uint32_t Flags) {
  active_ = (Flags & WAVE_START_PAUSED) == 0;
  if (active_) activeEvent_.Set();
  else activeEvent_.Reset();
  return TPKR_Termination::INITIALIZE(Flags);
}

bool TPKR_WAVE_Device::SetError(int32_t Code) {
  error_ = Code;
  // Code 0 clears the stored error but leaves the failed event as it is.
  if (Code != 0) FailedEvent().Set();
  return Code == 0;
}

void TPKR_WAVE_Device::SetActive(bool Active) {
  // Changed before the event is set, so a thread woken by the event finds the new state. The queue
  // is emptied on pause and on resume alike, so old sound is not played later.
  active_ = Active;
  ClearQueue();
  if (Active) activeEvent_.Set();
  else activeEvent_.Reset();
}

void TPKR_WAVE_Device::SetFormat(const TWaveFormat& Format) {
  if (!Started()) format_ = Format;
}

void TPKR_WAVE_Device::SetDeviceId(int32_t Id) {
  if (!Started()) deviceId_ = Id;
}

void TPKR_WAVE_Device::SetBufferSize(uint16_t Bytes) {
  if (!Started() && Bytes > 0) bufferSize_ = Bytes;
}

void TPKR_WAVE_Device::SetBufferCount(uint16_t Count) {
  if (!Started() && Count > 0) bufferCount_ = Count;
}

// Besides choosing the format, this keeps the divisors in BufferTime from being zero, so it must
// pass before any pacing is worked out.
bool TPKR_WAVE_Device::FormatUsable() const {
  return format_.FormatTag == WAVE_FORMAT_PCM && format_.BitsPerSample == 16 &&
         (format_.Channels == 1 || format_.Channels == 2) && format_.SamplesPerSec >= 1000 &&
         format_.SamplesPerSec <= 192000;
}

std::chrono::microseconds TPKR_WAVE_Device::BufferTime() const {
  // Whole frames only: 1024 bytes of mono at 8000 Hz are 512 frames, or 64000 microseconds; in
  // stereo they are 256 frames and 32000.
  const int64_t frames = bufferSize_ / (2 * format_.Channels);
  return std::chrono::microseconds(frames * 1000000 / format_.SamplesPerSec);
}

template <typename Open>
bool TPKR_WAVE_Device::OpenWithRetries(const char* Label, Open&& OpenOnce) {
  if (!FormatUsable()) {
    LOG(0, "", {Label, "EXCEPTION", "format"});
    // A wrong format is not tried again, as waiting cannot mend it. SetError returns false for a
    // non-zero code, which serves as the result here.
    return SetError(WAVE_ERROR_BAD_FORMAT);
  }
  std::string error;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    if (OpenOnce(&error)) return true;
    LOG(1, "", {Label, "OPEN", "WARNING", attempt, error});
    // A stop between tries returns without setting an error, so it is not reported as a failed
    // device.
    if (attempt < 3 && StopEvent().Wait(100)) return false;
  }
  // Only the last try counts: a starter is told of the failure once no try is left.
  LOG(0, "", {Label, "EXCEPTION", error});
  SetError(WAVE_ERROR_NO_DEVICE);
  return false;
}

bool TPKR_WAVE_Device::WaitActive() {
  // The flag is tested again after each wake, so a signal left from an earlier activation does not
  // let a paused thread go on.
  while (!active_) {
    if (Terminated()) return false;
    if (Event::WaitAny({activeEvent_.Handle(), StopEvent().Handle()}, platform::INFINITE) != 0) return false;
  }
  return !Terminated();
}

// ---- output

TPKR_WAVE_Output::~TPKR_WAVE_Output() { Stop(); }

bool TPKR_WAVE_Output::SetError(int32_t Code) {
  if (Code != 0) LOG(0, "", {"WAVE_OUTPUT", "EXCEPTION", Code});
  return TPKR_WAVE_Device::SetError(Code);
}

void TPKR_WAVE_Output::SetVolume(int32_t Volume) {
  // 500 is kept as 32767. Both this and GetVolume round down, so it reads back as 499.
  volume_ = static_cast<uint32_t>(std::clamp(Volume, 0, 1000)) * 65535 / 1000;
}

int32_t TPKR_WAVE_Output::GetVolume() { return open_ ? static_cast<int32_t>(volume_ * 1000 / 65535) : 0; }

void TPKR_WAVE_Output::Run() {
  std::unique_ptr<platform::audio::OutputStream> out;
  const bool opened = OpenWithRetries("WAVE_OUTPUT", [&](std::string* error) {
    out = devices_->openOutput(deviceId_, static_cast<int>(format_.SamplesPerSec), error);
    return out != nullptr;
  });
  if (!opened) return;
  open_ = true;
  // Signalled only once the device is open; a failed open signals the failed event through
  // SetError instead.
  StartedEvent().Set();
  std::vector<uint8_t> buffer(bufferSize_ + 1u);
  std::vector<int16_t> mono;
  const int channels = format_.Channels;
  auto next = std::chrono::steady_clock::now();
  while (!Terminated()) {
    if (!active_) {
      if (!WaitActive()) break;
      // The time spent paused does not count: the first buffer after it is due at once.
      next = std::chrono::steady_clock::now();
    }
    // The device takes what it is given at once: hand it one buffer per buffer length.
    const auto now = std::chrono::steady_clock::now();
    if (next > now) {
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
      if (StopEvent().Wait(static_cast<uint32_t>(wait))) break;
    }
    // ReadWait is virtual: the wizard's output supplies its test sound at this point, and the rest
    // of the loop is the same for both.
    const int32_t got = ReadWait(buffer.data(), bufferSize_, StopEvent().Handle(), -1);
    // A pause may have come during the read; the buffer then belongs to the time before it and is
    // dropped.
    if (!active_) continue;
    if (got != bufferSize_) continue;
    const size_t frames = bufferSize_ / (2u * channels);
    mono.resize(frames);
    // Read once per buffer, so a volume change takes effect between buffers and not within one.
    const uint32_t gain = volume_;
    for (size_t i = 0; i < frames; ++i) {
      int32_t sum = 0;
      for (int c = 0; c < channels; ++c) {
        int16_t s;
        std::memcpy(&s, buffer.data() + (i * channels + c) * 2, 2);
        sum += s;
      }
      // The product is 64-bit to keep its sign, since gain is unsigned. Stereo samples 1000 and
      // 3000 average 2000, which a gain of 32767 turns into 999.
      mono[i] = static_cast<int16_t>(static_cast<int64_t>(sum / channels) * gain / 65535);
    }
    out->write(mono.data(), mono.size());
    // Starting from the later of the two times drops any delay already run up, so a thread that
    // fell behind does not send a burst of buffers to catch up.
    next = std::max(next, now) + BufferTime();
  }
  LOG(5, "", {"WAVE_OUTPUT", "FINALLY"});
  open_ = false;
}

// ---- input

TPKR_WAVE_Input::~TPKR_WAVE_Input() { Stop(); }

void TPKR_WAVE_Input::SetDataCallback(DataCallback Callback) {
  if (!Started()) callback_ = std::move(Callback);
}

bool TPKR_WAVE_Input::SetError(int32_t Code) {
  if (Code != 0) LOG(0, "", {"WAVE_INPUT", "EXCEPTION", Code});
  return TPKR_WAVE_Device::SetError(Code);
}

int32_t TPKR_WAVE_Input::Mixer() {
  // Goes by name because mixers are numbered apart from the input devices; a negative id stands
  // for the preferred device.
  const std::string name = deviceId_ < 0 ? GetDefaultRecordDevice() : GetWaveInDeviceName(deviceId_);
  return FindMixerDevice(name);
}

void TPKR_WAVE_Input::SetVolume(int32_t Volume) { SetRecordVolume(Mixer(), Volume); }

int32_t TPKR_WAVE_Input::GetVolume() {
  int32_t value = -1;
  if (!GetMixerControlValue(Mixer(), MIXER_MICROPHONE, MIXER_CONTROL_VOLUME, value)) return 0;
  return value * 1000 / 65535;
}

void TPKR_WAVE_Input::Run() {
  std::unique_ptr<platform::audio::InputStream> in;
  const bool opened = OpenWithRetries("WAVE_INPUT", [&](std::string* error) {
    in = devices_->openInput(deviceId_, static_cast<int>(format_.SamplesPerSec), error);
    return in != nullptr;
  });
  if (!opened) return;
  StartedEvent().Set();
  const int channels = format_.Channels;
  // An odd size loses its last byte: 1023 bytes of mono give 511 frames, and buffers of 1022 bytes
  // are handed on.
  const size_t frames = bufferSize_ / (2u * channels);
  std::vector<int16_t> captured;
  std::vector<uint8_t> buffer(frames * 2u * channels);
  std::vector<int16_t> piece(frames);
  // A buffer is due one buffer length after the last; a device that has less to give is asked again soon.
  auto due = std::chrono::steady_clock::now() + BufferTime();
  auto wake = due;
  while (!Terminated()) {
    const auto now = std::chrono::steady_clock::now();
    if (wake > now) {
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();
      // At least 1 ms, so a remainder that rounds down to zero does not make the loop spin.
      if (StopEvent().Wait(static_cast<uint32_t>(std::max<int64_t>(1, wait)))) break;
    }
    // Asks only for the frames still missing, so captured cannot grow past one buffer.
    const size_t got = in->read(piece.data(), frames - captured.size());
    captured.insert(captured.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
    if (captured.size() < frames) {
      // For a 64 ms buffer the device is asked again after 8 ms; the frames already captured are
      // kept.
      wake = std::chrono::steady_clock::now() + BufferTime() / 8;
      continue;
    }
    for (size_t i = 0; i < frames; ++i)
      for (int c = 0; c < channels; ++c) std::memcpy(buffer.data() + (i * channels + c) * 2, &captured[i], 2);
    captured.clear();
    // Added to the due time rather than to now, so a late buffer does not shift the later ones;
    // the thread catches up by reading again at once.
    due += BufferTime();
    wake = due;
    // The device is read during a pause too and its sound thrown away, so a resume starts with
    // fresh sound.
    if (!active_) continue;
    // Runs on this thread, so a slow callback holds up the capture; the stop event is passed along
    // so that its waits can be ended.
    if (callback_) callback_(buffer.data(), static_cast<int32_t>(buffer.size()), StopEvent().Handle(), 10000);
    else Write(buffer.data(), static_cast<int32_t>(buffer.size()));
  }
  LOG(5, "", {"WAVE_INPUT", "FINALLY"});
}

// ---- wizard output

void TVKR_WAVE_Output::SetTestSound(std::shared_ptr<const std::vector<uint8_t>> Sound) {
  platform::Lock guard(soundLock_);
  sound_ = std::move(Sound);
}

int32_t TVKR_WAVE_Output::ReadWait(void* Data, int32_t Length, platform::HANDLE, int32_t) {
  std::shared_ptr<const std::vector<uint8_t>> sound;
  {
    platform::Lock guard(soundLock_);
    // This copy of the pointer keeps the sound alive if SetTestSound replaces it during the
    // copying below.
    sound = sound_;
  }
  if (!sound || Data == nullptr || Length <= 0) return 0;
  const size_t n = std::min<size_t>(static_cast<size_t>(Length), sound->size());
  std::memcpy(Data, sound->data(), n);
  // A sound of 600 bytes in a buffer of 1024 is followed by 424 zero bytes.
  std::memset(static_cast<uint8_t*>(Data) + n, 0, static_cast<size_t>(Length) - n);
  return Length;
}

}  // namespace callcontrol
