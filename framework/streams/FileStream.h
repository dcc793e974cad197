#pragma once
// TZNB_FileStream: the stream over a local file that uploads read from and downloads write to. Remote names
// ("SFTP://...") are refused: no remote file library is built in.
#include <cstdint>
#include <memory>
#include <string>

#include "base/Exceptions.h"
#include "base/Streams.h"

namespace framework {

class TZNB_FileStream : public base::TStream {
 public:
  static constexpr int kLocal = 1;
  static constexpr int kRemote = 2;

  // Raises base::Exception "FILE_STREAM\tCREATE\tSFTP\tLIBRARY_DISABLED" for a remote name, and the file
  // stream's exception when the file cannot be opened.
  TZNB_FileStream(const std::string& FileName, uint32_t Mode);
  ~TZNB_FileStream() override;

  // Forwarded to the file for a local file; 0 otherwise.
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, base::TSeekOrigin Origin) override;
  void SetSize(int64_t Size) override;
  int Source() const { return source_; }

 private:
  void LOG(int Level, const std::string& Text) const;

  std::unique_ptr<base::TFileStream> inner_;
  int source_ = kLocal;
};

}  // namespace framework
