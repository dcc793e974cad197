#pragma once
// The call-control library's binding to the SIP half of the engine library: the library loaded at run time, its
// `_SIP_UA_*` exports looked up by name, and one logged method per export that returns a default when its export
// is missing. Also the three message bodies the SIP channel sends (presence, dialog state, touch tone).
//
// Not locked: one binding is driven by the thread that drives its SIP channel. The callback given to UA_LISTEN
// runs on the engine's threads.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/Fields.h"
#include "base/props/PropertyList.h"
#include "base/props/ZnbClasses.h"
#include "engine/SipUaApi.h"
#include "platform/DynLib.h"

namespace callcontrol {

extern int32_t VKRD_SIP_Library_LogLevel;
extern int32_t VKRD_SIP_Subscription_LogLevel;
extern int32_t VKRD_SIP_Watcher_LogLevel;

// The entries in their fixed order: one per operation of the engine's list (engine/SipUaOps.h), named as there,
// then the STUN query, which has no export in our engine and is never called.
struct TVKRD_SIP_Entries {
#define SIP_UA_OP(Result, Name, Parameters, Arguments) decltype(&_SIP_UA_##Name) Name = nullptr;
#include "engine/SipUaOps.h"
#undef SIP_UA_OP
  void* StunGetNatType = nullptr;

  // Calls f(entry, export name) for every entry in order.
  template <class Self, class F>
  static void ForEach(Self& e, F&& f) {
#define SIP_UA_OP(Result, Name, Parameters, Arguments) f(e.Name, "_SIP_UA_" #Name);
#include "engine/SipUaOps.h"
#undef SIP_UA_OP
    f(e.StunGetNatType, "_SIP_STUN_GetNATType");
  }
};

class TVKRD_SIP_Library : public base::TZNB_Object {
 public:
  // The names tried, in order, when INIT_INSTANCE gets no file name; looked up in the program folder only.
  static const char* const kDefaultLibraryNames[4];
  // To and From of UA_INVITE are cut to this many characters.
  static constexpr size_t kMaxInviteAddress = 1024;
  // UA_GET_MESSAGE_BODY reads at most this many characters.
  static constexpr int32_t kMessageBodySize = 1024;

  TVKRD_SIP_Library();
  // DONE_INSTANCE.
  ~TVKRD_SIP_Library() override;

  // Loads the library and binds its entries. With a file name: its debug variant (the same folder and name with
  // "d" before the extension) when that file exists, else the file itself; never another name. Without one: the
  // first of kDefaultLibraryNames that loads. False when a module is loaded already or none could be loaded;
  // true otherwise, also when exports are missing.
  virtual bool INIT_INSTANCE(const std::string& LibraryFileName);
  // UA_FINALIZE, unloads the library and clears every entry. True.
  virtual bool DONE_INSTANCE();

  // INIT_INSTANCE(LibraryFileName), then _SIP_UA_Initialize(OwnerData): its result, 0 when loading failed.
  virtual int32_t UA_INITIALIZE(int32_t OwnerData, const std::string& LibraryFileName);
  virtual void UA_FINALIZE();
  virtual int32_t UA_LISTEN(const std::string& LocalAddress, uint16_t Port, SIP_UA_EVENT_CALLBACK Callback);
  virtual void UA_SET_USER_AGENT(const std::string& Text);
  // The password is written as "***" in the log line.
  virtual int32_t UA_REGISTER_INITIATE(const std::string& DisplayName, const std::string& Address,
                                       const std::string& AuthUser, const std::string& Password,
                                       const std::string& Registrar, const std::string& Realm, int32_t Expires);
  virtual int32_t UA_REGISTER_UPDATE(int32_t RegistrationId, int32_t Expires);
  virtual int32_t UA_REGISTER_REMOVE(int32_t RegistrationId);
  // True when the engine gave a call id > 0; CallId gets the engine's result (0 when not called).
  virtual bool UA_INVITE(const std::string& To, const std::string& From, const std::string& Subject,
                         const std::string& Route, const std::string& ContentType, const std::string& Body,
                         int32_t& CallId);
  virtual int32_t UA_RE_INVITE(int32_t DialogId, const std::string& Sdp);
  virtual bool UA_ACKNOWLEDGE(int32_t DialogId);
  virtual bool UA_TERMINATE(int32_t CallId, int32_t DialogId);
  virtual int32_t UA_CALL_ANSWER(int32_t TransactionId, int32_t Status, const std::string& ContentType,
                                 const std::string& Body);
  // A final refusal without body (an offer that cannot be taken: 488) with a Warning header of that value.
  virtual int32_t UA_CALL_REFUSE(int32_t TransactionId, int32_t Status, const std::string& Warning);
  virtual int32_t UA_CALL_DEFLECT(int32_t TransactionId, const std::string& Contact);
  virtual int32_t UA_CALL_TRANSFER(int32_t DialogId, const std::string& ReferTo, const std::string& ReferredBy);
  virtual int32_t UA_SUBSCRIBE_INITIATE(const std::string& From, const std::string& To, const std::string& Route,
                                        const std::string& Event, const std::string& Accept, int32_t Expires);
  virtual int32_t UA_SUBSCRIBE_REMOVE(int32_t Value, int32_t DialogId);
  virtual int32_t UA_SUBSCRIBE_REFRESH(int32_t DialogId);
  // After a result of 0 waits SubscribeAnswerPauseMs (100 ms) before it returns.
  virtual int32_t UA_SUBSCRIBE_ANSWER(int32_t TransactionId, int32_t Status);
  virtual int32_t UA_SUBSCRIBE_NOTIFY(int32_t DialogId, int32_t State, int32_t Reason, const std::string& Event,
                                      const std::string& ContentType, const std::string& Body);
  virtual int32_t UA_MESSAGE_REQUEST(const std::string& From, const std::string& To, const std::string& Route,
                                     const std::string& ContentType, const std::string& Body);
  virtual int32_t UA_MESSAGE_ANSWER(int32_t TransactionId, int32_t Status);
  virtual int32_t UA_INFO_REQUEST(int32_t DialogId, const std::string& ContentType, const std::string& Body);
  // The dialog's last message body as the property list's text; false when the engine wrote none.
  virtual bool UA_GET_MESSAGE_BODY(int32_t DialogId, base::TZNB_PropertyList* Properties);
  // While the engine hands over the record with BodyId (from inside its callback, on the engine's thread): the
  // record's whole body, of Length bytes, into Body. False (Body what the engine gave, maybe nothing) when the
  // engine has no such body or gave less. Never logs the body.
  virtual bool UA_GET_EVENT_BODY(uint32_t BodyId, uint32_t Length, std::string& Body);
  // Passes Name and Value unchanged; -1 when the export is missing.
  int32_t UA_SET_PROPERTY(const std::string& Name, const std::string& Value);

