#pragma once
// Request fields as ordered (name, value) pairs from where a request is made to the wire, so that a value holding
// "&" or "=" arrives intact; and the reading of named records from the service's replies.
#include <string>
#include <utility>
#include <vector>

namespace directory {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded: names and values percent-encoded (blank as "+"), joined with "&".
std::string UrlEncodeFields(const FormFields& fields);
std::string UrlEncode(const std::string& text);

// The values of every HTML element with the attribute name="<name>", each split at "|" into its fields, field 0
// cut at its first "@"; short records are padded to 15 fields. A "#" inside a field stays in it.
std::vector<std::vector<std::string>> ExtractNamedRecords(const std::string& reply, const std::string& name);

}  // namespace directory
