// The evaluator: formulas and their values or error codes, the tree rule of its operators, variables, and
// hostile formulas from a damaged skin.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ui/calc/CalcEngine.h"

namespace ui {
namespace {

struct Case {
  // Ends at the first zero byte, so a formula holding one cannot be a row here; HostileFormulas
  // passes such a text as a std::string.
  const char* formula;
  int32_t code;
  double value;  // when code is 0
};

// All rows share one engine, so each also shows that the error code of the row before does not
// linger in LastError.
void ExpectCases(TCalcEngine& engine, std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    // A starting value that no row expects, so an evaluation that forgets to write its result is
    // noticed even where 0 is expected.
    double value = 12345;
    int32_t code = engine.TryEvaluate(c.formula, value);
    EXPECT_EQ(code, c.code) << "formula " << c.formula;
    EXPECT_EQ(engine.LastError(), code) << "formula " << c.formula;
    if (c.code == CALC_OK) {
      // The tolerance is relative above 1 and absolute below: about 1e-6 for 1024, and 1e-9 for
      // 0.5 or 0, where a purely relative one would shrink to nothing.
      EXPECT_NEAR(value, c.value, 1e-9 * std::max(1.0, std::fabs(c.value))) << "formula " << c.formula;
    } else {
      EXPECT_EQ(value, 0) << "formula " << c.formula;
      // Evaluate returns no code, so a failure has to read as 0. It runs after the LastError check
      // because it evaluates the formula anew.
      EXPECT_EQ(engine.Evaluate(c.formula), 0) << "formula " << c.formula;
    }
  }
}

// Some rows look odd until traced. "2*-3" fails because a sign inside a formula is read as an
// operator, while "(-3)" works because each group is prepared like a whole formula. "^" refuses
// the negative base in "(0-2)^2", but POWER(-2;2) gives 4. "0/0" is 0, and only a numerator other
// than 0 gives CALC_DIVISION_BY_ZERO. ROUND(-2.7) is -2, which fits adding 0.5 and cutting toward
// zero: -2.2 becomes -2.
TEST(CalcEngine, FormulasAndErrors) {
  TCalcEngine engine;
  // "X" evaluates to 0 on a fresh engine while "x" is unknown: variable names keep their case,
  // unlike functions and constants such as "sin" and "pi".
  ExpectCases(engine, {
      // Empty texts, groups and signs.
      {"", CALC_OK, 0},
      {"   ", CALC_OK, 0},
      {"()", CALC_OK, 0},
      {"( )", CALC_OK, 0},
      {"(-3)", CALC_OK, -3},
      {" 1 + 2 ", CALC_OK, 3},
      {"+5", CALC_OK, 5},
      {"-2^2", CALC_OK, -4},
      {"2*-3", CALC_OPERAND_EXPECTED, 0},
      {"2+", CALC_OPERAND_EXPECTED, 0},
      {"*2", CALC_NO_LEADING_OPERAND, 0},
      {"+", CALC_NO_LEADING_OPERAND, 0},
      {"+-3", CALC_NO_LEADING_OPERAND, 0},
      {"0^-1", CALC_OPERAND_EXPECTED, 0},
      {"0^(0-1)", CALC_OK, 0},
      {"(1+2", CALC_UNCLOSED_GROUP, 0},
      {"((1)", CALC_UNCLOSED_GROUP, 0},
      {"(1))", CALC_UNKNOWN_WORD, 0},  // a stray ")" starts no token
      {"2(3)", CALC_OPERATOR_EXPECTED, 0},
      {"2 3", CALC_OK, 23},  // spaces are removed first
      // Numbers are read prefix by prefix; "2E" does not convert, so exponents are never part of a number.
      {"2.5*2", CALC_OK, 5},
      {"7.", CALC_OK, 7},
      {"2E3", CALC_UNKNOWN_WORD, 0},
      {"1.5.5", CALC_UNKNOWN_WORD, 0},  // 1.5, then "." alone, which converts to nothing
      {".5", CALC_UNKNOWN_WORD, 0},
      {"1,5", CALC_UNKNOWN_WORD, 0},
      {"#", CALC_UNKNOWN_WORD, 0},
      // Names.
      {"pi", CALC_OK, 3.141592653589793},
      {"sin(pi/2)", CALC_OK, 1},
      {"e", CALC_OK, 2.718281828459},
      {"X", CALC_OK, 0},
      {"x", CALC_UNKNOWN_WORD, 0},
      {"foo", CALC_UNKNOWN_WORD, 0},
      {"sin", CALC_NO_BRACKET_AFTER_FUNCTION, 0},
      {"sin 1", CALC_UNKNOWN_WORD, 0},  // the word "sin1"
      {"sin1+1", CALC_UNKNOWN_WORD, 0},
      {"sin+1", CALC_NO_BRACKET_AFTER_FUNCTION, 0},
      {"sin()", CALC_EMPTY_ARGUMENT, 0},
      {"ROOT(3)", CALC_NO_ARGUMENT_SEPARATOR, 0},
      {"ROOT(;3)", CALC_EMPTY_ARGUMENT, 0},
      {"ROOT(3;)", CALC_EMPTY_ARGUMENT, 0},
      {"LOG((2;3);8)", CALC_UNKNOWN_WORD, 0},  // the ";" inside parentheses does not split
      {"sin(1;2)", CALC_UNKNOWN_WORD, 0},
      // Operators.
      {"7/2", CALC_OK, 3.5},
      {"0/0", CALC_OK, 0},
      {"1/0", CALC_DIVISION_BY_ZERO, 0},
      {"1/(1-1)", CALC_DIVISION_BY_ZERO, 0},
      {"2^10", CALC_OK, 1024},
      {"0^0", CALC_OK, 1},
      {"(0-2)^2", CALC_OUTSIDE_DOMAIN, 0},
      {"10^400", CALC_TOO_LARGE, 0},
      {"10^(0-400)", CALC_OK, 0},
      {"EXP(700)*EXP(700)", CALC_ARITHMETIC, 0},
      {"EXP(700)/EXP(0-700)", CALC_ARITHMETIC, 0},
      // One-argument functions.
      {"INT(-2.7)", CALC_OK, -2},
      {"FRAC(-2.75)", CALC_OK, -0.75},
      {"ROUND(2.5)", CALC_OK, 3},
      {"ROUND(-2.7)", CALC_OK, -2},
      {"ABS(-3)", CALC_OK, 3},
      {"SIGN(-3)+SIGN(0)*10", CALC_OK, -1},
      {"SQRT(16)", CALC_OK, 4},
      {"SQRT(-1)", CALC_OUTSIDE_DOMAIN, 0},
      {"SQR(3)", CALC_OK, 9},
      {"SQR(2E)", CALC_OPERATOR_EXPECTED, 0},  // the number 2, then the constant E
      {"EXP(1)", CALC_OK, std::exp(1.0)},
      {"EXP(709)", CALC_TOO_LARGE, 0},
      {"EXP(-709)", CALC_OK, 0},
      {"LN(E)", CALC_OK, std::log(2.718281828459)},
      {"LN(0)", CALC_OUTSIDE_DOMAIN, 0},
      {"COS(0)", CALC_OK, 1},
      {"TG(pi/4)", CALC_OK, 1},
      {"TAN(0)", CALC_OK, 0},
      {"CTG(0)", CALC_DIVISION_BY_ZERO, 0},
      {"CTAN(pi/4)", CALC_OK, 1},
      {"ARCSIN(1)", CALC_OK, 3.141592653589793 / 2},
      {"ARCSIN(-1)", CALC_OK, -3.141592653589793 / 2},
      {"ARCSIN(0.5)", CALC_OK, std::asin(0.5)},
      {"ARCSIN(2)", CALC_OUTSIDE_DOMAIN, 0},
      {"ARCCOS(-1)", CALC_OK, 3.141592653589793},
      {"ARCCOS(1)", CALC_OK, 0},
      {"ARCCOS(0.5)", CALC_OK, std::acos(0.5)},
      {"ARCTG(1)", CALC_OK, std::atan(1.0)},
      {"ARCCTG(1)", CALC_OK, 3.141592653589793 / 2 - std::atan(1.0)},
      {"SH(1)", CALC_OK, std::sinh(1.0)},
      {"CH(1)", CALC_OK, std::cosh(1.0)},
      {"SH(709)", CALC_TOO_LARGE, 0},
      {"TH(1)", CALC_OK, std::tanh(1.0)},
      {"TH(800)", CALC_OK, 1},
      {"CTH(-800)", CALC_OK, -1},
      {"CTH(0)", CALC_TOO_LARGE, 0},
      {"ARSH(1)", CALC_OK, std::asinh(1.0)},
      {"ARCH(2)", CALC_OK, std::acosh(2.0)},
      {"ARCH(0.5)", CALC_OUTSIDE_DOMAIN, 0},
      {"ARTH(0.5)", CALC_OK, std::atanh(0.5)},
      {"ARTH(1)", CALC_OUTSIDE_DOMAIN, 0},
      {"ARCTH(2)", CALC_OK, std::atanh(0.5)},
      {"ARCTH(1)", CALC_TOO_LARGE, 0},
      {"ARCTH(0.5)", CALC_OUTSIDE_DOMAIN, 0},
      // Two-argument functions.
      {"ROOT(3;-8)", CALC_OK, -2},
      {"ROOT(2;9)", CALC_OK, 3},
      {"ROOT(2;0)", CALC_OK, 0},
      {"ROOT(2;-8)", CALC_OUTSIDE_DOMAIN, 0},
      {"ROOT(0;8)", CALC_NOT_WHOLE, 0},
      {"ROOT(2.5;8)", CALC_NOT_WHOLE, 0},
      {"ROOT(3000000000;8)", CALC_WHOLE_TOO_LARGE, 0},
      {"POWER(2;10)", CALC_OK, 1024},
      {"POWER(-2;3)", CALC_OK, -8},
      {"POWER(-2;2)", CALC_OK, 4},
      {"POWER(2;-1)", CALC_OK, 0.5},
      {"POWER(2;0.5)", CALC_NOT_WHOLE, 0},
      {"POWER(0;-1)", CALC_OUTSIDE_DOMAIN, 0},
      {"POWER(0;0)", CALC_OK, 1},
      {"POWER(10;400)", CALC_TOO_LARGE, 0},
      {"POWER(2;3000000000)", CALC_WHOLE_TOO_LARGE, 0},
      {"LOG(2;8)", CALC_OK, 3},
      {"LOG(1;8)", CALC_OUTSIDE_DOMAIN, 0},
      {"LOG(2;0)", CALC_OUTSIDE_DOMAIN, 0},
      {"LOG(2;POWER(2;(3+1)))", CALC_OK, 4},
      // The first error stops the evaluation.
      {"1/0+SQRT(-1)", CALC_DIVISION_BY_ZERO, 0},
      {"SQRT(-1)+1/0", CALC_OUTSIDE_DOMAIN, 0},
  });
}

// The operators descend the right edge past lower ranks only, which is not the usual precedence.
TEST(CalcEngine, OperatorTreeRule) {
  TCalcEngine engine;
  // For "1-2/4*2", the "/" outranks the "-" and takes its right operand 2. The "*" then passes the
  // "-" but not the higher "/", so it takes 2/4 as its left side: 1-((2/4)*2) = 0. The grouping
  // shows in rows whose value depends on it, such as "2^3^2", which is 64 here and would be 512
  // grouped to the right.
  ExpectCases(engine, {
      {"2^3^2", CALC_OK, 64},        // (2^3)^2
      {"8/4/2", CALC_OK, 1},         // (8/4)/2
      {"2-3+4", CALC_OK, 3},         // (2-3)+4
      {"2+3-4", CALC_OK, 1},         // 2+(3-4)
      {"10-2-3", CALC_OK, 5},        // (10-2)-3
      {"8*4/2", CALC_OK, 16},        // 8*(4/2)
      {"8/4*2", CALC_OK, 4},         // (8/4)*2
      {"2-3*4", CALC_OK, -10},       // 2-(3*4)
      {"2*3-4", CALC_OK, 2},         // (2*3)-4
      {"1+2*3^2", CALC_OK, 19},      // 1+(2*(3^2))
      {"2^2*3", CALC_OK, 12},        // (2^2)*3
      {"1-2/4*2", CALC_OK, 0},       // 1-((2/4)*2)
      {"12/2-1", CALC_OK, 5},        // (12/2)-1
      {"1-6/2^1", CALC_OK, -2},      // 1-(6/(2^1))
  });
}

TEST(CalcEngine, Variables) {
  TCalcEngine engine;
  // The expression is evaluated when it is set, and the variable holds the number 6.
  EXPECT_EQ(engine.SetVariable("t", "2*3"), CALC_OK);
  EXPECT_EQ(engine.Evaluate("t+1"), 7);
  double value = 0;
  // Only "t" exists, and the lookup of variables does not ignore case.
  EXPECT_EQ(engine.TryEvaluate("T", value), CALC_UNKNOWN_WORD);
  // The right side still sees the old value, so t becomes 6*2 = 12 and does not refer to itself.
  EXPECT_EQ(engine.SetVariable("t", "t*2"), CALC_OK) << "an existing variable is replaced";
  EXPECT_EQ(engine.Evaluate("t"), 12);
  // X is there from the start but can be set like any other variable.
  EXPECT_EQ(engine.SetVariable("X", "0.25"), CALC_OK);
  EXPECT_EQ(engine.Evaluate("X*4"), 1);

  // Reserved words are refused in any case, as "pi" and "Power" show. A name must be a letter
  // followed by letters and digits, and spaces are not removed from it as they are from a formula.
  // The rows named "ok" pass the name check, so the code of their expression comes back.
  struct NameCase {
    const char* name;
    const char* expression;
    int32_t code;
  } cases[] = {
      {"SIN", "1", CALC_RESERVED_NAME},      {"pi", "1", CALC_RESERVED_NAME},
      {"E", "1", CALC_RESERVED_NAME},        {"Power", "1", CALC_RESERVED_NAME},
      {"a b", "1", CALC_BAD_NAME},           {" a", "1", CALC_BAD_NAME},
      {"1a", "1", CALC_BAD_NAME},            {"a_b", "1", CALC_BAD_NAME},
      {"", "1", CALC_BAD_NAME},              {"ok", "1/0", CALC_DIVISION_BY_ZERO},
      {"ok", "EXP(700)*EXP(700)", CALC_ARITHMETIC},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(engine.SetVariable(c.name, c.expression), c.code) << "name '" << c.name << "'";
    // SetVariable reports through LastError just as an evaluation does.
    EXPECT_EQ(engine.LastError(), c.code);
  }
  EXPECT_EQ(engine.TryEvaluate("ok", value), CALC_UNKNOWN_WORD) << "a failed SetVariable stores nothing";

  // Names are kept with 32 characters at most.
  std::string longName(40, 'q');
  // The 40 characters are accepted and cut to 32, so the shorter name below finds the same
  // variable.
  EXPECT_EQ(engine.SetVariable(longName, "5"), CALC_OK);
  EXPECT_EQ(engine.Evaluate(std::string(32, 'q')), 5);
}

TEST(CalcEngine, FiftyOneSlots) {
  TCalcEngine engine;  // slot 0 is X
  // Fills slots 1 to 50. ASSERT stops at the first failure, since the checks that follow mean
  // nothing unless the table is full.
  for (int i = 1; i < 51; ++i)
    ASSERT_EQ(engine.SetVariable("v" + std::to_string(i), std::to_string(i)), CALC_OK) << i;
  EXPECT_EQ(engine.SetVariable("v51", "1"), CALC_NO_FREE_SLOT);
  EXPECT_EQ(engine.SetVariable("v50", "7"), CALC_OK) << "replacing needs no free slot";
  // 1 + 7 + 0: the new value of v50 counts, and X has not been touched.
  EXPECT_EQ(engine.Evaluate("v1+v50+X"), 8);
}

// Formulas from a damaged or hostile skin end in an error code or a value, never a crash or a hang.
TEST(CalcEngine, HostileFormulas) {
  TCalcEngine engine;
  // 127 + 1 + 127 makes 255 characters, exactly the length that is read, so this is the deepest
  // nesting that can still close.
  std::string deep(127, '(');
  deep += "1";
  deep += std::string(127, ')');
  EXPECT_EQ(engine.Evaluate(deep), 1);
  double value = 0;
  // Cut to 255 characters, all of them opening parentheses, so the group never closes.
  EXPECT_EQ(engine.TryEvaluate(std::string(100000, '('), value), CALC_UNCLOSED_GROUP);

  // Only the first 255 characters count: the text is cut before it is read.
  std::string longSum = "1";
  while (longSum.size() < 1000) longSum += "+1";
  // One digit and 127 pairs of "+1" make 255 characters, so the cut falls after a digit. After a
  // "+" the result would be CALC_OPERAND_EXPECTED.
  EXPECT_EQ(engine.TryEvaluate(longSum, value), CALC_OK);
  EXPECT_EQ(value, 128);  // "1+1+...+1" cut to 255 characters holds 128 ones

  // 50 times "sin(", a "0" and 50 closing parentheses come to 251 characters, so nothing is cut
  // off.
  std::string sines;
  for (int i = 0; i < 50; ++i) sines += "sin(";
  sines += "0" + std::string(50, ')');
  EXPECT_EQ(engine.TryEvaluate(sines, value), CALC_OK);

  // About 1e255, which a double can still hold.
  EXPECT_EQ(engine.TryEvaluate(std::string(255, '9'), value), CALC_OK);
  // The argument, about 1e200, is a valid number, but its square, about 1e400, is beyond a double.
  EXPECT_EQ(engine.TryEvaluate("SQR(" + std::string(200, '9') + ")", value), CALC_TOO_LARGE);
  // The explicit length 4 keeps the zero byte in the text. The parser reads 1 and then meets a
  // byte that starts no token.
  EXPECT_EQ(engine.TryEvaluate(std::string("1\0+1", 4), value), CALC_UNKNOWN_WORD);
  // The argument is "((;))", whose ";" lies two levels deep and does not split. The ";" at the end
  // is never reached.
  EXPECT_EQ(engine.TryEvaluate("ROOT(((;)));", value), CALC_NO_ARGUMENT_SEPARATOR);
  EXPECT_EQ(engine.TryEvaluate(")(", value), CALC_UNKNOWN_WORD);
  // Bytes above 0x7F match no letter or digit range, whether char is signed or not.
  EXPECT_EQ(engine.TryEvaluate("\xff\xfe", value), CALC_UNKNOWN_WORD);
}

}  // namespace
}  // namespace ui
