// The audio clock: every 10 ms while a channel listens, plays, sends or records: capture, decode every listening
// channel, send every sending channel, mix the speaker, and feed the recorders.
#include <arpa/inet.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "voiceengine/Engine.h"
#include "voiceengine/G711.h"
#include "voiceengine/RateConverter.h"

namespace ve {

namespace {

int16_t clip(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767)); }

void applyGain(int16_t* s, int n, int volume) {
  if (volume == 255) return;
  for (int i = 0; i < n; ++i) s[i] = clip(s[i] * volume / 255);
}

// Noise at `level` dB below full scale (RFC 3389 levels).
void comfortNoise(int16_t* out, int n, int level, uint32_t& seed) {
  double rms = 32767.0 * std::pow(10.0, -level / 20.0);
  double amp = rms * 1.7320508;
  for (int i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    double u = (static_cast<double>(seed >> 8) / 16777216.0) * 2.0 - 1.0;
    out[i] = clip(static_cast<int32_t>(u * amp));
  }
}

}  // namespace

// The clock ticks only while there is audio to move. Idle, it waits for a control call to need it
// and then ticks at once, so the first frame of a call is neither lost nor late.
void Engine::audioLoop() {
  using namespace std::chrono;
  pthread_setname_np(pthread_self(), "voice clock");
  auto next = steady_clock::now();
  while (!stop_) {
    // A call moves its audio a packet at a time: the ticks of one packet run back to back, once per packet time.
    int done = 0;
    bool onCard = false;
    bool needed = tick(&done, &onCard);
    if (onCard) {
      // The sound card runs the wakes: look again now and then that its periods still come.
      platform::UniqueLock lock(mu_);
      if (!stop_ && cardDriving_) lock.wait_for(clockCv_, kCardWatch);
      next = steady_clock::now();
      continue;
    }
    if (!needed) {
      platform::UniqueLock lock(mu_);
      if (!clockNeeded()) {
        // Levels would otherwise stay where the last tick left them.
        inPeak_ = inTicks_ = outPeak_ = outTicks_ = 0;
        inputLevel_ = 0;
        outputLevel_ = 0;
        while (!stop_ && !clockNeeded()) lock.wait(clockCv_);
        next = steady_clock::now();
        continue;
      }
    }
    next += milliseconds(10 * done);
    auto now = steady_clock::now();
    if (now > next + milliseconds(200)) next = now;  // fell far behind: start the clock again
    std::this_thread::sleep_until(next);
  }
}

bool Engine::clockNeeded() const {
  if (stop_ || !initialized_) return false;
  // A call recording alone moves no audio: it takes what the calls' ticks make.
  if (localTone_.active()) return true;
  for (const auto& [id, c] : channels_)
    if (c->listening || c->sending || c->playing || c->record) return true;
  return false;
}

int Engine::ticksPerWake() const {
  // Every codec here sends a packet per 20 ms; a channel that only listens, plays or records, a local tone or a
  // channel sending a packet of another length keeps the clock at one tick per wake, as does a wake with no channel.
  int ticks = 0;
  for (const auto& [id, c] : channels_) {
    if (!c->listening && !c->sending && !c->playing && !c->record) continue;
    if (!c->sending || !c->sendSpec || c->sendSpec->clockRate <= 0) return 1;
    int own = c->sendSpec->packetSamples * 100 / c->sendSpec->clockRate;
    if (own < 1 || (ticks != 0 && own != ticks)) return 1;
    ticks = own;
  }
  return std::clamp(ticks, 1, kMaxTicksPerWake);
}

void Engine::wakeClock() { clockCv_.notify_one(); }

void Engine::meter(const int16_t* s, int n, int& peak, int& ticks, std::atomic<int>& level) {
  for (int i = 0; i < n; ++i) peak = std::max(peak, std::abs(static_cast<int>(s[i])));
  if (++ticks < 10) return;
  int now = std::min(9, peak * 10 / 32768);
  level = std::max(now, level.load() - 1);  // falls back one step per 100 ms
  peak = 0;
  ticks = 0;
}

bool Engine::tick(int* done, bool* onCard) {
  int pieces = 0;  // of the call recording, made by this wake
  bool needed = false;
  {
    // The ticks of one wake run under one hold of the lock: let go of between them, it would pass to the network
    // thread, woken by a packet meanwhile, and the clock would sleep again until it came back.
    platform::Lock lock(mu_);
    *done = 0;
    if (!initialized_) return false;
    if (cardDriving_) {
      if (steadyUs() - cardLastUs_ < kCardSilenceUs) {
        *onCard = true;
        return true;
      }
      log(3, "the sound card stopped delivering its periods: the engine's clock runs the call");
      dropCard();
    }
    needed = wake(pieces, done);
  }
  if (pieces > 0) deliverRecording();
  return needed;
}

