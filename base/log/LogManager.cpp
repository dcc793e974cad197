/*
 * Owns the process's log: it filters messages by module level, formats them and passes them to a
 * writer thread, or to pending buffers that a timer tick writes when there is no such thread. A
 * message enters at LogHandler and goes through LogText and LogLine to TLogManager::WriteLine.
 * LogManager makes the shared manager on first use and returns null after LogManagerShutdown.
 * Levels and limits come from the "Logging" section and are read again only when the store has
 * changed or a read failed. StopOutput writes what is left; lines after it are only counted.
 */
#include "base/log/LogManager.h"

#include <dirent.h>
#include <malloc.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "base/CodePage.h"
#include "base/SysUtils.h"
#include "base/log/DebugOutput.h"
#include "base/core/LogHook.h"
#include "base/settings/RegSettings.h"
#include "base/core/SysClock.h"
#include "base/sys/SysPaths.h"
#include "platform/Clock.h"
#include "platform/Folders.h"
#include "platform/Process.h"
#include "platform/registry/Registry.h"
#include "platform/ThreadSafety.h"

namespace base {

namespace {

// Times here count in days, so milliseconds are divided by this: 15000 / kMsPerDay is 15 seconds.
constexpr double kMsPerDay = 86400000.0;
constexpr int32_t kDefaultModuleLevel = 5;

// Reads an integer of the "Logging" section, writing the default back when the value is absent. Never throws.
int32_t ReadLoggingInteger(const char* Name, int32_t Default) {
  try {
    auto regIni = AppRegIniFileLM();
    std::string text = regIni->ReadString("Logging", Name, "");
    if (text.empty()) {
      try {
        regIni->platform::RegIniFile::WriteInteger("Logging", Name, Default);
      } catch (const std::exception&) {
      }
      return Default;
    }
    int32_t v = 0;
    // A stored text that is no number yields the default but is left in the store as it is.
    return platform::ParseInt32(text, v) ? v : Default;
  } catch (const std::exception&) {
    return Default;
  }
}

// The "Logging" section's machine-wide values as ReadString gives them (a user's override of one in its place,
// unwrapped), the section read whole at each level: the writer reads its settings every few seconds in each log
// of the process. False when the section cannot be read whole (a value in it that is no text).
bool ReadLoggingSection(platform::StringValues& Values) {
  try {
    auto regIni = AppRegIniFileLM();
    Values = regIni->ReadSectionValues("Logging");
    // A user's value replaces only a name that the machine-wide section holds; a name found only
    // on the user's side is not added.
    if (platform::RegIniFile* user = regIni->UserShadow())
      for (auto& [name, text] : user->ReadSectionValues("Logging"))
        for (auto& [own, value] : Values)
          if (SameText(own, name)) value = text;
    for (auto& [name, text] : Values) text = UnwrapStoredValue(text);
    return true;
  } catch (const std::exception&) {
    Values.clear();
    return false;
  }
}

// An integer of the section from its values when they hold it, else as ReadLoggingInteger reads it (and writes
// its default back when absent).
int32_t LoggingInteger(const platform::StringValues* Values, const char* Name, int32_t Default) {
  if (Values != nullptr)
    for (const auto& [name, text] : *Values)
      if (!text.empty() && SameText(name, Name)) {
        int32_t v = 0;
        return platform::ParseInt32(text, v) ? v : Default;
      }
  // Reached when the section was not read whole, or when the name is absent or its text empty. A
  // text that is no number was answered above with the default, without a write.
  return ReadLoggingInteger(Name, Default);
}

// /proc values in kB ("Name:   123 kB"); 0 when absent.
int64_t ProcValueKb(const char* File, const char* Name) {
  std::ifstream in(File);
  std::string line, prefix = std::string(Name) + ":";
  // The colon in the prefix keeps a longer name with the same start from matching. std::atoll
  // skips the blanks and stops at the unit, so "VmSize:   123 kB" gives 123.
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return std::atoll(line.c_str() + prefix.size());
  return 0;
}

int64_t FreeDiskMb(const std::string& Folder) {
  struct statvfs vfs;
  if (statvfs(Folder.c_str(), &vfs) != 0) return 0;
  // 262144 free blocks of 4096 bytes give 1024 MB. A failed query gives 0 as well, so 0 does not
  // prove a full disk.
  return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize) / 1048576;
}

std::string NameOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// ---- TLogManager

TLogManager::TLogManager(bool UseThreadInLibrary, Variant Kind, const std::string& LogFilePath)
    : variant_(Kind),
      basePath_(LogFilePath.empty() ? DefaultLogFilePath() : LogFilePath),
      processId_(std::to_string(platform::ProcessId())) {
  lock_.SetName(Kind == Variant::Library ? "LogMan.General" : ClassName() + ".General");
  // Each module has one entry, whose object slot carries its level as a number and not as a
  // pointer.
  modules_.SetSorted(true);
  modules_.SetDuplicates(TDuplicates::dupIgnore);
  TDateTime now = CachedNow();
  nextDelete_ = now + 15000 / kMsPerDay;
  // Set back by 295 s, so the first statistics line is due after 300001 - 295000 = 5001 ms and not
  // after five minutes.
  lastStats_ = SysTickCount() - 295000;
  lastTick_ = lastFlush_ = SysTickCount();
  // The limits are read before the writer starts, because its first pass already acts on them. A
  // library that asks for no thread gets no writer and depends on the timer tick.
  ReadSizeLimits();
  if (Kind == Variant::Program || UseThreadInLibrary) writer_ = std::make_unique<tThreadLogFileWriter>(*this);
  StartOutput();
  std::string homeNote = platform::HomeFolderNote();
  if (!homeNote.empty()) WriteLine(ClassName() + "\t" + homeNote, true, 1);
}

TLogManager::~TLogManager() {
  StopOutput();
  uint64_t dropped = dropped_;
  if (dropped == 0) return;
  // Said once, when nobody can log through this manager any more.
  std::string text = std::to_string(dropped) + " lines logged after the log output had stopped were dropped";
  // WriteLine accepts nothing after the stop, so this line is formatted and appended to the file
  // directly.
  std::string line = FormatLine(ClassName() + "\t" + text, 1) + "\r\n";
  std::string file;
  {
    tQelLockGuard guard(lock_);
    file = logFile_;
  }
  platform::ForceFolders(FolderOf(file));
  AppendLogFile(file, line.data(), line.size());
  DebugPrint(ClassName() + ": " + text);
}

void TLogManager::StartOutput() {
  {
    tQelLockGuard guard(lock_);
    logFile_ = DayPath();
    if (writer_) writer_->SetPathAndHeader(logFile_, header_);
  }
  if (writer_) writer_->Resume();
  // The 100 ms tick runs on this thread while it pumps its messages. With a writer thread the tick only watches
  // how busy the main thread is, so a manager that another thread starts (a library's worker, which pumps nothing
  // and ends, leaving its window behind) gets none.
  if (writer_ && platform::CurrentThreadId() != MainThreadId()) return;
  // The callback captures no pointer and asks LogManager for the manager at each message: after
  // the shutdown it finds null and does nothing, and the reference it holds keeps the manager
  // alive during the tick.
  platform::HWND window = platform::CreateMessageWindow([](platform::HWND, platform::UINT msg, platform::WPARAM,
                                                           platform::LPARAM) -> platform::LRESULT {
    if (auto manager = LogManager()) {
      if (msg == platform::WM_TIMER) manager->TimerTick();
      if (msg == kArmTimerMessage) manager->ArmTimer();
    }
    return 0;
  });
  {
    tQelLockGuard guard(lock_);
    timer_ = window;
  }
  ArmTimer();
}

// The tick is needed for the busy monitor or, when there is no writer thread, for writing the
// pending lines, the statistics and the module levels.
bool TLogManager::TickHasDuty() {
  if (busyMonitor_) return true;
  tQelLockGuard guard(lock_);
  return writer_ == nullptr && !stopped_;
}

bool TLogManager::TimerArmed() const { return timerArmed_; }

void TLogManager::ArmTimer() {
  platform::HWND window;
  {
    tQelLockGuard guard(lock_);
    window = timer_;
  }
  // Only the thread that owns the window sets or stops its timer; other threads go through
  // RequestTimerArming, which posts a message to it.
  if (window == nullptr || platform::GetWindowThreadId(window) != platform::CurrentThreadId()) return;
  const bool duty = TickHasDuty();
  if (duty == timerArmed_) return;
  if (duty) {
    // The busy monitor measures from here, not from the last tick before the timer stopped.
    lastTick_ = SysTickCount();
    timerArmed_ = platform::SetTimer(window, 1, 100) != 0;
  } else {
    platform::KillTimer(window, 1);
    timerArmed_ = false;
  }
}

// Callers may hold lock_, as Initialize does, so lock_ has to let its own thread in again.
// WriteLine and StopOutput rely on the same.
void TLogManager::RequestTimerArming() {
  platform::HWND window;
  {
    tQelLockGuard guard(lock_);
    window = timer_;
  }
  if (window == nullptr) return;
  if (platform::GetWindowThreadId(window) == platform::CurrentThreadId())
    ArmTimer();
  else
    platform::PostMessage(window, kArmTimerMessage, 0, 0);
}

// stopLock_ lets one caller do the work; a second one waits for it and then finds stopped_ set.
// The writer's thread is stopped without lock_, because its last passes call back into the manager
// and take that lock. Only then is the writer taken out, drained once more and followed by the
// pending lines, which keeps the lines in order.
void TLogManager::StopOutput() {
  platform::Lock once(stopLock_);
  tThreadLogFileWriter* writer = nullptr;
  platform::HWND timer = nullptr;
  {
    tQelLockGuard guard(lock_);
    if (stopped_) return;
    writer = writer_.get();
    timer = timer_;
    timer_ = nullptr;
  }
  // A window of another thread is left alone; only its own thread destroys it.
  if (timer && platform::GetWindowThreadId(timer) == platform::CurrentThreadId()) platform::DestroyWindow(timer);
  if (!writer) {
    tQelLockGuard guard(lock_);
    // Writing and setting stopped_ under one hold of the lock leaves no gap in which a line could
    // be accepted but not written.
    Flush();
    stopped_ = true;
    return;
  }
  // The thread ends after its last passes; the writer object still takes the lines logged meanwhile.
  writer->Stop();
  std::unique_ptr<tThreadLogFileWriter> done;
  {
    // From here on lines wait in the pending buffers, which the end of this call writes after the writer's.
    tQelLockGuard guard(lock_);
    done = std::move(writer_);
  }
  // Not under the lock: the last pass may look up the syslog collector.
  done->WriteRemaining();
  tQelLockGuard guard(lock_);
  // The pending lines go on in the split file the writer had reached, not in the first one.
  pendingSplit_ = done->SplitIndex();
  Flush();
  stopped_ = true;
}

// The path is built anew only when the whole part of the time, the day, or the base path changes.
// The result refers to a member, so callers hold lock_ while they use it.
const std::string& TLogManager::DayPath() {
  TDateTime now = CachedNow();
  int64_t day = static_cast<int64_t>(std::floor(now));
  if (day != dayOfPath_ || basePath_ != dayBase_) {
    dayOfPath_ = day;
    dayBase_ = basePath_;
    dayPath_ = DayFilePath(basePath_, now);
  }
  return dayPath_;
}

std::string TLogManager::GetLogFileName() {
  tQelLockGuard guard(lock_);
  return logFile_;
}

// A number beyond Steady falls back to Standard, so Steady has to stay the last mode in the
// enumeration.
TLogMode LogModeOf(uint8_t Number) {
  return Number <= static_cast<uint8_t>(TLogMode::Steady) ? static_cast<TLogMode>(Number) : TLogMode::Standard;
}

// Bare mode turns off the thread and level columns, the statistics, the busy monitor, the free
// disk check and the age limit. Steady mode leaves out the busy monitor and the change to the
// blank line gap. Module levels are first read after this, so the .err level set here becomes the
// default written to the settings.
void TLogManager::Initialize(TLogMode Mode, const std::string& Prefix, const std::string& Header) {
  tQelLockGuard guard(lock_);
  mode_ = Mode;
  prefix_ = Prefix;
  header_ = Header;
  const bool bare = Mode == TLogMode::Bare;
  TLogColumns c = columns_;
  c.ThreadId = !bare;
  c.Level = !bare;
  c.ProcessId = false;
  columns_ = c;
  busyMonitor_ = !bare && Mode != TLogMode::Steady;
  RequestTimerArming();
  stats_ = !bare;
  // Lines up to this level also go to the .err file: with 2 that is levels 0 to 2, with -1 none
  // from 0 up.
  errLevel_ = bare ? -1 : 2;
  if (Mode == TLogMode::ProgramFolder || bare) {
    // Only the file name of the old path is kept; the folder becomes "log/" below the program's
    // own.
    basePath_ = ProgramFolderWithSlash() + "log/" + NameOf(basePath_);
    logFile_ = DayPath();
  }
  if (bare) {
    deleteDays_ = 0;
    if (writer_) writer_->SetMinFreeDiskSpace(0);
  } else if (Mode != TLogMode::Steady) {
    // 0.1 * 1000 / kMsPerDay is 100 ms in days.
    blankGap_ = 0.1 * 1000 / kMsPerDay;
  }
  if (writer_) writer_->SetPathAndHeader(logFile_, header_);
}

void TLogManager::SetHeader(const std::string& Header) {
  tQelLockGuard guard(lock_);
  header_ = Header;
  if (writer_) writer_->SetPathAndHeader(logFile_, header_);
}

void TLogManager::SetBusyMonitor(bool On) {
  busyMonitor_ = On;
  RequestTimerArming();
}

void TLogManager::SetMinFreeDiskSpace(int64_t Bytes) {
  tQelLockGuard guard(lock_);
  if (writer_) writer_->SetMinFreeDiskSpace(Bytes);
}

void TLogManager::SetBlankLineGap(double Value) {
  tQelLockGuard guard(lock_);
  // A value from 10 up is taken as milliseconds, a smaller one as days: 100 means a tenth of a
  // second, 0.5 half a day.
  blankGap_ = Value >= 10 ? Value / kMsPerDay : Value;
}

void TLogManager::LimitAge(double Value) {
  // A value from 600 up is taken as a date and turned into an age: with now at 45000, the value
  // 44990 gives 10 days.
  if (Value >= 600) Value = CachedNow() - Value;
  if (Value != deleteDays_) {
    deleteDays_ = Value;
    // A new limit is applied after 15 seconds instead of waiting for the next hourly turn; an
    // unchanged one leaves the schedule alone.
    if (Value > 0) nextDelete_ = CachedNow() + 15000 / kMsPerDay;
  }
}

void TLogManager::ShowThreadId(bool On) {
  tQelLockGuard guard(lock_);
  columns_.ThreadId = On;
}

void TLogManager::SetColumns(const TLogColumns& Columns) {
  tQelLockGuard guard(lock_);
  columns_ = Columns;
}

TLogColumns TLogManager::Columns() {
  tQelLockGuard guard(lock_);
  return columns_;
}

std::string TLogManager::FormatLine(const std::string& Text, int32_t Level) {
  tQelLockGuard guard(lock_);
  return FormatLogLine(columns_, CachedNow(), platform::CurrentThreadId(), Level, processId_, prefix_ + Text);
}

// The central way in for a line. With Format the columns, the prefix and CR LF are added; without
// it the text goes out as it stands and has to bring its own line end. The whole call runs under
// lock_, so the lines of several threads reach the buffers in one order. After the stop, lines are
// only counted, and the destructor reports the number.
void TLogManager::WriteLine(const std::string& Text, bool Format, int32_t Level) {
  tQelLockGuard guard(lock_);
  if (stopped_) {
    ++dropped_;
    return;
  }
  ++nesting_;
  // Puts a blank line before this one when blankGap_ has passed since the last blank line put in
  // here, not since the last line of text. The inner call sees nesting_ at 2 and an empty text, so
  // it cannot insert another.
  if (blankGap_ > 0 && !lastWasBlank_ && nesting_ == 1 && !Text.empty()) {
    TDateTime now = CachedNow();
    if (now - lastBlank_ >= blankGap_) {
      lastBlank_ = now;
      WriteLine("", true, 5);
    }
  }
  lastWasBlank_ = Text.empty();
  // An empty text gets no prefix, which keeps blank lines free of columns.
  std::string line = Format ? FormatLogLine(columns_, CachedNow(), platform::CurrentThreadId(), Level, processId_,
                                            Text.empty() ? Text : prefix_ + Text) +
                                  "\r\n"
                            : Text;
  // The first line after midnight moves the log to the new day's folder; the writer gets the
  // header along with the path, for the top of the new file.
  if (followDate_) {
    const std::string& path = DayPath();
    if (path != logFile_) {
      logFile_ = path;
      if (writer_) writer_->SetPathAndHeader(logFile_, header_);
    }
  }
  if (writer_) {
    writer_->AddLogText(line, Level);
    if (Level <= errLevel_) writer_->AddErrText(line);
  } else {
    pendingLog_ += line;
    if (Level <= errLevel_) pendingErr_ += line;
  }
  --nesting_;
}

// Writes the pending buffers that are used without a writer thread and at the end of StopOutput. A
// file that cannot be opened keeps its text for the next call and does not stop the other file.
// lock_ is held throughout, so lines logged meanwhile wait.
void TLogManager::Flush() {
  std::string note;
  tQelLockGuard guard(lock_);
  for (bool err : {false, true}) {
    std::string& pending = err ? pendingErr_ : pendingLog_;
    if (pending.empty()) continue;
    std::string file = SplitFileName(err ? ChangeFileExt(logFile_, ".err") : logFile_, pendingSplit_);
    platform::ForceFolders(FolderOf(file));
    long n = AppendLogFile(file, pending.data(), pending.size());
    if (n < 0) {
      note = "EFCreateError" + std::string("Cannot open ") + file;
      continue;
    }
    pending.erase(0, static_cast<size_t>(n));  // a short write (a full disk) keeps the rest for the next time
  }
  if (!note.empty()) DebugPrint(ClassName() + ".Flush: " + note);
}

// False means the section could not be read whole; the limits are then read one by one, and the
// caller clears its stamp to try again. Negative settings become 0, and a limit of 0 makes the
// writer discard the text.
bool TLogManager::ReadSizeLimits() {
  platform::StringValues values;
  const platform::StringValues* read = ReadLoggingSection(values) ? &values : nullptr;
  int64_t total = LoggingInteger(read, "MaxTotalLogMB", 512);
  int64_t single = LoggingInteger(read, "MaxSingleFileMB", 64);
  maxTotal_ = std::max<int64_t>(total, 0) * 1048576;
  maxSingle_ = std::max<int64_t>(single, 0) * 1048576;
  return read != nullptr;
}

// Seen belongs to the caller and moves to the current stamp when this returns true. Each reader of
// settings keeps its own, so one reader's look does not hide a change from another. An empty Seen
// always asks for a read.
bool TLogManager::SettingsChangedSince(std::string& Seen) {
  std::string now;
  try {
    now = platform::RegistryChangeStamp();
  } catch (const std::exception&) {
    Seen.clear();
    return true;  // nothing known: read
  }
  if (!Seen.empty() && now == Seen) return false;
  Seen = std::move(now);
  return true;
}

void TLogManager::RefreshModuleLevels() {
  uint32_t now = SysTickCount();
  std::string seen;
  {
    tQelLockGuard guard(modulesLock_);
    // The tick is claimed under the lock, so of several threads arriving together only one goes on
    // to read.
    if (modulesRead_ && platform::TickDiff(now, modulesReadTick_) < 5000) return;
    modulesRead_ = true;
    modulesReadTick_ = now;
    seen = modulesStamp_;
  }
  // The stamp is taken outside the lock: a thread that logs never waits for the settings store.
  const bool changed = SettingsChangedSince(seen);
  {
    tQelLockGuard guard(modulesLock_);
    modulesStamp_ = seen;
  }
  if (!changed && modulesLoaded_.load(std::memory_order_acquire)) return;
  // A section holding a value that is no text is read value by value, such a value counting as unset.
  platform::StringValues values;
  const bool valuesRead = ReadLoggingSection(values);
  try {
    auto regIni = AppRegIniFileLM();
    std::vector<std::pair<std::string, int32_t>> levels;
    if (!valuesRead) {
      for (const auto& name : regIni->ReadSection("Logging")) {
        std::string text;
        try {
          text = regIni->ReadString("Logging", name, "");
        } catch (const std::exception&) {
        }
        values.emplace_back(name, std::move(text));
      }
    }
    for (const auto& [name, text] : values) {
      // Each value of the section is entered as a module level, other settings included. A text
      // that is no number becomes 9999, which lets through lines of any level up to that.
      int32_t v = 9999;
      if (!platform::ParseInt32(text, v)) v = 9999;
      levels.emplace_back(name, v);
    }
    {
      tQelLockGuard guard(modulesLock_);
      for (const auto& [name, v] : levels) {
        // Existing entries are updated and new ones added, but none is removed: a name deleted
        // from the store keeps its last level in memory.
        int index = -1;
        if (modules_.Find(name, index))
          modules_.SetObjects(index, reinterpret_cast<void*>(static_cast<intptr_t>(v)));
        else
          modules_.AddObject(name, reinterpret_cast<void*>(static_cast<intptr_t>(v)));
      }
    }
  } catch (const std::exception&) {
  }
  if (!valuesRead) {  // read again at the next refresh, changed store or not
    tQelLockGuard guard(modulesLock_);
    modulesStamp_.clear();
  }
  const platform::StringValues* read = valuesRead ? &values : nullptr;
  // The current level serves as the default, so what Initialize chose is written to the store when
  // the setting is absent.
  errLevel_ = LoggingInteger(read, "ErrFileLogLevel", errLevel_);
  LimitAge(LoggingInteger(read, "DeleteDaysOld", 8));
  // Set last, with release order: a thread that sees it true through the acquire load also sees
  // the list filled above.
  modulesLoaded_.store(true, std::memory_order_release);
}

// Returns the level up to which a module's lines are logged. An unknown module gets 5 and, with
// AddIfMissing, an entry in the list and in the store. An empty name gives 5 or, without
// AddIfMissing, -1.
int32_t TLogManager::ModuleLevel(const std::string& Module, bool AddIfMissing) {
  // The first call reads the levels (after Initialize, whose .err level is then written as the default); later
  // refreshes run on the writer thread or the timer tick.
  if (!modulesLoaded_.load(std::memory_order_acquire)) RefreshModuleLevels();
  if (Module.empty()) return AddIfMissing ? kDefaultModuleLevel : -1;
  bool added = false;
  int32_t level = kDefaultModuleLevel;
  {
    tQelLockGuard guard(modulesLock_);
    int index = -1;
    if (modules_.Find(Module, index)) {
      level = static_cast<int32_t>(reinterpret_cast<intptr_t>(modules_.Objects(index)));
    } else if (AddIfMissing) {
      modules_.AddObject(Module, reinterpret_cast<void*>(static_cast<intptr_t>(kDefaultModuleLevel)));
      added = true;
    }
  }
  // The store is written after modulesLock_ is released, so other threads asking for levels do not
  // wait for it.
  if (added) {
    try {
      AppRegIniFileLM()->platform::RegIniFile::WriteInteger("Logging", Module, kDefaultModuleLevel);
    } catch (const std::exception&) {
      // A machine store that cannot be written leaves the level in memory only.
    }
  }
  return level;
}

// Removes this program's files from day folders older than the limit, at most once an hour. It
// works only when the current file lies in a day folder itself, which shows that the folder above
// is the one holding the others. Files of other programs stay.
void TLogManager::DeleteOldLogs() {
  TDateTime now = CachedNow();
  if (now < nextDelete_) return;
  nextDelete_ = now + 1.0 / 24;
  double days = deleteDays_;
  if (days <= 0) return;
  std::string file = GetLogFileName();
  std::string dayFolder = FolderOf(file);
  std::string current = NameOf(dayFolder);
  if (DayFolderDate(current) == 0) return;
  std::string logFolder = FolderOf(dayFolder);
  std::string logName = NameOf(file);
  std::string errName = NameOf(ChangeFileExt(file, ".err"));
  DIR* dir = opendir(logFolder.c_str());
  if (!dir) return;
  std::vector<std::string> folders;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    TDateTime date = DayFolderDate(name);
    // With a limit of 8 days and now at 45000.5, the folder dated 44992 is 8.5 days old and goes,
    // while 44993 at 7.5 stays. The current folder is kept whatever its age.
    if (date != 0 && name != current && now - date > days) folders.push_back(name);
  }
  closedir(dir);
  for (const auto& name : folders) {
    std::string folder = logFolder + "/" + name;
    // The names are gathered before any file is removed, since what readdir returns for entries
    // deleted during the walk is unspecified.
    std::vector<std::string> entries;
    if (DIR* d = opendir(folder.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") entries.push_back(n);
      }
      closedir(d);
    }
    bool ours = false;
    for (const auto& own : {logName, errName}) {
      if (std::find(entries.begin(), entries.end(), own) == entries.end()) continue;
      ours = true;
      // "app.log" splits into "app" and ".log", so "app[2].log" matches as a split file and
      // "app2.log" does not.
      std::string stem = ChangeFileExt(own, "");
      std::string ext = own.substr(stem.size());
      for (const auto& n : entries)
        if (n == own || (n.rfind(stem + "[", 0) == 0 && n.size() > ext.size() &&
                         n.compare(n.size() - ext.size(), ext.size(), ext) == 0))
          unlink((folder + "/" + n).c_str());
    }
    if (ours) rmdir(folder.c_str());  // fails, and keeps the folder, while other files remain
  }
}

