#pragma once
// The log manager: it takes the lines of LogMessage, filters them by module level, formats them and hands them
// to the writer thread, which writes the daily .log and .err files, sends important lines to a syslog collector
// and guards the disk, the memory and the size of the day's files.
//
// The main program calls LogManagerStartup() first in its start-up: it reads the log switches of the command
// line and installs LogHandler into LogHook. Each deliverable calls LogManagerShutdown() on its way out; no log
// text is lost there.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/DateTime.h"
#include "base/StringList.h"
#include "base/log/LogFormat.h"
#include "base/threads/QelCriticalSection.h"
#include "base/threads/QelThread.h"
#include "platform/Messages.h"
#include "platform/ThreadSafety.h"

namespace base {

class TLogManager;

// Where LogLine and LogToControl also show a line: a list box keeps at most 800 lines (trimmed to 500), a memo
// 300 (trimmed to 200). Used on the main thread only.
class TLogControl {
 public:
  virtual ~TLogControl() = default;
  virtual bool IsListBox() const = 0;
  virtual int LineCount() const = 0;
  virtual void DeleteFirstLine() = 0;
  // A list box also selects the new line.
  virtual void AddLine(const std::string& Text) = 0;
};

class tThreadLogFileWriter : public TCThread {
 public:
  // Sizes of the guards, in bytes.
  static constexpr size_t kSyslogFeedLimit = 10485760;
  static constexpr size_t kRamSetDiskOk = 41943040, kRamKeepDiskOk = 51380224;
  static constexpr size_t kRamSetDiskLow = 10485760, kRamKeepDiskLow = 9437184;
  static constexpr size_t kPassChunk = 524288;

  explicit tThreadLogFileWriter(TLogManager& Owner);
  ~tThreadLogFileWriter() override;
  void Terminate() override;

  // Formatted text (lines with CR LF); Level is the line's level, for syslog.
  void AddLogText(const std::string& Text, int32_t Level);
  void AddErrText(const std::string& Text);
  void SetPathAndHeader(const std::string& Path, const std::string& Header);
  // One writer pass: syslog, .log file, .err file.
  virtual void Flush();
  // True when a pass has nothing more to write.
  bool BuffersEmpty() const;
  // Passes until the buffers are empty or a pass makes no progress (a full disk), for at most about 5 s. Run by
  // the thread at its end, and by the manager once the thread has ended.
  void WriteRemaining();

  void SetMinFreeDiskSpace(int64_t Bytes) { minFreeDisk_ = Bytes; }
  // The pause between text's arrival and its pass (500 ms). With nothing to write the thread sleeps until the
  // statistics or the old logs' deletion fall due (at least a pause, at most kLongestIdleMs). Tests shorten it.
  void SetPassIntervalMs(uint32_t Ms) { passMs_ = Ms; }
  static constexpr uint32_t kLongestIdleMs = 60000;

  bool DiskLow() const { return diskLow_; }
  bool RamOverflow() const { return ramFlag_; }
  bool SizeLimited() const { return sizeFlag_; }
  int SplitIndex() const { return splitIndex_; }

 protected:
  void Execute() override;

 private:
  struct SyslogLine {
    int32_t level;
    std::string text;
  };
  void SendSyslog(std::vector<SyslogLine>& Lines);
  // Writes the .log (Err false) or .err buffer; returns false when its text could not be written.
  bool FlushFile(bool Err, bool WriteAllowed);
  std::string SelectSplitFile(const std::string& Path);
  void Notice(const std::string& Text, int32_t Level, bool AtFront);
  bool Sleep(uint32_t Ms);
  // Sleeps until text waits to be written (Text set) or Ms have passed; false once told to stop.
  bool SleepUntilText(uint32_t Ms, bool& Text);
  // Wakes the thread for text that came into empty buffers.
  void TextArrived();

