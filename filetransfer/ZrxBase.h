#pragma once
// The library's base: what it sets up when its host loads it and takes down when the host unloads it.
//
// The library links its own copy of the base units, so it has its own log manager, settings manager and
// temporary-file list. They differ from the main program's in their places:
// - settings under "\Software\QEL\Misc" (HKCU for the library's options, HKLM for the log manager's values);
// - a log manager with a writer thread (the library's threads run no message loop) writing to its own file,
//   "<host>.ZRX.log" beside the host's log, so that the host's and the library's managers never share a file;
// - a translation table beside the library file rather than beside the program;
// - the log-level settings of the framework client's units, bound to their level variables and refreshed
//   every second.
#include <cstdint>
#include <string>

namespace filetransfer {

// The library's settings key (HKCU and HKLM) and the settings store name of its HKCU options.
inline constexpr const char* kZrxSettingsKey = "\\Software\\QEL\\Misc";
inline constexpr const char* kZrxSettingsStore = "hkcu\\Software\\QEL\\Misc";

// The host's command line; the library's own file.
std::string DefaultCommandLine();
std::string DefaultLibraryPath();

struct TZrxStartup {
  std::string CommandLine = DefaultCommandLine();  // the host's ("-log-", "-log=", "-log:")
  std::string HostLogPath;    // the host's undated default .log path; empty: "<data folder>log/<host>.log"
  std::string LibraryPath = DefaultLibraryPath();  // its translation table is "<path without extension>[.<code>].lng"
  uint32_t SettingsStepMs = 100;  // the settings manager's pause is ten steps: one second
};

// The library's log file for the host's: ".ZRX" inserted before the extension ("a/b.log" -> "a/b.ZRX.log").
std::string ZrxLogFileFor(const std::string& HostLogPath);

// What the host's command line makes of the library's log: off ("-log-"), or the library's file beside the
// host's file that "-log=" / "-log:" chose (found ignoring case), else beside HostLogPath.
struct TZrxLogChoice {
  bool Off = false;
  std::string Path;
};
TZrxLogChoice ZrxLogChoice(const std::string& CommandLine, const std::string& HostLogPath);

// Sets the registry base, the translation table (language from "Options\Language" under the library's key,
// "/translate" and "/lngautorefresh" from the command line), the log file (after the host's switches; "-log-" turns the library's logging off),
// installs the log handler and makes the settings variables. A second call without ZrxShutdown does nothing.
// It starts threads, so it is never called while the library is being loaded (a thread started inside the loader's
// constructor call waits for the loader's lock and the start would never return): the entry points call it on
// their first call (TZrxStartup{} reads the host's command line). It also arranges for ZrxShutdown to run when the
// host unloads the library or exits with it loaded, before the objects that ZrxShutdown touches are destroyed.
void ZrxStartup(const TZrxStartup& Info);
// Ends the settings manager's thread cooperatively and joins it, writes the translation table back (translate
// mode), writes what the log manager holds and stops
// it, deletes the temporary files. Safe to call when ZrxStartup was never called.
void ZrxShutdown();

// The log levels read from "Logging\..." under kZrxSettingsStore (default 0); the framework's level variables
// follow them.
int32_t ZrxStreamLogLevel();

}  // namespace filetransfer
