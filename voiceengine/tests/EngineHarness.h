#pragma once
// One engine on file devices for tests: a tone file as microphone, the speaker into a WAV file,
// sockets on 127.0.0.1 only.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <set>
#include <cstring>
#include <string>

#include "platform/ThreadSafety.h"
#include "platform/audio/FileBackend.h"
#include "testsupport/AudioAnalysis.h"
#include "testsupport/TempFolder.h"
#include "testsupport/WaitUntil.h"
#include "voiceengine/Dtmf.h"
#include "voiceengine/LegacyVoiceEngine.h"

namespace vetest {

inline std::string TempPath(const std::string& name) { return testsupport::TestTempPath(name); }

// What the engine logged, kept for failure messages: the newest lines, one a line.
class EngineLog {
 public:
  ve::LogFunction sink() {
    return [this](int level, const std::string& text) {
      platform::Lock lock(mu_);
      lines_ += "\n  engine log " + std::to_string(level) + ": " + text;
      if (lines_.size() > 4000) lines_.erase(0, lines_.size() - 4000);
    };
  }
  std::string text() {
    platform::Lock lock(mu_);
    return lines_;
  }

 private:
  platform::Mutex mu_;
  std::string lines_ TS_GUARDED_BY(mu_);
};

// Expects a control call of `party`'s engine to succeed; a failure names the call, the engine's last error and
// what the engine logged.
#define EXPECT_ENGINE_OK(party, call)                                                                         \
  EXPECT_EQ((party).engine->call, 0) << "engine call " #call " failed, last error "                          \
                                     << (party).engine->GetLastError() << (party).log->text()

// An engine on the sound devices `audio`, sockets on 127.0.0.1 only; not yet initialised.
inline std::unique_ptr<ve::IVoiceEngine> EngineOn(std::shared_ptr<platform::audio::Backend> audio) {
  ve::EngineOptions options;
  options.audio = std::move(audio);
  options.bindAddress = "127.0.0.1";
  return ve::CreateVoiceEngine(options);
}

// The engine's codec called `name` (its last codec when none is).
inline ve::CodecInst CodecNamed(ve::IVoiceEngine& engine, const std::string& name) {
  ve::CodecInst c{};
  for (int i = 0; i < engine.GetNofCodecs(); ++i) {
    engine.GetCodec(i, c);
    if (name == c.plname) break;
  }
  return c;
}

struct Harness {
  // `bindAddress`: where the channels' sockets listen; the engine's own default is every address.
  explicit Harness(const std::string& tag, std::vector<int16_t> mic = testsupport::Sine(8000, 1000, 0.3, 1.0),
                   int rtcpIntervalMs = 5000, int micRate = 8000, int speakerRate = 0,
                   const std::string& bindAddress = "127.0.0.1") {
    micPath = TempPath(tag + "_mic.wav");
    speakerPath = TempPath(tag + "_speaker.wav");
    testsupport::WriteWav(micPath, mic, micRate);
    platform::audio::BackendConfig config;
    config.kind = platform::audio::BackendConfig::Kind::File;
    config.inputFile = micPath;
    config.outputFile = speakerPath;
    config.outputFileRate = speakerRate;
    audio = std::make_shared<platform::audio::FileBackend>(config);
    ve::EngineOptions options;
    options.audio = audio;
    options.bindAddress = bindAddress;
    options.rtcpIntervalMs = rtcpIntervalMs;
    options.log = log->sink();
    engine = ve::CreateVoiceEngine(options);
    EXPECT_ENGINE_OK(*this, Init());
  }
  ~Harness() { engine->Terminate(); }

  ve::CodecInst codec(const std::string& name, int pt = -1, int clockRate = 8000) {
    ve::CodecInst c{};
    for (int i = 0; i < engine->GetNofCodecs(); ++i) {
      engine->GetCodec(i, c);
      if (strcasecmp(c.plname, name.c_str()) == 0 && c.plfreq == clockRate) break;
    }
    if (pt >= 0) c.pltype = pt;
    return c;
  }

