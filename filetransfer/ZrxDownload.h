#pragma once
// The download: asks one file server for a file by its id, writes the records it sends to a temporary file beside
// the target, and on the end record checks size and digest and renames it onto the target; then closes the
// transfer on the server and disconnects.
//
// Nothing reaches the target before a complete, checked file: a stopped or failed download leaves no file there.
#include <cstdint>
#include <mutex>
#include <string>

#include "filetransfer/ZrxTransfer.h"
#include "framework/net/Md5.h"
#include "platform/ThreadSafety.h"

namespace filetransfer {

struct TZrxDownloadTiming {
  uint32_t StopPollMs = 100;
};

class TZRX_NET_DownLoadFile : public TZRX_NET_FileOperation {
 public:
  TZRX_NET_DownLoadFile(const std::string& Server, const std::string& LocalFileName, const std::string& FileId,
                        TZRX_TransferCallback Callback, void* User);
  ~TZRX_NET_DownLoadFile() override;
  void HandleData(const uint8_t* Data, int32_t Size) override;
  TZrxDownloadTiming Timing;

 protected:
  void Execute() override;

 private:
  // The temporary file: opened before the request goes out, so that records right after the answer find it.
  bool openPart();
  // Closes and removes the temporary file, if any.
  void dropPart() TS_REQUIRES(bufferLock_);
  // Checks and moves the temporary file onto the target: empty on success, else why not.
  std::string finish(const std::string& endText) TS_REQUIRES(bufferLock_);

  std::string server_;
  std::string localFileName_;
  std::string fileId_;
  platform::Mutex bufferLock_;  // the temporary file and the counts; never held while the callback runs
  int partFd_ TS_GUARDED_BY(bufferLock_) = -1;
  std::string partName_ TS_GUARDED_BY(bufferLock_);
  uint64_t held_ TS_GUARDED_BY(bufferLock_) = 0;
  uint64_t expectedSize_ TS_GUARDED_BY(bufferLock_) = 0;
  bool sizeSeen_ TS_GUARDED_BY(bufferLock_) = false;
  bool overrun_ TS_GUARDED_BY(bufferLock_) = false;  // more data than the size record announced
  framework::MD5Context md5_{};
};

}  // namespace filetransfer
