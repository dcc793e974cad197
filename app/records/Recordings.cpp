/*
 * Names, checks and deletes recordings within one folder. Deletion goes through the check, which
 * resolves both paths before comparing them, so a link or ".." leading out of the folder is
 * refused.
 */
#include "app/records/Recordings.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "base/DateTime.h"
#include "base/TextHelpers.h"
#include "base/core/SysClock.h"
#include "base/sys/SysPaths.h"

namespace app {

namespace fs = std::filesystem;

std::string RecordingsFolder() {
  const std::string folder = base::GetCommonAppDataFolder() + "Recordings/";
  std::error_code error;
  // The mode is set only when the call reports a new folder; an existing one keeps its own.
  if (fs::create_directories(folder, error)) ::chmod(folder.c_str(), 0700);
  return folder;
}

std::string NewRecordingFileName(const std::string& Tag) {
  std::string tag = base::MakeValidFileName(Tag);
  for (char& c : tag)
    if (c == '/' || static_cast<unsigned char>(c) < 0x20) c = '_';
  // These tags would leave the name without a usable label, so "call" stands in.
  if (tag.empty() || tag == "." || tag == "..") tag = "call";
  return RecordingsFolder() + base::FormatDateTimeStamp(false, base::Now()) + "_" + tag + ".wav";
}

bool IsRecordingFile(const std::string& Path, const std::string& Folder) {
  if (Path.empty() || Folder.empty()) return false;
  std::error_code error;
  const fs::path folder = fs::canonical(Folder, error);
  if (error) return false;
  const fs::path file = fs::canonical(Path, error);  // links and ".." resolved; fails when it does not exist
  if (error) return false;
  if (!fs::is_regular_file(file, error) || error) return false;
  // Inside: the folder's parts are a proper prefix of the file's.
  auto f = folder.begin();
  auto p = file.begin();
  // Comparing whole parts keeps a sibling out: "/a/Recordings2/x.wav" begins with the text
  // "/a/Recordings", but its second part differs.
  for (; f != folder.end(); ++f, ++p) {
    if (p == file.end() || *f != *p) return false;
  }
  // Something must remain after the folder's parts, so the folder itself does not count as inside.
  return p != file.end();
}

bool DeleteRecordingFile(const std::string& Path) {
  if (!IsRecordingFile(Path, RecordingsFolder())) return false;
  std::error_code error;
  return fs::remove(Path, error) && !error;
}

}  // namespace app
