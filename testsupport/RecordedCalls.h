#pragma once
// The call log that the fake libraries keep, read back through their C control entries.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

// Copies call `index` into `buffer` (cut to size - 1, zero-terminated) and answers its whole length; -1 when there
// is no such call.
inline int32_t CopyRecordedCall(const std::vector<std::string>& calls, int32_t index, char* buffer, int32_t size) {
  if (index < 0 || static_cast<size_t>(index) >= calls.size()) return -1;
  const std::string& call = calls[static_cast<size_t>(index)];
  if (buffer && size > 0) {
    const size_t n = std::min(call.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, call.data(), n);
    buffer[n] = 0;
  }
  return static_cast<int32_t>(call.size());
}

}  // namespace testsupport
