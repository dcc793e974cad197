// The engine's control face: argument checks and state changes under the engine lock.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

#include "platform/audio/SoundFileReader.h"
#include "voiceengine/Engine.h"

namespace ve {

namespace {

// The comparison stops at the size of the name field, so a name that fills it without a terminator
// is not read past its end. Case is ignored: "PCMA" and "pcma" both pass, but only at a clock rate
// of 8000.
bool isPcma8000(const CodecInst& f) { return strncasecmp(f.plname, "pcma", sizeof f.plname) == 0 && f.plfreq == 8000; }

// The name ends at its terminator or at the end of the field, whichever comes first, so an
// unterminated field still gives a bounded string.
std::string codecName(const CodecInst& c) { return std::string(c.plname, strnlen(c.plname, sizeof c.plname)); }

// Returns a bound, non-blocking UDP socket that the caller must close, or -1 with nothing left
// open. The address must be a numeric IPv4 one, as no name lookup is made. boundPort is written on
// success only.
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
  // With port 0 the kernel chooses the port at bind, and reading the address back is the way to
  // learn which. For a fixed port this gives the same number again.
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  boundPort = ntohs(a.sin_port);
  // The kernel stamps each packet with its arrival: a packet read a while after it came keeps its own time.
  const int on = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  return fd;
}

}  // namespace

std::unique_ptr<VoiceEngine> VoiceEngine::create(EngineOptions options) {
  return std::make_unique<Engine>(std::move(options));
}

Engine::Engine(EngineOptions options) : options_(std::move(options)) {
  // Zero or a negative number counts as not set: the RTCP interval becomes 5000 ms and the channel
  // limit 64. enableRtcp divides the interval into a random range and relies on it being positive.
  if (options_.rtcpIntervalMs <= 0) options_.rtcpIntervalMs = 5000;
  if (options_.maxChannels <= 0) options_.maxChannels = 64;
}

// Both threads run on this object, so they must be joined before its members go. After an explicit
// terminate() this call finds initialized_ false and returns at once.
Engine::~Engine() { terminate(); }

// Some callers hold the engine lock while they log, setReceivePort for one, so the host's callback
// may run with that lock held. What it throws stops here: out of a thread's function it would end
// the process.
void Engine::log(int level, const std::string& text) {
  if (!options_.log) return;
  try {
    options_.log(level, text);
  } catch (...) {
    // the host's log callback failed: there is nowhere left to report it
  }
}

// Milliseconds of the steady clock, which does not jump when the system time is set. They are good
// for intervals and deadlines, not for a time of day.
int64_t Engine::nowMs() const { return steadyUs() / 1000; }

int64_t Engine::steadyUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Returning -1 from here lets a caller refuse in one statement, "return fail(code)". The methods
// below do not reset lastError_ when they succeed, so read it only after a call has failed.
int Engine::fail(int code) {
  lastError_ = code;
  return -1;
}

// The pointer is borrowed from the table and holds only while the caller keeps mu_: deleteChannel
// may free the channel as soon as the lock is released. Methods that let go of the lock halfway
// look the channel up again.
Channel* Engine::channel(int ch) {
  auto it = channels_.find(ch);
  return it == channels_.end() ? nullptr : it->second.get();
}

void Engine::wakeNetwork() {
  if (wakeFd_ >= 0) {
    // An eventfd takes exactly eight bytes and adds them to its counter, so several wakes before
    // the next read merge into one. The descriptor is non-blocking: a write fails only when the
    // counter is full, and then it is readable anyway.
    uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
  }
}

// A second call while the engine runs returns 0 and changes nothing. On failure initialized_ stays
// false and no thread has started, so init may be called again.
int Engine::init() {
  platform::Lock lock(mu_);
  if (initialized_) return 0;
  backend_ = options_.audio ? options_.audio : platform::audio::CreateBackend(platform::audio::ConfigFromEnvironment());
  if (!backend_) return fail(kErrSoundDevice);
  // The null and file devices have no room with a speaker and a microphone in it;
  // rebuildProcessing builds no echo, noise or gain processing for them.
  soundCard_ = backend_->kind() != "null" && backend_->kind() != "file";
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) return fail(kErrSocket);
  // The flags are set before the threads start. mu_ is still held here, so a thread that takes it
  // first waits until init has finished.
  stop_ = false;
  initialized_ = true;
  audioThread_ = std::thread([this] { audioLoop(); });
  networkThread_ = std::thread([this] { networkLoop(); });
  log(5, "voice engine started with the " + backend_->kind() + " sound device");
  return 0;
}

