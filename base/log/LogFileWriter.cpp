/*
 * Takes log text from the threads that log and writes it out on a thread of its own, as syslog
 * datagrams and as .log and .err files. AddLogText and AddErrText append to buffers guarded by
 * lock_ and wake the thread through a flag guarded by sleepLock_. Execute turns the wakes into
 * passes of Flush, which sends syslog, checks the disk, memory and size guards and then appends to
 * the files. FlushFile removes only the bytes that were written, so a later pass takes the rest.
 * After termination WriteRemaining drains what is left.
 */
#include <fcntl.h>
#include <netdb.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>

#include "base/Exceptions.h"
#include "base/SysUtils.h"
#include "base/log/DebugOutput.h"
#include "base/log/LogManager.h"
#include "base/settings/RegSettings.h"
#include "base/core/SysClock.h"
#include "base/sys/SysPaths.h"
#include "platform/Clock.h"
#include "platform/Folders.h"
#include "platform/Process.h"
#include "platform/ThreadSafety.h"

namespace base {

namespace {

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A missing file counts as size 0, so it is below the split limit and adds nothing to the size
// guard's sum.
int64_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

}  // namespace

// Returns the number of bytes appended, which may be less than size, or -1 when the file cannot be
// opened; callers keep what was not written. The exclusive flock spans all the write calls, so
// chunks of processes that append to one file through this function do not mix.
long AppendLogFile(const std::string& path, const char* data, size_t size) {
  int fd = platform::OpenPrivateFile(path, O_APPEND);
  if (fd < 0) return -1;
  flock(fd, LOCK_EX);
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    // A signal that interrupts the write is no failure, so the call is repeated. Another error, or
    // a zero count, ends the loop with what was done so far.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  flock(fd, LOCK_UN);
  close(fd);
  return static_cast<long>(done);
}

tThreadLogFileWriter::tThreadLogFileWriter(TLogManager& Owner) : TCThread(true), owner_(Owner) {
  // The host name stands between blanks in a syslog datagram, so a blank inside it would shift the
  // tag that follows.
  hostName_ = GetComputerNameStr();
  for (char& c : hostName_)
    if (c == ' ') c = '_';
  tag_ = ProgramBaseName() + "[" + std::to_string(platform::ProcessId()) + "]";
}

tThreadLogFileWriter::~tThreadLogFileWriter() {
  // The thread has to end before the socket is closed, since its passes send through it.
  Stop();
  if (socket_ >= 0) close(socket_);
}

void tThreadLogFileWriter::Terminate() {
  {
    // The flag changes under sleepLock_: a waiter that has just tested it cannot fall asleep
    // between the change and the notify and miss the wake.
    platform::Lock guard(sleepLock_);
    TCThread::Terminate();
  }
  wake_.notify_all();
}

// True when the whole time passed, false when the thread was told to end. Arriving text also
// notifies wake_, but the condition tests only termination, so the wait goes on and the text flag
// stays set for SleepUntilText.
bool tThreadLogFileWriter::Sleep(uint32_t Ms) {
  platform::UniqueLock lock(sleepLock_);
  return !lock.wait_for(wake_, std::chrono::milliseconds(Ms), [this]() TS_REQUIRES(sleepLock_) {
    return Terminated();
  });
}

bool tThreadLogFileWriter::SleepUntilText(uint32_t Ms, bool& Text) {
  platform::UniqueLock lock(sleepLock_);
  lock.wait_for(wake_, std::chrono::milliseconds(Ms), [this]() TS_REQUIRES(sleepLock_) {
    return Terminated() || textWaiting_;
  });
  // Reading and clearing the flag under one lock loses no wake: text that arrives later sets it
  // again.
  Text = textWaiting_;
  textWaiting_ = false;
  return !Terminated();
}

void tThreadLogFileWriter::TextArrived() {
  {
    platform::Lock guard(sleepLock_);
    // The flag is still up, so the thread will see it without a second notify.
    if (textWaiting_) return;
    textWaiting_ = true;
  }
  wake_.notify_all();
}

// Only a call that finds the buffers empty wakes the thread; otherwise a wake is already due, or
// Execute raises one after a pass that left something over. The wake comes after lock_ is
// released, so the two locks are not nested. While the memory or size guard is set, the text is
// dropped for the file but still collected for syslog.
void tThreadLogFileWriter::AddLogText(const std::string& Text, int32_t Level) {
  bool wasEmpty;
  {
    platform::Lock guard(lock_);
    wasEmpty = log_.empty() && syslog_.empty();
    if (syslogWanted_ && log_.size() < kSyslogFeedLimit) {
      // Each line becomes an entry of its own without its line end, and blank ones are left out:
      // "a\r\n\r\nb\r\n" gives "a" and "b".
      size_t start = 0;
      while (start < Text.size()) {
        size_t end = Text.find('\n', start);
        if (end == std::string::npos) end = Text.size();
        std::string line = Text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) syslog_.push_back({Level, std::move(line)});
        start = end + 1;
      }
    }
    if (!ramFlag_ && !sizeFlag_) log_ += Text;
  }
  if (wasEmpty) TextArrived();
}

