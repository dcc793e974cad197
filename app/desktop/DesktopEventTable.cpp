/*
 * Stores event rows in an ordered map, whose nodes stay put, so pointers from Find survive later
 * calls of Add.
 */
#include "app/desktop/DesktopEventTable.h"

#include <utility>

namespace app {

bool TDesktopEventTable::Add(uint16_t Id, const char* Name, const char* Label, Handler Run) {
  return rows_.emplace(Id, Row{Name, Label, std::move(Run)}).second;
}

const TDesktopEventTable::Row* TDesktopEventTable::Find(uint16_t Id) const {
  auto it = rows_.find(Id);
  return it == rows_.end() ? nullptr : &it->second;
}

}  // namespace app
