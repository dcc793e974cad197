#include "app/callbacks/LibraryCallbacks.h"

#include <atomic>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "app/binding/CallbackGate.h"
#include "app/callbacks/CallbackTargetForm.h"
#include "base/Exceptions.h"
#include "base/core/LogHook.h"
#include "platform/ThreadSafety.h"

namespace app {
namespace {

// Taken by WithCallbackTarget and by a withdrawal; never held while waiting on another thread.
platform::Mutex gTargetLock;
// The whole form's address, which the plug-ins get as their context, and the form as the callbacks see it.
std::atomic<void*> gTargetForm{nullptr};
std::atomic<TCallbackTargetForm*> gTargetPart{nullptr};
std::atomic<platform::HWND> gTargetWindow{nullptr};

// The directory's reports on their way to the GUI thread. Not empty: a WM_WBQ_CONTACTS is on its way to take them.
platform::Mutex gDirectoryLock;
std::vector<TDirectoryEntry> gDirectoryEntries TS_GUARDED_BY(gDirectoryLock);

std::string OrEmpty(const char* text) { return text ? text : ""; }

void LogCallbackException(const char* label) {
  try {
    throw;
  } catch (const std::exception& e) {
    CallbackLog(1, "", {label, "EXCEPTION", base::ExceptionClassName(e), base::ExceptionMessage(e)});
  } catch (...) {
    CallbackLog(1, "", {label, "EXCEPTION", "", "unknown error"});
  }
}

// The checks of the call-control and monitor records: set, long enough, tagged, and a size field that says so.
bool IsEventRecord(const void* Data, uint32_t Size) {
  if (!Data || Size < VKR_EVENT_MESSAGE_SIZE) return false;
  const auto* record = static_cast<const TVKR_EventMessage*>(Data);
  return record->Tag == VKR_EVENT_MESSAGE_TAG && record->Size >= VKR_EVENT_MESSAGE_SIZE;
}

// Sends to the desktop form's window and waits for its handler. 0 when there is no form.
platform::LRESULT SendToForm(platform::UINT msg, platform::WPARAM w, platform::LPARAM l) {
  platform::HWND window = gTargetWindow.load();
  return window ? platform::SendMessage(window, msg, w, l) : 0;
}

// A plug-in callback: only for the desktop form as Context, and not while the plug-in's binding is finalising.
template <class Body>
void PluginCallback(void* Context, void* Handle, platform::UINT msg, Body&& body) {
  try {
    if (!Context || Context != gTargetForm.load()) return;
    TCallbackPass pass(Handle);
    if (!pass.Passed()) {
      CallbackLog(3, "", {CallbackExceptionLabel(msg), "dropped while the plug-in is finalised"});
      return;
    }
    body();
  } catch (...) {
    LogCallbackException(CallbackExceptionLabel(msg));
  }
}

// Copies a directory report into the inbox for the form's window: only for the desktop form as Context, and not
// while the plug-in's binding is finalising. The first report of a run posts the message that takes them all.
// Queued under the target's lock: a form that withdrew gets nothing more.
void QueueDirectoryEntry(void* Context, void* Handle, platform::UINT msg, TDirectoryEntry entry) {
  PluginCallback(Context, Handle, msg, [&] {
    platform::Lock target(gTargetLock);
    if (Context != gTargetForm.load()) return;
    bool first = false;
    {
      platform::Lock guard(gDirectoryLock);
      first = gDirectoryEntries.empty();
      gDirectoryEntries.push_back(std::move(entry));
    }
    if (first && !platform::PostMessage(gTargetWindow.load(), WM_WBQ_CONTACTS, 0, 0)) {
      CallbackLog(3, "", {CallbackExceptionLabel(msg), "dropped: the window is gone"});
      platform::Lock guard(gDirectoryLock);
      gDirectoryEntries.clear();
    }
  });
}

void ClearDirectoryEntries() {
  platform::Lock guard(gDirectoryLock);
  gDirectoryEntries.clear();
}

void PluginLog(const char* Module, void* Context, int32_t Level, const char* Source, const char* Text) {
  if (!Context) return;
  CallbackLog(Level, Module, {OrEmpty(Source), OrEmpty(Text)});
}

}  // namespace

const char* CallbackExceptionLabel(platform::UINT msg) {
  switch (msg) {
    case WM_VKR_EVENT: return "QVO_MESSAGE_RECEIVED_HANDLER";
    case WM_RNQ_EVENT: return "RNQ_MESSAGE_RECEIVED_HANDLER";
    case WM_WBQ_CONTACT: return "WBQ_CONTACT_CHANGED";
    case WM_WBQ_CONTACT_DELETED: return "WBQ_CONTACT_DELETED";
    case WM_XQT_SERVICE: return "XQT_SERVICE_CHANGED";
    case WM_XQT_LOGIN: return "XQT_LOGIN_EVENT";
    case WM_YMT_CALL: return "YMT_CALL_CHANGED";
    case WM_YMT_CALL_DELETED: return "YMT_CALL_DELETED";
    default: return nullptr;
  }
}

void SetCallbackTarget(TCallbackTargetForm* form, platform::HWND window) {
  // The window first: a callback that sees the form also sees a window that belongs to it.
  if (form) {
    gTargetWindow.store(window);
    gTargetPart.store(form);
    gTargetForm.store(dynamic_cast<void*>(form));
  } else {
    platform::Lock guard(gTargetLock);
    gTargetForm.store(nullptr);
    gTargetPart.store(nullptr);
    gTargetWindow.store(nullptr);
  }
  // What was reported for an earlier target is not this one's.
  ClearDirectoryEntries();
}

std::vector<TDirectoryEntry> TakeDirectoryEntries() {
  std::vector<TDirectoryEntry> taken;
  platform::Lock guard(gDirectoryLock);
  taken.swap(gDirectoryEntries);
  return taken;
}

size_t DirectoryEntriesWaiting() {
  platform::Lock guard(gDirectoryLock);
  return gDirectoryEntries.size();
}

void WithCallbackTarget(const std::function<void(TCallbackTargetForm* form, platform::HWND window)>& body) {
  platform::Lock guard(gTargetLock);
  body(gTargetPart.load(), gTargetWindow.load());
}
TCallbackTargetForm* CallbackTargetForm() { return gTargetPart.load(); }
platform::HWND CallbackTargetWindow() { return gTargetWindow.load(); }

void CallbackLog(int32_t Level, const char* Module, std::initializer_list<std::string_view> Values) {
  std::string text;
  bool first = true;
  for (std::string_view value : Values) {
    if (!first) text += '\t';
    first = false;
    text += value;
  }
  base::LogMessage(Level, Module && *Module ? Module : "QVO", text.c_str());
}

void VKR_EventCallback(void* Data, uint32_t Size, uint32_t User) {
  try {
    if (!IsEventRecord(Data, Size)) return;
    SendToForm(WM_VKR_EVENT, reinterpret_cast<platform::WPARAM>(Data), static_cast<platform::LPARAM>(User));
  } catch (...) {
    LogCallbackException(CallbackExceptionLabel(WM_VKR_EVENT));
  }
}

intptr_t RnqEventCallback(void* Data, uint32_t Size, uint32_t User) {
  try {
    if (!IsEventRecord(Data, Size)) return 0;
    return SendToForm(WM_RNQ_EVENT, reinterpret_cast<platform::WPARAM>(Data), static_cast<platform::LPARAM>(User));
  } catch (...) {
    LogCallbackException(CallbackExceptionLabel(WM_RNQ_EVENT));
    return 0;
  }
}

void WbqContactCallback(void* Context, void* Handle, const char* Name, const char* Data) {
  QueueDirectoryEntry(Context, Handle, WM_WBQ_CONTACT, {false, OrEmpty(Name), OrEmpty(Data)});
}

void WbqContactDeletedCallback(void* Context, void* Handle, const char* Name) {
  QueueDirectoryEntry(Context, Handle, WM_WBQ_CONTACT_DELETED, {true, OrEmpty(Name), {}});
}

void XqtServiceCallback(void* Context, void* Handle, int32_t Result, int32_t State, const char* Service,
                        int32_t Reserved, const char* Target, int32_t Reserved2) {
  PluginCallback(Context, Handle, WM_XQT_SERVICE, [&] {
    TXQT_ServiceEvent event{Result, State, Service, Reserved, Target, Reserved2};
    SendToForm(WM_XQT_SERVICE, reinterpret_cast<platform::WPARAM>(&event), 0);
  });
}

void XqtLoginCallback(void* Context, void* Handle, int32_t Result, const char* Data) {
  PluginCallback(Context, Handle, WM_XQT_LOGIN, [&] {
    SendToForm(WM_XQT_LOGIN, static_cast<platform::WPARAM>(static_cast<intptr_t>(Result)),
               reinterpret_cast<platform::LPARAM>(Data));
  });
}

void YmtCallCallback(void* Context, void* Handle, const char* Key, const char* Data) {
  PluginCallback(Context, Handle, WM_YMT_CALL, [&] {
    SendToForm(WM_YMT_CALL, reinterpret_cast<platform::WPARAM>(Key), reinterpret_cast<platform::LPARAM>(Data));
  });
}

void YmtCallDeletedCallback(void* Context, void* Handle, const char* Key) {
  PluginCallback(Context, Handle, WM_YMT_CALL_DELETED,
                 [&] { SendToForm(WM_YMT_CALL_DELETED, reinterpret_cast<platform::WPARAM>(Key), 0); });
}

void WbqLogCallback(void* Context, void*, int32_t Level, const char* Source, const char* Text, int32_t) {
  PluginLog("WBQ", Context, Level, Source, Text);
}
void XqtLogCallback(void* Context, void*, int32_t Level, const char* Source, const char* Text, int32_t) {
  PluginLog("XQT", Context, Level, Source, Text);
}
void YmtLogCallback(void* Context, void*, int32_t Level, const char* Source, const char* Text, int32_t) {
  PluginLog("YMT", Context, Level, Source, Text);
}

void KztLogCallback(const char* Text, int32_t Level) {
  if (Text) CallbackLog(Level, "KZT", {Text});
}

int32_t VkrLogCallback(int32_t Level, const char* Text1, const char* Text2, uint32_t) {
  CallbackLog(Level, "VKR", {OrEmpty(Text1), OrEmpty(Text2)});
  return -1;
}
int32_t VkrImLogCallback(int32_t Level, const char* Text1, const char* Text2, uint32_t) {
  CallbackLog(Level, "VKR_IM", {OrEmpty(Text1), OrEmpty(Text2)});
  return -1;
}

}  // namespace app
