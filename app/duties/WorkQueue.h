#pragma once
// The periodic duties' queue of deferred commands: lines "command TAB parameter", each with the tick at which it
// becomes due. QueueCommand may run inside any message handler of the GUI thread, so the lines have a lock of
// their own; a command always runs outside it.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ThreadSafety.h"

namespace app {

class TQVO_WorkQueue {
 public:
  // Appends Command TAB Parameter, due at DueTick.
  void Add(const std::string& Command, const std::string& Parameter, uint32_t DueTick);
  // Takes the first due line (in the order queued) out of the queue: its command is the text before the first
  // TAB, its parameter the text after it (empty without a TAB). A line is due when Now - its tick, as an unsigned
  // 32-bit difference, is greater than 0 and less than 1 000 000 000; so a line is never due in the very
  // millisecond it was queued for, and the tick may wrap in between. False when no line is due.
  bool TakeDue(uint32_t Now, std::string& Command, std::string& Parameter);
  // The first tick at which a line is due; false for an empty queue.
  bool NextDue(uint32_t& Tick) const;
  void Clear();
  int Count() const;

 private:
  struct Line {
    std::string Text;
    uint32_t DueTick;
  };
  mutable platform::Mutex lock_;  // "QVO_DelayedCommands"
  std::vector<Line> lines_ TS_GUARDED_BY(lock_);
};

}  // namespace app
