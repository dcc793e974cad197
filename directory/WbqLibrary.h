#pragma once
// One directory plug-in handle: the account's contact cache, a private copy of the host's record, and the requests
// that mirror every change to the service's web scripts.
#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "directory/ContactCache.h"
#include "base/plugin/PluginHostRecord.h"
#include "directory/RequestWorker.h"
#include "directory/WebSender.h"
#include "platform/ThreadSafety.h"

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
  // Fetches the list at once; the answer separates names by byte 1. The host may call it on a thread of its own
  // (the fetch waits on the network): Close ends it then.
  uint32_t GetBlockedUsers(char* buffer, uint32_t* size);

  // An export's call on this handle, counted per thread (Enter under the lock of the live handles, so that a
  // handle being closed takes no new calls).
  void EnterCall() TS_EXCLUDES(callsMutex_);
  void LeaveCall() TS_EXCLUDES(callsMutex_);
  // The handle is going: a blocked-user fetch still waiting on the network is cancelled, and Close returns once
  // no other thread runs an export on it (running messages sent to this thread's windows meanwhile).
  void Close() TS_EXCLUDES(callsMutex_);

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
  // Stores the server's contacts (name, lines) a batch at a time, each batch in one store transaction, and
  // reports each batch's contacts as stored; stops between contacts when cancelled.
  void storeFromServer(const std::vector<std::pair<std::string, ContactLines>>& contacts, RequestCancel& cancel);

  platform::Mutex callsMutex_;
  std::map<std::thread::id, int> calls_ TS_GUARDED_BY(callsMutex_);
  std::set<RequestCancel*> fetches_ TS_GUARDED_BY(callsMutex_);
  bool closing_ TS_GUARDED_BY(callsMutex_) = false;

  TPluginHostRecord record_;
  std::string user_, password_, server_, account_;
  ContactCache cache_;
  WebSettings settings_;
};

}  // namespace directory
