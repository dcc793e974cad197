#pragma once
// TCalcEngine: evaluates arithmetic formulas written as text, as skins use them for scroll-bar curves and
// positions. Numbers, the constants PI and E, named variables, the operators + - * / ^, parentheses and a fixed
// set of one- and two-argument functions. Every outcome is a numeric error code; nothing throws.
//
// Formulas are short texts: only the first 255 characters count. Operators do not follow the usual precedence:
// a new operator descends the right edge of the tree past operators of lower rank (+ 0, - 1, * 2, / 3, ^ 4), so
// a-b+c is (a-b)+c, a+b-c is a+(b-c), a*b/c is a*(b/c), a^b^c is (a^b)^c. Only the first character of a
// (sub)expression may be a sign: -2^2 is -(2^2), 2*-3 is an error.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/threads/BaseClasses.h"

namespace ui {

// Result codes of the evaluator.
enum CalcErrorCode : int32_t {
  CALC_OK = 0,
  CALC_UNCLOSED_GROUP = 1,           // a "(" without its ")"
  CALC_OPERATOR_EXPECTED = 2,
  CALC_NO_LEADING_OPERAND = 3,       // a (sub)expression does not start with an operand
  CALC_OPERAND_EXPECTED = 4,         // after an operator or at the end
  CALC_NO_ARGUMENT_SEPARATOR = 5,    // a two-argument function without ";"
  CALC_UNKNOWN_WORD = 6,             // or a character that starts no token
  CALC_NO_BRACKET_AFTER_FUNCTION = 7,
  CALC_EMPTY_ARGUMENT = 8,
  CALC_TOO_LARGE = 11,
  CALC_DIVISION_BY_ZERO = 12,
  CALC_OUTSIDE_DOMAIN = 13,
  CALC_NOT_WHOLE = 14,               // ROOT/POWER whole argument is not whole (or the ROOT degree is <= 0)
  CALC_WHOLE_TOO_LARGE = 15,         // ROOT/POWER whole argument beyond +-2147483646
  CALC_RESERVED_NAME = 21,           // SetVariable on a function or constant name
  CALC_BAD_NAME = 25,                // SetVariable name is not one identifier
  CALC_NO_FREE_SLOT = 26,
  CALC_ARITHMETIC = 27,              // a value that is no longer a finite number
  CALC_OUT_OF_MEMORY = 255,
};

struct CalcNode;

class TCalcEngine : public base::tCObject {
 public:
  static constexpr size_t kMaxText = 255;
  static constexpr size_t kVariableSlots = 51;
  static constexpr size_t kMaxNameLength = 32;
  static constexpr double kPI = 3.141592653589793;
  static constexpr double kE = 2.718281828459;

  // Slot 0 holds X = 0; the other slots are free.
  TCalcEngine();
  ~TCalcEngine() override;

  // The value, or 0 on any error.
  double Evaluate(std::string_view Expression);
  // The code; Value is 0 whenever the code is not 0. Also left in LastError.
  int32_t TryEvaluate(std::string_view Expression, double& Value);
  // Evaluates Expression and stores it under Name: an existing variable (names are case-sensitive) is replaced,
  // a new name takes the first free slot (stored with at most 32 characters). Also left in LastError.
  int32_t SetVariable(std::string_view Name, std::string_view Expression);
  // The code of the last operation; -1 while one is running.
  int32_t LastError() const { return lastError_; }

 private:
  struct Variable {
    std::string name;  // "\0" marks a free slot, which no identifier matches
    double value = 0;
  };
  friend class CalcParser;

  int32_t Compute(std::string_view Expression, double& Value);
  double Eval(const CalcNode& Node, int32_t& Error) const;
  // The slot of an exact (case-sensitive) name; -1 when none.
  int FindVariable(std::string_view Name) const;

  std::array<Variable, kVariableSlots> variables_;
  int32_t lastError_ = 0;
};

}  // namespace ui
