/*
 * Converts text between code pages, UTF-8 and UTF-16, and changes case and compares text in the
 * program's code page. Conversions pass through UTF-32: Decode turns a page's bytes into code
 * points, Encode turns code points into a page's bytes, and FromWide and ToWide do the same for
 * UTF-16. How a page is handled depends on its kind: UTF-8 by hand, single-byte pages by tables
 * built once with iconv, the others by iconv on each call. What cannot be converted becomes "?",
 * while a page iconv does not know raises EConvertError. Built pages are shared by all threads,
 * and the program's code page is one process-wide atomic value.
 */
#include "base/CodePage.h"

#include <errno.h>
#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "base/Exceptions.h"
#include "base/SysUtils.h"
#include "platform/ThreadSafety.h"

namespace base {

namespace {

// Lies above the last code point, 0x10FFFF, so it cannot be mistaken for a decoded character.
constexpr char32_t kNoChar = 0xFFFFFFFF;
constexpr char32_t kQuestion = U'?';

// Numbers without a name of their own become "CP" and the number, so 1251 gives "CP1251"; 28591 to
// 28599 give ISO-8859-1 to ISO-8859-9. Nothing is checked here: a meaningless number gives a name
// that iconv refuses, and BuildPage then reports the page as unsupported.
std::string IconvName(int codePage) {
  switch (codePage) {
    case CP_UTF8: return "UTF-8";
    case CP_UTF16LE: return "UTF-16LE";
    case 1201: return "UTF-16BE";
    case 20127: return "ASCII";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 932: return "CP932";
    case 936: return "GBK";
    case 949: return "CP949";
    case 950: return "BIG5";
    default: break;
  }
  if (codePage >= 28591 && codePage <= 28599) return "ISO-8859-" + std::to_string(codePage - 28590);
  if (codePage == 28605) return "ISO-8859-15";
  return "CP" + std::to_string(codePage);
}

// Made once, on first use, and independent of the locale the process has set. The name is tried in
// two spellings because systems differ; when neither exists the result is null and case mapping
// covers ASCII only.
locale_t UnicodeLocale() {
  static locale_t locale = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (!l) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(nullptr));
    return l;
  }();
  return locale;
}

// ASCII is handled without the locale, which is faster and works even when there is none. One
// character gives exactly one character.
char32_t UpperChar(char32_t c) {
  if (c < 128) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  locale_t l = UnicodeLocale();
  return l ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), l)) : c;
}

char32_t LowerChar(char32_t c) {
  if (c < 128) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  locale_t l = UnicodeLocale();
  return l ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), l)) : c;
}

// One UTF-8 sequence at text[i]: the code point and its length, or kNoChar with length 1 when malformed.
char32_t DecodeUtf8At(std::string_view text, size_t i, size_t& length) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  length = 1;
  if (b0 < 0x80) return b0;
  // `need` is the number of bytes that follow the first, and `min` the smallest code point that
  // really requires that length.
  size_t need;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) { need = 1; cp = b0 & 0x1F; min = 0x80; }
  else if ((b0 & 0xF0) == 0xE0) { need = 2; cp = b0 & 0x0F; min = 0x800; }
  else if ((b0 & 0xF8) == 0xF0) { need = 3; cp = b0 & 0x07; min = 0x10000; }
  else return kNoChar;
  // The last byte needed is at i + need, so it has to be below the size; a sequence cut off by the
  // end of the text is malformed.
  if (i + need >= text.size()) return kNoChar;
  for (size_t k = 1; k <= need; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return kNoChar;
    // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects characters written longer than necessary (C0 80 would give 0, below 0x80), values
  // beyond Unicode and the surrogate halves.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kNoChar;
  // Set only on success. After a malformed sequence the caller moves on by one byte, so a valid
  // character right behind it is still found.
  length = need + 1;
  return cp;
}

