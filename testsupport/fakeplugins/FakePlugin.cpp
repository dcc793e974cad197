// The fake plug-ins and the fake file-transfer library (see FakePluginControl.h). One source: the family is chosen
// by FAKE_PLUGIN_WBQ, FAKE_PLUGIN_XQT, FAKE_PLUGIN_YMT, FAKE_PLUGIN_KZT or FAKE_PLUGIN_ZRX, the terminal variants
// by FAKE_KZT_VERSION and FAKE_KZT_REFUSES.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/plugin/PluginHostRecord.h"
#include "filetransfer/ZrxApi.h"
#include "platform/ThreadSafety.h"
#include "testsupport/RecordedCalls.h"

// C linkage keeps the exported names unmangled, so a host can look them up by plain text; the
// visibility attribute exports them even from a build that hides symbols by default.
#define FAKE_PLUGIN_API extern "C" __attribute__((visibility("default")))

namespace {

// The PluginArg overloads turn one argument into its recorded text. A null text becomes "(null)",
// which keeps it distinct from an empty one.
[[maybe_unused]] std::string PluginArg(const char* text) { return text ? std::string(text) : std::string("(null)"); }
// Only presence is recorded, not the address, so the expected text is the same in every run.
// Function pointers do not convert to this type by themselves, which is why callers cast them.
[[maybe_unused]] std::string PluginArg(const void* pointer) { return pointer ? "ptr" : "(nullptr)"; }
[[maybe_unused]] std::string PluginArg(int32_t value) { return std::to_string(value); }
[[maybe_unused]] std::string PluginArg(uint32_t value) { return std::to_string(value); }

// Holds what the entries share: the log of calls, the results and texts a test sets, the host's
// record and the delayed answer thread. Entries, test code and callback threads can all reach it,
// so each method takes lock_ for itself and hands out copies or plain pointers, not references
// into the maps. No method may call another locking method, or a host callback, while it holds the
// lock.
class FakePlugin {
 public:
  // Joins the name and the converted arguments with tabs: Record("KZT_RingOn", 3) stores
  // "KZT_RingOn", a tab and "3". The line is built before the lock is taken, so only the append is
  // guarded.
  template <class... A>
  void Record(const char* name, A... args) {
    std::string line = name;
    ((line += "\t" + PluginArg(args)), ...);
    platform::Lock guard(lock_);
    calls_.push_back(std::move(line));
  }
  // Looks up the value a test set under this name, or returns the fallback. The same table also
  // carries plain settings such as "BlockedLength" and "EmitOnFinalize", which are not results of
  // an export.
  uint32_t Result(const char* name, uint32_t fallback = PLUGIN_RESULT_OK) {
    platform::Lock guard(lock_);
    auto it = results_.find(name);
    return it == results_.end() ? fallback : it->second;
  }
  void SetResult(const char* name, uint32_t value) {
    platform::Lock guard(lock_);
    // A null name is ignored, because a std::string key cannot be built from it. Setting a name
    // again replaces its earlier value.
    if (name) results_[name] = value;
  }
  void Reset() {
    // This comes before the lock: the delayed thread runs a host callback that may call an entry
    // needing lock_, and it still uses the record that is dropped below.
    JoinLater();
    platform::Lock guard(lock_);
    calls_.clear();
    results_.clear();
    texts_.clear();
    hasRecord_ = false;
    record_ = {};
    live_ = nullptr;
  }
  int32_t CallCount() {
    platform::Lock guard(lock_);
    return static_cast<int32_t>(calls_.size());
  }
  int32_t GetCall(int32_t index, char* buffer, int32_t size) {
    platform::Lock guard(lock_);
    return testsupport::CopyRecordedCall(calls_, index, buffer, size);
  }
  // The record as the initialise entry found it; the plug-in keeps the pointer, as a real one may.
  void TakeRecord(TPluginHostRecord* record) {
    platform::Lock guard(lock_);
    hasRecord_ = record != nullptr;
    // The copy is taken before the initialise entry writes Loaded, LibraryId and Handle, so a test
    // sees the fields as the host passed them. live_ keeps the host's own record, which later
    // callbacks go through.
    if (record) record_ = *record;
    live_ = record;
  }
  // Returns 0 when no record was taken or copy is null. Forget leaves the stored copy alone, so it
  // can still be read after the plug-in is finalised.
  int32_t CopyRecord(TPluginHostRecord* copy) {
    platform::Lock guard(lock_);
    if (!hasRecord_ || !copy) return 0;
    *copy = record_;
    return 1;
  }
  // The pointer is used after the lock is released, so the host must keep its record alive until
  // the finalise entry has returned.
  TPluginHostRecord* Live() {
    platform::Lock guard(lock_);
    return live_;
  }
  // Drops only the live pointer; from then on FakePlugin_Fire returns 0 for the kinds that go
  // through the record.
  void Forget() {
    platform::Lock guard(lock_);
    live_ = nullptr;
  }
  void SetText(const char* name, const char* text) {
    platform::Lock guard(lock_);
    // A null text is stored as empty, and Text also returns empty for a name that was not set, so
    // the two read alike.
    if (name) texts_[name] = text ? text : "";
  }
  std::string Text(const char* name) {
    platform::Lock guard(lock_);
    auto it = texts_.find(name);
    return it == texts_.end() ? std::string() : it->second;
  }
  // A thread that answers later (the service plug-in's refresh); joined before the next one starts, on reset and
  // when the plug-in is finalised.
  void StartLater(std::thread thread) {
    // Assigning to a std::thread that is still joinable ends the program, so the earlier one is
    // joined first. A second delayed answer therefore blocks its caller until the first has been
    // delivered.
    JoinLater();
    platform::Lock guard(lock_);
    later_ = std::move(thread);
  }
  // Must not run on the delayed thread itself, since a thread cannot join itself.
  void JoinLater() {
    std::thread thread;
    {
      platform::Lock guard(lock_);
      // Moving the thread out leaves later_ empty, so a repeated call does nothing. The join
      // happens outside the lock, or a callback that records a call would wait for lock_ while
      // this method waits for the callback.
      thread = std::move(later_);
    }
    if (thread.joinable()) thread.join();
  }
  void SetTerminalCallback(TKZT_EventCallback callback) {
    platform::Lock guard(lock_);
    terminalCallback_ = callback;
  }
  TKZT_EventCallback TerminalCallback() {
    platform::Lock guard(lock_);
    return terminalCallback_;
  }

