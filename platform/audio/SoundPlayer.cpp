/*
 * Turns sounds into mono 16-bit samples, feeds them to an output stream from a background thread,
 * and holds the process-wide player and devices. Both device play calls take playLock_, end the
 * previous sound, obtain samples and hand them to start, which opens the device and launches run.
 * Caller and thread share stop_ and playing_ under lock_ and signal each other through changed_.
 * The thread needs lock_ but not playLock_, so it can finish while a caller holding playLock_
 * waits to join it.
 */
#include "platform/audio/SoundPlayer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/audio/SoundFileReader.h"

namespace platform::audio {

namespace {

uint16_t ReadLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened to unsigned before its shift, because a byte of 0x80 or more shifted left
// by 24 does not fit a signed int.
uint32_t ReadLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

// The request is stored before the answer is decided, so refused sounds and stops appear in
// requests() too. A stop answers true whatever setAnswer chose; a refused sound leaves current_ as
// it was.
bool RecordingSoundPlayer::play(SoundImage sound, uint32_t flags) {
  platform::Lock guard(lock_);
  requests_.push_back({sound, "", flags});
  if (!sound) {
    current_.reset();
    return true;
  }
  if (answer_) current_ = std::move(sound);
  return answer_;
}

bool RecordingSoundPlayer::playFile(const std::string& path, uint32_t flags) {
  platform::Lock guard(lock_);
  requests_.push_back({nullptr, path, flags});
  if (path.empty()) {
    current_.reset();
    return true;
  }
  return answer_;
}

std::vector<RecordingSoundPlayer::Request> RecordingSoundPlayer::requests() {
  platform::Lock guard(lock_);
  return requests_;
}

SoundImage RecordingSoundPlayer::current() {
  platform::Lock guard(lock_);
  return current_;
}

void RecordingSoundPlayer::setAnswer(bool answer) {
  platform::Lock guard(lock_);
  answer_ = answer;
}

// Walks the chunks that follow the 12-byte RIFF header. The first data chunk settles the result,
// so fmt has to come before it. The output arguments are touched only on success.
bool DecodePcmWav(const std::vector<uint8_t>& image, std::vector<int16_t>& samples, int& rate) {
  const size_t size = image.size();
  if (size < 12 || std::memcmp(image.data(), "RIFF", 4) != 0 || std::memcmp(image.data() + 8, "WAVE", 4) != 0)
    return false;
  uint16_t tag = 0, channels = 0, bits = 0;
  uint32_t fileRate = 0;
  bool haveFormat = false;
  size_t at = 12;
  while (at + 8 <= size) {
    const uint8_t* chunk = image.data() + at;
    const uint32_t length = ReadLE32(chunk + 4);
    // Cannot wrap below zero, since the loop condition guarantees that the 8-byte chunk header
    // fits.
    const size_t available = size - at - 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      // 16 bytes at least; a longer record names how many bytes follow, which must be there.
      if (length > available || length < 16) return false;
      if (length >= 18 && length < 18u + ReadLE16(chunk + 8 + 16)) return false;
      tag = ReadLE16(chunk + 8);
      channels = ReadLE16(chunk + 10);
      fileRate = ReadLE32(chunk + 12);
      bits = ReadLE16(chunk + 22);
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat || tag != 1 || bits != 16 || channels < 1 || channels > 2 || fileRate < 1000 ||
          fileRate > 192000)
        return false;
      // A data size past the end is cut to the bytes present, and an incomplete last frame is
      // dropped: 1603 stereo bytes give 400 frames.
      const size_t bytes = std::min<size_t>(length, available);
      const size_t frames = bytes / (2u * channels);
      samples.resize(frames);
      for (size_t i = 0; i < frames; ++i) {
        const uint8_t* p = chunk + 8 + i * 2 * channels;
        int sum = static_cast<int16_t>(ReadLE16(p));
        // The sum is an int, so two loud channels do not overflow: 30000 and 20000 give 25000.
        if (channels == 2) sum = (sum + static_cast<int16_t>(ReadLE16(p + 2))) / 2;
        samples[i] = static_cast<int16_t>(sum);
      }
      rate = static_cast<int>(fileRate);
      return true;
    }
    if (length > available) return false;
    // Chunks start on even offsets, so a chunk of length 3 moves the position by 12: header, body
    // and one pad byte.
    at += 8 + length + (length % 2);
  }
  return false;
}

DeviceSoundPlayer::DeviceSoundPlayer(std::shared_ptr<Backend> devices, Warning warn)
    : devices_(std::move(devices)), warn_(std::move(warn)) {}

// Destroying a std::thread that is still joinable ends the program, hence the join through stop()
// first.
DeviceSoundPlayer::~DeviceSoundPlayer() {
  platform::Lock play(playLock_);
  stop();
}