  TLogManager& owner_;
  mutable platform::Mutex lock_;  // the ".StrMsg" lock: buffers, path and header
  std::string log_ TS_GUARDED_BY(lock_), err_ TS_GUARDED_BY(lock_);
  std::vector<SyslogLine> syslog_ TS_GUARDED_BY(lock_);
  std::string path_ TS_GUARDED_BY(lock_), header_ TS_GUARDED_BY(lock_);
  std::string lastBasePath_;
  int splitIndex_ = 0;
  std::atomic<bool> diskLow_{false}, ramFlag_{false}, sizeFlag_{false};
  std::atomic<int64_t> minFreeDisk_{67108864};
  uint32_t lastDiskCheck_ = 0;
  bool diskChecked_ = false;
  uint32_t lastSpaceNote_ = 0;
  uint32_t lastLimitRead_ = 0;
  uint32_t lastPass_ = 0;  // when the last pass wrote
  std::string limitStamp_, syslogStamp_;  // the store's change stamps at the last reads of the limits and syslog
  std::atomic<uint32_t> passMs_{500};
  platform::Mutex sleepLock_;
  std::condition_variable wake_;
  bool textWaiting_ TS_GUARDED_BY(sleepLock_) = false;
  // syslog
  int socket_ = -1;
  std::atomic<bool> syslogWanted_{true};
  bool syslogChecked_ = false;
  uint32_t lastSyslogCheck_ = 0;
  std::string hostName_, tag_;
};

// How TLogManager::Initialize sets the manager up; the numbers are those LogManagerInit takes.
enum class TLogMode : uint8_t {
  Standard = 0,       // thread id and level columns, busy monitor, statistics, .err file, blank-line gap
  ProgramFolder = 1,  // Standard, with the log files in the program folder's "log/"
  Bare = 2,           // in the program folder's "log/": no columns, monitor, statistics, .err file or clean-up
  Steady = 3,         // Standard without the busy monitor and the blank-line gap
};
// Any number outside the list means Standard.
TLogMode LogModeOf(uint8_t Number);

class TLogManager : public tCObject {
 public:
  enum class Variant {
    Program,  // writer thread, syslog and guards
    Library,  // the call-control library's manager: the timer appends the pending text synchronously
  };
  using TStatsEvent = std::function<void(TLogManager& Sender, const std::string& Text)>;

  // LogFilePath: the undated .log path (empty: the default of this process).
  explicit TLogManager(bool UseThreadInLibrary = false, Variant Kind = Variant::Program,
                       const std::string& LogFilePath = "");
  ~TLogManager() override;

  void Initialize(TLogMode Mode, const std::string& Prefix, const std::string& Header);
  virtual void WriteLine(const std::string& Text, bool Format, int32_t Level);
  // Appends the pending texts to the current files (no writer thread, and at shutdown).
  virtual void Flush();
  // The current .log file (in the day folder).
  virtual std::string GetLogFileName();
  virtual void DeleteOldLogs();
  virtual void DoStatsEvent(const std::string& Text);
  void DoSysStats(bool Force);
  // Milliseconds until DoSysStats or DeleteOldLogs has work (0: now); UINT32_MAX when neither ever has.
  uint32_t MsToNextIdleDuty();
  std::string FormatSysStats();
  // A line with the columns and the prefix, without CR LF.
  std::string FormatLine(const std::string& Text, int32_t Level);

  void SetHeader(const std::string& Header);
  void SetBusyMonitor(bool On);
  void SetMinFreeDiskSpace(int64_t Bytes);
  // 10 or more: milliseconds; less: days.
  void SetBlankLineGap(double Value);
  // 600 or more: a date, taken as its distance from now in days.
  void LimitAge(double Value);
  void ShowThreadId(bool On);
  void SetColumns(const TLogColumns& Columns);
  TLogColumns Columns();
  TStatsEvent OnStats;

  // The module's level; see GetModuleLogLevel. Reads only what the last refresh left in memory (a new module is
  // written to the settings once), so a thread that logs never waits for the settings store.
  int32_t ModuleLevel(const std::string& Module, bool AddIfMissing);
  // Re-reads the "Logging" section when 5 s have passed since the last read (at once the first time). The first
  // ModuleLevel call reads it; later the writer thread refreshes it between its passes (the timer tick without a
  // writer).
  void RefreshModuleLevels();
  // False when the section could not be read (the defaults then hold).
  bool ReadSizeLimits();
  // Whether the settings store may have changed since `Seen` was taken (platform::RegistryChangeStamp, which
  // `Seen` becomes): a reader that polls the "Logging" section skips its reads while it has not.
  static bool SettingsChangedSince(std::string& Seen);
  int64_t MaxTotalBytes() const { return maxTotal_; }
  int64_t MaxSingleBytes() const { return maxSingle_; }
  int32_t ErrFileLogLevel() const { return errLevel_; }
  double DeleteDaysOld() const { return deleteDays_; }
  bool IsLibrary() const { return variant_ == Variant::Library; }
  // The writer thread (nullptr without one, and once the output stopped). For tests and the owner's own thread.
  tThreadLogFileWriter* Writer() const { return writer_.get(); }
  // Stops the timer and the writer and writes everything logged before it returns (the writer writes what it
  // holds, lines logged meanwhile are written at the end). Lines logged afterwards are dropped and counted; the
  // count is logged to the file when the manager goes. Safe while other threads log.
  void StopOutput();
  // Lines dropped because they came after StopOutput.
  uint64_t DroppedLines() const { return dropped_; }
  // The 100 ms tick on the creating thread: busy monitor and, without a writer, the synchronous flush. The timer
  // runs only while the tick has one of these duties; with a writer and the busy monitor off it is stopped.
  void TimerTick();
  // Starts or stops the tick's timer as its duties ask; on the timer's own thread (another thread's call is
  // ignored: SetBusyMonitor and Initialize post the request to that thread).
  void ArmTimer();
  bool TimerArmed() const;

 private:
  void StartOutput();
  bool TickHasDuty();
  void RequestTimerArming();
  static constexpr platform::UINT kArmTimerMessage = platform::WM_USER + 1;
  // The dated path, recomputed when the day or the base path changes.
  const std::string& DayPath() TS_REQUIRES(lock_);

