// The language menu from the language files beside the program, and the change of the interface language.
#include <QCursor>
#include <QGuiApplication>
#include <QString>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/desktop/DesktopTexts.h"
#include "app/desktop/FormTexts.h"
#include "app/forms/CommandHelpers.h"
#include "app/forms/CommandTable.h"
#include "app/forms/MenuCommands.h"
#include "base/Exceptions.h"
#include "base/SysUtils.h"
#include "base/settings/RegSettings.h"
#include "base/sys/SysPaths.h"
#include "base/translate/Language.h"
#include "ui/standard/Menus.h"

namespace app {

namespace {

// UTF-16 files take two bytes a character, and a mark before them.
constexpr size_t kLanguageHeadChars = 256;
// 2 bytes for the mark and 2 * 256 for the characters, 514 in all, enough for either kind of file.
constexpr size_t kLanguageHeadBytes = 2 + 2 * kLanguageHeadChars;
constexpr int kLanguageNameChars = 100;

bool ReadHead(const std::filesystem::path& Path, std::string& Head) {
  std::error_code error;
  // Only a regular file is opened: a pipe or device named like a language file would block or never end.
  if (!std::filesystem::is_regular_file(Path, error) || error) return false;
  std::ifstream in(Path, std::ios::binary);
  if (!in) return false;
  Head.assign(kLanguageHeadBytes, '\0');
  in.read(Head.data(), static_cast<std::streamsize>(Head.size()));
  // A file shorter than the buffer sets only the end and fail flags, not bad, so it still counts
  // as read; Head is then cut to the bytes that really came.
  if (in.bad()) return false;
  Head.resize(static_cast<size_t>(in.gcount()));
  return true;
}

}  // namespace

// Takes the menu caption from the first entry of the file's head, which must be "_Language".
// Without that entry, or with a blank name, the caption is Code.
std::string LanguageCaption(const std::string& Head, const std::string& Code, int CodePage) {
  // The first kLanguageHeadChars characters: bytes of an 8-bit file, pairs of a UTF-16 one (after its mark).
  std::string head = Head;
  // Tells UTF-16 by its zero bytes, since Latin letters have one in every pair; up to three zeros
  // still count as 8-bit text.
  const bool wide = std::count(head.begin(), head.end(), '\0') > 3;
  const bool mark = head.size() >= 2 && head[0] == '\xFF' && head[1] == '\xFE';
  // Keeps 514 bytes of a marked UTF-16 head, 512 of an unmarked one and 256 of an 8-bit one. The
  // min stops resize from padding a short head with zeros.
  head.resize(std::min(head.size(), wide ? (mark ? 2 : 0) + 2 * kLanguageHeadChars : kLanguageHeadChars));
  bool utf16 = false;
  const auto lines = base::translate::ParseLanguageFile(head, CodePage, utf16);
  if (lines.empty() || !base::SameText(lines.front().first, "_Language")) return Code;
  std::string name = lines.front().second;
  // The name ends at the first double blank; whatever follows is not shown.
  if (const size_t blanks = name.find("  "); blanks != std::string::npos) name.resize(blanks);
  // At most kLanguageNameChars characters (not bytes: a name may be any script).
  const QString text = QString::fromStdString(name);
  name = base::Trim(text.left(kLanguageNameChars).toStdString());
  return name.empty() ? Code : name;
}

// Lists the files named BaseName.<code>.lng, sorted by file name because a directory has no fixed
// order. A folder that cannot be read gives an empty list, and a file that cannot be read is still
// listed, under its code.
std::vector<TLanguageEntry> LanguageMenuEntries(const std::string& Folder, const std::string& BaseName,
                                                int CodePage) {
  namespace fs = std::filesystem;
  const std::string prefix = BaseName + ".";
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(Folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // The length test asks for at least one character between prefix and ending: for "app" the
    // name must exceed 8 characters, so "app..lng" is left out.
    if (name.size() > prefix.size() + 4 && name.starts_with(prefix) && name.ends_with(".lng")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::vector<TLanguageEntry> entries;
  for (const std::string& name : names) {
    const std::string stem = name.substr(0, name.size() - 4);
    // The code is what follows the last dot: "app.1.DEU.lng" gives "DEU". "app.x..lng" gives
    // nothing and is skipped.
    const std::string code = stem.substr(stem.rfind('.') + 1);
    if (code.empty()) continue;
    std::string head;
    const bool read = ReadHead(fs::path(Folder) / name, head);
    entries.push_back({code, read ? LanguageCaption(head, code, CodePage) : code});
  }
  return entries;
}

namespace command_actions {

void RefreshLanguageMenu(TQVO_Form_Main& Main, ui::TMenuItem& Menu) {
  TrimMenuItems(Menu, 0);
  const std::string folder = Main.LanguageFolder.empty() ? base::ProgramFolderWithSlash() : Main.LanguageFolder;
  const std::string base = Main.LanguageBaseName.empty() ? base::ProgramBaseName() : Main.LanguageBaseName;
  const std::string current = base::translate::LngLanguageCode();
  int codePage = base::translate::LanguageCodePage(current);
  // Without a known code page for the current language, 8-bit heads are read as 1250.
  if (codePage == 0) codePage = 1250;
  for (const TLanguageEntry& entry : LanguageMenuEntries(folder, base, codePage))
    AddMenuItem(Main, Menu, entry.Caption, "CHANGE_LANGUAGE:" + entry.Code, base::SameText(entry.Code, current));
  Menu.Enabled = Menu.Count() > 0;
}

void ChangeLanguage(TCommandContext& C) {
  if (QString::fromStdString(C.Arg).size() != 3) return;
  QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  try {
    // The setting is written first because LngSelectLanguage is given no code; the form's texts
    // are prepared after it, and the form is told last.
    base::AppRegIniFile()->WriteString("Options", "Language", base::UpperCase(C.Arg));
    base::translate::LngSelectLanguage();
    PrepareFormTexts(C.Main);
    C.Main.OnLanguageChanged();
  } catch (const std::exception& e) {
    Log(1, "QVO", {base::ExceptionClassName(e) + " " + base::ExceptionMessage(e)});
  }
  // Qt stacks override cursors, so each set needs one restore. Standard exceptions are logged
  // above rather than passed on, so this line is reached after a failure too.
  QGuiApplication::restoreOverrideCursor();
}

}  // namespace command_actions
}  // namespace app
