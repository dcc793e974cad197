#include "app/messaging/ChatText.h"

#include <algorithm>
#include <cctype>

#include "base/CodePage.h"
#include "base/SysUtils.h"
#include "base/TextHelpers.h"

namespace app {

namespace {

// The headers a chat text may carry; a header block with none of them is not a header block.
constexpr std::string_view kKnownChatHeaders[] = {"Font", "AddMembers", "RemoveMembers", "DeliveryFailed"};

// The start of an ordinary message, up to its empty line: the mark and the font header.
std::string ChatMessageHead(std::string_view fontText) {
  std::string head(kChatUtf8Mark);
  head += "Font: ";
  head += fontText;
  head += "\r\n";
  return head;
}

// The "Length" header of a body of `bytes` bytes, with its line end.
std::string LengthHeader(size_t bytes) { return "Length: " + std::to_string(bytes) + "\r\n"; }

// Control bytes out, CR, LF and TAB kept; DEL goes too.
std::string WithoutControlBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 32 && c != '\r' && c != '\n' && c != '\t') || b == 127) continue;
    out.push_back(c);
  }
  return out;
}

// Length of the UTF-8 sequence starting at text[i] (1 for a lone byte that is not valid), and whether it is valid.
size_t Utf8SequenceLength(std::string_view text, size_t i, bool& valid) {
  const auto b = static_cast<unsigned char>(text[i]);
  valid = false;
  size_t n;
  uint32_t cp;
  if (b < 0x80) {
    valid = true;
    return 1;
  } else if (b >= 0xC2 && b <= 0xDF) {
    n = 2, cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3, cp = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4, cp = b & 0x07;
  } else {
    return 1;
  }
  if (i + n > text.size()) return 1;
  for (size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0) != 0x80) return 1;
    cp = (cp << 6) | (c & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return 1;
  valid = true;
  return n;
}

// The text cut at most at `limit` bytes, never inside a UTF-8 sequence, followed by `mark` when it was cut.
std::string CutUtf8(std::string_view text, size_t limit, std::string_view mark) {
  if (text.size() <= limit) return std::string(text);
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + std::string(mark);
}

bool HasKnownHeader(std::string_view headers) {
  std::string value;
  for (std::string_view name : kKnownChatHeaders)
    if (FindChatHeader(headers, name, value)) return true;
  return false;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    bool valid;
    i += Utf8SequenceLength(text, i, valid);
    if (!valid) return false;
  }
  return true;
}

TChatText ParseChatText(std::string_view text, int ansiCodePage) {
  std::string utf8;
  if (text.substr(0, kChatUtf8Mark.size()) == kChatUtf8Mark) {
    text.remove_prefix(kChatUtf8Mark.size());
    utf8 = std::string(text);
  } else if (IsValidUtf8(text)) {
    utf8 = std::string(text);
  } else {
    // A page that is not a single-byte page (or that iconv does not know) reads as the Western page.
    if (ansiCodePage == base::CP_UTF8 || !base::IsCodePageSupported(ansiCodePage)) ansiCodePage = 1252;
    utf8 = base::ConvertCodePage(text, ansiCodePage, base::CP_UTF8);
  }
  // What is still not UTF-8 (a marked text that lies) becomes "?" character by character.
  if (!IsValidUtf8(utf8)) {
    std::string fixed;
    for (size_t i = 0; i < utf8.size();) {
      bool valid;
      const size_t n = Utf8SequenceLength(utf8, i, valid);
      fixed += valid ? utf8.substr(i, n) : std::string("?");
      i += n;
    }
    utf8 = std::move(fixed);
  }
  utf8 = WithoutControlBytes(utf8);

  TChatText result;
  const size_t split = utf8.find("\r\n\r\n");
  if (split == std::string::npos) {
    result.Headers = utf8;
  } else {
    result.Headers = utf8.substr(0, split);
    result.Body = utf8.substr(split + 4);
  }
  if (!HasKnownHeader(result.Headers)) {
    result.Headers.clear();
    result.Body = utf8;
  }
  // What the sender wrote, when it says: a body shorter than that did not arrive whole.
  std::string length;
  if (!result.Headers.empty() && FindChatHeader(result.Headers, "Length", length) && !length.empty() &&
      length.size() <= 12 && base::IsAllDigits(length)) {
    const size_t whole = static_cast<size_t>(std::stoull(length));
    if (whole > result.Body.size()) {
      result.Cut = true;
      result.WholeBytes = whole;
    }
  }
  if (result.Body.size() > kChatBodyLimit) {
    result.Cut = true;
    result.WholeBytes = std::max(result.WholeBytes, result.Body.size());
    result.Body = CutUtf8(result.Body, kChatBodyLimit, kChatBodyCutMark);
  }
  return result;
}

bool FindChatHeader(std::string_view headers, std::string_view name, std::string& value) {
  size_t start = 0;
  while (start <= headers.size()) {
    size_t end = headers.find('\n', start);
    if (end == std::string_view::npos) end = headers.size();
    std::string_view line = headers.substr(start, end - start);
    if (line.size() > name.size() && line[name.size()] == ':' && base::SameText(line.substr(0, name.size()), name)) {
      value = base::Trim(line.substr(name.size() + 1));
      return true;
    }
    start = end + 1;
  }
  return false;
}

size_t ChatBodyRoom(std::string_view fontText) {
  const size_t head = ChatMessageHead(fontText).size() + 2;
  return head < kChatMessageMaxBytes ? kChatMessageMaxBytes - head : 0;
}

std::string ChatMessageText(std::string_view fontText, std::string_view body) {
  std::string text = ChatMessageHead(fontText);
  if (body.size() > ChatBodyRoom(fontText)) {
    // Cut where it still fits with the length header, never inside a character.
    const std::string length = LengthHeader(body.size());
    const size_t room = ChatBodyRoom(fontText) > length.size() ? ChatBodyRoom(fontText) - length.size() : 0;
    text += length;
    text += "\r\n";
    text += CutUtf8(body, room, "");
    return text;
  }
  text += "\r\n";
  text += body;
  return text;
}

std::string SafeChatFontText(std::string_view fontText) {
  std::string fields[5];
  size_t field = 0;
  for (char c : fontText) {
    if (c == ';') {
      if (++field == 5) break;
      continue;
    }
    fields[field].push_back(c);
  }
  std::string name;
  for (char c : fields[0]) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 32 && b != 127 && c != '<' && c != '>' && c != '"') name.push_back(c);
  }
  name = base::Trim(CutUtf8(name, 64, ""));
  if (!IsValidUtf8(name)) name.clear();
  int charset = 0;
  if (!fields[1].empty() && fields[1].size() <= 3 && base::IsAllDigits(fields[1])) charset = std::stoi(fields[1]);
  std::string styles;
  for (char s : std::string_view("BIUS"))
    if (fields[2].find(s) != std::string::npos) styles.push_back(s);
  std::string colour = "000000";
  if (fields[3].size() == 6 && std::all_of(fields[3].begin(), fields[3].end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }))
    colour = base::UpperCase(fields[3]);
  int size = 10;
  std::string_view sizeText = fields[4];
  if (!sizeText.empty() && sizeText.size() <= 6 && base::IsAllDigits(sizeText)) size = std::stoi(std::string(sizeText));
  size = std::clamp(size, kChatFontMin, kChatFontMax);
  return name + ";" + std::to_string(charset) + ";" + styles + ";" + colour + ";" + std::to_string(size);
}

}  // namespace app
