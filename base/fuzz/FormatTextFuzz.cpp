// Formats any bytes as a pattern from outside (a language file, the service) with a few argument lists, and checks
// that a pattern without "%" comes back unchanged and that no result grows beyond what its specifiers may add.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/FormatText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string pattern(reinterpret_cast<const char*>(data), size);
  size_t specifiers = 0;
  for (char c : pattern) specifiers += c == '%';
  const std::string text = "text\xC5\xA1";
  const std::string results[] = {
      base::FormatPattern(pattern, {}),
      base::FormatPattern(pattern, {text}),
      base::FormatPattern(pattern, {-7, text, 2.5, 4000000000u}),
      base::FormatPattern(pattern, {1024, 1024, 1e300, -1e-300, "", static_cast<const char*>(nullptr)}),
  };
  for (const std::string& result : results) {
    if (specifiers == 0 && result != pattern) std::abort();
    // Each specifier gives at most a capped field (1024) or the longest number text, or itself as written.
    if (result.size() > pattern.size() + specifiers * 1500) std::abort();
  }
  return 0;
}
