#pragma once
// The voice engine: a control face (any thread, one lock), an audio clock thread that ticks every 10 ms
// while a channel listens, plays, sends or records (and sleeps otherwise) and takes in the RTP of the listening
// channels as it wakes, and a network thread for RTCP and the sockets of channels that do not listen. While a
// sound card's microphone is open, the card's own thread runs the ticks in the clock's place.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/ThreadSafety.h"
#include "platform/audio/AudioDevice.h"
#include "voiceengine/AudioProcessing.h"
#include "voiceengine/Channel.h"
#include "voiceengine/VoiceEngine.h"

namespace ve {

class Engine final : public VoiceEngine {
 public:
  explicit Engine(EngineOptions options);
  ~Engine() override;

  int init() override;
  int terminate() override;
  int lastError() const override;

  int setNetworkType(int type) override;
  int setEchoCancellation(bool on) override;
  int setEchoTail(int size) override;
  int setGainControl(bool on) override;
  int setNoiseSuppression(bool on) override;
  int setDtmfFeedback(bool on) override;

  int createChannel() override;
  int deleteChannel(int ch) override;

  int codecCount() override;
  int codec(int index, CodecInst& codec) override;
  int setSendCodec(int ch, const CodecInst& codec) override;
  int setReceiveCodec(int ch, const CodecInst& codec) override;

  int setReceivePort(int ch, int port) override;
  int receivePort(int ch) override;
  int setSendPort(int ch, int port) override;
  int setSendAddress(int ch, const std::string& ipv4) override;

  int startListening(int ch) override;
  int stopListening(int ch) override;
  int startSending(int ch) override;
  int stopSending(int ch) override;
  int startPlayout(int ch) override;
  int stopPlayout(int ch) override;

  int enableRtcp(int ch, bool on) override;
  int rtcpStatistics(int ch, RtcpStatistics& stats) override;

  int sendDtmf(int ch, int code, bool inband, bool feedback, int lengthMs, int level) override;
  int setDtmfPayloadType(int ch, int payloadType) override;
  int playDtmfTone(int code, int lengthMs, int level) override;
  void setDtmfCallback(std::function<void(int, int, bool)> callback) override;

  int setSpeakerVolume(int volume) override;
  int speakerVolume() override;
  int setMicVolume(int volume) override;
  int micVolume() override;
  int setMicMuted(int ch, bool muted) override;
  int inputLevel() override;
  int outputLevel(int ch) override;

  int setSoundDevices(int input, int output) override;
  int checkSoundDevices(int input, int output) override;

  int setInConference(int ch, bool on) override;

  int playFileAsMicrophone(int ch, const std::string& file, bool loop, float scale) override;
  bool isPlayingFileAsMicrophone(int ch) override;
  int stopPlayingFileAsMicrophone(int ch) override;
  int playbackPositionMs(int ch) override;
  int fileDurationMs(const std::string& file) override;

  int startRecording(int ch, const std::string& file, const CodecInst& format) override;
  int stopRecording(int ch) override;
  int startRecordingCall(OutStream* stream, const CodecInst& format) override;
  int stopRecordingCall() override;

 private:
  int fail(int code);  // records `code` as the last error and gives -1; any thread
  // Control helpers (called with mu_ held).
  Channel* channel(int ch) TS_REQUIRES(mu_);  // null when there is no such channel
  bool bindChannel(Channel& c, int port) TS_REQUIRES(mu_);
  void closeSockets(Channel& c) TS_REQUIRES(mu_);
  // Prepare then swap: these run without mu_, do their slow work (opening devices, building the
  // echo canceller) outside it, and take it only to swap the result in, so a control call never
  // holds up the tick.
  bool syncDevices() TS_EXCLUDES(mu_, deviceMu_);  // true when a speaker is open afterwards
  int wantedRate() const TS_REQUIRES(mu_);  // the mixing rate the channels' codecs call for
  void applyRate(int rate) TS_REQUIRES(mu_);  // switches the mixing path to `rate`
  void rebuildProcessing() TS_EXCLUDES(mu_);
  void wakeNetwork();
  void log(int level, const std::string& text);
  int64_t nowMs() const;
  static int64_t steadyUs();  // the steady clock in microseconds

