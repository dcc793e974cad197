/*
 * Looks up the fake engine's control exports by name and wraps them in C++ calls, with helpers
 * that build event records. Construction binds all the pointers or leaves valid() false, so a test
 * checks valid() before it calls anything else. The call log is copied out one entry at a time,
 * and callsOf filters that copy by export name.
 */
#include "testsupport/fakeengine/FakeEngineControl.h"

#include <algorithm>
#include <cstring>

namespace testsupport {

namespace {
template <typename F>
void bind(platform::LibHandle module, const char* name, F& slot) {
  slot = reinterpret_cast<F>(platform::GetProcAddress(module, name));
}
}  // namespace

FakeEngineControl::FakeEngineControl(platform::LibHandle module) {
  if (!module) return;
  bind(module, "FakeEngine_Reset", reset_);
  bind(module, "FakeEngine_CallCount", count_);
  bind(module, "FakeEngine_GetCall", get_);
  bind(module, "FakeEngine_SetResult", setResult_);
  bind(module, "FakeEngine_SetMessageBody", setMessageBody_);
  bind(module, "FakeEngine_InjectEvent", inject_);
  bind(module, "FakeEngine_PendingEvents", pending_);
  bind(module, "FakeEngine_SetPayloadList", setPayloadList_);
  // One missing export clears reset_, the pointer valid() tests.
  if (!count_ || !get_ || !setResult_ || !setMessageBody_ || !inject_ || !pending_ || !setPayloadList_)
    reset_ = nullptr;
}

std::vector<std::string> FakeEngineControl::calls() {
  std::vector<std::string> out;
  int32_t n = count_();
  for (int32_t i = 0; i < n; ++i) {
    // The first call only asks for the length; the second gets one byte more, for the terminating
    // zero.
    int32_t length = get_(i, nullptr, 0);
    if (length < 0) break;
    std::string text(static_cast<size_t>(length) + 1, '\0');
    get_(i, text.data(), length + 1);
    text.resize(static_cast<size_t>(length));
    out.push_back(std::move(text));
  }
  return out;
}

std::vector<std::string> FakeEngineControl::callsOf(const std::string& name) {
  std::vector<std::string> out;
  for (auto& call : calls())
    if (call.compare(0, name.size(), name) == 0 && (call.size() == name.size() || call[name.size()] == '\t'))
      out.push_back(call);
  return out;
}

SIP_UA_EVENT MakeSipUaEvent(int32_t code) {
  SIP_UA_EVENT event;
  std::memset(&event, 0, sizeof event);
  event.Size = SIP_UA_EVENT_SIZE;
  event.Code = code;
  return event;
}

void SetShortText(uint8_t* field, const std::string& text) {
  size_t n = std::min<size_t>(text.size(), 254);
  field[0] = static_cast<uint8_t>(text.size() > 255 ? 255 : text.size());
  std::memcpy(field + 1, text.data(), n);
  // The index is at most 255, so a field needs 256 bytes for the longest text.
  field[1 + n] = 0;
}

}  // namespace testsupport
