/*
 * Reads file facts through stat and lists folder entries as text lines. FindFilesToList splits a
 * mask into folder and pattern, and Search walks that folder, appends the matches to the caller's
 * list and calls itself for sub-folders. The columns of a line come from the same stat result that
 * decided the match. ExpandEnvStrings works on text alone and touches no file.
 */
#include "base/sys/FileSearch.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/Process.h"

namespace base {

namespace {

uint32_t AttributesOf(const std::string& name, const struct stat& st) {
  uint32_t a = S_ISDIR(st.st_mode) ? faDirectory : faArchive;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) a |= faReadOnly;
  if (!name.empty() && name[0] == '.') a |= faHidden;
  return a;
}

int Search(TStringList& list, const std::string& folder, const std::string& pattern, uint32_t attributes,
           uint32_t flags) {
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return 0;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  // readdir promises no order; the byte-wise sort makes the list repeatable, with upper case
  // before lower case.
  std::sort(names.begin(), names.end());
  int added = 0;
  std::vector<std::string> subFolders;
  bool foldersOnly = attributes == faDirectory;
  for (const auto& name : names) {
    std::string path = folder + name;
    struct stat st;
    // stat follows symbolic links, so a link counts as its target, and a dangling link or an entry
    // deleted meanwhile is skipped.
    if (stat(path.c_str(), &st) != 0) continue;
    bool isDir = S_ISDIR(st.st_mode);
    // Noted before the pattern is tested, because a folder whose own name does not match may still
    // hold matching files.
    if (isDir && name[0] != '.') subFolders.push_back(name);
    if (isDir != foldersOnly) continue;
    // FNM_PERIOD is not set, so a leading '*' also matches names that start with '.'.
    if (fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) != 0) continue;
    std::string line = path;
    if (flags & ffDate)
      line.append(1, '\t').append(std::to_string(DosDateTime(UnixTimeToLocalDateTime(st.st_mtim.tv_sec))));
    if (flags & ffSize) line.append(1, '\t').append(std::to_string(static_cast<int64_t>(st.st_size)));
    if (flags & ffAttributes) line.append(1, '\t').append(std::to_string(AttributesOf(name, st)));
    list.Add(line);
    ++added;
  }
  if (flags & ffRecurse)
    for (const auto& sub : subFolders) added += Search(list, folder + sub + "/", pattern, attributes, flags);
  return added;
}

}  // namespace

int64_t GetFileSizeByName(const std::string& FileName) {
  struct stat st;
  if (stat(FileName.c_str(), &st) != 0) return -1;
  return st.st_size;
}

TDateTime GetFileDateTime(const std::string& FileName) {
  struct stat st;
  if (stat(FileName.c_str(), &st) != 0) return 0;
  return UnixTimeToLocalDateTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

int FindFilesToList(TStringList& List, const std::string& Mask, uint32_t Attributes, uint32_t Flags) {
  size_t slash = Mask.find_last_of('/');
  std::string folder = slash == std::string::npos ? "" : Mask.substr(0, slash + 1);
  std::string pattern = slash == std::string::npos ? Mask : Mask.substr(slash + 1);
  // As a plain pattern "*.*" would miss names without a dot.
  if (pattern == "*.*") pattern = "*";
  return Search(List, folder, pattern, Attributes, Flags);
}

std::string ExpandEnvStrings(const std::string& Text) {
  if (Text.find('%') == std::string::npos) return Text;
  std::string out;
  size_t pos = 0;
  while (pos < Text.size()) {
    size_t open = Text.find('%', pos);
    size_t close = open == std::string::npos ? std::string::npos : Text.find('%', open + 1);
    if (close == std::string::npos) {
      out += Text.substr(pos);
      break;
    }
    out += Text.substr(pos, open - pos);
    std::string name = Text.substr(open + 1, close - open - 1);
    const std::optional<std::string> value =
        name.empty() ? std::nullopt : platform::EnvironmentValue(name);
    if (value) {
      out += *value;
      pos = close + 1;
    } else {
      out += Text.substr(open, close - open);
      // Resumes at the closing '%', which may open the next name: in "100% %A%" the pair around
      // the blank is no variable, yet "%A%" is still looked up.
      pos = close;
    }
  }
  return out;
}

uint32_t DosDateTime(TDateTime Value) {
  int y, m, d, h, n, s, z;
  DecodeDateTime(Value, y, m, d, h, n, s, z);
  // The year field counts from 1980 and is unsigned, so earlier dates cannot be packed.
  if (y < 1980) return 0;
  return (static_cast<uint32_t>(y - 1980) << 25) | (m << 21) | (d << 16) | (h << 11) | (n << 5) | (s / 2);
}

}  // namespace base
