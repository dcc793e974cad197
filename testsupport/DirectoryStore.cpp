/*
 * Answers a client's web requests from a profile and a contact list held in memory, so that what
 * one request uploads is what a later one downloads. The handler passes each request to answer(),
 * which picks the action by the end of the target and then by the form fields. Request handling
 * and the query methods take the same mutex, so a test can read contents and upload counts while
 * requests arrive.
 */
#include "testsupport/DirectoryStore.h"

#include <strings.h>

#include <utility>

namespace testsupport {

namespace {

// The size check comes first because the subtraction would wrap around for a text shorter than the
// ending.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool SameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// Without the separator, find() gives npos and the whole text comes back.
std::string Before(const std::string& text, char separator) { return text.substr(0, text.find(separator)); }

// The contact list's records, as the service writes them into its page.
std::string Records(const std::map<std::string, std::string>& contacts) {
  std::string text;
  for (const auto& [number, record] : contacts)
    text += "\n<input type=\"hidden\" name=\"contactData\" value=\"" + record + "\">";
  return text;
}

}  // namespace

DirectoryStore::DirectoryStore(std::vector<std::string> profile, const std::vector<std::string>& contacts)
    : profile_(std::move(profile)) {
  // Keyed by the text before the first '|'; of two records with the same key, the later one stays.
  for (const std::string& record : contacts) contacts_[Before(record, '|')] = record;
}

WebServiceDouble::Handler DirectoryStore::handler() {
  // The handler holds a bare pointer to this store, which must outlive it.
  return [this](const WebRequest& request) { return answer(request); };
}

WebReply DirectoryStore::answer(const WebRequest& request) {
  // An absent field reads the same as an empty one.
  auto field = [&](const char* name) { return request.field(name).value_or(""); };
  platform::Lock lock(mutex_);
  if (EndsWith(request.target, "/myProfile.php")) {
    if (field("save") == "1") {
      // Every field but the request's own is a line of the profile.
      std::vector<std::string> lines;
      for (const auto& [name, value] : request.fields)
        if (name != "spReq" && name != "username" && name != "password" && name != "save" && name != "remote")
          lines.push_back(name + "=" + value);
      // An upload replaces the whole profile: a line it does not send is gone.
      profile_ = std::move(lines);
      ++profileUploads_;
      return WebReply::Ok("ok");
    }
    std::string lines;
    for (const auto& line : profile_) lines += (lines.empty() ? "" : "\r\n") + line;
    return WebReply::Ok("ok\n[dll.wbq.start]" + lines + "[dll.wbq.end]");
  }
  if (EndsWith(request.target, "/addContact.php")) {
    // In the order of the contact list's records.
    std::string record;
    // The empty name holds a column that is always blank, so categories lands in the fifteenth,
    // after ringtone and the blank.
    for (const char* name : {"contact", "displayName", "picture", "imAlias", "country", "city", "language",
                             "homephone", "officephone", "mobilephone", "homepage", "email", "ringtone", "",
                             "categories"})
      record += (record.empty() ? "" : "|") + (*name ? field(name) : std::string());
    contacts_[field("contact")] = record;
    ++contactUploads_;
    return WebReply::Ok("ok");
  }
  if (EndsWith(request.target, "/contacts.php")) {
    if (field("pkey") == "delete") {
      const std::string value = field("pvalue");
      // The prefix is seven characters: "remote=100" erases contact "100". An unknown number
      // changes nothing and still gets "ok".
      if (value.rfind("remote=", 0) == 0) contacts_.erase(value.substr(7));
      return WebReply::Ok("ok");
    }
    if (field("section") == "blocked" || !field("pkey").empty()) return WebReply::Ok("ok");
    return WebReply::Ok("ok" + Records(contacts_));
  }
  return WebReply::Ok("ok");
}

std::string DirectoryStore::profileValue(const std::string& name) const {
  platform::Lock lock(mutex_);
  for (const std::string& line : profile_)
    if (SameName(Before(line, '='), name)) return line.substr(line.find('=') + 1);
  return {};
}

std::string DirectoryStore::contact(const std::string& number) const {
  platform::Lock lock(mutex_);
  const auto found = contacts_.find(number);
  return found == contacts_.end() ? std::string() : found->second;
}

int DirectoryStore::profileUploads() const {
  platform::Lock lock(mutex_);
  return profileUploads_;
}

int DirectoryStore::contactUploads() const {
  platform::Lock lock(mutex_);
  return contactUploads_;
}

}  // namespace testsupport
