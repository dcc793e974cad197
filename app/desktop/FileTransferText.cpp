/*
 * Builds and reads the header text of system messages, turns transfer figures into numbers and
 * display text, and settles names and servers for offered files. The functions share no state.
 * Input that cannot be used ends in a neutral result, such as 0, "unknown" or an empty string,
 * which callers have to expect. OfferedFileName yields a bare name, the form that FreeTargetPath
 * joins to a folder and checks on disk.
 */
#include "app/desktop/FileTransferText.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <filesystem>

#include "base/OutsideText.h"
#include "base/SysUtils.h"
#include "base/TextHelpers.h"

namespace app {

namespace {

std::string WithoutLineBreaks(std::string text) {
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }), text.end());
  return text;
}

std::string TrimmedText(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The length never changes, so offsets found in the result hold in the original; the inner cast
// keeps negative values away from tolower.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool EndsWithIgnoringCase(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && Lower(text.substr(text.size() - tail.size())) == tail;
}

// At most Max bytes: the stem is cut (never inside a UTF-8 character), a short extension kept.
std::string LimitedFileName(const std::string& Name, size_t Max) {
  if (Name.size() <= Max) return Name;
  const size_t dot = Name.rfind('.');
  // A name's leading dot, or a tail over 16 bytes with its dot, does not count as an extension.
  // Max has to be at least 16, or the subtraction below could wrap. With Max 240, a 300-byte name
  // ending in ".pdf" keeps up to 236 bytes of stem.
  const std::string extension = dot != std::string::npos && dot > 0 && Name.size() - dot <= 16 ? Name.substr(dot) : "";
  size_t cut = Max - extension.size();
  while (cut > 0 && (static_cast<unsigned char>(Name[cut]) & 0xC0) == 0x80) --cut;
  return Name.substr(0, cut) + extension;
}

}  // namespace

std::string SystemHeaderLine(const std::string& Name, const std::string& Value) {
  return WithoutLineBreaks(Name) + ": " + WithoutLineBreaks(Value);
}

std::string BuildSystemMessage(const std::string& Command, const std::string& Headers, const std::string& Body) {
  std::string text = "Type: System\r\n" + SystemHeaderLine("Command", Command) + "\r\n" + Headers;
  // Headers may be empty or lack its final line end; the line is closed here so that the next CRLF
  // makes the blank line before Body.
  if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) text += "\r\n";
  return text + "\r\n" + Body;
}

std::string SystemHeader(const std::string& Text, const std::string& Name) {
  // The added line break lets a header on the first line match, while "Name" is still not found
  // inside "Filename".
  const std::string haystack = Lower("\r\n" + Text);
  const std::string needle = Lower("\r\n" + Name + ":");
  const size_t at = haystack.find(needle);
  if (at == std::string::npos) return {};
  const size_t start = at + needle.size() - 2;  // in Text: the prefix "\r\n" is not there
  const size_t end = Text.find('\r', start);
  return TrimmedText(Text.substr(start, end == std::string::npos ? std::string::npos : end - start));
}

int64_t TransferNumber(const std::string& Text) { return base::StrToInt64Def(TrimmedText(Text), 0); }

// For a Size of 100, Position 0 gives 5, 50 gives 50 * 90 / 100 + 5 = 50, and 100 gives 95.
int TransferBarPosition(int64_t Position, int64_t Size) {
  if (Size == 0) return 0;
  // 128-bit so that positions of very large files cannot overflow the product.
  const __int128 bar = static_cast<__int128>(Position) * 90 / Size + 5;
  return static_cast<int>(std::clamp<__int128>(bar, 0, 100));
}

std::string OfferedSizeText(const std::string& Size) {
  const std::string digits = TrimmedText(Size);
  // Up to 18 digits: the value fits a 64-bit number.
  if (digits.empty() || digits.size() > 18 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return "unknown";
  const uint64_t bytes = std::stoull(digits);
  const std::string exact = std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  if (bytes < 1024) return exact;
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB"};
  // 5000000 bytes start as 4882.8 KB and become 4.8 MB after one more division.
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  // 1023.96 KB would print as "1024.0 KB": it is shown as the next unit.
  while (value >= 1023.95 && unit + 1 < std::size(kUnits)) value /= 1024, ++unit;
  char shown[32];
  std::snprintf(shown, sizeof shown, "%.1f %s", value, kUnits[unit]);
  return std::string(shown) + " (" + exact + ")";
}

std::string OfferedFileName(const std::string& Remote) {
  std::string name = WithoutLineBreaks(Remote);
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  name = TrimmedText(name);
  if (name.empty() || name == "." || name == "..") return {};
  name = base::MakeValidFileName(name);
  name = base::ShowableText(name, "_");
  // Checked again because the name has been rewritten since the first check.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return {};
  // The suffix comes before the limit, so the result still fits and keeps ".txt" as its extension.
  if (EndsWithIgnoringCase(name, ".desktop")) name += ".txt";
  return LimitedFileName(name, kMaxOfferedNameBytes);
}

bool OwnFileServer(const std::string& Entry, const std::string& Servers) {
  const std::string wanted = Lower(TrimmedText(Entry));
  if (wanted.empty()) return false;
  std::string item;
  // The loop runs one step past the end, where a made-up ";" closes the last entry.
  for (size_t i = 0; i <= Servers.size(); ++i) {
    const char c = i < Servers.size() ? Servers[i] : ';';
    if (c == ';' || c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!item.empty() && Lower(item) == wanted) return true;
      item.clear();
    } else {
      item += c;
    }
  }
  return false;
}

std::string FreeTargetPath(const std::string& Folder, const std::string& Name) {
  namespace fs = std::filesystem;
  const fs::path folder(Folder);
  fs::path target = folder / Name;
  std::error_code ec;
  // A name also counts as taken while its ".part" file exists, so an unfinished download keeps its
  // name.
  if (!fs::exists(target, ec) && !fs::exists(target.string() + ".part", ec)) return target.string();
  // The number goes before the last extension: "a.tar.gz" becomes "a.tar (1).gz".
  const fs::path stem = fs::path(Name).stem(), ext = fs::path(Name).extension();
  for (int n = 1;; ++n) {
    target = folder / (stem.string() + " (" + std::to_string(n) + ")" + ext.string());
    if (!fs::exists(target, ec) && !fs::exists(target.string() + ".part", ec)) return target.string();
  }
}

}  // namespace app