 private:
  platform::Mutex lock_;
  std::vector<std::string> calls_ TS_GUARDED_BY(lock_);
  // Values by name, for results and numeric settings alike; an absent name means the caller's
  // fallback.
  std::map<std::string, uint32_t> results_ TS_GUARDED_BY(lock_);
  std::map<std::string, std::string> texts_ TS_GUARDED_BY(lock_);
  std::thread later_ TS_GUARDED_BY(lock_);
  // Tells a stored copy from the zeroed initial record_, and stays true after Forget.
  bool hasRecord_ TS_GUARDED_BY(lock_) = false;
  TPluginHostRecord record_ TS_GUARDED_BY(lock_){};
  // Owned by the host; null before initialising, after finalising and after a reset.
  TPluginHostRecord* live_ TS_GUARDED_BY(lock_) = nullptr;
  TKZT_EventCallback terminalCallback_ TS_GUARDED_BY(lock_) = nullptr;
};

// Created on first use. Having internal linkage, each library built from this source has its own
// instance, so the families do not share logs or results.
FakePlugin& Plugin() {
  static FakePlugin plugin;
  return plugin;
}

[[maybe_unused]] int gPluginHandle = 0;  // its address is the plug-in's handle
int gTerminal = 0;      // its address is the terminal handle

// Runs `body` on a thread of its own and waits for it: callbacks come from a thread that is not the caller's.
template <class Body>
void OnOwnThread(Body&& body) {
  std::thread thread(std::forward<Body>(body));
  // Because of this join the body may capture the caller's locals by reference, and the callback
  // has returned by the time a fire call does. A callback that waits for the calling thread would
  // hang here.
  thread.join();
}

}  // namespace

