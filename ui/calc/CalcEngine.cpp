/*
 * Turns formula text into a number in two stages: Compute has CalcParser build a tree of CalcNode,
 * and Eval then walks that tree from the leaves up, handing each operation to Operate, Function1
 * or Function2. An error code travels by reference through the walk; the first failure stays in it
 * and stops the remaining evaluation. SetVariable runs its expression through the same path before
 * storing the result in variables_, where later evaluations read it by slot index. Both public
 * routes leave their final code in lastError_.
 */
#include "ui/calc/CalcEngine.h"

#include <cmath>
#include <new>

#include "ui/calc/CalcParser.h"

namespace ui {
namespace {

constexpr double kHalfPI = TCalcEngine::kPI / 2;
// e^708 is about 3e307, still below the largest double (about 1.8e308), and its reciprocal is
// still above zero, so exp(x) and 1/exp(x) both stay finite within +-708.
constexpr double kExpLimit = 708;
// The square of 1e154 is 1e308, which still fits a double.
constexpr double kSquareLimit = 1e154;
constexpr double kWholeLimit = 2147483646;

// A value that rounding to the nearest integer gives back unchanged.
bool IsWhole(double x) { return std::nearbyint(x) == x; }
// fmod keeps the sign of its first operand, so -3 gives -1; comparing with 0 rather than 1 makes
// negative odd numbers count too.
bool IsOdd(double whole) { return std::fmod(whole, 2) != 0; }

// Sets Error when it is still clear; the value of a failed node is 0.
double Fail(int32_t& Error, int32_t Code) {
  // The first code wins: a later failure cannot hide the original cause.
  if (Error == CALC_OK) Error = Code;
  return 0;
}

double Function1(uint8_t Index, double x, int32_t& Error) {
  switch (Index) {
    case FN_INT: return std::trunc(x);
    case FN_FRAC: return x - std::trunc(x);
    case FN_ROUND: return std::trunc(x + 0.5);
    case FN_ABS: return std::fabs(x);
    case FN_SIGN: return x > 0 ? 1 : x < 0 ? -1 : 0;
    case FN_SQRT: return x < 0 ? Fail(Error, CALC_OUTSIDE_DOMAIN) : std::sqrt(x);
    case FN_SQR: return x > kSquareLimit ? Fail(Error, CALC_TOO_LARGE) : x * x;
    case FN_EXP:
      if (x > kExpLimit) return Fail(Error, CALC_TOO_LARGE);
      return x < -kExpLimit ? 0 : std::exp(x);
    case FN_LN: return x <= 0 ? Fail(Error, CALC_OUTSIDE_DOMAIN) : std::log(x);
    case FN_SIN: return std::sin(x);
    case FN_COS: return std::cos(x);
    case FN_TG:
    case FN_TAN: {
      double c = std::cos(x);
      return c == 0 ? Fail(Error, CALC_DIVISION_BY_ZERO) : std::sin(x) / c;
    }
    case FN_CTG:
    case FN_CTAN: {
      double s = std::sin(x);
      return s == 0 ? Fail(Error, CALC_DIVISION_BY_ZERO) : std::cos(x) / s;
    }
    case FN_ARCSIN: {
      if (std::fabs(x) > 1) return Fail(Error, CALC_OUTSIDE_DOMAIN);
      // Arcsine by way of the arctangent of x / sqrt(1 - x*x). For x = 0.5, s is 0.866, x / s is
      // 0.577 and the result 0.5236. At x = +-1 the root is 0, so those ends are returned directly
      // instead of dividing.
      double s = std::sqrt(1 - x * x);
      if (s == 0) return x <= 0 ? -kHalfPI : kHalfPI;
      return std::atan(x / s);
    }
    case FN_ARCCOS: {
      if (std::fabs(x) > 1) return Fail(Error, CALC_OUTSIDE_DOMAIN);
      double s = std::sqrt(1 - x * x);
      if (s == 0) return x <= 0 ? TCalcEngine::kPI : 0;
      return kHalfPI - std::atan(x / s);
    }
    case FN_ARCTG:
    case FN_ARCTAN: return std::atan(x);
    case FN_ARCCTG:
    // Subtracting from half pi keeps the result between 0 and pi: x = -1 gives 3/4 pi, not -1/4
    // pi.
    case FN_ARCCTAN: return kHalfPI - std::atan(x);
    case FN_SH:
    case FN_CH: {
      if (std::fabs(x) > kExpLimit) return Fail(Error, CALC_TOO_LARGE);
      double t = std::exp(x);
      return Index == FN_SH ? (t - 1 / t) / 2 : (t + 1 / t) / 2;
    }
    case FN_TH:
    case FN_CTH: {
      // This far out both functions equal +-1 to double precision, so the limit is returned as the
      // answer and not reported as an error.
      if (x > kExpLimit) return 1;
      if (x < -kExpLimit) return -1;
      double t = std::exp(x);
      if (Index == FN_TH) return (t - 1 / t) / (t + 1 / t);
      // t equals 1 / t only when t is 1, at x = 0 or so near it that exp rounds to 1; there the
      // divisor would be zero.
      return t == 1 / t ? Fail(Error, CALC_TOO_LARGE) : (t + 1 / t) / (t - 1 / t);
    }
    case FN_ARSH: return x > kSquareLimit ? Fail(Error, CALC_TOO_LARGE) : std::log(x + std::sqrt(x * x + 1));
    case FN_ARCH:
      if (x > kSquareLimit) return Fail(Error, CALC_TOO_LARGE);
      return x < 1 ? Fail(Error, CALC_OUTSIDE_DOMAIN) : std::log(x + std::sqrt(x * x - 1));
    case FN_ARTH: return std::fabs(x) >= 1 ? Fail(Error, CALC_OUTSIDE_DOMAIN) : std::log((1 + x) / (1 - x)) / 2;
    case FN_ARCTH:
      if (std::fabs(x) < 1) return Fail(Error, CALC_OUTSIDE_DOMAIN);
      if (std::fabs(x) == 1) return Fail(Error, CALC_TOO_LARGE);
      return std::log((x + 1) / (x - 1)) / 2;
    default: return Fail(Error, CALC_UNKNOWN_WORD);
  }
}

// ROOT(n; x) and POWER(x; n): the checks of the whole argument.
int32_t CheckWhole(double n) {
  // Size is tested before wholeness, so 3000000000.5 reports CALC_WHOLE_TOO_LARGE, not
  // CALC_NOT_WHOLE.
  if (std::fabs(n) > kWholeLimit) return CALC_WHOLE_TOO_LARGE;
  if (!IsWhole(n)) return CALC_NOT_WHOLE;
  return CALC_OK;
}

double Function2(uint8_t Index, double a, double b, int32_t& Error) {
  switch (Index) {
    case FN_ROOT: {  // a = degree, b = radicand
      if (int32_t code = CheckWhole(a)) return Fail(Error, code);
      if (a <= 0) return Fail(Error, CALC_NOT_WHOLE);
      // Must come before the logarithm below, which has no finite value at 0.
      if (b == 0) return 0;
      // A negative radicand has a real root only for an odd degree. ROOT(3; -8) takes ln 8 / 3 =
      // 0.693, whose exponential is 2, and puts the sign back: -2.
      if (b < 0 && !IsOdd(a)) return Fail(Error, CALC_OUTSIDE_DOMAIN);
      double t = std::log(std::fabs(b)) / a;
      if (t > kExpLimit) return Fail(Error, CALC_TOO_LARGE);
      return b > 0 ? std::exp(t) : -std::exp(t);
    }
    case FN_POWER: {  // a = base, b = exponent
      if (int32_t code = CheckWhole(b)) return Fail(Error, code);
      if (a == 0) {
        if (b < 0) return Fail(Error, CALC_OUTSIDE_DOMAIN);
        return b == 0 ? 1 : 0;
      }
      // The power is computed on the absolute value, and the sign is restored afterwards for odd
      // exponents: POWER(-2; 3) gives t = 2.079, r = 8 and the result -8, while an exponent of 2
      // gives 4.
      double t = b * std::log(std::fabs(a));
      if (t > kExpLimit) return Fail(Error, CALC_TOO_LARGE);
      if (t < -kExpLimit) return 0;
      double r = std::exp(t);
      return a < 0 && IsOdd(b) ? -r : r;
    }
    case FN_LOG:  // a = base
      // Base 1 is excluded because its logarithm is 0 and would be the divisor.
      if (a <= 0 || b <= 0 || a == 1) return Fail(Error, CALC_OUTSIDE_DOMAIN);
      return std::log(b) / std::log(a);
    default: return Fail(Error, CALC_UNKNOWN_WORD);
  }
}

double Operate(uint8_t Rank, double x, double y, int32_t& Error) {
  switch (Rank) {
    case OP_ADD: return x + y;
    case OP_SUB: return x - y;
    case OP_MUL: return x * y;
    case OP_DIV:
      // The dividend is tested first, so 0/0 yields 0 and only a nonzero dividend over zero is an
      // error.
      if (x == 0) return 0;
      return y == 0 ? Fail(Error, CALC_DIVISION_BY_ZERO) : x / y;
    case OP_POW:
      // The exponent may be fractional here, so a negative base is refused even for whole
      // exponents: (-2)^2 fails, whereas POWER(-2; 2) gives 4.
      if (x < 0) return Fail(Error, CALC_OUTSIDE_DOMAIN);
      if (x == 0) return y == 0 ? 1 : 0;
      {
        double t = y * std::log(x);
        if (t > kExpLimit) return Fail(Error, CALC_TOO_LARGE);
        return t < -kExpLimit ? 0 : std::exp(t);
      }
    default: return Fail(Error, CALC_UNKNOWN_WORD);
  }
}

}  // namespace

TCalcEngine::TCalcEngine() {
  // The length is given explicitly because a plain "\0" literal would convert to an empty string,
  // which the free-slot test in SetVariable does not recognise.
  for (Variable& v : variables_) v.name = std::string(1, '\0');
  variables_[0].name.assign(1, 'X');
}

TCalcEngine::~TCalcEngine() = default;

double TCalcEngine::Evaluate(std::string_view Expression) {
  double value = 0;
  TryEvaluate(Expression, value);
  return value;
}

int32_t TCalcEngine::TryEvaluate(std::string_view Expression, double& Value) {
  lastError_ = Compute(Expression, Value);
  return lastError_;
}

int32_t TCalcEngine::Compute(std::string_view Expression, double& Value) {
  Value = 0;
  lastError_ = -1;
  try {
    std::unique_ptr<CalcNode> root;
    CalcParser parser(*this);
    // Longer text is cut, not rejected: the first 255 characters are evaluated as if they were the
    // whole formula.
    if (int32_t code = parser.Build(std::string(Expression.substr(0, kMaxText)), root)) return code;
    int32_t error = CALC_OK;
    double value = Eval(*root, error);
    if (error != CALC_OK) return error;
    // Written only after complete success, so every failing path leaves the 0 set at the start.
    Value = value;
    return CALC_OK;
  } catch (const std::bad_alloc&) {
    return CALC_OUT_OF_MEMORY;
  }
}

double TCalcEngine::Eval(const CalcNode& Node, int32_t& Error) const {
  double result = 0;
  switch (Node.kind) {
    case CalcNode::Number: result = Node.value; break;
    case CalcNode::Variable: result = variables_[Node.index].value; break;
    case CalcNode::Operator: {
      double x = Eval(*Node.left, Error);
      // The left operand is finished first, so when both sides would fail the caller gets the left
      // one's code.
      if (Error != CALC_OK) return 0;
      double y = Eval(*Node.right, Error);
      if (Error != CALC_OK) return 0;
      result = Operate(Node.index, x, y, Error);
      break;
    }
    case CalcNode::Function1: {
      double x = Eval(*Node.left, Error);
      if (Error != CALC_OK) return 0;
      result = Function1(Node.index, x, Error);
      break;
    }
    case CalcNode::Function2: {
      double a = Eval(*Node.left, Error);
      if (Error != CALC_OK) return 0;
      double b = Eval(*Node.right, Error);
      if (Error != CALC_OK) return 0;
      result = Function2(Node.index, a, b, Error);
      break;
    }
    case CalcNode::Group: return Fail(Error, CALC_OPERAND_EXPECTED);  // never left after building
  }
  // A failed operation keeps its specific code; the finite check below catches the rest, such as
  // 1e300 * 1e300 from Operate, which tests no range for products.
  if (Error != CALC_OK) return 0;
  // What the processor would have trapped: an overflow or an invalid operation.
  if (!std::isfinite(result)) return Fail(Error, CALC_ARITHMETIC);
  return result;
}

int TCalcEngine::FindVariable(std::string_view Name) const {
  for (size_t i = 0; i < variables_.size(); ++i)
    if (variables_[i].name == Name) return static_cast<int>(i);
  return -1;
}

int32_t TCalcEngine::SetVariable(std::string_view Name, std::string_view Expression) {
  // Compute leaves lastError_ at -1, so every exit after it has to pass through here to record the
  // final code.
  auto finish = [this](int32_t code) { return lastError_ = code; };
  lastError_ = CALC_OK;
  Name = Name.substr(0, kMaxText);
  // An empty name is no identifier either: it would take a slot that no formula can ever name.
  if (Name.empty() || IdentifierLength(Name) != Name.size()) return finish(CALC_BAD_NAME);
  double value = 0;
  // Evaluated before anything is stored, so a failing expression leaves the variable untouched,
  // and the expression can use the old value: setting X to X+1 while X is 0 stores 1.
  if (int32_t code = Compute(Expression, value)) return finish(code);
  uint8_t index = 0;
  double constant = 0;
  if (ClassifyWord(Name, index, constant) != CalcWordKind::None) return finish(CALC_RESERVED_NAME);
  if (int slot = FindVariable(Name); slot >= 0) {
    variables_[static_cast<size_t>(slot)].value = value;
    return finish(CALC_OK);
  }
  for (Variable& v : variables_) {
    if (v.name.size() == 1 && v.name[0] == '\0') {
      v.name = std::string(Name.substr(0, kMaxNameLength));
      v.value = value;
      return finish(CALC_OK);
    }
  }
  // Only a new name can end here; existing variables were handled above and can still be replaced
  // when all slots are taken.
  return finish(CALC_NO_FREE_SLOT);
}

}  // namespace ui
