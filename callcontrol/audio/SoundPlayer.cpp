/*
 * Turns a WAV image into mono samples and feeds them to an output stream from a thread made for
 * that sound. Play first stops and joins the thread of the sound before, so at most one thread
 * writes. The flags stop_ and playing_ are shared under lock_, and changed_ announces both a stop
 * request and the end of a sound. The recording player only notes its requests, and the
 * process-wide player is made on first use.
 */
#include "callcontrol/audio/SoundPlayer.h"

#include <chrono>
#include <algorithm>
#include <cstring>

#include "base/log/LogHook.h"
#include "callcontrol/audio/SoundDevices.h"
#include "callcontrol/wave/WaveFormat.h"
#include "platform/ThreadSafety.h"

namespace callcontrol {

bool TRecordingSoundPlayer::Play(SoundImage Sound, uint32_t Flags) {
  platform::Lock guard(lock_);
  requests_.push_back({Sound, Flags});
  if (!Sound) {
    // A stop clears the current sound whatever answer_ is; a refused sound leaves it as it was.
    current_.reset();
    return true;
  }
  if (answer_) current_ = std::move(Sound);
  return answer_;
}

std::vector<TRecordingSoundPlayer::Request> TRecordingSoundPlayer::Requests() {
  platform::Lock guard(lock_);
  return requests_;
}

SoundImage TRecordingSoundPlayer::Current() {
  platform::Lock guard(lock_);
  return current_;
}

void TRecordingSoundPlayer::SetAnswer(bool Answer) {
  platform::Lock guard(lock_);
  answer_ = Answer;
}

bool DecodePcmWav(const std::vector<uint8_t>& Image, std::vector<int16_t>& Samples, int& Rate) {
  const size_t size = Image.size();
  if (size < 12 || std::memcmp(Image.data(), "RIFF", 4) != 0 || std::memcmp(Image.data() + 8, "WAVE", 4) != 0)
    return false;
  TWaveFormat format;
  bool haveFormat = false;
  size_t at = 12;
  while (at + 8 <= size) {
    const uint8_t* chunk = Image.data() + at;
    const uint32_t length = GetLE32(chunk + 4);
    const size_t available = size - at - 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (length > available || !TWaveFormat::Parse(chunk + 8, length, format)) return false;
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      // The format must come before the data, since the samples cannot be read without it.
      if (!haveFormat || format.FormatTag != WAVE_FORMAT_PCM || format.BitsPerSample != 16 || format.Channels < 1 ||
          format.Channels > 2 || format.SamplesPerSec < 1000 || format.SamplesPerSec > 192000)
        return false;
      // A data length beyond the end of the image is cut to the bytes present; any other chunk
      // that long fails the decode.
      const size_t bytes = std::min<size_t>(length, available);
      const size_t frames = bytes / (2u * format.Channels);
      Samples.resize(frames);
      for (size_t i = 0; i < frames; ++i) {
        const uint8_t* p = chunk + 8 + i * 2 * format.Channels;
        int sum = static_cast<int16_t>(GetLE16(p));
        if (format.Channels == 2) sum = (sum + static_cast<int16_t>(GetLE16(p + 2))) / 2;
        Samples[i] = static_cast<int16_t>(sum);
      }
      Rate = static_cast<int>(format.SamplesPerSec);
      return true;
    }
    if (length > available) return false;
    // Chunks are padded to an even length: one of 5 bytes moves on by 8 + 5 + 1 = 14.
    at += 8 + length + (length % 2);
  }
  return false;
}

TDeviceSoundPlayer::TDeviceSoundPlayer(std::shared_ptr<platform::audio::Backend> Backend)
    : backend_(std::move(Backend)) {}

TDeviceSoundPlayer::~TDeviceSoundPlayer() { Stop(); }

void TDeviceSoundPlayer::Stop() {
  {
    // The lock is let go before the join, because Run needs it to see stop_ and finish.
    platform::Lock guard(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  platform::Lock guard(lock_);
  // Cleared only after the join; left set, it would end the next sound before its first write.
  stop_ = false;
  playing_ = false;
}

bool TDeviceSoundPlayer::Playing() {
  platform::Lock guard(lock_);
  return playing_;
}

bool TDeviceSoundPlayer::Play(SoundImage Sound, uint32_t Flags) {
  // Held through a synchronous wait too, so another Play, even with a null sound, begins only
  // after that sound ends.
  platform::Lock play(playLock_);
  Stop();
  if (!Sound) return true;
  std::vector<int16_t> samples;
  int rate = 0;
  if (!backend_ || !DecodePcmWav(*Sound, samples, rate)) return false;
  std::string error;
  auto out = backend_->openOutput(-1, rate, &error);
  if (!out) {
    base::LogMessage(1, "PKRD", "SOUND_PLAYER\tWARNING\t" + error);
    return false;
  }
  {
    platform::Lock guard(lock_);
    // Set before the thread exists, so the wait below cannot take a sound not yet begun for a
    // finished one.
    playing_ = true;
  }
  const bool loop = (Flags & SND_LOOP) != 0;
  thread_ = std::thread(&TDeviceSoundPlayer::Run, this, std::move(samples), rate, loop, std::move(out));
  if (!(Flags & SND_ASYNC) && !loop) {
    platform::UniqueLock guard(lock_);
    guard.wait(changed_, [&]() TS_REQUIRES(lock_) { return !playing_; });
  }
  return true;
}

void TDeviceSoundPlayer::Run(std::vector<int16_t> samples, int rate, bool loop,
                             std::unique_ptr<platform::audio::OutputStream> out) {
  // The device does not pace its writer: hand it 20 ms at a time on the clock.
  const size_t chunk = static_cast<size_t>(rate / 50);
  auto next = std::chrono::steady_clock::now();
  size_t at = 0;
  platform::UniqueLock guard(lock_);
  while (!stop_ && !samples.empty()) {
    if (at >= samples.size()) {
      if (!loop) break;
      at = 0;
    }
    const size_t n = std::min(chunk, samples.size() - at);
    // Unlocked while writing, so Stop and Playing need not wait for the device.
    guard.unlock();
    out->write(samples.data() + at, n);
    guard.lock();
    at += n;
    // Counted from the last due time, not from now, so small delays do not add up: 160 samples at
    // 8000 Hz add 20000 microseconds.
    next += std::chrono::microseconds(static_cast<int64_t>(n) * 1000000 / rate);
    guard.wait_until(changed_, next, [&]() TS_REQUIRES(lock_) { return stop_; });
  }
  playing_ = false;
  guard.unlock();
  changed_.notify_all();
}

namespace {
platform::Mutex gPlayerLock;
std::shared_ptr<TSoundPlayer> gPlayer TS_GUARDED_BY(gPlayerLock);
}  // namespace

std::shared_ptr<TSoundPlayer> SystemSoundPlayer() {
  platform::Lock guard(gPlayerLock);
  // The player keeps the backend of this moment; a later SetSoundDevices does not reach it.
  if (!gPlayer) gPlayer = std::make_shared<TDeviceSoundPlayer>(SoundDevices());
  return gPlayer;
}

void SetSystemSoundPlayer(std::shared_ptr<TSoundPlayer> Player) {
  platform::Lock guard(gPlayerLock);
  gPlayer = std::move(Player);
}

}  // namespace callcontrol
