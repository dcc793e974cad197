#pragma once
// A sound card in a room, for echo tests: what the speaker is given is played `delayMs` later
// (the device's queue, reported by delayMs() as a real device reports it), and the microphone
// hears what is played, at `echoGain`. Opening a stream takes `openMs`, as a real card's may; each
// microphone read is stamped, so a test sees when the caller's clock ticked.
// Header-only; users link the sound-device layer.
#include <algorithm>
#include <chrono>
#include <deque>
#include <thread>
#include <vector>
#include <memory>
#include <mutex>

#include "platform/audio/AudioDevice.h"
#include "platform/ThreadSafety.h"

namespace testsupport {

class EchoingSoundCard : public platform::audio::Backend, public std::enable_shared_from_this<EchoingSoundCard> {
 public:
  EchoingSoundCard(int delayMs, double echoGain, int openMs = 0) : delayMs_(delayMs), gain_(echoGain), openMs_(openMs) {}

  std::vector<std::chrono::steady_clock::time_point> readTimes() const {
    platform::Lock lock(mu_);
    return reads_;
  }

  std::string kind() const override { return "echoing test card"; }
  std::vector<platform::audio::DeviceInfo> inputDevices() override { return {{0, "Room microphone", 1, 8000}}; }
  std::vector<platform::audio::DeviceInfo> outputDevices() override { return {{0, "Room speaker", 1, 8000}}; }
  std::unique_ptr<platform::audio::InputStream> openInput(int, int rate, std::string*) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(openMs_));  // the card's own time to open
    return std::make_unique<Mic>(shared_from_this(), rate);
  }
  std::unique_ptr<platform::audio::OutputStream> openOutput(int, int rate, std::string*) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(openMs_));
    return std::make_unique<Speaker>(shared_from_this(), rate);
  }

 private:
  struct Mic : platform::audio::InputStream {
    Mic(std::shared_ptr<EchoingSoundCard> c, int r) : card(std::move(c)), rate(r) {}
    size_t read(int16_t* samples, size_t count) override {
      platform::Lock lock(card->mu_);
      card->reads_.push_back(std::chrono::steady_clock::now());
      for (size_t i = 0; i < count; ++i) {
        double v = 0;
        if (!card->played_.empty()) {
          v = card->played_.front() * card->gain_;
          card->played_.pop_front();
        }
        samples[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
      }
      return count;
    }
    std::shared_ptr<EchoingSoundCard> card;
    int rate;
  };
  struct Speaker : platform::audio::OutputStream {
    Speaker(std::shared_ptr<EchoingSoundCard> c, int r) : card(std::move(c)), rate(r) {}
    void write(const int16_t* samples, size_t count) override {
      platform::Lock lock(card->mu_);
      card->queued_.insert(card->queued_.end(), samples, samples + count);
      size_t keep = static_cast<size_t>(card->delayMs_ * rate / 1000);
      while (card->queued_.size() > keep) {
        card->played_.push_back(card->queued_.front());
        card->queued_.pop_front();
      }
    }
    int delayMs() const override {
      platform::Lock lock(card->mu_);
      return static_cast<int>(card->queued_.size() * 1000 / static_cast<size_t>(rate));
    }
    std::shared_ptr<EchoingSoundCard> card;
    int rate;
  };

  int delayMs_;
  double gain_;
  int openMs_;
  std::vector<std::chrono::steady_clock::time_point> reads_;
  mutable platform::Mutex mu_;
  std::deque<int16_t> queued_ TS_GUARDED_BY(mu_);   // given to the speaker, not yet played
  std::deque<int16_t> played_ TS_GUARDED_BY(mu_);   // played, not yet heard by the microphone
};

}  // namespace testsupport