  // Audio thread.
  void audioLoop();
  // The ticks of one wake, each 10 ms of audio, as many as ticksPerWake() says; `done` gets how many ran. False when
  // the clock may stop: nothing listens, plays, sends or records. `onCard` is set, and nothing runs, while the sound
  // card runs the wakes.
  bool tick(int* done, bool* onCard);
  // One wake under the lock: the microphone read, the ticks, the speaker written; `pieces` counts the call
  // recording's pieces it queued.
  bool wake(int& pieces, int* done) TS_REQUIRES(mu_);

  // The sound card as the call's clock. While a card's microphone is open and no tick reads or writes a file, the
  // card's periods run the wakes on its own thread, as they come, and the clock thread only watches that they keep
  // coming; a card that stops, or runs ahead of real time (a device without a clock of its own), gives them back.
  void cardPeriod(const platform::audio::InputStream* from, double ms) TS_EXCLUDES(mu_);  // the card's thread
  // The wakes a card period runs; `pieces` counts the call recording's pieces they queued.
  void cardWakes(const platform::audio::InputStream* from, double ms, int& pieces) TS_EXCLUDES(mu_);
  bool cardMayDrive() const TS_REQUIRES(mu_);
  void dropCard() TS_REQUIRES(mu_);  // the clock takes the wakes back
  static constexpr std::chrono::milliseconds kCardWatch{200};  // how often the clock looks while the card runs
  static constexpr int64_t kCardSilenceUs = 100'000;            // a card silent this long has stopped
  bool cardDriving_ TS_GUARDED_BY(mu_) = false;
  bool cardDistrusted_ TS_GUARDED_BY(mu_) = false;  // the open microphone's card ran ahead of real time
  double cardMs_ TS_GUARDED_BY(mu_) = 0;            // card time no wake has taken yet
  double cardTotalMs_ TS_GUARDED_BY(mu_) = 0;       // card time since the microphone opened
  int64_t cardStartUs_ TS_GUARDED_BY(mu_) = 0;      // when it opened
  int64_t cardLastUs_ TS_GUARDED_BY(mu_) = 0;       // its latest period
  // One tick: `mic` is its frame of what the microphone heard, `speaker` gets its frame for the speaker; `pieces`
  // counts the call recording's pieces it queued.
  bool frameTick(int& pieces, int16_t* mic, int16_t* speaker) TS_REQUIRES(mu_);
  bool clockNeeded() const TS_REQUIRES(mu_);
  // How many ticks the clock runs back to back per wake: a packet's worth while every channel at work sends packets
  // of the same length, otherwise one.
  int ticksPerWake() const TS_REQUIRES(mu_);
  static constexpr int kMaxTicksPerWake = 3;
  int wakeTicks_ TS_GUARDED_BY(mu_) = 1;  // the ticks of the wake under way
  void wakeClock() TS_REQUIRES(mu_);  // after a change that may need the clock
  void receiveTick(Channel& c, int samples) TS_REQUIRES(mu_);
  void decodeNext(Channel& c) TS_REQUIRES(mu_);
  void absorbUnplayed(Channel& c, uint32_t nextTs) TS_REQUIRES(mu_);
  void sendTick(Channel& c, const int16_t* source, int samples) TS_REQUIRES(mu_);
  void sendPacket(Channel& c, const uint8_t* payload, size_t size, uint8_t pt, bool marker, uint32_t timestamp);
  void sendDigitPacket(Channel& c);
  // Starts a digit now: its tone, or its telephone events from the next packet on.
  void startDigit(Channel& c, const PendingDigit& d) TS_REQUIRES(mu_);
  // Once per tick of a sending channel: the next waiting digit starts after the pause that follows the last.
  void nextDigit(Channel& c, int tickMs) TS_REQUIRES(mu_);
  void meter(const int16_t* samples, int count, int& peak, int& ticks, std::atomic<int>& level);

  // Network thread.
  void networkLoop();
  // `arrivalUs`: when the packet came, on the steady clock in microseconds.
  void onRtp(Channel& c, const uint8_t* data, size_t size, const sockaddr_in& from, int64_t arrivalUs) TS_REQUIRES(mu_);
  // Takes what came on the sockets of the listening channels; the clock calls it as it wakes.
  void receiveOnClock() TS_REQUIRES(mu_);
  void onTelephoneEvent(Channel& c, const rtp::Header& h) TS_REQUIRES(mu_);
  void onRtcp(Channel& c, const uint8_t* data, size_t size);
  void sendRtcp(Channel& c, bool bye = false);
  // Where a channel's RTP goes: the peer's address and port, or where its stream was found to come from.
  static sockaddr_in rtpTarget(const Channel& c);
  // A send ends: a digit under way is ended on the wire, and the peer is told with an RTCP BYE.
  void endSending(Channel& c);

