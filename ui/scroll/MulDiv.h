#pragma once
// a * b / c with a 64-bit product, rounded half away from zero, for scaling positions onto pixel tracks. A zero
// denominator has no quotient: the caller says what stands in for it. A quotient beyond the int range is clamped.
#include <cstdint>
#include <limits>

namespace ui {

inline int MulDiv(int a, int b, int c, int onZero = 0) {
  if (c == 0) return onZero;
  const int64_t num = static_cast<int64_t>(a) * b;
  int64_t den = c;
  int64_t n = num;
  if (den < 0) {
    den = -den;
    n = -n;
  }
  // |n| <= 2^62 and den <= 2^31, so doubling the remainder cannot overflow.
  int64_t q = n / den;
  const int64_t r = n % den;
  if (2 * (r < 0 ? -r : r) >= den) q += n < 0 ? -1 : 1;
  if (q > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (q < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(q);
}

}  // namespace ui
