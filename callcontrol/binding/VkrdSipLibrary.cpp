/*
 * Loads a SIP engine from a shared library at run time, binds its exported functions into a table
 * and calls them through methods that log their arguments. INIT_INSTANCE, which UA_INITIALIZE runs
 * first, fills the table; before that and after DONE_INSTANCE the entries are null, and the UA_
 * calls give their defaults instead of reaching the engine. These calls pass through Guard, which
 * writes the trace line and turns an exception into the method's default value. Texts go to the
 * engine as C strings, an empty one as a null pointer. The message body builders use the same
 * guard but only compose text and never call the engine.
 */
#include "callcontrol/binding/VkrdSipLibrary.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <type_traits>
#include <vector>

#include "base/log/LogFormat.h"
#include "base/log/LogHook.h"
#include "base/props/ZnbConst.h"
#include "callcontrol/common/LogLevel.h"
#include "platform/Clock.h"

namespace callcontrol {

// Starts at 5, the lowest value for which Tracing is true, so calls are traced until the level is
// lowered. It is a global, shared by every instance of the class.
int32_t VKRD_SIP_Library_LogLevel = 5;
int32_t VKRD_SIP_Subscription_LogLevel = 5;
int32_t VKRD_SIP_Watcher_LogLevel = 5;

// In each pair the name with "d" stands first, so the debug library wins where both files are
// present. INIT_INSTANCE stops at the first name that loads, so changing the order changes which
// engine is used.
const char* const TVKRD_SIP_Library::kDefaultLibraryNames[4] = {"VKRD_KarspSIPd.DLL", "VKRD_KarspSIP.DLL",
                                                                 "VKRD_SIPd.DLL", "VKRD_SIP.DLL"};

namespace {

// An empty text is an absent argument for the engine.
const char* Arg(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// The same folder and name with "d" before the extension ("d" appended when there is none).
std::string DebugVariant(const std::string& file) {
  // Both separators count, so a path written in either style is split correctly.
  size_t slash = file.find_last_of("/\\");
  size_t dot = file.find_last_of('.');
  // A dot before the last slash belongs to a folder, not to an extension: "/opt/v1.2/engine" has
  // its last dot at 7 and its last slash at 9, so it becomes "/opt/v1.2/engined". Without this
  // test the "d" would land inside the folder name.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return file + "d";
  return file.substr(0, dot) + "d" + file.substr(dot);
}

}  // namespace

// Goes over the input once and writes to a separate string, so the "&" of an entity just written
// is not escaped again: "a<b&c" gives "a&lt;b&amp;c". Pass raw text only, since text that is
// already escaped gets escaped a second time. Both kinds of quote are replaced, which makes the
// result fit for attribute values as well as element text.
std::string XmlEscape(const std::string& Text) {
  std::string out;
  out.reserve(Text.size());
  for (char c : Text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

TVKRD_SIP_Library::TVKRD_SIP_Library() {
  RegisterLogLevel(VKRD_SIP_Library_LogLevel, "Logging\\VKRD_SIP_Library_LogLevel");
  RegisterLogLevel(VKRD_SIP_Subscription_LogLevel, "Logging\\VKRD_SIP_Subscription_LogLevel");
  RegisterLogLevel(VKRD_SIP_Watcher_LogLevel, "Logging\\VKRD_SIP_Watcher_LogLevel");
}

// A virtual call from a destructor reaches this class's own version, so an override of
// DONE_INSTANCE or UA_FINALIZE in a derived class does not run here. A derived class that needs
// its own cleanup must do it in its own destructor.
TVKRD_SIP_Library::~TVKRD_SIP_Library() { DONE_INSTANCE(); }

bool TVKRD_SIP_Library::Tracing() const { return VKRD_SIP_Library_LogLevel >= 5; }

// Does not test the level itself; the trace calls in this class check Tracing first, which also
// saves building the values when tracing is off.
void TVKRD_SIP_Library::LOG(int32_t Level, const std::string& Module,
                            std::initializer_list<base::FieldValue> Values) {
  base::LogMessage(Level, Module.empty() ? "SIP" : Module,
                   base::ObjectDescription(this) + base::TAB + base::JoinTabFields(Values));
}

// The common frame of the engine calls: trace, run Body, and on an exception log at level 0 and
// return Default. Default is thus what a caller sees after a throw, and the methods return the
// same value from Body for a missing export, so the two cases look alike to the caller and only
// the log tells them apart.
template <typename R, typename F>
R TVKRD_SIP_Library::Guard(const char* Label, std::initializer_list<base::FieldValue> Args, R Default, F&& Body) {
  if (Tracing()) {
    std::vector<base::FieldValue> values{base::FieldValue(Label)};
    values.insert(values.end(), Args.begin(), Args.end());
    base::LogMessage(5, "SIP", base::ObjectDescription(this) + base::TAB + base::JoinLogFields(values));
  }
  try {
    return Body();
  } catch (const std::exception& e) {
    // Built anew rather than taken from the trace above, because that list exists only while
    // tracing; an error therefore shows its arguments at any log level. Whatever a caller masked
    // in Args stays masked here too.
    std::vector<base::FieldValue> values{base::FieldValue(Label), base::FieldValue("EXCEPTION")};
    values.insert(values.end(), Args.begin(), Args.end());
    values.emplace_back(e.what());
    base::LogMessage(0, "SIP", base::ObjectDescription(this) + base::TAB + base::JoinLogFields(values));
  } catch (...) {
    LOG(0, "", {Label, "EXCEPTION", "unknown error"});
  }
  return Default;
}

// Not a template, so that UA_CALL in the header can be instantiated in other sources: Guard's body
// is defined only here and could not be instantiated there.
int32_t TVKRD_SIP_Library::GuardedCall(const char* Label, std::initializer_list<base::FieldValue> Args,
                                       int32_t Default, const std::function<int32_t()>& Call) {
  return Guard<int32_t>(Label, Args, Default, Call);
}

// A failed attempt leaves module_ null and loadedFile_ untouched, so INIT_INSTANCE can simply try
// the next name and test module_ afterwards.
bool TVKRD_SIP_Library::Load(const std::string& Name) {
  module_ = platform::LoadLibrary(Name);
  if (!module_) {
    LOG(1, "", {"INIT_INSTANCE", "WARNING", Name, platform::LastLibraryError()});
    return false;
  }
  loadedFile_ = platform::ResolveLibraryPath(Name);
  return true;
}

// Looks up every entry by its export name. An export that is not found is expected to leave its
// entry null, which is what the methods test before they call.
void TVKRD_SIP_Library::Bind() {
  TVKRD_SIP_Entries::ForEach(entries_, [&](auto& entry, const char* name) {
    // The generic lambda receives the entry by reference, so the reference has to be stripped from
    // its type to get the function pointer type for the cast. Each entry gets its own signature
    // this way, without a list of types here.
    entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(platform::GetProcAddress(module_, name));
  });
}

// Reads the table as it stands, so before a load it returns all names. An entry listed here does
// not make INIT_INSTANCE fail; it only makes the method behind it return its default.
std::vector<std::string> TVKRD_SIP_Library::MissingEntries() const {
  std::vector<std::string> missing;
  TVKRD_SIP_Entries::ForEach(entries_, [&](const auto& entry, const char* name) {
    if (!entry) missing.push_back(name);
  });
  return missing;
}

bool TVKRD_SIP_Library::INIT_INSTANCE(const std::string& LibraryFileName) {
  if (Tracing()) LOG(5, "", {"INIT_INSTANCE", "IN", LibraryFileName});
  bool result = false;
  // With a module already loaded nothing is touched and the result is false. To change to another
  // library, call DONE_INSTANCE first.
  if (!module_) {
    if (!LibraryFileName.empty()) {
      std::string variant = DebugVariant(LibraryFileName);
      if (!platform::ResolveLibraryPath(variant).empty()) Load(variant);
      // Also reached when the debug variant exists but cannot be loaded: the failed Load left
      // module_ null, so the named file still gets its turn.
      if (!module_) Load(LibraryFileName);
    } else {
      for (const char* name : kDefaultLibraryNames) {
        // Names that resolve to no file are passed over before Load, so the log gets a warning
        // only for a file that is there and fails to load.
        if (platform::ResolveLibraryPath(name).empty()) continue;
        if (Load(name)) break;
      }
    }
    if (module_) {
      Bind();
      result = true;
    }
  }
  if (Tracing()) LOG(5, "", {"INIT_INSTANCE", "OUT", result, loadedFile_});
  return result;
}

bool TVKRD_SIP_Library::DONE_INSTANCE() {
  if (Tracing()) LOG(5, "", {"DONE_INSTANCE", "IN"});
  // Must come before the library is freed, because it calls through entries_ into the library's
  // code.
  UA_FINALIZE();
  if (module_) platform::FreeLibrary(module_);
  module_ = nullptr;
  loadedFile_.clear();
  // The old pointers would lead into unloaded code. Cleared, they make later calls return their
  // defaults, and a second DONE_INSTANCE finds nothing to finalize or free.
  entries_ = TVKRD_SIP_Entries{};
  if (Tracing()) LOG(5, "", {"DONE_INSTANCE", "OUT", true});
  return true;
}

int32_t TVKRD_SIP_Library::UA_INITIALIZE(int32_t OwnerData, const std::string& LibraryFileName) {
  return Guard<int32_t>("UA_INITIALIZE", {OwnerData, LibraryFileName}, 0, [&]() -> int32_t {
    // Gives 0 when a module is already loaded, when loading fails and when the export is missing.
    // In the last case the library stays loaded until DONE_INSTANCE.
    if (!INIT_INSTANCE(LibraryFileName) || !entries_.Initialize) return 0;
    return entries_.Initialize(OwnerData);
  });
}

void TVKRD_SIP_Library::UA_FINALIZE() {
  // Guard has to return a value, so operations without a result run as int with a 0 that nobody
  // reads.
  Guard<int>("UA_FINALIZE", {}, 0, [&] {
    if (entries_.Finalize) entries_.Finalize();
    return 0;
  });
}

// Failure is 0 here, as in UA_INITIALIZE, whereas most of the methods below report it as -1.
int32_t TVKRD_SIP_Library::UA_LISTEN(const std::string& LocalAddress, uint16_t Port,
                                     SIP_UA_EVENT_CALLBACK Callback) {
  return Guard<int32_t>("UA_LISTEN", {LocalAddress, Port}, 0, [&]() -> int32_t {
    return entries_.Listen ? entries_.Listen(Arg(LocalAddress), Port, Callback) : 0;
  });
}

void TVKRD_SIP_Library::UA_SET_USER_AGENT(const std::string& Text) {
  Guard<int>("UA_SET_USER_AGENT", {Text}, 0, [&] {
    if (entries_.SetUserAgent) entries_.SetUserAgent(Arg(Text));
    return 0;
  });
}

int32_t TVKRD_SIP_Library::UA_SET_PROPERTY(const std::string& Name, const std::string& Value) {
  // LOGGING_FILENAME is a path on this system and is passed as it stands, like every other value.
  return Guard<int32_t>("UA_SET_PROPERTY", {Name, Value}, -1, [&]() -> int32_t {
    return entries_.SetProperty ? entries_.SetProperty(Arg(Name), Arg(Value)) : -1;
  });
}

int32_t TVKRD_SIP_Library::UA_REGISTER_INITIATE(const std::string& DisplayName, const std::string& Address,
                                                const std::string& AuthUser, const std::string& Password,
                                                const std::string& Registrar, const std::string& Realm,
                                                int32_t Expires) {
  // An empty password stays empty in the log, so the line still shows whether one was given. The
  // real one goes only to the engine call, not into the logged arguments.
  const char* masked = Password.empty() ? "" : "***";
  return Guard<int32_t>("UA_REGISTER_INITIATE", {DisplayName, Address, AuthUser, masked, Registrar, Realm, Expires},
                        -1, [&]() -> int32_t {
                          // Address and registrar are required and are checked before the engine
                          // is called; the other texts may be empty and then arrive as null.
                          if (!entries_.RegisterInitiate || Address.empty() || Registrar.empty()) return -1;
                          return entries_.RegisterInitiate(Arg(DisplayName), Arg(Address), Arg(AuthUser),
                                                           Arg(Password), Arg(Registrar), Arg(Realm), Expires);
                        });
}

int32_t TVKRD_SIP_Library::UA_REGISTER_UPDATE(int32_t RegistrationId, int32_t Expires) {
  return Guard<int32_t>("UA_REGISTER_UPDATE", {RegistrationId, Expires}, -1, [&]() -> int32_t {
    return entries_.RegisterUpdate ? entries_.RegisterUpdate(RegistrationId, Expires) : -1;
  });
}

int32_t TVKRD_SIP_Library::UA_REGISTER_REMOVE(int32_t RegistrationId) {
  return Guard<int32_t>("UA_REGISTER_REMOVE", {RegistrationId}, -1, [&]() -> int32_t {
    return entries_.RegisterRemove ? entries_.RegisterRemove(RegistrationId) : -1;
  });
}

bool TVKRD_SIP_Library::UA_INVITE(const std::string& To, const std::string& From, const std::string& Subject,
                                  const std::string& Route, const std::string& ContentType, const std::string& Body,
                                  int32_t& CallId) {
  // Set before Guard runs, so the caller finds 0 after a refused argument, a missing export or an
  // exception, not a value left from an earlier call.
  CallId = 0;
  return Guard<bool>("UA_INVITE", {To, From, Subject, Route, ContentType, Body}, false, [&] {
    if (!entries_.Invite || To.empty()) return false;
    // The cut copies are named locals because Arg returns a pointer into the string it is given;
    // they have to live until Invite returns. The trace line above shows the addresses uncut.
    std::string to = To.substr(0, kMaxInviteAddress);
    std::string from = From.substr(0, kMaxInviteAddress);
    CallId = entries_.Invite(Arg(to), Arg(from), Arg(Subject), Arg(Route), Arg(ContentType), Arg(Body));
    // A result of 0 or less counts as failure, yet CallId keeps the engine's value, so a caller
    // can still read a negative result.
    return CallId > 0;
  });
}

int32_t TVKRD_SIP_Library::UA_RE_INVITE(int32_t DialogId, const std::string& Sdp) {
  // The log label has a hyphen where the method name has an underscore; search the log for this
  // spelling.
  return Guard<int32_t>("UA_RE-INVITE", {DialogId, Sdp}, -1, [&]() -> int32_t {
    return entries_.ReInvite ? entries_.ReInvite(DialogId, Arg(Sdp)) : -1;
  });
}

// The engine reports success as 0, which becomes true here. A missing export and an exception both
// give false, so the engine's own error value is not passed on.
bool TVKRD_SIP_Library::UA_ACKNOWLEDGE(int32_t DialogId) {
  return Guard<bool>("UA_ACKNOWLEDGE", {DialogId}, false,
                     [&] { return entries_.CallAcknowledge && entries_.CallAcknowledge(DialogId) == 0; });
}

// Follows the same rule as UA_ACKNOWLEDGE: true only when the export exists and returned 0.
bool TVKRD_SIP_Library::UA_TERMINATE(int32_t CallId, int32_t DialogId) {
  return Guard<bool>("UA_TERMINATE", {CallId, DialogId}, false,
                     [&] { return entries_.CallTerminate && entries_.CallTerminate(CallId, DialogId) == 0; });
}

int32_t TVKRD_SIP_Library::UA_CALL_ANSWER(int32_t TransactionId, int32_t Status, const std::string& ContentType,
                                          const std::string& Body) {
  return Guard<int32_t>("UA_CALL_ANSWER", {TransactionId, Status, ContentType, Body}, -1, [&]() -> int32_t {
    return entries_.CallAnswer ? entries_.CallAnswer(TransactionId, Status, Arg(ContentType), Arg(Body)) : -1;
  });
}

// Unlike UA_CALL_ANSWER it takes no body; an empty Warning reaches the engine as null.
int32_t TVKRD_SIP_Library::UA_CALL_REFUSE(int32_t TransactionId, int32_t Status, const std::string& Warning) {
  return Guard<int32_t>("UA_CALL_REFUSE", {TransactionId, Status, Warning}, -1, [&]() -> int32_t {
    return entries_.CallRefuse ? entries_.CallRefuse(TransactionId, Status, Arg(Warning)) : -1;
  });
}

int32_t TVKRD_SIP_Library::UA_CALL_DEFLECT(int32_t TransactionId, const std::string& Contact) {
  return Guard<int32_t>("UA_CALL_DEFLECT", {TransactionId, Contact}, -1, [&]() -> int32_t {
    return entries_.CallDeflect ? entries_.CallDeflect(TransactionId, Arg(Contact)) : -1;
  });
}

int32_t TVKRD_SIP_Library::UA_CALL_TRANSFER(int32_t DialogId, const std::string& ReferTo,
                                            const std::string& ReferredBy) {
  return Guard<int32_t>("UA_CALL_TRANSFER", {DialogId, ReferTo, ReferredBy}, -1, [&]() -> int32_t {
    return entries_.CallTransfer ? entries_.CallTransfer(DialogId, Arg(ReferTo), Arg(ReferredBy)) : -1;
  });
}

int32_t TVKRD_SIP_Library::UA_SUBSCRIBE_INITIATE(const std::string& From, const std::string& To,
                                                 const std::string& Route, const std::string& Event,
                                                 const std::string& Accept, int32_t Expires) {
  return Guard<int32_t>("UA_SUBSCRIBE_INITIATE", {From, To, Route, Event, Accept, Expires}, -1, [&]() -> int32_t {
    // These four texts are required, and a call without one of them ends with -1 before it reaches
    // the engine. Route may be empty and is then passed as null.
    if (!entries_.SubscribeInitiate || From.empty() || To.empty() || Event.empty() || Accept.empty()) return -1;
    return entries_.SubscribeInitiate(Arg(From), Arg(To), Arg(Route), Arg(Event), Arg(Accept), Expires);
  });
}

int32_t TVKRD_SIP_Library::UA_SUBSCRIBE_REMOVE(int32_t Value, int32_t DialogId) {
  return Guard<int32_t>("UA_SUBSCRIBE_REMOVE", {Value, DialogId}, -1, [&]() -> int32_t {
    return entries_.SubscribeRemove ? entries_.SubscribeRemove(Value, DialogId) : -1;
  });
}

int32_t TVKRD_SIP_Library::UA_SUBSCRIBE_REFRESH(int32_t DialogId) {
  return Guard<int32_t>("UA_SUBSCRIBE_REFRESH", {DialogId}, -1, [&]() -> int32_t {
    return entries_.SubscribeRefresh ? entries_.SubscribeRefresh(DialogId) : -1;
  });
}

int32_t TVKRD_SIP_Library::UA_SUBSCRIBE_ANSWER(int32_t TransactionId, int32_t Status) {
  return Guard<int32_t>("UA_SUBSCRIBE_ANSWER", {TransactionId, Status}, -1, [&]() -> int32_t {
    if (!entries_.SubscribeAnswer) return -1;
    int32_t result = entries_.SubscribeAnswer(TransactionId, Status);
    // Gives the engine time to send the answer before a NOTIFY of the same subscription follows.
    if (result == 0) platform::Sleep(SubscribeAnswerPauseMs);
    return result;
  });
}

int32_t TVKRD_SIP_Library::UA_SUBSCRIBE_NOTIFY(int32_t DialogId, int32_t State, int32_t Reason,
                                               const std::string& Event, const std::string& ContentType,
                                               const std::string& Body) {
  return Guard<int32_t>("UA_SUBSCRIBE_NOTIFY", {DialogId, State, Reason, Event, ContentType, Body}, -1,
                        [&]() -> int32_t {
                          if (!entries_.SubscribeNotify) return -1;
                          return entries_.SubscribeNotify(DialogId, State, Reason, Arg(Event), Arg(ContentType),
                                                          Arg(Body));
                        });
}

int32_t TVKRD_SIP_Library::UA_MESSAGE_REQUEST(const std::string& From, const std::string& To,
                                              const std::string& Route, const std::string& ContentType,
                                              const std::string& Body) {
  // A message's text is the user's own: the log tells only how long it is.
  return Guard<int32_t>("UA_MESSAGE_REQUEST", {From, To, Route, ContentType, std::to_string(Body.size()) + " bytes"},
                        -1, [&]() -> int32_t {
    if (!entries_.MessageSend) return -1;
    // No text is checked here, in contrast to UA_SUBSCRIBE_INITIATE: an empty From or To is passed
    // on as null and the engine decides about it.
    return entries_.MessageSend(Arg(From), Arg(To), Arg(Route), Arg(ContentType), Arg(Body));
  });
}

int32_t TVKRD_SIP_Library::UA_MESSAGE_ANSWER(int32_t TransactionId, int32_t Status) {
  return Guard<int32_t>("UA_MESSAGE_ANSWER", {TransactionId, Status}, -1, [&]() -> int32_t {
    return entries_.MessageAcknowledge ? entries_.MessageAcknowledge(TransactionId, Status) : -1;
  });
}

int32_t TVKRD_SIP_Library::UA_INFO_REQUEST(int32_t DialogId, const std::string& ContentType,
                                           const std::string& Body) {
  return Guard<int32_t>("UA_INFO_REQUEST", {DialogId, ContentType, Body}, -1, [&]() -> int32_t {
    return entries_.InfoSend ? entries_.InfoSend(DialogId, Arg(ContentType), Arg(Body)) : -1;
  });
}

bool TVKRD_SIP_Library::UA_GET_EVENT_BODY(uint32_t BodyId, uint32_t Length, std::string& Body) {
  // Cleared outside the guarded part, so every early return leaves Body empty instead of holding
  // an earlier record's text.
  Body.clear();
  return Guard<bool>("UA_GET_EVENT_BODY", {BodyId, Length}, false, [&]() -> bool {
    // The engine takes both numbers as signed 32-bit values. Larger ones would turn negative in
    // the casts below, so they are refused first.
    if (!entries_.GetEventBody || BodyId == 0 || BodyId > INT32_MAX || Length > INT32_MAX) return false;
    // The length the record names is checked against the engine's own before anything is set aside for it: a
    // record that names another body, or a length it does not have, takes nothing.
    const int32_t held = entries_.GetEventBody(static_cast<int32_t>(BodyId), nullptr, 0);
    // With a Length of 500 and 300 bytes held by the engine, this returns false and nothing is
    // allocated. A negative answer is tested first, because the cast to unsigned would make it a
    // large number.
    if (held < 0 || static_cast<uint32_t>(held) != Length) return false;
    Body.resize(Length);
    const int32_t whole = entries_.GetEventBody(static_cast<int32_t>(BodyId), Body.data(), static_cast<int32_t>(Length));
    // Keeps only what was really written. If the second call gives 200 for a Length of 500, Body
    // shrinks to 200 bytes and the result is false; a negative value is raised to 0 and empties
    // Body.
    Body.resize(std::min<size_t>(Length, static_cast<size_t>(std::max(whole, 0))));
    return whole >= 0 && static_cast<uint32_t>(whole) == Length;
  });
}

bool TVKRD_SIP_Library::UA_GET_MESSAGE_BODY(int32_t DialogId, base::TZNB_PropertyList* Properties) {
  return Guard<bool>("UA_GET_MESSAGE_BODY", {DialogId}, false, [&] {
    if (!entries_.GetMessageBody || !Properties) return false;
    // One byte more than the engine is told about, so a body that fills all 1024 still has room
    // for the closing zero.
    char buffer[kMessageBodySize + 1] = {};
    if (entries_.GetMessageBody(DialogId, buffer, kMessageBodySize) == 0) return false;
    buffer[kMessageBodySize] = 0;
    // The buffer is handed over as a C string, so the text ends at the first zero byte. On the
    // false returns above, the list keeps the text it had.
    Properties->SetText(buffer);
    return true;
  });
}

// Two documents built within the same tick get the same id, and the 32-bit count wraps after about
// 49.7 days, so the id is no lasting key. Being virtual, it can be replaced in a derived class.
uint32_t TVKRD_SIP_Library::AtomId() { return platform::GetTickCount(); }

std::string TVKRD_SIP_Library::UA_BUILD_PRESENCE_MESSAGE_BODY(const std::string& Address,
                                                              const std::string& Status,
                                                              const std::string& SubStatus,
                                                              const std::string& Note) {
  return Guard<std::string>("UA_BUILD_PRESENCE_MESSAGE_BODY", {Address, Status, SubStatus, Note}, "", [&] {
    // Escaped once for the two places that use it. The "sip:" prefix is added below, so Address
    // has to come without it, or it would appear twice.
    const std::string address = XmlEscape(Address);
    std::string body;
    body += "<?xml version=\"1.0\"?>\r\n";
    body += "<!DOCTYPE presence\r\n";
    body += "PUBLIC \"-//IETF//DTD RFCxxxx XPIDF 1.0//EN\" \"xpidf.dtd\">\r\n";
    body += "<presence>\r\n";
    body += "<presentity uri=\"sip:" + address + ";method=SUBSCRIBE\" />\r\n";
    body += "<atom atomid=\"" + std::to_string(AtomId()) + "\">\r\n";
    body += "<address uri=\"sip:" + address + ";user=ip\">\r\n";
    body += "<status status=\"" + XmlEscape(Status) + "\" />\r\n";
    body += "<msnsubstatus substatus=\"" + XmlEscape(SubStatus) + "\" />\r\n";
    body += "</address>\r\n";
    body += "</atom>\r\n";
    // The note is the only optional element; the others are written even when their value is
    // empty.
    if (!Note.empty()) body += "<note>" + XmlEscape(Note) + "</note>\r\n";
    body += "</presence>\r\n";
    return body;
  });
}

// Unused appears only in the trace line and does not enter the document. Entity is written as
// given, with no "sip:" put in front, unlike the address in the presence document.
std::string TVKRD_SIP_Library::UA_BUILD_DIALOG_INFO_MESSAGE_BODY(const std::string& Entity,
                                                                 const std::string& DialogId,
                                                                 const std::string& CallId,
                                                                 const std::string& Unused,
                                                                 const std::string& LocalTag,
                                                                 const std::string& RemoteTag, uint16_t State) {
  // Logged under the presence builder's label, as every log reader of this line knows it.
  return Guard<std::string>(
      "UA_BUILD_PRESENCE_MESSAGE_BODY", {Entity, DialogId, CallId, Unused, LocalTag, RemoteTag, State}, "", [&] {
        std::string body = "<?xml version=\"1.0\"?>\r\n";
        body += "<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" version=\"0\" state=\"full\" entity=\"" +
                XmlEscape(Entity) + "\">\r\n";
        // Stays null for a state outside 1 to 4, and the document then has no dialog element at
        // all, only the outer element with its entity.
        const char* state = nullptr;
        switch (State) {
          case 1:
          case 2: state = "trying"; break;
          case 3: state = "early"; break;
          case 4: state = "confirmed"; break;
          default: break;
        }
        if (state) {
          std::string attributes;
          // Leaves out an attribute whose value is empty. With State 3, DialogId "7" and the other
          // ids empty, the dialog element carries only id="7" and its state text is "early".
          auto add = [&](const char* name, const std::string& value) {
            if (!value.empty()) attributes += std::string(name) + "=\"" + XmlEscape(value) + "\" ";
          };
          add("id", DialogId);
          add("call-id", CallId);
          add("local-tag", LocalTag);
          add("remote-tag", RemoteTag);
          body += "<dialog " + attributes + ">\r\n";
          body += std::string("<state>") + state + "</state>\r\n";
          body += "</dialog>\r\n";
        }
        body += "</dialog-info>\r\n";
        return body;
      });
}

// The tone is copied in unchecked and the duration is fixed: '5' gives the line "Signal=5"
// followed by "Duration=250", each ended by CR LF.
std::string TVKRD_SIP_Library::UA_BUILD_TOUCH_TONE_MESSAGE_BODY(char Tone) {
  return Guard<std::string>("UA_BUILD_TOUCH_TONE_MESSAGE_BODY", {Tone}, "", [&] {
    return std::string("Signal=") + Tone + "\r\nDuration=250\r\n";
  });
}

}  // namespace callcontrol
