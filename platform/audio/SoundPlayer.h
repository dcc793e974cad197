#pragma once
// The sound player: plays a WAV image from memory or a sound file on an output device, asynchronously when asked,
// looping when asked; a new sound replaces the one playing and a null sound (or an empty file name) stops it.
//
// The process has one player and one set of sound devices, made on first use; the program and the tests put
// their own in place.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ThreadSafety.h"
#include "platform/audio/AudioDevice.h"

namespace platform::audio {

// Play flags; their values are those callers of the call-control library pass through.
constexpr uint32_t kSoundSync = 0;
constexpr uint32_t kSoundAsync = 1;
constexpr uint32_t kSoundMemory = 4;
constexpr uint32_t kSoundLoop = 8;

using SoundImage = std::shared_ptr<const std::vector<uint8_t>>;

class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;
  // True when the sound was accepted (a null sound: when the player stopped).
  virtual bool play(SoundImage sound, uint32_t flags) = 0;
  // A sound file, any format SoundFileReader reads; an empty name stops. True when it was accepted.
  virtual bool playFile(const std::string& path, uint32_t flags) = 0;
};

// Remembers what it was asked; plays nothing.
class RecordingSoundPlayer : public SoundPlayer {
 public:
  struct Request {
    SoundImage sound;
    std::string file;
    uint32_t flags;
  };
  bool play(SoundImage sound, uint32_t flags) override;
  bool playFile(const std::string& path, uint32_t flags) override;
  std::vector<Request> requests();
  // The sound last accepted and not stopped since.
  SoundImage current();
  void setAnswer(bool answer);

 private:
  platform::Mutex lock_;
  std::vector<Request> requests_ TS_GUARDED_BY(lock_);
  SoundImage current_ TS_GUARDED_BY(lock_);
  bool answer_ TS_GUARDED_BY(lock_) = true;
};

// Plays on the default output of a set of sound devices (null: the process's devices at each sound), paced in
// real time on a thread of its own. What cannot be played goes to `warn` (when given) and play answers false.
class DeviceSoundPlayer : public SoundPlayer {
 public:
  using Warning = std::function<void(const std::string& text)>;
  explicit DeviceSoundPlayer(std::shared_ptr<Backend> devices = nullptr, Warning warn = {});
  ~DeviceSoundPlayer() override;
  bool play(SoundImage sound, uint32_t flags) override;
  bool playFile(const std::string& path, uint32_t flags) override;
  bool playing();

  // Files longer than this many seconds are played only this far.
  static constexpr int kMaxFileSeconds = 300;

 private:
  void stop() TS_REQUIRES(playLock_);
  bool start(std::vector<int16_t> samples, int rate, uint32_t flags) TS_REQUIRES(playLock_);
  bool refuse(const std::string& text);
  void run(std::vector<int16_t> samples, int rate, bool loop, std::unique_ptr<OutputStream> out);

  std::shared_ptr<Backend> devices_;
  Warning warn_;
  platform::Mutex playLock_;  // one play at a time
  platform::Mutex lock_;
  std::condition_variable changed_;
  bool stop_ TS_GUARDED_BY(lock_) = false;
  bool playing_ TS_GUARDED_BY(lock_) = false;
  std::thread thread_ TS_GUARDED_BY(playLock_);
};

// Mono samples and rate of a 16-bit PCM WAV image (stereo is mixed down); false for anything else.
bool DecodePcmWav(const std::vector<uint8_t>& image, std::vector<int16_t>& samples, int& rate);

// The process's sound devices: made from the environment (ConfigFromEnvironment) on first use unless set; null
// goes back to the environment's on next use.
std::shared_ptr<Backend> ProcessSoundDevices();
void SetProcessSoundDevices(std::shared_ptr<Backend> devices);

// The process's player: a device player on the process's sound devices unless one was set; null restores it.
std::shared_ptr<SoundPlayer> ProcessSoundPlayer();
void SetProcessSoundPlayer(std::shared_ptr<SoundPlayer> player);

}  // namespace platform::audio
