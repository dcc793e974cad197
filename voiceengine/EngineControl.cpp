// The engine's control face: argument checks and state changes under the engine lock.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>

#include "platform/audio/SoundFileReader.h"
#include "voiceengine/Engine.h"

namespace ve {

namespace {

bool isPcma8000(const CodecInst& f) { return strncasecmp(f.plname, "pcma", sizeof f.plname) == 0 && f.plfreq == 8000; }

std::string codecName(const CodecInst& c) { return std::string(c.plname, strnlen(c.plname, sizeof c.plname)); }

int openUdp(const std::string& address, int port, int& boundPort) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  boundPort = ntohs(a.sin_port);
  return fd;
}

}  // namespace

std::unique_ptr<IVoiceEngine> CreateVoiceEngine(EngineOptions options) {
  return std::make_unique<Engine>(std::move(options));
}

Engine::Engine(EngineOptions options) : options_(std::move(options)) {
  if (options_.rtcpIntervalMs <= 0) options_.rtcpIntervalMs = 5000;
  if (options_.maxChannels <= 0) options_.maxChannels = 64;
}

Engine::~Engine() { Terminate(); }

void Engine::log(int level, const std::string& text) {
  if (!options_.log) return;
  try {
    options_.log(level, text);
  } catch (...) {
    // the host's log callback failed: there is nowhere left to report it
  }
}

int64_t Engine::nowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int Engine::fail(int code) {
  lastError_ = code;
  return -1;
}

Channel* Engine::channel(int ch) {
  auto it = channels_.find(ch);
  return it == channels_.end() ? nullptr : it->second.get();
}

void Engine::wakeNetwork() {
  if (wakeFd_ >= 0) {
    uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
  }
}

#define VE_LOCK_INIT        \
  platform::Lock lock(mu_); \
  if (!initialized_) return fail(kErrNotInitialized)

#define VE_CHANNEL(c, ch)            \
  Channel* c = channel(ch);          \
  if (!c) return fail(kErrNoSuchChannel)

int Engine::Init() {
  platform::Lock lock(mu_);
  if (initialized_) return 0;
  backend_ = options_.audio ? options_.audio : platform::audio::CreateBackend(platform::audio::ConfigFromEnvironment());
  if (!backend_) return fail(kErrSoundDevice);
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) return fail(kErrSocket);
  stop_ = false;
  initialized_ = true;
  audioThread_ = std::thread([this] { audioLoop(); });
  networkThread_ = std::thread([this] { networkLoop(); });
  log(5, "voice engine started with the " + backend_->kind() + " sound device");
  return 0;
}

int Engine::Terminate() {
  {
    platform::Lock lock(mu_);
    if (!initialized_) return 0;
    initialized_ = false;
    stop_ = true;
    clockCv_.notify_all();
  }
  wakeNetwork();
  if (audioThread_.joinable()) audioThread_.join();
  if (networkThread_.joinable()) networkThread_.join();
  {
    platform::Lock rlock(recordMu_);
    recordStream_ = nullptr;
    recordingCall_ = false;
  }
  platform::Lock lock(mu_);
  channels_.clear();
  closeDevices();
  backend_.reset();
  if (wakeFd_ >= 0) ::close(wakeFd_);
  wakeFd_ = -1;
  log(5, "voice engine stopped");
  return 0;
}

int Engine::GetLastError() { return lastError_; }

int Engine::SetNetworkStatus(int type) {
  VE_LOCK_INIT;
  if (type < 0 || type > 3) return fail(kErrBadArgument);
  // Broadband keeps one packet in reserve; slower links keep more.
  jitterMarginTs_ = type >= 2 ? 160 : 480;
  for (auto& [id, c] : channels_)
    if (c->jitter) c->jitter->setMargin(jitterMarginTs_);
  return 0;
}

int Engine::SetECStatus(int mode) {
  {
    VE_LOCK_INIT;
    ecOn_ = mode != 0;
  }
  rebuildProcessing();
  return 0;
}

int Engine::SetECType(int type) {
  {
    VE_LOCK_INIT;
    if (type < 0 || type > 2) return fail(kErrBadArgument);
    ecTailMs_ = 128 << type;
  }
  rebuildProcessing();
  return 0;
}

int Engine::SetAGCStatus(int on) {
  {
    VE_LOCK_INIT;
    agcOn_ = on != 0;
  }
  rebuildProcessing();
  return 0;
}

