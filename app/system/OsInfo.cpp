/*
 * Builds the one-line description of the operating system and a fixed object statistics text.
 */
#include "app/system/OsInfo.h"

namespace app {
namespace {

// The texts end up in a log line: control characters from the files become blanks.
std::string OneLine(const std::string& text) {
  std::string out = text;
  // Without the cast, UTF-8 bytes could count as negative where char is signed and be blanked too.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  std::size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::string TOSInfo::Describe(const TOsVersionRecord& record) {
  std::string name = OneLine(record.PrettyName);
  if (name.empty()) name = OneLine(record.SystemName);
  if (name.empty()) name = "OS Unknown";
  // Valid covers only the release; the names are used regardless. "Debian" with "6.1" gives
  // "Debian (kernel 6.1)".
  std::string release = record.Valid ? OneLine(record.Release) : std::string();
  if (release.empty()) return name;
  return name + " (kernel " + release + ")";
}

std::string TOSInfo::GetDescription() { return Describe(OsVersionRecord()); }

std::string ObjectStatistics() { return "Object statistics: n/a\r\nMemory report: n/a"; }

}  // namespace app