void tThreadLogFileWriter::AddErrText(const std::string& Text) {
  bool wasEmpty;
  {
    platform::Lock guard(lock_);
    wasEmpty = err_.empty();
    if (!ramFlag_ && !sizeFlag_) err_ += Text;
  }
  if (wasEmpty) TextArrived();
}

// Takes effect with the next pass. Text already buffered goes to the new path too, since FlushFile
// reads path_ when it writes.
void tThreadLogFileWriter::SetPathAndHeader(const std::string& Path, const std::string& Header) {
  platform::Lock guard(lock_);
  path_ = Path;
  header_ = Header;
}

bool tThreadLogFileWriter::BuffersEmpty() const {
  platform::Lock guard(lock_);
  return log_.empty() && err_.empty() && syslog_.empty();
}

void tThreadLogFileWriter::Execute() {
  bool first = true;
  while (!Terminated()) {
    // While there is nothing to write the thread sleeps until the next duty that acts on its own (the statistics
    // line, the deletion of old day folders), at most a minute; text that comes wakes it and is written at once
    // when the last pass is a pause ago, else one pause after that pass, with what follows it meanwhile: a lone
    // line costs one wake, a stream of lines a pass per pause. The size limits and the module levels (read again
    // every 3 and 5 s) serve the text: they are read in the passes that write some.
    const uint32_t pause = passMs_;
    bool text = false;
    // std::clamp needs a lower bound that is not above the upper one, so passMs_ must not exceed
    // kLongestIdleMs.
    const uint32_t idle = first ? 6 * pause : std::clamp(owner_.MsToNextIdleDuty(), pause, kLongestIdleMs);
    if (!SleepUntilText(idle, text)) break;
    if (text) {
      const uint32_t since = platform::TickDiff(SysTickCount(), lastPass_);
      // With a pause of 500 ms and the last pass 200 ms ago, the thread waits another 300 ms; more
      // text does not cut that short.
      if (since < pause && !Sleep(pause - since)) break;
    }
    if (text || first) {
      if (platform::TickDiff(SysTickCount(), lastLimitRead_) >= 3000) {
        lastLimitRead_ = SysTickCount();
        // A read that failed is tried again at the next turn, changed store or not.
        if (TLogManager::SettingsChangedSince(limitStamp_) && !owner_.ReadSizeLimits()) limitStamp_.clear();
      }
      owner_.RefreshModuleLevels();
    }
    owner_.DoSysStats(false);
    if (first) {
      first = false;
      // The first pass waits three seconds more (less when terminated), in one wait: the start-up's lines go out
      // together, and the thread does not wake ten times a second meanwhile.
      if (passMs_ >= 100) Sleep(30 * 100);
    }
    Flush();
    lastPass_ = SysTickCount();
    // What one pass could not write (more than a pass takes, or a file that refused it) goes in the next.
    if (!BuffersEmpty()) TextArrived();
    if (owner_.DeleteDaysOld() > 0) owner_.DeleteOldLogs();
  }
  WriteRemaining();
}