int Engine::SetNRStatus(int on) {
  {
    VE_LOCK_INIT;
    nsOn_ = on != 0;
  }
  rebuildProcessing();
  return 0;
}

int Engine::SetDTMFFeedbackStatus(int on) {
  VE_LOCK_INIT;
  dtmfFeedback_ = on != 0;
  return 0;
}

int Engine::CreateChannel() {
  VE_LOCK_INIT;
  if (static_cast<int>(channels_.size()) >= options_.maxChannels) return fail(kErrTooManyChannels);
  while (channels_.count(nextChannel_)) nextChannel_ = (nextChannel_ + 1) % 0x7FFFFFFF;
  int id = nextChannel_;
  nextChannel_ = (nextChannel_ + 1) % 0x7FFFFFFF;
  auto c = std::make_unique<Channel>(id);
  c->jitter = std::make_unique<JitterBuffer>(160, jitterMarginTs_);
  channels_[id] = std::move(c);
  return id;
}

int Engine::DeleteChannel(int ch) {
  std::unique_ptr<Channel> gone;  // closed (sockets, files) after the lock is released
  {
    VE_LOCK_INIT;
    auto it = channels_.find(ch);
    if (it == channels_.end()) return fail(kErrNoSuchChannel);
    if (it->second->sending) endSending(*it->second);
    gone = std::move(it->second);
    channels_.erase(it);
    wakeNetwork();
  }
  gone.reset();
  syncDevices();
  return 0;
}

int Engine::GetNofCodecs() {
  VE_LOCK_INIT;
  return static_cast<int>(CodecTable().size());
}

int Engine::GetCodec(int index, CodecInst& codec) {
  VE_LOCK_INIT;
  const auto& table = CodecTable();
  if (index < 0 || index >= static_cast<int>(table.size())) return fail(kErrBadArgument);
  const CodecSpec& s = table[static_cast<size_t>(index)];
  codec = CodecInst{};
  codec.pltype = s.pt;
  std::strncpy(codec.plname, s.name, sizeof codec.plname - 1);
  codec.plfreq = s.clockRate;
  codec.pacsize = s.packetSamples;
  codec.channels = 1;
  codec.rate = s.bitrate;
  return 0;
}

int Engine::SetSendCodec(int ch, const CodecInst& codec) {
  {
    VE_LOCK_INIT;
    VE_CHANNEL(c, ch);
    const CodecSpec* spec = FindCodec(codecName(codec), codec.plfreq);
    if (!spec || !spec->sendable) return fail(kErrNoSuchCodec);
    if (codec.pltype < 0 || codec.pltype > 127) return fail(kErrBadArgument);
    auto enc = MakeEncoder(*spec);
    if (!enc) return fail(kErrNoSuchCodec);
    c->encoder = std::move(enc);
    c->sendSpec = spec;
    c->sendPt = codec.pltype;
    c->sendAccum.clear();
    c->sendConvert.reset();
  }
  syncDevices();  // a wideband codec moves the mixing path to 16 kHz, the last one leaving moves it back
  return 0;
}

int Engine::SetRecPayloadType(int ch, const CodecInst& codec) {
  VE_LOCK_INIT;
  VE_CHANNEL(c, ch);
  const CodecSpec* spec = FindCodec(codecName(codec), codec.plfreq);
  if (!spec) return fail(kErrNoSuchCodec);
  if (codec.pltype < 0 || codec.pltype > 127) return fail(kErrBadArgument);
  c->rxTypes[codec.pltype] = spec;
  c->decoders.erase(codec.pltype);
  return 0;
}

void Engine::closeSockets(Channel& c) {
  if (c.rtpFd >= 0) ::close(c.rtpFd);
  if (c.rtcpFd >= 0) ::close(c.rtcpFd);
  c.rtpFd = c.rtcpFd = -1;
  c.localPort = 0;
}

bool Engine::bindChannel(Channel& c, int port) {
  closeSockets(c);
  for (int attempt = 0; attempt < (port == 0 ? 32 : 1); ++attempt) {
    int rtpPort = 0, rtcpPort = 0;
    int rtp = openUdp(options_.bindAddress, port, rtpPort);
    if (rtp < 0) continue;
    if (rtpPort >= 65535) {
      ::close(rtp);
      continue;
    }
    int rtcp = openUdp(options_.bindAddress, rtpPort + 1, rtcpPort);
    if (rtcp < 0) {
      ::close(rtp);
      continue;
    }
    c.rtpFd = rtp;
    c.rtcpFd = rtcp;
    c.localPort = rtpPort;
    return true;
  }
  return false;
}

