/*
 * Turns request fields into a URL-encoded body and, in the other direction, picks records out of
 * HTML replies by plain text search rather than by parsing the markup.
 */
#include "directory/http/FormFields.h"

namespace directory {

std::string UrlEncode(const std::string& text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    // Unsigned, because a negative char would index outside hex; byte 0xE9 gives 14 and 9, so
    // "%E9".
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '*') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string UrlEncodeFields(const FormFields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += UrlEncode(name) + "=" + UrlEncode(value);
  }
  return out;
}

std::vector<std::vector<std::string>> ExtractNamedRecords(const std::string& reply, const std::string& name) {
  std::vector<std::vector<std::string>> records;
  const std::string pattern = "name=\"" + name + "\"";
  for (size_t at = reply.find(pattern); at != std::string::npos; at = reply.find(pattern, at)) {
    at += pattern.size();
    const size_t close = reply.find('>', at);
    const size_t value = reply.find("value=", at);
    // A value= beyond the tag's closing bracket belongs to another element. Searching resumes
    // after the name already passed, so the loop always advances.
    if (value == std::string::npos || (close != std::string::npos && value > close)) continue;
    size_t begin = value + 6;
    if (begin >= reply.size()) break;
    const char quote = reply[begin];
    if (quote != '"' && quote != '\'') continue;
    ++begin;
    const size_t end = reply.find(quote, begin);
    if (end == std::string::npos) break;
    const std::string text = reply.substr(begin, end - begin);
    std::vector<std::string> fields;
    size_t pos = 0;
    // "7@x|Ann" splits into "7@x" and "Ann"; the cut at "@" then leaves "7", and 13 empty fields
    // follow. Even an empty value yields one field, so fields[0] exists.
    for (;;) {
      const size_t bar = text.find('|', pos);
      fields.push_back(text.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos));
      if (bar == std::string::npos) break;
      pos = bar + 1;
    }
    fields[0] = fields[0].substr(0, fields[0].find('@'));
    if (fields.size() < 15) fields.resize(15);
    records.push_back(std::move(fields));
    at = end;
  }
  return records;
}

}  // namespace directory
