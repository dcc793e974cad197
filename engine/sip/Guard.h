#pragma once
// No exception leaves an export: it is logged and the export's failure value returned.
#include <exception>
#include <string>

#include "base/log/LogHook.h"

namespace engine::sip {

template <typename Result, typename Fn>
Result guarded(const char* label, Result failure, Fn&& fn) noexcept {
  try {
    return fn();
  } catch (const std::exception& e) {
    base::LogMessage(0, "SIP", std::string("EXCEPTION\t") + label + "\t" + e.what());
  } catch (...) {
    base::LogMessage(0, "SIP", std::string("EXCEPTION\t") + label);
  }
  return failure;
}

}  // namespace engine::sip