  // A channel bound on a kernel-chosen port.
  int channel() {
    int ch = engine->CreateChannel();
    EXPECT_GE(ch, 0) << "CreateChannel failed, last error " << engine->GetLastError();
    EXPECT_ENGINE_OK(*this, SetRecPort(ch, 0));
    return ch;
  }

  void sendTo(int ch, int port, const ve::CodecInst& c) {
    EXPECT_ENGINE_OK(*this, SetSendCodec(ch, c));
    EXPECT_ENGINE_OK(*this, SetSendIP(ch, "127.0.0.1"));
    EXPECT_ENGINE_OK(*this, SetSendPort(ch, port));
    EXPECT_ENGINE_OK(*this, StartSend(ch));
  }

  void listenAndPlay(int ch, const ve::CodecInst& c) {
    EXPECT_ENGINE_OK(*this, SetRecPayloadType(ch, c));
    EXPECT_ENGINE_OK(*this, StartListen(ch));
    EXPECT_ENGINE_OK(*this, StartPlayout(ch));
  }

  // Waits until the speaker file (written at `rate`) holds `seconds` of audio, stops the engine and
  // reads the file.
  std::vector<int16_t> hear(double seconds, int rate = 8000) {
    EXPECT_TRUE(testsupport::waitUntil([&] { return audio->samplesWritten() >= static_cast<size_t>(seconds * rate); },
                                       std::chrono::seconds(30)));
    engine->Terminate();
    return testsupport::ReadWav(speakerPath);
  }

  std::string micPath, speakerPath;
  std::shared_ptr<platform::audio::FileBackend> audio;
  // Declared before the engine, which logs into it until it is gone.
  std::unique_ptr<EngineLog> log = std::make_unique<EngineLog>();
  std::unique_ptr<ve::IVoiceEngine> engine;
};

// Waits until every party's speaker holds `seconds` of audio. Call it before the first hear() when the parties
// hear each other: hear() stops its engine, and with it what that engine sends, so a party that got there first
// would otherwise go silent in the end of what a slower one hears.
inline void AwaitEveryone(std::initializer_list<Harness*> parties, double seconds, int rate = 8000) {
  for (Harness* party : parties)
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return party->audio->samplesWritten() >= static_cast<size_t>(seconds * rate); },
        std::chrono::seconds(30)));
}

// A UDP socket on 127.0.0.1 (or `address`) with a kernel-chosen port.
struct Udp {
  explicit Udp(int port = 0) : Udp("127.0.0.1", port) {}
  explicit Udp(const std::string& address, int port = 0) {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    this->port = ntohs(a.sin_port);
    // Every test waits here for a packet it expects; a loaded machine can hold a sender back for a good part of a
    // second, so the wait is generous (no test waits here to see that nothing comes).
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Udp() { ::close(fd); }
  // One datagram, or empty after the receive time-out.
  std::vector<uint8_t> receive() {
    std::vector<uint8_t> b(2048);
    ssize_t n = ::recv(fd, b.data(), b.size(), 0);
    b.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return b;
  }
  void sendTo(int toPort, const uint8_t* data, size_t size) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(toPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  int fd = -1;
  int port = 0;
  bool ok = false;
};

// Two adjacent ports (RTP and RTCP) for a probe standing in for a peer.
struct UdpPair {
  UdpPair() {
    for (int i = 0; i < 50; ++i) {
      rtp = std::make_unique<Udp>();
      if (rtp->port % 2 == 0 && rtp->port < 65534) {
        rtcp = std::make_unique<Udp>(rtp->port + 1);
        if (rtcp->ok) return;
      }
    }
    ADD_FAILURE() << "no free port pair";
  }
  std::unique_ptr<Udp> rtp, rtcp;
};

}  // namespace vetest