// Does not check the value; callers replace kNoChar first. U+0416, for example, becomes D0 96.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// What is known of one code page. It is filled by BuildPage and only read afterwards, which is why
// threads can share it without a lock.
struct Page {
  enum Kind { Utf8, SingleByte, Other } kind = Other;
  std::string iconvName;
  // Single-byte pages: each byte's character (kNoChar when the page leaves it undefined), the reverse map and
  // the case tables.
  std::array<char32_t, 256> toUnicode{};
  // When two bytes stand for the same character, the lower byte is kept, because entries are added
  // in byte order and emplace does not replace.
  std::unordered_map<char32_t, unsigned char> fromUnicode;
  std::array<unsigned char, 256> upper{};
  std::array<unsigned char, 256> lower{};
};

// Owns one iconv descriptor and closes it. Check ok() before using get(), since opening fails for
// an unknown page name.
class Iconv {
 public:
  Iconv(const std::string& to, const std::string& from) : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  // A copy would close the same descriptor a second time.
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Returns null when iconv cannot convert the page in both directions. Otherwise it converts each
// of the 256 bytes alone to learn what kind of page it is and to fill the tables.
std::unique_ptr<Page> BuildPage(int codePage) {
  auto page = std::make_unique<Page>();
  page->iconvName = IconvName(codePage);
  if (codePage == CP_UTF8) {
    page->kind = Page::Utf8;
    return page;
  }
  // UTF-32LE names the byte order, so iconv writes no byte order mark and one character is exactly
  // four bytes.
  Iconv in("UTF-32LE", page->iconvName);
  Iconv out(page->iconvName, "UTF-32LE");
  if (!in.ok() || !out.ok()) return nullptr;
  page->kind = Page::SingleByte;
  for (int b = 0; b < 256; ++b) {
    // Puts the converter back into its initial state, so that one byte's result does not depend on
    // the byte before.
    iconv(in.get(), nullptr, nullptr, nullptr, nullptr);
    char source = static_cast<char>(b);
    char* src = &source;
    size_t srcLeft = 1;
    char buffer[16];
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    size_t r = iconv(in.get(), &src, &srcLeft, &dst, &dstLeft);
    // EINVAL means the input ended inside a character, so this byte needs others after it. The
    // tables filled so far are then of no use, and the page is converted by iconv each time.
    if (r == static_cast<size_t>(-1) && errno == EINVAL) {
      page->kind = Page::Other;  // a lead byte: not a single-byte page
      return page;
    }
    // An invalid byte, or one that does not give exactly one character, is left undefined. In
    // ASCII that is every byte from 0x80 up.
    if (r == static_cast<size_t>(-1) || dst - buffer != 4) {
      page->toUnicode[b] = kNoChar;
      continue;
    }
    const auto* u = reinterpret_cast<const unsigned char*>(buffer);
    char32_t c = static_cast<char32_t>(u[0]) | (static_cast<char32_t>(u[1]) << 8) |
                 (static_cast<char32_t>(u[2]) << 16) | (static_cast<char32_t>(u[3]) << 24);
    page->toUnicode[b] = c;
    page->fromUnicode.emplace(c, static_cast<unsigned char>(b));
  }
  // A second pass, because the reverse map has to be complete: the lower case of "A" (0x41) is at
  // 0x61, which the first pass reaches later. In CP1251 byte 0xE0 gets 0xC0 as its upper case. A
  // byte whose counterpart is not in the page maps to itself.
  for (int b = 0; b < 256; ++b) {
    page->upper[b] = page->lower[b] = static_cast<unsigned char>(b);
    char32_t c = page->toUnicode[b];
    if (c == kNoChar) continue;
    auto up = page->fromUnicode.find(UpperChar(c));
    if (up != page->fromUnicode.end()) page->upper[b] = up->second;
    auto low = page->fromUnicode.find(LowerChar(c));
    if (low != page->fromUnicode.end()) page->lower[b] = low->second;
  }
  return page;
}

// Pages are built once and never freed, so pointers to them stay valid.
const Page* FindPage(int codePage) {
  // A page is made once and kept for the process: each thread remembers the last one it was given, so that the
  // comparisons of texts (thousands for one look through a contact list) do not each take the lock.
  thread_local int lastCodePage = 0;
  thread_local const Page* lastPage = nullptr;
  // An unsupported page leaves lastPage null, so asking for it again goes through the lock and the
  // map.
  if (lastPage != nullptr && lastCodePage == codePage) return lastPage;
  static platform::Mutex mutex;
  static std::map<int, std::unique_ptr<Page>> pages TS_GUARDED_BY(mutex);
  platform::Lock lock(mutex);
  auto it = pages.find(codePage);
  // A page that cannot be built is stored as null too, so iconv is tried only once per number.
  // Building happens under the lock, so two threads cannot build the same page.
  if (it == pages.end()) it = pages.emplace(codePage, BuildPage(codePage)).first;
  lastCodePage = codePage;
  lastPage = it->second.get();
  return lastPage;
}

// For callers that cannot go on without the page: an unsupported one raises EConvertError instead
// of giving null.
const Page& RequirePage(int codePage) {
  const Page* page = FindPage(codePage);
  if (!page) throw EConvertError(Format("Code page %d is not supported", codePage));
  return *page;
}

// UTF-8 until SetProgramCodePage changes it.
std::atomic<int> gProgramCodePage{CP_UTF8};

// Converts with iconv, replacing what cannot be converted by "?" (encoded in the target page).
std::string IconvConvert(std::string_view text, const std::string& from, const std::string& to, size_t unit) {
  Iconv cd(to, from);
  if (!cd.ok()) throw EConvertError("Cannot convert from " + from + " to " + to);
  std::string out;
  // The replacement has to be in the target encoding: in UTF-32LE a "?" takes four bytes, and a
  // single one would shift everything after it.
  std::string question;
  {
    Iconv q(to, "UTF-32LE");
    char32_t qc = kQuestion;
    char q32[4] = {static_cast<char>(qc), 0, 0, 0};
    char* src = q32;
    size_t left = 4;
    char buffer[16];
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    if (q.ok() && iconv(q.get(), &src, &left, &dst, &dstLeft) != static_cast<size_t>(-1))
      question.assign(buffer, static_cast<size_t>(dst - buffer));
    else
      question.assign(1, '?');
  }
  // A copy, because iconv takes a pointer to non-const characters.
  std::string input(text);
  char* src = input.data();
  size_t srcLeft = input.size();
  char buffer[4096];
  while (srcLeft > 0) {
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    size_t r = iconv(cd.get(), &src, &srcLeft, &dst, &dstLeft);
    // Done before looking at the result: even when iconv stops with an error, it has already
    // written what it converted up to there.
    out.append(buffer, static_cast<size_t>(dst - buffer));
    if (r != static_cast<size_t>(-1)) continue;
    // The output buffer was full; the next round goes on from where `src` now points, with the
    // buffer empty again.
    if (errno == E2BIG) continue;
    out += question;
    if (errno == EINVAL) break;  // an incomplete sequence at the end
    size_t skip = unit < srcLeft ? unit : srcLeft;
    src += skip;
    srcLeft -= skip;
  }
  char* dst = buffer;
  size_t dstLeft = sizeof buffer;
  // A call without input writes what a stateful encoding still owes at the end, such as the return
  // to its initial state. Without it the end of such a text could be missing.
  iconv(cd.get(), nullptr, nullptr, &dst, &dstLeft);
  out.append(buffer, static_cast<size_t>(dst - buffer));
  return out;
}

// Does not fail on bad input: in UTF-8 each malformed byte, and in a single-byte page each
// undefined byte, gives one "?".
std::u32string Decode(std::string_view text, const Page& page) {
  std::u32string out;
  out.reserve(text.size());
  if (page.kind == Page::Utf8) {
    for (size_t i = 0; i < text.size();) {
      size_t n = 1;
      char32_t c = DecodeUtf8At(text, i, n);
      out += c == kNoChar ? kQuestion : c;
      i += n;
    }
  } else if (page.kind == Page::SingleByte) {
    for (char ch : text) {
      char32_t c = page.toUnicode[static_cast<unsigned char>(ch)];
      out += c == kNoChar ? kQuestion : c;
    }
  } else {
    std::string raw = IconvConvert(text, page.iconvName, "UTF-32LE", 1);
    // Put together byte by byte, so the result does not depend on the machine's byte order.
    for (size_t i = 0; i + 4 <= raw.size(); i += 4) {
      const auto* u = reinterpret_cast<const unsigned char*>(raw.data() + i);
      out += static_cast<char32_t>(u[0]) | (static_cast<char32_t>(u[1]) << 8) |
             (static_cast<char32_t>(u[2]) << 16) | (static_cast<char32_t>(u[3]) << 24);
    }
  }
  return out;
}

// The reverse of Decode. Only the UTF-8 branch can hold every character; the others write "?" for
// what the page lacks.
std::string Encode(std::u32string_view text, const Page& page) {
  std::string out;
  out.reserve(text.size());
  if (page.kind == Page::Utf8) {
    for (char32_t c : text) AppendUtf8(out, c);
  } else if (page.kind == Page::SingleByte) {
    for (char32_t c : text) {
      auto it = page.fromUnicode.find(c);
      out += it != page.fromUnicode.end() ? static_cast<char>(it->second) : '?';
    }
  } else {
    std::string raw;
    raw.reserve(text.size() * 4);
    for (char32_t c : text)
      for (int k = 0; k < 4; ++k) raw += static_cast<char>((c >> (8 * k)) & 0xFF);
    // Each character was written as four bytes, lowest first, hence the unit of 4.
    out = IconvConvert(raw, "UTF-32LE", page.iconvName, 4);
  }
  return out;
}

std::u32string FromWide(std::u16string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    // A high half directly followed by a low half is one character: D83D DE00 gives 0x10000 +
    // 0xF400 + 0x200 = 0x1F600. A half on its own becomes "?".
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      out += 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      out += kQuestion;
    } else {
      out += c;
    }
  }
  return out;
}

