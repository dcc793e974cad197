/*
 * Keeps an account's contacts, profile and blocked users in a local cache and mirrors changes to a
 * web server. A change goes into the cache first and is then queued; the worker thread later calls
 * Execute, which sends the request and hands fetched contacts or the profile to the host's
 * callbacks, or the cached ones when the fetch fails. GetBlockedUsers does not use the queue: it
 * sends on the calling thread and registers its cancel in fetches_, where Close can reach it. Host
 * callbacks therefore run on the worker thread as well as on the caller's.
 */
#include "directory/WbqLibrary.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/CodePage.h"
#include "base/SysUtils.h"
#include "base/log/LogHook.h"
#include "platform/Messages.h"

namespace directory {

namespace {

const char kScriptAddContact[] = "/orvela/user/addContact.php";
const char kScriptMyProfile[] = "/orvela/user/myProfile.php";
const char kScriptContacts[] = "/orvela/user/contacts.php";

// Without an "@" find returns npos and the whole text is kept: "ana@host" and "ana" both give
// "ana".
std::string upToAt(const std::string& text) { return text.substr(0, text.find('@')); }

// č ć š đ ž and their capitals become c c s d z (C C S D Z).
std::string fold(const std::string& text) {
  static const struct {
    const char* from;
    char to;
  } letters[] = {{"\xC4\x8D", 'c'}, {"\xC4\x87", 'c'}, {"\xC5\xA1", 's'}, {"\xC4\x91", 'd'}, {"\xC5\xBE", 'z'},
                 {"\xC4\x8C", 'C'}, {"\xC4\x86", 'C'}, {"\xC5\xA0", 'S'}, {"\xC4\x90", 'D'}, {"\xC5\xBD", 'Z'}};
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    bool replaced = false;
    for (const auto& l : letters) {
      // Each letter in the table is two UTF-8 bytes, so a match skips one byte here and the other
      // in the loop's own step. At the last byte compare sees a single byte and cannot match.
      if (text.compare(i, 2, l.from) == 0) {
        out += l.to;
        ++i;
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i];
  }
  return out;
}

// The first "http" scheme (any case) becomes "https".
std::string toHttps(const std::string& url) {
  if (base::SameText(url.substr(0, 7), "http://")) return "https://" + url.substr(7);
  return url;
}

}  // namespace

// account_ and cache_ are built from user_ and server_, so the class must go on declaring those
// two earlier: members are initialised in the order of their declaration.
WbqLibrary::WbqLibrary(const TPluginHostRecord& record, WebSettings settings)
    : record_(record),
      user_(ReadShortString(record.User)),
      password_(ReadShortString(record.Password)),
      server_(ReadShortString(record.Server)),
      account_(upToAt(user_)),
      cache_(ContactCache::AccountName(user_, server_)),
      settings_(std::move(settings)) {
  // The callbacks hand record_.Handle to the host, so the copy must name this object and not what
  // the host's record held.
  record_.Handle = this;
}

WebSettings WbqLibrary::ReadSettings() {
  WebSettings settings;
  platform::RegIniFile file(platform::RegRoot::CurrentUser, "\\Software\\LUMOX\\WBQ_Web",
                            platform::RegIniFile::Access::ReadOnly);
  settings.CAFile = file.ReadString("", "CAFile", "");
  // The parts of a request's deadline; a missing or unusable value keeps its default.
  auto limit = [&file](const char* name, uint32_t& value) {
    const int32_t v = file.ReadInteger("", name, static_cast<int32_t>(value));
    if (v > 0) value = static_cast<uint32_t>(v);
  };
  limit("ComponentTimeoutMs", settings.ComponentTimeoutMs);
  limit("SocketTimeoutMs", settings.SocketTimeoutMs);
  limit("FallbackTimeoutMs", settings.FallbackTimeoutMs);
  return settings;
}

// guarded also calls this from its catch blocks, where a second exception would escape through the
// C interface, so nothing the host's callback throws may get out.
void WbqLibrary::Log(const std::string& text) const {
  if (!record_.LogCallback) return;
  try {
    record_.LogCallback(record_.Context, record_.Handle, 7, "WBQ", text.c_str(), 0);
  } catch (...) {
    // the host's log callback failed: there is nowhere left to report it
  }
}

// An empty name stands for the account's own profile. The joined text lives only until the
// callback returns, so the host must copy what it keeps. A throwing callback is logged and
// dropped, which lets a caller that reports many contacts go on with the next.
void WbqLibrary::report(const std::string& name, const ContactLines& lines) const {
  auto callback = reinterpret_cast<TWBQ_ContactCallback>(record_.DataCallback);
  if (!callback) return;
  const std::string data = JoinContactLines(lines);
  try {
    callback(record_.Context, record_.Handle, name.c_str(), data.c_str());
  } catch (...) {
    base::LogCaughtException("WBQ", "CONTACT_CALLBACK");
  }
}

void WbqLibrary::reportDeleted(const std::string& name) const {
  auto callback = reinterpret_cast<TWBQ_ContactDeletedCallback>(record_.SecondCallback);
  if (!callback) return;
  try {
    callback(record_.Context, record_.Handle, name.c_str());
  } catch (...) {
    base::LogCaughtException("WBQ", "CONTACT_DELETED_CALLBACK");
  }
}

FormFields WbqLibrary::accountFields() const { return {{"username", account_}, {"password", password_}}; }

std::string WbqLibrary::url(const std::string& script) const { return "http://" + server_ + script; }

// Without a live worker the request is dropped silently. The queued request holds a bare pointer
// to this handle, which is why Forget has to run before the handle is freed.
void WbqLibrary::queue(const std::string& action, const std::string& script, FormFields fields, bool trailing) {
  if (RequestWorker* worker = RequestWorker::Current())
    worker->Enqueue(QueuedRequest{action, url(script), std::move(fields), trailing, this});
}

uint32_t WbqLibrary::UpdateContact(const char* nameText, const char* data, bool upload) {
  if (!nameText || !*nameText) return PLUGIN_RESULT_INVALID_ARGUMENT;
  std::string name = nameText;
  const ContactLines given = SplitContactLines(data ? data : "");
  const bool profile = name == kMyProfile;
  if (!profile) {
    const std::string key = ContactKey(given);
    // The key comes from the contact's own lines, so a different key means a rename: with name
    // "ana@x" and key "eva@x" the old entry is deleted and the data stored as "eva@x". The delete
    // is queued before the upload, and the worker keeps that order. Names that differ only in case
    // count as the same, and the caller's spelling stays.
    if (!base::AnsiSameText(key, name)) {
      DeleteContact(name.c_str());
      name = key;
    }
  }
  cache_.Store(name, given);
  // Reading the lines back makes the report and the upload carry what the cache holds, not the
  // caller's text.
  const ContactLines lines = cache_.Read(name);
  report(profile ? "" : name, lines);
  if (!upload) return PLUGIN_RESULT_OK;

  FormFields fields = accountFields();
  if (profile) {
    fields.emplace_back("save", "1");
    fields.emplace_back("remote", "1");
    // The profile has no fixed field list: each cached line is sent under its lower-cased name.
    for (const auto& [n, v] : lines) fields.emplace_back(base::LowerCase(n), v);
    queue("updateProfile", kScriptMyProfile, std::move(fields), true);
    return PLUGIN_RESULT_OK;
  }
  auto value = [&](const char* n) { return LineValue(lines, n); };
  // The display name falls back to imAlias and then to the contact's name, so "ana@host" with
  // neither line is sent as "ana".
  std::string displayName = value("displayname");
  if (displayName.empty()) displayName = value("imAlias");
  if (displayName.empty()) displayName = upToAt(name);
  // Some fields are named differently from the cached lines they come from: officephone is
  // workphone, about is aboutme and picture is portrait. Missing parts of the birth date stay
  // empty between the dashes: 1990, 5 and 7 give "1990-5-7", and no parts at all give "--". Only
  // the values passed through fold lose their accents.
  fields.insert(fields.end(), {{"contact", upToAt(name)},
                               {"displayName", displayName},
                               {"imAlias", value("imAlias")},
                               {"country", value("country")},
                               {"city", value("city")},
                               {"language", value("language")},
                               {"homephone", value("homephone")},
                               {"officephone", value("workphone")},
                               {"mobilephone", value("mobilephone")},
                               {"homepage", value("homepage")},
                               {"email", value("email")},
                               {"gender", fold(value("gender"))},
                               {"birthdate", value("birthyear") + "-" + value("birthmonth") + "-" + value("birthday")},
                               {"ringtone", fold(value("ringtone"))},
                               {"about", fold(value("aboutme"))},
                               {"categories", fold(value("categories"))},
                               {"picture", value("portrait")},
                               {"addContact", "1"}});
  queue("addContacts", kScriptAddContact, std::move(fields));
  return PLUGIN_RESULT_OK;
}

// The host is told of the deletion whether or not the cache held the name, and before the server
// has heard of it. UpdateContact relies on this for the old name of a renamed contact.
uint32_t WbqLibrary::DeleteContact(const char* name) {
  if (!name || !*name) return PLUGIN_RESULT_INVALID_ARGUMENT;
  cache_.Erase(name);
  reportDeleted(name);
  FormFields fields = accountFields();
  fields.emplace_back("pkey", "delete");
  fields.emplace_back("pvalue", std::string("remote=") + name);
  queue("deleteContact", kScriptContacts, std::move(fields));
  return PLUGIN_RESULT_OK;
}

// OK means no more than that the request was handed to the queue; the contacts arrive later
// through the data callback. A null contactId leaves the field out, while an empty string still
// sends it.
uint32_t WbqLibrary::ReqContactList(const char* contactId) {
  FormFields fields = accountFields();
  if (contactId) fields.emplace_back("getContactId", contactId);
  queue("getContacts", kScriptContacts, std::move(fields));
  return PLUGIN_RESULT_OK;
}

uint32_t WbqLibrary::ReqMyProfile() {
  queue("reqMyProfile", kScriptMyProfile, accountFields());
  return PLUGIN_RESULT_OK;
}

// The host separates names by byte 1, the cache and the server by commas; trailing separators are
// cut, so ana, 1, bob, 1 becomes "ana,bob". A null list stores and sends an empty one.
uint32_t WbqLibrary::SetBlockedUsers(const char* list) {
  std::string joined = list ? list : "";
  for (char& c : joined)
    if (c == '\x01') c = ',';
  while (!joined.empty() && joined.back() == ',') joined.pop_back();
  cache_.SetBlockedUsers(joined);
  FormFields fields = accountFields();
  fields.emplace_back("pkey", "block");
  fields.emplace_back("pvalue", "remote=" + joined);
  queue("setBlockedUsers", kScriptContacts, std::move(fields));
  return PLUGIN_RESULT_OK;
}

// An export called from inside a host callback nests on the same thread, so a thread can count to
// two; its entry lasts until the outermost call leaves.
void WbqLibrary::EnterCall() {
  platform::Lock lock(callsMutex_);
  ++calls_[std::this_thread::get_id()];
}

// Must run on the thread that called EnterCall, as HandleLease does. The entry is erased at zero
// because Close looks at which threads have an entry, not at the counts.
void WbqLibrary::LeaveCall() {
  platform::Lock lock(callsMutex_);
  auto it = calls_.find(std::this_thread::get_id());
  if (it != calls_.end() && --it->second == 0) calls_.erase(it);
}

void WbqLibrary::Close() {
  {
    // Setting closing_ and cancelling under one lock leaves no gap: a fetch either is in fetches_
    // already and is cancelled here, or registers later, sees closing_ and starts out cancelled.
    platform::Lock lock(callsMutex_);
    closing_ = true;
    for (RequestCancel* fetch : fetches_) fetch->Cancel();
  }
  const std::thread::id self = std::this_thread::get_id();
  // A cancelled fetch ends at once; the rounds only keep sends to this thread served while the wait lasts.
  while (!platform::PumpUntil(
      [this, self] {
        // This thread's own calls are left out, since they cannot return while Close runs and
        // waiting for them would never end.
        platform::Lock lock(callsMutex_);
        return std::none_of(calls_.begin(), calls_.end(), [self](const auto& c) { return c.first != self; });
      },
      std::chrono::seconds(1))) {
  }
}

uint32_t WbqLibrary::GetBlockedUsers(char* buffer, uint32_t* size) {
  if (!size) return PLUGIN_RESULT_INVALID_ARGUMENT;
  RequestCancel cancel;
  {
    platform::Lock lock(callsMutex_);
    if (closing_) cancel.Cancel();
    fetches_.insert(&cancel);
  }
  // Declared after cancel and so destroyed before it: the pointer leaves fetches_ while the object
  // still exists, also when an exception ends the fetch.
  struct TFetchEnd {
    WbqLibrary& library;
    RequestCancel& cancel;
    ~TFetchEnd() {
      platform::Lock lock(library.callsMutex_);
      library.fetches_.erase(&cancel);
    }
  } fetchEnd{*this, cancel};
  Log("function\tin\tgetBlockedUsers");
  FormFields fields{{"spReq", "1"}};
  for (auto& f : accountFields()) fields.push_back(f);
  fields.emplace_back("section", "blocked");
  const std::string reply =
      SendDirectoryRequest(settings_, {"getBlockedUsers", ""}, toHttps(url(kScriptContacts)), fields, fields, "",
                           &cancel, [this](const std::string& line) { Log(line); });
  // Without this check a fetch ended by Close would be answered from the cache like an ordinary
  // failure.
  if (cancel.Cancelled()) return PLUGIN_RESULT_FALSE;
  Log("function\tproccess data start\tgetBlockedUsers");
  std::string list;
  // An "ok" reply without records is a valid empty list and empties the cached one too. Any other
  // reply, including the empty one of a failed request, leaves the cache alone and answers from
  // it.
  if (reply.compare(0, 2, "ok") == 0) {
    for (const auto& record : ExtractNamedRecords(reply, "blockedData")) {
      if (!list.empty()) list += ',';
      list += record[1];
    }
    cache_.SetBlockedUsers(list);
  } else {
    list = cache_.BlockedUsers();
  }
  for (char& c : list)
    if (c == ',') c = '\x01';
  Log("function\tproccess data end\tgetBlockedUsers");
  const uint32_t needed = static_cast<uint32_t>(list.size() + 1);
  // Must be worked out before *size is overwritten with the needed length. That length includes
  // the closing zero: two names of three letters take 3 + 1 + 3 + 1 = 8 bytes. A caller told its
  // buffer is too small can retry with that size, which fetches the list again.
  const bool fits = buffer && *size >= needed;
  *size = needed;
  if (!fits) return PLUGIN_RESULT_BUFFER_TOO_SMALL;
  std::memcpy(buffer, list.c_str(), needed);
  return PLUGIN_RESULT_OK;
}

void WbqLibrary::reportCachedContacts() {
  for (const std::string& name : cache_.Names())
    if (name != kMyProfile) report(name, cache_.Read(name));
}

void WbqLibrary::Execute(const QueuedRequest& request, RequestCancel& cancel) {
  FormFields multipart{{"spReq", "1"}, {"spReq", "1"}};
  FormFields fallback{{"spReq", "1"}};
  multipart.insert(multipart.end(), request.Fields.begin(), request.Fields.end());
  fallback.insert(fallback.end(), request.Fields.begin(), request.Fields.end());
  const std::string reply =
      SendDirectoryRequest(settings_, {request.Action, "ERROR\t"}, toHttps(request.Url), multipart, fallback,
                           request.TrailingSeparator ? "&" : "", &cancel, [this](const std::string& line) { Log(line); });
  // Forget waits for this call to return before the handle goes, so a cancelled request reports
  // nothing more and leaves at once.
  if (cancel.Cancelled()) return;
  // A request that failed both ways has an empty reply and lands here too. The two fetches still
  // answer the host from the cache; other actions are just logged, and their change stays in the
  // cache.
  if (reply.compare(0, 2, "ok") != 0) {
    Log("HTTPS\tres=" + LogExcerpt(reply) + "\t" + request.Action);
    if (request.Action == "getContacts") reportCachedContacts();
    if (request.Action == "reqMyProfile") report("", cache_.Read(kMyProfile));
    return;
  }
  Log("HTTPS\tres=ok\t" + request.Action);
  if (request.Action == "getContacts") {
    static const char* const names[15] = {"voipPhone", "DisplayName", "portrait",    "imAlias",     "country",
                                          "city",      "language",    "homephone",   "workphone",   "mobilephone",
                                          "homepage",  "email",       "ringtone",    "voipChanged", "categories"};
    // names[i] labels record[i], so both tables keep the server's column order; this one sets the
    // order of the lines: DisplayName from column 1, portrait from 2, voipPhone from 0, then the
    // rest as they come.
    static const int order[15] = {1, 2, 0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    std::vector<std::pair<std::string, ContactLines>> contacts;
    for (const auto& record : ExtractNamedRecords(reply, "contactData")) {
      if (cancel.Cancelled()) return;
      // Column 0 is the name the contact is stored under, so a record without it has no key and is
      // skipped.
      if (record[0].empty()) continue;
      ContactLines lines;
      for (int i : order) lines.emplace_back(names[i], record[i]);
      contacts.emplace_back(record[0], std::move(lines));
    }
    storeFromServer(contacts, cancel);
  } else if (request.Action == "reqMyProfile") {
    const std::string start = "[dll.wbq.start]", end = "[dll.wbq.end]";
    std::string text;
    const size_t from = reply.find(start);
    // The end marker is searched for behind the start marker, so an earlier one is not taken. If
    // either is missing, text stays empty and the host is still called, with an empty profile.
    const size_t to = from == std::string::npos ? std::string::npos : reply.find(end, from + start.size());
    if (to != std::string::npos) text = reply.substr(from + start.size(), to - from - start.size());
    std::erase(text, '|');
    // The server's text goes to the host as it is, without being split into lines or stored in the
    // cache.
    auto callback = reinterpret_cast<TWBQ_ContactCallback>(record_.DataCallback);
    if (callback) {
      try {
        callback(record_.Context, record_.Handle, "", text.c_str());
      } catch (...) {
        base::LogCaughtException("WBQ", "CONTACT_CALLBACK");
      }
    }
  }
}

void WbqLibrary::storeFromServer(const std::vector<std::pair<std::string, ContactLines>>& contacts,
                                 RequestCancel& cancel) {
  // The key of these lines is their voipPhone, the name itself, so nothing is deleted first. A batch is small
  // enough that other writers of the store wait briefly for it, and the list fills as the batches are stored. Each
  // contact is reported as it was stored, without reading it back.
  constexpr size_t kBatch = 250;
  // With 600 contacts the batches are 0 to 249, 250 to 499 and 500 to 599. A cancel during the
  // reports leaves the batches stored so far in the cache.
  for (size_t from = 0; from < contacts.size(); from += kBatch) {
    const size_t to = std::min(contacts.size(), from + kBatch);
    cache_.StoreAll({contacts.begin() + static_cast<std::ptrdiff_t>(from),
                     contacts.begin() + static_cast<std::ptrdiff_t>(to)});
    for (size_t i = from; i < to; ++i) {
      if (cancel.Cancelled()) return;
      report(contacts[i].first, ContactCache::StoredLines(contacts[i].second));
    }
  }
}

}  // namespace directory