// Repeats Flush until the buffers are empty, five seconds are over or a pass leaves no less than
// it found, as when the disk refuses the text. The thread calls it at its end, and
// TLogManager::StopOutput calls it again for lines that came in since.
void tThreadLogFileWriter::WriteRemaining() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!BuffersEmpty() && std::chrono::steady_clock::now() < deadline) {
    size_t before;
    {
      platform::Lock guard(lock_);
      before = log_.size() + err_.size() + syslog_.size();
    }
    Flush();
    platform::Lock guard(lock_);
    if (log_.size() + err_.size() + syslog_.size() >= before) break;
  }
}

void tThreadLogFileWriter::Notice(const std::string& Text, int32_t Level, bool AtFront) {
  // Formatted before lock_ is taken: FormatLine takes the manager's lock, and WriteLine holds that
  // lock while AddLogText takes lock_, so the opposite order here could deadlock. The notice goes
  // straight into both buffers, past the guard flags that make AddLogText drop text.
  std::string line = owner_.FormatLine(Text, Level) + "\r\n";
  platform::Lock guard(lock_);
  for (std::string* buffer : {&log_, &err_}) {
    if (!AtFront) {
      *buffer += line;
      continue;
    }
    size_t at = 0;
    // A header waiting at the front of the buffer stays the first line; the notice goes right
    // behind it.
    if (!header_.empty() && buffer->compare(0, header_.size() + 2, header_ + "\r\n") == 0) at = header_.size() + 2;
    buffer->insert(at, line);
  }
}

// The index only grows while the path stays the same and starts again at 0 for a new one, such as
// the next day's. With a limit of 64 MB, a full app.log and an app[2].log of 10 MB, it stops at
// index 1. Index 98, "[99]", is the last and is used whatever its size.
std::string tThreadLogFileWriter::SelectSplitFile(const std::string& Path) {
  if (Path != lastBasePath_) {
    lastBasePath_ = Path;
    splitIndex_ = 0;
  }
  int64_t limit = owner_.MaxSingleBytes();
  while (splitIndex_ < 98) {
    std::string file = SplitFileName(Path, splitIndex_);
    if (!FileExists(file) || FileSize(file) < limit) break;
    ++splitIndex_;
  }
  return SplitFileName(Path, splitIndex_);
}

