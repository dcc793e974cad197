/*
 * Owns one platform event handle from construction, which throws if none can be created, to
 * destruction, which closes it. Both WaitAny forms end in the pointer one, which turns the
 * platform's wait code into an index or a negative constant.
 */
#include "callcontrol/queues/Event.h"

#include <stdexcept>

namespace callcontrol {

Event::Event(bool manualReset, bool signalled) : handle_(platform::CreateEvent(manualReset, signalled)) {
  if (!handle_) throw std::runtime_error("CreateEvent failed");
}

Event::~Event() { platform::CloseHandle(handle_); }

void Event::Set() { platform::SetEvent(handle_); }
void Event::Reset() { platform::ResetEvent(handle_); }
// A timeout and a failed wait both give false here.
bool Event::Wait(uint32_t timeoutMs) { return platform::WaitForSingleObject(handle_, timeoutMs) == platform::WAIT_OBJECT_0; }

int Event::WaitAny(std::initializer_list<platform::HANDLE> handles, uint32_t timeoutMs) {
  return WaitAny(handles.begin(), static_cast<uint32_t>(handles.size()), timeoutMs);
}

int Event::WaitAny(const platform::HANDLE* handles, uint32_t count, uint32_t timeoutMs) {
  if (count == 0) return kFailed;
  uint32_t result = platform::WaitForMultipleObjects(count, handles, false, timeoutMs);
  if (result == platform::WAIT_TIMEOUT) return kTimeout;
  // With two handles, WAIT_OBJECT_0 + 1 gives index 1; WAIT_OBJECT_0 + 2 is out of range and gives
  // kFailed.
  if (result >= platform::WAIT_OBJECT_0 && result < platform::WAIT_OBJECT_0 + count)
    return static_cast<int>(result - platform::WAIT_OBJECT_0);
  return kFailed;
}

}  // namespace callcontrol
