#include "callcontrol/binding/EngineRemovals.h"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <new>
#include <utility>

#include "engine/SipUaEvent.h"
#include "platform/ThreadSafety.h"

namespace callcontrol {
namespace {

using Removal = std::pair<uint32_t, int32_t>;  // user tag, registration id

struct Removals {
  // A channel awaits at most two (its registration and its presence registration).
  static constexpr size_t kMost = 64;

  platform::Mutex lock;
  std::condition_variable answered;
  std::array<Removal, kMost> awaited TS_GUARDED_BY(lock){};
  size_t count TS_GUARDED_BY(lock) = 0;

  void Add(Removal r) TS_REQUIRES(lock) {
    if (count == kMost) Remove(0);  // the oldest is no longer waited for
    awaited[count++] = r;
  }
  void Remove(size_t at) TS_REQUIRES(lock) {
    for (size_t i = at; i + 1 < count; ++i) awaited[i] = awaited[i + 1];
    --count;
  }
  bool Erase(Removal r) TS_REQUIRES(lock) {
    for (size_t i = 0; i < count; ++i) {
      if (awaited[i] != r) continue;
      Remove(i);
      return true;
    }
    return false;
  }
  bool AnyOf(uint32_t tag) TS_REQUIRES(lock) {
    for (size_t i = 0; i < count; ++i)
      if (awaited[i].first == tag) return true;
    return false;
  }
  void EraseAll(uint32_t tag) TS_REQUIRES(lock) {
    for (size_t i = count; i-- > 0;)
      if (awaited[i].first == tag) Remove(i);
  }
};

// Never destroyed, and nothing of it on the heap: an engine's thread may still note an answer while the library or
// the process goes, and the library's unload leaves no allocation behind.
Removals& State() {
  alignas(Removals) static unsigned char storage[sizeof(Removals)];
  static Removals* const state = new (storage) Removals;
  return *state;
}

}  // namespace

void ExpectRemoval(uint32_t UserTag, int32_t Rid) {
  if (Rid <= 0) return;
  Removals& s = State();
  platform::Lock hold(s.lock);
  s.Add({UserTag, Rid});
}

void ForgetRemoval(uint32_t UserTag, int32_t Rid) {
  Removals& s = State();
  platform::Lock hold(s.lock);
  s.Erase({UserTag, Rid});
}

void NoteRegistrationAnswer(const SIP_UA_EVENT& Record) {
  const bool removed = Record.Code == EVENT_REGISTRATION_SUCCESS && Record.Expires == 0;
  // A challenge is answered with the credentials while the registration is still the engine's; one to a
  // registration already removed ends it without an answer, and the wait runs out.
  const bool refused =
      Record.Code == EVENT_REGISTRATION_FAILURE && Record.Status != 401 && Record.Status != 407;
  if (!removed && !refused) return;
  Removals& s = State();
  {
    platform::Lock hold(s.lock);
    if (!s.Erase({static_cast<uint32_t>(Record.UserTag), Record.Rid})) return;
  }
  s.answered.notify_all();
}

bool WaitForRemovals(uint32_t UserTag, std::chrono::milliseconds Limit) {
  Removals& s = State();
  platform::UniqueLock hold(s.lock);
  const bool all = hold.wait_for(s.answered, Limit, [&]() TS_REQUIRES(s.lock) { return !s.AnyOf(UserTag); });
  s.EraseAll(UserTag);
  return all;
}

}  // namespace callcontrol