FAKE_PLUGIN_API void FakePlugin_Reset() { Plugin().Reset(); }
FAKE_PLUGIN_API int32_t FakePlugin_CallCount() { return Plugin().CallCount(); }
FAKE_PLUGIN_API int32_t FakePlugin_GetCall(int32_t index, char* buffer, int32_t size) {
  return Plugin().GetCall(index, buffer, size);
}
FAKE_PLUGIN_API void FakePlugin_SetResult(const char* name, uint32_t value) { Plugin().SetResult(name, value); }
FAKE_PLUGIN_API int32_t FakePlugin_Record(TPluginHostRecord* copy) { return Plugin().CopyRecord(copy); }
FAKE_PLUGIN_API void FakePlugin_SetText(const char* name, const char* text) { Plugin().SetText(name, text); }

// Runs the host callback that `kind` names and returns 1 once it has finished, or 0 when nothing
// was called. The texts a and b are lent to the callback only for the duration of the call.
FAKE_PLUGIN_API int32_t FakePlugin_Fire(const char* kind, const char* a, const char* b) {
  const std::string what = kind ? kind : "";
  // Handled before the record is looked at, because the terminal callback comes from
  // KZT_InitializeTerminal and needs no host record.
  if (what == "event") {
    TKZT_EventCallback callback = Plugin().TerminalCallback();
    if (!callback) return 0;
    // The event number travels as decimal text: "12" gives 12, and null gives 0.
    const int32_t event = a ? std::atoi(a) : 0;
    OnOwnThread([&] { callback(event, &gTerminal); });
    return 1;
  }
  // Callback pointers are read from the live record at the time of firing, so the call uses what
  // the host has there now, including the Handle written on initialising.
  TPluginHostRecord* record = Plugin().Live();
  if (!record) return 0;
  if (what == "log" && record->LogCallback) {
    OnOwnThread([&] { record->LogCallback(record->Context, record->Handle, 5, a, b, 0); });
    return 1;
  }
#if defined(FAKE_PLUGIN_XQT)
  // The service plug-in's callbacks: "data" a service event (result 1, state 2, service a, target b), "second" a
  // login answer (data a; result b as a number, 1 when b is empty).
  if (what == "data" && record->DataCallback) {
    OnOwnThread([&] { reinterpret_cast<TXQT_ServiceCallback>(record->DataCallback)(
                          record->Context, record->Handle, 1, 2, a, 0, b, 0); });
    return 1;
  }
  // "service": a service event with all its numbers (a "result;state;service", target b).
  if (what == "service" && record->DataCallback) {
    const std::string fields = a ? a : "";
    // For "1;2;abc" the separators are at 1 and 3, giving result 1, state 2 and service "abc". The
    // conditional keeps npos from wrapping to 0 when the first separator is missing.
    const size_t first = fields.find(';'), second = fields.find(';', first == std::string::npos ? first : first + 1);
    // Fewer than two semicolons means no callback and a return of 0.
    if (first == std::string::npos || second == std::string::npos) return 0;
    const int32_t result = std::atoi(fields.substr(0, first).c_str());
    const int32_t state = std::atoi(fields.substr(first + 1, second - first - 1).c_str());
    // Everything after the second semicolon belongs to the service, further semicolons included.
    const std::string service = fields.substr(second + 1);
    OnOwnThread([&] { reinterpret_cast<TXQT_ServiceCallback>(record->DataCallback)(
                          record->Context, record->Handle, result, state, service.c_str(), 0, b, 0); });
    return 1;
  }
  if (what == "second" && record->SecondCallback) {
    OnOwnThread([&] {
      // A null or empty b gives 1, so a result of 0 has to be passed as "0".
      const int32_t result = b && *b ? std::atoi(b) : 1;
      reinterpret_cast<TXQT_LoginCallback>(record->SecondCallback)(record->Context, record->Handle, result, a);
    });
    return 1;
  }
#endif
  // The record's callback fields are cast to the signature the family uses, which must match the
  // function the host stored. In the XQT build the branches above have already returned for "data"
  // and "second" when the callback is set, so these shapes serve the other families.
  typedef void (*TwoTexts)(void*, void*, const char*, const char*);
  typedef void (*OneText)(void*, void*, const char*);
  if (what == "data" && record->DataCallback) {
    OnOwnThread([&] { reinterpret_cast<TwoTexts>(record->DataCallback)(record->Context, record->Handle, a, b); });
    return 1;
  }
  if (what == "second" && record->SecondCallback) {
    OnOwnThread([&] { reinterpret_cast<OneText>(record->SecondCallback)(record->Context, record->Handle, a); });
    return 1;
  }
  // Reached for an unknown kind, or when the host left the matching callback null.
  return 0;
}

