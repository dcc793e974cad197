/*
 * Moves one file over the connection as id-tagged blocks and closes the transfer with an MD5
 * digest. When sending, the operation's own thread reads, hashes and sends; when receiving, that
 * thread just watches events while DATA_RECEIVED writes and hashes the incoming blocks. Either way
 * the thread ends in Finish, which releases the stream and then holds until AbortEvent. The stream
 * pointer is shared under streamLock_, and where StateLock is needed too, StateLock is taken
 * first.
 */
#include "framework/streams/NetStream.h"

#include <cstring>

#include "base/SysUtils.h"
#include "base/props/ZnbConst.h"
#include "framework/streams/FileStream.h"
#include "framework/znb/ZnbNetConst.h"
#include "platform/Waitables.h"
#include "platform/ThreadSafety.h"

namespace framework {

std::atomic<int32_t> ZnbStreamLogLevel{5};

namespace {

constexpr uint32_t kReceiveWaitMs = 10000;

// Low byte first: id 0x01020304 is stored as 04 03 02 01. The cast to unsigned keeps the shifts
// well defined for a negative id; -1 becomes four FF bytes.
void PutId(uint8_t* block, int32_t id) {
  const auto v = static_cast<uint32_t>(id);
  for (int i = 0; i < 4; ++i) block[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

TZNB_NET_Stream::TZNB_NET_Stream(int32_t OperationID, uint16_t Kind, const std::string& FileName,
                                 base::TStream* Stream, uint16_t OpenMode)
    : TZNB_NET_Operation(OperationID, Kind, "STREAM"), openMode_(OpenMode), result_(ZNB_RESULT_NONE) {
  MD5Init(digest_);
  if (Kind == OPERATION_KIND_UPLOAD) {
    stream_ = new TZNB_FileStream(FileName, OpenMode);
  } else if (Kind == OPERATION_KIND_QUERY) {
    // A given Stream wins over FileName. The flag keeps freeStream from deleting an object the
    // caller still owns.
    if (Stream) {
      stream_ = Stream;
      streamIsExternal_ = true;
    } else if (!FileName.empty()) {
      stream_ = new TZNB_FileStream(FileName, OpenMode);
    } else {
      throw EStreamAbort("Operation aborted");
    }
  }
}

TZNB_NET_Stream::~TZNB_NET_Stream() {
  if (ZnbStreamLogLevel >= 5) LOG(5, "DESTROY_STREAM", "IN");
  EndOperation();  // the thread and every data handler are done before the stream goes
  freeStream();
  if (ZnbStreamLogLevel >= 5) LOG(5, "DESTROY_STREAM", "OUT");
}

void TZNB_NET_Stream::freeStream() {
  platform::Lock lock(streamLock_);
  // Runs twice in a normal life, from Finish and from the destructor. Clearing the pointer makes
  // the second call harmless, lets GET_SIZE answer 0, and ends all use of a caller's stream.
  if (!streamIsExternal_) delete stream_;
  stream_ = nullptr;
}

int64_t TZNB_NET_Stream::GET_SIZE() {
  platform::Lock lock(streamLock_);
  return stream_ ? stream_->Size() : 0;
}

// TS_NO_ANALYSIS: takes StateLock through a non-const alias of this, which the analysis cannot equate.
std::string TZNB_NET_Stream::LocalDigest() const TS_NO_ANALYSIS {
  auto* self = const_cast<TZNB_NET_Stream*>(this);
  // Empty when the operation cannot be locked, and also until the end-of-data block has arrived,
  // because that block is what fills localDigest_.
  if (!self->LOCK_OPERATION()) return {};
  StateHeld held(*self);
  return localDigest_;
}

void TZNB_NET_Stream::Execute() {
  if (Kind() == OPERATION_KIND_UPLOAD) {
    result_ = SendBlocks();
    // NONE counts as failure here too: SendBlocks returns it for a missing stream, an open mode
    // other than 0, or a transfer stopped before the end of the file.
    if (result_ != ZNB_RESULT_OK) POST_STRING(BuildFrameworkMessage(ZNBM_OPERATION_EXCEPTION, {OperationID()}));
  } else if (Kind() == OPERATION_KIND_QUERY) {
    ReceiveWait();
  }
  Finish();
}

int32_t TZNB_NET_Stream::SendBlocks() {
  int32_t result = ZNB_RESULT_NONE;
  SET_OPERATION_STATE(OPERATION_STATE_RUNNING);
  // Only this thread frees the stream while it runs; the lock keeps GET_SIZE's seeks apart from the reads.
  base::TStream* stream;
  {
    platform::Lock hold(streamLock_);
    stream = stream_;
  }
  try {
    if (!stream) {
      LOG(1, "EXECUTE", "WARNING\tINVALID_POINTERS\t" + base::NamedObjectDescription(stream, "TStream"));
      return result;
    }
    if (openMode_ != 0) {
      LOG(1, "EXECUTE", base::Format("WARNING\tUNHANDELED_OPEN_MODE\t%u", openMode_));
      return result;
    }
    uint8_t block[kBlockSize];
    // The id stays in the first four bytes for the whole transfer; data and digest are written
    // behind it at offset 4.
    PutId(block, OperationID());
    bool sendFailed = false;
    while (!IS_TERMINATED()) {
      int64_t read;
      {
        platform::Lock hold(streamLock_);
        // The lock covers one read and not the send, so GET_SIZE never waits for the network. A
        // 5000-byte file gives reads of 2044, 2044 and 912 bytes, sent as blocks of 2048, 2048 and
        // 916.
        read = stream->Read(block + 4, kMaxData);
      }
      if (read <= 0) break;
      MD5Update(digest_, block + 4, static_cast<size_t>(read));
      if (!SEND_DATA(block, static_cast<int32_t>(4 + read))) {
        LOG(1, "EXECUTE", "WARNING\tSEND_DATA_FAILED");
        sendFailed = true;
        break;
      }
    }
    // The id alone tells the receiver that the data has ended and that the next block is the
    // digest. It goes out after a failed send or a termination as well.
    SEND_DATA(block, 4);
    // A lost data block makes the transfer fail even when the digest block could still be sent: the digest
    // would vouch for data that never went out.
    if (sendFailed) return ZNB_ERROR_NETWORK;
    bool whole;
    {
      platform::Lock hold(streamLock_);
      // Also false when termination left the loop early, so a partly sent file gets no digest and
      // the result stays NONE. An empty file passes with 0 == 0.
      whole = stream->Position() == stream->Size();  // a file that grew meanwhile gets no digest
    }
    if (whole) {
      try {
        const MD5Digest digest = MD5Final(digest_);
        std::memcpy(block + 4, digest.data(), digest.size());
        // 20 is the 4-byte id plus the 16 digest bytes.
        result = SEND_DATA(block, 20) ? ZNB_RESULT_OK : ZNB_ERROR_NETWORK;
      } catch (const std::exception& e) {
        LOG(0, "EXECUTE", "EXCEPTION\tMD5\t" + base::ExceptionMessage(e));
        result = ZNB_ERROR_DIGEST;
      }
    }
  } catch (const std::exception& e) {
    LOG(0, "EXECUTE", "EXCEPTION\t" + base::ExceptionMessage(e));
  }
  return result;
}

void TZNB_NET_Stream::ReceiveWait() {
  const platform::HANDLE events[] = {AbortEvent(), CompleteEvent(), DataEvent()};
  while (!IS_TERMINATED()) {
    // Index 2 is DataEvent: a block came, so the wait starts afresh with a full 10 seconds. Abort,
    // completion or a silent 10 seconds ends the loop.
    if (platform::WaitForMultipleObjects(3, events, false, kReceiveWaitMs) != platform::WAIT_OBJECT_0 + 2) break;
  }
}

void TZNB_NET_Stream::Finish() {
  // Released before the state changes, so whoever reacts to COMPLETED finds the stream already let
  // go. Blocks that arrive later see a null stream_ and are dropped.
  freeStream();
  SET_OPERATION_STATE(OPERATION_STATE_COMPLETED);
  platform::WaitForSingleObject(AbortEvent(), platform::INFINITE);
  SET_OPERATION_STATE(OPERATION_STATE_ENDING);
}

void TZNB_NET_Stream::DATA_RECEIVED(const uint8_t* Data, int32_t Length) {
  if (!Data || Length < 4 || Kind() != OPERATION_KIND_QUERY) return;
  // Signalled before any lock is taken, so ReceiveWait's time limit restarts even if the write
  // below is slow.
  platform::SetEvent(DataEvent());
  uint16_t newState = 0;  // none
  if (!LOCK_OPERATION()) return;
  // The state changes after StateLock is left, so that no state handler runs under it.
  try {
    StateHeld held(*this);
    platform::Lock lock(streamLock_);
    if (stream_) {
      // Length and state together decide what a block is. Before the end-of-data block, 20 bytes
      // are an id and 16 bytes of file data; after it, 20 bytes are the digest and any other
      // length above 4 fails the transfer.
      if (Length == 4) {
        localDigest_ = MD5Print(MD5Final(digest_));
        newState = OPERATION_STATE_AWAITING_DIGEST;
      } else if (State() != OPERATION_STATE_AWAITING_DIGEST) {
        const int64_t count = Length - 4;
        // A short write fails the transfer and leaves the digest untouched, so the digest covers
        // just the bytes that were stored in full.
        if (stream_->Write(Data + 4, count) < count)
          newState = OPERATION_STATE_FAILED;
        else
          MD5Update(digest_, Data + 4, static_cast<size_t>(count));
      } else if (Length != 20) {
        LOG(1, "REMOTE_STREAM_DIGEST_STRING", base::Format("WARNING\tINVALID_STRING_SIZE\t%d", Length));
        newState = OPERATION_STATE_FAILED;
      } else {
        MD5Digest remote;
        std::memcpy(remote.data(), Data + 4, remote.size());
        const std::string remoteText = base::UpperCase(base::Trim(MD5Print(remote)));
        const std::string localText = base::UpperCase(base::Trim(localDigest_));
        if (remoteText != localText) {
          LOG(1, "REMOTE_STREAM_DIGEST_STRING", "WARNING\tFAILED\t" + remoteText + "\t" + localText);
          newState = OPERATION_STATE_FAILED;
        } else {
          LOG(0, "REMOTE_STREAM_DIGEST_STRING", "CONFIRMED\t" + remoteText);
          newState = OPERATION_STATE_COMPLETED;
        }
      }
    }
  } catch (const std::exception& e) {
    LOG(0, "DATA_RECEIVED", "EXCEPTION\t" + base::ExceptionMessage(e));
  }
  // An ordinary data block leaves newState at 0, and the state stays as it was.
  if (newState != 0) SET_OPERATION_STATE(newState);
}

}  // namespace framework
