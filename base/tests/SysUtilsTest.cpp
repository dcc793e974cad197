/*
 * Checks number texts, trimming and case, date values and exception names. The conversions come in
 * two styles: the Def functions return the caller's default for a bad text, while the others throw
 * EConvertError. Dates are doubles that count days from 1899-12-30, with the time of day as the
 * fraction. The exception tests cover both a caught object and whatever the current handler is
 * handling.
 */
#include "base/SysUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "base/DateTime.h"
#include "base/Exceptions.h"

namespace base {
namespace {

TEST(SysUtilsTest, IntegerTexts) {
  struct Case {
    const char* text;
    int32_t expected;  // -999 stands for "not a number"
  };
  // Leading spaces are accepted, but a tab or a trailing space is not. "$", "0x" and "x" introduce
  // hex, which may fill all 32 bits: $FFFFFFFF wraps to -1, while $100000000 needs a 33rd bit and
  // fails. Decimal has to fit the signed range.
  const Case cases[] = {
      {"0", 0},          {"42", 42},         {"  -17", -17},      {"+5", 5},
      {"2147483647", 2147483647}, {"-2147483648", INT32_MIN}, {"2147483648", -999}, {"$FF", 255},
      {"0x1a", 26},      {"x10", 16},        {"$FFFFFFFF", -1},   {"-$10", -16},
      {"$100000000", -999}, {"", -999},      {" ", -999},         {"12 ", -999},
      {"1a", -999},      {"-", -999},        {"$", -999},         {"\t1", -999},
  };
  for (const auto& c : cases) EXPECT_EQ(StrToIntDef(c.text, -999), c.expected) << '"' << c.text << '"';

  EXPECT_EQ(StrToInt64Def("-9223372036854775808", 0), INT64_MIN);
  EXPECT_EQ(StrToInt64Def("9223372036854775808", 3), 3);
  EXPECT_EQ(StrToInt64Def("$FFFFFFFFFF", 0), 0xFFFFFFFFFFll);
  EXPECT_EQ(StrToInt("12"), 12);
  try {
    StrToInt("abc");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'abc' is not a valid integer value");
  }
  // The digit count is a minimum, and the argument's type sets the width of a negative number:
  // eight digits for int, sixteen for int64_t.
  EXPECT_EQ(IntToHex(-1, 4), "FFFFFFFF");
  EXPECT_EQ(IntToHex(0xA01, 4), "0A01");
  EXPECT_EQ(IntToHex(int64_t{-1}, 2), "FFFFFFFFFFFFFFFF");
}

TEST(SysUtilsTest, TrimCaseAndFormat) {
  EXPECT_EQ(Trim(std::string("\x01\t a b \r\n\x00", 9)), "a b");
  // Trimming takes control bytes below the space as well as the space itself, but not 0x7F.
  EXPECT_EQ(Trim(" \x7F "), "\x7F");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(TrimLeft("  a "), "a ");
  EXPECT_EQ(TrimRight("  a "), "  a");
  // Only ASCII letters change; the two bytes of the UTF-8 letter pass through.
  EXPECT_EQ(UpperCase("abc\xC3\xA9"), "ABC\xC3\xA9");
  EXPECT_EQ(LowerCase("ABC"), "abc");
  EXPECT_TRUE(SameText("Content-Type", "CONTENT-TYPE"));
  // Case is folded before comparing; by plain byte values 'B' would come before 'a'.
  EXPECT_LT(CompareText("a", "B"), 0);
  EXPECT_EQ(Format("%s.%04X:%d", "x", 0xA1, -3), "x.00A1:-3");
  EXPECT_EQ(Format("%s", ""), "");
}

TEST(SysUtilsTest, DateTimeEncodesAndDecodes) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(1970, 1, 1), UnixDateDelta);
  EXPECT_EQ(EncodeDate(2000, 2, 29), 36585.0);
  EXPECT_THROW(EncodeDate(2001, 2, 29), EConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);

  // The rows cover the first and last supported-looking extremes tried here, a leap day, and a
  // time before day zero, where the value is negative. The odd milliseconds show that the fraction
  // of a double rounds back to the same field values.
  const int stamps[][7] = {{2007, 5, 31, 14, 3, 7, 250}, {1, 1, 1, 0, 0, 0, 0}, {9999, 12, 31, 23, 59, 59, 999},
                           {1899, 12, 29, 6, 0, 0, 0}, {2024, 2, 29, 12, 0, 0, 1}};
  for (const auto& s : stamps) {
    TDateTime value = EncodeDateTime(s[0], s[1], s[2], s[3], s[4], s[5], s[6]);
    int y, m, d, h, n, sec, ms;
    DecodeDateTime(value, y, m, d, h, n, sec, ms);
    // The extra parentheses are needed because the macro would otherwise split its arguments at
    // the commas inside the braces.
    EXPECT_EQ((std::vector<int>{y, m, d, h, n, sec, ms}), (std::vector<int>(s, s + 7))) << value;
  }
  TDateTime now = Now();
  EXPECT_GT(now, EncodeDate(2020, 1, 1));
  EXPECT_EQ(Date(), std::trunc(Date()));
}

TEST(SysUtilsTest, ExceptionsCarryClassNameAndMessage) {
  BASE_EXCEPTION_CLASS(ELocalError, EConvertError);
  try {
    throw ELocalError("bad");
  } catch (const EConvertError& e) {
    // Caught through its base class, the exception still reports its own class name.
    EXPECT_STREQ(e.ClassName(), "ELocalError");
    EXPECT_EQ(e.Message(), "bad");
  }
  std::runtime_error other("plain");
  // A standard exception has no such name, so its C++ type name is given, here with the namespace
  // kept.
  EXPECT_EQ(ExceptionClassName(other), "std::runtime_error");
  EXPECT_EQ(ExceptionMessage(other), "plain");
  // Inside a handler: the one being handled, whatever was thrown.
  try {
    throw ELocalError("bad");
  } catch (...) {
    EXPECT_EQ(CurrentExceptionClassName(), "ELocalError");
    EXPECT_EQ(CurrentExceptionMessage(), "bad");
  }
  try {
    // An int carries neither a class name nor a message, so the fixed fallbacks appear.
    throw 42;
  } catch (...) {
    EXPECT_EQ(CurrentExceptionClassName(), "");
    EXPECT_EQ(CurrentExceptionMessage(), "unknown error");
  }
  // No exception is being handled any more, so the name is empty.
  EXPECT_EQ(CurrentExceptionClassName(), "");
}

}  // namespace
}  // namespace base
