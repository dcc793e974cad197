#pragma once
// The fake engine library: a shared library that exports the engine's `_SIP_UA_*` and `_RTP_*` names, records
// every call as one text, answers with results a test sets, and delivers any SIP_UA_EVENT a test injects to the
// callback given to _SIP_UA_Listen. Built twice: FakeEngine.so with every export, FakeEngineSparse.so with only
// _SIP_UA_Initialize, _SIP_UA_Finalize and _SIP_UA_Listen (for the defaults of missing exports). Both export the
// control functions below; a test reaches them through the handle its code under test loaded.
//
// A recorded call is the export's name and its arguments joined by TAB; a null text is written "(null)".
#include <cstdint>
#include <string>
#include <vector>

#include "engine/SipUaEvent.h"
#include "platform/DynLib.h"

extern "C" {
typedef void (*FakeEngineResetFn)();
typedef int32_t (*FakeEngineCallCountFn)();
// The call's text cut to size - 1 characters; returns its full length, -1 for an index out of range.
typedef int32_t (*FakeEngineGetCallFn)(int32_t index, char* buffer, int32_t size);
// From now on the export `name` returns `value` (a void export ignores it); "_SIP_UA_Listen:<port>" names the
// result of listening on one port, "_RTP_RX_SetPort:<port>" that of setting one receive port.
typedef void (*FakeEngineSetResultFn)(const char* name, int32_t value);
// What _SIP_UA_GetMessageBody writes (it then returns 1); null makes it return 0.
typedef void (*FakeEngineSetMessageBodyFn)(const char* text);
// Queues a copy of the record for the fake's event thread, which hands the records in order to the listen
// callback. Size is filled in, and UserTag when it is 0. -1 when nobody listens.
typedef int32_t (*FakeEngineInjectEventFn)(const SIP_UA_EVENT* event);
// Records queued and not yet handed over.
typedef int32_t (*FakeEnginePendingEventsFn)();
// The engine's codec entries ("NAME=pt/rate" joined by ","), as _RTP_GetPayloadListCount and _RTP_PayloadDetails
// report them. The default is PCMU 0, PCMA 8, GSM 3, G722 9 (16000 Hz) and telephone-event 101.
typedef void (*FakeEngineSetPayloadListFn)(const char* list);
}

namespace testsupport {

// The control functions of a loaded fake engine.
class FakeEngineControl {
 public:
  explicit FakeEngineControl(platform::LibHandle module);
  bool valid() const { return reset_ != nullptr; }

  void reset() { reset_(); }
  std::vector<std::string> calls();
  // The recorded calls whose text starts with `name` followed by TAB or the end.
  std::vector<std::string> callsOf(const std::string& name);
  void setResult(const std::string& name, int32_t value) { setResult_(name.c_str(), value); }
  void setMessageBody(const char* text) { setMessageBody_(text); }
  int32_t inject(const SIP_UA_EVENT& event) { return inject_(&event); }
  int32_t pendingEvents() { return pending_(); }
  void setPayloadList(const std::string& list) { setPayloadList_(list.c_str()); }

 private:
  FakeEngineResetFn reset_ = nullptr;
  FakeEngineCallCountFn count_ = nullptr;
  FakeEngineGetCallFn get_ = nullptr;
  FakeEngineSetResultFn setResult_ = nullptr;
  FakeEngineSetMessageBodyFn setMessageBody_ = nullptr;
  FakeEngineInjectEventFn inject_ = nullptr;
  FakeEnginePendingEventsFn pending_ = nullptr;
  FakeEngineSetPayloadListFn setPayloadList_ = nullptr;
};

// A zeroed record with the code and the text fields a test names most often.
SIP_UA_EVENT MakeSipUaEvent(int32_t code);
// Sets a short text field (length byte, at most 254 characters, zero).
void SetShortText(uint8_t* field, const std::string& text);

}  // namespace testsupport
