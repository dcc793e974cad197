/*
 * Keeps three pieces of process-wide state in function-local statics, so each is built on first
 * use and concurrent first calls wait for that one build. The Init functions merely force the
 * moment early. The system record combines uname with the first os-release file that opens and
 * stays constant afterwards, while the object list is meant to be reached under its own lock.
 */
#include "app/process/ProcessUnits.h"

#include <sys/utsname.h>

#include <fstream>
#include <sstream>

namespace app {
namespace {

TOsVersionRecord ReadOsVersionRecord() {
  TOsVersionRecord record;
  utsname name{};
  if (uname(&name) == 0) {
    record.Valid = true;
    record.SystemName = name.sysname;
    record.Release = name.release;
    record.Version = name.version;
    record.Machine = name.machine;
  }
  // The first file that opens ends the search, even when it holds no PRETTY_NAME; the second path
  // serves when the first cannot be opened.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path);
    if (!in) continue;
    std::stringstream text;
    text << in.rdbuf();
    record.PrettyName = OsReleasePrettyName(text.str());
    break;
  }
  return record;
}

}  // namespace

std::string OsReleasePrettyName(const std::string& osReleaseText) {
  std::istringstream in(osReleaseText);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    std::string value = line.substr(12);
    if (!value.empty() && value.back() == '\r') value.pop_back();
    // Quotes are dropped only as a matching pair, so a lone quote stays; the size test keeps a
    // one-character value from counting as its own pair.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return {};
}

TObjInfoList& ObjInfoList() {
  static TObjInfoList* list = [] {
    auto* made = new TObjInfoList;  // kept to the end: objects may still count themselves out during exit
    base::tQelLockGuard guard(made->Lock);
    made->List.SetSorted(true);
    made->List.SetDuplicates(base::TDuplicates::dupIgnore);
    return made;
  }();
  return *list;
}

const TOsVersionRecord& OsVersionRecord() {
  static const TOsVersionRecord record = ReadOsVersionRecord();
  return record;
}

std::vector<ui::Form*>& AuthSubscrForms() {
  static std::vector<ui::Form*> forms;
  return forms;
}

void InitObjInfoList() { ObjInfoList(); }
void InitOsVersionRecord() { OsVersionRecord(); }
void InitAuthSubscrForms() { AuthSubscrForms().clear(); }

}  // namespace app