std::string TLogManager::FormatSysStats() {
  struct mallinfo2 mi = mallinfo2();
  int64_t vmSizeKb = ProcValueKb("/proc/self/status", "VmSize");
  int64_t commitLimit = ProcValueKb("/proc/meminfo", "CommitLimit");
  int64_t committed = ProcValueKb("/proc/meminfo", "Committed_AS");
  // With overcommit the kernel may have promised more than CommitLimit; the result then stays at 0
  // instead of going negative.
  int64_t availableVirtualMb = std::max<int64_t>(commitLimit - committed, 0) / 1024;
  int64_t availableMb = ProcValueKb("/proc/meminfo", "MemAvailable") / 1024;
  int64_t swapFreeMb = ProcValueKb("/proc/meminfo", "SwapFree") / 1024;
  const char* upLabel = IsLibrary() ? "Up time" : "Uptime";
  // The format takes plain int arguments, hence the casts of the 64-bit values.
  return Format("SYSSTATS\tRAM-Used: %d/%dKB (V:%d/%dMB) Free(P+V): %d+%dMB  DISK(%s:): %dMB  %s: %s",
                static_cast<int>(mi.uordblks / 1024), static_cast<int>(vmSizeKb),
                static_cast<int>(vmSizeKb / 1024), static_cast<int>(availableVirtualMb),
                static_cast<int>(availableMb), static_cast<int>(swapFreeMb), "/",
                static_cast<int>(FreeDiskMb(ProgramFolderWithSlash())), upLabel, GetUptimeText().c_str());
}

