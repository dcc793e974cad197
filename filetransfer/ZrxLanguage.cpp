/*
 * Keeps the user's language code in the registry and turns it into the path and text of a
 * translation table. The stored code and the library's path give the file name, and the bytes read
 * from that file go through the decoder. These steps share no state, and a lookup that finds
 * nothing answers -1 or an empty string.
 */
#include "filetransfer/ZrxLanguage.h"

#include <algorithm>
#include <filesystem>

#include "base/CodePage.h"
#include "base/SysUtils.h"
#include "platform/registry/RegIniFile.h"

namespace filetransfer {

namespace {

const char* const kKey = "Software\\QEL\\Misc";

}  // namespace

int ZrxLanguageIndex(const std::string& Code) {
  static const struct {
    const char* code;
    int index;
  } table[] = {{"ENG", 0}, {"ENU", 0}, {"SLO", 1}, {"SLV", 1}, {"ITA", 2}, {"DEU", 3},
               {"GER", 3}, {"RUS", 4}, {"HUN", 5}, {"CRO", 6}};
  for (const auto& entry : table)
    if (base::SameText(Code, entry.code)) return entry.index;
  return -1;
}

std::string ZrxLanguageCode() {
  platform::RegIniFile cu(platform::RegRoot::CurrentUser, kKey, platform::RegIniFile::Access::ReadOnly);
  return cu.ReadString("Options", "Language", "");
}

void SetZrxLanguageCode(const std::string& Code) {
  platform::RegIniFile cu(platform::RegRoot::CurrentUser, kKey);
  cu.WriteString("Options", "Language", Code);
}

std::string ZrxLanguageFile(const std::string& LibraryPath, const std::string& Code) {
  std::string stem = LibraryPath;
  const size_t slash = stem.rfind('/');
  const size_t dot = stem.rfind('.');
  // A dot counts as an extension only inside the file name and not as its first character:
  // "/a/zrx.so" becomes "/a/zrx", while "/a.b/zrx" and "/a/.zrx" stay whole.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) stem.resize(dot);
  std::error_code ec;
  const bool plain = !Code.empty() && std::all_of(Code.begin(), Code.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
  // With the error code passed in, a path that cannot be examined counts as missing instead of
  // throwing.
  if (plain && std::filesystem::is_regular_file(stem + "." + Code + ".lng", ec)) return stem + "." + Code + ".lng";
  if (std::filesystem::is_regular_file(stem + ".lng", ec)) return stem + ".lng";
  return "";
}

std::string ZrxLanguageText(const std::string& Bytes) {
  if (std::count(Bytes.begin(), Bytes.end(), '\0') <= 3) return Bytes;
  size_t start = Bytes.size() >= 2 && Bytes[0] == '\xFF' && Bytes[1] == '\xFE' ? 2 : 0;
  std::u16string wide;
  wide.reserve((Bytes.size() - start) / 2);
  // An odd last byte is dropped; the casts keep bytes above 7F from being sign-extended into the
  // other half.
  for (size_t i = start; i + 1 < Bytes.size(); i += 2)
    wide.push_back(static_cast<char16_t>(static_cast<uint8_t>(Bytes[i]) |
                                         (static_cast<uint8_t>(Bytes[i + 1]) << 8)));
  return base::WideToUtf8(wide);
}

}  // namespace filetransfer
