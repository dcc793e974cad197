// The audio clock: every 10 ms, capture, decode every listening channel, send every sending channel,
// mix the speaker, and feed the recorders.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "voiceengine/Engine.h"
#include "voiceengine/G711.h"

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

void Engine::audioLoop() {
  using namespace std::chrono;
  auto next = steady_clock::now();
  while (!stop_) {
    next += milliseconds(10);
    auto now = steady_clock::now();
    if (now > next + milliseconds(200)) next = now;  // fell far behind: start the clock again
    std::this_thread::sleep_until(next);
    if (stop_) break;
    tick();
  }
}

void Engine::meter(const int16_t* s, int n, int& peak, int& ticks, std::atomic<int>& level) {
  for (int i = 0; i < n; ++i) peak = std::max(peak, std::abs(static_cast<int>(s[i])));
  if (++ticks < 10) return;
  int now = std::min(9, peak * 10 / 32768);
  level = std::max(now, level.load() - 1);  // falls back one step per 100 ms
  peak = 0;
  ticks = 0;
}

void Engine::tick() {
  std::vector<std::vector<uint8_t>> pieces;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!initialized_) return;

    int16_t mic[kTick] = {};
    if (input_) input_->read(mic, kTick);
    applyGain(mic, kTick, micVolume_);
    const int16_t* reference = echoReference();
    if (processing_) processing_->process(mic, reference);
    meter(mic, kTick, inPeak_, inTicks_, inputLevel_);

    int32_t conference[kTick] = {};
    for (auto& [id, c] : channels_) {
      if (c->listening) {
        receiveTick(*c);
        if (c->conference)
          for (int i = 0; i < kTick; ++i) conference[i] += c->rx[i];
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
    int16_t sentMic[kTick] = {};
    bool haveSent = false;
    for (auto& [id, c] : channels_) {
      if (!c->sending) continue;
      int16_t src[kTick] = {};
      if (c->file) {
        size_t got = c->file->read(src, kTick);
        if (got < kTick && c->fileLoop) {
          c->file->rewind();
          got += c->file->read(src + got, kTick - got);
        }
        c->filePlayedSamples += static_cast<int64_t>(got);
        if (c->fileScale != 1.0f)
          for (auto& s : src) s = clip(static_cast<int32_t>(std::lround(s * c->fileScale)));
        if (got < kTick && !c->fileLoop) c->file.reset();
      } else if (!c->muted) {
        std::copy(mic, mic + kTick, src);
      }
      c->inbandTone.mixInto(src, kTick);
      if (c.get() == active) {
        std::copy(src, src + kTick, sentMic);
        haveSent = true;
      }
      if (c->conference) {
        bool self = c->listening;
        for (int i = 0; i < kTick; ++i) src[i] = clip(src[i] + conference[i] - (self ? c->rx[i] : 0));
      }
      sendTick(*c, src);
    }
    if (!haveSent) std::copy(mic, mic + kTick, sentMic);

    int32_t mix[kTick] = {};
    for (auto& [id, c] : channels_)
      if (c->playing && c->listening)
        for (int i = 0; i < kTick; ++i) mix[i] += c->rx[i];
    int16_t speaker[kTick];
    for (int i = 0; i < kTick; ++i) speaker[i] = clip(mix[i]);
    localTone_.mixInto(speaker, kTick);
    applyGain(speaker, kTick, speakerVolume_);
    if (output_) output_->write(speaker, kTick);
    speakerNewest_ = (speakerNewest_ + 1) % kEchoHistory;
    std::copy(speaker, speaker + kTick, speakerHistory_[speakerNewest_]);
    meter(speaker, kTick, outPeak_, outTicks_, outputLevel_);

    for (auto& [id, c] : channels_) {
      if (!c->record) continue;
      uint8_t alaw[kTick];
      for (int i = 0; i < kTick; ++i) alaw[i] = g711::LinearToAlaw(c->listening ? c->rx[i] : int16_t{0});
      std::fwrite(alaw, 1, kTick, c->record);
    }

    if (recordingCall_) {
      for (int i = 0; i < kTick; ++i) recordAccum_.push_back(g711::LinearToAlaw(clip(sentMic[i] + speaker[i])));
      if (recordAccum_.size() >= 160) {
        pieces.push_back(std::move(recordAccum_));
        recordAccum_.clear();
      }
    } else {
      recordAccum_.clear();
    }
  }
  if (pieces.empty()) return;
  // The stream is written outside the engine lock; StopRecordingCall waits for this.
  std::lock_guard<std::mutex> rlock(recordMu_);
  for (auto& piece : pieces) {
    if (!recordStream_) break;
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
}

const int16_t* Engine::echoReference() {
  // The microphone frame read now left the air input->delayMs() ago; the speaker was then playing
  // what was written output->delayMs() before that.
  double delay = (input_ ? input_->delayMs() : 0) + (output_ ? output_->delayMs() : 0);
  deviceDelayMs_ += (delay - deviceDelayMs_) * 0.05;
  int back = std::clamp(static_cast<int>(std::lround(deviceDelayMs_ / 10.0)), 0, kEchoHistory - 1);
  return speakerHistory_[(speakerNewest_ - back + kEchoHistory) % kEchoHistory];
}

void Engine::receiveTick(Channel& c) {
  while (c.playoutBuf.size() < static_cast<size_t>(kTick)) decodeNext(c);
  std::copy(c.playoutBuf.begin(), c.playoutBuf.begin() + kTick, c.rx);
  c.playoutBuf.erase(c.playoutBuf.begin(), c.playoutBuf.begin() + kTick);
}

void Engine::decodeNext(Channel& c) {
  std::vector<uint8_t> payload;
  int pt = -1;
  int16_t out[1920];
  int n = 0;
  auto r = c.jitter->get(payload, pt);
  if (r == JitterBuffer::Result::Frame) {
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
        c.everDecoded = true;
        c.comfortNoiseLevel = -1;
      }
    }
  }
  if (n <= 0) {
    n = 160;
    if (c.comfortNoiseLevel >= 0) {
      comfortNoise(out, n, c.comfortNoiseLevel, c.noiseSeed);
    } else if (c.everDecoded && r != JitterBuffer::Result::Empty) {
      // A lost packet: the codec's concealment carries the voice on, fading over a long loss.
      auto dec = c.decoders.find(c.lastPt);
      if (dec == c.decoders.end() || !dec->second || !dec->second->conceal(out, n)) std::fill(out, out + n, int16_t{0});
    } else {
      std::fill(out, out + n, int16_t{0});
    }
  }
  c.playoutBuf.insert(c.playoutBuf.end(), out, out + n);
}

