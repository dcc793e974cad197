#pragma once
// Files of the user's own (settings databases, the key file) found damaged are set aside under a name that says so,
// never deleted, so that the program can start afresh and the user (or support) can still look at what was there.
// What was set aside is noted for the program to tell the user.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Export.h"

namespace platform {

// Renames the file (of any kind: a link, a pipe or a folder are moved as they are) to
// "<path>.damaged-<yyyymmdd-hhmmss>" ("-2", "-3", ... added when that name is taken), provided the path still names
// the file that was found damaged (its device and inode from lstat). Notes "<what> <file name> <reason>. It was kept
// as <new file name> in <folder>." The new path, or empty when the file was replaced meanwhile or could not be moved
// (errno set).
PLATFORM_API std::string SetDamagedFileAside(const std::string& path, uint64_t device, uint64_t inode,
                                             const std::string& what, const std::string& reason);

// The notes written since the last call, oldest first; each is returned once.
PLATFORM_API std::vector<std::string> TakeDamagedFileNotes();

}  // namespace platform
