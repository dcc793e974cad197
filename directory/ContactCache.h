#pragma once
// The contact cache of one account in the per-user settings store: one section per contact holding its lines
// (name, value) in order, the section "(MyProfile)" and the value "BlockedUsers" at the account's key.
//
// Contact names come from the host and from the server, so they are escaped before they name a key ("\" and "/"
// would otherwise reach into other keys); the escaping is undone when names are read back.
#include <string>
#include <utility>
#include <vector>

#include "platform/registry/RegIniFile.h"

namespace directory {

using ContactLines = std::vector<std::pair<std::string, std::string>>;

inline const std::string kMyProfile = "(MyProfile)";

// Lines of a "name=value" text separated by line breaks; lines without "=" get an empty value, lines starting with
// "=" and empty lines are skipped.
ContactLines SplitContactLines(const std::string& data);
std::string JoinContactLines(const ContactLines& lines);
// The value of a line by name ignoring case; empty when missing.
std::string LineValue(const ContactLines& lines, const std::string& name);
// voipPhone, else IMAlias, else DisplayName, else "new contact".
std::string ContactKey(const ContactLines& lines);
// A name made safe as one key name, and back.
std::string EscapeKeyName(const std::string& name);
std::string UnescapeKeyName(const std::string& name);

class ContactCache {
 public:
  // User, or User@Server when User has no "@" and Server is not empty.
  static std::string AccountName(const std::string& user, const std::string& server);
  explicit ContactCache(const std::string& account);

  // Erases and rewrites the section in one store transaction; no lines write one empty "DisplayName".
  void Store(const std::string& name, const ContactLines& lines);
  // The lines Store writes for `lines` (what Read gives back after it).
  static ContactLines StoredLines(const ContactLines& lines);
  // Store for each contact (name, lines), all in one store transaction.
  void StoreAll(const std::vector<std::pair<std::string, ContactLines>>& contacts);
  ContactLines Read(const std::string& name);
  void Erase(const std::string& name);
  // The names of every section, in the store's order.
  std::vector<std::string> Names();
  std::string BlockedUsers();
  void SetBlockedUsers(const std::string& commaList);

 private:
  platform::RegIniFile file_;
};

}  // namespace directory