void Engine::sendPacket(Channel& c, const uint8_t* payload, size_t size, uint8_t pt, bool marker, uint32_t timestamp) {
  uint8_t buf[kMaxPacket];
  if (size + rtp::kHeaderSize > sizeof buf || c.dest.sin_addr.s_addr == htonl(INADDR_ANY)) return;  // on hold
  rtp::WriteHeader(buf, marker, pt, c.seq++, timestamp, c.ssrc);
  std::copy(payload, payload + size, buf + rtp::kHeaderSize);
  ssize_t sent = ::sendto(c.rtpFd, buf, size + rtp::kHeaderSize, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&c.dest),
                          sizeof c.dest);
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

void Engine::sendTick(Channel& c, const int16_t* source) {
  if (!c.encoder || c.rtpFd < 0) return;
  c.sendAccum.insert(c.sendAccum.end(), source, source + kTick);
  if (c.sendAccum.size() < static_cast<size_t>(c.sendSpec->packetSamples)) return;
  if (c.outDigit) {
    sendDigitPacket(c);
  } else {
    uint8_t payload[kMaxPacket];
    int len = c.encoder->encode(c.sendAccum.data(), c.sendSpec->packetSamples, payload, sizeof payload);
    if (len > 0) sendPacket(c, payload, static_cast<size_t>(len), static_cast<uint8_t>(c.sendPt), c.firstPacket, c.timestamp);
    c.firstPacket = false;
  }
  c.timestamp += static_cast<uint32_t>(c.sendSpec->packetSamples);
  c.sendAccum.clear();
}

}  // namespace ve
