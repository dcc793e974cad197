#pragma once
// The voice engine: a control face (any thread, one lock), an audio clock thread that ticks every 10 ms
// while a channel listens, plays, sends or records (and sleeps otherwise), and a network thread over all
// channel sockets.
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/ThreadSafety.h"
#include "platform/audio/AudioDevice.h"
#include "voiceengine/AudioProcessing.h"
#include "voiceengine/Channel.h"
#include "voiceengine/VoiceEngine.h"

namespace ve {

class Engine : public IVoiceEngine {
 public:
  explicit Engine(EngineOptions options);
  ~Engine() override;

  int Init() override;
  int Terminate() override;
  int GetLastError() override;

  int SetNetworkStatus(int type) override;
  int SetECStatus(int mode) override;
  int SetECType(int type) override;
  int SetAGCStatus(int on) override;
  int SetNRStatus(int on) override;
  int SetDTMFFeedbackStatus(int on) override;

  int CreateChannel() override;
  int DeleteChannel(int ch) override;

  int GetNofCodecs() override;
  int GetCodec(int index, CodecInst& codec) override;
  int SetSendCodec(int ch, const CodecInst& codec) override;
  int SetRecPayloadType(int ch, const CodecInst& codec) override;

  int SetRecPort(int ch, int port, int, int, int) override;
  int GetRecPort(int ch) override;
  int SetSendPort(int ch, int port, int) override;
  int SetSendIP(int ch, const char* ipv4) override;

  int StartListen(int ch) override;
  int StopListen(int ch) override;
  int StartSend(int ch) override;
  int StopSend(int ch) override;
  int StartPlayout(int ch) override;
  int StopPlayout(int ch) override;

  int EnableRTCP(int ch, int on) override;
  int RTCPStat(int ch, RtcpStatistics& stats) override;

  int SendDTMF(int ch, int code, int inband, int feedback, int lengthMs, int level) override;
  int SetDTMFPayloadType(int ch, int pt) override;
  int PlayDTMFTone(int code, int lengthMs, int level) override;
  void SetDTMFCallback(std::function<void(int, int, bool)> callback) override;

  int SetSpeakerVolume(int volume) override;
  int GetSpeakerVolume() override;
  int SetMicVolume(int volume) override;
  int GetMicVolume() override;
  int MuteMic(int ch, int mute) override;
  int GetInputLevel() override;
  int GetOutputLevel(int ch) override;

  int SetSoundDevices(int input, int output, int, int, int) override;
  int CheckIfAudioIsAvailable(int input, int output) override;

  int AddToConference(int ch, int on, int, int) override;

  int PlayPCMAsMicrophone(int ch, const char* file, int loop, int, int, float scale) override;
  int IsPlayingFileAsMicrophone(int ch) override;
  int StopPlayingFileAsMicrophone(int ch) override;
  int GetPlaybackPosition(int ch) override;
  int GetFileDuration(const char* file, int) override;

  int StartRecording(int ch, const char* file, const CodecInst& format) override;
  int StopRecording(int ch) override;
  int StartRecordingCall(OutStream* stream, const CodecInst& format) override;
  int StopRecordingCall() override;

 private:
  // Control helpers (called with mu_ held).
  int fail(int code);
  Channel* channel(int ch) TS_REQUIRES(mu_);
  bool bindChannel(Channel& c, int port);
  void closeSockets(Channel& c);
  // Prepare then swap: these run without mu_, do their slow work (opening devices, building the
  // echo canceller) outside it, and take it only to swap the result in, so a control call never
  // holds up the tick.
  bool syncDevices() TS_EXCLUDES(mu_);  // true when a speaker is open afterwards
  int wantedRate() const TS_REQUIRES(mu_);  // the mixing rate the channels' codecs call for
  void applyRate(int rate) TS_REQUIRES(mu_);  // switches the mixing path to `rate`
  void rebuildProcessing() TS_EXCLUDES(mu_);
  void closeDevices();
  void wakeNetwork();
  void log(int level, const std::string& text);
  int64_t nowMs() const;