// Stops in a fixed order: refuse new calls, join the threads, drop the recording, then take the
// channels and streams apart. Each step relies on the one before having ended the users of what it
// frees. A call on a stopped engine returns 0.
int Engine::terminate() {
  {
    platform::Lock lock(mu_);
    if (!initialized_) return 0;
    // From here on the control methods that check this flag answer kErrNotInitialized, and
    // syncDevices gives up instead of swapping in new streams.
    initialized_ = false;
    stop_ = true;
    clockCv_.notify_all();
  }
  wakeNetwork();
  // Joined with mu_ released: a thread that needs the lock to finish its round could otherwise not
  // end, and the join would wait for ever.
  if (audioThread_.joinable()) audioThread_.join();
  if (networkThread_.joinable()) networkThread_.join();
  {
    // The stream belongs to the host and is just forgotten here, not closed. Taking recordMu_
    // waits for a Write still under way.
    platform::Lock rlock(recordMu_);
    recordStream_ = nullptr;
    recordingCall_ = false;
    clearRecordingQueue();
  }
  // These locals outlive the locked block below, which moves the members into them, so that
  // closing can happen after the lock is released.
  std::unique_ptr<platform::audio::InputStream> in;
  std::unique_ptr<platform::audio::OutputStream> out;
  std::shared_ptr<platform::audio::Backend> backend;
  {
    platform::Lock lock(mu_);
    channels_.clear();
    cardDriving_ = false;
    in = std::move(input_);
    out = std::move(output_);
    backend = std::move(backend_);
    // The descriptor closes after the network thread has been joined, so nobody is left waiting on
    // a number the system may hand out again.
    if (wakeFd_ >= 0) ::close(wakeFd_);
    wakeFd_ = -1;
  }
  // The streams close outside the lock: a card's period may be waiting for it, and the stream's close waits for
  // that period to end.
  in.reset();
  // The backend is released last, after both streams it opened.
  out.reset();
  backend.reset();
  log(5, "voice engine stopped");
  return 0;
}

int Engine::lastError() const { return lastError_; }

int Engine::setNetworkType(int type) {
  platform::Lock lock(mu_);
  if (!initialized_) return fail(kErrNotInitialized);
  if (type < 0 || type > 3) return fail(kErrBadArgument);
  // Broadband keeps one packet in reserve; slower links keep more.
  jitterMarginTs_ = type >= 2 ? 160 : 480;
  for (auto& [id, c] : channels_)
    if (c->jitter) c->jitter->setMargin(jitterMarginTs_);
  return 0;
}

// The flag is stored under the lock, but the processing is rebuilt after it is released, because
// rebuildProcessing takes mu_ itself. The echo tail, gain and noise setters below follow the same
// pattern.
int Engine::setEchoCancellation(bool on) {
  {
    platform::Lock lock(mu_);
    if (!initialized_) return fail(kErrNotInitialized);
    ecOn_ = on;
  }
  rebuildProcessing();
  return 0;
}

int Engine::setEchoTail(int size) {
  {
    platform::Lock lock(mu_);
    if (!initialized_) return fail(kErrNotInitialized);
    if (size < 0 || size > 2) return fail(kErrBadArgument);
    // Each size doubles the tail: 0 gives 128 ms, 1 gives 256 ms and 2 gives 512 ms.
    ecTailMs_ = 128 << size;
  }
  rebuildProcessing();
  return 0;
}

int Engine::setGainControl(bool on) {
  {
    platform::Lock lock(mu_);
    if (!initialized_) return fail(kErrNotInitialized);
    agcOn_ = on;
  }
  rebuildProcessing();
  return 0;
}

int Engine::setNoiseSuppression(bool on) {
  {
    platform::Lock lock(mu_);
    if (!initialized_) return fail(kErrNotInitialized);
    nsOn_ = on;
  }
  rebuildProcessing();
  return 0;
}

int Engine::setDtmfFeedback(bool on) {
  platform::Lock lock(mu_);
  if (!initialized_) return fail(kErrNotInitialized);
  // Read when a digit starts, so a digit already under way keeps the feedback it began with.
  dtmfFeedback_ = on;
  return 0;
}

// Returns the new channel's number, zero or above, or -1. Numbers go upwards and a deleted one is
// not handed out again until the counter has come round, so a stale number tends to fail instead
// of hitting another call.
int Engine::createChannel() {
  platform::Lock lock(mu_);
  if (!initialized_) return fail(kErrNotInitialized);
  if (static_cast<int>(channels_.size()) >= options_.maxChannels) return fail(kErrTooManyChannels);
  while (channels_.count(nextChannel_)) nextChannel_ = (nextChannel_ + 1) % 0x7FFFFFFF;
  int id = nextChannel_;
  // The counter goes from 0x7FFFFFFE back to 0, so it stays clear of the negative values used for
  // errors.
  nextChannel_ = (nextChannel_ + 1) % 0x7FFFFFFF;
  auto c = std::make_unique<Channel>(id);
  // The buffer starts with the margin of the present network type; later changes reach it through
  // setNetworkType.
  c->jitter = std::make_unique<JitterBuffer>(160, jitterMarginTs_);
  channels_[id] = std::move(c);
  return id;
}

int Engine::deleteChannel(int ch) {
  std::unique_ptr<Channel> gone;  // closed (sockets, files) after the lock is released
  {
    platform::Lock lock(mu_);
    if (!initialized_) return fail(kErrNotInitialized);
    auto it = channels_.find(ch);
    if (it == channels_.end()) return fail(kErrNoSuchChannel);
    // Done while the channel is still in the table and its sockets are open.
    if (it->second->sending) endSending(*it->second);
    // Moved out before the erase, which then destroys an empty slot and not the channel itself,
    // with its sockets and files, under the lock.
    gone = std::move(it->second);
    channels_.erase(it);
    wakeNetwork();
  }
  gone.reset();
  // If this was the last channel that sent or played, the devices close here.
  syncDevices();
  return 0;
}

