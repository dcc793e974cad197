#include <map>
#include <mutex>

#include "platform/Messages.h"
#include "platform/MessagesC.h"
#include "platform/ThreadSafety.h"

namespace platform {
namespace {

struct PendingCopyData {
  HWND window;
  CopyData record;
};

// Records posted but not taken yet, by ticket, capped so that a library posting to a window that never pumps
// cannot grow this without bound. Records for windows that are gone (their messages were dropped) are cleared
// when the cap is reached.
struct CopyDataStore {
  Mutex lock;
  std::map<intptr_t, PendingCopyData> pending TS_GUARDED_BY(lock);
  intptr_t next TS_GUARDED_BY(lock) = 1;
};

CopyDataStore& Store() {
  static CopyDataStore* store = new CopyDataStore;  // kept to the end: libraries may post during exit
  return *store;
}

}  // namespace

std::optional<CopyData> TakeCopyData(intptr_t ticket) {
  CopyDataStore& store = Store();
  Lock guard(store.lock);
  auto it = store.pending.find(ticket);
  if (it == store.pending.end()) return std::nullopt;
  CopyData record = std::move(it->second.record);
  store.pending.erase(it);
  return record;
}

}  // namespace platform

extern "C" int quillet_post_message(void* hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  auto window = static_cast<platform::HWND>(hwnd);
  if (window == nullptr || !platform::IsWindow(window)) return 0;
  return platform::PostMessage(window, msg, wParam, lParam) ? 1 : 0;
}

extern "C" int quillet_post_copydata(void* hwnd, uintptr_t sender, uintptr_t dwData, const void* data,
                                     size_t size) {
  using namespace platform;
  auto window = static_cast<HWND>(hwnd);
  if (window == nullptr || !IsWindow(window) || size > kCopyDataMaxSize || (data == nullptr && size != 0)) return 0;
  CopyDataStore& store = Store();
  intptr_t ticket;
  {
    Lock guard(store.lock);
    if (store.pending.size() >= kCopyDataMaxPending)
      std::erase_if(store.pending, [](const auto& entry) { return !IsWindow(entry.second.window); });
    if (store.pending.size() >= kCopyDataMaxPending) return 0;
    ticket = store.next++;
    PendingCopyData& entry = store.pending[ticket];
    entry.window = window;
    CopyData& record = entry.record;
    record.dwData = dwData;
    if (size != 0) record.bytes.assign(static_cast<const char*>(data), size);
  }
  if (PostMessage(window, WM_COPYDATA, sender, ticket)) return 1;
  TakeCopyData(ticket);  // not queued: nobody will take it
  return 0;
}
