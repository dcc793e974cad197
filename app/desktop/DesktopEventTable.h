#pragma once
// TDesktopEventTable: where a call-control event goes on the desktop form. Each part of the form adds a row for
// every event code it handles: the name the log gives the event (none: only the entry is logged), the label an
// exception of its handler is logged with, and the handler. A code has one row; a row without a handler is logged
// only. A code without a row is not logged beyond the entry.
#include <cstdint>
#include <functional>
#include <map>

#include "callcontrol/EventRecord.h"

namespace app {

class TDesktopEventTable {
 public:
  using Handler = std::function<void(const TVKR_EventMessage&)>;
  struct Row {
    const char* Name = nullptr;
    const char* Label = "";
    Handler Run;
  };

  // False, and the first row stays, when Id has a row already.
  bool Add(uint16_t Id, const char* Name, const char* Label, Handler Run = {});
  // The row of Id; null without one.
  const Row* Find(uint16_t Id) const;

 private:
  std::map<uint16_t, Row> rows_;
};

}  // namespace app
