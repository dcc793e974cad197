#pragma once
// The media side of a loaded engine library, driven only through its _RTP_* exports, and the small tools the
// tests need around it: a channel bound to a free port pair, a WAV tone file and a bare RTP/RTCP socket pair.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/RtpApi.h"
#include "platform/DynLib.h"

namespace engine::testing {

#define RTP_TEST_ENTRIES(X)                                                                                     \
  X(Initialize) X(Finalize) X(SetTraceLevel) X(SetProperty) X(AllocateChannel) X(DeAllocateChannel)            \
  X(GetPayloadListCount) X(PayloadDetails) X(RX_SetPort) X(RX_SetPayloadType) X(RX_Start) X(RX_Stop)         \
  X(TX_SetPort) X(TX_SetAddress) X(TX_SetPayloadType) X(TX_Start) X(TX_Stop) X(AUDIO_Start) X(AUDIO_Stop)    \
  X(SendTouchTone) X(SetTouchTonePayloadTypeID) X(AUDIO_PlayTouchTone) X(PlayTouchTone) X(StartPlayFile)     \
  X(IsPlayingFile) X(StopPlayFile) X(GetPlaybackPosition) X(GetFileDuration) X(StartRecordChannel)           \
  X(StopRecordChannel) X(AddToConference) X(AUDIO_SetSpeakerVolume) X(AUDIO_GetSpeakerVolume)                \
  X(AUDIO_SetMicrophoneVolume) X(AUDIO_GetMicrophoneVolume) X(AUDIO_MicrophoneMute)                          \
  X(AUDIO_GetMicrophoneSignalLevel) X(AUDIO_GetSpeakerSignalLevel) X(AUDIO_SetSoundDevice)                   \
  X(AUDIO_QuerySoundDeviceStatus) X(AUDIO_StartRecordCall) X(AUDIO_StopRecordCall)

struct RtpLibrary {
  // Binds every _RTP_* export of `handle`; throws when one is missing.
  explicit RtpLibrary(platform::LibHandle handle);

#define RTP_TEST_DECLARE(name) decltype(&_RTP_##name) name = nullptr;
  RTP_TEST_ENTRIES(RTP_TEST_DECLARE)
#undef RTP_TEST_DECLARE

  // A new channel receiving on a port pair of 127.0.0.1 that was free; -1 when none could be bound.
  int openChannel(int* port);
  // Points `from` at 127.0.0.1:`port` with the codec `codec`.
  bool sendTo(int from, int port, const char* codec, int payloadType);
};

// A mono 16-bit WAV file of a 1 kHz tone at 8000 samples per second, `ms` long, at half of full scale.
void WriteToneWav(const std::string& path, int ms);

// Two bare UDP sockets on 127.0.0.1, RTP on an even port and RTCP on the next.
class RtpPeer {
 public:
  RtpPeer();
  ~RtpPeer();
  RtpPeer(const RtpPeer&) = delete;
  RtpPeer& operator=(const RtpPeer&) = delete;

  int port() const { return port_; }
  // The next datagram on the RTP (or RTCP) socket; empty when none arrives within `ms`.
  std::vector<uint8_t> receive(bool rtcp, int ms);
  // Waits up to `ms` for an RTP packet of payload type `payloadType` (and, when `first` >= 0, first payload
  // byte `first`), skipping others.
  bool waitForRtp(int payloadType, int ms, int first = -1);
  // The RTP timestamp step between two packets of payload type `payloadType` that follow each other (sequence
  // numbers one apart), waiting up to `ms`: the codec's clock ticks per packet. 0 when none arrive.
  uint32_t timestampStep(int payloadType, int ms);

 private:
  int rtp_ = -1;
  int rtcp_ = -1;
  int port_ = 0;
};

}  // namespace engine::testing