void TLogManager::DoStatsEvent(const std::string& Text) {
  if (OnStats) OnStats(*this, Text);
}

// The time the writer thread may sleep when no text comes. Capping the difference at 300001 keeps
// the result from going below 0: 200000 ms after the last statistics line, 100001 remain. The
// number has to match the one in DoSysStats, or the thread would wake too early or too late. With
// no duty at all the result is the largest value, which Execute clamps.
uint32_t TLogManager::MsToNextIdleDuty() {
  double due = UINT32_MAX;
  if (stats_) due = 300001.0 - std::min<uint32_t>(platform::TickDiff(SysTickCount(), lastStats_), 300001);
  if (deleteDays_ > 0) due = std::min(due, std::max(0.0, std::ceil((nextDelete_ - CachedNow()) * kMsPerDay)));
  return static_cast<uint32_t>(due);
}

// Force skips the interval but not the stats_ switch. The event gets the text even when the module
// level of "SYSSTATS" keeps it out of the log.
void TLogManager::DoSysStats(bool Force) {
  uint32_t now = SysTickCount();
  if (!stats_ || (!Force && platform::TickDiff(now, lastStats_) < 300001)) return;
  lastStats_ = now;
  std::string text = FormatSysStats();
  DoStatsEvent(text);
  if (ModuleLevel("SYSSTATS", true) >= kDefaultModuleLevel) WriteLine(text, true, 5);
}

