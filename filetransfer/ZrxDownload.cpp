/*
 * Downloads one file into a temporary file beside the target and renames it into place once the
 * end record has been checked. Execute connects, opens the temporary file, sends the request and
 * waits. Meanwhile the records arrive through HandleData on the adapter's reader thread, which
 * writes, counts and hashes the data. The end record goes to finish, which settles the outcome,
 * and Stop then lets Execute disconnect and clean up. The two threads share the file, the digest
 * and the counters under bufferLock_.
 */
#include "filetransfer/ZrxDownload.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "filetransfer/ZrxUpload.h"
#include "framework/znb/ZnbNetConst.h"
#include "platform/Random.h"
#include "platform/ThreadSafety.h"

namespace filetransfer {

namespace {

// Low byte first: the bytes 34 12 give 0x1234.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Hex digits match in either case. The casts matter because toupper is undefined for negative char
// values.
bool sameDigest(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// write may take only part of the buffer: if 600 of 1024 bytes go out, the loop carries on with
// the other 424. A result of 0 counts as failure, as retrying it could loop forever.
bool writeAll(int fd, const uint8_t* p, size_t n) {
  while (n) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

void logLine(int32_t level, const std::string& line) {
  ZrxLog(level, "ZRX", line);
  ZrxDebugText(line);
}

}  // namespace

TZRX_NET_DownLoadFile::TZRX_NET_DownLoadFile(const std::string& Server, const std::string& LocalFileName,
                                             const std::string& FileId, TZRX_TransferCallback Callback, void* User)
    : TZRX_NET_FileOperation(Callback, User), server_(Server), localFileName_(LocalFileName), fileId_(FileId) {}

TZRX_NET_DownLoadFile::~TZRX_NET_DownLoadFile() {
  // The thread works with this object's members, so it has to end before they are cleaned up and
  // destroyed.
  EndThread();
  platform::Lock g(bufferLock_);
  dropPart();
}

bool TZRX_NET_DownLoadFile::openPart() {
  platform::Lock g(bufferLock_);
  // A leftover from an earlier run goes first, and the counters and digest restart with the new
  // file, since finish judges them together.
  dropPart();
  held_ = 0;
  expectedSize_ = 0;
  sizeSeen_ = false;
  overrun_ = false;
  framework::MD5Init(md5_);
  std::filesystem::path target(localFileName_);
  // A path that is empty or ends in a slash names no file to rename to.
  if (target.filename().empty()) return false;
  // A name of its own beside the target, made with the modes the user's umask leaves of 0666, as any file the user
  // saves (the rename keeps them).
  std::string tmpl = (target.parent_path() / ("." + target.filename().string() + "." + platform::NewGuidHex())).string();
  // O_EXCL refuses a name that already exists, so an existing file is not overwritten. The shared
  // folder keeps the later rename within one directory.
  int fd = ::open(tmpl.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    logLine(1, "TZRX_NET_DownLoadFile\tEXECUTE\tEXCEPTION\tcannot create " + tmpl + "\t" + std::strerror(errno));
    return false;
  }
  // Descriptor and name are recorded only once the open has succeeded, so dropPart cannot unlink a
  // file that was not created here.
  partFd_ = fd;
  partName_ = tmpl;
  return true;
}

// Callers hold bufferLock_. Both fields are reset, so a repeated call does nothing, and after a
// successful finish there is nothing left to remove.
void TZRX_NET_DownLoadFile::dropPart() {
  if (partFd_ >= 0) ::close(partFd_);
  partFd_ = -1;
  if (!partName_.empty()) ::unlink(partName_.c_str());
  partName_.clear();
}

void TZRX_NET_DownLoadFile::Execute() {
  Adapter.reset();
  Adapter = std::make_unique<TZRX_NET_Client>(*this);
  TZrxServerEntry hp = ZrxSplitServerEntry(server_);
  Adapter->SetServer(hp.Host, hp.Port);
  if (!Terminated()) {
    ReportState(1);
    if (Adapter->GET_CONNECTION_STATE() != framework::LINK_LAYER_STATE_CONNECTED) Adapter->CONNECT(true);
    if (!Terminated() && Adapter->GET_CONNECTION_STATE() == framework::LINK_LAYER_STATE_CONNECTED) {
      std::string reply;
      // Opened before the request is sent, because HandleData drops data records that find no open
      // file.
      if (!openPart()) {
        // Without a place for the records the download cannot succeed: said at once, not left to a time-out.
        Report(ZRX_EVENT_FAILED, "write error: cannot create the file");
        Stop();
      } else if (Adapter->SEND_STRING("EF02;" + fileId_, reply)) {
        ReportState(6);
      }
    }
    // Reached after a failed connection or request too: the thread stays here until the operation
    // is stopped, by the end record, by the failure above or from outside.
    while (!SleepUnlessTerminated(Timing.StopPollMs)) {
    }
    Adapter->POST_STRING("EF05;" + fileId_);
    Adapter->DISCONNECT();
    ReportState(2);
  }
  Adapter.reset();  // no reader thread is left to touch the temporary file
  // Taken only after the adapter is gone, since a reader still inside HandleData may need this
  // lock to finish.
  platform::Lock g(bufferLock_);
  dropPart();
}

void TZRX_NET_DownLoadFile::HandleData(const uint8_t* Data, int32_t Size) {
  if (Size != static_cast<int32_t>(ZRX_RECORD_SIZE)) {
    ZrxLog(5, "ZRX", "ZRX_RECEIVE_DATA\t" + std::to_string(Size) + "\tUNKNOWN DATA!");
    return;
  }
  // A record is a 2-byte code, a 2-byte length and the data from offset 4. Its overall size is
  // fixed, so length tells how much of the data area counts.
  const uint16_t code = le16(Data);
  const uint16_t length = le16(Data + 2);
  const uint8_t* payload = Data + 4;
  ZrxLog(5, "ZRX", "ZRX_RECEIVE_DATA\t" + std::to_string(code) + "\t" + std::to_string(Size));
  // The length comes from the peer: a record never holds more than its 1024 data bytes.
  if (length > ZRX_RECORD_DATA_SIZE) {
    logLine(1, "TZRX_NET_DownLoadFile\tEXECUTE\tWARNING\trecord length " + std::to_string(length) + " refused");
    return;
  }
  const std::string text(reinterpret_cast<const char*>(payload), length);
  switch (code) {
    case ZRX_BLOCK_DATA: {
      std::string progress;
      {
        platform::Lock g(bufferLock_);
        if (partFd_ < 0) {
          logLine(1, "TZRX_NET_DownLoadFile\tEXECUTE\tWARNING\tWRITE_FILE_CHUNK failed!");
          return;
        }
        // Past the announced size nothing more is written; the end record then fails on the size.
        if (sizeSeen_ && held_ + length > expectedSize_) overrun_ = true;
        // The flag stays set: after one record too many or a failed write, later data is dropped
        // and finish rejects the file. With 1500 announced and 1024 held, a record of 476 still
        // fits, while one of 477 sets the flag.
        if (!overrun_) {
          if (!writeAll(partFd_, payload, length)) {
            overrun_ = true;
            logLine(1, "TZRX_NET_DownLoadFile\tEXECUTE\tWARNING\tWRITE_FILE_CHUNK failed!");
          } else {
            // Hashed only after the write succeeded, so digest and held_ describe exactly what is
            // in the file.
            framework::MD5Update(md5_, payload, length);
            held_ += length;
          }
        }
        // Both numbers are read under the lock so that they belong together, then reported after
        // its release. Until a size is known the second is 0, as in "1024,0".
        progress = std::to_string(held_) + "," + std::to_string(expectedSize_);
      }
      Report(ZRX_EVENT_PROGRESS, progress);
      break;
    }
    case ZRX_BLOCK_SIZE: {
      uint64_t v = 0;
      // A size that is not a number announces nothing: 0, and nothing to check against.
      const bool valid = ZrxDecimalSize(text, v);
      {
        platform::Lock g(bufferLock_);
        expectedSize_ = v;
        sizeSeen_ = valid;
        // Catches a size that arrives after the data: with 2048 bytes held and 1500 announced the
        // download has already failed.
        if (held_ > v) overrun_ = true;
      }
      Report(ZRX_EVENT_SIZE, text);
      break;
    }
    case ZRX_BLOCK_END: {
      std::string failure;
      {
        platform::Lock g(bufferLock_);
        // finish gives up the descriptor, so a repeated end record stops here and the outcome is
        // not reported twice.
        if (partFd_ < 0) {
          logLine(1, "TZRX_NET_DownLoadFile\tEXECUTE\tWARNING\tEND_OF_FILE to unassigned stream!");
          return;
        }
        failure = finish(text);
      }
      if (failure.empty())
        Report(ZRX_EVENT_DONE, text);
      else
        Report(ZRX_EVENT_FAILED, failure);
      // Comes after the report, so the outcome is handed over before Execute is released to
      // disconnect.
      Stop();
      break;
    }
    default:
      ZrxLog(5, "ZRX", "ZRX_RECEIVE_DATA\t" + std::to_string(Size) + "\tUNKNOWN OPCODE!");
  }
}

// Runs with bufferLock_ held and returns the failure text, empty on success. The sender's own
// "terminated" is tested first, then the size, then the digest; an end text without a digest skips
// that last test.
std::string TZRX_NET_DownLoadFile::finish(const std::string& endText) {
  std::string failure;
  if (endText == "terminated")
    failure = "terminated";
  else if (overrun_ || (sizeSeen_ && held_ != expectedSize_))
    failure = "size mismatch";
  else if (!endText.empty() && !sameDigest(endText, framework::MD5Print(framework::MD5Final(md5_))))
    failure = "digest mismatch";
  if (failure.empty()) {
    int fd = partFd_;
    // Cleared before the close below, so dropPart cannot close the same descriptor number again.
    partFd_ = -1;
    // The data is flushed before the rename, so the target name does not come to stand for content
    // that is not yet on disk. The close runs even when the flush failed, or the descriptor would
    // leak.
    bool ok = ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    // The caller named this path: an existing file there is replaced, atomically.
    if (ok && ::rename(partName_.c_str(), localFileName_.c_str()) == 0) {
      // The temporary name no longer exists; clearing it keeps dropPart from unlinking it. After a
      // failed rename it stays set, and the file is removed.
      partName_.clear();
      logLine(1, "TZRX_NET_DownLoadFile\tEXECUTE\tFILE DOWNLOADED SUCCESSFULLY to \t" + localFileName_);
    } else {
      failure = std::string("write error: ") + std::strerror(errno);
      logLine(1, "TZRX_NET_DownLoadFile\tEXECUTE\tEND_OF_FILE EXCEPTION\t" + failure);
    }
  } else {
    logLine(1, "TZRX_NET_DownLoadFile\tEXECUTE\tWARNING\t" + failure);
  }
  dropPart();
  return failure;
}

}  // namespace filetransfer
