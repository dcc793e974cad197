#include "filetransfer/ZrxBase.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "base/SysUtils.h"
#include "base/log/LogFormat.h"
#include "base/log/LogHook.h"
#include "base/log/LogManager.h"
#include "base/props/ZnbConst.h"
#include "base/settings/IniVariables.h"
#include "base/settings/RegSettings.h"
#include "base/translate/Language.h"
#include "platform/DynLib.h"
#include "framework/net/BlockSock.h"
#include "framework/znb/ZnbNetClient.h"
#include "framework/znb/ZnbNetOperation.h"
#include "platform/Process.h"
#include "platform/ThreadSafety.h"

namespace filetransfer {

namespace {

std::atomic<int32_t> streamLogLevel{0};

struct State {
  platform::Mutex lock;
  bool started TS_GUARDED_BY(lock) = false;
  std::vector<std::unique_ptr<base::tIniInteger>> levels TS_GUARDED_BY(lock);
};

State& S() {
  static State s;
  return s;
}

// A level setting that drives one level variable.
std::unique_ptr<base::tIniInteger> LevelSetting(const char* path, std::atomic<int32_t>& target) {
  auto var = std::make_unique<base::tIniInteger>(path, 0, kZrxSettingsStore, "",
                                                 [&target](base::tIniVariable& v) {
                                                   target = static_cast<base::tIniInteger&>(v).Value();
                                                 });
  var->RefreshInterval = 1000;
  target = var->Value();
  return var;
}

}  // namespace

std::string DefaultCommandLine() { return platform::CommandLineText(); }

std::string DefaultLibraryPath() { return platform::ModulePathOf(reinterpret_cast<const void*>(&ZrxStartup)); }

std::string ZrxLogFileFor(const std::string& HostLogPath) {
  size_t slash = HostLogPath.rfind('/');
  size_t dot = HostLogPath.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1)
    return HostLogPath + ".ZRX.log";
  return HostLogPath.substr(0, dot) + ".ZRX" + HostLogPath.substr(dot);
}

TZrxLogChoice ZrxLogChoice(const std::string& CommandLine, const std::string& HostLogPath) {
  TZrxLogChoice choice;
  std::string host = HostLogPath;
  if (base::LowerCase(CommandLine).find("-log") != std::string::npos) {
    const size_t slash = HostLogPath.rfind('/');
    const std::string folder = HostLogPath.substr(0, slash + 1);
    const std::string name = HostLogPath.substr(slash + 1);
    // The data folder is the one above the log folder.
    std::string data = folder.empty() ? folder : folder.substr(0, folder.size() - 1);
    data = data.substr(0, data.rfind('/') + 1);
    for (const auto& arg : platform::SplitCommandLine(CommandLine)) {
      const std::string a = base::LowerCase(arg);
      if (a == "-log-") {
        choice.Off = true;
      } else if (a.rfind("-log=", 0) == 0 || a.rfind("-log:", 0) == 0) {
        std::string path = base::LogSwitchPath(arg.substr(5), data, folder, name);
        if (!path.empty()) host = path;
      }
    }
  }
  choice.Path = ZrxLogFileFor(host);
  return choice;
}

void ZrxStartup(const TZrxStartup& Info) {
  platform::Lock g(S().lock);
  if (S().started) return;
  S().started = true;
  base::SetRegistryBasePath(kZrxSettingsKey);
  framework::SocketUnitStartup(Info.CommandLine);
  // The host's switches are read against the host's file; the library then writes beside it.
  base::SetDefaultLogFilePath(Info.HostLogPath);
  TZrxLogChoice log = ZrxLogChoice(Info.CommandLine, base::DefaultLogFilePath());
  if (log.Off) {
    base::LogManagerShutdown();
  } else {
    base::SetDefaultLogFilePath(log.Path);
  }
  base::LogHook.store(&base::LogHandler);

  // The table's language is read under the registry base set above.
  const size_t slash = Info.LibraryPath.rfind('/');
  std::string name = Info.LibraryPath.substr(slash == std::string::npos ? 0 : slash + 1);
  if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  base::translate::LngInitialize(platform::SplitCommandLine(Info.CommandLine),
                                 slash == std::string::npos ? "./" : Info.LibraryPath.substr(0, slash + 1), name);

  base::tIniFileManager::Instance()->SetStepMs(Info.SettingsStepMs);
  auto& levels = S().levels;
  levels.push_back(LevelSetting("Logging\\ZNB_NET_Client_LogLevel", framework::ZnbClientLogLevel));
  levels.push_back(LevelSetting("Logging\\OPERATION", framework::ZnbOperationLogLevel));
  levels.push_back(LevelSetting("Logging\\OPERATION_LIST", framework::ZnbOperationListLogLevel));
  levels.push_back(LevelSetting("Logging\\STREAM", streamLogLevel));

  // The unload work is an object of this module made after every object it touches (the temporary-file list is
  // made here for that), so its destructor runs before theirs both when the host unloads the library and when the
  // host exits with the library still loaded. A loader hook would run after them at exit.
  base::DeleteTempFiles();
  struct ShutdownAtUnload {
    ~ShutdownAtUnload() {
      try {
        ZrxShutdown();
      } catch (...) {
        // the library is going away and its log may be gone: nothing is left to tell
      }
    }
  };
  static ShutdownAtUnload atUnload;
}

void ZrxShutdown() {
  platform::Lock g(S().lock);
  // The manager's thread ends at its next step and is joined; nothing is killed.
  base::IniFileManagerShutdown();
  S().levels.clear();
  base::LogManagerShutdown();
  base::DeleteTempFiles();
  if (S().started) base::translate::LngFinalizeTable();
  S().started = false;
}

int32_t ZrxStreamLogLevel() { return streamLogLevel.load(); }

}  // namespace filetransfer
