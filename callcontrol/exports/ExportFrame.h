#pragma once
// The frame shared by the call-control library's exports: the library's one channel, found by its handle, and
// the guard that keeps every error of a channel operation inside the export.
//
// The library holds at most one channel. An export resolves the handle it is given against that channel (a
// handle of no channel, or of a channel already released, finds nothing) and keeps the channel alive for the
// length of the call, so an application that releases the channel from inside its own event handling, while an
// export is running, never pulls the channel from under that export. Releasing takes the channel out of the
// library first: calls made during its tear-down find no channel.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "callcontrol/sip/SipChannel.h"

namespace callcontrol::exports {

// BOOL of the exports.
constexpr int32_t kTrue = -1;
constexpr int32_t kFalse = 0;

constexpr const char* kExportLogModule = "VKR_SIP_Channel30";

using ChannelFactory = std::function<std::shared_ptr<TVKR_SIP_Channel>()>;

// Makes the channel that VKR_AllocateChannel allocates (on the calling thread); tests give their own. An empty
// factory restores the SIP channel.
void SetChannelFactory(ChannelFactory Factory);

// What the library does on its first allocation (set by the deliverable's load; nothing by default). Threads
// cannot start while the library is being loaded: a new thread waits for the loader's lock to set up its
// thread-local data, and a start that waits for the thread would never return.
void SetFirstUseAction(void (*Action)());
// True once the first-use action ran.
bool FirstUseDone();

// Creates the library's channel when there is none: its handle, or 0 when one exists already. Errors of the
// channel's construction reach the caller.
TVKR_ChannelHandle AllocateLibraryChannel();
// The library's channel when Handle is its handle, else null. The reference counts as an export running on the
// calling thread until it is let go.
std::shared_ptr<TVKR_SIP_Channel> FindLibraryChannel(TVKR_ChannelHandle Handle);
// Takes the channel out of the library (the handle finds nothing from here on), waits for the exports that other
// threads run on it (running messages sent to this thread meanwhile), then frees it. The channel is always
// destroyed on its owner thread (the thread that allocated it, which owns its hidden window and timer): let go
// last on another thread, it is handed to the owner thread and freed when that thread runs its loop.
void ReleaseLibraryChannel();
// For the library's unload: frees a remaining channel on the thread that owns it while its message queue is still
// there. At process exit (Exiting: the library's static objects are gone) or on another thread, the channel is
// left to the process's end instead of joining its threads through a message layer that is already torn down.
void UnloadLibraryChannel(bool Exiting);
// Last step of the library's unload: frees the library's own records unless a channel was left at exit.
void ReleaseLibrary();

// Writes the log line of an exception caught by an export: Tag, "EXCEPTION" and the message, at level 0.
void LogExportException(const char* Tag);

// The frame of an export that takes a handle: Result starts as Start; a handle of no channel returns it at once;
// Body(channel, result) runs inside the guard. With a Tag an exception is logged and the result kept as it stood;
// without one (a silent export) the starting result is returned.
template <typename R, typename Body>
R Guarded(TVKR_ChannelHandle Handle, R Start, const char* Tag, Body&& body) {
  R result = Start;
  std::shared_ptr<TVKR_SIP_Channel> channel;
  try {
    channel = FindLibraryChannel(Handle);
    if (!channel) return Start;
    body(*channel, result);
  } catch (...) {
    if (Tag == nullptr) return Start;
    LogExportException(Tag);
  }
  return result;
}

// Result mappings: ok is true exactly for code 0; bool is true for true.
inline int32_t Ok(uint32_t Code) { return Code == 0 ? kTrue : kFalse; }
inline int32_t Bool(bool Value) { return Value ? kTrue : kFalse; }
// A null text is the empty text.
inline std::string Text(const char* Value) { return Value != nullptr ? std::string(Value) : std::string(); }
// Copies Value into Buffer as at most Size - 1 characters and a zero; nothing for a null buffer or Size < 1.
void CopyToBuffer(const std::string& Value, char* Buffer, int32_t Size);

}  // namespace callcontrol::exports
