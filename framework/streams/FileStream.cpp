#include "framework/streams/FileStream.h"

#include "base/SysUtils.h"
#include "base/log/LogHook.h"
#include "base/props/ZnbConst.h"

namespace framework {

TZNB_FileStream::TZNB_FileStream(const std::string& FileName, uint32_t Mode) {
  if (base::UpperCase(base::Trim(FileName).substr(0, 7)) == "SFTP://") {
    source_ = kRemote;
    LOG(1, "CREATE\tWARNING\tSFTP\tLIBRARY_DISABLED");
    throw base::Exception("FILE_STREAM\tCREATE\tSFTP\tLIBRARY_DISABLED");
  }
  inner_ = std::make_unique<base::TFileStream>(FileName, Mode);
}

TZNB_FileStream::~TZNB_FileStream() = default;

void TZNB_FileStream::LOG(int Level, const std::string& Text) const {
  base::LogMessage(Level, "NET_CLIENT",
                   "FILE_STREAM\t" + base::NamedObjectDescription(this, "TZNB_FileStream") + "\t" + Text);
}

int64_t TZNB_FileStream::Read(void* Buffer, int64_t Count) {
  return source_ == kLocal && inner_ ? inner_->Read(Buffer, Count) : 0;
}

int64_t TZNB_FileStream::Write(const void* Buffer, int64_t Count) {
  return source_ == kLocal && inner_ ? inner_->Write(Buffer, Count) : 0;
}

int64_t TZNB_FileStream::Seek(int64_t Offset, base::TSeekOrigin Origin) {
  return source_ == kLocal && inner_ ? inner_->Seek(Offset, Origin) : 0;
}

void TZNB_FileStream::SetSize(int64_t Size) {
  if (source_ == kLocal && inner_) inner_->SetSize(Size);
}

}  // namespace framework
