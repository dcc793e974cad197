/*
 * Finds the control functions of a loaded fake library by name and turns its recorded calls into
 * strings for a test. The constructor has to succeed, which valid() tells, before the other
 * methods may call through the pointers.
 */
#include "testsupport/fakecallcontrol/FakeVkrControl.h"

namespace testsupport {
namespace {

template <typename F>
void BindFakeVkr(platform::LibHandle module, const char* name, F& slot) {
  slot = reinterpret_cast<F>(platform::GetProcAddress(module, name));
}

}  // namespace

FakeVkrControl::FakeVkrControl(platform::LibHandle module) {
  if (!module) return;
  BindFakeVkr(module, "FakeVkr_Reset", reset_);
  BindFakeVkr(module, "FakeVkr_CallCount", count_);
  BindFakeVkr(module, "FakeVkr_GetCall", get_);
  BindFakeVkr(module, "FakeVkr_SetResult", setResult_);
  BindFakeVkr(module, "FakeVkr_SetText", setText_);
  BindFakeVkr(module, "FakeVkr_Post", post_);
  BindFakeVkr(module, "FakeVkr_Pending", pending_);
  BindFakeVkr(module, "FakeVkr_ReleaseBlocked", release_);
  BindFakeVkr(module, "FakeVkr_Blocked", blocked_);
  BindFakeVkr(module, "FakeVkr_Log", log_);
  // valid() looks at reset_ alone, so clearing it rejects a library that lacks one of the others.
  if (!count_ || !get_ || !setResult_ || !setText_ || !post_ || !pending_ || !release_ || !blocked_ || !log_)
    reset_ = nullptr;
}

std::vector<std::string> FakeVkrControl::calls() {
  std::vector<std::string> out;
  const int32_t n = count_();
  for (int32_t i = 0; i < n; ++i) {
    // Asked without a buffer first for the length; the second call gets one more byte for the
    // closing zero, which resize then drops.
    const int32_t length = get_(i, nullptr, 0);
    if (length < 0) break;
    std::string text(static_cast<size_t>(length) + 1, '\0');
    get_(i, text.data(), length + 1);
    text.resize(static_cast<size_t>(length));
    out.push_back(std::move(text));
  }
  return out;
}

// "VKR_Initialize" does not match "VKR_InitializeEx", since the next character is no TAB.
std::vector<std::string> FakeVkrControl::callsOf(const std::string& name) {
  std::vector<std::string> out;
  for (auto& call : calls())
    if (call.compare(0, name.size(), name) == 0 && (call.size() == name.size() || call[name.size()] == '\t'))
      out.push_back(call);
  return out;
}

}  // namespace testsupport