void TLogManager::TimerTick() {
  uint32_t now = SysTickCount();
  uint32_t elapsed = platform::TickDiff(now, lastTick_);
  lastTick_ = now;
  // Ticks are due every 100 ms, so a gap above 250 ms, or 200 in a library, means the thread did
  // not get to its messages. A gap of 400 ms is logged as "400 ms", the whole gap and not the
  // excess.
  uint32_t threshold = IsLibrary() ? 200 : 250;
  if (busyMonitor_ && elapsed > threshold && ModuleLevel("APPBUSY", true) >= kDefaultModuleLevel)
    WriteLine("APPBUSY\t" + std::to_string(elapsed) + " ms", true, 5);
  bool withWriter;
  {
    tQelLockGuard guard(lock_);
    if (stopped_) return;
    withWriter = writer_ != nullptr;
  }
  // Without a writer thread the tick does its work: levels, statistics and, once more than 500 ms
  // have passed since the last time, writing the pending lines.
  if (!withWriter) {
    RefreshModuleLevels();
    DoSysStats(false);
    if (platform::TickDiff(now, lastFlush_) > 500) {
      lastFlush_ = now;
      Flush();
    }
  }
}

// ---- the process's manager

namespace {

// The manager is null both before its first use and after the shutdown; shutDown tells the two
// apart and keeps a new one from being made.
struct Global {
  platform::Mutex lock;
  std::shared_ptr<TLogManager> manager TS_GUARDED_BY(lock);
  bool shutDown TS_GUARDED_BY(lock) = false;
  std::string defaultPath TS_GUARDED_BY(lock);
};

Global& G() {
  // Made at the first call, so code that logs while static objects are still being set up finds it
  // ready.
  static Global g;
  return g;
}

// Tries the data folder by creating a small file there. When it cannot be opened, the stream is in
// a failed state and the personal folder is used instead.
std::string ProbeDataFolder() {
  std::string folder = GetProgramDataFolder();
  std::string probe = folder + "test.tmp";
  std::ofstream out(probe);
  out << "test";
  bool ok = static_cast<bool>(out);
  out.close();
  unlink(probe.c_str());
  return ok ? folder : GetPersonalFolder();
}

}  // namespace

