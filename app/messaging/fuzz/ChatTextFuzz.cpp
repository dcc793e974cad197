// Reads any bytes as a received chat text and checks what a chat window relies on: the body and the header block
// are valid UTF-8 without control bytes other than CR, LF and TAB, the body stays within its limit, and a peer's
// font text comes back in its safe form.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/messaging/ChatText.h"

namespace {

bool Clean(const std::string& text) {
  if (!app::IsValidUtf8(text)) return false;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 32 && c != '\r' && c != '\n' && c != '\t') || b == 127) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (int codePage : {1252, 1251, 65001}) {
    const app::TChatText parsed = app::ParseChatText(text, codePage);
    if (!Clean(parsed.Body) || !Clean(parsed.Headers)) std::abort();
    if (parsed.Body.size() > app::kChatBodyLimit + app::kChatBodyCutMark.size()) std::abort();
    std::string font;
    if (app::FindChatHeader(parsed.Headers, "Font", font)) {
      const std::string safe = app::SafeChatFontText(font);
      if (!Clean(safe) || safe.size() > 64 + 20 || app::SafeChatFontText(safe) != safe) std::abort();
    }
  }
  return 0;
}