  // Audio thread.
  void audioLoop();
  bool tick();                   // false when the clock may stop: nothing listens, plays, sends or records
  bool clockNeeded() const TS_REQUIRES(mu_);
  void wakeClock() TS_REQUIRES(mu_);  // after a change that may need the clock
  void receiveTick(Channel& c, int samples) TS_REQUIRES(mu_);
  void decodeNext(Channel& c) TS_REQUIRES(mu_);
  void sendTick(Channel& c, const int16_t* source, int samples) TS_REQUIRES(mu_);
  void sendPacket(Channel& c, const uint8_t* payload, size_t size, uint8_t pt, bool marker, uint32_t timestamp);
  void sendDigitPacket(Channel& c);
  void meter(const int16_t* samples, int count, int& peak, int& ticks, std::atomic<int>& level);

  // Network thread.
  void networkLoop();
  void onRtp(Channel& c, const uint8_t* data, size_t size, const sockaddr_in& from) TS_REQUIRES(mu_);
  void onTelephoneEvent(Channel& c, const rtp::Header& h) TS_REQUIRES(mu_);
  void onRtcp(Channel& c, const uint8_t* data, size_t size);
  void sendRtcp(Channel& c, bool bye = false);
  // A send ends: a digit under way is ended on the wire, and the peer is told with an RTCP BYE.
  void endSending(Channel& c);

  EngineOptions options_;
  platform::Mutex mu_;
  std::atomic<int> lastError_{0};
  bool initialized_ TS_GUARDED_BY(mu_) = false;
  std::atomic<bool> stop_{false};
  std::condition_variable clockCv_;  // the idle clock waits here, under mu_
  std::thread audioThread_;
  std::thread networkThread_;
  int wakeFd_ = -1;

  std::map<int, std::unique_ptr<Channel>> channels_ TS_GUARDED_BY(mu_);
  int nextChannel_ TS_GUARDED_BY(mu_) = 0;

  // Devices.
  std::shared_ptr<platform::audio::Backend> backend_;
  std::unique_ptr<platform::audio::InputStream> input_;
  std::unique_ptr<platform::audio::OutputStream> output_;
  int inputIndex_ = -1;
  int outputIndex_ = -1;

  // Processing.
  // Swapped whole; null while nothing is switched on.
  std::unique_ptr<AudioProcessing> processing_ TS_GUARDED_BY(mu_);
  bool ecOn_ TS_GUARDED_BY(mu_) = false;
  int ecTailMs_ TS_GUARDED_BY(mu_) = 128;
  bool nsOn_ TS_GUARDED_BY(mu_) = false;
  bool agcOn_ TS_GUARDED_BY(mu_) = false;
  uint64_t processingGeneration_ TS_GUARDED_BY(mu_) = 0;
  std::mutex deviceMu_;                            // one device change at a time; never taken by the tick
  int openInputIndex_ = -1, openOutputIndex_ = -1;  // the devices input_ and output_ were opened on
  // The mixing rate: 8 kHz, or 16 kHz while a channel sends or receives wideband. The devices are
  // opened at it and narrowband channels are converted to and from it, each with fixed converters.
  int rate_ TS_GUARDED_BY(mu_) = kRate;
  std::unique_ptr<RateConverter> callRecordConvert_;  // mixing rate -> the 8 kHz call recording
  int jitterMarginTs_ = 160;
  bool dtmfFeedback_ = false;
  int speakerVolume_ = 255;
  int micVolume_ = 255;
  ToneGenerator localTone_;
  // What the speaker was given, newest last: the echo canceller's reference is the frame the device
  // is playing now, which is as many ticks back as the devices queue.
  static constexpr int kEchoHistory = 64;
  int16_t speakerHistory_[kEchoHistory][kMaxTick] = {};
  int speakerNewest_ = 0;
  double deviceDelayMs_ = 0;
  const int16_t* echoReference();

  // Levels.
  std::atomic<int> inputLevel_{0};
  std::atomic<int> outputLevel_{0};
  int inPeak_ = 0, inTicks_ = 0, outPeak_ = 0, outTicks_ = 0;

  // Call recording: pieces made under mu_, written under recordMu_ only.
  platform::Mutex recordMu_;
  OutStream* recordStream_ TS_GUARDED_BY(recordMu_) = nullptr;
  std::atomic<bool> recordingCall_{false};
  std::vector<uint8_t> recordAccum_;        // audio thread only
  std::vector<std::vector<uint8_t>> recordPieces_;

  platform::Mutex callbackMu_;
  std::function<void(int, int, bool)> dtmfCallback_ TS_GUARDED_BY(callbackMu_);
  struct DigitNote { int ch, code; bool end; };
  std::vector<DigitNote> digitNotes_ TS_GUARDED_BY(mu_);  // delivered outside mu_
};

}  // namespace ve
