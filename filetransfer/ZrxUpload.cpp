/*
 * Sends one file to the first server in a list that accepts it. Execute() walks the list with a
 * new adapter for each server; attempt() connects, announces name and size, takes the file id,
 * wait periods and rate from the answer and waits for the server's go; send() then streams the
 * size record, the data and an end record with the MD5 digest. A server that fails leads to the
 * next one. After a send the adapter is kept until the transfer is stopped. The helpers at the top
 * parse decimal fields and server lists and build the fixed-size records.
 */
#include "filetransfer/ZrxUpload.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/Fields.h"
#include "framework/znb/ZnbNetConst.h"
#include "platform/ThreadSafety.h"

namespace filetransfer {

namespace {

uint32_t tickMs() {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

bool ZrxDecimalValue(const std::string& s, uint32_t& out) {
  // Ten digits always fit the 64-bit sum, so the range test can wait until the end; "4294967296"
  // fails there. On failure out keeps its value.
  if (s.empty() || s.size() > 10) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFull) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

bool ZrxDecimalSize(const std::string& s, uint64_t& out) {
  if (s.empty() || s.size() > 20) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before the multiplication, which could wrap: with v at 1844674407370955161 a last
    // digit 5 gives the largest 64-bit value and passes, while 6 is refused.
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  out = v;
  return true;
}

std::string ZrxRecord(uint16_t Code, const void* Data, uint16_t Length) {
  if (Length > ZRX_RECORD_DATA_SIZE) Length = ZRX_RECORD_DATA_SIZE;
  // Each record has the full fixed size whatever it carries: code and length, low byte first, then
  // the data and zeros. The size text "1500" has the length bytes 04 00.
  std::string r(ZRX_RECORD_SIZE, '\0');
  r[0] = static_cast<char>(Code & 0xFF);
  r[1] = static_cast<char>(Code >> 8);
  r[2] = static_cast<char>(Length & 0xFF);
  r[3] = static_cast<char>(Length >> 8);
  if (Length) std::memcpy(r.data() + 4, Data, Length);
  return r;
}

TZrxServerEntry ZrxSplitServerEntry(const std::string& Entry) {
  size_t c = Entry.find(':');
  if (c == std::string::npos) return {Entry, "21323"};
  size_t c2 = Entry.find(':', c + 1);
  return {Entry.substr(0, c), Entry.substr(c + 1, c2 == std::string::npos ? std::string::npos : c2 - c - 1)};
}

std::vector<std::string> ZrxSplitServerList(const std::string& Servers) {
  std::vector<std::string> out;
  if (Servers.empty()) return out;
  std::string cur;
  for (size_t i = 0; i < Servers.size(); ++i) {
    char ch = Servers[i];
    if (ch == ',' || ch == '\n') {
      out.push_back(cur);
      cur.clear();
    } else if (ch == '\r') {
      out.push_back(cur);
      cur.clear();
      // A carriage return with a line feed is one break, so "a,b\r\n" gives a and b. An empty
      // entry between two separators is kept.
      if (i + 1 < Servers.size() && Servers[i + 1] == '\n') ++i;
    } else {
      cur += ch;
    }
  }
  // A text that ends with a line break has no further line.
  char last = Servers.back();
  if (last != ',' && last != '\n' && last != '\r') out.push_back(cur);
  return out;
}

TZRX_NET_UpLoadFile::TZRX_NET_UpLoadFile(const std::string& Servers, const std::string& FileName,
                                         TZRX_TransferCallback Callback, void* User)
    : TZRX_NET_FileOperation(Callback, User), servers_(ZrxSplitServerList(Servers)), fileName_(FileName) {
  // Without this, SignalEvent(1) would ignore the server's go.
  hasGoEvent_ = true;
}

TZRX_NET_UpLoadFile::~TZRX_NET_UpLoadFile() { EndThread(); }

std::string TZRX_NET_UpLoadFile::GetFileId() const {
  platform::Lock g(idLock_);
  return fileId_;
}

void TZRX_NET_UpLoadFile::Execute() {
  size_t index = 0;
  while (!Terminated()) {
    Adapter.reset();
    Adapter = std::make_unique<TZRX_NET_Client>(*this);
    if (index >= servers_.size()) {
      Report(ZRX_EVENT_OUT_OF_SERVERS, "out of servers");
      break;
    }
    if (attempt(index)) {
      // No further server is tried: the adapter stays until a stop sets the terminate flag, which
      // also ends the outer loop.
      while (!SleepUnlessTerminated(Timing.StopPollMs)) {
      }
      Adapter.reset();
      ReportState(2);
    }
    ++index;
  }
  Adapter.reset();
}

bool TZRX_NET_UpLoadFile::attempt(size_t index) {
  const std::string& entry = servers_[index];
  TZrxServerEntry hp = ZrxSplitServerEntry(entry);
  Adapter->SetServer(hp.Host, hp.Port);
  Report(ZRX_EVENT_CONNECTING, hp.Host + ":" + hp.Port);
  Adapter->CONNECT(true);

  bool pause = true;
  bool sent = false;
  // The loop runs once; each break goes to the common end, where a failed attempt pauses before
  // the next server.
  do {
    if (Adapter->GET_CONNECTION_STATE() != framework::LINK_LAYER_STATE_CONNECTED) break;
    // Only the base name travels: the local path would tell the server the user's folders.
    std::error_code ec;
    std::filesystem::path path(fileName_);
    // A file whose size cannot be read is announced with -1, as in "EF01;a.txt;-1".
    int64_t size = -1;
    auto fsize = std::filesystem::file_size(path, ec);
    if (!ec) size = static_cast<int64_t>(fsize);
    std::string request = "EF01;" + path.filename().string() + ";" + std::to_string(size);
    std::string reply;
    if (!Adapter->SEND_STRING(request, reply)) break;
    uint16_t code = 0;
    std::string fields;
    char d = base::ParseDelimitedMessage(reply, code, fields);
    if (d == 0) d = ';';
    {
      platform::Lock g(idLock_);
      fileId_ = base::GetDelimitedMessageField(fields, 0, d);
    }
    uint32_t v = 0;
    if (ZrxDecimalValue(base::GetDelimitedMessageField(fields, 1, d), v)) waitPeriods_ = v;
    if (ZrxDecimalValue(base::GetDelimitedMessageField(fields, 2, d), v)) bytesPerSecond_ = v;
    std::string id = GetFileId();
    if (id == "max_connections_limit") {
      Report(ZRX_EVENT_SERVER_BUSY, "");
      break;
    }
    ReportState(3);
    Report(ZRX_EVENT_FILE_ID, id + "\t" + entry + "\t" + std::to_string(bytesPerSecond_) + "\t" +
                                  std::to_string(waitPeriods_));
    bool go = false;
    // Waits up to waitPeriods_ times WaitPeriodMs, reporting a state after each silent period.
    // With 0 periods go stays false and the attempt ends.
    for (uint32_t p = 0; p < waitPeriods_; ++p) {
      int w = WaitStopOrGo(Timing.WaitPeriodMs);
      if (w == 1) go = true;
      if (w >= 0) break;
      ReportState(4);
    }
    if (!go) break;
    sent = send();
    pause = false;  // an error in the send step skips the pause
  } while (false);
  if (sent) return true;
  if (pause) SleepUnlessTerminated(Timing.NextServerPauseMs);
  return false;
}

void TZRX_NET_UpLoadFile::sendRecord(const std::string& record) {
  // A record without data is not sent, so an empty file gives no data record.
  if (record[2] == 0 && record[3] == 0) return;
  for (int i = 0; i < 3; ++i)
    if (Adapter->SEND_DATA(record.data(), static_cast<int32_t>(record.size()))) return;
  const std::string line = "TZRX_NET_UpLoadFile\tEXECUTE\tWARNING\tSEND_DATA_FAILED";
  ZrxLog(1, "ZRX", line);
  ZrxDebugText(line);
}

bool TZRX_NET_UpLoadFile::send() {
  ReportState(5);
  std::string endText;
  // Unbuffered reads, so that what the loop sends is what the file holds at that moment.
  struct Fd {
    int fd;
    ~Fd() {
      if (fd >= 0) ::close(fd);
    }
  } file{::open(fileName_.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return false;
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return false;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const std::string sizeText = std::to_string(size);
  sendRecord(ZrxRecord(ZRX_BLOCK_SIZE, sizeText.data(), static_cast<uint16_t>(sizeText.size())));
  Report(ZRX_EVENT_SIZE, sizeText);

  framework::MD5Init(md5_);
  uint32_t windowStart = tickMs();
  uint64_t windowBytes = 0;
  uint64_t position = 0;
  bool readError = false;
  char buf[ZRX_RECORD_DATA_SIZE];
  while (!Terminated() && Adapter->GET_CONNECTION_STATE() == framework::LINK_LAYER_STATE_CONNECTED) {
    // The size taken at the start is the limit: bytes added to the file later are not sent, and
    // position cannot pass size.
    size_t want = static_cast<size_t>(std::min<uint64_t>(ZRX_RECORD_DATA_SIZE, size - position));
    size_t got = 0;
    while (got < want) {
      ssize_t n = ::read(file.fd, buf + got, want - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    // A file that shrank while it was sent gives fewer bytes than it had: a read error, never an endless loop.
    if (got != want) {
      readError = true;
      break;
    }
    windowBytes += got;
    framework::MD5Update(md5_, buf, got);
    sendRecord(ZrxRecord(ZRX_BLOCK_DATA, buf, static_cast<uint16_t>(got)));
    position += got;
    Report(ZRX_EVENT_PROGRESS, std::to_string(position) + "," + sizeText);
    if (position >= size || Terminated()) break;
    uint32_t elapsed = tickMs() - windowStart;
    if (elapsed >= 1000) {
      windowBytes = 0;
      windowStart = tickMs();
    } else if (windowBytes > bytesPerSecond_) {
      // With a rate of 10000, a window that passes 10000 bytes after 300 ms sleeps the other 700;
      // the next record then finds 1000 ms gone and opens a new window.
      uint32_t ms = 1000 - elapsed;
      SleepUnlessTerminated(ms);  // a stop ends the pause; the loop then ends after this record
      ZrxDebugText("Slept for " + std::to_string(ms) + " ms.");
      windowBytes = 0;
    }
  }
  bool loopEnded = !readError && (position >= size || Terminated());
  if (loopEnded) endText = framework::MD5Print(framework::MD5Final(md5_));
  ::close(file.fd);
  // Keeps the guard from closing the number again, which may by then belong to another file.
  file.fd = -1;
  // After a read error no DONE is reported: the file was not sent.
  if (!readError && Adapter->GET_CONNECTION_STATE() == framework::LINK_LAYER_STATE_CONNECTED) {
    if (Terminated()) {
      // The end record then carries this word in place of the digest, so the server can tell a
      // stopped transfer from a full one.
      endText = "terminated";
      Report(ZRX_EVENT_DONE, "\x01");
    } else {
      Report(ZRX_EVENT_DONE, "");
    }
    sendRecord(ZrxRecord(ZRX_BLOCK_END, endText.data(), static_cast<uint16_t>(endText.size())));
  }
  // Also true after a stop or a lost link, so Execute() goes to no further server; only a file
  // that cannot be opened, examined or read in full gives false.
  return !readError;
}

}  // namespace filetransfer
