#pragma once
// TVKR_SIP_Call: the call of the SIP channel, with its dialog data, its media state and the hand-over of its
// recorded audio to the application.
//
// The media engine delivers recorded audio to RTP_AUDIO_CHANNEL_HANDLER with a 32-bit user value. That value is
// a recording id from a table of this module (channel handle and CallID), never the call's address: the
// callback looks the call up on every block, so audio that arrives after the call is gone is dropped.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "callcontrol/channel/Call.h"
#include "callcontrol/channel/Channel.h"
#include "callcontrol/sip/WaveRecordQueue.h"
#include "callcontrol/wave/WaveFile.h"
#include "platform/ThreadSafety.h"

namespace callcontrol {

extern int32_t VKR_SIP_Call_LogLevel;

class TVKR_SIP_Call : public TVKR_Call {
 public:
  static constexpr int32_t kRecordChunkSize = 2048;

  explicit TVKR_SIP_Call(TVKR_Channel* Channel);
  // Frees the record queue (which ends its thread) before the generic call goes.
  ~TVKR_SIP_Call() override;

  // The channel's SEND_DATA for this call when it has a channel and Data is set; Event and Timeout are unused.
  virtual bool SEND_DATA(const void* Data, int32_t Size, platform::HANDLE Event, int32_t Timeout);
  // Queues recorded audio; the first data creates the record queue.
  virtual void RECORD_CALL_HANDLER(const void* Data, int32_t Size);

  // Null until the first recorded data.
  TSIP_WAVE_RecordQueue* RecordQueue() const;

  // The recorded audio also goes to the WAV file FileName (A-law, 8000 Hz, as the engine records), made afresh,
  // from the next chunk the record queue hands on until StopRecordFile; one file at a time, a second replaces the
  // first (which is closed). False when the file cannot be made.
  bool StartRecordFile(const std::string& FileName);
  // Completes and closes the file; false when none was open.
  bool StopRecordFile();
  // The audio bytes the open file holds so far; -1 when none is open.
  int64_t RecordFileBytes() const;

  std::atomic<int32_t> EngineTransactionId{-1};
  std::atomic<int32_t> EngineDialogId{-1};
  std::string DialogCallId, ToTag, FromTag, RemoteVia, RemoteContact;
  std::atomic<uint32_t> PendingCall{0};  // CallID of the follow-up call, 0 when none
  std::atomic<bool> MarkedForRelease{false};
  // A transfer without consultation went out (REFER) and its outcome is awaited: the peer's report of the
  // target's answer ends the call; its report of a failure leaves the call as it is and the application is told.
  std::atomic<bool> TransferPending{false};
  // The peer's INVITE carried no offer: the answer carries ours, and the peer's answer must come in its ACK.
  std::atomic<bool> OfferInAnswer{false};
  std::atomic<uint32_t> ConferencePartner{0};  // CallID, 0 when none
  uint16_t LocalRtpPort = 0;
  std::string LocalMediaAddress;
  std::atomic<int32_t> MediaChannel{-1};
  uint16_t RemoteRtpPort = 0;
  std::string RemoteMediaAddress, SendCodec;
  std::atomic<bool> TransmitStarted{false}, AudioStarted{false}, ReceiveStarted{false};
  std::string RecordFileName, TelephoneEventPayload;
  int32_t AnswerCallType = 0;
  std::atomic<bool> RingToneActive{false};

 private:
  mutable platform::Mutex recordLock_;
  std::unique_ptr<TSIP_WAVE_RecordQueue> recordQueue_ TS_GUARDED_BY(recordLock_);
  mutable platform::Mutex fileLock_;
  std::unique_ptr<TWAVE_File> recordFile_ TS_GUARDED_BY(fileLock_);
};

// The user value for the engine's recording of a call of a channel: a non-zero id that stays valid until
// released. Releasing an unknown id does nothing.
int32_t RegisterRecordUser(TVKR_ChannelHandle Channel, uint32_t CallID);
void ReleaseRecordUser(int32_t User);

extern "C" {
// The engine's recording callback. Returns Length in every case.
int32_t RTP_AUDIO_CHANNEL_HANDLER(void* Stream, int32_t User, const void* Data, int32_t Length);
}

}  // namespace callcontrol