// Also joins a thread whose sound ended by itself, which start relies on before assigning thread_
// anew. lock_ is released before the join because run must retake it to finish, and stop_ is
// cleared only afterwards, so the old thread sees it and the next one does not.
void DeviceSoundPlayer::stop() {
  {
    platform::Lock guard(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  platform::Lock guard(lock_);
  stop_ = false;
  playing_ = false;
}

bool DeviceSoundPlayer::playing() {
  platform::Lock guard(lock_);
  return playing_;
}

bool DeviceSoundPlayer::refuse(const std::string& text) {
  if (warn_) warn_(text);
  return false;
}

// The previous sound is stopped before the new one is decoded, so a refused sound leaves silence.
bool DeviceSoundPlayer::play(SoundImage sound, uint32_t flags) {
  platform::Lock play(playLock_);
  stop();
  if (!sound) return true;
  std::vector<int16_t> samples;
  int rate = 0;
  if (!DecodePcmWav(*sound, samples, rate)) return refuse("not a 16-bit PCM WAV image");
  return start(std::move(samples), rate, flags);
}

bool DeviceSoundPlayer::playFile(const std::string& path, uint32_t flags) {
  platform::Lock play(playLock_);
  stop();
  if (path.empty()) return true;
  // Read at the file's own rate: the device opens at whatever rate the sound has.
  std::string error;
  // The file's rate is known only once it is open, so this first open is a probe: a 44100 Hz file
  // is opened again at 44100.
  auto reader = SoundFileReader::Open(path, 8000, &error);
  if (reader && reader->fileRate() != 8000) reader = SoundFileReader::Open(path, reader->fileRate(), &error);
  if (!reader) return refuse(error);
  const int rate = reader->fileRate();
  if (rate < 1000 || rate > 192000) return refuse("unusable sample rate in " + path);
  const size_t most = static_cast<size_t>(rate) * kMaxFileSeconds;
  std::vector<int16_t> samples;
  int16_t buffer[4096];
  while (samples.size() < most) {
    const size_t n = reader->read(buffer, std::min(std::size(buffer), most - samples.size()));
    if (n == 0) break;
    samples.insert(samples.end(), buffer, buffer + n);
  }
  if (samples.empty()) return refuse("no sound in " + path);
  return start(std::move(samples), rate, flags);
}

bool DeviceSoundPlayer::start(std::vector<int16_t> samples, int rate, uint32_t flags) {
  auto devices = devices_ ? devices_ : ProcessSoundDevices();
  if (!devices) return refuse("no sound devices");
  std::string error;
  auto out = devices->openOutput(-1, rate, &error);
  if (!out) return refuse(error);
  {
    // Set before the thread exists; set later, it could overwrite the false that a short sound's
    // run had already stored, and a waiting caller would never wake.
    platform::Lock guard(lock_);
    playing_ = true;
  }
  const bool loop = (flags & kSoundLoop) != 0;
  thread_ = std::thread(&DeviceSoundPlayer::run, this, std::move(samples), rate, loop, std::move(out));
  // A loop does not end by itself, so waiting for it would hold playLock_ and keep out the very
  // play call that could stop it. A loop therefore returns at once even without kSoundAsync.
  if (!(flags & kSoundAsync) && !loop) {
    platform::UniqueLock guard(lock_);
    guard.wait(changed_, [&]() TS_REQUIRES(lock_) { return !playing_; });
  }
  return true;
}

// lock_ is released around each write, so a slow device does not hold up playing() or stop(). The
// thread owns the stream, which is gone once stop() has joined it.
void DeviceSoundPlayer::run(std::vector<int16_t> samples, int rate, bool loop, std::unique_ptr<OutputStream> out) {
  // The device does not pace its writer: hand it 20 ms at a time on the clock.
  const size_t chunk = std::max<size_t>(1, static_cast<size_t>(rate / 50));
  auto next = std::chrono::steady_clock::now();
  size_t at = 0;
  platform::UniqueLock guard(lock_);
  while (!stop_ && !samples.empty()) {
    if (at >= samples.size()) {
      if (!loop) break;
      at = 0;
    }
    const size_t n = std::min(chunk, samples.size() - at);
    guard.unlock();
    out->write(samples.data() + at, n);
    guard.lock();
    at += n;
    // Deadlines add up from the start, not from each write, so time spent writing causes no drift.
    // At 8000 Hz a chunk of 160 samples moves the deadline by 20000 microseconds.
    next += std::chrono::microseconds(static_cast<int64_t>(n) * 1000000 / rate);
    // Only a stop cuts this wait short. It also follows the last chunk, so playing_ stays true
    // until that chunk's time has passed.
    guard.wait_until(changed_, next, [&]() TS_REQUIRES(lock_) { return stop_; });
  }
  playing_ = false;
  guard.unlock();
  changed_.notify_all();
}

namespace {
platform::Mutex gDevicesLock;
std::shared_ptr<Backend> gDevices TS_GUARDED_BY(gDevicesLock);
platform::Mutex gPlayerLock;
std::shared_ptr<SoundPlayer> gPlayer TS_GUARDED_BY(gPlayerLock);
}  // namespace

// Creation happens under the lock, so threads racing on first use get the same backend.
std::shared_ptr<Backend> ProcessSoundDevices() {
  platform::Lock guard(gDevicesLock);
  if (!gDevices) gDevices = CreateBackend(ConfigFromEnvironment());
  return gDevices;
}

void SetProcessSoundDevices(std::shared_ptr<Backend> devices) {
  platform::Lock guard(gDevicesLock);
  gDevices = std::move(devices);
}

std::shared_ptr<SoundPlayer> ProcessSoundPlayer() {
  platform::Lock guard(gPlayerLock);
  if (!gPlayer) gPlayer = std::make_shared<DeviceSoundPlayer>();
  return gPlayer;
}

// Callers that still hold the earlier pointer keep that player alive. If this was its last owner,
// a device player is stopped and joined here, under gPlayerLock.
void SetProcessSoundPlayer(std::shared_ptr<SoundPlayer> player) {
  platform::Lock guard(gPlayerLock);
  gPlayer = std::move(player);
}

}  // namespace platform::audio
