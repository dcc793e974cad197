#pragma once
// Files of the user's own (settings databases, the key file) found damaged, or made by a newer version of the
// program or by another program, are set aside under a name that says so, never deleted or written to, so that the
// program can start afresh and the user (or support, or the newer version) can still find what was there. What was
// set aside is noted for the program to tell the user.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Export.h"

namespace platform {

// Renames the file (of any kind: a link, a pipe or a folder are moved as they are) to
// "<path>.<label>-<yyyymmdd-hhmmss>" ("-2", "-3", ... added when that name is taken), provided the path still names
// the file that was found unusable (its device and inode from lstat). Notes "<what> <file name> <reason>. It was
// kept as <new file name> in <folder>." The new path, or empty when the file was replaced meanwhile or could not be
// moved (errno set).
PLATFORM_API std::string SetFileAside(const std::string& path, uint64_t device, uint64_t inode,
                                      const std::string& label, const std::string& what, const std::string& reason);
// SetFileAside with the label "damaged".
PLATFORM_API std::string SetDamagedFileAside(const std::string& path, uint64_t device, uint64_t inode,
                                             const std::string& what, const std::string& reason);
// Notes "<what> <file name> <reason>." for a file that is not used and cannot be moved (another's, read-only).
PLATFORM_API void NoteFileLeftAlone(const std::string& path, const std::string& what, const std::string& reason);

// The notes written since the last call, oldest first; each is returned once.
PLATFORM_API std::vector<std::string> TakeDamagedFileNotes();

}  // namespace platform