// Each of the three steps catches its own exceptions, so a collector that cannot be found does not
// keep text from the files. The last problem noted goes to the debug viewers at the end.
void tThreadLogFileWriter::Flush() {
  std::string note;
  // 1. syslog
  std::vector<SyslogLine> lines;
  {
    platform::Lock guard(lock_);
    // Swapped out so that the name lookup and the sends run without lock_. The lines are not put
    // back when sending fails.
    lines.swap(syslog_);
  }
  uint32_t passTick = SysTickCount();
  bool recheck = !syslogChecked_ || platform::TickDiff(passTick, lastSyslogCheck_) >= 5000;
  // A re-check with nothing to send looks at the settings only when the store may have changed.
  if (recheck && syslogChecked_ && lines.empty() && !owner_.IsLibrary() &&
      !TLogManager::SettingsChangedSince(syslogStamp_)) {
    recheck = false;
    lastSyslogCheck_ = passTick;
  }
  if ((!lines.empty() || recheck) && !owner_.IsLibrary()) {
    syslogChecked_ = true;
    lastSyslogCheck_ = passTick;
    try {
      SendSyslog(lines);
    } catch (const std::exception& e) {
      syslogStamp_.clear();  // read again at the next re-check
      note = ExceptionClassName(e) + "\t" + e.what();
    }
  }
  // 2. .log file
  bool diskBecameLow = false, sizeChanged = false, allowed = true;
  bool haveLog;
  {
    platform::Lock guard(lock_);
    // A set guard flag is reason enough to run this step: AddLogText drops text while the memory
    // or size guard is set, so the buffer may stay empty, and only the checks below can lift the
    // guard.
    haveLog = !log_.empty() || diskLow_ || ramFlag_ || sizeFlag_;
  }
  if (haveLog) {
    try {
      if (owner_.MaxTotalBytes() <= 0 || owner_.MaxSingleBytes() <= 0) {
        platform::Lock guard(lock_);
        log_.clear();
        ramFlag_ = false;
      } else {
        std::string base;
        {
          platform::Lock guard(lock_);
          base = path_;
        }
        std::string file = SelectSplitFile(base);
        // Disk guard, on every absolute path.
        uint32_t now = SysTickCount();
        if (!diskChecked_ || platform::TickDiff(now, lastDiskCheck_) >= 5000) {
          diskChecked_ = true;
          lastDiskCheck_ = now;
          // The folder is made first because statvfs fails on a path that does not exist. After
          // such a failure the disk state stays as it was.
          platform::ForceFolders(FolderOf(file));
          struct statvfs vfs;
          if (!file.empty() && file[0] == '/' && statvfs(FolderOf(file).c_str(), &vfs) == 0) {
            // Widened before multiplying: 25600 free blocks of 4096 bytes give 104857600 bytes,
            // which is 100 MB.
            int64_t free = static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
            bool low = free < minFreeDisk_;
            if (low && !diskLow_) {
              diskLow_ = true;
              diskBecameLow = true;
              Notice("Log-manager is suspending updates to the disk because the disk where LOG files are located "
                     "has less than " +
                         std::to_string(minFreeDisk_ / 1048576) + "MB free space.",
                     1, false);
            } else if (!low && diskLow_) {
              diskLow_ = false;
              // Placed at the front, ahead of the text that gathered while writing was suspended.
              Notice("Log-manager is resuming updates to the disk.", 3, true);
            }
          }
        }
        // RAM guard.
        size_t sum;
        {
          platform::Lock guard(lock_);
          sum = log_.size() + err_.size();
        }
        // The kRamSet limits decide while text is accepted, the kRamKeep limits while it is
        // discarded. The keep limits have to lie below the set limits, or the flag would flip from
        // pass to pass.
        bool ram = ramFlag_ ? sum >= (diskLow_ ? kRamKeepDiskLow : kRamKeepDiskOk)
                            : sum >= (diskLow_ ? kRamSetDiskLow : kRamSetDiskOk);
        if (ram && !ramFlag_) {
          ramFlag_ = true;
          Notice("Log-manager is discarding all messages because the there are already " +
                     std::to_string(sum / 1024 + 1) + " KB of text in the buffer.",
                 1, false);
        } else if (!ram && ramFlag_) {
          ramFlag_ = false;
          Notice("Log-manager is resuming updates to the RAM.", 3, false);
        }
        // Size guard.
        bool over = owner_.MaxTotalBytes() < FileSize(file) + int64_t{splitIndex_} * owner_.MaxSingleBytes();
        if (over != sizeFlag_) {
          sizeFlag_ = over;
          sizeChanged = true;
          if (over)
            Notice("Log-manager is discarding all messages because the size of LOG file(s) are larger than " +
                       std::to_string(owner_.MaxTotalBytes() / 1048576) + "MB.",
                   1, false);
          else
            Notice("Log-manager is resuming updates to the file.", 3, false);
        }
        // The pass in which the disk becomes low or the size guard changes may still write, so
        // that the notice can reach the file; later passes are held back until the guard is
        // lifted.
        allowed = !(diskLow_ || sizeFlag_) || diskBecameLow || sizeChanged;
        if (!allowed) {
          if (platform::TickDiff(now, lastSpaceNote_) >= 3000) {
            lastSpaceNote_ = now;
            if (note.empty()) note = "Out of DISK/RAM space";
          }
        } else {
          FlushFile(false, true);
        }
      }
    } catch (const std::exception& e) {
      note = ExceptionClassName(e) + "\t" + e.what();
    }
  }
  // 3. .err file
  try {
    if (owner_.MaxTotalBytes() <= 0 || owner_.MaxSingleBytes() <= 0) {
      platform::Lock guard(lock_);
      err_.clear();
    } else if (allowed) {
      FlushFile(true, true);
    }
  } catch (const std::exception& e) {
    note = ExceptionClassName(e) + "\t" + e.what();
  }
  if (!note.empty()) DebugPrint(ClassName() + ".Flush: " + note);
}

