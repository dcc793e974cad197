#pragma once
// Quillet's voice engine: RTP media channels sharing one sound device.
//
// VoiceEngine is its face. Every operation returns -1 on failure (the reason is then lastError()) and 0 on
// success, unless its comment says otherwise. All operations may be called from any thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::audio {
class Backend;
}

namespace ve {

// A codec as the engine lists it: 52 bytes, little-endian, packed.
#pragma pack(push, 1)
struct CodecInst {
  int32_t pltype;        // RTP payload type
  char plname[32];       // SDP encoding name, zero-terminated
  int32_t plfreq;        // RTP clock rate in Hz
  int32_t pacsize;       // samples per packet
  int32_t channels;
  int32_t rate;          // bits per second
};
#pragma pack(pop)
static_assert(sizeof(CodecInst) == 52);
static_assert(offsetof(CodecInst, plname) == 4 && offsetof(CodecInst, plfreq) == 36 && offsetof(CodecInst, rate) == 48);

// Where call recording goes: Write is called on an engine thread with 20 ms pieces of audio.
class OutStream {
 public:
  virtual ~OutStream() = default;
  // Returns false to ask for no more data.
  virtual bool Write(const void* data, int length) = 0;
};

// A channel's nine RTCP statistics, in this order.
struct RtcpStatistics {
  int32_t fractionLost;      // 0..255 in the low 16 bits
  int32_t cumulativeLost;
  int32_t extendedMaxSeq;
  int32_t jitter;            // timestamp units
  int32_t rttMs;
  int32_t bytesSent;
  int32_t packetsSent;
  int32_t bytesReceived;
  int32_t packetsReceived;
};
static_assert(sizeof(RtcpStatistics) == 36);

// Last-error numbers.
enum Error : int {
  kErrNone = 0,
  kErrNotInitialized = 8001,
  kErrBadArgument = 8002,
  kErrNoSuchChannel = 8003,
  kErrSocket = 8004,
  kErrNoSuchCodec = 8005,
  kErrFile = 8006,
  kErrBusy = 8007,
  kErrSoundDevice = 8008,
  kErrNotReady = 8009,           // e.g. sending without a destination or codec
  kErrAlreadyInitialized = 8010,
  kErrAlreadyListening = 8018,
  kErrAlreadySending = 8019,
  kErrAlreadyPlaying = 8020,     // StartPlayout on a channel that already plays
  kErrTooManyChannels = 8021,
};

// Log sink the user sets: level 1 (errors) .. 9 (detail).
using LogFunction = std::function<void(int level, const std::string& text)>;

struct EngineOptions {
  // The sound devices; null picks them from the environment (platform::audio::ConfigFromEnvironment).
  std::shared_ptr<platform::audio::Backend> audio;
  LogFunction log;
  int rtcpIntervalMs = 5000;     // mean interval of RTCP reports
  std::string bindAddress = "0.0.0.0";   // local address of the RTP and RTCP sockets
  int maxChannels = 64;
};

class VoiceEngine {
 public:
  static std::unique_ptr<VoiceEngine> create(EngineOptions options);
  virtual ~VoiceEngine() = default;

  // Lifecycle. init needs no sound device: devices open when audio first flows.
  virtual int init() = 0;
  virtual int terminate() = 0;  // stops everything and joins every engine thread
  virtual int lastError() const = 0;

  // Processing switches.
  virtual int setNetworkType(int type) = 0;  // jitter-buffer profile 0..3; 2 and 3 = broadband
  virtual int setEchoCancellation(bool on) = 0;
  virtual int setEchoTail(int size) = 0;  // 0 = 128 ms, 1 = 256 ms, 2 = 512 ms
  virtual int setGainControl(bool on) = 0;
  virtual int setNoiseSuppression(bool on) = 0;
  virtual int setDtmfFeedback(bool on) = 0;  // play sent digits quietly on the speaker too

