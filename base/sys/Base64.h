#pragma once
// Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
#include <string>

namespace base {

std::string Base64Encode(const std::string& Data);
// Raises EConvertError "Base64: Incorrect string format" when the length is not a multiple of 4. Characters
// outside the alphabet count as 63; "=" counts only as the third or fourth character of the last group.
std::string Base64Decode(const std::string& Text);

}  // namespace base