// Splits characters above 0xFFFF into two halves: 0x1F600 less 0x10000 is 0xF600, whose upper bits
// give D83D and whose lower ten bits give DE00.
WideString ToWide(std::u32string_view text) {
  WideString out;
  out.reserve(text.size());
  for (char32_t c : text) {
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// `map` and `upper` must ask for the same direction: single-byte pages use only the flag to choose
// a table, the other kinds use only the function.
template <typename Map>
std::string MapCase(std::string_view text, Map map, bool upper) {
  const Page& page = RequirePage(ProgramCodePage());
  if (page.kind == Page::SingleByte) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>((upper ? page.upper : page.lower)[static_cast<unsigned char>(c)]);
    return out;
  }
  if (page.kind == Page::Utf8) {
    // Built anew rather than changed in place, since a character's other case can take a different
    // number of bytes in UTF-8.
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
      size_t n = 1;
      char32_t c = DecodeUtf8At(text, i, n);
      if (c == kNoChar)
        out += text[i];  // not a character: kept as it is
      else
        AppendUtf8(out, map(c));
      i += n;
    }
    return out;
  }
  // Multi-byte pages go through code points and back, so bytes that are no character turn into "?"
  // here, whereas the UTF-8 branch keeps them.
  std::u32string chars = Decode(text, page);
  for (char32_t& c : chars) c = map(c);
  return Encode(chars, page);
}

}  // namespace