  const Variant variant_;
  std::atomic<TLogMode> mode_{TLogMode::Standard};
  std::string prefix_ TS_GUARDED_BY(lock_), header_ TS_GUARDED_BY(lock_);
  std::string basePath_ TS_GUARDED_BY(lock_);  // the undated .log path
  std::string logFile_ TS_GUARDED_BY(lock_);   // the current dated .log path
  int64_t dayOfPath_ TS_GUARDED_BY(lock_) = -1;
  std::string dayBase_ TS_GUARDED_BY(lock_), dayPath_ TS_GUARDED_BY(lock_);
  TLogColumns columns_ TS_GUARDED_BY(lock_);
  std::atomic<double> deleteDays_{7};
  std::atomic<double> nextDelete_;
  double blankGap_ TS_GUARDED_BY(lock_) = 0;
  double lastBlank_ TS_GUARDED_BY(lock_) = 0;
  bool lastWasBlank_ TS_GUARDED_BY(lock_) = false;
  int nesting_ TS_GUARDED_BY(lock_) = 0;
  bool followDate_ = true;
  std::unique_ptr<tThreadLogFileWriter> writer_;  // changed under lock_ only
  bool stopped_ TS_GUARDED_BY(lock_) = false;
  platform::Mutex stopLock_;                           // one StopOutput at a time
  std::atomic<uint64_t> dropped_{0};
  std::atomic<int32_t> errLevel_{-1};
  std::atomic<int64_t> maxTotal_{512LL << 20}, maxSingle_{64LL << 20};
  std::string processId_;
  std::string pendingLog_ TS_GUARDED_BY(lock_), pendingErr_ TS_GUARDED_BY(lock_);
  // The split file the writer ended in, where the lines logged during the stop go.
  int pendingSplit_ TS_GUARDED_BY(lock_) = 0;
  tQelCriticalSection lock_;  // recursive
  uint32_t lastFlush_ = 0;
  platform::HWND timer_ TS_GUARDED_BY(lock_) = nullptr;
  bool timerArmed_ = false;  // the timer's thread only
  std::atomic<bool> busyMonitor_{false};
  uint32_t lastTick_ = 0;
  std::atomic<bool> stats_{false};
  std::atomic<uint32_t> lastStats_;
  // module levels
  tQelCriticalSection modulesLock_{"LogMan.LogModules"};
  TStringList modules_ TS_GUARDED_BY(modulesLock_);
  bool modulesRead_ TS_GUARDED_BY(modulesLock_) = false;
  std::atomic<bool> modulesLoaded_{false};  // the first refresh has finished
  uint32_t modulesReadTick_ TS_GUARDED_BY(modulesLock_) = 0;
  std::string modulesStamp_ TS_GUARDED_BY(modulesLock_);  // the store's change stamp at the last read
};

// Appends to a log file under an exclusive advisory lock, with O_APPEND, so that two writers (a second instance, a
// library's own manager) never interleave a line; a new file is made with mode 0600. Returns the bytes written,
// -1 when the file cannot be opened.
long AppendLogFile(const std::string& Path, const char* Data, size_t Size);

// LogHook's handler: logs when Level <= the module's level; -1 when the line was taken, else 0. Never throws.
int32_t LogHandler(int32_t Level, const char* Module, const char* Text, uint32_t Flags);

// Reads the command line's log switches and installs LogHandler.
void LogManagerStartup();
// The manager, made on first use; nullptr after LogManagerShutdown.
std::shared_ptr<TLogManager> LogManager();
// Mode: a TLogMode number.
void LogManagerInit(uint8_t Mode, const std::string& Prefix, const std::string& Header);
void LogManagerLimitAge(double Days);
void LogManagerShowThreadId(bool On);
// Ends logging to files for good: the manager writes what it holds and goes; later lines go to the debug output
// as "(LogManagerLocked): ". Final is kept for callers and has no effect of its own.
void LogManagerShutdown(bool Final = true);
// Level of a module; an absent module gives 5 and is added (and 5 written) when AddIfMissing; an empty name gives
// 5 when AddIfMissing, else -1.
int32_t GetModuleLogLevel(const std::string& Module, bool AddIfMissing);
void LogText(const std::string& Module, const std::string& Text, TLogControl* Control, int32_t Level);
void LogLine(const std::string& Module, const std::string& Text, TLogControl* Control, int32_t Level);
void LogToControl(int32_t Level, const std::string& Module, const std::string& Text, TLogControl* Control);

// The undated .log path used by a manager made on demand: "<data folder>log/<program>.log", or the "-log=" file.
std::string DefaultLogFilePath();
void SetDefaultLogFilePath(const std::string& Path);
// Applies "-log-", "-log=<path>" and "-log:<path>" of a command line (found ignoring case).
void ParseLogSwitches(const std::string& CommandLine);

}  // namespace base
