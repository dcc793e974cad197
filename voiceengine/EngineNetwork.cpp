// The network thread: receives RTCP, and RTP on the sockets of channels that do not listen (and drops it), and sends
// RTCP reports. A listening channel's RTP is taken by the clock as it wakes (receiveOnClock): the clock runs while a
// channel listens and plays a packet only at its ticks, so a packet read then is played as soon as if it had been read
// on arrival, and no thread wakes for every packet.
#include <arpa/inet.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>

#include "voiceengine/Engine.h"

namespace ve {

void Engine::networkLoop() {
  std::vector<pollfd> fds;
  std::vector<uint8_t> buf(kMaxPacket + 512);
  std::mt19937 rng(std::random_device{}());
  pthread_setname_np(pthread_self(), "voice network");
  std::vector<DigitNote> notes;
  while (!stop_) {
    notes.clear();
    bool rateChange = false;
    // Sleeps until a packet, a control change (wakeFd_) or the next RTCP report: never by the clock.
    int timeout = -1;
    fds.clear();
    {
      platform::Lock lock(mu_);
      fds.push_back(pollfd{wakeFd_, POLLIN, 0});
      int64_t now = nowMs();
      for (auto& [id, c] : channels_) {
        if (c->rtpFd >= 0 && !c->listening) fds.push_back(pollfd{c->rtpFd, POLLIN, 0});
        if (c->rtcpFd >= 0) fds.push_back(pollfd{c->rtcpFd, POLLIN, 0});
        if (c->rtcp && (c->sending || c->listening)) {
          int due = static_cast<int>(std::clamp<int64_t>(c->nextRtcpMs - now, 0, 0x7FFFFFFF));
          timeout = timeout < 0 ? due : std::min(timeout, due);
        }
      }
    }
    int n = ::poll(fds.data(), fds.size(), timeout);
    if (stop_) break;
    {
      platform::Lock lock(mu_);
      if (n > 0) {
        for (const auto& p : fds) {
          if (!(p.revents & POLLIN)) continue;
          if (p.fd == wakeFd_) {
            uint64_t v;
            (void)!::read(wakeFd_, &v, sizeof v);
            continue;
          }
          // Sockets may have changed hands while unlocked: look the owner up again.
          for (auto& [id, c] : channels_) {
            bool isRtp = c->rtpFd == p.fd, isRtcp = c->rtcpFd == p.fd;
            if (!isRtp && !isRtcp) continue;
            if (isRtp && c->listening) break;  // began to listen meanwhile: the clock takes it now
            for (int i = 0; i < 64; ++i) {
              sockaddr_in from{};
              socklen_t fromLen = sizeof from;
              ssize_t got = ::recvfrom(p.fd, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                                       &fromLen);
              if (got <= 0) break;
              if (isRtp) onRtp(*c, buf.data(), static_cast<size_t>(got), from, steadyUs());
              else onRtcp(*c, buf.data(), static_cast<size_t>(got));
            }
            break;
          }
        }
      }
      int64_t now = nowMs();
      for (auto& [id, c] : channels_) {
        if (!c->rtcp || now < c->nextRtcpMs) continue;
        if (c->sending || c->listening) sendRtcp(*c);
        std::uniform_int_distribution<int> d(options_.rtcpIntervalMs / 2, options_.rtcpIntervalMs * 3 / 2);
        c->nextRtcpMs = now + d(rng);
      }
      notes.swap(digitNotes_);
      // Wideband audio that began to arrive moves the mixing path to 16 kHz.
      rateChange = initialized_ && wantedRate() != rate_;
    }
    if (rateChange) syncDevices();
    if (!notes.empty()) {
      platform::Lock lock(callbackMu_);
      for (const auto& d : notes) {
        if (!dtmfCallback_) break;
        try {
          dtmfCallback_(d.ch, d.code, d.end);
        } catch (...) {
          log(2, "DTMF\tEXCEPTION\tthe digit callback threw");
        }
      }
    }
  }
}

void Engine::receiveOnClock() {
  // Up to a batch of packets in one call: a call's one packet per tick costs one system call, not a second one that
  // finds the socket empty.
  constexpr unsigned kBatch = 8;
  struct Slot {
    uint8_t data[kMaxPacket + 512];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    sockaddr_in from;
    iovec iov;
  };
  Slot slots[kBatch];
  mmsghdr msgs[kBatch];
  // Kernel stamps are on the wall clock: brought onto the steady clock by the two clocks' offset now.
  int64_t offsetUs = 0;
  bool haveOffset = false;
  for (auto& [id, c] : channels_) {
    if (!c->listening || c->rtpFd < 0) continue;
    for (int taken = 0; taken < 64;) {
      for (unsigned k = 0; k < kBatch; ++k) {
        Slot& s = slots[k];
        s.iov = iovec{s.data, sizeof s.data};
        msghdr& m = msgs[k].msg_hdr;
        m = msghdr{};
        m.msg_name = &s.from;
        m.msg_namelen = sizeof s.from;
        m.msg_iov = &s.iov;
        m.msg_iovlen = 1;
        m.msg_control = s.control;
        m.msg_controllen = sizeof s.control;
        msgs[k].msg_len = 0;
      }
      int got = ::recvmmsg(c->rtpFd, msgs, kBatch, MSG_DONTWAIT, nullptr);
      if (got <= 0) break;
      for (int k = 0; k < got; ++k) {
        msghdr& m = msgs[k].msg_hdr;
        int64_t arrivalUs = -1;
        for (cmsghdr* cm = CMSG_FIRSTHDR(&m); cm; cm = CMSG_NXTHDR(&m, cm)) {
          if (cm->cmsg_level != SOL_SOCKET || cm->cmsg_type != SCM_TIMESTAMPNS) continue;
          timespec ts;
          std::memcpy(&ts, CMSG_DATA(cm), sizeof ts);
          if (!haveOffset) {
            timespec wall;
            clock_gettime(CLOCK_REALTIME, &wall);
            offsetUs = int64_t{wall.tv_sec} * 1000000 + wall.tv_nsec / 1000 - steadyUs();
            haveOffset = true;
          }
          arrivalUs = int64_t{ts.tv_sec} * 1000000 + ts.tv_nsec / 1000 - offsetUs;
        }
        const int64_t nowUs = steadyUs();
        // No stamp, or one the wall clock's step put in the future: the packet counts as arriving now.
        if (arrivalUs < 0 || arrivalUs > nowUs) arrivalUs = nowUs;
        onRtp(*c, slots[k].data, msgs[k].msg_len, slots[k].from, arrivalUs);
      }
      taken += got;
      if (static_cast<unsigned>(got) < kBatch) break;  // the socket is empty
    }
  }
  // Digits and the switch to wideband are the network thread's to carry out.
  if (!digitNotes_.empty() || wantedRate() != rate_) wakeNetwork();
}

void Engine::onRtp(Channel& c, const uint8_t* data, size_t size, const sockaddr_in& from, int64_t arrivalUs) {
  if (!c.listening) return;
  rtp::Header h;
  if (!rtp::Parse(data, size, h)) return;
  bool dtmf = h.pt == c.dtmfPt;
  auto it = c.rxTypes.find(h.pt);
  if (!dtmf && it == c.rxTypes.end()) return;
  // The playout timeline counts 8 kHz units: a 16 kHz RTP clock (speex/16000) is brought onto it.
  const CodecSpec* spec = !dtmf && it != c.rxTypes.end() ? it->second : nullptr;
  const int clock = spec ? spec->clockRate : kRate;
  const uint32_t timeline = clock == kRate ? h.timestamp : static_cast<uint32_t>(uint64_t{h.timestamp} * kRate / static_cast<uint64_t>(clock));
  // Arrival times in the payload's clock units, as the jitter figure counts them.
  auto arrival = [&](int pt) {
    auto t = c.rxTypes.find(pt);
    int rate = t != c.rxTypes.end() && t->second && pt != c.dtmfPt ? t->second->clockRate : kRate;
    return static_cast<uint32_t>(arrivalUs / 1000 * rate / 1000);
  };
  const std::optional<Origin> sentTo = c.gate.latched();
  const SourceGate::Verdict verdict = c.gate.admit(h.ssrc, h.seq, Origin{from.sin_addr.s_addr, from.sin_port}, h.payload,
                                                   h.payloadSize, dtmf ? h.timestamp : timeline, h.pt, !dtmf);
  if (c.gate.latched() != sentTo) {
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    log(5, "RTP\tchannel " + std::to_string(c.id) + "\tthe peer's stream comes from " + ip + ":" +
               std::to_string(ntohs(from.sin_port)) + ", where the channel now sends");
  }
  switch (verdict) {
    case SourceGate::Verdict::Hold:
    case SourceGate::Verdict::Drop:
      return;
    case SourceGate::Verdict::Switch:
      // A new source: its own statistics, its own jitter, and what it sent on probation is played,
      // not lost.
      c.stats = rtp::ReceiveStats{};
      c.jitter->newPath();
      for (auto& held : c.gate.takeHeld()) {
        c.stats.onPacket(h.ssrc, held.seq, held.timestamp, arrival(held.pt), held.payload.size());
        if (held.media)
          c.jitter->put(held.payload.data(), held.payload.size(), c.gate.playoutTimestamp(held.timestamp, false),
                        held.seq, held.pt);
      }
      break;
    case SourceGate::Verdict::Accept:
      break;
  }
  c.stats.onPacket(h.ssrc, h.seq, h.timestamp, arrival(h.pt), h.payloadSize);
  if (dtmf) {
    onTelephoneEvent(c, h);
    return;
  }
  c.jitter->put(h.payload, h.payloadSize, c.gate.playoutTimestamp(timeline, h.marker), h.seq, h.pt, arrivalUs);
  if (spec && spec->wideband()) c.receivedWideband = true;
}

sockaddr_in Engine::rtpTarget(const Channel& c) {
  sockaddr_in to = c.dest;
  if (const std::optional<Origin> found = c.gate.latched()) {
    to.sin_addr.s_addr = found->ip;
    to.sin_port = found->port;
  }
  return to;
}

void Engine::onTelephoneEvent(Channel& c, const rtp::Header& h) {
  TelephoneEvent e;
  if (!ParseTelephoneEvent(h.payload, h.payloadSize, e) || e.event > 15) return;
  if (!c.inDigit.active || c.inDigit.timestamp != h.timestamp) {
    c.inDigit = ReceivedDigit{true, h.timestamp, false};
    digitNotes_.push_back(DigitNote{c.id, e.event, false});
  }
  if (e.end && !c.inDigit.ended) {
    c.inDigit.ended = true;
    digitNotes_.push_back(DigitNote{c.id, e.event, true});
  }
}

void Engine::onRtcp(Channel& c, const uint8_t* data, size_t size) {
  rtp::RtcpInfo info;
  if (!rtp::ParseCompound(data, size, c.ssrc, info)) return;
  int64_t now = nowMs();
  if (info.haveSr) {
    c.lastSrMiddle = info.srNtpMiddle;
    c.lastSrArrivalMs = now;
  }
  if (info.haveBlock && info.block.lsr != 0) {
    uint32_t nowMiddle = static_cast<uint32_t>(rtp::NtpNow() >> 16);
    uint32_t rtt = nowMiddle - info.block.lsr - info.block.dlsr;
    if (rtt < (1u << 31)) c.rttMs = static_cast<int>((static_cast<uint64_t>(rtt) * 1000) >> 16);
  }
}

void Engine::sendRtcp(Channel& c, bool bye) {
  // Nothing goes to 0.0.0.0, the address of a call on hold.
  if (!c.haveDestIp || !c.haveDestPort || c.rtcpFd < 0 || c.dest.sin_addr.s_addr == htonl(INADDR_ANY)) return;
  rtp::SenderInfo sender;
  bool isSender = c.sending && c.packetsSent > 0;
  if (isSender) {
    sender.ntp = rtp::NtpNow();
    // The RTP time of this very instant: the last packet's samples ended when it was sent, and the
    // clock ran on since.
    int64_t nowUs =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    int64_t elapsed = std::max<int64_t>(0, nowUs - c.lastSentUs);
    int packetTs = c.sendSpec ? c.sendSpec->packetSamples : 0;
    int clock = c.sendSpec ? c.sendSpec->clockRate : kRate;
    sender.rtpTimestamp = c.lastSentTimestamp + static_cast<uint32_t>(packetTs) +
                          static_cast<uint32_t>(elapsed * clock / 1000000);
    sender.packets = static_cast<uint32_t>(c.packetsSent);
    sender.octets = static_cast<uint32_t>(c.octetsSent);
  }
  rtp::ReportBlock block;
  bool haveBlock = c.stats.active();
  if (haveBlock) {
    block = c.stats.makeReport();
    if (c.lastSrArrivalMs) {
      block.lsr = c.lastSrMiddle;
      block.dlsr = static_cast<uint32_t>((nowMs() - c.lastSrArrivalMs) * 65536 / 1000);
    }
  }
  char cname[32];
  std::snprintf(cname, sizeof cname, "quillet-%08x", c.ssrc);
  auto packet = rtp::BuildCompound(c.ssrc, isSender ? &sender : nullptr, haveBlock ? &block : nullptr, cname, bye);
  sockaddr_in to = rtpTarget(c);
  to.sin_port = htons(static_cast<uint16_t>(ntohs(to.sin_port) + 1));
  ::sendto(c.rtcpFd, packet.data(), packet.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

}  // namespace ve