void Engine::queueRecording(const RecordPiece& piece) {
  platform::Lock plock(recordPendingMu_);
  if (recordPendingCount_ == kMostPending) {  // full: the oldest goes
    recordPendingFirst_ = (recordPendingFirst_ + 1) % kMostPending;
    --recordPendingCount_;
  }
  recordPending_[(recordPendingFirst_ + recordPendingCount_) % kMostPending] = piece;
  ++recordPendingCount_;
}

void Engine::clearRecordingQueue() {
  platform::Lock plock(recordPendingMu_);
  recordPendingFirst_ = 0;
  recordPendingCount_ = 0;
}

void Engine::deliverRecording() {
  // The stream is written outside the engine lock; StopRecordingCall waits for this.
  platform::Lock rlock(recordMu_);
  recordWriter_ = std::this_thread::get_id();
  for (;;) {
    RecordPiece piece;
    {
      platform::Lock plock(recordPendingMu_);
      if (recordPendingCount_ == 0) break;
      piece = recordPending_[recordPendingFirst_];
      recordPendingFirst_ = (recordPendingFirst_ + 1) % kMostPending;
      --recordPendingCount_;
    }
    if (!recordStream_) continue;
    bool more = false;
    try {
      more = recordStream_->Write(piece.data(), static_cast<int>(piece.size()));
    } catch (...) {
      more = false;
    }
    if (!more) {
      recordStream_ = nullptr;
      recordingCall_ = false;
    }
  }
  recordWriter_ = std::thread::id();
}

bool Engine::wake(int& pieces, int* done) {
  bool needed = false;
  // The devices are read and written once per wake, the wake's ticks at a time: a sound card's queues then keep
  // their margin at the one low point of each wake, just after the read and just before the write.
  receiveOnClock();  // what came since the last wake, before its ticks play
  wakeTicks_ = ticksPerWake();
  const size_t n = static_cast<size_t>(rate_ / 100);
  int16_t mic[kMaxTick * kMaxTicksPerWake] = {};
  int16_t speaker[kMaxTick * kMaxTicksPerWake] = {};
  if (input_) input_->read(mic, n * static_cast<size_t>(wakeTicks_));
  processCapture(mic, wakeTicks_);
  do {
    needed = frameTick(pieces, mic + n * static_cast<size_t>(*done), speaker + n * static_cast<size_t>(*done));
    ++*done;
  } while (needed && *done < wakeTicks_);
  if (output_) output_->write(speaker, n * static_cast<size_t>(*done));
  return needed;
}

