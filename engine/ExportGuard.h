#pragma once
// No exception leaves an export of the engine library: it is logged under the export's module ("SIP", "RTP") and
// the export's failure value returned.
#include <exception>
#include <string>

#include "base/log/LogHook.h"

namespace engine {

template <typename Result, typename Fn>
Result guardedExport(const char* module, const char* label, Result failure, Fn&& fn) noexcept {
  try {
    return fn();
  } catch (const std::exception& e) {
    base::LogMessage(0, module, std::string("EXCEPTION\t") + label + "\t" + e.what());
  } catch (...) {
    base::LogMessage(0, module, std::string("EXCEPTION\t") + label);
  }
  return failure;
}

}  // namespace engine