  // Any operation of the table that returns a result, called like the methods above: Label and the arguments in
  // the log, Default when its export is missing or the call fails. A text is given as std::string and handed to
  // the engine as it takes texts (an empty one as none). For operations that need no checks or masking of their
  // own, e.g. UA_CALL<&TVKRD_SIP_Entries::InfoSend>("UA_INFO_REQUEST", -1, DialogId, ContentType, Body).
  template <auto Entry, typename... A>
  int32_t UA_CALL(const char* Label, int32_t Default, const A&... Args) {
    return GuardedCall(Label, {base::FieldValue(Args)...}, Default, [&]() -> int32_t {
      auto entry = entries_.*Entry;
      return entry ? entry(EngineArg(Args)...) : Default;
    });
  }

  // The presence document; every value is escaped as XML.
  std::string UA_BUILD_PRESENCE_MESSAGE_BODY(const std::string& Address, const std::string& Status,
                                             const std::string& SubStatus, const std::string& Note);
  // The dialog-info document; State 1 and 2 trying, 3 early, 4 confirmed, anything else no dialog element.
  virtual std::string UA_BUILD_DIALOG_INFO_MESSAGE_BODY(const std::string& Entity, const std::string& DialogId,
                                                        const std::string& CallId, const std::string& Unused,
                                                        const std::string& LocalTag, const std::string& RemoteTag,
                                                        uint16_t State);
  virtual std::string UA_BUILD_TOUCH_TONE_MESSAGE_BODY(char Tone);

  // "<class>: XXXXXXXX", TAB, the values joined by TAB; Module "SIP" when empty.
  virtual void LOG(int32_t Level, const std::string& Module, std::initializer_list<base::FieldValue> Values);

  platform::LibHandle Module() const { return module_; }
  const TVKRD_SIP_Entries& Entries() const { return entries_; }
  // The export names whose entries are not bound.
  std::vector<std::string> MissingEntries() const;
  // The file that was loaded; empty when none.
  const std::string& LoadedFile() const { return loadedFile_; }

  uint32_t SubscribeAnswerPauseMs = 100;

 protected:
  // The presence document's atom id: the tick count in milliseconds.
  virtual uint32_t AtomId();

 private:
  static const char* EngineArg(const std::string& Text) { return Text.empty() ? nullptr : Text.c_str(); }
  template <typename T>
  static const T& EngineArg(const T& Value) {
    return Value;
  }
  int32_t GuardedCall(const char* Label, std::initializer_list<base::FieldValue> Args, int32_t Default,
                      const std::function<int32_t()>& Call);
  bool Load(const std::string& Name);
  void Bind();
  // Runs Body; logs an error from it at level 0 with Label and gives Default instead.
  template <typename R, typename F>
  R Guard(const char* Label, std::initializer_list<base::FieldValue> Args, R Default, F&& Body);
  bool Tracing() const;

  TVKRD_SIP_Entries entries_;
  platform::LibHandle module_ = nullptr;
  std::string loadedFile_;
};

// "&", "<", ">", the quote and the apostrophe as XML entities.
std::string XmlEscape(const std::string& Text);

}  // namespace callcontrol