std::string DefaultLogFilePath() {
  {
    platform::Lock guard(G().lock);
    if (!G().defaultPath.empty()) return G().defaultPath;
  }
  std::string path = ProbeDataFolder() + "log/" + ProgramBaseName() + ".log";
  platform::Lock guard(G().lock);
  // The folder probe ran without the lock, so another thread may have set a path meanwhile; that
  // path wins, and later callers all see the same one.
  if (G().defaultPath.empty()) G().defaultPath = path;
  return G().defaultPath;
}

void SetDefaultLogFilePath(const std::string& Path) {
  platform::Lock guard(G().lock);
  G().defaultPath = Path;
}

static void StopOutputAtExit() {
  std::shared_ptr<TLogManager> manager;
  {
    platform::Lock guard(G().lock);
    manager = G().manager;
  }
  // Stopped outside the lock, because the last passes may take seconds while other threads still
  // ask for the manager.
  if (manager) manager->StopOutput();
}

// Returns the process's manager, making it at the first call, or null once the log has been shut
// down. Callers keep the returned reference while they use it.
std::shared_ptr<TLogManager> LogManager() {
  auto& g = G();
  {
    platform::Lock guard(g.lock);
    if (g.manager || g.shutDown) return g.manager;
  }
  // Made before the lock is taken: the constructor calls DefaultLogFilePath, which takes the same
  // lock. Two threads may therefore each make one, and only the first is kept.
  auto made = std::make_shared<TLogManager>();
  platform::Lock guard(g.lock);
  if (!g.manager && !g.shutDown) {
    g.manager = made;
    // A program that exits without stopping its log: the output stops before the settings and folders that the
    // writer thread reads are destroyed (they were made while the manager was, so their exit handlers run later).
    // A static object rather than atexit(): its destructor belongs to this module, so a library that is unloaded
    // first runs it at the unload (an atexit() entry can outlive the library's code).
    // The writer compares module names through the code page table: it is made first, so it goes after the stop.
    IsCodePageSupported(ProgramCodePage());
    struct StopAtExit {
      ~StopAtExit() { StopOutputAtExit(); }
    };
    static StopAtExit stopAtExit;
    return g.manager;
  }
  auto existing = g.manager;
  // The surplus manager's destructor stops its writer thread, which must not happen under the
  // lock. It is taken again afterwards because the guard releases it on return.
  g.lock.unlock();
  made.reset();  // another thread was first
  g.lock.lock();
  return existing;
}

