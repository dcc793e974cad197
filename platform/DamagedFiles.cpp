/*
 * Moves unusable files to a new name in the same folder and queues a sentence about each until the
 * program collects it. SetFileAside queues its note only once the rename has succeeded;
 * NoteFileLeftAlone queues one without touching the file. Writers and reader share one
 * process-wide list, guarded by its mutex.
 */
#include "platform/DamagedFiles.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <utility>

#include "platform/ThreadSafety.h"

namespace platform {
namespace {

struct Notes {
  Mutex lock;
  std::vector<std::string> pending TS_GUARDED_BY(lock);
};

Notes& TheNotes() {
  static auto* notes = new Notes;  // never destroyed: a note may be written during exit
  return *notes;
}

// Local time to the second, so two files set aside within one second can get the same stamp; the
// numbered suffixes tell them apart.
std::string Stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

}  // namespace

std::string SetDamagedFileAside(const std::string& path, uint64_t device, uint64_t inode, const std::string& what,
                                const std::string& reason) {
  return SetFileAside(path, device, inode, "damaged", what, reason);
}

void NoteFileLeftAlone(const std::string& path, const std::string& what, const std::string& reason) {
  Notes& notes = TheNotes();
  Lock hold(notes.lock);
  const size_t slash = path.rfind('/');
  notes.pending.push_back(what + " " + (slash == std::string::npos ? path : path.substr(slash + 1)) + " in " +
                          (slash == std::string::npos ? "." : path.substr(0, slash)) + " " + reason + ".");
}

std::string SetFileAside(const std::string& path, uint64_t device, uint64_t inode, const std::string& label,
                         const std::string& what, const std::string& reason) {
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0) return {};
  if (static_cast<uint64_t>(st.st_dev) != device || static_cast<uint64_t>(st.st_ino) != inode) {
    errno = ESTALE;  // another process set it aside and started afresh first
    return {};
  }
  const std::string base = path + "." + label + "-" + Stamp();
  std::string aside = base;
  // RENAME_NOREPLACE checks for a free name and moves in one step, so an earlier copy is not
  // overwritten. The names tried are base, base-2, base-3 and so on up to base-100; an error other
  // than EEXIST ends the search at once.
  for (int n = 2;; ++n) {
    if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) break;
    if (errno != EEXIST || n > 100) return {};
    aside = base + "-" + std::to_string(n);
  }
  Notes& notes = TheNotes();
  Lock hold(notes.lock);
  // Said with file names, the folder last: the note is shown in a small message box.
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const auto name = [&](const std::string& p) { return slash == std::string::npos ? p : p.substr(slash + 1); };
  notes.pending.push_back(what + " " + name(path) + " " + reason + ". It was kept as " + name(aside) + " in " + folder +
                          ".");
  return aside;
}

std::vector<std::string> TakeDamagedFileNotes() {
  Notes& notes = TheNotes();
  Lock hold(notes.lock);
  // The list is emptied under the same lock, so a note written meanwhile by another thread falls
  // into this batch or the next, not into both.
  return std::exchange(notes.pending, {});
}

}  // namespace platform