int Engine::SetRecPort(int ch, int port, int, int, int) {
  VE_LOCK_INIT;
  VE_CHANNEL(c, ch);
  if (port < 0 || port > 65534) return fail(kErrBadArgument);
  if (!bindChannel(*c, port)) {
    log(2, "cannot bind RTP port " + std::to_string(port) + ": " + std::strerror(errno));
    return fail(kErrSocket);
  }
  wakeNetwork();
  return 0;
}

int Engine::GetRecPort(int ch) {
  VE_LOCK_INIT;
  VE_CHANNEL(c, ch);
  return c->rtpFd >= 0 ? c->localPort : fail(kErrNotReady);
}

int Engine::SetSendPort(int ch, int port, int) {
  VE_LOCK_INIT;
  VE_CHANNEL(c, ch);
  if (port <= 0 || port > 65534) return fail(kErrBadArgument);
  c->dest.sin_family = AF_INET;
  c->dest.sin_port = htons(static_cast<uint16_t>(port));
  c->haveDestPort = true;
  return 0;
}

int Engine::SetSendIP(int ch, const char* ipv4) {
  VE_LOCK_INIT;
  VE_CHANNEL(c, ch);
  in_addr a{};
  if (!ipv4 || inet_pton(AF_INET, ipv4, &a) != 1) return fail(kErrBadArgument);
  c->dest.sin_family = AF_INET;
  c->dest.sin_addr = a;
  c->haveDestIp = true;
  return 0;
}

int Engine::StartListen(int ch) {
  VE_LOCK_INIT;
  VE_CHANNEL(c, ch);
  if (c->rtpFd < 0) return fail(kErrNotReady);
  if (!c->listening) {
    c->jitter->reset();
    c->gate.reset();
    c->playoutBuf.clear();
    c->everDecoded = false;
    c->receivedWideband = false;
    c->comfortNoiseLevel = -1;
    c->listening = true;
  }
  wakeClock();
  wakeNetwork();
  return 0;
}

int Engine::StopListen(int ch) {
  VE_LOCK_INIT;
  VE_CHANNEL(c, ch);
  c->listening = false;
  std::fill(std::begin(c->rx), std::end(c->rx), int16_t{0});
  return 0;
}

int Engine::StartSend(int ch) {
  {
    VE_LOCK_INIT;
    VE_CHANNEL(c, ch);
    if (!c->encoder || !c->haveDestIp || !c->haveDestPort) return fail(kErrNotReady);
    if (c->rtpFd < 0 && !bindChannel(*c, 0)) return fail(kErrSocket);
    if (!c->sending) {
      c->sending = true;
      c->firstPacket = true;
      c->sendAccum.clear();
    }
    wakeClock();
    wakeNetwork();
  }
  syncDevices();
  return 0;
}

int Engine::StopSend(int ch) {
  {
    VE_LOCK_INIT;
    VE_CHANNEL(c, ch);
    if (c->sending) endSending(*c);
    c->sending = false;
    c->sendAccum.clear();
    c->outDigit.reset();
    c->inbandTone.stop();
  }
  syncDevices();
  return 0;
}

int Engine::StartPlayout(int ch) {
  {
    VE_LOCK_INIT;
    VE_CHANNEL(c, ch);
    if (c->playing) return fail(kErrAlreadyPlaying);
    c->playing = true;
    wakeClock();
  }
  if (syncDevices()) return 0;
  {
    platform::Lock lock(mu_);
    if (Channel* c = channel(ch)) c->playing = false;
  }
  syncDevices();
  return fail(kErrSoundDevice);
}

int Engine::StopPlayout(int ch) {
  {
    VE_LOCK_INIT;
    VE_CHANNEL(c, ch);
    c->playing = false;
  }
  syncDevices();
  return 0;
}

int Engine::EnableRTCP(int ch, int on) {
  VE_LOCK_INIT;
  VE_CHANNEL(c, ch);
  c->rtcp = on != 0;
  std::uniform_int_distribution<int> d(options_.rtcpIntervalMs / 2, options_.rtcpIntervalMs * 3 / 2);
  std::random_device rd;
  c->nextRtcpMs = nowMs() + d(rd);
  wakeNetwork();
  return 0;
}

