#pragma once
// Process-wide state that the start-up sets up before any form exists: the object statistics list with its lock,
// the operating-system record read once, and the list of open watcher-authorisation dialogs. The Parts that use
// them (object statistics, the OS description, the authorisation dialogs) read them through these functions.
#include <string>
#include <vector>

#include "base/StringList.h"
#include "base/threads/QelCriticalSection.h"
#include "platform/ThreadSafety.h"

namespace ui {
class Form;
}

namespace app {

// Counters of live objects per class: a sorted list that ignores duplicates, under the lock "ObjInfoList".
struct TObjInfoList {
  base::tQelCriticalSection Lock{"ObjInfoList"};
  base::TStringList List TS_GUARDED_BY(Lock);
};

// What the system says of itself, read once at start-up (uname and /etc/os-release).
struct TOsVersionRecord {
  bool Valid = false;  // uname answered
  std::string SystemName, Release, Version, Machine;
  std::string PrettyName;  // PRETTY_NAME of os-release, empty when there is none
};

void InitObjInfoList();
void InitOsVersionRecord();
void InitAuthSubscrForms();

// Made by the Init functions above; a function called earlier makes its state on the spot.
TObjInfoList& ObjInfoList();
const TOsVersionRecord& OsVersionRecord();
// The open watcher-authorisation dialogs; GUI thread only.
std::vector<ui::Form*>& AuthSubscrForms();

// Reads PRETTY_NAME from os-release text (quotes removed); empty when absent.
std::string OsReleasePrettyName(const std::string& osReleaseText);

}  // namespace app
