/*
 * Keeps the deferred commands as single text lines with a due tick, added at the end and searched
 * from the front under one lock. TakeDue removes a line before it splits it, and NextDue tells for
 * when a timer must be armed.
 */
#include "app/duties/WorkQueue.h"

namespace app {

void TQVO_WorkQueue::Add(const std::string& Command, const std::string& Parameter, uint32_t DueTick) {
  platform::Lock guard(lock_);
  lines_.push_back({Command + '\t' + Parameter, DueTick});
}

bool TQVO_WorkQueue::TakeDue(uint32_t Now, std::string& Command, std::string& Parameter) {
  std::string text;
  {
    platform::Lock guard(lock_);
    auto due = lines_.begin();
    for (; due != lines_.end(); ++due) {
      // A line due in 500 ms gives 4294966796 here, above the limit, so it waits.
      const uint32_t passed = Now - due->DueTick;
      if (passed > 0 && passed < 1000000000u) break;
    }
    if (due == lines_.end()) return false;
    text = std::move(due->Text);
    lines_.erase(due);
  }
  const size_t tab = text.find('\t');
  Command = text.substr(0, tab);
  Parameter = tab == std::string::npos ? std::string() : text.substr(tab + 1);
  return true;
}

bool TQVO_WorkQueue::NextDue(uint32_t& Tick) const {
  platform::Lock guard(lock_);
  if (lines_.empty()) return false;
  // Each line is due one millisecond after its tick; the nearest one counts, taken across the wrap.
  Tick = lines_.front().DueTick + 1;
  // The signed difference orders ticks across the wrap: 0xFFFFFFF1 against 0x11 gives -32, so it
  // is the earlier.
  for (const Line& line : lines_)
    if (static_cast<int32_t>(line.DueTick + 1 - Tick) < 0) Tick = line.DueTick + 1;
  return true;
}

void TQVO_WorkQueue::Clear() {
  platform::Lock guard(lock_);
  lines_.clear();
}

int TQVO_WorkQueue::Count() const {
  platform::Lock guard(lock_);
  return static_cast<int>(lines_.size());
}

}  // namespace app