// Final for the process: later calls of LogManager return null, and LogLine then sends its text to
// the debug viewers only.
void LogManagerShutdown(bool) {
  std::shared_ptr<TLogManager> manager;
  {
    platform::Lock guard(G().lock);
    G().shutDown = true;
    manager = std::move(G().manager);
  }
  // Threads still inside the handler hold their own reference; the last one frees the manager.
  if (manager) manager->StopOutput();
}

void LogManagerInit(uint8_t Mode, const std::string& Prefix, const std::string& Header) {
  if (auto m = LogManager()) m->Initialize(LogModeOf(Mode), Prefix, Header);
}

void LogManagerLimitAge(double Days) {
  if (auto m = LogManager()) m->LimitAge(Days);
}

void LogManagerShowThreadId(bool On) {
  if (auto m = LogManager()) m->ShowThreadId(On);
}

int32_t GetModuleLogLevel(const std::string& Module, bool AddIfMissing) {
  try {
    if (auto m = LogManager()) return m->ModuleLevel(Module, AddIfMissing);
  } catch (const std::exception&) {
  }
  // Without a manager, or after an error, the answers match those ModuleLevel gives for a module
  // it does not know.
  return Module.empty() && !AddIfMissing ? -1 : kDefaultModuleLevel;
}

// Writes without looking at the module's level; LogHandler has done that for messages that come
// through the hook. The control is touched only on the main thread, so lines from other threads
// appear in the log alone.
void LogLine(const std::string& Module, const std::string& Text, TLogControl* Control, int32_t Level) {
  auto manager = LogManager();
  if (!manager) {
    DebugPrint("(LogManagerLocked): " + Module + ": " + Text);
    return;
  }
  manager->WriteLine(Module.empty() ? Text : Module + "\t" + Text, true, Level);
  if (Control && platform::CurrentThreadId() == MainThreadId()) {
    bool list = Control->IsListBox();
    // Trimming goes well below the limit, so it does not happen at each line: a list box found
    // with 801 lines loses 301 and then has room for hundreds more.
    int limit = list ? 800 : 300, keep = list ? 500 : 200;
    if (Control->LineCount() > limit)
      while (Control->LineCount() > keep) Control->DeleteFirstLine();
    Control->AddLine(Module + ": " + Text);
  }
}

