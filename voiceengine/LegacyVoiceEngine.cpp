// The legacy engine shape over VoiceEngine: each operation forwards, numbers used as switches become flags, the
// reserved and fixed arguments stay here.
#include "voiceengine/LegacyVoiceEngine.h"

#include <utility>

namespace ve {

namespace {

// A null text reaches the engine as an empty one, which it refuses as a bad argument.
std::string text(const char* s) { return s ? std::string(s) : std::string(); }

// Holds no settings, takes no lock and sets no error of its own. Result codes pass through
// unchanged, so both the -1 convention and the promise that calls may come from any thread rest on
// VoiceEngine.
class LegacyVoiceEngine final : public IVoiceEngine {
 public:
  // Takes over the engine. It must not be null, as the operations dereference it without a check.
  explicit LegacyVoiceEngine(std::unique_ptr<VoiceEngine> engine) : e_(std::move(engine)) {}

  int Init() override { return e_->init(); }
  // The adapter's destructor does not call this; destroying the adapter merely destroys the engine
  // it owns.
  int Terminate() override { return e_->terminate(); }
  int GetLastError() override { return e_->lastError(); }

  int SetNetworkStatus(int type) override { return e_->setNetworkType(type); }
  // Any nonzero mode gives the same flag, so 1, 2 and -1 all switch it on and the number itself is
  // lost here.
  int SetECStatus(int mode) override { return e_->setEchoCancellation(mode != 0); }
  // Forwarded as a number, not a flag, because it selects one of several tail lengths.
  int SetECType(int type) override { return e_->setEchoTail(type); }
  int SetAGCStatus(int on) override { return e_->setGainControl(on != 0); }
  int SetNRStatus(int on) override { return e_->setNoiseSuppression(on != 0); }
  int SetDTMFFeedbackStatus(int on) override { return e_->setDtmfFeedback(on != 0); }

  int CreateChannel() override { return e_->createChannel(); }
  int DeleteChannel(int ch) override { return e_->deleteChannel(ch); }

  int GetNofCodecs() override { return e_->codecCount(); }
  int GetCodec(int index, CodecInst& codec) override { return e_->codec(index, codec); }
  int SetSendCodec(int ch, const CodecInst& codec) override { return e_->setSendCodec(ch, codec); }
  int SetRecPayloadType(int ch, const CodecInst& codec) override { return e_->setReceiveCodec(ch, codec); }

  int SetRecPort(int ch, int port, int, int, int) override { return e_->setReceivePort(ch, port); }
  // After SetRecPort with port 0 this is how a caller learns which port was bound.
  int GetRecPort(int ch) override { return e_->receivePort(ch); }
  int SetSendPort(int ch, int port, int) override { return e_->setSendPort(ch, port); }
  // text() has to stand in between: building a std::string straight from a null pointer is
  // undefined behaviour.
  int SetSendIP(int ch, const char* ipv4) override { return e_->setSendAddress(ch, text(ipv4)); }

  int StartListen(int ch) override { return e_->startListening(ch); }
  int StopListen(int ch) override { return e_->stopListening(ch); }
  int StartSend(int ch) override { return e_->startSending(ch); }
  int StopSend(int ch) override { return e_->stopSending(ch); }
  int StartPlayout(int ch) override { return e_->startPlayout(ch); }
  int StopPlayout(int ch) override { return e_->stopPlayout(ch); }

  int EnableRTCP(int ch, int on) override { return e_->enableRtcp(ch, on != 0); }
  int RTCPStat(int ch, RtcpStatistics& stats) override { return e_->rtcpStatistics(ch, stats); }

  // The default arguments live in IVoiceEngine alone and are filled in at the call through that
  // type: SendDTMF(1, 11, 0) arrives here with feedback 0, 160 ms and level 10, and goes on as (1,
  // 11, false, false, 160, 10).
  int SendDTMF(int ch, int code, int inband, int feedback, int lengthMs, int level) override {
    return e_->sendDtmf(ch, code, inband != 0, feedback != 0, lengthMs, level);
  }
  int SetDTMFPayloadType(int ch, int pt) override { return e_->setDtmfPayloadType(ch, pt); }
  int PlayDTMFTone(int code, int lengthMs, int level) override { return e_->playDtmfTone(code, lengthMs, level); }
  // The one operation without a result, so a caller gets no code to check. An empty function is
  // passed on like any other.
  void SetDTMFCallback(std::function<void(int, int, bool)> callback) override {
    e_->setDtmfCallback(std::move(callback));
  }

  int SetSpeakerVolume(int volume) override { return e_->setSpeakerVolume(volume); }
  int GetSpeakerVolume() override { return e_->speakerVolume(); }
  int SetMicVolume(int volume) override { return e_->setMicVolume(volume); }
  int GetMicVolume() override { return e_->micVolume(); }
  int MuteMic(int ch, int mute) override { return e_->setMicMuted(ch, mute != 0); }
  int GetInputLevel() override { return e_->inputLevel(); }
  int GetOutputLevel(int ch) override { return e_->outputLevel(ch); }

  // The exports' flag changes nothing here: open devices always move over to the new choice.
  int SetSoundDevices(int input, int output, int, int, int) override { return e_->setSoundDevices(input, output); }
  int CheckIfAudioIsAvailable(int input, int output) override { return e_->checkSoundDevices(input, output); }

  int AddToConference(int ch, int on, int, int) override { return e_->setInConference(ch, on != 0); }

  // The format number is not needed: the file says what it holds.
  int PlayPCMAsMicrophone(int ch, const char* file, int loop, int, int, float scale) override {
    // Only the loop number is turned into a flag; the scale goes through as given, without a range
    // check here.
    return e_->playFileAsMicrophone(ch, text(file), loop != 0, scale);
  }
  // Yields 1 or 0 and never -1, so GetLastError() is not announced by this result.
  int IsPlayingFileAsMicrophone(int ch) override { return e_->isPlayingFileAsMicrophone(ch) ? 1 : 0; }
  int StopPlayingFileAsMicrophone(int ch) override { return e_->stopPlayingFileAsMicrophone(ch); }
  int GetPlaybackPosition(int ch) override { return e_->playbackPositionMs(ch); }
  int GetFileDuration(const char* file, int) override { return e_->fileDurationMs(text(file)); }

  int StartRecording(int ch, const char* file, const CodecInst& format) override {
    return e_->startRecording(ch, text(file), format);
  }
  int StopRecording(int ch) override { return e_->stopRecording(ch); }
  // The adapter passes on the bare pointer and does not own the stream. The caller must keep it
  // alive until StopRecordingCall returns, since writes may come up to then.
  int StartRecordingCall(OutStream* stream, const CodecInst& format) override {
    return e_->startRecordingCall(stream, format);
  }
  int StopRecordingCall() override { return e_->stopRecordingCall(); }

 private:
  // Sole owner of the engine, set once in the constructor and never replaced.
  std::unique_ptr<VoiceEngine> e_;
};

}  // namespace

// The engine comes back without Init having been called here; that stays with the caller. The
// result is deleted through IVoiceEngine, which works because its destructor is virtual.
std::unique_ptr<IVoiceEngine> CreateVoiceEngine(EngineOptions options) {
  return std::make_unique<LegacyVoiceEngine>(VoiceEngine::create(std::move(options)));
}

}  // namespace ve
