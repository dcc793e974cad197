#pragma once
// The contact directory's web service with a memory, as the service's database is one: what the directory plug-in
// uploads (the own profile, a contact added or changed, a contact deleted) is kept, and later requests for the
// profile and the contact list are answered from it, so that a program started again finds what it stored. It
// answers through a WebServiceDouble (its handler()); it must outlive that server.
#include <map>
#include <string>
#include <vector>

#include "platform/ThreadSafety.h"
#include "testsupport/WebServiceDouble.h"

namespace testsupport {

class DirectoryStore {
 public:
  // profile: "name=value" lines; contacts: records in the contact list's field order ("number|display name|..."),
  // keyed by their number.
  DirectoryStore(std::vector<std::string> profile, const std::vector<std::string>& contacts);

  WebServiceDouble::Handler handler();

  // The profile's value of `name` (compared ignoring case); empty when it has none.
  std::string profileValue(const std::string& name) const;
  // The record of the contact `number`; empty when there is none.
  std::string contact(const std::string& number) const;
  // How many uploads of the profile and of contacts it has taken.
  int profileUploads() const;
  int contactUploads() const;

 private:
  WebReply answer(const WebRequest& request);

  mutable platform::Mutex mutex_;
  std::vector<std::string> profile_ TS_GUARDED_BY(mutex_);
  std::map<std::string, std::string> contacts_ TS_GUARDED_BY(mutex_);  // number -> record
  int profileUploads_ TS_GUARDED_BY(mutex_) = 0;
  int contactUploads_ TS_GUARDED_BY(mutex_) = 0;
};

}  // namespace testsupport
