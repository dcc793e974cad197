/*
 * Keeps one translation table for the whole process, together with the current language code, its
 * charset and a refresh flag, all behind one lock. LngInitialize takes a first language from the
 * environment and builds the table, then LngSelectLanguage replaces that choice with the one
 * stored in the settings and stores the result back. Translations go through LngTable, which
 * builds a default table if nothing was initialised.
 */
#include "base/translate/Language.h"

#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/SysUtils.h"
#include "base/settings/RegSettings.h"
#include "base/sys/SysPaths.h"
#include "platform/Process.h"
#include "platform/ThreadSafety.h"

namespace base::translate {

namespace {

struct State {
  platform::Mutex lock;
  std::unique_ptr<LanguageTable> table TS_GUARDED_BY(lock);
  std::string code TS_GUARDED_BY(lock) = "ENG";
  int charset TS_GUARDED_BY(lock) = 1;
  bool autoRefresh TS_GUARDED_BY(lock) = false;
};

// Built on first use, so it is ready even for calls made during static initialisation.
State& TheState() {
  static State s;
  return s;
}

// The caller holds the lock. The folder and base name come from the program, and the code is "eng"
// unless it was changed.
LanguageTable& TableLocked(State& s) TS_REQUIRES(s.lock) {
  if (!s.table) {
    LanguageOptions options;
    options.Folder = ProgramFolderWithSlash();
    options.BaseName = ProgramBaseName();
    options.Code = LowerCase(s.code);
    options.CodePage = 1250;
    s.table = std::make_unique<LanguageTable>(options);
  }
  return *s.table;
}

}  // namespace

// Cuts the encoding or modifier off and takes the first entry that matches whole or up to an
// underscore. "de_CH.UTF-8" becomes "de_CH" and gives DES, while "de_AT" falls through to "de" and
// gives DEU. Regional entries must stand before their bare language, or "en" would catch "en_GB".
// An unlisted name such as "C" gives an empty string.
std::string LocaleLanguageCode(const std::string& locale) {
  static const std::pair<const char*, const char*> kLocales[] = {
      {"en_US", "ENU"}, {"en_GB", "ENG"}, {"en_AU", "ENA"}, {"en_CA", "ENC"}, {"en", "ENU"}, {"sl", "SLV"},
      {"hr", "HRV"},    {"hu", "HUN"},    {"it", "ITA"},    {"de_CH", "DES"}, {"de", "DEU"}, {"ru", "RUS"},
      {"fr", "FRA"},    {"es", "ESP"},    {"nl", "NLD"},    {"cs", "CSY"},    {"pl", "PLK"}, {"sk", "SKY"},
      {"uk", "UKR"},    {"bg", "BGR"},    {"sr", "SRL"},    {"ro", "ROM"}};
  const std::string name = locale.substr(0, locale.find_first_of(".@"));
  for (const auto& [prefix, code] : kLocales) {
    const std::string p = prefix;
    if (name == p || (name.size() > p.size() && name.compare(0, p.size(), p) == 0 && name[p.size()] == '_'))
      return code;
  }
  return {};
}

int CharsetOfCodePage(int codePage) {
  switch (codePage) {
    case 1250: return 238;  // Central European
    case 1251: return 204;  // Cyrillic
    case 1252: return 0;
    case 1253: return 161;
    case 1254: return 162;
    // The same value that the state starts with.
    default: return 1;
  }
}

void LngInitialize(const std::vector<std::string>& args, const std::string& folder, const std::string& baseName) {
  bool translate = false, refresh = false;
  for (const auto& a : args) {
    const std::string lower = LowerCase(a);
    // Found anywhere in an argument and in either case, so "/TRANSLATE" counts too.
    translate = translate || lower.find("/translate") != std::string::npos;
    refresh = refresh || lower.find("/lngautorefresh") != std::string::npos;
  }
  {
    State& s = TheState();
    platform::Lock guard(s.lock);
    const std::string code = LocaleLanguageCode(platform::EnvironmentValue("LANG").value_or(""));
    // With LANG unset or unlisted the earlier code stays, at first "ENG".
    if (!code.empty()) s.code = code;
    s.autoRefresh = refresh;
    LanguageOptions options;
    options.Folder = folder.empty() ? ProgramFolderWithSlash() : folder;
    options.BaseName = baseName.empty() ? ProgramBaseName() : baseName;
    options.Code = LowerCase(s.code);
    options.TranslateMode = translate;
    options.LanguageIndex = LanguageIndexOf(s.code, 0);
    const int page = LanguageCodePage(s.code);
    // A language without a known page gets 1250, and the charset follows from the page chosen
    // here.
    options.CodePage = page > 0 ? page : 1250;
    s.charset = CharsetOfCodePage(options.CodePage);
    // The old table is finalised before it is replaced. References obtained from LngTable earlier
    // end here.
    if (s.table) s.table->Finalize();
    s.table = std::make_unique<LanguageTable>(options);
  }
  // Called after the block above has closed, since it takes the same lock itself.
  LngSelectLanguage();
}

void LngSelectLanguage() {
  State& s = TheState();
  std::string current;
  {
    platform::Lock guard(s.lock);
    current = s.code;
  }
  // Settings are read outside the lock: they may touch files.
  auto user = AppRegIniFile();
  std::string code = UpperCase(user->ReadString("Options", "Language", current));
  // Written back even when it was only the default, so a first run stores the language it started
  // with.
  user->WriteString("Options", "Language", code);
  // An empty user value hands the choice to the machine's settings.
  if (code.empty()) {
    auto machine = AppRegIniFileLM();
    // The machine's own value: the empty per-user one would otherwise stand in for it.
    code = UpperCase(machine->platform::RegIniFile::ReadString("Options", "Language", ""));
    machine->WriteString("Options", "Language", code);
  }

  platform::Lock guard(s.lock);
  LanguageTable& table = TableLocked(s);
  LanguageOptions options = table.Options();
  const int index = LanguageIndexOf(code, options.LanguageIndex);
  const int page = LanguageCodePage(code);
  // The table is switched only when the code, index or page really differs. A page of 0 means none
  // is known and does not count as a change.
  if (!SameText(code, LowerCase(options.Code)) || index != options.LanguageIndex || (page && page != options.CodePage))
    table.SetLanguage(LowerCase(code), page, index);
  s.code = code;
  // Read back from the table and not taken from page, which may be 0.
  s.charset = CharsetOfCodePage(table.Options().CodePage);
}

// The lock covers finding or building the table, not the caller's use of it. The reference holds
// until LngInitialize puts another table in place.
LanguageTable& LngTable() {
  State& s = TheState();
  platform::Lock guard(s.lock);
  return TableLocked(s);
}

std::string LngTranslateText(std::string_view text, std::string_view key) {
  return LngTable().TranslateText(text, key);
}

void LngTranslateStrings(std::vector<std::string>& strings, std::string_view prefix) {
  LngTable().TranslateStrings(strings, prefix);
}

bool LngFinalizeTable() { return LngTable().Finalize(); }

// The code is stored in upper case and given out in lower case: "SLV" becomes "slv".
std::string LngLanguageCode() {
  State& s = TheState();
  platform::Lock guard(s.lock);
  return LowerCase(s.code);
}

int LngLanguageIndex() { return LngTable().Options().LanguageIndex; }

// Reads the stored value without building a table, so it gives 1 before a language is set up.
int LngProgramCharset() {
  State& s = TheState();
  platform::Lock guard(s.lock);
  return s.charset;
}

bool LngAutoRefresh() {
  State& s = TheState();
  platform::Lock guard(s.lock);
  return s.autoRefresh;
}

}  // namespace base::translate
