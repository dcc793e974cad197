/*
 * Looks up a fake plug-in's control functions by name in an open module and copies its recorded
 * calls into strings. valid() looks at reset_ alone, and calls() goes through its pointers
 * unchecked, so a test has to see valid() before using the rest.
 */
#include "testsupport/fakeplugins/FakePluginControl.h"

namespace testsupport {
namespace {

template <typename F>
void BindFakePlugin(platform::LibHandle module, const char* name, F& slot) {
  slot = reinterpret_cast<F>(platform::GetProcAddress(module, name));
}

}  // namespace

FakePluginControl::FakePluginControl(platform::LibHandle module) {
  if (!module) return;
  BindFakePlugin(module, "FakePlugin_Reset", reset_);
  BindFakePlugin(module, "FakePlugin_CallCount", count_);
  BindFakePlugin(module, "FakePlugin_GetCall", get_);
  BindFakePlugin(module, "FakePlugin_SetResult", setResult_);
  BindFakePlugin(module, "FakePlugin_Record", record_);
  BindFakePlugin(module, "FakePlugin_Fire", fire_);
  BindFakePlugin(module, "FakeZrx_SetScript", setScript_);
  BindFakePlugin(module, "FakePlugin_SetText", setText_);
  // valid() thus covers six functions; the script and text setters may stay null, as their
  // wrappers test them.
  if (!count_ || !get_ || !setResult_ || !record_ || !fire_) reset_ = nullptr;
}

std::vector<std::string> FakePluginControl::calls() {
  std::vector<std::string> out;
  const int32_t n = count_();
  for (int32_t i = 0; i < n; ++i) {
    const int32_t length = get_(i, nullptr, 0);
    if (length < 0) break;
    std::string text(static_cast<size_t>(length) + 1, '\0');
    get_(i, text.data(), length + 1);
    text.resize(static_cast<size_t>(length));
    out.push_back(std::move(text));
  }
  return out;
}

}  // namespace testsupport
