/*
 * Orders query rows by one property's value, using the user's collation and ignoring case.
 * CompareStrings takes the value out of each row, and LocaleCompareText folds both to wide text
 * and collates them.
 */
#include "framework/streams/NetStringList.h"

#include <clocale>
#include <cwchar>
#include <cwctype>
#include <locale.h>

#include "base/CodePage.h"
#include "base/props/PropertyList.h"

namespace framework {

namespace {

// The user's collation, from the environment; the C locale's order when it names none that exists.
locale_t UserLocale() {
  // Built once, on first use, and kept for the life of the process. It can still be null if both
  // attempts fail, which LocaleCompareText checks for.
  static locale_t locale = [] {
    locale_t l = newlocale(LC_COLLATE_MASK | LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (!l) l = newlocale(LC_COLLATE_MASK | LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l;
  }();
  return locale;
}

// Lower-cased wide text; surrogate pairs joined, lone surrogates kept as they are.
std::wstring FoldedWide(std::string_view text) {
  const base::WideString wide = base::AnsiToWide(base::AnsiLowerCase(text));
  std::wstring out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    char32_t c = wide[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      // Example: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, one character for the
      // collation instead of two halves.
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    }
    out.push_back(static_cast<wchar_t>(c));
  }
  return out;
}

}  // namespace

int LocaleCompareText(std::string_view a, std::string_view b) {
  const std::wstring x = FoldedWide(a), y = FoldedWide(b);
  locale_t l = UserLocale();
  const int r = l ? wcscoll_l(x.c_str(), y.c_str(), l) : x.compare(y);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int TZNB_NET_StringList::CompareStrings(std::string_view a, std::string_view b) const {
  // Without a key the rows compare as whole texts, by the base list's rule.
  if (sortKey_.empty()) return base::TStringList::CompareStrings(a, b);
  base::TZNB_PropertyList x(a), y(b);
  return LocaleCompareText(x.GetValue(sortKey_), y.GetValue(sortKey_));
}

}  // namespace framework