// An unsupported page is refused and the old one stays, so the functions that work in the
// program's page always find it.
bool SetProgramCodePage(int codePage) {
  if (!IsCodePageSupported(codePage)) return false;
  gProgramCodePage.store(codePage);
  return true;
}

int ProgramCodePage() { return gProgramCodePage.load(); }

bool IsCodePageSupported(int codePage) { return FindPage(codePage) != nullptr; }

std::string ConvertCodePage(std::string_view text, int fromCodePage, int toCodePage) {
  // The same page on both sides returns the text untouched: malformed bytes are kept, and the
  // number is not checked.
  if (fromCodePage == toCodePage) return std::string(text);
  const Page& from = RequirePage(fromCodePage);
  const Page& to = RequirePage(toCodePage);
  if (from.kind == Page::SingleByte && to.kind == Page::Utf8) {
    // A single-byte page's text (a skin document, a language file) straight into UTF-8, each byte once, as
    // Decode and Encode would make it.
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    size_t run = 0;  // the start of the bytes that stand for themselves, copied together
    for (size_t i = 0; i < text.size(); ++i) {
      const auto byte = static_cast<unsigned char>(text[i]);
      const char32_t c = from.toUnicode[byte];
      // Only ASCII bytes that mean themselves stay in the run. For the CP1251 bytes "ab", C6, "c",
      // the run "ab" is copied at C6, D0 96 is added for U+0416, and "c" follows after the loop.
      if (c == byte && c < 0x80) continue;
      out.append(text.data() + run, i - run);
      run = i + 1;
      AppendUtf8(out, c == kNoChar ? kQuestion : c);
    }
    // The last run has no converted byte after it to trigger its copy; for a text of plain ASCII
    // this copies everything.
    out.append(text.data() + run, text.size() - run);
    return out;
  }
  return Encode(Decode(text, from), to);
}