#if defined(FAKE_PLUGIN_WBQ) || defined(FAKE_PLUGIN_XQT) || defined(FAKE_PLUGIN_YMT)

#if defined(FAKE_PLUGIN_WBQ)
// The two macros give one Initialize and one Finalize body the exported name and the recorded name
// of the chosen family: FAKE_FAMILY(Finalize) becomes WBQ_Finalize, and the adjacent literals join
// to "WBQ_Finalize".
#define FAKE_FAMILY(name) WBQ_##name
#define FAKE_FAMILY_TEXT "WBQ_"
#elif defined(FAKE_PLUGIN_XQT)
#define FAKE_FAMILY(name) XQT_##name
#define FAKE_FAMILY_TEXT "XQT_"
#else
#define FAKE_FAMILY(name) YMT_##name
#define FAKE_FAMILY_TEXT "YMT_"
#endif

// Logs the call and takes the record before looking up the result, so a test can inspect both even
// when it makes initialising fail. On failure, or with a null Record, the host's fields stay
// unwritten.
FAKE_PLUGIN_API uint32_t FAKE_FAMILY(Initialize)(TPluginHostRecord* Record, void** Handle) {
  Plugin().Record(FAKE_FAMILY_TEXT "Initialize", static_cast<const void*>(Record), static_cast<const void*>(Handle));
  Plugin().TakeRecord(Record);
  const uint32_t result = Plugin().Result(FAKE_FAMILY_TEXT "Initialize");
  if (result == PLUGIN_RESULT_OK && Record) {
    Record->Loaded = 1;
    WriteShortString(Record->LibraryId, "Fake" FAKE_FAMILY_TEXT);
    Record->Handle = &gPluginHandle;  // the host reads it from here, not from *Handle
  }
  return result;
}

// The order matters: the optional last callback and the delayed thread both need the host's
// record, so they finish before Forget drops it. Once this returns, no thread of the plug-in uses
// the record.
FAKE_PLUGIN_API uint32_t FAKE_FAMILY(Finalize)(void* Handle) {
  Plugin().Record(FAKE_FAMILY_TEXT "Finalize", Handle == &gPluginHandle ? "handle" : "other");
  // A plug-in whose thread still reports while it is being finalised, and which waits for that thread.
  if (Plugin().Result("EmitOnFinalize", 0) != 0) FakePlugin_Fire("data", "finalising", "");
  Plugin().JoinLater();
  Plugin().Forget();
  return Plugin().Result(FAKE_FAMILY_TEXT "Finalize");
}

// Records whether the host passed back the handle that Initialize wrote; null or any other pointer
// shows as "other".
#define FAKE_HANDLE_TEXT(h) ((h) == &gPluginHandle ? "handle" : "other")
#endif

