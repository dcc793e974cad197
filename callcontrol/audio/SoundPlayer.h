#pragma once
// The system sound player: plays a WAV image from memory on the default output device, asynchronously when
// asked, looping when asked; a new sound replaces the one playing and a null sound stops it.
//
// The process has one player. Tests put a recording player in its place.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/AudioDevice.h"
#include "platform/ThreadSafety.h"

namespace callcontrol {

constexpr uint32_t SND_SYNC = 0;
constexpr uint32_t SND_ASYNC = 1;
constexpr uint32_t SND_MEMORY = 4;
constexpr uint32_t SND_LOOP = 8;

using SoundImage = std::shared_ptr<const std::vector<uint8_t>>;

class TSoundPlayer {
 public:
  virtual ~TSoundPlayer() = default;
  // True when the sound was accepted (a null sound: when the player stopped).
  virtual bool Play(SoundImage Sound, uint32_t Flags) = 0;
};

// Remembers what it was asked; plays nothing.
class TRecordingSoundPlayer : public TSoundPlayer {
 public:
  struct Request {
    SoundImage sound;
    uint32_t flags;
  };
  bool Play(SoundImage Sound, uint32_t Flags) override;
  std::vector<Request> Requests();
  // The sound last accepted and not stopped since.
  SoundImage Current();
  void SetAnswer(bool Answer);

 private:
  platform::Mutex lock_;
  std::vector<Request> requests_ TS_GUARDED_BY(lock_);
  SoundImage current_ TS_GUARDED_BY(lock_);
  bool answer_ TS_GUARDED_BY(lock_) = true;
};

// Plays 16-bit PCM WAV images (mono or stereo, any rate) on a sound device of the given backend, paced in real
// time on a thread of its own.
class TDeviceSoundPlayer : public TSoundPlayer {
 public:
  explicit TDeviceSoundPlayer(std::shared_ptr<platform::audio::Backend> Backend);
  ~TDeviceSoundPlayer() override;
  bool Play(SoundImage Sound, uint32_t Flags) override;
  bool Playing();

 private:
  void Stop();
  void Run(std::vector<int16_t> samples, int rate, bool loop, std::unique_ptr<platform::audio::OutputStream> out);

  std::shared_ptr<platform::audio::Backend> backend_;
  platform::Mutex playLock_;  // one Play at a time
  platform::Mutex lock_;
  std::condition_variable changed_;
  bool stop_ TS_GUARDED_BY(lock_) = false;
  bool playing_ TS_GUARDED_BY(lock_) = false;
  std::thread thread_;
};

// Mono samples and rate of a 16-bit PCM WAV image; false for anything else.
bool DecodePcmWav(const std::vector<uint8_t>& Image, std::vector<int16_t>& Samples, int& Rate);

// The process's player: a device player on the process's sound devices unless one was set.
std::shared_ptr<TSoundPlayer> SystemSoundPlayer();
// Null restores the device player.
void SetSystemSoundPlayer(std::shared_ptr<TSoundPlayer> Player);

}  // namespace callcontrol
