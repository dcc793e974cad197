#pragma once
// The network test's texts: each holds the English wording, a backslash and the Slovenian wording; the half of
// the interface language is shown. Placeholders: %s and %d take the next argument, %1s and %2d the first and
// the second; the arguments are inserted as plain text, whatever the translation holds.
#include <string>
#include <vector>

namespace app {

// The dialog's string resource by index (0 to 40; 32 to 35 say what a run could not test, 36 to 38 name the SIP
// server's test, its answer and where a test looked, 39 and 40 end a run in which no test ran).
const std::vector<std::string>& NetTestTextTable();
// One half of a two-language text: the English one, or the Slovenian one (the English one when it has none).
std::string NetTestTextHalf(const std::string& text, bool slovenian);
// All texts in one language, indexed like the table.
std::vector<std::string> NetTestTexts(bool slovenian);
// Fills a text's placeholders; a placeholder without an argument stays as it is, other '%' signs too.
std::string FormatNetText(const std::string& text, const std::vector<std::string>& args);

}  // namespace app
