#pragma once
// The callbacks the libraries and plug-ins that the desktop form loads report through. They run on the callers'
// threads. Each data callback checks what it got and sends it synchronously to the desktop form's window, so the
// form's handler runs on the GUI thread while the caller waits; the records and texts are read only during that
// send and never kept. The directory's contacts are the exception: they come in thousands, so each is copied into
// the directory inbox and the caller goes on; the form takes what has arrived at once (WM_WBQ_CONTACTS). A
// callback whose checks fail sends nothing. The logging callbacks write their line directly (the log manager is
// thread-safe).
//
// A plug-in's callbacks return at once (logged) while its binding is being finalised (see CallbackGate.h).
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "callcontrol/EventRecord.h"
#include "platform/Messages.h"

namespace app {

class TCallbackTargetForm;

constexpr platform::UINT WM_VKR_EVENT = platform::WM_USER + 100;
constexpr platform::UINT WM_RNQ_EVENT = platform::WM_USER + 200;
constexpr platform::UINT WM_WBQ_CONTACT = platform::WM_USER + 300;
constexpr platform::UINT WM_WBQ_CONTACT_DELETED = platform::WM_USER + 301;
// Posted when the directory inbox gets its first entry; the handler takes them all (TakeDirectoryEntries).
constexpr platform::UINT WM_WBQ_CONTACTS = platform::WM_USER + 302;
constexpr platform::UINT WM_YMT_CALL = platform::WM_USER + 310;
constexpr platform::UINT WM_YMT_CALL_DELETED = platform::WM_USER + 311;
constexpr platform::UINT WM_XQT_SERVICE = platform::WM_USER + 320;
constexpr platform::UINT WM_XQT_LOGIN = platform::WM_USER + 321;

// The service plug-in's service event as WM_XQT_SERVICE carries it (WParam: its address), the six arguments of
// the callback after Context and Handle in their order. Every field is pointer-sized.
struct TXQT_ServiceEvent {
  intptr_t Result;
  intptr_t State;
  const char* Service;
  intptr_t Reserved;
  const char* Target;
  intptr_t Reserved2;
};

// The label an exception of the message's callback or handler is logged with; null for other messages.
const char* CallbackExceptionLabel(platform::UINT msg);

// The desktop form makes itself the callbacks' target (on the GUI thread, with its window) and withdraws before
// it goes. Until then, and after, every data callback sends nothing.
void SetCallbackTarget(TCallbackTargetForm* form, platform::HWND window);
TCallbackTargetForm* CallbackTargetForm();
platform::HWND CallbackTargetWindow();
// Runs `body` with the target while the target cannot withdraw, so the form stays whole inside it (null when
// there is none). `body` must not wait for the GUI thread.
void WithCallbackTarget(const std::function<void(TCallbackTargetForm* form, platform::HWND window)>& body);

// One report of the directory plug-in, copied: a contact's name and name=value lines (Data), or (Deleted) the
// name of a contact it deleted. An empty name with data is the own profile.
struct TDirectoryEntry {
  bool Deleted = false;
  std::string Name;
  std::string Data;
};
// The directory's reports not yet taken, in the order they came, and the inbox emptied: the next report posts
// WM_WBQ_CONTACTS again. A new target (or none) empties the inbox.
std::vector<TDirectoryEntry> TakeDirectoryEntries();
// How many reports wait in the inbox.
size_t DirectoryEntriesWaiting();

// --- Data callbacks ---
void VKR_EventCallback(void* Data, uint32_t Size, uint32_t User);
// The handler's result; 0 when nothing was sent.
intptr_t RnqEventCallback(void* Data, uint32_t Size, uint32_t User);
void WbqContactCallback(void* Context, void* Handle, const char* Name, const char* Data);
void WbqContactDeletedCallback(void* Context, void* Handle, const char* Name);
void XqtServiceCallback(void* Context, void* Handle, int32_t Result, int32_t State, const char* Service,
                        int32_t Reserved, const char* Target, int32_t Reserved2);
void XqtLoginCallback(void* Context, void* Handle, int32_t Result, const char* Data);
void YmtCallCallback(void* Context, void* Handle, const char* Key, const char* Data);
void YmtCallDeletedCallback(void* Context, void* Handle, const char* Key);

// --- Logging callbacks ---
void WbqLogCallback(void* Context, void* Handle, int32_t Level, const char* Source, const char* Text,
                    int32_t Reserved);
void XqtLogCallback(void* Context, void* Handle, int32_t Level, const char* Source, const char* Text,
                    int32_t Reserved);
void YmtLogCallback(void* Context, void* Handle, int32_t Level, const char* Source, const char* Text,
                    int32_t Reserved);
void KztLogCallback(const char* Text, int32_t Level);
// Always -1.
int32_t VkrLogCallback(int32_t Level, const char* Text1, const char* Text2, uint32_t Reserved);
int32_t VkrImLogCallback(int32_t Level, const char* Text1, const char* Text2, uint32_t Reserved);

// A line of the callbacks: the values joined by TAB, module "QVO" when empty.
void CallbackLog(int32_t Level, const char* Module, std::initializer_list<std::string_view> Values);

}  // namespace app