WideString AnsiToWideCP(std::string_view text, int codePage) { return ToWide(Decode(text, RequirePage(codePage))); }

std::string WideToAnsiCP(std::u16string_view text, int codePage) {
  return Encode(FromWide(text), RequirePage(codePage));
}

WideString AnsiToWideCP(std::string_view text) { return AnsiToWideCP(text, ProgramCodePage()); }
std::string WideToAnsiCP(std::u16string_view text) { return WideToAnsiCP(text, ProgramCodePage()); }

// These two are fixed to UTF-8, whatever the program's code page is.
WideString Utf8ToWide(std::string_view text) { return AnsiToWideCP(text, CP_UTF8); }
std::string WideToUtf8(std::u16string_view text) { return WideToAnsiCP(text, CP_UTF8); }

std::string AnsiUpperCase(std::string_view text) { return MapCase(text, UpperChar, true); }
std::string AnsiLowerCase(std::string_view text) { return MapCase(text, LowerChar, false); }

// Compares without regard to case by the upper-case forms, in the order of byte or code point
// values, not by the rules of a language.
int AnsiCompareText(std::string_view a, std::string_view b) {
  const Page& page = RequirePage(ProgramCodePage());
  if (page.kind == Page::SingleByte) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
      unsigned char x = page.upper[static_cast<unsigned char>(a[i])];
      unsigned char y = page.upper[static_cast<unsigned char>(b[i])];
      if (x != y) return x < y ? -1 : 1;
    }
    // Equal as far as the shorter text goes: the shorter one sorts first.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
  }
  if (page.kind == Page::Utf8) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
      // Each side advances by its own length, because characters that differ only in case may take
      // different numbers of bytes.
      size_t na = 1, nb = 1;
      char32_t x = DecodeUtf8At(a, i, na);
      char32_t y = DecodeUtf8At(b, j, nb);
      // A byte that is no character sorts after every character, by its value.
      x = x == kNoChar ? 0x110000 + static_cast<unsigned char>(a[i]) : UpperChar(x);
      y = y == kNoChar ? 0x110000 + static_cast<unsigned char>(b[j]) : UpperChar(y);
      if (x != y) return x < y ? -1 : 1;
      i += na;
      j += nb;
    }
    // At least one text has ended here; if only one has, it is the beginning of the other and
    // sorts first.
    bool aDone = i >= a.size(), bDone = j >= b.size();
    return aDone && bDone ? 0 : (aDone ? -1 : 1);
  }
  // Multi-byte pages have no direct way: both texts are converted to upper case in full and the
  // results compared.
  return CompareStr(AnsiUpperCase(a), AnsiUpperCase(b));
}

bool AnsiSameText(std::string_view a, std::string_view b) { return AnsiCompareText(a, b) == 0; }

}  // namespace base