int Engine::RTCPStat(int ch, RtcpStatistics& s) {
  VE_LOCK_INIT;
  VE_CHANNEL(c, ch);
  s = RtcpStatistics{};
  s.fractionLost = c->stats.fractionLost();
  s.cumulativeLost = c->stats.cumulativeLost();
  s.extendedMaxSeq = static_cast<int32_t>(c->stats.extendedMax());
  s.jitter = static_cast<int32_t>(c->stats.jitter());
  s.rttMs = c->rttMs;
  s.bytesSent = static_cast<int32_t>(c->octetsSent);
  s.packetsSent = static_cast<int32_t>(c->packetsSent);
  s.bytesReceived = static_cast<int32_t>(c->stats.bytes());
  s.packetsReceived = static_cast<int32_t>(c->stats.packets());
  return 0;
}

int Engine::SendDTMF(int ch, int code, int inband, int feedback, int lengthMs, int level) {
  VE_LOCK_INIT;
  VE_CHANNEL(c, ch);
  if (code < 0 || code > 15 || lengthMs < 40 || lengthMs > 5000 || level < 0 || level > 63) return fail(kErrBadArgument);
  if (!c->sending) return fail(kErrNotReady);
  if (c->outDigit || c->inbandTone.active()) return fail(kErrBusy);
  if (inband) {
    c->inbandTone.start(code, lengthMs, level);
  } else {
    auto d = std::make_unique<OutgoingDigit>();
    d->code = code;
    d->lengthTs = lengthMs * 8;
    d->volume = level;
    c->outDigit = std::move(d);
  }
  // Local feedback is quieter than what is sent.
  if (dtmfFeedback_ || feedback) localTone_.start(code, lengthMs, level + 12);
  wakeClock();
  return 0;
}

int Engine::SetDTMFPayloadType(int ch, int pt) {
  VE_LOCK_INIT;
  VE_CHANNEL(c, ch);
  if (pt < 96 || pt > 127) return fail(kErrBadArgument);
  c->dtmfPt = pt;
  return 0;
}

int Engine::PlayDTMFTone(int code, int lengthMs, int level) {
  VE_LOCK_INIT;
  if (code < 0 || code > 15 || lengthMs <= 0 || lengthMs > 10000 || level < 0 || level > 63) return fail(kErrBadArgument);
  localTone_.start(code, lengthMs, level);
  wakeClock();
  return 0;
}

void Engine::SetDTMFCallback(std::function<void(int, int, bool)> callback) {
  platform::Lock lock(callbackMu_);
  dtmfCallback_ = std::move(callback);
}

int Engine::SetSpeakerVolume(int volume) {
  VE_LOCK_INIT;
  if (volume < 0 || volume > 255) return fail(kErrBadArgument);
  speakerVolume_ = volume;
  return 0;
}

int Engine::GetSpeakerVolume() {
  VE_LOCK_INIT;
  return speakerVolume_;
}

int Engine::SetMicVolume(int volume) {
  VE_LOCK_INIT;
  if (volume < 0 || volume > 255) return fail(kErrBadArgument);
  micVolume_ = volume;
  return 0;
}

int Engine::GetMicVolume() {
  VE_LOCK_INIT;
  return micVolume_;
}

int Engine::MuteMic(int ch, int mute) {
  VE_LOCK_INIT;
  VE_CHANNEL(c, ch);
  c->muted = mute != 0;
  return 0;
}

int Engine::GetInputLevel() {
  VE_LOCK_INIT;
  return inputLevel_;
}

int Engine::GetOutputLevel(int ch) {
  VE_LOCK_INIT;
  if (ch != -1 && !channel(ch)) return fail(kErrNoSuchChannel);
  return outputLevel_;
}

int Engine::SetSoundDevices(int input, int output, int, int, int) {
  {
    VE_LOCK_INIT;
    if (input < -1 || output < -1 || input >= static_cast<int>(backend_->inputDevices().size()) ||
        output >= static_cast<int>(backend_->outputDevices().size()))
      return fail(kErrBadArgument);
    inputIndex_ = input;
    outputIndex_ = output;
  }
  syncDevices();  // open devices move over to the new choice
  return 0;
}

int Engine::CheckIfAudioIsAvailable(int input, int output) {
  std::shared_ptr<platform::audio::Backend> backend;
  bool haveIn, haveOut;
  {
    VE_LOCK_INIT;
    backend = backend_;
    haveIn = input_ != nullptr;
    haveOut = output_ != nullptr;
  }
  // Trying a device may take long: not under the engine lock.
  std::string error;
  bool inOk = haveIn || backend->openInput(input, kRate, &error) != nullptr;
  bool outOk = haveOut || backend->openOutput(output, kRate, &error) != nullptr;
  if (!inOk || !outOk) {
    log(3, "sound device not available: " + error);
    return fail(kErrSoundDevice);
  }
  return 0;
}

