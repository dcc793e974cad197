#pragma once
// The program's own paths, its special folders and a few facts about the machine.
//
// Folder names returned here end with '/'. Each special folder is computed once and then kept.
#include <cstdint>
#include <functional>
#include <string>

namespace base {

// The running program's executable, and its folder with a trailing '/' (platform::ProgramFolder() gives the same
// folder without one).
std::string ProgramPath();
std::string ProgramFolderWithSlash();
// The program's file name without folder and extension.
std::string ProgramBaseName();
// The executable that hosts this process, and the module (program or library) this code was linked into.
std::string HostProgramPath();
std::string OwnModulePath();
// The id of the thread that started the program.
uint32_t MainThreadId();

// Path with one '/' appended unless it already ends with one; the empty path becomes "/".
std::string IncludeTrailingSlash(const std::string& Path);
// The same under its legacy name, for the callers that use it: it appends '/', never '\\'.
inline std::string IncludeTrailingBackslash(const std::string& Path) { return IncludeTrailingSlash(Path); }

// $XDG_CONFIG_HOME/<program base name>/ (created).
std::string GetAppDataFolder();
// $XDG_DATA_HOME/<program base name>/ (created).
std::string GetCommonAppDataFolder();
// $XDG_DATA_HOME/LUMOX/ (created): the folder of the log files.
std::string GetProgramDataFolder();
// $XDG_DESKTOP_DIR, else its entry in the user's folder list (user-dirs.dirs), else ~/Desktop.
std::string GetDesktopFolder();
// $XDG_DOCUMENTS_DIR, else its entry in the user's folder list, else ~/Documents.
std::string GetPersonalFolder();
// The folder that receives installed telephony providers: $XDG_DATA_HOME/quillet/system/ (created).
std::string GetSystemFolder();
// Forgets the computed folders (tests change HOME and the XDG variables).
void ResetFolderCache();

// The host name up to its first '.', empty on failure.
std::string GetComputerNameStr();
// The system's text for an error number.
std::string SysErrorText(int Code);
// True when the user's session is locked: the answer of the registered query, false without one. Any thread.
bool IsWorkstationLocked();
// Registers the query that IsWorkstationLocked asks (the program's session watch; base asks no service itself).
// Returns an id for UnregisterWorkstationLockedQuery, which removes the query only while it is still the one in
// force. The query may be called from any thread, also just after it was unregistered: it must keep what it reads
// alive by itself.
uint64_t RegisterWorkstationLockedQuery(std::function<bool()> Query);
void UnregisterWorkstationLockedQuery(uint64_t Id);

// Access for objects the program creates for other processes of the same user (files, folders, shared
// memory). Objects are never opened to other users: the modes grant the owner only.
struct TSecurityAttributes {
  uint32_t nLength;
  uint32_t FileMode;    // 0600
  uint32_t FolderMode;  // 0700
  bool bInheritHandle;
};
const TSecurityAttributes* GetEveryoneSecurityAttributes();

}  // namespace base
