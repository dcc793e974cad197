#pragma once
// No exception leaves a SIP export: it is logged under "SIP" and the export's failure value returned.
#include <utility>

#include "engine/ExportGuard.h"

namespace engine::sip {

template <typename Result, typename Fn>
Result guarded(const char* label, Result failure, Fn&& fn) noexcept {
  return guardedExport("SIP", label, std::move(failure), std::forward<Fn>(fn));
}

}  // namespace engine::sip