#if defined(FAKE_PLUGIN_WBQ)
// Like most request entries here, it only logs its arguments and returns the result set for its
// name, OK by default. Any answer to the host comes separately, through FakePlugin_Fire.
FAKE_PLUGIN_API uint32_t WBQ_AddContact(void* Handle, const char* Name, const char* Data) {
  Plugin().Record("WBQ_AddContact", FAKE_HANDLE_TEXT(Handle), Name, Data);
  return Plugin().Result("WBQ_AddContact");
}
FAKE_PLUGIN_API uint32_t WBQ_UpdateContact(void* Handle, const char* Name, const char* Data) {
  Plugin().Record("WBQ_UpdateContact", FAKE_HANDLE_TEXT(Handle), Name, Data);
  return Plugin().Result("WBQ_UpdateContact");
}
FAKE_PLUGIN_API uint32_t WBQ_DeleteContact(void* Handle, const char* Name) {
  Plugin().Record("WBQ_DeleteContact", FAKE_HANDLE_TEXT(Handle), Name);
  return Plugin().Result("WBQ_DeleteContact");
}
FAKE_PLUGIN_API uint32_t WBQ_ReqContactList(void* Handle, const char* ContactId, void* Reserved) {
  Plugin().Record("WBQ_ReqContactList", FAKE_HANDLE_TEXT(Handle), ContactId, static_cast<const void*>(Reserved));
  return Plugin().Result("WBQ_ReqContactList");
}
FAKE_PLUGIN_API uint32_t WBQ_UpdateMyProfile(void* Handle, const char* Data) {
  Plugin().Record("WBQ_UpdateMyProfile", FAKE_HANDLE_TEXT(Handle), Data);
  return Plugin().Result("WBQ_UpdateMyProfile");
}
FAKE_PLUGIN_API uint32_t WBQ_ReqMyProfile(void* Handle) {
  Plugin().Record("WBQ_ReqMyProfile", FAKE_HANDLE_TEXT(Handle));
  return Plugin().Result("WBQ_ReqMyProfile");
}
// The list is "blocked" repeated to the length set as the result of "BlockedLength" (default 20).
FAKE_PLUGIN_API uint32_t WBQ_GetBlockedUsers(void* Handle, char* Buffer, uint32_t* Size) {
  // Logs the size as the caller gave it, before it is overwritten below; a null Size is logged as
  // 0.
  Plugin().Record("WBQ_GetBlockedUsers", FAKE_HANDLE_TEXT(Handle), Size ? *Size : 0u);
  if (!Size) return PLUGIN_RESULT_INVALID_ARGUMENT;
  const uint32_t length = Plugin().Result("BlockedLength", 20);
  // Size counts the terminating zero. With the default length of 20, a null Buffer or a Size of 20
  // gets 21 back with the too-small result; a second call with 21 succeeds.
  if (!Buffer || *Size < length + 1) {
    *Size = length + 1;
    return PLUGIN_RESULT_BUFFER_TOO_SMALL;
  }
  // The index wraps at 7, before the literal's own zero: 20 characters are "blocked" twice and
  // then "blocke".
  for (uint32_t i = 0; i < length; ++i) Buffer[i] = "blocked"[i % 7];
  Buffer[length] = 0;
  *Size = length + 1;
  // A result set for this entry applies only once the buffer was large enough; the size checks
  // above answer first.
  return Plugin().Result("WBQ_GetBlockedUsers");
}
FAKE_PLUGIN_API uint32_t WBQ_SetBlockedUsers(void* Handle, const char* List) {
  Plugin().Record("WBQ_SetBlockedUsers", FAKE_HANDLE_TEXT(Handle), List);
  return Plugin().Result("WBQ_SetBlockedUsers");
}
#endif

