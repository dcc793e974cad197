#pragma once
// The fake call-control library: a shared library that exports the call-control library's `VKR_*` and `PKR_RTP_*`
// names, records every call as one text (the name and its arguments joined by TAB, "(null)" for a null text),
// answers with results a test sets, and hands any 5431-byte record a test posts to the handler given to
// VKR_InitializeHandler, from a thread of its own.
//
// Built three times: FakeVkr.so with every export, FakeVkrVersionOnly.so with only VKR_GetVersion and
// FakeVkrNoCallIdToGuid.so without VKR_CallIDToGUID. All three export the control functions below.
//
// Behaviours are chosen from outside, so that a program started as a child process can be steered too: the
// environment variable QUILLET_FAKE_VKR (read when the library loads and at FakeVkr_Reset) holds words joined by
// ",": "init-fails" (VKR_InitializeHandler and VKR_InitializeEx answer 0) and "deallocate-blocks"
// (VKR_DeAllocateChannel waits until FakeVkr_ReleaseBlocked or 30 s have passed).
//
// Defaults: boolean exports answer -1; VKR_AllocateChannel writes channel 7; VKR_Setup, VKR_Consultation,
// VKR_PickUp write CallID 1001, 1002, ...; VKR_CallIDToGUID writes "GUID" and the CallID in 28 digits;
// VKR_GUIDToCallID reads that form back (0 for anything else); VKR_SIP_Register answers 1;
// VKR_GetVersion 0x30001; VKR_SupplementaryService* 0. PKR_RTP_GetProperty writes the text set with
// FakeVkr_SetText("PKR_RTP_GetProperty", ...), at most Size characters and a zero.
#include <cstdint>
#include <string>
#include <vector>

#include "callcontrol/EventRecord.h"
#include "platform/DynLib.h"

extern "C" {
typedef void (*FakeVkrResetFn)();
typedef int32_t (*FakeVkrCallCountFn)();
// The call's text cut to size - 1 characters; returns its full length, -1 for an index out of range.
typedef int32_t (*FakeVkrGetCallFn)(int32_t index, char* buffer, int32_t size);
// From now on the export `name` answers `value`.
typedef void (*FakeVkrSetResultFn)(const char* name, int32_t value);
// The text an export with a text result writes.
typedef void (*FakeVkrSetTextFn)(const char* name, const char* text);
// Queues a copy of a whole event message (5431 bytes) for the fake's thread; -1 when no handler is installed.
typedef int32_t (*FakeVkrPostFn)(const TVKR_EventMessage* message);
typedef int32_t (*FakeVkrPendingFn)();
// Lets a blocked VKR_DeAllocateChannel return; true when one was waiting.
typedef int32_t (*FakeVkrReleaseBlockedFn)();
// True while VKR_DeAllocateChannel blocks.
typedef int32_t (*FakeVkrBlockedFn)();
// Passes one line to the logging handler given to VKR_SetLoggingHandlerEx; 0 without one.
typedef int32_t (*FakeVkrLogFn)(int32_t level, const char* source, const char* text);
}

namespace testsupport {

// The control functions of a loaded fake call-control library.
class FakeVkrControl {
 public:
  explicit FakeVkrControl(platform::LibHandle module);
  bool valid() const { return reset_ != nullptr; }

  void reset() { reset_(); }
  std::vector<std::string> calls();
  // The recorded calls whose text starts with `name` followed by TAB or the end.
  std::vector<std::string> callsOf(const std::string& name);
  void setResult(const std::string& name, int32_t value) { setResult_(name.c_str(), value); }
  void setText(const std::string& name, const std::string& text) { setText_(name.c_str(), text.c_str()); }
  int32_t post(const TVKR_EventMessage& message) { return post_(&message); }
  int32_t pending() { return pending_(); }
  bool releaseBlocked() { return release_() != 0; }
  bool blocked() { return blocked_() != 0; }
  int32_t log(int32_t level, const char* source, const char* text) { return log_(level, source, text); }

 private:
  FakeVkrResetFn reset_ = nullptr;
  FakeVkrCallCountFn count_ = nullptr;
  FakeVkrGetCallFn get_ = nullptr;
  FakeVkrSetResultFn setResult_ = nullptr;
  FakeVkrSetTextFn setText_ = nullptr;
  FakeVkrPostFn post_ = nullptr;
  FakeVkrPendingFn pending_ = nullptr;
  FakeVkrReleaseBlockedFn release_ = nullptr;
  FakeVkrBlockedFn blocked_ = nullptr;
  FakeVkrLogFn log_ = nullptr;
};

}  // namespace testsupport