  EngineOptions options_;
  platform::Mutex mu_;
  std::atomic<int> lastError_{0};
  bool initialized_ TS_GUARDED_BY(mu_) = false;
  std::atomic<bool> stop_{false};
  std::condition_variable clockCv_ TS_GUARDED_BY(mu_);  // the idle clock waits here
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
  // The backend is a sound card: its microphone can hear its speaker and the room's noise. The null
  // and file devices can do neither, so no canceller or noise suppressor is built for them.
  bool soundCard_ TS_GUARDED_BY(mu_) = false;
  uint64_t processingGeneration_ TS_GUARDED_BY(mu_) = 0;
  platform::Mutex deviceMu_;  // one device change at a time; never taken by the tick
  // The devices input_ and output_ were opened on.
  int openInputIndex_ TS_GUARDED_BY(deviceMu_) = -1;
  int openOutputIndex_ TS_GUARDED_BY(deviceMu_) = -1;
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
  // The speaker's frames that the wake's `ticks` microphone frames heard, one after the other, into `out` (none
  // when null: the delay's estimate still follows the devices, tick by tick).
  void echoReference(int16_t* out, int ticks) TS_REQUIRES(mu_);
  // The wake's microphone, `ticks` frames, before its ticks run: the volume, then the echo canceller and the rest
  // of the capture processing, the whole wake at once.
  void processCapture(int16_t* mic, int ticks) TS_REQUIRES(mu_);

  // Levels.
  std::atomic<int> inputLevel_{0};
  std::atomic<int> outputLevel_{0};
  int inPeak_ = 0, inTicks_ = 0, outPeak_ = 0, outTicks_ = 0;

  // Call recording: pieces made under mu_ by whichever thread runs the wake (the clock's or the card's), queued in
  // the order made, and written under recordMu_ only, outside mu_, by that thread. The recording runs with the
  // audio the calls move: it keeps no clock of its own.
  platform::Mutex recordMu_;
  OutStream* recordStream_ TS_GUARDED_BY(recordMu_) = nullptr;
  std::atomic<bool> recordingCall_{false};
  // A piece is 20 ms of A-law at 8 kHz; the pieces wait in a ring of fixed room, so a recorded call's wakes
  // allocate nothing. Bounded: a second of audio waits at most (a writer held up longer loses the oldest).
  static constexpr size_t kRecordPiece = 160;
  static constexpr size_t kMostPending = 50;
  using RecordPiece = std::array<uint8_t, kRecordPiece>;
  RecordPiece recordAccum_ TS_GUARDED_BY(mu_) = {};
  size_t recordAccumLength_ TS_GUARDED_BY(mu_) = 0;
  platform::Mutex recordPendingMu_;  // a leaf: taken under mu_ or recordMu_, nothing taken under it
  std::array<RecordPiece, kMostPending> recordPending_ TS_GUARDED_BY(recordPendingMu_) = {};
  size_t recordPendingFirst_ TS_GUARDED_BY(recordPendingMu_) = 0;
  size_t recordPendingCount_ TS_GUARDED_BY(recordPendingMu_) = 0;
  std::atomic<std::thread::id> recordWriter_{};  // the thread inside the stream's Write, if any
  // Queues a finished piece behind those still to be written.
  void queueRecording(const RecordPiece& piece) TS_REQUIRES(mu_);
  // Forgets what waits to be written.
  void clearRecordingQueue();
  // Writes what is queued to the stream, in order, outside mu_; a stream that declines is let go.
  void deliverRecording() TS_EXCLUDES(mu_, recordMu_);

  platform::Mutex callbackMu_;
  std::function<void(int, int, bool)> dtmfCallback_ TS_GUARDED_BY(callbackMu_);
  struct DigitNote { int ch, code; bool end; };
  std::vector<DigitNote> digitNotes_ TS_GUARDED_BY(mu_);  // delivered outside mu_
};

}  // namespace ve
