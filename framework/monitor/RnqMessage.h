#pragma once
// The ';' messages spoken between the monitor and its servers: the code as four upper-case hex digits, then
// each field after a ';'. Answers take the form of the message they answer.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace framework::monitor {

// "A009;1234"; trailing empty fields stay ("AE07;a;b;c;;;").
std::string BuildUdpMessage(uint16_t Code, const std::vector<std::string>& Fields);
// Reads a message: its delimiter (0 for the empty text), its code and the text of its fields.
char ParseUdpMessage(std::string_view Text, uint16_t& Code, std::string& FieldText);
// Field Index (from 0) of a parsed message's field text.
std::string GetUdpMessageField(std::string_view FieldText, int Index, char Delimiter);
// An answer in the form of Template: empty for an empty template; the ';' form when the template begins with
// an upper-case hex digit; otherwise the full delimited message with the template's first character as the
// delimiter. The code is the template's.
std::string BuildUdpReply(std::string_view Template, const std::vector<std::string>& Fields);

}  // namespace framework::monitor
