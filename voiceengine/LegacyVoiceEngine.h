#pragma once
// The voice engine in the shape the RTP exports were written against: capitalised operations, numbers as
// switches, default arguments and reserved parameters. A thin adapter that forwards to VoiceEngine
// (voiceengine/VoiceEngine.h); new code uses that face.
//
// Every operation returns -1 on failure (the reason is then GetLastError()) and 0 on success, unless its comment
// says otherwise. All operations may be called from any thread.
#include <functional>
#include <memory>

#include "voiceengine/VoiceEngine.h"

namespace ve {

class IVoiceEngine {
 public:
  virtual ~IVoiceEngine() = default;

  // Lifecycle. Init needs no sound device: devices open when audio first flows.
  virtual int Init() = 0;
  virtual int Terminate() = 0;          // stops everything and joins every engine thread
  virtual int GetLastError() = 0;

  // Processing switches.
  virtual int SetNetworkStatus(int type) = 0;     // jitter-buffer profile; 2 = broadband
  virtual int SetECStatus(int mode) = 0;          // 0 off, otherwise on
  virtual int SetECType(int type) = 0;            // echo tail: 0 = 128 ms, 1 = 256 ms, 2 = 512 ms
  virtual int SetAGCStatus(int on) = 0;
  virtual int SetNRStatus(int on) = 0;
  virtual int SetDTMFFeedbackStatus(int on) = 0;  // play sent digits quietly on the speaker too

  // Channels: independent RTP sessions sharing the sound device.
  virtual int CreateChannel() = 0;                // channel number >= 0
  virtual int DeleteChannel(int ch) = 0;

  // Codecs.
  virtual int GetNofCodecs() = 0;
  virtual int GetCodec(int index, CodecInst& codec) = 0;
  virtual int SetSendCodec(int ch, const CodecInst& codec) = 0;      // codec.pltype may be a peer's dynamic number
  virtual int SetRecPayloadType(int ch, const CodecInst& codec) = 0;

  // Sockets. SetRecPort binds RTP to 0.0.0.0:port and RTCP to port+1; port 0 lets the kernel choose.
  virtual int SetRecPort(int ch, int port, int reserved1 = 0, int reserved2 = 0, int reserved3 = 0) = 0;
  virtual int GetRecPort(int ch) = 0;             // the bound RTP port, -1 when none
  virtual int SetSendPort(int ch, int port, int reserved = 0) = 0;
  virtual int SetSendIP(int ch, const char* ipv4) = 0;

  virtual int StartListen(int ch) = 0;
  virtual int StopListen(int ch) = 0;
  virtual int StartSend(int ch) = 0;
  virtual int StopSend(int ch) = 0;
  virtual int StartPlayout(int ch) = 0;           // fails with kErrAlreadyPlaying when playing
  virtual int StopPlayout(int ch) = 0;

  // RTCP.
  virtual int EnableRTCP(int ch, int on) = 0;
  virtual int RTCPStat(int ch, RtcpStatistics& stats) = 0;

  // DTMF. code 0-9, 10 '*', 11 '#', 12-15 A-D.
  virtual int SendDTMF(int ch, int code, int inband, int feedback = 0, int lengthMs = 160, int level = 10) = 0;
  virtual int SetDTMFPayloadType(int ch, int pt) = 0;
  virtual int PlayDTMFTone(int code, int lengthMs = 200, int level = 10) = 0;
  // Telephone events received on a channel: (channel, code, end of event). Called on the network thread.
  virtual void SetDTMFCallback(std::function<void(int ch, int code, bool end)> callback) = 0;

  // Volumes 0..255 (software gains; 255 = unity), mute, levels 0..9.
  virtual int SetSpeakerVolume(int volume) = 0;
  virtual int GetSpeakerVolume() = 0;
  virtual int SetMicVolume(int volume) = 0;
  virtual int GetMicVolume() = 0;
  virtual int MuteMic(int ch, int mute) = 0;
  virtual int GetInputLevel() = 0;
  virtual int GetOutputLevel(int ch = -1) = 0;

  // Devices: positions in the backend's input and output lists, -1 for the default device.
  virtual int SetSoundDevices(int input, int output, int flag = 0, int reserved1 = 0, int reserved2 = 0) = 0;
  virtual int CheckIfAudioIsAvailable(int input, int output) = 0;   // 0 when both devices open

  // Conference: members send the microphone plus the decoded audio of the other members.
  virtual int AddToConference(int ch, int on, int reserved1 = 0, int reserved2 = 0) = 0;

  // A sound file in place of the microphone on one channel.
  virtual int PlayPCMAsMicrophone(int ch, const char* file, int loop, int reserved = 0, int format = 1,
                                  float scale = 1.0f) = 0;
  virtual int IsPlayingFileAsMicrophone(int ch) = 0;   // 1 or 0
  virtual int StopPlayingFileAsMicrophone(int ch) = 0;
  virtual int GetPlaybackPosition(int ch) = 0;         // ms played
  virtual int GetFileDuration(const char* file, int format = 1) = 0;   // ms

  // Recording. Formats: codec "pcma" at 8000 Hz.
  virtual int StartRecording(int ch, const char* file, const CodecInst& format) = 0;   // raw A-law of received audio
  virtual int StopRecording(int ch) = 0;                                               // flushed and closed on return
  virtual int StartRecordingCall(OutStream* stream, const CodecInst& format) = 0;      // microphone + speaker mix
  virtual int StopRecordingCall() = 0;                                                 // no Write after return
};

std::unique_ptr<IVoiceEngine> CreateVoiceEngine(EngineOptions options = {});

}  // namespace ve
