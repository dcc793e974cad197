#pragma once
// One directory plug-in handle: the account's contact cache, a private copy of the host's record, and the requests
// that mirror every change to the service's web scripts.
#include <atomic>
#include <cstdint>
#include <string>

#include "directory/ContactCache.h"
#include "base/plugin/PluginHostRecord.h"
#include "directory/RequestWorker.h"
#include "directory/WebSender.h"

namespace directory {

class WbqLibrary {
 public:
  WbqLibrary(const TPluginHostRecord& record, WebSettings settings);

  // Stores a contact (or the profile, name "(MyProfile)"), reports it, and queues its upload when asked.
  uint32_t UpdateContact(const char* name, const char* data, bool upload = true);
  uint32_t DeleteContact(const char* name);
  uint32_t ReqContactList(const char* contactId);
  uint32_t ReqMyProfile();
  uint32_t SetBlockedUsers(const char* list);
  // Fetches the list at once; the answer separates names by byte 1.
  uint32_t GetBlockedUsers(char* buffer, uint32_t* size);

  // Runs one queued request on the worker thread.
  void Execute(const QueuedRequest& request, RequestCancel& cancel);
  // A log line through the host's log callback (level 7, source "WBQ"), when the host has set one.
  void Log(const std::string& text) const;

  // The settings of every handle: HKCU "\Software\LUMOX\WBQ_Web", value "CAFile".
  static WebSettings ReadSettings();

 private:
  void report(const std::string& name, const ContactLines& lines) const;
  void reportDeleted(const std::string& name) const;
  void queue(const std::string& action, const std::string& script, FormFields fields, bool trailing = false);
  FormFields accountFields() const;
  std::string url(const std::string& script) const;
  void reportCachedContacts();
  void storeFromServer(const std::string& name, const ContactLines& lines);

  TPluginHostRecord record_;
  std::string user_, password_, server_, account_;
  ContactCache cache_;
  WebSettings settings_;
};

}  // namespace directory
