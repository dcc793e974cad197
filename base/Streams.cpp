/*
 * Implements byte streams over a memory buffer and over a POSIX file descriptor. The base class
 * builds its whole-buffer transfers, copying and size query on the virtual Read, Write and Seek,
 * so a derived stream may transfer less than asked and leave the looping to ReadBuffer and
 * WriteBuffer. Those two turn a result of 0 or less into an exception. Loading and saving a memory
 * stream goes through the same calls, with a file stream opened just for that step.
 */
#include "base/Streams.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/Exceptions.h"

namespace base {

// Measures by seeking to the end, then goes back, so the caller's position survives.
int64_t TStream::Size() {
  int64_t position = Seek(0, TSeekOrigin::soCurrent);
  int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(position, TSeekOrigin::soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  // Read may deliver less than asked, so the loop goes on until all has come. When it throws, the
  // bytes read so far are in the buffer and the position has moved.
  while (count > 0) {
    int64_t n = Read(p, count);
    if (n <= 0) throw EReadError("Stream read error");
    p += n;
    count -= n;
  }
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    int64_t n = Write(p, count);
    if (n <= 0) throw EWriteError("Stream write error");
    p += n;
    count -= n;
  }
}

// Works in blocks: 40000 bytes go as 16384, 16384 and 7232. A source that ends early raises
// EReadError after the earlier blocks have been written.
int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  int64_t total = count;
  uint8_t buffer[16384];
  while (count > 0) {
    int64_t n = std::min<int64_t>(count, sizeof buffer);
    source.ReadBuffer(buffer, n);
    WriteBuffer(buffer, n);
    count -= n;
  }
  return total;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || position_ >= static_cast<int64_t>(data_.size())) return 0;
  int64_t n = std::min(count, static_cast<int64_t>(data_.size()) - position_);
  std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // Grows only when the write passes the end. A position beyond the end leaves a gap of zeros:
  // with 4 bytes stored, writing 2 at position 10 gives 12 bytes.
  if (position_ + count > static_cast<int64_t>(data_.size())) data_.resize(static_cast<size_t>(position_ + count));
  std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
  position_ += count;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == TSeekOrigin::soBeginning ? 0 : (origin == TSeekOrigin::soCurrent ? position_ : static_cast<int64_t>(data_.size()));
  int64_t target = base + offset;
  // A target before the start is ignored and the old position returned; one beyond the end is
  // accepted.
  if (target >= 0) position_ = target;
  return position_;
}

void TMemoryStream::SetSize(int64_t size) {
  data_.resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
  position_ = std::min(position_, static_cast<int64_t>(data_.size()));
}

void TMemoryStream::Clear() {
  data_.clear();
  position_ = 0;
}

// Takes the whole source from its beginning, wherever it stood. The buffer must have its full size
// before ReadBuffer fills it.
void TMemoryStream::LoadFromStream(TStream& stream) {
  stream.SetPosition(0);
  int64_t size = stream.Size();
  data_.resize(static_cast<size_t>(size));
  if (size > 0) stream.ReadBuffer(data_.data(), size);
  position_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

// Writes all the content, whatever position_ is, and leaves position_ alone.
void TMemoryStream::SaveToStream(TStream& stream) {
  if (!data_.empty()) stream.WriteBuffer(data_.data(), Size());
}

void TMemoryStream::SaveToFile(const std::string& fileName) {
  TFileStream file(fileName, fmCreate);
  SaveToStream(file);
}

TFileStream::TFileStream(const std::string& fileName, uint32_t mode) : fileName_(fileName) {
  if ((mode & 0xFF00) == fmCreate) {
    fd_ = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(errno));
    return;
  }
  // Only the two lowest bits choose the access, which is why share modes have no effect. O_CLOEXEC
  // keeps the descriptor out of programs started by exec.
  int flags = (mode & 3) == fmOpenWrite ? O_WRONLY : ((mode & 3) == fmOpenReadWrite ? O_RDWR : O_RDONLY);
  fd_ = ::open(fileName.c_str(), flags | O_CLOEXEC);
  if (fd_ < 0) throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  for (;;) {
    ssize_t n = ::read(fd_, buffer, static_cast<size_t>(count));
    // A signal may interrupt the call before any data has moved, so it is repeated. Other errors
    // return 0, which ReadBuffer reports as EReadError.
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? 0 : n;
  }
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  for (;;) {
    ssize_t n = ::write(fd_, buffer, static_cast<size_t>(count));
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? 0 : n;
  }
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET : (origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END);
  off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
  // A failed lseek does not move the offset, so the second call reports where the file still
  // stands.
  return r < 0 ? ::lseek(fd_, 0, SEEK_CUR) : r;
}

void TFileStream::SetSize(int64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) throw EWriteError("Stream write error");
  // ftruncate leaves the offset alone; after shrinking it is pulled back to the new end, as in the
  // memory stream.
  if (Position() > size) SetPosition(size);
}

}  // namespace base