// Appends at most kPassChunk bytes of one buffer. The write runs without lock_, so logging goes on
// meanwhile. Erasing the written count from the front is right only because other threads add at
// the end, while insertions at the front are made by the thread that runs Flush.
bool tThreadLogFileWriter::FlushFile(bool Err, bool) {
  std::string chunk, header, base;
  {
    platform::Lock guard(lock_);
    std::string& buffer = Err ? err_ : log_;
    if (buffer.empty()) return true;
    header = header_;
    base = path_;
  }
  // Both files share the split index, so app[2].err belongs to app[2].log.
  std::string file = Err ? SplitFileName(ChangeFileExt(base, ".err"), splitIndex_) : SplitFileName(base, splitIndex_);
  bool fresh = !FileExists(file);
  if (fresh) platform::ForceFolders(FolderOf(file));
  {
    platform::Lock guard(lock_);
    std::string& buffer = Err ? err_ : log_;
    // After a failed write the header is still at the front of the buffer; the comparison keeps
    // the next try from adding it twice.
    if (fresh && !header.empty() && buffer.compare(0, header.size(), header) != 0) buffer.insert(0, header + "\r\n");
    chunk = buffer.substr(0, kPassChunk);
  }
  long written = AppendLogFile(file, chunk.data(), chunk.size());
  if (written <= 0) return false;
  platform::Lock guard(lock_);
  std::string& buffer = Err ? err_ : log_;
  buffer.erase(0, static_cast<size_t>(written));
  return true;
}

// Also called without lines, just to look at the settings again and update syslogWanted_. The odd
// default values tell an absent setting from an empty one; an absent one gets its default written
// back. Throws when the collector's name cannot be resolved or no socket can be had.
void tThreadLogFileWriter::SendSyslog(std::vector<SyslogLine>& Lines) {
  auto regIni = AppRegIniFileLM();
  std::string target = regIni->ReadString("Logging", "Syslog", "$%none%$");
  if (target == "$%none%$") {
    target.clear();
    try {
      // The qualified name calls the base class's method directly, past any override. A store that
      // refuses the write is ignored, and the default applies all the same.
      regIni->platform::RegIniFile::WriteString("Logging", "Syslog", "");
    } catch (const std::exception&) {
    }
  }
  int32_t level = regIni->ReadInteger("Logging", "SyslogLevel", -9999);
  if (level == -9999) {
    level = 4;
    try {
      regIni->platform::RegIniFile::WriteInteger("Logging", "SyslogLevel", 4);
    } catch (const std::exception&) {
    }
  }
  target = Trim(target);
  // Lines are collected for syslog only while a collector is configured (looked at again every 5 s).
  syslogWanted_ = !target.empty();
  if (target.empty() || Lines.empty()) return;
  std::string host = target, port = "514";
  size_t colon = target.rfind(':');
  // "loghost:1514" gives host "loghost" and port "1514"; without a colon the port stays 514.
  if (colon != std::string::npos) {
    host = target.substr(0, colon);
    port = target.substr(colon + 1);
  }
  addrinfo hints{}, *found = nullptr;
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found)
    throw std::runtime_error("syslog host '" + target + "' not found");
  sockaddr_storage to{};
  socklen_t toLen = found->ai_addrlen;
  memcpy(&to, found->ai_addr, found->ai_addrlen);
  freeaddrinfo(found);
  // Sent from an ephemeral port of our own: the collector's port is privileged and may be our own machine's.
  if (socket_ < 0) socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) throw std::runtime_error("no socket for syslog");
  // One time for the whole batch: a datagram carries the time of this pass, not the time its line
  // was logged.
  TDateTime now = CachedNow();
  for (auto& line : Lines) {
    size_t start = 0;
    while (start < line.text.size() && static_cast<unsigned char>(line.text[start]) <= 32) ++start;
    // A higher number means less important: with the default of 4, a line of level 5 is not sent.
    if (start == line.text.size() || line.level > level) continue;
    std::string datagram = FormatSyslogDatagram(line.level, now, hostName_, tag_, line.text.substr(start));
    // The result is not looked at, so a datagram that cannot be sent at once is dropped and the
    // thread does not block.
    sendto(socket_, datagram.data(), datagram.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), toLen);
  }
}

}  // namespace base
