/*
 * Stores one account's contacts as sections of name and value lines in the per-user registry, and
 * converts such lines to and from text. Contact names pass through EscapeKeyName on the way in and
 * UnescapeKeyName when listed, so callers see only plain names. Store goes through StoreAll, which
 * keeps a single write path.
 */
#include "directory/ContactCache.h"

#include <cctype>

namespace directory {

namespace {

bool equalNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

ContactLines SplitContactLines(const std::string& data) {
  ContactLines lines;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t end = data.find('\n', pos);
    if (end == std::string::npos) end = data.size();
    std::string line = data.substr(pos, end - pos);
    // Accepts both CRLF and bare LF line ends.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pos = end + 1;
    if (line.empty() || line[0] == '=') continue;
    // Only the first = separates, so "a=b=c" gives the name a and the value "b=c".
    const size_t eq = line.find('=');
    if (eq == std::string::npos)
      lines.emplace_back(line, "");
    else
      lines.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  return lines;
}

std::string JoinContactLines(const ContactLines& lines) {
  std::string out;
  for (const auto& [name, value] : lines) {
    if (!out.empty()) out += "\r\n";
    out += name + "=" + value;
  }
  return out;
}

std::string LineValue(const ContactLines& lines, const std::string& name) {
  // The first match wins when a name occurs twice.
  for (const auto& [n, v] : lines)
    if (equalNoCase(n, name)) return v;
  return "";
}

std::string ContactKey(const ContactLines& lines) {
  for (const char* name : {"voipPhone", "IMAlias", "DisplayName"}) {
    std::string value = LineValue(lines, name);
    // An empty value counts as missing, so the next name is tried.
    if (!value.empty()) return value;
  }
  return "new contact";
}

std::string EscapeKeyName(const std::string& name) {
  std::string out;
  for (char c : name) {
    // The percent sign is escaped too; otherwise a name that already contains "%2F" would come
    // back as "/".
    if (c == '%')
      out += "%25";
    else if (c == '\\')
      out += "%5C";
    else if (c == '/')
      out += "%2F";
    else
      out += c;
  }
  return out;
}

std::string UnescapeKeyName(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    const std::string code = name.substr(i, 3);
    if (code == "%25" || code == "%5C" || code == "%5c" || code == "%2F" || code == "%2f") {
      out += code == "%25" ? '%' : (code[1] == '5' ? '\\' : '/');
      // Together with the loop's own step this skips the whole code. Decoded text is not scanned
      // again, so "%252F" becomes "%2F" and not "/".
      i += 2;
    } else {
      out += name[i];
    }
  }
  return out;
}

std::string ContactCache::AccountName(const std::string& user, const std::string& server) {
  if (user.find('@') == std::string::npos && !server.empty()) return user + "@" + server;
  return user;
}

ContactCache::ContactCache(const std::string& account)
    : file_(platform::RegRoot::CurrentUser, "\\Software\\LUMOX\\WBQ_LocalFile\\" + EscapeKeyName(account)) {}

void ContactCache::Store(const std::string& name, const ContactLines& lines) { StoreAll({{name, lines}}); }

void ContactCache::StoreAll(const std::vector<std::pair<std::string, ContactLines>>& contacts) {
  platform::KeyStringValues sections;
  sections.reserve(contacts.size());
  for (const auto& [name, lines] : contacts)
    sections.emplace_back(EscapeKeyName(name), StoredLines(lines));
  file_.RewriteSections(sections);
}

ContactLines ContactCache::StoredLines(const ContactLines& lines) {
  return lines.empty() ? ContactLines{{"DisplayName", ""}} : lines;
}

ContactLines ContactCache::Read(const std::string& name) { return file_.ReadSectionValues(EscapeKeyName(name)); }

void ContactCache::Erase(const std::string& name) { file_.EraseSection(EscapeKeyName(name)); }

std::vector<std::string> ContactCache::Names() {
  std::vector<std::string> names;
  for (const std::string& s : file_.ReadSections()) names.push_back(UnescapeKeyName(s));
  return names;
}

// The empty section name addresses the account's own key, beside the contact sections.
std::string ContactCache::BlockedUsers() { return file_.ReadString("", "BlockedUsers", ""); }

void ContactCache::SetBlockedUsers(const std::string& commaList) { file_.WriteString("", "BlockedUsers", commaList); }

}  // namespace directory
