#pragma once
// TZNB_NET_Stream: a file transfer as a framework operation. Kind 1 sends (upload): its thread reads the file in
// data blocks tagged with the operation id, sends the end-of-data block and then the MD5 digest of what it sent.
// Kind 2 receives: the client hands it the data blocks with its id; it writes them to its stream and checks the
// digest that closes the transfer.
//
// Blocks (raw data, numbers little-endian): [id u32][1..2044 bytes of data]; [id] alone ends the data; [id][16-byte
// MD5] carries the digest.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/Exceptions.h"
#include "base/Streams.h"
#include "framework/net/Md5.h"
#include "framework/znb/ZnbNetOperation.h"
#include "platform/ThreadSafety.h"

namespace framework {

// Log level of the stream class: the destruction traces need 5 or more.
extern std::atomic<int32_t> ZnbStreamLogLevel;

// A receiving stream with neither a stream nor a file name is not built; nothing is logged for it.
BASE_EXCEPTION_CLASS(EStreamAbort, base::Exception);

class TZNB_NET_Stream : public TZNB_NET_Operation {
 public:
  static constexpr int32_t kBlockSize = 2048;
  static constexpr int32_t kMaxData = kBlockSize - 4;

  // Kind 1: opens FileName with OpenMode (Stream is not used). Kind 2: writes to Stream, which the caller keeps
  // owning, or else to FileName opened with OpenMode. Raises what opening the file raises, and EStreamAbort for a
  // receiving stream with neither.
  TZNB_NET_Stream(int32_t OperationID, uint16_t Kind, const std::string& FileName, base::TStream* Stream,
                  uint16_t OpenMode);
  // The same with OperationID -1: the operation list assigns one.
  TZNB_NET_Stream(uint16_t Kind, const std::string& FileName, base::TStream* Stream, uint16_t OpenMode)
      : TZNB_NET_Stream(-1, Kind, FileName, Stream, OpenMode) {}
  ~TZNB_NET_Stream() override;

  // The stream's size; 0 once it was freed or without one.
  virtual int64_t GET_SIZE();
  void DATA_RECEIVED(const uint8_t* Data, int32_t Length) override;

  // How the sending thread ended: ZNB_RESULT_OK once the last block went out; ZNB_RESULT_NONE while it runs.
  int32_t Result() const { return result_.load(); }
  // The 32-character digest of what a receiving stream got, once its data ended.
  std::string LocalDigest() const;

 protected:
  void Execute() override;
  // A sending stream's work: the blocks, and the operation-exception message when it fails.
  virtual int32_t SendBlocks();

  platform::Mutex streamLock_;  // Stream and its end; under StateLock where both are taken
  base::TStream* stream_ TS_GUARDED_BY(streamLock_) = nullptr;
  bool streamIsExternal_ TS_GUARDED_BY(streamLock_) = false;

 private:
  void ReceiveWait();
  // Frees the stream unless it is the caller's; state 4 (CompleteEvent); waits for AbortEvent; state 5.
  void Finish();
  void freeStream();

  const uint16_t openMode_;
  MD5Context digest_{};
  std::string localDigest_ TS_GUARDED_BY(StateLock());
  std::atomic<int32_t> result_;
};

}  // namespace framework