bool Engine::frameTick(int& pieces, int16_t* mic, int16_t* speaker) {
  {
    const int n = rate_ / 100;  // samples in this tick at the mixing rate

    meter(mic, n, inPeak_, inTicks_, inputLevel_);

    int32_t conference[kMaxTick] = {};
    for (auto& [id, c] : channels_) {
      if (c->listening) {
        receiveTick(*c, n);
        if (c->conference)
          for (int i = 0; i < n; ++i) conference[i] += c->rx[i];
      }
    }

    // Call recording takes our side from the active call: the sending channel the user hears and
    // talks to (playing, not on hold); a call on hold may be sending a file meanwhile.
    Channel* active = nullptr;
    int activeScore = -1;
    for (auto& [id, c] : channels_) {
      if (!c->sending) continue;
      bool onHold = c->dest.sin_addr.s_addr == htonl(INADDR_ANY);
      int score = (c->playing && c->listening ? 2 : 0) + (onHold ? 0 : 1);
      if (score > activeScore) {
        active = c.get();
        activeScore = score;
      }
    }
    int16_t sentMic[kMaxTick] = {};
    bool haveSent = false;
    for (auto& [id, c] : channels_) {
      if (!c->sending) continue;
      nextDigit(*c, n * 1000 / rate_);
      int16_t src[kMaxTick] = {};
      if (c->file) {
        // Files are read at their own band (8 or 16 kHz) and brought to the mixing rate.
        const size_t fileTick = static_cast<size_t>(c->fileRate / 100);
        int16_t raw[kMaxTick] = {};
        size_t got = c->file->read(raw, fileTick);
        if (got < fileTick && c->fileLoop) {
          c->file->rewind();
          got += c->file->read(raw + got, fileTick - got);
        }
        c->filePlayedSamples += static_cast<int64_t>(got);
        if (c->fileScale != 1.0f)
          for (size_t i = 0; i < fileTick; ++i) raw[i] = clip(static_cast<int32_t>(std::lround(raw[i] * c->fileScale)));
        if (got < fileTick && !c->fileLoop) c->file.reset();
        if (RateConverter* conv = ConverterFor(c->fileConvert, c->fileRate, rate_))
          conv->convert(raw, static_cast<int>(fileTick), src);
        else
          std::copy(raw, raw + fileTick, src);
      } else if (!c->muted) {
        std::copy(mic, mic + n, src);
      }
      c->inbandTone.mixInto(src, n, rate_);
      if (c.get() == active) {
        std::copy(src, src + n, sentMic);
        haveSent = true;
      }
      if (c->conference) {
        bool self = c->listening;
        for (int i = 0; i < n; ++i) src[i] = clip(src[i] + conference[i] - (self ? c->rx[i] : 0));
      }
      sendTick(*c, src, n);
    }
    if (!haveSent) std::copy(mic, mic + n, sentMic);

    int32_t mix[kMaxTick] = {};
    for (auto& [id, c] : channels_)
      if (c->playing && c->listening)
        for (int i = 0; i < n; ++i) mix[i] += c->rx[i];
    for (int i = 0; i < n; ++i) speaker[i] = clip(mix[i]);
    localTone_.mixInto(speaker, n, rate_);
    applyGain(speaker, n, speakerVolume_);
    speakerNewest_ = (speakerNewest_ + 1) % kEchoHistory;
    std::copy(speaker, speaker + n, speakerHistory_[speakerNewest_]);
    meter(speaker, n, outPeak_, outTicks_, outputLevel_);

    // Recordings are A-law at 8 kHz whatever the mixing rate.
    for (auto& [id, c] : channels_) {
      if (!c->record) continue;
      int16_t heard[kMaxTick] = {};
      if (c->listening) std::copy(c->rx, c->rx + n, heard);
      int16_t narrow[kTick];
      if (RateConverter* conv = ConverterFor(c->recordConvert, rate_, kRate))
        conv->convert(heard, n, narrow);
      else
        std::copy(heard, heard + kTick, narrow);
      uint8_t alaw[kTick];
      for (int i = 0; i < kTick; ++i) alaw[i] = g711::LinearToAlaw(narrow[i]);
      std::fwrite(alaw, 1, kTick, c->record);
    }

    if (recordingCall_) {
      int16_t both[kMaxTick], narrow[kTick];
      for (int i = 0; i < n; ++i) both[i] = clip(sentMic[i] + speaker[i]);
      if (RateConverter* conv = ConverterFor(callRecordConvert_, rate_, kRate))
        conv->convert(both, n, narrow);
      else
        std::copy(both, both + kTick, narrow);
      static_assert(kRecordPiece % kTick == 0, "a piece is whole ticks");
      uint8_t* out = recordAccum_.data() + recordAccumLength_;
      for (int i = 0; i < kTick; ++i) out[i] = g711::LinearToAlaw(narrow[i]);
      recordAccumLength_ += kTick;
      if (recordAccumLength_ == kRecordPiece) {
        queueRecording(recordAccum_);
        recordAccumLength_ = 0;
        ++pieces;
      }
    } else {
      recordAccumLength_ = 0;
    }
  }
  return clockNeeded();
}

void Engine::processCapture(int16_t* mic, int ticks) {
  const int n = rate_ / 100;
  for (int k = 0; k < ticks; ++k) applyGain(mic + k * n, n, micVolume_);
  // The microphone is processed only when a call sends it: a call that sends a file, or a muted one, leaves
  // the echo canceller and the noise suppressor at rest. (A call recording takes the microphone as the active
  // call sends it; with no call sending, as it is: a call that rings is recorded for nobody.)
  bool micTaken = false;
  for (const auto& [id, c] : channels_) micTaken = micTaken || (c->sending && !c->file && !c->muted);
  // Right after a change of rate the processing is rebuilt for the new one; until then it rests. It
  // needs both ends of the echo path: without a speaker or a microphone there is nothing to cancel.
  const bool process = micTaken && input_ && output_ && processing_ && processing_->frame() == n;
  int16_t reference[kMaxTick * kMaxTicksPerWake];
  echoReference(process ? reference : nullptr, ticks);
  if (process) processing_->process(mic, reference, ticks);
}

