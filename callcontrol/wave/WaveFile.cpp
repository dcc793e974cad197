/*
 * Reads and writes the audio data of a RIFF/WAVE file through C stdio. Opening for reading walks
 * the chunks until the format and then the data are found; opening for writing puts down a header
 * whose two sizes are zero, and Close fills them in, so a written file is complete only after
 * Close. Positions are kept relative to the start of the data chunk and never exceed its size. One
 * status is shared by all operations: once it is set, Read and Write return 0 until a permitted
 * Seek or a new Open resets it.
 */
#include "callcontrol/wave/WaveFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace callcontrol {

namespace {

bool WriteAll(std::FILE* f, const void* data, size_t length) { return std::fwrite(data, 1, length, f) == length; }

// Overwrites a 32-bit field already in the file and leaves the file position behind it, so a
// caller that goes on writing must seek first.
bool WriteLE32At(std::FILE* f, long offset, uint32_t value) {
  std::vector<uint8_t> bytes;
  PutLE32(bytes, value);
  return std::fseek(f, offset, SEEK_SET) == 0 && WriteAll(f, bytes.data(), 4);
}

}  // namespace

TWAVE_File::TWAVE_File() = default;

// Closing here makes sure that a file still open for writing gets its sizes.
TWAVE_File::~TWAVE_File() { Close(); }

// Name, format and mode are fixed while the file is open; a change is silently ignored, since
// Close still needs the mode it was opened with.
void TWAVE_File::SetFileName(const std::string& Name) {
  if (!IsOpen()) fileName_ = Name;
}

void TWAVE_File::SetFormat(const TWaveFormat& Format) {
  if (!IsOpen()) format_ = Format;
}

void TWAVE_File::SetMode(uint32_t Mode) {
  if (!IsOpen()) mode_ = Mode;
}

// A code of 0 leaves an earlier error in place. With a nonzero code the result is false, so
// callers can record an error and return failure in one statement.
bool TWAVE_File::SetError(int32_t Code) {
  if (Code != 0) status_ = Code;
  return status_ == 0;
}

// Needs a name, a nonzero mode and, for writing, a format set beforehand. These refusals come
// before the status is reset and leave it untouched.
int32_t TWAVE_File::Open() {
  if (fileName_.empty() || IsOpen() || mode_ == 0) return PKR_E_FAIL;
  if (Writing() && !format_) return PKR_E_FAIL;
  status_ = WAVE_STATUS_OK;
  dataPosition_ = 0;
  dataSize_ = 0;
  bool ok = Writing() ? OpenForWriting() : OpenForReading();
  if (!ok) LOG(1, "", {"WAVE_FILE", "OPEN", "WARNING", fileName_, status_});
  return ok && status_ == 0 && IsOpen() ? PKR_S_OK : PKR_E_FAIL;
}

bool TWAVE_File::OpenForWriting() {
  // Without the create flag the file must exist already; it is rewritten all the same.
  if (!(mode_ & MMIO_CREATE)) {
    std::FILE* probe = std::fopen(fileName_.c_str(), "rb");
    if (!probe) return SetError(WAVE_ERROR_OPEN_WRITE);
    std::fclose(probe);
  }
  // This mode empties an existing file.
  file_ = std::fopen(fileName_.c_str(), "w+b");
  if (!file_) return SetError(WAVE_ERROR_OPEN_WRITE);
  const std::vector<uint8_t> record = format_->Bytes();
  std::vector<uint8_t> header;
  for (char c : std::string("RIFF")) header.push_back(static_cast<uint8_t>(c));
  PutLE32(header, 0);
  for (char c : std::string("WAVEfmt ")) header.push_back(static_cast<uint8_t>(c));
  PutLE32(header, static_cast<uint32_t>(record.size()));
  if (!WriteAll(file_, header.data(), header.size())) return SetError(WAVE_ERROR_SHORT_IO);
  if (!WriteAll(file_, record.data(), record.size())) return SetError(WAVE_ERROR_SHORT_FORMAT);
  std::vector<uint8_t> data;
  // RIFF chunks start at even offsets, so a format record of odd length gets a pad byte that its
  // size field doesn't count.
  if (record.size() % 2) data.push_back(0);
  for (char c : std::string("data")) data.push_back(static_cast<uint8_t>(c));
  PutLE32(data, 0);
  if (!WriteAll(file_, data.data(), data.size())) return SetError(WAVE_ERROR_SHORT_IO);
  // With a 16-byte format record the data starts at 12 + 8 + 16 + 8 = 44.
  dataStart_ = std::ftell(file_);
  return true;
}