int Engine::AddToConference(int ch, int on, int, int) {
  VE_LOCK_INIT;
  VE_CHANNEL(c, ch);
  c->conference = on != 0;
  return 0;
}

int Engine::PlayPCMAsMicrophone(int ch, const char* file, int loop, int, int, float scale) {
  {
    VE_LOCK_INIT;
    VE_CHANNEL(c, ch);
    if (!file || !*file || !(scale >= 0.0f && scale <= 10.0f)) return fail(kErrBadArgument);
  }
  // The file is opened and read ahead outside the engine lock, then swapped in.
  std::string error;
  auto reader = platform::audio::SoundFileReader::Open(file, kRate, &error);
  int fileRate = kRate;
  if (reader && reader->fileRate() > kRate) {  // a wideband file keeps its band for a wideband call
    fileRate = kWideRate;
    reader = platform::audio::SoundFileReader::Open(file, fileRate, &error);
  }
  if (!reader) {
    log(3, error);
    return fail(kErrFile);
  }
  platform::Lock lock(mu_);
  if (!initialized_) return fail(kErrNotInitialized);
  VE_CHANNEL(c, ch);
  c->file.swap(reader);
  c->fileLoop = loop != 0;
  c->fileScale = scale;
  c->fileRate = fileRate;
  c->filePlayedSamples = 0;
  return 0;  // the reader replaced closes after the lock is released
}

int Engine::IsPlayingFileAsMicrophone(int ch) {
  platform::Lock lock(mu_);
  Channel* c = initialized_ ? channel(ch) : nullptr;
  return c && c->file ? 1 : 0;
}

int Engine::StopPlayingFileAsMicrophone(int ch) {
  std::unique_ptr<platform::audio::SoundFileReader> gone;
  {
    VE_LOCK_INIT;
    VE_CHANNEL(c, ch);
    gone = std::move(c->file);
  }
  return 0;
}

int Engine::GetPlaybackPosition(int ch) {
  VE_LOCK_INIT;
  VE_CHANNEL(c, ch);
  return static_cast<int>(c->filePlayedSamples * 1000 / c->fileRate);
}

int Engine::GetFileDuration(const char* file, int) {
  if (!file || !*file) return fail(kErrBadArgument);
  int64_t ms = platform::audio::SoundFileDurationMs(file);
  return ms < 0 ? fail(kErrFile) : static_cast<int>(std::min<int64_t>(ms, 0x7FFFFFFF));
}

int Engine::StartRecording(int ch, const char* file, const CodecInst& format) {
  {
    VE_LOCK_INIT;
    VE_CHANNEL(c, ch);
    if (!file || !*file || !isPcma8000(format)) return fail(kErrBadArgument);
  }
  // Files are opened and closed outside the engine lock; only the handle is swapped under it.
  std::FILE* f = std::fopen(file, "wb");
  if (!f) return fail(kErrFile);
  std::FILE* old = nullptr;
  {
    platform::Lock lock(mu_);
    Channel* c = initialized_ ? channel(ch) : nullptr;
    if (c) {
      old = c->record;
      c->record = f;
      f = nullptr;
      wakeClock();
    }
  }
  if (old) std::fclose(old);
  if (f) {
    std::fclose(f);
    return fail(kErrNoSuchChannel);
  }
  return 0;
}

int Engine::StopRecording(int ch) {
  std::FILE* old = nullptr;
  {
    VE_LOCK_INIT;
    VE_CHANNEL(c, ch);
    old = c->record;
    c->record = nullptr;
  }
  if (old && std::fclose(old) != 0) return fail(kErrFile);
  return 0;
}

int Engine::StartRecordingCall(OutStream* stream, const CodecInst& format) {
  {
    VE_LOCK_INIT;
    if (!stream || !isPcma8000(format)) return fail(kErrBadArgument);
  }
  {
    platform::Lock rlock(recordMu_);
    recordStream_ = stream;
    recordingCall_ = true;
  }
  // The clock checks what it needs under the engine lock: taking it here means it either sees the
  // recording or is already waiting for this notice.
  platform::Lock lock(mu_);
  wakeClock();
  return 0;
}

int Engine::StopRecordingCall() {
  recordingCall_ = false;
  // From inside the stream's Write the audio thread already holds the recording lock.
  if (std::this_thread::get_id() == audioThread_.get_id()) {
    recordMu_.assertHeld();
    recordStream_ = nullptr;
    return 0;
  }
  platform::Lock rlock(recordMu_);
  recordStream_ = nullptr;
  return 0;
}