#if defined(FAKE_PLUGIN_XQT)
FAKE_PLUGIN_API uint32_t XQT_Login(void* Handle, const char* User, const char* Password, const char* Server) {
  // The password is never written into the record of calls, only whether one came.
  Plugin().Record("XQT_Login", FAKE_HANDLE_TEXT(Handle), User, Password && *Password ? "***" : "", Server);
  // A result other than OK suppresses the environment's answer, so a refused login gets no
  // callback from here.
  const uint32_t result = Plugin().Result("XQT_Login");
  // In a program that a test runs as a process of its own, where the test cannot fire the answer: the service's
  // answer is the environment's FAKE_XQT_LOGIN_ANSWER (name=value lines), sent by a thread of the plug-in as a
  // login answer (result 0), as the service's reply arrives.
  const char* answer = std::getenv("FAKE_XQT_LOGIN_ANSWER");
  // The thread keeps this raw pointer, which works because Finalize joins the thread before the
  // host gets its record back.
  TPluginHostRecord* record = Plugin().Live();
  if (result == PLUGIN_RESULT_OK && answer != nullptr && record && record->SecondCallback) {
    // The text is copied before the thread starts, since a later change to the environment may
    // invalidate what getenv returned. The callback may run before or after this entry returns.
    Plugin().StartLater(std::thread([record, text = std::string(answer)] {
      reinterpret_cast<TXQT_LoginCallback>(record->SecondCallback)(record->Context, record->Handle, 0, text.c_str());
    }));
  }
  return result;
}
FAKE_PLUGIN_API uint32_t XQT_ActivateService(void* Handle) {
  Plugin().Record("XQT_ActivateService", FAKE_HANDLE_TEXT(Handle));
  return Plugin().Result("XQT_ActivateService");
}
FAKE_PLUGIN_API uint32_t XQT_DeactivateService(void* Handle) {
  Plugin().Record("XQT_DeactivateService", FAKE_HANDLE_TEXT(Handle));
  return Plugin().Result("XQT_DeactivateService");
}
FAKE_PLUGIN_API uint32_t XQT_InterrogateService(void* Handle, const char* Service, const char* Parameter) {
  Plugin().Record("XQT_InterrogateService", FAKE_HANDLE_TEXT(Handle), Service, Parameter);
  return Plugin().Result("XQT_InterrogateService");
}
// The delayed answer does not depend on the returned result, so a test can combine a failing
// return with an answer that still arrives.
FAKE_PLUGIN_API uint32_t XQT_Refresh(void* Handle, const char* Parameter) {
  Plugin().Record("XQT_Refresh", FAKE_HANDLE_TEXT(Handle), Parameter);
  // With the text "RefreshAnswer" set, a thread of the plug-in answers with it as a login answer (result 0)
  // "RefreshAnswerAfterMs" later, as the service's reply arrives.
  const std::string answer = Plugin().Text("RefreshAnswer");
  TPluginHostRecord* record = Plugin().Live();
  if (!answer.empty() && record && record->SecondCallback) {
    // The delay is kept in the table of results, as a number of milliseconds; unset means 0.
    const uint32_t after = Plugin().Result("RefreshAnswerAfterMs", 0);
    // The lambda owns its copy of the answer, so changing "RefreshAnswer" later does not affect a
    // reply already under way. With a delay of 200, a second refresh made at once waits about 200
    // ms for the first reply.
    Plugin().StartLater(std::thread([record, answer, after] {
      std::this_thread::sleep_for(std::chrono::milliseconds(after));
      reinterpret_cast<TXQT_LoginCallback>(record->SecondCallback)(record->Context, record->Handle, 0,
                                                                  answer.c_str());
    }));
  }
  return Plugin().Result("XQT_Refresh");
}
#endif

#if defined(FAKE_PLUGIN_YMT)
FAKE_PLUGIN_API uint32_t YMT_AddCall(void* Handle, const char* Key, const char* Data) {
  Plugin().Record("YMT_AddCall", FAKE_HANDLE_TEXT(Handle), Key, Data);
  return Plugin().Result("YMT_AddCall");
}
FAKE_PLUGIN_API uint32_t YMT_UpdateCall(void* Handle) {
  Plugin().Record("YMT_UpdateCall", FAKE_HANDLE_TEXT(Handle));
  return Plugin().Result("YMT_UpdateCall");
}
FAKE_PLUGIN_API uint32_t YMT_DeleteCall(void* Handle, const char* Key) {
  Plugin().Record("YMT_DeleteCall", FAKE_HANDLE_TEXT(Handle), Key);
  return Plugin().Result("YMT_DeleteCall");
}
// Both numbers are logged as signed decimals in argument order, so -1 appears as "-1".
FAKE_PLUGIN_API uint32_t YMT_ReqCallList(void* Handle, int32_t A, int32_t B) {
  Plugin().Record("YMT_ReqCallList", FAKE_HANDLE_TEXT(Handle), A, B);
  return Plugin().Result("YMT_ReqCallList");
}
FAKE_PLUGIN_API uint32_t YMT_ReqMissedCallList(void* Handle) {
  Plugin().Record("YMT_ReqMissedCallList", FAKE_HANDLE_TEXT(Handle));
  return Plugin().Result("YMT_ReqMissedCallList");
}
#endif

