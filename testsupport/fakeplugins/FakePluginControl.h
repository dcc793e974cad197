#pragma once
// The fake plug-ins: one source built as a directory (WBQ_), service (XQT_), call-list (YMT_) and terminal-control
// (KZT_) plug-in, plus a fake file-transfer library (ZRX). Each records every call as one text (the name and its
// arguments joined by TAB), answers PLUGIN_RESULT_OK unless a test sets another result, keeps a copy of the host
// record as it read it in its initialise entry, and calls back from a thread of its own on request, returning once
// the callback has returned. They link nothing of ours.
//
// Variants: FakeKztV0 answers version 0, FakeKztRefuses refuses KZT_InitializeTerminal, FakeKztBare exports only
// KZT_GetLibraryVersion (and the control functions).
//
// With the result "EmitOnFinalize" set (to an event number for the terminal plug-ins, to anything but 0 for the
// others), the finalise entry first calls back from its own thread ("event" with that number, or "data" with
// "finalising") and waits for that thread, as a plug-in that reports while it shuts down does.
//
// The fake service plug-in also fires "service" (a service event with its result, state and name from a
// "result;state;service", target b) and, with the text "RefreshAnswer" set, answers XQT_Refresh from a thread of its
// own "RefreshAnswerAfterMs" (a result) later with that text as a login answer. In a program run as a process of
// its own, it answers XQT_Login from such a thread with the environment's FAKE_XQT_LOGIN_ANSWER when that is set.
//
// The fake ZRX plays a script of callback codes on a thread of its own after ZRX_ResumeTransfer (default:
// 0x1007 "", 0x1003 "1000", 0x1001 "1000", 0x1002 ""; FakeZrx_SetScript replaces it with lines "code;text", the
// code in hex) and joins that thread in ZRX_Finalize.
#include <cstdint>
#include <string>
#include <vector>

#include "base/plugin/PluginHostRecord.h"
#include "platform/DynLib.h"

extern "C" {
typedef void (*FakePluginResetFn)();
typedef int32_t (*FakePluginCallCountFn)();
typedef int32_t (*FakePluginGetCallFn)(int32_t index, char* buffer, int32_t size);
typedef void (*FakePluginSetResultFn)(const char* name, uint32_t value);
// The record as the initialise entry read it; 0 before any.
typedef int32_t (*FakePluginRecordFn)(TPluginHostRecord* copy);
// Calls back from the fake's thread: "log", "data" or "second" with the record's callbacks (texts a and b; the
// service plug-in calls its own callback types, see FakePlugin_Fire), or
// "event" with the terminal callback (event number in a). Returns once the callback has returned; 0 when there is
// no such callback.
typedef int32_t (*FakePluginFireFn)(const char* kind, const char* a, const char* b);
typedef void (*FakeZrxSetScriptFn)(const char* script);
typedef void (*FakePluginSetTextFn)(const char* name, const char* text);
}

namespace testsupport {

class FakePluginControl {
 public:
  explicit FakePluginControl(platform::LibHandle module);
  bool valid() const { return reset_ != nullptr; }
  void reset() { reset_(); }
  std::vector<std::string> calls();
  void setResult(const std::string& name, uint32_t value) { setResult_(name.c_str(), value); }
  bool record(TPluginHostRecord& copy) { return record_(&copy) != 0; }
  bool fire(const std::string& kind, const std::string& a = {}, const std::string& b = {}) {
    return fire_(kind.c_str(), a.c_str(), b.c_str()) != 0;
  }
  // A text setting (the service plug-in's "RefreshAnswer").
  void setText(const std::string& name, const std::string& text) {
    if (setText_) setText_(name.c_str(), text.c_str());
  }
  // Only in the fake ZRX.
  void setScript(const std::string& script) {
    if (setScript_) setScript_(script.c_str());
  }

 private:
  FakePluginResetFn reset_ = nullptr;
  FakePluginCallCountFn count_ = nullptr;
  FakePluginGetCallFn get_ = nullptr;
  FakePluginSetResultFn setResult_ = nullptr;
  FakePluginRecordFn record_ = nullptr;
  FakePluginFireFn fire_ = nullptr;
  FakeZrxSetScriptFn setScript_ = nullptr;
  FakePluginSetTextFn setText_ = nullptr;
};

}  // namespace testsupport
