// The sound card as the call's clock: a card's capture periods run the wakes on the card's own thread, so a call
// costs one thread's wake-ups instead of two. The engine's clock thread keeps the wakes whenever the card cannot
// run them well: no card microphone, a file read or written in the ticks (the card's thread must not wait on a
// disk), a card whose periods stop, or one whose periods come faster than real time.

#include "voiceengine/Engine.h"

namespace ve {

namespace {

// A card's clock drifts from the machine's by well under this part (0.5 % is a poor one), and its periods come a
// little early or late and now and then in bursts: this much ahead of real time it has no clock worth following.
constexpr double kCardDrift = 0.01;
constexpr double kCardAheadMs = 100;

}  // namespace

bool Engine::cardMayDrive() const {
  // A call recording rides the card's wakes: its pieces are handed over on the card's thread, outside the lock.
  for (const auto& [id, c] : channels_)
    if (c->file || c->record) return false;
  return true;
}

void Engine::dropCard() {
  cardDriving_ = false;
  clockCv_.notify_one();
}

void Engine::cardPeriod(const platform::audio::InputStream* from, double ms) {
  int pieces = 0;  // of the call recording, made by these wakes
  cardWakes(from, ms, pieces);
  if (pieces > 0) deliverRecording();
}

void Engine::cardWakes(const platform::audio::InputStream* from, double ms, int& pieces) {
  platform::Lock lock(mu_);
  if (!initialized_ || stop_ || from != input_.get() || cardDistrusted_) return;
  const int64_t now = steadyUs();
  // Counted from the microphone's opening, not from when the card took the wakes: a card whose first periods come
  // late and then all at once (a slow start, a busy machine) has not run ahead of real time.
  cardTotalMs_ += ms;
  const double elapsedMs = static_cast<double>(now - cardStartUs_) / 1000.0;
  if (cardTotalMs_ > elapsedMs * (1 + kCardDrift) + kCardAheadMs) {
    cardDistrusted_ = true;
    log(3, "the sound card's periods come faster than real time: the engine's clock runs the call");
    if (cardDriving_) dropCard();
    return;
  }
  if (!cardMayDrive() || !clockNeeded()) {
    if (cardDriving_) dropCard();
    return;
  }
  if (!cardDriving_) {
    // The clock's last wake took the audio up to now; the card runs the next when a wake's worth has come.
    cardDriving_ = true;
    cardMs_ = 0;
  }
  cardLastUs_ = now;
  cardMs_ += ms;
  // A period runs as many wakes as it holds (a card may keep periods longer than a packet, whatever it was asked
  // for); what is left of it waits for the next period. A burst of periods runs the same way, each period its own
  // wakes.
  for (int wakeMs = 10 * ticksPerWake(); cardMs_ + 0.5 >= wakeMs; wakeMs = 10 * ticksPerWake()) {
    int done = 0;
    const bool needed = wake(pieces, &done);
    cardMs_ -= 10.0 * done;
    if (!needed) {
      dropCard();  // nothing left to move: the clock thread goes idle
      break;
    }
  }
}

}  // namespace ve