// Splits the text at CR, with or without LF after it, and indents the later lines by two blanks:
// "a\r\nb" gives "a" and "  b". A text without any CR goes on whole.
void LogText(const std::string& Module, const std::string& Text, TLogControl* Control, int32_t Level) {
  if (Text.find('\r') == std::string::npos) {
    LogLine(Module, Text, Control, Level);
    return;
  }
  size_t start = 0;
  bool first = true;
  while (start <= Text.size()) {
    size_t cr = Text.find('\r', start);
    std::string line = Text.substr(start, cr == std::string::npos ? std::string::npos : cr - start);
    LogLine(Module, first ? line : "  " + line, Control, Level);
    first = false;
    if (cr == std::string::npos) break;
    start = cr + 1;
    if (start < Text.size() && Text[start] == '\n') ++start;
  }
}

void LogToControl(int32_t Level, const std::string& Module, const std::string& Text, TLogControl* Control) {
  LogMessage(Level, Module, Text);
  // The control shows the text whether or not LogMessage logged it, but only when called on the
  // main thread.
  if (!Control || platform::CurrentThreadId() != MainThreadId()) return;
  bool list = Control->IsListBox();
  int limit = list ? 800 : 300, keep = list ? 500 : 200;
  if (Control->LineCount() > limit)
    while (Control->LineCount() > keep) Control->DeleteFirstLine();
  Control->AddLine(Module + ": " + Text);
}