// Devices open when audio first flows and close when no channel sends or plays. A device may take
// long to open: that happens outside the engine lock, the tick going on with the streams it has
// until the new ones are swapped in. A change of the mixing rate reopens them at the new rate.
bool Engine::syncDevices() {
  std::lock_guard<std::mutex> serial(deviceMu_);
  std::shared_ptr<platform::audio::Backend> backend;
  bool needed = false, openIn = false, openOut = false, rateChanged = false, rebuild = false;
  int inIndex = -1, outIndex = -1, rate = kRate;
  std::unique_ptr<platform::audio::InputStream> oldIn;
  std::unique_ptr<platform::audio::OutputStream> oldOut;
  {
    platform::Lock lock(mu_);
    if (!initialized_) return false;
    for (auto& [id, c] : channels_) needed = needed || c->sending || c->playing;
    rate = wantedRate();
    rateChanged = rate != rate_;
    rebuild = rateChanged && processing_;
    if (!needed) {
      oldIn = std::move(input_);
      oldOut = std::move(output_);
      if (rateChanged) applyRate(rate);
    }
    backend = backend_;
    inIndex = inputIndex_;
    outIndex = outputIndex_;
    openIn = needed && (!input_ || openInputIndex_ != inIndex || rateChanged);
    openOut = needed && (!output_ || openOutputIndex_ != outIndex || rateChanged);
  }
  if (!needed) {  // the old streams close here, outside the lock
    if (rebuild) rebuildProcessing();
    return false;
  }
  std::string error;
  std::unique_ptr<platform::audio::InputStream> in;
  std::unique_ptr<platform::audio::OutputStream> out;
  if (openOut && !(out = backend->openOutput(outIndex, rate, &error))) log(2, "cannot open the speaker: " + error);
  if (openIn && !(in = backend->openInput(inIndex, rate, &error))) log(2, "cannot open the microphone: " + error);
  bool haveOutput = false;
  {
    platform::Lock lock(mu_);
    if (!initialized_) return false;  // terminated meanwhile: what was opened closes on the way out
    // A stream that was to be replaced goes even when its successor failed to open: it is on the
    // wrong device or at the wrong rate.
    if (openIn) {
      oldIn = std::move(input_);
      input_ = std::move(in);
      openInputIndex_ = inIndex;
    }
    if (openOut) {
      oldOut = std::move(output_);
      output_ = std::move(out);
      openOutputIndex_ = outIndex;
    }
    if (rate != rate_) applyRate(rate);
    haveOutput = output_ != nullptr;
  }
  // The streams replaced close after this lock is released (declared before it).
  if (rebuild) rebuildProcessing();
  return haveOutput;
}

int Engine::wantedRate() const {
  for (const auto& [id, c] : channels_)
    if ((c->sendSpec && c->sendSpec->wideband()) || (c->listening && c->receivedWideband)) return kWideRate;
  return kRate;
}

void Engine::applyRate(int rate) {
  rate_ = rate;
  // Audio queued at the old rate cannot be played at the new one: the switch happens as a call
  // sets its codec, before there is much to lose.
  for (auto& [id, c] : channels_) {
    c->playoutBuf.clear();
    std::fill(std::begin(c->rx), std::end(c->rx), int16_t{0});
  }
  for (auto& frame : speakerHistory_) std::fill(std::begin(frame), std::end(frame), int16_t{0});
  callRecordConvert_.reset();
}

void Engine::rebuildProcessing() {
  bool ec, ns, agc;
  int tail, rate;
  uint64_t generation;
  {
    platform::Lock lock(mu_);
    ec = ecOn_;
    ns = nsOn_;
    agc = agcOn_;
    tail = ecTailMs_;
    rate = rate_;
    generation = ++processingGeneration_;
  }
  std::unique_ptr<AudioProcessing> fresh;
  if (ec || ns || agc) {
    fresh = std::make_unique<AudioProcessing>(rate);
    fresh->configure(ec, tail, ns, agc);
  }
  platform::Lock lock(mu_);
  // A later call may have built its own meanwhile: the newest settings win.
  if (generation == processingGeneration_) processing_.swap(fresh);
  // What `fresh` holds now is freed after the lock is released (declared before it).
}

void Engine::closeDevices() {
  input_.reset();
  output_.reset();
}

}  // namespace ve