int Engine::codecCount() {
  platform::Lock lock(mu_);
  if (!initialized_) return fail(kErrNotInitialized);
  return static_cast<int>(CodecTable().size());
}

int Engine::codec(int index, CodecInst& codec) {
  platform::Lock lock(mu_);
  if (!initialized_) return fail(kErrNotInitialized);
  const auto& table = CodecTable();
  if (index < 0 || index >= static_cast<int>(table.size())) return fail(kErrBadArgument);
  const CodecSpec& s = table[static_cast<size_t>(index)];
  // Clearing the whole struct first is what terminates the name: strncpy copies at most one byte
  // less than the field, and the last byte stays 0.
  codec = CodecInst{};
  codec.pltype = s.pt;
  std::strncpy(codec.plname, s.name, sizeof codec.plname - 1);
  codec.plfreq = s.clockRate;
  codec.pacsize = s.packetSamples;
  codec.channels = 1;
  codec.rate = s.bitrate;
  return 0;
}

int Engine::setSendCodec(int ch, const CodecInst& codec) {
  // A codec's library loads here, before the lock the audio clock waits for.
  if (const CodecSpec* wanted = FindCodec(codecName(codec), codec.plfreq)) LoadCodecLibrary(*wanted);
  {
    platform::Lock lock(mu_);
    if (!initialized_) return fail(kErrNotInitialized);
    Channel* c = channel(ch);
    if (!c) return fail(kErrNoSuchChannel);
    // The lookup is repeated because the one above only served to load the library; this one
    // decides. A codec may be known and still not be sendable, in which case it can be used for
    // receiving alone.
    const CodecSpec* spec = FindCodec(codecName(codec), codec.plfreq);
    if (!spec || !spec->sendable) return fail(kErrNoSuchCodec);
    if (codec.pltype < 0 || codec.pltype > 127) return fail(kErrBadArgument);
    // The encoder is made before anything on the channel changes, so a failure leaves the previous
    // codec in place and working.
    auto enc = MakeEncoder(*spec);
    if (!enc) return fail(kErrNoSuchCodec);
    c->encoder = std::move(enc);
    c->sendSpec = spec;
    // The payload type is the caller's, not the table's: the number that goes out may differ from
    // the usual one for the codec.
    c->sendPt = codec.pltype;
    // Samples gathered for the previous codec may be at another rate or part of another packet
    // size, so they are dropped.
    c->sendAccum.clear();
    c->sendConvert.reset();
  }
  syncDevices();  // a wideband codec moves the mixing path to 16 kHz, the last one leaving moves it back
  return 0;
}

// Maps a payload type to a codec for incoming packets. Unlike setSendCodec it does not look at the
// devices: wantedRate counts a receiving channel by the wideband audio that has come, not by what
// it could decode.
int Engine::setReceiveCodec(int ch, const CodecInst& codec) {
  if (const CodecSpec* wanted = FindCodec(codecName(codec), codec.plfreq)) LoadCodecLibrary(*wanted);
  platform::Lock lock(mu_);
  if (!initialized_) return fail(kErrNotInitialized);
  Channel* c = channel(ch);
  if (!c) return fail(kErrNoSuchChannel);
  const CodecSpec* spec = FindCodec(codecName(codec), codec.plfreq);
  if (!spec) return fail(kErrNoSuchCodec);
  if (codec.pltype < 0 || codec.pltype > 127) return fail(kErrBadArgument);
  c->rxTypes[codec.pltype] = spec;
  // A decoder already made for this number belongs to the codec it stood for before.
  c->decoders.erase(codec.pltype);
  return 0;
}

// Setting both descriptors to -1 makes a repeated call harmless and tells the other methods that
// the channel has no sockets.
void Engine::closeSockets(Channel& c) {
  if (c.rtpFd >= 0) ::close(c.rtpFd);
  if (c.rtcpFd >= 0) ::close(c.rtcpFd);
  c.rtpFd = c.rtcpFd = -1;
  c.localPort = 0;
}

// RTP gets a port and RTCP the next one up. With port 0 the kernel picks the first: if it gives
// 40000 and 40001 is taken, both are given up and another pair is tried, up to 32 times. A fixed
// port gets one try.
bool Engine::bindChannel(Channel& c, int port) {
  // The old pair closes first, so binding the same port again does not collide with itself. After
  // a failure the channel is therefore left without sockets.
  closeSockets(c);
  int why = 0;  // the last failure's errno, for the caller's log
  for (int attempt = 0; attempt < (port == 0 ? 32 : 1); ++attempt) {
    int rtpPort = 0, rtcpPort = 0;
    int rtp = openUdp(options_.bindAddress, port, rtpPort);
    if (rtp < 0) {
      why = errno;
      continue;
    }
    // Port 65535 has no port above it for RTCP.
    if (rtpPort >= 65535) {
      ::close(rtp);
      continue;
    }
    int rtcp = openUdp(options_.bindAddress, rtpPort + 1, rtcpPort);
    if (rtcp < 0) {
      why = errno;
      ::close(rtp);
      continue;
    }
    c.rtpFd = rtp;
    c.rtcpFd = rtcp;
    c.localPort = rtpPort;
    return true;
  }
  // The closes and later attempts may have changed errno, so the reason of the last failed open is
  // put back for setReceivePort to log.
  errno = why;
  return false;
}