// The function installed as the log hook: -1 means the text was handed on for logging, 0 that it
// was filtered out or failed. Null pointers count as empty texts, and no exception leaves it.
int32_t LogHandler(int32_t Level, const char* Module, const char* Text, uint32_t) {
  try {
    std::string module = Module ? Module : "";
    int32_t level = GetModuleLogLevel(module, true);
    // A negative level can only come from the settings here; it counts as 5, so it does not
    // silence the module. With level 3, a line of level 3 passes and one of level 4 does not.
    if (level < 0) level = kDefaultModuleLevel;
    if (Level > level) return 0;
    LogText(module, Text ? Text : "", nullptr, Level);
    return -1;
  } catch (...) {
    return 0;
  }
}

void ParseLogSwitches(const std::string& CommandLine) {
  std::string lower = LowerCase(CommandLine);
  if (lower.find("-log") == std::string::npos) return;
  for (const auto& arg : platform::SplitCommandLine(CommandLine)) {
    std::string a = LowerCase(arg);
    if (a == "-log-") {
      LogManagerShutdown(true);
    } else if (a.rfind("-log=", 0) == 0 || a.rfind("-log:", 0) == 0) {
      // Cut from the argument as typed, not from its lower-case copy, because file names are
      // case-sensitive; 5 is the length of "-log=".
      std::string value = arg.substr(5);
      // With the default "/d/log/app.log", relative paths start at "/d/" and bare file names go to
      // "/d/log/".
      std::string data = IncludeTrailingSlash(FolderOf(FolderOf(DefaultLogFilePath())));
      std::string folder = IncludeTrailingSlash(FolderOf(DefaultLogFilePath()));
      std::string path = LogSwitchPath(value, data, folder, NameOf(DefaultLogFilePath()));
      if (!path.empty()) SetDefaultLogFilePath(path);
    }
  }
}

void LogManagerStartup() {
  // The switches come before the hook: the first message through it makes the manager, which
  // copies the default path and would miss a later change.
  ParseLogSwitches(platform::CommandLineText());
  LogHook.store(&LogHandler);
}

}  // namespace base
