#pragma once
// File helpers: sizes, times, searching with wildcards (ignoring case, as the program's masks always did), and
// expanding "%VAR%" texts.
#include <cstdint>
#include <string>

#include "base/DateTime.h"
#include "base/StringList.h"

namespace base {

// Attribute bits as the program's file lists show them.
constexpr uint32_t faReadOnly = 1;   // no write permission
constexpr uint32_t faHidden = 2;     // name starts with '.'
constexpr uint32_t faDirectory = 16;
constexpr uint32_t faArchive = 32;   // every plain file

// Flags of FindFilesToList.
constexpr uint32_t ffRecurse = 1;
constexpr uint32_t ffDate = 2;        // packed file date (DOS form) in decimal
constexpr uint32_t ffSize = 4;
constexpr uint32_t ffAttributes = 8;

// -1 when the file does not exist.
int64_t GetFileSizeByName(const std::string& FileName);
// The last-write time (local); 0 when the file does not exist.
TDateTime GetFileDateTime(const std::string& FileName);
// Adds every entry that matches Mask (a path whose last part may hold '*' and '?') as the mask's folder + name,
// with TAB-separated columns as Flags ask. Folders only when Attributes is exactly faDirectory; then files are
// left out. With ffRecurse every sub-folder whose name does not start with '.' is searched for the same name.
// Returns the number of entries added.
int FindFilesToList(TStringList& List, const std::string& Mask, uint32_t Attributes, uint32_t Flags);
// "%NAME%" replaced by the variable's value (unknown names stay as written); text without '%' unchanged.
std::string ExpandEnvStrings(const std::string& Text);
// The packed date of a local time: (year-1980)<<25 | month<<21 | day<<16 | hour<<11 | minute<<5 | second/2.
uint32_t DosDateTime(TDateTime Value);

}  // namespace base