bool TWAVE_File::OpenForReading() {
  file_ = std::fopen(fileName_.c_str(), "rb");
  if (!file_) return SetError(WAVE_ERROR_OPEN_READ);
  uint8_t head[12];
  if (std::fread(head, 1, 12, file_) != 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
    return SetError(WAVE_ERROR_CHUNK_NOT_FOUND);
  bool haveFormat = false;
  for (;;) {
    uint8_t chunk[8];
    if (std::fread(chunk, 1, 8, file_) != 8) return SetError(WAVE_ERROR_CHUNK_NOT_FOUND);
    const uint32_t size = GetLE32(chunk + 4);
    if (!haveFormat && std::memcmp(chunk, "fmt ", 4) == 0) {
      // The size comes from the file, so it is limited before a buffer of that size is allocated.
      if (size > 65536 + 18) return SetError(WAVE_ERROR_SHORT_IO);
      std::vector<uint8_t> record(size);
      TWaveFormat format;
      if (std::fread(record.data(), 1, size, file_) != size || !TWaveFormat::Parse(record.data(), size, format))
        return SetError(WAVE_ERROR_SHORT_IO);
      format_ = std::move(format);
      haveFormat = true;
      if (size % 2) std::fseek(file_, 1, SEEK_CUR);
      continue;
    }
    // A data chunk ahead of the format is skipped like any unknown chunk. On success the file
    // stands at the first data byte, ready for Read.
    if (haveFormat && std::memcmp(chunk, "data", 4) == 0) {
      dataStart_ = std::ftell(file_);
      dataSize_ = size;
      return true;
    }
    // Any other chunk is skipped.
    if (std::fseek(file_, static_cast<long>(size) + (size % 2), SEEK_CUR) != 0)
      return SetError(WAVE_ERROR_CHUNK_NOT_FOUND);
  }
}

int32_t TWAVE_File::Write(const void* Data, int32_t Length) {
  if (status_ != 0 || !IsOpen() || !Writing() || Data == nullptr || Length <= 0) return 0;
  const size_t written = std::fwrite(Data, 1, static_cast<size_t>(Length), file_);
  dataPosition_ += static_cast<uint32_t>(written);
  // Overwriting after a Seek doesn't shrink the data: with 100 bytes, writing 30 at 40 leaves the
  // size at 100, while writing 80 there makes it 120.
  if (dataPosition_ > dataSize_) dataSize_ = dataPosition_;
  if (written < static_cast<size_t>(Length)) SetError(WAVE_ERROR_SHORT_IO);
  return static_cast<int32_t>(written);
}

// The write is done when the call returns, so the handle and the last argument are not used.
int32_t TWAVE_File::WriteWait(const void* Data, int32_t Length, platform::HANDLE, int32_t) {
  return Write(Data, Length);
}

int32_t TWAVE_File::Read(void* Data, int32_t Length) {
  if (status_ != 0 || !IsOpen() || Writing() || Data == nullptr || Length <= 0) return 0;
  // Never past the data chunk, whatever follows it in the file.
  const uint32_t wanted = std::min<uint32_t>(static_cast<uint32_t>(Length), dataSize_ - dataPosition_);
  const size_t got = std::fread(Data, 1, wanted, file_);
  dataPosition_ += static_cast<uint32_t>(got);
  // Only a short read sets the status. With 100 bytes of data, two reads of 80 give 80 and then 20
  // with WAVE_END_OF_DATA; a file cut off before its stated size gives WAVE_ERROR_SHORT_IO
  // instead.
  if (got < static_cast<size_t>(Length)) SetError(dataPosition_ == dataSize_ ? WAVE_END_OF_DATA : WAVE_ERROR_SHORT_IO);
  return static_cast<int32_t>(got);
}

int32_t TWAVE_File::ReadWait(void* Data, int32_t Length, platform::HANDLE, int32_t) { return Read(Data, Length); }

// Origin 0, 1 and 2 count from the start, the current position and the end of the data. After the
// end was reached only origin 0 is accepted, and after an error none is.
int64_t TWAVE_File::Seek(int64_t Offset, int32_t Origin) {
  if (!IsOpen()) return -1;
  if (!(status_ == 0 || (status_ == WAVE_END_OF_DATA && Origin == 0))) return -1;
  int64_t target = Offset;
  if (Origin == 1) target = static_cast<int64_t>(dataPosition_) + Offset;
  else if (Origin == 2) target = static_cast<int64_t>(dataSize_) + Offset;
  else if (Origin != 0) return -1;
  if (target < 0) target = 0;
  if (target > static_cast<int64_t>(dataSize_)) target = dataSize_;
  if (std::fseek(file_, static_cast<long>(dataStart_ + target), SEEK_SET) != 0) return -1;
  dataPosition_ = static_cast<uint32_t>(target);
  status_ = (!Writing() && dataPosition_ == dataSize_) ? WAVE_END_OF_DATA : WAVE_STATUS_OK;
  // The result is an offset in the file, not in the data: with data starting at 44, seeking to 10
  // returns 54.
  return dataStart_ + target;
}

void TWAVE_File::Close() {
  if (!file_) return;
  if (Writing()) {
    // The data chunk gets its pad byte and its size, then the RIFF chunk its size.
    bool ok = std::fseek(file_, static_cast<long>(dataStart_ + dataSize_), SEEK_SET) == 0;
    if (ok && dataSize_ % 2) ok = WriteAll(file_, "", 1);
    // The RIFF size leaves out its own 8-byte header but counts the pad byte, unlike the data
    // size. With data starting at 44 and 101 bytes long, the fields get 44 - 8 + 101 + 1 = 138 and
    // 101.
    const uint32_t riffSize = static_cast<uint32_t>(dataStart_ - 8 + dataSize_ + dataSize_ % 2);
    ok = ok && WriteLE32At(file_, static_cast<long>(dataStart_ - 4), dataSize_) && WriteLE32At(file_, 4, riffSize);
    if (!ok) SetError(WAVE_ERROR_SHORT_IO);
  }
  // Buffered output may fail only now, so the result of closing counts as well. The pointer is
  // cleared either way, which makes a second Close do nothing.
  if (std::fclose(file_) != 0) SetError(WAVE_ERROR_SHORT_IO);
  file_ = nullptr;
}

}  // namespace callcontrol
