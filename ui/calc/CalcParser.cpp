/*
 * Turns the text of a formula into a tree of CalcNode objects, one level of parentheses at a time.
 * Build prepares the text, then alternates operands and operators, hanging each new operator in
 * the tree by its rank. Text inside parentheses and function arguments is first carried along
 * unread in Group nodes. When the level is complete, ExpandGroups hands each Group's text back to
 * Build and puts the resulting tree in its place. The first code other than CALC_OK ends the work
 * and is passed up through every level.
 */
#include "ui/calc/CalcParser.h"

#include <charconv>
#include <optional>
#include <system_error>

namespace ui {
namespace {

// A name's position is the index that ClassifyWord returns, so the order must match CalcFunction1.
// A missing entry would be a null pointer, from which no string_view can be made.
constexpr const char* kFunction1Names[FN1_COUNT] = {
    "INT", "FRAC", "ROUND", "ABS", "SIGN", "SQRT", "SQR", "EXP", "LN", "SIN", "COS", "TG", "CTG", "TAN", "CTAN",
    "ARCSIN", "ARCCOS", "ARCTG", "ARCCTG", "ARCTAN", "ARCCTAN", "SH", "CH", "TH", "CTH", "ARSH", "ARCH", "ARTH",
    "ARCTH"};
constexpr const char* kFunction2Names[FN2_COUNT] = {"ROOT", "POWER", "LOG"};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// The value of a whole number text: an optional sign, digits with at most one "." (at least one digit), and an
// optional exponent of "E" or "e", an optional sign and digits. The decimal separator is "." whatever the
// locale. Nothing when the text is not such a number in full, or when it is beyond the range of a double.
std::optional<double> ConvertNumber(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  // from_chars accepts no leading "+", so either sign is stepped over here and the minus is
  // applied to the result at the end.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  size_t mantissaStart = i, digits = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    if (IsDigit(text[i])) {
      ++digits;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  // Turns away "", "+", "." and ",", none of which holds a digit.
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < text.size() && IsDigit(text[i])) ++i, ++expDigits;
    if (expDigits == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  double value = 0;
  const char* first = text.data() + mantissaStart;
  const char* last = text.data() + text.size();
  // The general format makes the exponent optional. A value outside the range of a double comes
  // back as an error, not as infinity.
  auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
  if (error != std::errc() || end != last) return std::nullopt;
  return negative ? -value : value;
}

// A "," is let in here but ConvertNumber refuses it, so "1,5" reads as 1 and then stops at the
// comma.
bool IsNumberStart(char c) { return IsDigit(c) || c == '+' || c == ',' || c == '-' || c == '.'; }
bool IsNumberPart(char c) { return IsDigit(c) || c == ',' || c == '.' || c == 'E' || c == 'e'; }

// Spaces go; an empty text is "0"; a leading "+" goes, or a leading "-" gets a "0" before it.
void Prepare(std::string& text) {
  // Removing spaces joins what they separated: "2 3" becomes 23 and "sin 1" the single word
  // "sin1". Other white space stays.
  std::erase(text, ' ');
  if (text.empty()) text.assign(1, '0');
  if (text[0] == '+') {
    text.erase(0, 1);
  } else if (text[0] == '-') {
    // The minus becomes an ordinary subtraction with its own rank, so "-2^2" is read as "0-2^2"
    // and gives -4.
    text.insert(0, 1, '0');
  }
}

std::unique_ptr<CalcNode> GroupNode(std::string text) {
  auto node = std::make_unique<CalcNode>();
  node->kind = CalcNode::Group;
  node->text = std::move(text);
  return node;
}

}  // namespace

// Index is written for functions and Value for constants; otherwise both keep what the caller put
// there. Case is ignored, so "sin" and "SIN" are the same function.
CalcWordKind ClassifyWord(std::string_view Word, uint8_t& Index, double& Value) {
  for (uint8_t i = 0; i < FN1_COUNT; ++i) {
    if (SameIgnoringCase(Word, kFunction1Names[i])) {
      Index = i;
      return CalcWordKind::Function1;
    }
  }
  for (uint8_t i = 0; i < FN2_COUNT; ++i) {
    if (SameIgnoringCase(Word, kFunction2Names[i])) {
      Index = i;
      return CalcWordKind::Function2;
    }
  }
  if (SameIgnoringCase(Word, "PI")) {
    Value = TCalcEngine::kPI;
    return CalcWordKind::Constant;
  }
  if (SameIgnoringCase(Word, "E")) {
    Value = TCalcEngine::kE;
    return CalcWordKind::Constant;
  }
  return CalcWordKind::None;
}

size_t IdentifierLength(std::string_view Text) {
  if (Text.empty() || !IsLetter(Text[0])) return 0;
  size_t n = 1;
  while (n < Text.size() && (IsLetter(Text[n]) || IsDigit(Text[n]))) ++n;
  return n;
}

// Pos moves only when a token is read; on an error it stays at the character that failed. The
// order of the tests matters: operators come before numbers, so a sign is never taken as part of a
// number.
int32_t CalcParser::ReadToken(const std::string& Text, size_t& Pos, Token& Out) const {
  Out = Token{};
  if (Pos >= Text.size()) return CALC_OK;  // Token::End
  const char c = Text[Pos];
  static constexpr std::string_view kOperators = "+-*/^";
  if (size_t rank = kOperators.find(c); rank != std::string_view::npos) {
    Out.type = Token::Operator;
    // The position in kOperators is both the CalcOperator value and the rank Build compares, so
    // reordering that string would change how formulas group.
    Out.index = static_cast<uint8_t>(rank);
    ++Pos;
    return CALC_OK;
  }
  if (IsNumberStart(c)) {
    // The longest prefix that still converts, growing one character at a time.
    size_t length = 0;
    double value = 0;
    // For "2E3", "2" converts and "2E" does not, so the token is 2 and the next one starts at
    // "E3".
    for (size_t i = 1; Pos + i <= Text.size(); ++i) {
      if (i > 1 && !IsNumberPart(Text[Pos + i - 1])) break;
      std::optional<double> converted = ConvertNumber(std::string_view(Text).substr(Pos, i));
      if (!converted) break;
      length = i;
      value = *converted;
    }
    // A text such as ".5" fails at its first character and leaves length 0; it then matches
    // nothing below and ends as CALC_UNKNOWN_WORD.
    if (length > 0) {
      Out.type = Token::Number;
      Out.value = value;
      Pos += length;
      return CALC_OK;
    }
  }
  if (size_t length = IdentifierLength(std::string_view(Text).substr(Pos)); length > 0) {
    std::string_view word = std::string_view(Text).substr(Pos, length);
    uint8_t index = 0;
    double value = 0;
    const CalcWordKind kind = ClassifyWord(word, index, value);
    switch (kind) {
      case CalcWordKind::Function1:
      case CalcWordKind::Function2: {
        bool two = kind == CalcWordKind::Function2;
        // The parenthesis is checked but not consumed, so that the next ReadToken returns the
        // whole argument as a Group.
        if (Pos + length >= Text.size() || Text[Pos + length] != '(') return CALC_NO_BRACKET_AFTER_FUNCTION;
        Out.type = two ? Token::Function2 : Token::Function1;
        Out.index = index;
        Pos += length;
        return CALC_OK;
      }
      case CalcWordKind::Constant:
        Out.type = Token::Number;
        Out.value = value;
        Pos += length;
        return CALC_OK;
      case CalcWordKind::None: {
        int slot = engine_.FindVariable(word);
        if (slot < 0) return CALC_UNKNOWN_WORD;
        Out.type = Token::Variable;
        Out.index = static_cast<uint8_t>(slot);
        Pos += length;
        return CALC_OK;
      }
    }
  }
  if (c == '(') {
    int depth = 0;
    size_t i = Pos;
    for (; i < Text.size(); ++i) {
      if (Text[i] == '(') ++depth;
      if (Text[i] == ')' && --depth == 0) break;
    }
    // Depth is above zero only when the loop ran off the end. For "(1+2)*3" it stops at i = 4, the
    // text is "1+2" and Pos becomes 5.
    if (depth > 0) return CALC_UNCLOSED_GROUP;
    Out.type = Token::Group;
    Out.text = Text.substr(Pos + 1, i - Pos - 1);
    Pos = i + 1;
    return CALC_OK;
  }
  return CALC_UNKNOWN_WORD;
}

int32_t CalcParser::ReadOperand(const std::string& Text, size_t& Pos, std::unique_ptr<CalcNode>& Out) const {
  Token token;
  if (int32_t code = ReadToken(Text, Pos, token)) return code;
  auto node = std::make_unique<CalcNode>();
  node->index = token.index;
  switch (token.type) {
    case Token::End:
    case Token::Operator:
      return CALC_OPERAND_EXPECTED;
    case Token::Number:
      node->kind = CalcNode::Number;
      node->value = token.value;
      break;
    case Token::Variable:
      node->kind = CalcNode::Variable;
      break;
    case Token::Group:
      node->kind = CalcNode::Group;
      node->text = std::move(token.text);
      break;
    case Token::Function1: {
      node->kind = CalcNode::Function1;
      Token argument;
      if (int32_t code = ReadToken(Text, Pos, argument)) return code;
      // An empty argument is refused here because Build would turn it into "0", as it does for a
      // plain "()".
      if (argument.text.empty()) return CALC_EMPTY_ARGUMENT;
      node->left = GroupNode(std::move(argument.text));
      break;
    }
    case Token::Function2: {
      node->kind = CalcNode::Function2;
      Token argument;
      if (int32_t code = ReadToken(Text, Pos, argument)) return code;
      const std::string& inner = argument.text;
      size_t split = std::string::npos;
      int depth = 0;
      // Only a ";" outside inner parentheses splits: "2;POWER(2;3)" divides at position 1. A
      // second one at depth 0 stays in the right part, where it starts no token.
      for (size_t i = 0; i < inner.size() && split == std::string::npos; ++i) {
        if (inner[i] == '(') ++depth;
        else if (inner[i] == ')') --depth;
        else if (inner[i] == ';' && depth == 0) split = i;
      }
      if (split == std::string::npos) return CALC_NO_ARGUMENT_SEPARATOR;
      if (split == 0 || split + 1 == inner.size()) return CALC_EMPTY_ARGUMENT;
      node->left = GroupNode(inner.substr(0, split));
      node->right = GroupNode(inner.substr(split + 1));
      break;
    }
  }
  Out = std::move(node);
  return CALC_OK;
}

int32_t CalcParser::Build(std::string Text, std::unique_ptr<CalcNode>& Root) {
  Root.reset();
  Prepare(Text);
  size_t pos = 0;
  std::unique_ptr<CalcNode> root;
  if (int32_t code = ReadOperand(Text, pos, root)) return code == CALC_OPERAND_EXPECTED ? CALC_NO_LEADING_OPERAND : code;
  for (;;) {
    Token token;
    if (int32_t code = ReadToken(Text, pos, token)) return code;
    if (token.type == Token::End) break;
    if (token.type != Token::Operator) return CALC_OPERATOR_EXPECTED;
    auto op = std::make_unique<CalcNode>();
    op->kind = CalcNode::Operator;
    op->index = token.index;
    // Ownership of op moves into the tree before its right operand is read, so this pointer is
    // kept to reach it.
    CalcNode* added = op.get();
    // The comparison is strict, so equal ranks group to the left: "8/4/2" is (8/4)/2. Plus ranks
    // below minus, so "2+3-4" becomes 2+(3-4), while "2-3+4" takes the other branch and becomes
    // (2-3)+4.
    if (root->kind == CalcNode::Operator && root->index < token.index) {
      // Down the right edge past operators of lower rank; the new operator takes that place's right operand.
      CalcNode* node = root.get();
      while (node->right && node->right->kind == CalcNode::Operator && node->right->index < token.index)
        node = node->right.get();
      op->left = std::move(node->right);
      node->right = std::move(op);
    } else {
      op->left = std::move(root);
      root = std::move(op);
    }
    if (int32_t code = ReadOperand(Text, pos, added->right)) return code;
  }
  // Groups must stay closed until now. Expanded earlier, the sum in "1+(2+3)*4" would look like a
  // low-ranking operator on the right edge, and the "*" would slip inside it, giving 1+(2+3*4).
  if (int32_t code = ExpandGroups(root)) return code;
  Root = std::move(root);
  return CALC_OK;
}

// Calls Build, which calls this again for the groups inside, so a tree that replaces a Group is
// already fully expanded and needs no second visit.
int32_t CalcParser::ExpandGroups(std::unique_ptr<CalcNode>& Node) {
  if (!Node) return CALC_OK;
  if (Node->kind == CalcNode::Group) {
    std::unique_ptr<CalcNode> tree;
    if (int32_t code = Build(std::move(Node->text), tree)) return code;
    Node = std::move(tree);
    return CALC_OK;
  }
  if (int32_t code = ExpandGroups(Node->left)) return code;
  return ExpandGroups(Node->right);
}

}  // namespace ui
