/*
 * Loads a language file into a case-blind map on the first lookup, answers lookups from it and, in
 * translate mode, collects keys to write back. A lookup first picks the default variant, then
 * loads if needed, then searches, so a missing file or line still gives a usable text. The free
 * functions split texts, build list keys and parse bytes without touching shared state. The map,
 * the file name and the loaded and modified flags belong together under one lock, and the "Locked"
 * methods expect the caller to hold it. Finalize ends a cycle: it saves if needed and clears the
 * map, so the next lookup reads the file again.
 */
#include "base/translate/LanguageTable.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/CodePage.h"
#include "base/SysUtils.h"
#include "base/core/LogHook.h"

namespace base::translate {

namespace {

constexpr const char* kModule = "mullng";

// Only a regular file counts, so a folder with the language file's name is passed over and the
// search goes on to the next name.
bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The file's bytes; false when it cannot be read or is too large.
bool ReadWhole(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // tellg gives -1 when the size cannot be determined; this must be caught before the cast below
  // turns it into a huge unsigned number.
  if (size < 0) return false;
  if (static_cast<uint64_t>(size) > LanguageTable::kMaxFileSize) {
    LogMessage(1, kModule, "language file too large, not read: " + path);
    return false;
  }
  in.seekg(0);
  out.assign(static_cast<size_t>(size), '\0');
  in.read(out.data(), size);
  // A short read counts as failure, so a partly read file is never parsed.
  return static_cast<std::streamoff>(in.gcount()) == size;
}

}  // namespace

int LanguageIndexOf(std::string_view code, int current) {
  static const std::pair<const char*, int> kCodes[] = {{"ENG", 0}, {"ENU", 0}, {"SLO", 1}, {"SLV", 1},
                                                       {"ITA", 2}, {"DEU", 3}, {"GER", 3}, {"RUS", 4},
                                                       {"HUN", 5}, {"CRO", 6}};
  for (const auto& [c, index] : kCodes)
    if (SameText(code, c)) return index;
  return current;
}

int LanguageCodePage(std::string_view code) {
  // The system's three-letter language abbreviations and their ANSI code pages.
  static const std::pair<const char*, int> kPages[] = {
      {"ENU", 1252}, {"ENG", 1252}, {"ENA", 1252}, {"ENC", 1252}, {"ITA", 1252}, {"DEU", 1252}, {"DES", 1252},
      {"FRA", 1252}, {"ESP", 1252}, {"NLD", 1252}, {"PTG", 1252}, {"PTB", 1252}, {"SVE", 1252}, {"DAN", 1252},
      {"NOR", 1252}, {"FIN", 1252}, {"SLV", 1250}, {"HRV", 1250}, {"HUN", 1250}, {"CSY", 1250}, {"PLK", 1250},
      {"SKY", 1250}, {"ROM", 1250}, {"SRL", 1250}, {"RUS", 1251}, {"UKR", 1251}, {"BGR", 1251}, {"SRB", 1251},
      {"ELL", 1253}, {"TRK", 1254}};
  // "SLO" is not in the table and is looked up as "SLV", giving 1250.
  const std::string_view wanted = SameText(code, "SLO") ? std::string_view("SLV") : code;
  // The table holds the system's page, and 1252 is replaced only on return: "ENU" gives 1250,
  // while "RUS" keeps 1251.
  for (const auto& [c, page] : kPages)
    if (SameText(wanted, c)) return page == 1252 ? 1250 : page;
  return 0;
}

// The search finds the last two blanks before the dashes, and the loop then drops any further
// ones: in "Call   -- the button" the match is at 5 and the text ends at 4. Without a comment the
// text comes back whole, trailing blanks included.
std::string StripComment(std::string_view text) {
  const size_t at = text.find("  --");
  if (at == std::string_view::npos) return std::string(text);
  size_t end = at;
  while (end > 0 && text[end - 1] == ' ') --end;
  return std::string(text.substr(0, end));
}

// StripComment returns a prefix of the text, so its length is where the comment starts; the two
// parts joined always give the original text.
std::string CommentOf(std::string_view text) {
  return std::string(text.substr(StripComment(text).size()));
}

std::string DefaultVariant(std::string_view text, int index) {
  // The comment goes first, so a backslash inside it does not start another variant. The views
  // collected below point into this string, which has to outlive them.
  const std::string plain = StripComment(text);
  std::vector<std::string_view> variants;
  std::string_view rest = plain;
  for (;;) {
    const size_t sep = rest.find('\\');
    variants.push_back(rest.substr(0, sep));
    if (sep == std::string_view::npos) break;
    rest.remove_prefix(sep + 1);
  }
  // A negative index also falls through to variant 0, which always exists because the loop adds at
  // least one entry, even for an empty text.
  if (index > 0 && static_cast<size_t>(index) < variants.size() && !variants[static_cast<size_t>(index)].empty())
    return std::string(variants[static_cast<size_t>(index)]);
  return std::string(variants[0]);
}

std::string ListKey(std::string_view prefix, std::string_view property, int index, int count) {
  // The width comes from the largest index, count - 1: with 12 entries that is 11, two digits, so
  // index 5 becomes "05". An empty list is treated as having largest index 0, one digit.
  const int digits = static_cast<int>(std::to_string(std::max(0, count - 1)).size());
  char number[32];
  std::snprintf(number, sizeof number, "%.*d", digits, index);
  return std::string(prefix) + "." + std::string(property) + "[" + number + "]";
}

std::vector<std::pair<std::string, std::string>> ParseLanguageFile(std::string_view bytes, int codePage,
                                                                   bool& utf16) {
  std::string text;
  // The zero bytes decide, not the byte-order mark, so a UTF-16 file without a mark is recognised
  // too.
  utf16 = std::count(bytes.begin(), bytes.end(), '\0') > 3;
  if (utf16) {
    std::string_view wide = bytes;
    if (wide.size() >= 2 && static_cast<unsigned char>(wide[0]) == 0xFF && static_cast<unsigned char>(wide[1]) == 0xFE)
      wide.remove_prefix(2);
    std::u16string units(wide.size() / 2, u'\0');  // an odd last byte is no character
    // Low byte first. The casts to unsigned char keep bytes from 0x80 up from being sign-extended
    // and spoiling the other half of the unit.
    for (size_t i = 0; i < units.size(); ++i)
      units[i] = static_cast<char16_t>(static_cast<unsigned char>(wide[2 * i]) |
                                       (static_cast<unsigned char>(wide[2 * i + 1]) << 8));
    text = WideToUtf8(units);
  } else {
    text = ConvertCodePage(bytes, codePage, CP_UTF8);
  }

  // Lines end with CR LF, LF or a lone CR.
  std::vector<std::pair<std::string, std::string>> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    // The LF of a CR LF pair is skipped here, so the pair ends one line and not two.
    if (end < text.size() && text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    // Only the first "=" separates, so a text may contain more of them while a key cannot. Blanks
    // around the sign are kept.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    lines.emplace_back(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
  }
  return lines;
}

// Keys that differ only in case are equal to the map, which makes lookups case-blind and lets
// "MAIN.CAPTION" count as a repeat of "Main.caption".
bool LanguageTable::NoCaseLess::operator()(const std::string& a, const std::string& b) const {
  return CompareText(a, b) < 0;
}

LanguageTable::LanguageTable(LanguageOptions options) : options_(std::move(options)) {}

// Nothing is written here; additions made in translate mode reach the file only through Finalize.
LanguageTable::~LanguageTable() = default;

void LanguageTable::LoadLocked() {
  if (loaded_) return;
  // Set before reading, so a missing or unreadable file is tried once and not again at each
  // lookup; Finalize clears it.
  loaded_ = true;
  lines_.clear();
  const std::string withCode = options_.Folder + options_.BaseName + "." + LowerCase(options_.Code) + ".lng";
  const std::string plain = options_.Folder + options_.BaseName + ".lng";
  // With neither file present this name stays, so translate mode creates the file with the
  // language code in its name.
  fileName_ = withCode;
  std::string bytes;
  bool read = false;
  for (const std::string& name : {withCode, plain}) {
    if (!FileExists(name)) continue;
    fileName_ = name;
    read = ReadWhole(name, bytes);
    if (!read) LogMessage(1, kModule, "language file not read: " + name);
    // The first file that exists ends the search, even when reading it failed; the plain file is
    // no substitute for an unreadable one.
    break;
  }
  if (!read) return;

  bool utf16 = false;
  for (auto& [key, text] : ParseLanguageFile(bytes, options_.CodePage, utf16))
    lines_.emplace(std::move(key), std::move(text));  // of a repeated key the first line counts
  if (utf16) options_.TranslateMode = false;  // a UTF-16 file is never written back in another form
}

// Tries the exact key, then, for a key ending in "[number]", the same number with other leading
// zeros. For "items[05]" the number is cut to "5" and "items[5]", "items[05]" and so on are tried,
// up to four zeros. An index of only zeros is cut to nothing, so "items[00]" finds "items[0]" in
// the round with one zero.
bool LanguageTable::FindLocked(const std::string& key, std::string& text) {
  if (auto it = lines_.find(key); it != lines_.end()) {
    text = it->second;
    return true;
  }
  if (key.empty() || key.back() != ']') return false;
  const size_t open = key.rfind('[');
  if (open == std::string::npos) return false;
  std::string number = key.substr(open + 1, key.size() - open - 2);
  number.erase(0, number.find_first_not_of('0') == std::string::npos ? number.size() : number.find_first_not_of('0'));
  for (int zeros = 0; zeros <= 4; ++zeros) {
    const std::string other = key.substr(0, open + 1) + std::string(static_cast<size_t>(zeros), '0') + number + "]";
    auto it = lines_.find(other);
    if (it == lines_.end()) continue;
    text = it->second;
    if (options_.TranslateMode && CompareText(other, key) != 0) {
      // The text was copied out above because erasing ends the iterator. A map key cannot be
      // changed in place, hence the erase and new entry.
      lines_.erase(it);
      lines_.emplace(key, text);
      modified_ = true;
    }
    return true;
  }
  return false;
}

std::string LanguageTable::TranslateText(std::string_view text, std::string_view key) {
  std::string result = DefaultVariant(text, options_.LanguageIndex);
  // Without a key there is nothing to look up or record, so neither the lock nor the file is
  // needed.
  if (key.empty()) return result;
  tQelLockGuard guard(lock_);
  LoadLocked();
  std::string found;
  if (FindLocked(std::string(key), found)) return StripComment(found);
  if (options_.TranslateMode && !result.empty()) {
    // Records the variant chosen for the current language with the comment of the whole text:
    // "Call\Klic  -- button" at index 1 is stored as "Klic  -- button". Empty defaults are not
    // recorded.
    lines_.emplace(std::string(key), result + CommentOf(text));
    modified_ = true;
  }
  return result;
}

void LanguageTable::TranslateStrings(std::vector<std::string>& strings, std::string_view prefix) {
  // The full count sets the digits of each key, so a list that grows from 10 to 11 entries changes
  // "strings[5]" to "strings[05]"; FindLocked bridges the difference.
  const int count = static_cast<int>(strings.size());
  for (int i = 0; i < count; ++i) {
    std::string& s = strings[static_cast<size_t>(i)];
    s = prefix.empty() ? DefaultVariant(s, options_.LanguageIndex)
                       : TranslateText(s, ListKey(prefix, "strings", i, count));
  }
}

bool LanguageTable::Finalize() {
  tQelLockGuard guard(lock_);
  bool ok = true;
  // Only a loaded table may be written, since LoadLocked is what sets the file name and fills the
  // lines.
  if (loaded_ && options_.TranslateMode && (modified_ || !FileExists(fileName_))) {
    std::string text;
    for (const auto& [key, value] : lines_) text += key + "=" + value + "\r\n";
    const std::string bytes = ConvertCodePage(text, CP_UTF8, options_.CodePage);
    // Written beside the target and renamed over it, so a failed write leaves the old file as it
    // was.
    const std::string temp = fileName_ + ".tmp";
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so the stream has to be tested after it to notice a late write
    // error.
    out.close();
    if (!out || std::rename(temp.c_str(), fileName_.c_str()) != 0) {
      std::remove(temp.c_str());
      LogMessage(1, kModule, "language file not written: " + fileName_);
      ok = false;
    }
  }
  // The table is forgotten even when the write failed; the additions are then gone and the next
  // lookup starts from the file.
  loaded_ = false;
  modified_ = false;
  lines_.clear();
  return ok;
}

void LanguageTable::SetLanguage(const std::string& code, int codePage, int languageIndex) {
  tQelLockGuard guard(lock_);
  // Clearing the flag first is what drops the additions: Finalize then writes only if the file is
  // missing. It must run before the options change, as it still needs the old code page. It takes
  // the lock again on the same thread, so the lock has to be re-entrant.
  modified_ = false;
  Finalize();
  options_.Code = code;
  // A page of 0, as LanguageCodePage gives for an unknown code, keeps the previous one.
  if (codePage > 0) options_.CodePage = codePage;
  options_.LanguageIndex = languageIndex;
}

LanguageOptions LanguageTable::Options() {
  tQelLockGuard guard(lock_);
  return options_;
}

std::string LanguageTable::FileName() {
  tQelLockGuard guard(lock_);
  // The name is known only after loading, which decides between the two candidates.
  LoadLocked();
  return fileName_;
}

// Does not load the table, so before the first lookup it gives the option as set, even if the file
// later proves to be UTF-16 and switches the mode off.
bool LanguageTable::TranslateMode() {
  tQelLockGuard guard(lock_);
  return options_.TranslateMode;
}

bool LanguageTable::Modified() {
  tQelLockGuard guard(lock_);
  return modified_;
}

}  // namespace base::translate
