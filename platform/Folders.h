#pragma once
// The special folders of the system, on Linux's XDG folders.
#include <string>

#include "platform/Export.h"

namespace platform {

enum class SpecialFolder {
  Program,            // the folder of the executable
  CommonAppData,      // $XDG_DATA_HOME, else ~/.local/share
  AppData,            // $XDG_CONFIG_HOME, else ~/.config
  PersonalDocuments,  // $XDG_DOCUMENTS_DIR, else ~/Documents
  Temp,               // $TMPDIR, else /tmp
};

// The folder's path without a trailing '/'.
PLATFORM_API std::string GetSpecialFolder(SpecialFolder which);
// The user's home folder ($HOME, else the password database, else PrivateFallbackFolder(), chosen once per
// process so that settings and logs stay together).
PLATFORM_API std::string HomeFolder();
// A folder only this user can enter, for a process without a home: $XDG_RUNTIME_DIR when it is the user's own
// and closed to others, else "quillet-<uid>" in the temporary folder, made with mode 0700 (a fresh unique folder
// when that name is taken by something that is not private). Empty when none can be made.
PLATFORM_API std::string PrivateFallbackFolder();
// Why HomeFolder() gave a fallback folder (for the log), or empty when it gave a real home.
PLATFORM_API std::string HomeFolderNote();
// A relative path written with '\' gets '/'; an absolute Windows path is left alone.
PLATFORM_API std::string NormalizeRelativePath(const std::string& path);
// Creates the folder and its parents (mode 0700 for new folders). True when it exists afterwards.
PLATFORM_API bool ForceFolders(const std::string& path);
// Opens a file for writing that only this user may read (logs, traces): made with mode 0600, and one left wider by
// an older version is tightened to 0600 before anything is written. `flags` adds to O_WRONLY | O_CREAT | O_CLOEXEC
// (O_APPEND, O_TRUNC). The descriptor, or -1 with errno set.
PLATFORM_API int OpenPrivateFile(const std::string& path, int flags);

}  // namespace platform
