/*
 * Records a call's audio: RTP_AUDIO_CHANNEL_HANDLER turns the user number of a block into a
 * channel and a call through a process-wide table, and hands the block to that call and its
 * conference partner. RECORD_CALL_HANDLER puts it in the call's queue, whose consumer is
 * SEND_DATA, which writes to the record file, if one is open, and passes the data on to the
 * channel. A user number has to be registered before its blocks count. recordLock_ guards the
 * queue and fileLock_ the file, so starting or stopping a file does not touch the queue.
 */
#include "callcontrol/sip/SipCall.h"

#include <exception>
#include <map>
#include <utility>

#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/log/LogHook.h"
#include "callcontrol/common/LogLevel.h"
#include "platform/ThreadSafety.h"

namespace callcontrol {

int32_t VKR_SIP_Call_LogLevel = 5;

namespace {

constexpr const char* kModule = "VKR_SIP_Channel30";

// A handle and an id instead of pointers: a block that arrives after the call is gone then finds
// nothing and is dropped.
struct RecordUser {
  TVKR_ChannelHandle channel;
  uint32_t callId;
};

struct RecordUsers {
  platform::Mutex lock;
  std::map<int32_t, RecordUser> users TS_GUARDED_BY(lock);
  int32_t next TS_GUARDED_BY(lock) = 0;
};

RecordUsers& recordUsers() {
  static RecordUsers table;
  return table;
}

bool findRecordUser(int32_t User, RecordUser& found) {
  RecordUsers& t = recordUsers();
  platform::Lock guard(t.lock);
  auto it = t.users.find(User);
  if (it == t.users.end()) return false;
  found = it->second;
  return true;
}

// The SIP call of a channel by CallID, looked up silently; null when the call is gone or is no SIP call.
std::shared_ptr<TVKR_SIP_Call> findSipCall(TVKR_Channel& Channel, uint32_t CallID) {
  if (CallID == 0) return nullptr;
  return std::dynamic_pointer_cast<TVKR_SIP_Call>(Channel.FindCallById(CallID));
}

// The flag test also accepts states that carry CALL_FLAG_CONFERENCE along with other bits.
bool recordsInState(uint32_t State) {
  return State == CALL_STATE_CONNECTED || State == CALL_STATE_CONFERENCE || (State & CALL_FLAG_CONFERENCE) != 0;
}

}  // namespace

TVKR_SIP_Call::TVKR_SIP_Call(TVKR_Channel* Channel) : TVKR_Call(Channel) {
  RegisterLogLevel(VKR_SIP_Call_LogLevel, "Logging\\VKR_SIP_Call_LogLevel");
}

TVKR_SIP_Call::~TVKR_SIP_Call() {
  // Moved out under the lock but destroyed outside it, while the call's members still exist,
  // because the queue's consumer calls SEND_DATA on this object.
  std::unique_ptr<TSIP_WAVE_RecordQueue> queue;
  {
    platform::Lock guard(recordLock_);
    queue = std::move(recordQueue_);
  }
  queue.reset();
}

TSIP_WAVE_RecordQueue* TVKR_SIP_Call::RecordQueue() const {
  platform::Lock guard(recordLock_);
  return recordQueue_.get();
}

bool TVKR_SIP_Call::StartRecordFile(const std::string& FileName) {
  if (FileName.empty()) return false;
  auto file = std::make_unique<TWAVE_File>();
  file->SetMode(MMIO_CREATE | MMIO_WRITE);
  file->SetFileName(FileName);
  file->SetFormat(TWaveFormat::Alaw8k());
  // The new file replaces the old one only once it is open, so a failed open leaves a running
  // recording as it was.
  if (file->Open() != PKR_S_OK) return false;
  std::unique_ptr<TWAVE_File> before;
  {
    platform::Lock guard(fileLock_);
    before = std::exchange(recordFile_, std::move(file));
  }
  return true;  // `before` is completed and closed here, outside the lock
}

bool TVKR_SIP_Call::StopRecordFile() {
  std::unique_ptr<TWAVE_File> file;
  {
    platform::Lock guard(fileLock_);
    file = std::move(recordFile_);
  }
  return file != nullptr;
}

int64_t TVKR_SIP_Call::RecordFileBytes() const {
  platform::Lock guard(fileLock_);
  // The answer -1 tells no recording from one that has no data yet, which gives 0.
  return recordFile_ ? static_cast<int64_t>(recordFile_->DataSize()) : -1;
}

bool TVKR_SIP_Call::SEND_DATA(const void* Data, int32_t Size, platform::HANDLE, int32_t) {
  if (Data != nullptr && Size > 0) {
    platform::Lock guard(fileLock_);
    // A short write ends the recording: the file is dropped, so the failure is logged once and not
    // for every later block, while the channel goes on getting the audio.
    if (recordFile_ && recordFile_->Write(Data, Size) != Size) {
      base::LogMessage(0, kModule, base::JoinTabFields({"RECORD_FILE", "WRITE_FAILED", recordFile_->FileName()}));
      recordFile_.reset();
    }
  }
  TVKR_Channel* channel = Channel.load();
  if (channel != nullptr && Data != nullptr && Size > 0) {
    channel->SEND_DATA(this, Data, static_cast<uint32_t>(Size));
  }
  return true;
}

void TVKR_SIP_Call::RECORD_CALL_HANDLER(const void* Data, int32_t Size) {
  if (Data == nullptr || Size < 1) return;
  platform::Lock guard(recordLock_);
  // Made with the first block, so RecordQueue answers null for a call that has had no audio.
  if (!recordQueue_) {
    recordQueue_ = std::make_unique<TSIP_WAVE_RecordQueue>(kRecordChunkSize);
    recordQueue_->SetConsumer(
        [this](const void* D, int32_t S, platform::HANDLE E, int32_t T) { SEND_DATA(D, S, E, T); });
  }
  recordQueue_->Write(Data, Size);
}

int32_t RegisterRecordUser(TVKR_ChannelHandle Channel, uint32_t CallID) {
  RecordUsers& t = recordUsers();
  platform::Lock guard(t.lock);
  do {
    // Numbers wrap from INT32_MAX to 1 and skip those still in use, so 0 is never given out; the
    // handler takes 0 as no user.
    t.next = t.next == INT32_MAX ? 1 : t.next + 1;
  } while (t.users.count(t.next) != 0);
  t.users[t.next] = {Channel, CallID};
  return t.next;
}

void ReleaseRecordUser(int32_t User) {
  RecordUsers& t = recordUsers();
  platform::Lock guard(t.lock);
  t.users.erase(User);
}

extern "C" int32_t RTP_AUDIO_CHANNEL_HANDLER(void*, int32_t User, const void* Data, int32_t Length) {
  try {
    RecordUser user{};
    if (User == 0 || !findRecordUser(User, user)) return Length;
    // The visit's function keeps one reference, small enough to need no heap block for each piece; the names
    // below are the handler's own.
    struct Block {
      RecordUser user;
      const void* data;
      int32_t length;
    } block{user, Data, Length};
    // The channel is held alive while the block is handed on; the calls are held by their references.
    TVKR_Channel::VisitChannel(user.channel, [&block](TVKR_Channel& channel) {
      const RecordUser& user = block.user;
      const void* Data = block.data;
      const int32_t Length = block.length;
      std::shared_ptr<TVKR_SIP_Call> call = findSipCall(channel, user.callId);
      if (!call || call->Channel.load() == nullptr || !recordsInState(call->SharedState.load())) return;
      call->RECORD_CALL_HANDLER(Data, Length);
      uint32_t partnerId = call->ConferencePartner.load();
      if (partnerId == 0) return;
      try {
        // Looked up silently: a partner that has gone would otherwise log a warning for every audio block.
        if (std::shared_ptr<TVKR_SIP_Call> partner = findSipCall(channel, partnerId)) {
          partner->RECORD_CALL_HANDLER(Data, Length);
        }
      } catch (...) {
        base::LogMessage(0, kModule,
                         base::JoinTabFields({"RTP_AUDIO_CHANNEL_HANDLER", "CONFERENCE_PAIR_CALL",
                                              base::ExceptionMessage(std::current_exception())}));
      }
    });
  } catch (...) {
    // No exception may leave this C callback; the block counts as taken, by its full Length, even
    // when handing it on failed.
    base::LogMessage(0, kModule,
                     base::JoinTabFields({"RTP_AUDIO_CHANNEL_HANDLER", base::ExceptionMessage(std::current_exception())}));
  }
  return Length;
}

}  // namespace callcontrol