#if defined(FAKE_PLUGIN_KZT)
#ifndef FAKE_KZT_VERSION
// A default only; a build that defines the version itself gets that one.
#define FAKE_KZT_VERSION 1
#endif
FAKE_PLUGIN_API int32_t KZT_GetLibraryVersion() {
  Plugin().Record("KZT_GetLibraryVersion");
  // Fixed at build time, so FakePlugin_SetResult has no effect on it.
  return FAKE_KZT_VERSION;
}
FAKE_PLUGIN_API uint32_t KZT_GetLibraryDescription(char* Buffer, int32_t Size) {
  Plugin().Record("KZT_GetLibraryDescription", Size);
  const char text[] = "Fake handset";
  // A null or too short buffer stays untouched, and the entry still returns OK. The copied size
  // includes the terminating zero.
  if (Buffer && Size > static_cast<int32_t>(sizeof text)) std::memcpy(Buffer, text, sizeof text);
  return PLUGIN_RESULT_OK;
}
// In the refusing variant neither the callback nor *Terminal is set, so firing "event" afterwards
// finds nothing to call.
FAKE_PLUGIN_API uint32_t KZT_InitializeTerminal(TKZT_EventCallback Callback, void** Terminal) {
  Plugin().Record("KZT_InitializeTerminal", reinterpret_cast<const void*>(Callback));
#ifdef FAKE_KZT_REFUSES
  (void)Terminal;
  return PLUGIN_RESULT_FALSE;
#else
  // Stored before the result is looked up, so the callback is in place even when a test sets a
  // failing result.
  Plugin().SetTerminalCallback(Callback);
  if (Terminal) *Terminal = &gTerminal;
  return Plugin().Result("KZT_InitializeTerminal");
#endif
}
FAKE_PLUGIN_API uint32_t KZT_InitializeTerminalEx() {
  Plugin().Record("KZT_InitializeTerminalEx");
  // Refuses in every build, whatever result a test sets for this name.
  return PLUGIN_RESULT_FALSE;
}
// A last event has to be fired before the callback is cleared, because FakePlugin_Fire reads it
// from there. Firing waits for its thread, so the callback has returned by the time it is cleared.
// The value 0 means no event.
FAKE_PLUGIN_API uint32_t KZT_FinalizeTerminal() {
  Plugin().Record("KZT_FinalizeTerminal");
  // A handset that still reports while it is being finalised, and waits for its reporting thread.
  if (const uint32_t event = Plugin().Result("EmitOnFinalize", 0))
    FakePlugin_Fire("event", std::to_string(static_cast<int32_t>(event)).c_str(), "");
  Plugin().SetTerminalCallback(nullptr);
  return Plugin().Result("KZT_FinalizeTerminal");
}
FAKE_PLUGIN_API uint32_t KZT_RingOn(int32_t Ring) {
  Plugin().Record("KZT_RingOn", Ring);
  return Plugin().Result("KZT_RingOn");
}
FAKE_PLUGIN_API uint32_t KZT_RingOff() {
  Plugin().Record("KZT_RingOff");
  return Plugin().Result("KZT_RingOff");
}
FAKE_PLUGIN_API uint32_t KZT_ToneOn(int32_t Tone) {
  Plugin().Record("KZT_ToneOn", Tone);
  return Plugin().Result("KZT_ToneOn");
}
FAKE_PLUGIN_API uint32_t KZT_ToneOff() {
  Plugin().Record("KZT_ToneOff");
  return Plugin().Result("KZT_ToneOff");
}
// The handler is logged as present or null and not kept, so this library does not call it.
FAKE_PLUGIN_API uint32_t KZT_SetLoggingHandler(TKZT_LogCallback Callback) {
  Plugin().Record("KZT_SetLoggingHandler", reinterpret_cast<const void*>(Callback));
  return Plugin().Result("KZT_SetLoggingHandler");
}
#endif

