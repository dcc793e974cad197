#pragma once
// A WAV file written or read chunk by chunk: "RIFF"/"WAVE", a "fmt " chunk holding the whole format record
// (18 + extra bytes, the extra size included even for PCM), then "data". Sizes are completed when the file is
// closed; a chunk of odd length gets a pad byte.
//
// The worker-thread base is used for its logging only; the thread is never started.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "callcontrol/queues/PkrTermination.h"
#include "callcontrol/wave/WaveFormat.h"

namespace callcontrol {

// Open flags.
constexpr uint32_t MMIO_READ = 0;
constexpr uint32_t MMIO_WRITE = 1;
constexpr uint32_t MMIO_READWRITE = 2;
constexpr uint32_t MMIO_DENYWRITE = 0x20;
constexpr uint32_t MMIO_CREATE = 0x1000;

// Status values.
constexpr int32_t WAVE_STATUS_OK = 0;
constexpr int32_t WAVE_ERROR_OPEN_READ = -2;
constexpr int32_t WAVE_ERROR_OPEN_WRITE = -3;
constexpr int32_t WAVE_ERROR_SHORT_IO = -4;
constexpr int32_t WAVE_ERROR_SHORT_FORMAT = -5;
constexpr int32_t WAVE_END_OF_DATA = -6;
// A chunk the reader looked for and did not find (the multimedia layer's "chunk not found").
constexpr int32_t WAVE_ERROR_CHUNK_NOT_FOUND = 265;

class TWAVE_File : public TPKR_Termination {
 public:
  TWAVE_File();
  // Completes and closes a file opened for writing.
  ~TWAVE_File() override;

  // Ignored while the file is open.
  void SetFileName(const std::string& Name);
  void SetFormat(const TWaveFormat& Format);
  void SetMode(uint32_t Mode);

  // PKR_S_OK, or PKR_E_FAIL: no name, already open, mode 0, a write mode without a format, the file could not
  // be opened (status -3 for writing, -2 for reading), or a chunk could not be written or found.
  virtual int32_t Open();
  // Bytes written; 0 when not open or the status is not 0. A short write sets -4.
  int32_t Write(const void* Data, int32_t Length) override;
  int32_t WriteWait(const void* Data, int32_t Length, platform::HANDLE Abort, int32_t TimeoutMs) override;
  // Bytes read, never past the data chunk; then status -6 at its end, -4 when the file ends before it.
  int32_t Read(void* Data, int32_t Length) override;
  int32_t ReadWait(void* Data, int32_t Length, platform::HANDLE Abort, int32_t TimeoutMs) override;
  // A non-zero code becomes the status; true when the status is 0.
  virtual bool SetError(int32_t Code);
  // Origin 0 from the data start, 1 from the position, 2 from the data end; kept within the data chunk. The new
  // file offset, or -1 when the file is not open or the status forbids it (anything but 0, or -6 with origin 0).
  virtual int64_t Seek(int64_t Offset, int32_t Origin);

  bool IsOpen() const { return file_ != nullptr; }
  int32_t Status() const { return status_; }
  uint32_t DataPosition() const { return dataPosition_; }
  uint32_t DataSize() const { return dataSize_; }
  const std::optional<TWaveFormat>& Format() const { return format_; }
  const std::string& FileName() const { return fileName_; }

 private:
  bool Writing() const { return (mode_ & (MMIO_WRITE | MMIO_READWRITE | MMIO_CREATE)) != 0; }
  bool OpenForWriting();
  bool OpenForReading();
  void Close();

  std::FILE* file_ = nullptr;
  uint32_t dataPosition_ = 0;
  uint32_t dataSize_ = 0;
  int64_t dataStart_ = 0;
  uint32_t mode_ = 0;
  std::optional<TWaveFormat> format_;
  std::string fileName_;
  int32_t status_ = WAVE_STATUS_OK;
};

}  // namespace callcontrol
