// libFuzzer: a language file's bytes through the parser (8-bit and UTF-16 forms) and the text helpers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/translate/LanguageTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  bool utf16 = false;
  for (const auto& [key, text] : base::translate::ParseLanguageFile(bytes, 1250, utf16)) {
    if (key.empty() || key.find('=') != std::string::npos) __builtin_trap();
    (void)base::translate::DefaultVariant(text, static_cast<int>(size % 8));
    const std::string plain = base::translate::StripComment(text);
    if (plain + base::translate::CommentOf(text) != text) __builtin_trap();
  }
  return 0;
}