#if defined(FAKE_PLUGIN_ZRX)
namespace {

// One transfer, whose address is the handle given to the host. It is created by the initiate
// entries and deleted by ZRX_Finalize, which first joins player, as destroying a joinable
// std::thread would end the program.
struct FakeTransfer {
  bool upload = false;
  TZRX_TransferCallback callback = nullptr;
  void* user = nullptr;
  std::thread player;
};

platform::Mutex gScriptLock;
// One callback per line, as a hexadecimal code, a semicolon and the text. All transfers share this
// script.
std::string gScript TS_GUARDED_BY(gScriptLock) = "1007;\n1003;1000\n1001;1000\n1002;";

// Body of a transfer's thread: replays the script line by line without pauses, passing the
// transfer itself as the handle.
void PlayScript(FakeTransfer* transfer) {
  std::string script;
  {
    platform::Lock guard(gScriptLock);
    // Playing from a copy leaves the lock free during callbacks, so a callback may set a new
    // script without blocking or changing this run.
    script = gScript;
  }
  std::istringstream lines(script);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t semicolon = line.find(';');
    // Empty lines and lines without a semicolon are skipped.
    if (line.empty() || semicolon == std::string::npos) continue;
    // Read as base 16, so "1007" becomes 4103, and cut to 16 bits.
    const auto code = static_cast<uint16_t>(std::strtoul(line.substr(0, semicolon).c_str(), nullptr, 16));
    // Only the first semicolon separates; later ones stay in the text, and "1002;" gives an empty
    // text.
    const std::string text = line.substr(semicolon + 1);
    if (transfer->callback) transfer->callback(transfer, code, text.c_str(), transfer->user);
  }
}

}  // namespace

// Set the script before ZRX_ResumeTransfer, since each player thread copies it when it starts. A
// null or empty script makes a transfer play no callbacks.
FAKE_PLUGIN_API void FakeZrx_SetScript(const char* script) {
  platform::Lock guard(gScriptLock);
  gScript = script ? script : "";
}
// Only creates the transfer; no callback comes until ZRX_ResumeTransfer. The host must pass the
// handle to ZRX_Finalize to release it, and User must stay valid until then.
ZRX_API TZRX_TransferHandle ZRX_UploadInitiate(const char* Servers, const char* FileName,
                                               TZRX_TransferCallback Callback, void* User) {
  Plugin().Record("ZRX_UploadInitiate", Servers, FileName, reinterpret_cast<const void*>(Callback),
                  static_cast<const void*>(User));
  return new FakeTransfer{true, Callback, User, {}};
}
ZRX_API TZRX_TransferHandle ZRX_DownloadInititate(const char* Server, const char* LocalFileName, const char* FileId,
                                                  TZRX_TransferCallback Callback, void* User) {
  Plugin().Record("ZRX_DownloadInititate", Server, LocalFileName, FileId, reinterpret_cast<const void*>(Callback),
                  static_cast<const void*>(User));
  return new FakeTransfer{false, Callback, User, {}};
}
ZRX_API int32_t ZRX_ResumeTransfer(TZRX_TransferHandle Handle) {
  Plugin().Record("ZRX_ResumeTransfer", static_cast<const void*>(Handle));
  auto* transfer = static_cast<FakeTransfer*>(Handle);
  // A finished thread remains joinable until it is joined, so each transfer plays its script at
  // most once; a second resume returns -1, as does a null handle.
  if (!transfer || transfer->player.joinable()) return -1;
  transfer->player = std::thread(PlayScript, transfer);
  return 0;
}
// Does not stop the player: remaining script lines are still delivered, and the handle stays valid
// until ZRX_Finalize.
ZRX_API int32_t ZRX_EndTransfer(TZRX_TransferHandle Handle) {
  Plugin().Record("ZRX_EndTransfer", static_cast<const void*>(Handle));
  return Handle ? 0 : -1;
}
ZRX_API int32_t ZRX_Finalize(TZRX_TransferHandle Handle) {
  Plugin().Record("ZRX_Finalize", static_cast<const void*>(Handle));
  auto* transfer = static_cast<FakeTransfer*>(Handle);
  if (!transfer) return 0;
  if (transfer->player.joinable()) {
    // A thread cannot join itself, and PlayScript still needs the transfer after the callback
    // returns. The transfer is therefore kept, and the host has to finalise it again from another
    // thread.
    if (transfer->player.get_id() == std::this_thread::get_id()) return -1;  // from inside its own callback
    // Waits for the rest of the script, so no callback arrives after this entry returns 0 and the
    // transfer can be deleted.
    transfer->player.join();
  }
  delete transfer;
  return 0;
}
ZRX_API const char* ZRX_GetGUID(TZRX_TransferHandle Handle) {
  Plugin().Record("ZRX_GetGUID", static_cast<const void*>(Handle));
  // The same static text for every handle, null included; the caller must not free it.
  return "FAKEGUID";
}
#endif
