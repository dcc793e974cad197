/*
 * Builds, reads and answers the delimited texts that the monitor code exchanges. A message made
 * here is a hex code followed by its fields, each behind a ';'. Reading is left to the base
 * parser, which hands back the delimiter so that single fields can be picked out afterwards. A
 * reply takes both its code and its delimiter style from the message it answers.
 */
#include "framework/monitor/RnqMessage.h"

#include "base/Fields.h"
#include "base/SysUtils.h"

namespace framework::monitor {

std::string BuildUdpMessage(uint16_t Code, const std::vector<std::string>& Fields) {
  // An empty field still gets its ';', which keeps later fields at their index: 0xE002 with {"",
  // "h:5"} gives "E002;;h:5".
  std::string out = base::UIntToHex(Code, 4);
  for (const std::string& f : Fields) {
    out += ';';
    out += f;
  }
  return out;
}

char ParseUdpMessage(std::string_view Text, uint16_t& Code, std::string& FieldText) {
  return base::ParseDelimitedMessage(Text, Code, FieldText);
}

std::string GetUdpMessageField(std::string_view FieldText, int Index, char Delimiter) {
  return base::GetDelimitedMessageField(FieldText, Index, Delimiter);
}

namespace {
bool isUpperHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// The code of a delimited message: its first field after the leading delimiter, read as hex; 0 when it is not.
uint16_t delimitedCode(std::string_view Template) {
  const std::string text = base::GetField(Template[0], Template, 1);
  // Eight hex digits fill 32 bits, so value cannot overflow in the loop; the cast at the end keeps
  // the low 16 bits, so "1A001" gives 0xA001.
  if (text.empty() || text.size() > 8) return 0;
  uint32_t value = 0;
  for (char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit < 0) return 0;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  return static_cast<uint16_t>(value);
}
}  // namespace

std::string BuildUdpReply(std::string_view Template, const std::vector<std::string>& Fields) {
  if (Template.empty()) return {};
  if (isUpperHexDigit(Template[0])) {
    uint16_t code = 0;
    std::string ignored;
    base::ParseDelimitedMessage(Template, code, ignored);
    return BuildUdpMessage(code, Fields);
  }
  // "|A001|7" answered with {"5"} becomes "|A001|5".
  const char d = Template[0];
  std::string out(1, d);
  out += base::UIntToHex(delimitedCode(Template), 4);
  for (const std::string& f : Fields) {
    out += d;
    out += f;
  }
  return out;
}

}  // namespace framework::monitor
