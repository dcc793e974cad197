#pragma once
// The upload: offers one local file to the servers of a list in turn until one accepts it, waits for its go
// signal, sends the size, the file in 1028-byte records at a limited rate, and the end record with the MD5
// digest, then waits until it is stopped.
#include <cstdint>
#include <string>
#include <vector>

#include "filetransfer/ZrxTransfer.h"
#include "framework/net/Md5.h"
#include "platform/ThreadSafety.h"

namespace filetransfer {

inline constexpr uint16_t ZRX_BLOCK_DATA = 0x1001;
inline constexpr uint16_t ZRX_BLOCK_END = 0x1002;
inline constexpr uint16_t ZRX_BLOCK_SIZE = 0x1003;
inline constexpr size_t ZRX_RECORD_SIZE = 1028;
inline constexpr uint16_t ZRX_RECORD_DATA_SIZE = 1024;

// The record as it travels: code and length little-endian, then 1024 data bytes, zero after Length.
std::string ZrxRecord(uint16_t Code, const void* Data, uint16_t Length);

// A field that is a whole decimal number fitting 32 bits.
bool ZrxDecimalValue(const std::string& Text, uint32_t& Value);
// The same for a file size, which may pass 4 GiB: up to 20 digits, at most 2^64 - 1.
bool ZrxDecimalSize(const std::string& Text, uint64_t& Value);

// A server entry: host before the first colon, port between the first and second colon, 21323 without one.
struct TZrxServerEntry {
  std::string Host;
  std::string Port;
};
TZrxServerEntry ZrxSplitServerEntry(const std::string& Entry);
// Every comma becomes a line break, then the text is split into lines; entries are not trimmed, empty ones stay.
std::vector<std::string> ZrxSplitServerList(const std::string& Servers);

// Waits of the upload; tests shorten them.
struct TZrxUploadTiming {
  uint32_t WaitPeriodMs = 60000;   // one wait period for the go signal
  uint32_t NextServerPauseMs = 500;
  uint32_t StopPollMs = 100;
};

class TZRX_NET_UpLoadFile : public TZRX_NET_FileOperation {
 public:
  TZRX_NET_UpLoadFile(const std::string& Servers, const std::string& FileName, TZRX_TransferCallback Callback,
                      void* User);
  ~TZRX_NET_UpLoadFile() override;
  std::string GetFileId() const override;
  TZrxUploadTiming Timing;

 protected:
  void Execute() override;

 private:
  // One attempt on Servers[index]: true when the file was sent (the body then waits for the stop).
  bool attempt(size_t index);
  // The send step: true when it ended without an error.
  bool send();
  void sendRecord(const std::string& record);
  std::vector<std::string> servers_;
  std::string fileName_;
  mutable platform::Mutex idLock_;
  std::string fileId_ TS_GUARDED_BY(idLock_);
  uint32_t bytesPerSecond_ = 24576;
  uint32_t waitPeriods_ = 10;
  framework::MD5Context md5_{};
};

}  // namespace filetransfer
