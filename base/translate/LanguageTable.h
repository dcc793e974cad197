#pragma once
// The language table of the interface translation: "key=text" lines of a language file beside the program,
// looked up by key ignoring ASCII case.
//
// The file is "<base>.<code>.lng", else "<base>.lng" (code in lower case). A file with more than three zero bytes
// is UTF-16LE (a leading FF FE is dropped) and switches translate mode off; any other file is in the language's
// code page and is converted to UTF-8 here, at the edge, as it is written back in that page. Of a repeated key
// the first line in the file counts. From "  --" on a text is a comment.
//
// Translate mode records what translators need: keys met but missing are added with their default text, and
// lines found under an old list precision move to the key asked for. Finalize writes the table back when it
// changed or the file is missing; a failed write is logged, never raised.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/threads/QelCriticalSection.h"

namespace base::translate {

// Language index of a code ("ENG"/"ENU" 0, "SLO"/"SLV" 1, "ITA" 2, "DEU"/"GER" 3, "RUS" 4, "HUN" 5, "CRO" 6,
// ignoring case); any other code keeps `current`.
int LanguageIndexOf(std::string_view code, int current);
// The code page of a language's texts, 0 when the code is unknown. Western pages give 1250, as the program's
// languages always used the Central European page.
int LanguageCodePage(std::string_view code);
// The variant at `index` of a "\"-separated default text; variant 0 when that one is empty or missing.
std::string DefaultVariant(std::string_view text, int index);
// The text without its comment ("  --" and all after it, with the blanks before it).
std::string StripComment(std::string_view text);
// The comment of a text with the blanks before it; empty when it has none.
std::string CommentOf(std::string_view text);
// "<prefix>.<property>[<index>]" with as many digits as the largest index of a list of `count` entries.
std::string ListKey(std::string_view prefix, std::string_view property, int index, int count);

// The "key=text" lines of a language file's bytes as UTF-8, in file order (lines without a key are left out);
// `utf16` tells whether the file was UTF-16.
std::vector<std::pair<std::string, std::string>> ParseLanguageFile(std::string_view bytes, int codePage,
                                                                   bool& utf16);

struct LanguageOptions {
  std::string Folder;    // the program folder, with a trailing '/'
  std::string BaseName;  // the program's base name
  std::string Code = "eng";
  int CodePage = 1250;   // of 8-bit files
  bool TranslateMode = false;
  int LanguageIndex = 0;
};

class LanguageTable {
 public:
  explicit LanguageTable(LanguageOptions options);
  ~LanguageTable();
  LanguageTable(const LanguageTable&) = delete;
  LanguageTable& operator=(const LanguageTable&) = delete;

  // The translation of `text` under `key`: the default variant when there is no key or no line.
  std::string TranslateText(std::string_view text, std::string_view key);
  // Each entry in place under "<prefix>.strings[n]"; without a prefix only the default variants are chosen.
  void TranslateStrings(std::vector<std::string>& strings, std::string_view prefix);
  // In translate mode writes the table back when it changed or the file is missing; then forgets it (the next
  // lookup loads the file again). False when a needed write failed.
  bool Finalize();

  // Another language: unsaved additions are dropped (the file is still written when it does not exist yet), and
  // the next lookup reads the new language's file.
  void SetLanguage(const std::string& code, int codePage, int languageIndex);
  LanguageOptions Options();

  // The file read, or the first name when none exists (reads the table when that has not happened yet).
  std::string FileName();
  bool TranslateMode();
  bool Modified();

  // Language files larger than this are not read (the table stays empty and the fault is logged).
  static constexpr size_t kMaxFileSize = 8u << 20;

 private:
  struct NoCaseLess {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  void LoadLocked() TS_REQUIRES(lock_);
  bool FindLocked(const std::string& key, std::string& text) TS_REQUIRES(lock_);

  LanguageOptions options_;
  tQelCriticalSection lock_{"mullng.CLngTable"};
  bool loaded_ TS_GUARDED_BY(lock_) = false;
  bool modified_ TS_GUARDED_BY(lock_) = false;
  std::string fileName_ TS_GUARDED_BY(lock_);
  std::map<std::string, std::string, NoCaseLess> lines_ TS_GUARDED_BY(lock_);
};

}  // namespace base::translate