void Engine::echoReference(int16_t* out, int ticks) {
  // The wake's last microphone frame left the air input->delayMs() ago; the speaker was then playing what was
  // written output->delayMs() before the last frame the previous wake wrote. Each earlier frame of the wake left
  // the air a tick earlier, and the speaker history has moved on a tick for each frame of the wake made before it:
  // every frame of a wake is the wake's ticks less one further back, so the wake's frames heard the history's
  // frames from there on, one after the other, all written before this wake.
  const double delay = (input_ ? input_->delayMs() : 0) + (output_ ? output_->delayMs() : 0);
  for (int k = 0; k < ticks; ++k) deviceDelayMs_ += (delay - deviceDelayMs_) * 0.05;  // smoothed tick by tick
  const int back = std::clamp(static_cast<int>(std::lround(deviceDelayMs_ / 10.0)) + ticks - 1, ticks - 1,
                              kEchoHistory - 1);
  const size_t n = static_cast<size_t>(rate_ / 100);
  for (int k = 0; out != nullptr && k < ticks; ++k) {
    const int16_t* frame = speakerHistory_[(speakerNewest_ - back + k + kEchoHistory) % kEchoHistory];
    std::copy(frame, frame + n, out + n * static_cast<size_t>(k));
  }
}

void Engine::receiveTick(Channel& c, int samples) {
  while (c.playoutBuf.size() < static_cast<size_t>(samples)) decodeNext(c);
  std::copy(c.playoutBuf.begin(), c.playoutBuf.begin() + samples, c.rx);
  c.playoutBuf.erase(c.playoutBuf.begin(), c.playoutBuf.begin() + samples);
}

void Engine::decodeNext(Channel& c) {
  std::vector<uint8_t> payload;
  int pt = -1;
  int16_t out[1920];
  int n = 0;
  int outRate = rate_;  // the rate of what lands in `out`
  uint32_t ts = 0;
  auto r = c.jitter->get(payload, pt, &ts);
  if (r == JitterBuffer::Result::Frame) {
    absorbUnplayed(c, ts);
    auto it = c.rxTypes.find(pt);
    const CodecSpec* spec = it == c.rxTypes.end() ? nullptr : it->second;
    if (spec && IsComfortNoise(*spec)) {
      c.comfortNoiseLevel = payload.empty() ? 70 : (payload[0] & 0x7F);
    } else if (spec) {
      auto& dec = c.decoders[pt];
      if (!dec) dec = MakeDecoder(*spec);
      n = dec ? dec->decode(payload.data(), static_cast<int>(payload.size()), out, static_cast<int>(std::size(out))) : -1;
      if (n > 0) {
        c.lastPt = pt;
        c.haveDecodedTs = true;
        c.decodedTs = ts;
        c.everDecoded = true;
        c.comfortNoiseLevel = -1;
        outRate = spec->audioRate;
      }
    }
  }
  if (n <= 0) {
    n = rate_ / 50;  // one 20 ms frame
    outRate = rate_;
    if (c.comfortNoiseLevel >= 0) {
      comfortNoise(out, n, c.comfortNoiseLevel, c.noiseSeed);
    } else if (c.everDecoded && r != JitterBuffer::Result::Empty) {
      // A lost packet: the codec's concealment carries the voice on, fading over a long loss. It
      // speaks at the codec's own rate.
      auto dec = c.decoders.find(c.lastPt);
      auto type = c.rxTypes.find(c.lastPt);
      if (type != c.rxTypes.end() && type->second) {
        outRate = type->second->audioRate;
        n = outRate / 50;
      }
      if (dec == c.decoders.end() || !dec->second || !dec->second->conceal(out, n)) std::fill(out, out + n, int16_t{0});
    } else {
      // Before the first packet: one tick of silence at a time, so that the first packet is played
      // at the first tick after it arrived rather than half a frame later.
      if (r == JitterBuffer::Result::Empty) n = rate_ / 100;
      std::fill(out, out + n, int16_t{0});
    }
  }
  if (RateConverter* conv = ConverterFor(c.receiveConvert, outRate, rate_)) {
    int16_t converted[2 * std::size(out)];
    int m = n * rate_ / outRate;
    conv->convert(out, n, converted);
    c.playoutBuf.insert(c.playoutBuf.end(), converted, converted + m);
  } else {
    c.playoutBuf.insert(c.playoutBuf.end(), out, out + n);
  }
}

