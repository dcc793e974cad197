// Reads any bytes as a skin formula: the first line names a variable and gives its formula, the rest is
// evaluated. Every outcome must be a code with the value 0, or a finite value with code 0.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ui/calc/CalcEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ui::TCalcEngine engine;
  size_t newline = text.find('\n');
  if (newline != std::string_view::npos) {
    std::string_view line = text.substr(0, newline);
    size_t equals = line.find('=');
    if (equals != std::string_view::npos) engine.SetVariable(line.substr(0, equals), line.substr(equals + 1));
    text.remove_prefix(newline + 1);
  }
  double value = 1;
  int32_t code = engine.TryEvaluate(text, value);
  if (code != engine.LastError()) std::abort();
  if (code != ui::CALC_OK && value != 0) std::abort();
  if (code == ui::CALC_OK && !std::isfinite(value)) std::abort();
  double again = engine.Evaluate(text);
  if (again != value && !(std::isnan(again) && std::isnan(value))) std::abort();
  return 0;
}