  // Channels: independent RTP sessions sharing the sound device.
  virtual int createChannel() = 0;  // channel number >= 0
  virtual int deleteChannel(int channel) = 0;

  // Codecs.
  virtual int codecCount() = 0;
  virtual int codec(int index, CodecInst& codec) = 0;
  virtual int setSendCodec(int channel, const CodecInst& codec) = 0;  // codec.pltype may be a peer's dynamic number
  virtual int setReceiveCodec(int channel, const CodecInst& codec) = 0;  // received under codec.pltype

  // Sockets. setReceivePort binds RTP to the bind address at `port` and RTCP to port+1; port 0 lets the kernel
  // choose.
  virtual int setReceivePort(int channel, int port) = 0;
  virtual int receivePort(int channel) = 0;  // the bound RTP port, -1 when none
  virtual int setSendPort(int channel, int port) = 0;
  virtual int setSendAddress(int channel, const std::string& ipv4) = 0;

  virtual int startListening(int channel) = 0;
  virtual int stopListening(int channel) = 0;
  virtual int startSending(int channel) = 0;
  virtual int stopSending(int channel) = 0;
  virtual int startPlayout(int channel) = 0;  // fails with kErrAlreadyPlaying when playing
  virtual int stopPlayout(int channel) = 0;

  // RTCP.
  virtual int enableRtcp(int channel, bool on) = 0;
  virtual int rtcpStatistics(int channel, RtcpStatistics& stats) = 0;

  // DTMF. code 0-9, 10 '*', 11 '#', 12-15 A-D; level 0..63 dB below full power. A digit asked for while another
  // is under way waits its turn and is sent whole after it; with 64 already waiting the call fails as busy.
  virtual int sendDtmf(int channel, int code, bool inband, bool feedback, int lengthMs, int level) = 0;
  virtual int setDtmfPayloadType(int channel, int payloadType) = 0;
  virtual int playDtmfTone(int code, int lengthMs, int level) = 0;
  // Telephone events received on a channel: (channel, code, end of event). Called on the network thread.
  virtual void setDtmfCallback(std::function<void(int channel, int code, bool end)> callback) = 0;

  // Volumes 0..255 (software gains; 255 = unity), mute, levels 0..9.
  virtual int setSpeakerVolume(int volume) = 0;
  virtual int speakerVolume() = 0;
  virtual int setMicVolume(int volume) = 0;
  virtual int micVolume() = 0;
  virtual int setMicMuted(int channel, bool muted) = 0;
  virtual int inputLevel() = 0;
  virtual int outputLevel(int channel) = 0;  // the speaker's level; `channel` is -1 or must exist

  // Devices: positions in the backend's input and output lists, -1 for the default device.
  virtual int setSoundDevices(int input, int output) = 0;
  virtual int checkSoundDevices(int input, int output) = 0;  // 0 when both devices open

  // Conference: members send the microphone plus the decoded audio of the other members.
  virtual int setInConference(int channel, bool on) = 0;

  // A sound file in place of the microphone on one channel, its samples multiplied by `scale` (0..10).
  virtual int playFileAsMicrophone(int channel, const std::string& file, bool loop, float scale) = 0;
  virtual bool isPlayingFileAsMicrophone(int channel) = 0;
  virtual int stopPlayingFileAsMicrophone(int channel) = 0;
  virtual int playbackPositionMs(int channel) = 0;
  virtual int fileDurationMs(const std::string& file) = 0;

  // Recording. Formats: codec "pcma" at 8000 Hz. A channel's recording is the raw A-law of the audio it receives.
  virtual int startRecording(int channel, const std::string& file, const CodecInst& format) = 0;
  virtual int stopRecording(int channel) = 0;  // flushed and closed on return
  virtual int startRecordingCall(OutStream* stream, const CodecInst& format) = 0;  // microphone + speaker mix
  virtual int stopRecordingCall() = 0;  // no Write after return
};

}  // namespace ve