void Engine::absorbUnplayed(Channel& c, uint32_t nextTs) {
  // The frames between the last one decoded and the one about to be that arrived but were not played (too late, or
  // skipped when the playout delay shrank): the decoder takes them in, in order, to keep in step with the sender's
  // encoder. Those beyond the frame about to be wait for their turn.
  for (auto& u : c.jitter->takeUnplayed()) c.unplayed.push_back(std::move(u));
  std::stable_sort(c.unplayed.begin(), c.unplayed.end(), [](const auto& a, const auto& b) {
    return static_cast<int32_t>(a.timestamp - b.timestamp) < 0;
  });
  std::vector<JitterBuffer::Unplayed> later;
  for (auto& u : c.unplayed) {
    if (static_cast<int32_t>(u.timestamp - nextTs) > 0) {
      later.push_back(std::move(u));
      continue;
    }
    if (!c.haveDecodedTs || static_cast<int32_t>(u.timestamp - c.decodedTs) <= 0 || u.timestamp == nextTs) continue;
    auto dec = c.decoders.find(u.pt);
    if (dec == c.decoders.end() || !dec->second) continue;
    dec->second->absorb(u.payload.data(), static_cast<int>(u.payload.size()));
    c.decodedTs = u.timestamp;
  }
  if (later.size() > JitterBuffer::kMaxUnplayed) later.erase(later.begin(), later.end() - JitterBuffer::kMaxUnplayed);
  c.unplayed = std::move(later);
}

void Engine::sendPacket(Channel& c, const uint8_t* payload, size_t size, uint8_t pt, bool marker, uint32_t timestamp) {
  uint8_t buf[kMaxPacket];
  if (size + rtp::kHeaderSize > sizeof buf || c.dest.sin_addr.s_addr == htonl(INADDR_ANY)) return;  // on hold
  rtp::WriteHeader(buf, marker, pt, c.seq++, timestamp, c.ssrc);
  std::copy(payload, payload + size, buf + rtp::kHeaderSize);
  const sockaddr_in to = rtpTarget(c);
  ssize_t sent =
      ::sendto(c.rtpFd, buf, size + rtp::kHeaderSize, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (sent < 0) return;
  c.packetsSent++;
  c.octetsSent += size;
  if (pt == c.sendPt) {
    c.lastSentTimestamp = timestamp;
    c.lastSentUs = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::steady_clock::now().time_since_epoch()).count();
  }
}

void Engine::sendDigitPacket(Channel& c) {
  OutgoingDigit& d = *c.outDigit;
  if (d.first) d.timestamp = c.timestamp;
  d.sentTs = std::min(d.sentTs + c.sendSpec->packetSamples, d.lengthTs);
  TelephoneEvent e;
  e.event = static_cast<uint8_t>(d.code);
  e.volume = static_cast<uint8_t>(d.volume);
  e.duration = static_cast<uint16_t>(std::min(d.sentTs, 0xFFFF));
  e.end = d.sentTs >= d.lengthTs;
  uint8_t payload[4];
  WriteTelephoneEvent(payload, e);
  sendPacket(c, payload, sizeof payload, static_cast<uint8_t>(c.dtmfPt), d.first, d.timestamp);
  d.first = false;
  if (e.end && ++d.endsSent >= 3) c.outDigit.reset();
}

void Engine::endSending(Channel& c) {
  // A digit cut short still gets its end packets, or the peer would hear it go on.
  if (c.outDigit && !c.outDigit->first && c.encoder && c.rtpFd >= 0) {
    c.outDigit->lengthTs = c.outDigit->sentTs;
    while (c.outDigit) sendDigitPacket(c);
  }
  if (c.rtcp && c.packetsSent > 0) sendRtcp(c, true);
}

void Engine::sendTick(Channel& c, const int16_t* source, int samples) {
  if (!c.encoder || c.rtpFd < 0) return;
  int codecRate = c.sendSpec->audioRate;
  if (RateConverter* conv = ConverterFor(c.sendConvert, rate_, codecRate)) {
    int16_t converted[2 * kMaxTick];
    conv->convert(source, samples, converted);
    c.sendAccum.insert(c.sendAccum.end(), converted, converted + samples * codecRate / rate_);
  } else {
    c.sendAccum.insert(c.sendAccum.end(), source, source + samples);
  }
  const int packet = c.sendSpec->packetAudio();
  if (c.sendAccum.size() < static_cast<size_t>(packet)) return;
  if (c.outDigit) {
    sendDigitPacket(c);
  } else {
    uint8_t payload[kMaxPacket];
    int len = c.encoder->encode(c.sendAccum.data(), packet, payload, sizeof payload);
    if (len > 0) sendPacket(c, payload, static_cast<size_t>(len), static_cast<uint8_t>(c.sendPt), c.firstPacket, c.timestamp);
    c.firstPacket = false;
  }
  c.timestamp += static_cast<uint32_t>(c.sendSpec->packetSamples);
  c.sendAccum.erase(c.sendAccum.begin(), c.sendAccum.begin() + packet);
}

}  // namespace ve