int Engine::setReceivePort(int ch, int port) {
  platform::Lock lock(mu_);
  if (!initialized_) return fail(kErrNotInitialized);
  Channel* c = channel(ch);
  if (!c) return fail(kErrNoSuchChannel);
  // The limit is 65534 and not 65535 because RTCP takes the port above. Port 0 is allowed and asks
  // for any free pair.
  if (port < 0 || port > 65534) return fail(kErrBadArgument);
  if (!bindChannel(*c, port)) {
    log(2, "cannot bind RTP port " + std::to_string(port) + ": " + std::strerror(errno));
    return fail(kErrSocket);
  }
  wakeNetwork();
  return 0;
}

int Engine::receivePort(int ch) {
  platform::Lock lock(mu_);
  if (!initialized_) return fail(kErrNotInitialized);
  Channel* c = channel(ch);
  if (!c) return fail(kErrNoSuchChannel);
  // Gives the port really bound, which is how the host learns the kernel's choice after
  // setReceivePort with 0 or after startSending bound a pair by itself.
  return c->rtpFd >= 0 ? c->localPort : fail(kErrNotReady);
}

int Engine::setSendPort(int ch, int port) {
  platform::Lock lock(mu_);
  if (!initialized_) return fail(kErrNotInitialized);
  Channel* c = channel(ch);
  if (!c) return fail(kErrNoSuchChannel);
  if (port <= 0 || port > 65534) return fail(kErrBadArgument);
  c->dest.sin_family = AF_INET;
  c->dest.sin_port = htons(static_cast<uint16_t>(port));
  // Port and address arrive by separate calls in either order; startSending refuses until both
  // flags are set.
  c->haveDestPort = true;
  return 0;
}

int Engine::setSendAddress(int ch, const std::string& ipv4) {
  platform::Lock lock(mu_);
  if (!initialized_) return fail(kErrNotInitialized);
  Channel* c = channel(ch);
  if (!c) return fail(kErrNoSuchChannel);
  in_addr a{};
  // Parsed into a local first, so a malformed address leaves the present destination as it was.
  if (inet_pton(AF_INET, ipv4.c_str(), &a) != 1) return fail(kErrBadArgument);
  c->dest.sin_family = AF_INET;
  c->dest.sin_addr = a;
  c->haveDestIp = true;
  c->gate.expect(a.s_addr);
  return 0;
}

int Engine::startListening(int ch) {
  platform::Lock lock(mu_);
  if (!initialized_) return fail(kErrNotInitialized);
  Channel* c = channel(ch);
  if (!c) return fail(kErrNoSuchChannel);
  if (c->rtpFd < 0) return fail(kErrNotReady);
  // The receive state is cleared only on the change from not listening to listening. A repeated
  // call does not throw away audio that is already buffered.
  if (!c->listening) {
    c->jitter->reset();
    c->gate.reset();
    c->playoutBuf.clear();
    c->everDecoded = false;
    c->haveDecodedTs = false;
    c->unplayed.clear();
    c->receivedWideband = false;
    c->comfortNoiseLevel = -1;
    c->listening = true;
  }
  wakeClock();
  wakeNetwork();
  return 0;
}

int Engine::stopListening(int ch) {
  platform::Lock lock(mu_);
  if (!initialized_) return fail(kErrNotInitialized);
  Channel* c = channel(ch);
  if (!c) return fail(kErrNoSuchChannel);
  c->listening = false;
  // Without this the last received frame would stay in the channel after it stopped listening.
  std::fill(std::begin(c->rx), std::end(c->rx), int16_t{0});
  wakeNetwork();  // the network thread takes the socket back from the clock and drops what comes
  return 0;
}

