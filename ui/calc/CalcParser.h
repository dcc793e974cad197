#pragma once
// The evaluator's parser: tokens, and the tree of one formula with its groups replaced by their own trees.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ui/calc/CalcEngine.h"

namespace ui {

struct CalcNode {
  enum Kind : uint8_t { Number = 0, Variable = 1, Operator = 3, Function1 = 4, Function2 = 5, Group = 7 };
  Kind kind = Number;
  uint8_t index = 0;  // operator rank, function index or variable slot
  double value = 0;   // Number
  std::string text;   // Group: the text inside the parentheses
  std::unique_ptr<CalcNode> left, right;
};

// The 29 one-argument functions, in the order their index selects, and the two-argument ones.
enum CalcFunction1 : uint8_t {
  FN_INT, FN_FRAC, FN_ROUND, FN_ABS, FN_SIGN, FN_SQRT, FN_SQR, FN_EXP, FN_LN, FN_SIN, FN_COS, FN_TG, FN_CTG, FN_TAN,
  FN_CTAN, FN_ARCSIN, FN_ARCCOS, FN_ARCTG, FN_ARCCTG, FN_ARCTAN, FN_ARCCTAN, FN_SH, FN_CH, FN_TH, FN_CTH, FN_ARSH,
  FN_ARCH, FN_ARTH, FN_ARCTH, FN1_COUNT
};
enum CalcFunction2 : uint8_t { FN_ROOT, FN_POWER, FN_LOG, FN2_COUNT };
enum CalcOperator : uint8_t { OP_ADD = 0, OP_SUB = 1, OP_MUL = 2, OP_DIV = 3, OP_POW = 4 };

// What a word names apart from variables: a function (index), a two-argument function or a constant.
enum class CalcWordKind { None, Function1, Function2, Constant };
CalcWordKind ClassifyWord(std::string_view Word, uint8_t& Index, double& Value);
// The length of the identifier at the start of Text (a letter, then letters and digits); 0 when none.
size_t IdentifierLength(std::string_view Text);

class CalcParser {
 public:
  explicit CalcParser(const TCalcEngine& Engine) : engine_(Engine) {}
  // Builds the tree of Text (prepared first: spaces removed, empty = "0", a leading sign handled), groups
  // replaced by their trees. A code other than CALC_OK leaves Root empty.
  int32_t Build(std::string Text, std::unique_ptr<CalcNode>& Root);

 private:
  struct Token {
    enum Type { End, Operator, Number, Variable, Function1, Function2, Group } type = End;
    uint8_t index = 0;
    double value = 0;
    std::string text;
  };

  int32_t ReadToken(const std::string& Text, size_t& Pos, Token& Out) const;
  int32_t ReadOperand(const std::string& Text, size_t& Pos, std::unique_ptr<CalcNode>& Out) const;
  int32_t ExpandGroups(std::unique_ptr<CalcNode>& Node);

  const TCalcEngine& engine_;
};

}  // namespace ui