// Needs an encoder, an address and a port to send to. A missing microphone is logged by
// syncDevices but does not make this call fail, unlike a missing speaker in startPlayout.
int Engine::startSending(int ch) {
  {
    platform::Lock lock(mu_);
    if (!initialized_) return fail(kErrNotInitialized);
    Channel* c = channel(ch);
    if (!c) return fail(kErrNoSuchChannel);
    if (!c->encoder || !c->haveDestIp || !c->haveDestPort) return fail(kErrNotReady);
    // A channel that was never given a receive port gets a free pair here, since the same socket
    // sends.
    if (c->rtpFd < 0 && !bindChannel(*c, 0)) return fail(kErrSocket);
    // A call on a channel already sending leaves its gathered samples and its first-packet mark
    // alone.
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

int Engine::stopSending(int ch) {
  {
    platform::Lock lock(mu_);
    if (!initialized_) return fail(kErrNotInitialized);
    Channel* c = channel(ch);
    if (!c) return fail(kErrNoSuchChannel);
    // Runs first, while the digit and the gathered samples cleared below are still there.
    if (c->sending) endSending(*c);
    c->sending = false;
    c->sendAccum.clear();
    c->outDigit.reset();
    c->inbandTone.stop();
    // Digits still waiting are dropped along with the pause, so the next startSending begins with
    // none left over.
    c->pendingDigits.clear();
    c->digitPauseMs = 0;
  }
  syncDevices();
  return 0;
}

int Engine::startPlayout(int ch) {
  {
    platform::Lock lock(mu_);
    if (!initialized_) return fail(kErrNotInitialized);
    Channel* c = channel(ch);
    if (!c) return fail(kErrNoSuchChannel);
    // Starting twice is an error here, where startListening and startSending accept it.
    if (c->playing) return fail(kErrAlreadyPlaying);
    // Set before syncDevices, which opens devices only if it finds a channel that sends or plays.
    c->playing = true;
    wakeClock();
  }
  if (syncDevices()) return 0;
  {
    // The speaker did not open, so the mark is taken back. The channel is looked up again because
    // it may have been deleted while the device was being tried. The second syncDevices then
    // closes a microphone opened for this channel alone.
    platform::Lock lock(mu_);
    if (Channel* c = channel(ch)) c->playing = false;
  }
  syncDevices();
  return fail(kErrSoundDevice);
}

int Engine::stopPlayout(int ch) {
  {
    platform::Lock lock(mu_);
    if (!initialized_) return fail(kErrNotInitialized);
    Channel* c = channel(ch);
    if (!c) return fail(kErrNoSuchChannel);
    c->playing = false;
  }
  syncDevices();
  return 0;
}

int Engine::enableRtcp(int ch, bool on) {
  platform::Lock lock(mu_);
  if (!initialized_) return fail(kErrNotInitialized);
  Channel* c = channel(ch);
  if (!c) return fail(kErrNoSuchChannel);
  c->rtcp = on;
  // The first report falls at random between half and one and a half intervals: for 5000 ms,
  // between 2500 and 7500 ms from now. Channels switched on together thus do not report together.
  std::uniform_int_distribution<int> d(options_.rtcpIntervalMs / 2, options_.rtcpIntervalMs * 3 / 2);
  std::random_device rd;
  c->nextRtcpMs = nowMs() + d(rd);
  wakeNetwork();
  return 0;
}

int Engine::rtcpStatistics(int ch, RtcpStatistics& s) {
  platform::Lock lock(mu_);
  if (!initialized_) return fail(kErrNotInitialized);
  Channel* c = channel(ch);
  if (!c) return fail(kErrNoSuchChannel);
  // All values are read under one hold of the lock, so they belong to the same moment.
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

// Codes 0 to 15 are the sixteen DTMF keys. A digit lasts 40 to 5000 ms, and the channel must be
// sending. Success means the digit has started or is queued, not that it has been sent.
int Engine::sendDtmf(int ch, int code, bool inband, bool feedback, int lengthMs, int level) {
  platform::Lock lock(mu_);
  if (!initialized_) return fail(kErrNotInitialized);
  Channel* c = channel(ch);
  if (!c) return fail(kErrNoSuchChannel);
  if (code < 0 || code > 15 || lengthMs < 40 || lengthMs > 5000 || level < 0 || level > 63) return fail(kErrBadArgument);
  if (!c->sending) return fail(kErrNotReady);
  const PendingDigit digit{code, inband, feedback, lengthMs, level};
  // A digit under way (or the pause after it) is never cut: the new one waits its turn, whole.
  if (c->outDigit || c->inbandTone.active() || c->digitPauseMs > 0 || !c->pendingDigits.empty()) {
    // The limit counts waiting digits, without the one under way. A full queue refuses the new
    // digit and keeps the old ones.
    if (c->pendingDigits.size() >= kMaxPendingDigits) return fail(kErrBusy);
    c->pendingDigits.push_back(digit);
  } else {
    startDigit(*c, digit);
  }
  wakeClock();
  return 0;
}

// Starts a digit either as a tone mixed into the audio or as an event sent beside it. A higher
// level is a quieter tone: a digit sent at level 10 is heard locally at 22.
void Engine::startDigit(Channel& c, const PendingDigit& d) {
  if (d.inband) {
    c.inbandTone.start(d.code, d.lengthMs, d.level);
  } else {
    auto digit = std::make_unique<OutgoingDigit>();
    digit->code = d.code;
    // Timestamps run at 8 per millisecond, so a digit of 100 ms lasts 800.
    digit->lengthTs = d.lengthMs * 8;
    digit->volume = d.level;
    c.outDigit = std::move(digit);
  }
  // Set now, but nextDigit does not count it down until the digit has ended.
  c.digitPauseMs = kDigitGapMs;
  // Local feedback is quieter than what is sent.
  if (dtmfFeedback_ || d.feedback) localTone_.start(d.code, d.lengthMs, d.level + 12);
}

// Meant to be called once per tick with the tick's length. At most one thing happens in a call:
// the pause shrinks or the next digit starts.
void Engine::nextDigit(Channel& c, int tickMs) {
  if (c.outDigit || c.inbandTone.active()) return;  // the pause counts from the digit's end
  if (c.digitPauseMs > 0) {
    // A pause of 50 ms at 20 ms ticks goes 50, 30, 10, 0; the next digit starts on the tick after
    // that. The max keeps a pause that is no multiple of the tick from going negative.
    c.digitPauseMs = std::max(0, c.digitPauseMs - tickMs);
    return;
  }
  if (c.pendingDigits.empty()) return;
  // Copied, because pop_front destroys the element a reference would point to.
  const PendingDigit next = c.pendingDigits.front();
  c.pendingDigits.pop_front();
  startDigit(c, next);
}

int Engine::setDtmfPayloadType(int ch, int payloadType) {
  platform::Lock lock(mu_);
  if (!initialized_) return fail(kErrNotInitialized);
  Channel* c = channel(ch);
  if (!c) return fail(kErrNoSuchChannel);
  // 96 to 127 is the range RTP leaves for payload types agreed per call.
  if (payloadType < 96 || payloadType > 127) return fail(kErrBadArgument);
  c->dtmfPt = payloadType;
  return 0;
}

int Engine::playDtmfTone(int code, int lengthMs, int level) {
  platform::Lock lock(mu_);
  if (!initialized_) return fail(kErrNotInitialized);
  if (code < 0 || code > 15 || lengthMs <= 0 || lengthMs > 10000 || level < 0 || level > 63) return fail(kErrBadArgument);
  // The same local tone player serves the feedback of sent digits in startDigit. Nothing goes out
  // to a channel.
  localTone_.start(code, lengthMs, level);
  wakeClock();
  return 0;
}

void Engine::setDtmfCallback(std::function<void(int, int, bool)> callback) {
  // The callback has a lock of its own, so it can be set before init and without waiting for the
  // engine lock.
  platform::Lock lock(callbackMu_);
  dtmfCallback_ = std::move(callback);
}

int Engine::setSpeakerVolume(int volume) {
  platform::Lock lock(mu_);
  if (!initialized_) return fail(kErrNotInitialized);
  if (volume < 0 || volume > 255) return fail(kErrBadArgument);
  // Only the number is stored; no device is touched, so it may be set before a speaker is open.
  // The microphone volume works the same way.
  speakerVolume_ = volume;
  return 0;
}

int Engine::speakerVolume() {
  platform::Lock lock(mu_);
  if (!initialized_) return fail(kErrNotInitialized);
  return speakerVolume_;
}

int Engine::setMicVolume(int volume) {
  platform::Lock lock(mu_);
  if (!initialized_) return fail(kErrNotInitialized);
  if (volume < 0 || volume > 255) return fail(kErrBadArgument);
  micVolume_ = volume;
  return 0;
}

int Engine::micVolume() {
  platform::Lock lock(mu_);
  if (!initialized_) return fail(kErrNotInitialized);
  return micVolume_;
}

int Engine::setMicMuted(int ch, bool muted) {
  platform::Lock lock(mu_);
  if (!initialized_) return fail(kErrNotInitialized);
  Channel* c = channel(ch);
  if (!c) return fail(kErrNoSuchChannel);
  c->muted = muted;
  return 0;
}

int Engine::inputLevel() {
  platform::Lock lock(mu_);
  if (!initialized_) return fail(kErrNotInitialized);
  return inputLevel_;
}

// The channel is merely checked to exist, and -1 skips the check. The level returned is one for
// the whole engine, whichever channel is named.
int Engine::outputLevel(int ch) {
  platform::Lock lock(mu_);
  if (!initialized_) return fail(kErrNotInitialized);
  if (ch != -1 && !channel(ch)) return fail(kErrNoSuchChannel);
  return outputLevel_;
}

int Engine::setSoundDevices(int input, int output) {
  {
    platform::Lock lock(mu_);
    if (!initialized_) return fail(kErrNotInitialized);
    // The indexes are checked against the lists as they are now; -1 is accepted too and handed to
    // the backend as it is.
    if (input < -1 || output < -1 || input >= static_cast<int>(backend_->inputDevices().size()) ||
        output >= static_cast<int>(backend_->outputDevices().size()))
      return fail(kErrBadArgument);
    inputIndex_ = input;
    outputIndex_ = output;
  }
  syncDevices();  // open devices move over to the new choice
  return 0;
}

int Engine::checkSoundDevices(int input, int output) {
  std::shared_ptr<platform::audio::Backend> backend;
  bool haveIn, haveOut;
  {
    platform::Lock lock(mu_);
    if (!initialized_) return fail(kErrNotInitialized);
    // A share of the backend keeps it alive if terminate runs while the devices are being tried.
    backend = backend_;
    haveIn = input_ != nullptr;
    haveOut = output_ != nullptr;
  }
  // Trying a device may take long: not under the engine lock.
  std::string error;
  // A stream already open counts as proof and is not opened a second time. Otherwise the trial
  // stream closes at the end of the statement. The speaker is tried even when the microphone
  // failed.
  bool inOk = haveIn || backend->openInput(input, kRate, &error) != nullptr;
  bool outOk = haveOut || backend->openOutput(output, kRate, &error) != nullptr;
  if (!inOk || !outOk) {
    log(3, "sound device not available: " + error);
    return fail(kErrSoundDevice);
  }
  return 0;
}

int Engine::setInConference(int ch, bool on) {
  platform::Lock lock(mu_);
  if (!initialized_) return fail(kErrNotInitialized);
  Channel* c = channel(ch);
  if (!c) return fail(kErrNoSuchChannel);
  c->conference = on;
  return 0;
}

int Engine::playFileAsMicrophone(int ch, const std::string& file, bool loop, float scale) {
  {
    platform::Lock lock(mu_);
    if (!initialized_) return fail(kErrNotInitialized);
    Channel* c = channel(ch);
    if (!c) return fail(kErrNoSuchChannel);
    // Written as the negation of a range test so that a scale that is not a number is refused as
    // well.
    if (file.empty() || !(scale >= 0.0f && scale <= 10.0f)) return fail(kErrBadArgument);
  }
  // The file is opened and read ahead outside the engine lock, then swapped in.
  std::string error;
  // Opened at the narrow rate first, since the file's own rate is known only once it is open. A
  // file above that rate is opened again at the wide one.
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
  // Everything is checked again: the engine may have stopped or the channel gone while the file
  // was being read.
  if (!initialized_) return fail(kErrNotInitialized);
  Channel* c = channel(ch);
  if (!c) return fail(kErrNoSuchChannel);
  c->file.swap(reader);
  c->fileLoop = loop;
  c->fileScale = scale;
  c->fileRate = fileRate;
  c->filePlayedSamples = 0;
  return 0;  // the reader replaced closes after the lock is released
}

bool Engine::isPlayingFileAsMicrophone(int ch) {
  platform::Lock lock(mu_);
  Channel* c = initialized_ ? channel(ch) : nullptr;
  return c && c->file;
}

int Engine::stopPlayingFileAsMicrophone(int ch) {
  // Declared outside the locked block, so the file closes after the lock is released. Stopping
  // when no file plays is not an error.
  std::unique_ptr<platform::audio::SoundFileReader> gone;
  {
    platform::Lock lock(mu_);
    if (!initialized_) return fail(kErrNotInitialized);
    Channel* c = channel(ch);
    if (!c) return fail(kErrNoSuchChannel);
    gone = std::move(c->file);
  }
  return 0;
}

int Engine::playbackPositionMs(int ch) {
  platform::Lock lock(mu_);
  if (!initialized_) return fail(kErrNotInitialized);
  Channel* c = channel(ch);
  if (!c) return fail(kErrNoSuchChannel);
  // Counted at the rate the file is read at: 12000 samples at 8000 Hz make 1500 ms.
  return static_cast<int>(c->filePlayedSamples * 1000 / c->fileRate);
}

int Engine::fileDurationMs(const std::string& file) {
  if (file.empty()) return fail(kErrBadArgument);
  int64_t ms = platform::audio::SoundFileDurationMs(file);
  // A length beyond what an int holds is cut to its largest value instead of turning negative.
  return ms < 0 ? fail(kErrFile) : static_cast<int>(std::min<int64_t>(ms, 0x7FFFFFFF));
}

// Channel and format are checked before the file is created, because opening for writing empties
// an existing file. A recording already running is replaced in one step under the lock, and its
// file is closed afterwards.
int Engine::startRecording(int ch, const std::string& file, const CodecInst& format) {
  {
    platform::Lock lock(mu_);
    if (!initialized_) return fail(kErrNotInitialized);
    Channel* c = channel(ch);
    if (!c) return fail(kErrNoSuchChannel);
    if (file.empty() || !isPcma8000(format)) return fail(kErrBadArgument);
  }
  // Files are opened and closed outside the engine lock; only the handle is swapped under it.
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) {
    log(2, "cannot create the recording " + file + ": " + std::strerror(errno));
    return fail(kErrFile);
  }
  std::FILE* old = nullptr;
  {
    platform::Lock lock(mu_);
    Channel* c = initialized_ ? channel(ch) : nullptr;
    if (c) {
      old = c->record;
      c->record = f;
      // Clearing f marks the file as handed over. If the channel went away meanwhile, f is still
      // set below and the file is closed here.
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

int Engine::stopRecording(int ch) {
  std::FILE* old = nullptr;
  {
    platform::Lock lock(mu_);
    if (!initialized_) return fail(kErrNotInitialized);
    Channel* c = channel(ch);
    if (!c) return fail(kErrNoSuchChannel);
    old = c->record;
    c->record = nullptr;
  }
  // Closing writes out what is still buffered, so a full disk may show up only now. With no
  // recording there is nothing to close and the result is 0.
  if (old && std::fclose(old) != 0) {
    log(2, std::string("the recording could not be completed: ") + std::strerror(errno));
    return fail(kErrFile);
  }
  return 0;
}

// The engine keeps the bare pointer and does not own the stream: the host must keep it alive until
// the recording is stopped.
int Engine::startRecordingCall(OutStream* stream, const CodecInst& format) {
  {
    platform::Lock lock(mu_);
    if (!initialized_) return fail(kErrNotInitialized);
    if (!stream || !isPcma8000(format)) return fail(kErrBadArgument);
  }
  // The recording takes the audio of the calls' wakes from now on; it wakes no clock of its own.
  if (recordWriter_.load() == std::this_thread::get_id()) {
    // This thread already holds the recording lock, and taking it again would block it for ever.
    // The stream is exchanged in place and the queue is left as it is.
    recordMu_.assertHeld();  // from inside the stream's Write
    recordStream_ = stream;
    recordingCall_ = true;
    return 0;
  }
  // Waits for a Write under way on another thread, so the new stream does not take over in the
  // middle of it.
  platform::Lock rlock(recordMu_);
  clearRecordingQueue();  // what an earlier recording left queued is not this one's
  recordStream_ = stream;
  recordingCall_ = true;
  return 0;
}

int Engine::stopRecordingCall() {
  // Cleared before waiting for the lock, which a slow Write may hold for a while.
  recordingCall_ = false;
  // From inside the stream's Write the writing thread (the clock's or the card's) already holds the recording lock.
  if (recordWriter_.load() == std::this_thread::get_id()) {
    recordMu_.assertHeld();
    recordStream_ = nullptr;
    return 0;
  }
  // Once the lock is held no other thread is inside Write, so after the return the host may
  // destroy the stream. When called from inside Write, the stream must last until that Write ends.
  platform::Lock rlock(recordMu_);
  recordStream_ = nullptr;
  return 0;
}

// Devices open when audio first flows and close when no channel sends or plays. A device may take
// long to open: that happens outside the engine lock, the tick going on with the streams it has
// until the new ones are swapped in. A change of the mixing rate reopens them at the new rate.
bool Engine::syncDevices() {
  // Held for the whole method, so two calls cannot open the same device at once. It is taken
  // before mu_; a caller that held mu_ would block at the next lock. Returns whether a speaker is
  // open.
  platform::Lock serial(deviceMu_);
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
    // Processing works at a fixed rate, so it must be built anew after a change, but only if there
    // is one.
    rebuild = rateChanged && processing_;
    if (!needed) {
      // The clock thread gets the wakes back before the microphone leaves, as no more periods will
      // come from it.
      if (cardDriving_) dropCard();
      // The distrust belongs to the opened stream; the next one is judged afresh.
      cardDistrusted_ = false;
      oldIn = std::move(input_);
      oldOut = std::move(output_);
      if (rateChanged) applyRate(rate);
    }
    backend = backend_;
    inIndex = inputIndex_;
    outIndex = outputIndex_;
    // A microphone is opened when there is none, when another was chosen or when the rate changes.
    // One that failed to open leaves input_ null, so the next call tries again.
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
  // A sound card's periods may run the wakes; ignored until the stream is the engine's microphone.
  if (in) in->setPeriodHandler([this, from = in.get()](double ms) { cardPeriod(from, ms); });
  bool haveOutput = false;
  {
    platform::Lock lock(mu_);
    // The engine may have been terminated while the devices were opening.
    if (!initialized_) return false;  // terminated meanwhile: what was opened closes on the way out
    // A stream that was to be replaced goes even when its successor failed to open: it is on the
    // wrong device or at the wrong rate.
    if (openIn) {
      if (cardDriving_) dropCard();
      cardDistrusted_ = false;
      // Total and start are reset together: cardWakes compares the audio received since the
      // opening with the time since the opening, and an old total would make a new card look too
      // fast.
      cardTotalMs_ = 0;
      cardStartUs_ = steadyUs();
      oldIn = std::move(input_);
      // From here cardWakes accepts the new stream's periods and ignores those of the old one,
      // which may still deliver until it closes.
      input_ = std::move(in);
      openInputIndex_ = inIndex;
    }
    if (openOut) {
      oldOut = std::move(output_);
      output_ = std::move(out);
      openOutputIndex_ = outIndex;
    }
    // Changed under the same hold of the lock as the streams, so no tick sees the new rate with
    // streams of the old one.
    if (rate != rate_) applyRate(rate);
    haveOutput = output_ != nullptr;
  }
  // The streams replaced close after this lock is released (declared before it).
  if (rebuild) rebuildProcessing();
  return haveOutput;
}

// One wideband channel is enough to raise the rate for all. A send codec counts as soon as it is
// set, even before sending; received wideband counts only while the channel listens.
int Engine::wantedRate() const {
  for (const auto& [id, c] : channels_)
    if ((c->sendSpec && c->sendSpec->wideband()) || (c->listening && c->receivedWideband)) return kWideRate;
  return kRate;
}

// The caller holds mu_. The processing is not touched here, so syncDevices rebuilds it afterwards,
// outside the lock.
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

// Takes a snapshot of the settings under the lock, builds without it and swaps the result in under
// it again, so the audio does not wait for the building. The caller must not hold mu_.
void Engine::rebuildProcessing() {
  bool ec, ns, agc, card;
  int tail, rate;
  uint64_t generation;
  {
    platform::Lock lock(mu_);
    card = soundCard_;
    ec = ecOn_;
    ns = nsOn_;
    agc = agcOn_;
    tail = ecTailMs_;
    rate = rate_;
    // Numbers the attempts. If one call takes 7 and a second takes 8, the first finds 8 when it
    // finishes and discards what it built, whichever of them ends last.
    generation = ++processingGeneration_;
  }
  std::unique_ptr<AudioProcessing> fresh;
  // With no sound card or with everything switched off, fresh stays null, and the swap below
  // removes the processing altogether.
  if (card && (ec || ns || agc)) {
    fresh = std::make_unique<AudioProcessing>(rate);
    fresh->configure(ec, tail, ns, agc);
  }
  platform::Lock lock(mu_);
  // A later call may have built its own meanwhile: the newest settings win.
  if (generation == processingGeneration_) processing_.swap(fresh);
  // What `fresh` holds now is freed after the lock is released (declared before it).
}

}  // namespace ve
