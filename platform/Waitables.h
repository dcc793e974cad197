#pragma once
// Events and semaphores, and waiting on them. Each object sits on an eventfd, so one poll() waits on objects and
// on the calling thread's message queue together.
//
// WaitForSingleObject and WaitForMultipleObjects keep running messages sent to the calling thread's windows while
// they wait, when the thread has a queue (a thread without windows never gets any). MsgWaitForMultipleObjects does
// not run them: it returns so that the caller pumps.
#include <cstdint>

#include "platform/Export.h"
#include "platform/Messages.h"

namespace platform {

struct HANDLE__;
using HANDLE = HANDLE__*;  // opaque: an index and a generation; a closed handle is detected, never reused as such

constexpr uint32_t WAIT_OBJECT_0 = 0x00000000u;
constexpr uint32_t WAIT_TIMEOUT = 0x00000102u;
constexpr uint32_t WAIT_FAILED = 0xFFFFFFFFu;
constexpr uint32_t MAXIMUM_WAIT_OBJECTS = 64;

// Wake masks of MsgWaitForMultipleObjects.
constexpr uint32_t QS_POSTMESSAGE = 0x0008;
constexpr uint32_t QS_TIMER = 0x0010;
constexpr uint32_t QS_SENDMESSAGE = 0x0040;
constexpr uint32_t QS_ALLEVENTS = 0x04BF;
constexpr uint32_t QS_ALLINPUT = 0x04FF;

// A manual-reset event stays signalled until ResetEvent; an automatic one releases one wait and clears itself.
PLATFORM_API HANDLE CreateEvent(bool manualReset, bool initialState);
PLATFORM_API bool SetEvent(HANDLE event);
PLATFORM_API bool ResetEvent(HANDLE event);

// A semaphore with a count between 0 and maximumCount; each satisfied wait takes one. Null for counts out of range.
PLATFORM_API HANDLE CreateSemaphore(int32_t initialCount, int32_t maximumCount);
// Adds releaseCount; fails and changes nothing when that would pass the maximum. *previousCount gets the count
// before the release when given.
PLATFORM_API bool ReleaseSemaphore(HANDLE semaphore, int32_t releaseCount, int32_t* previousCount = nullptr);

// Closes an event or a semaphore. Waits already in progress keep the object until they end.
PLATFORM_API bool CloseHandle(HANDLE handle);

// WAIT_OBJECT_0 when the object was signalled (and taken), WAIT_TIMEOUT, or WAIT_FAILED for a bad handle.
PLATFORM_API uint32_t WaitForSingleObject(HANDLE handle, uint32_t timeoutMs);
// waitAll false: WAIT_OBJECT_0 + the lowest index of a signalled object. waitAll true: all are taken at once, in one
// step, and the result is WAIT_OBJECT_0. WAIT_FAILED for bad handles, a count out of 1..64, or a handle given twice
// with waitAll.
PLATFORM_API uint32_t WaitForMultipleObjects(uint32_t count, const HANDLE* handles, bool waitAll, uint32_t timeoutMs);
// As WaitForMultipleObjects, and WAIT_OBJECT_0 + count when the calling thread's queue holds input of the kinds in
// wakeMask (sent messages, posted messages or a quit, due timers). count may be 0.
PLATFORM_API uint32_t MsgWaitForMultipleObjects(uint32_t count, const HANDLE* handles, bool waitAll,
                                                uint32_t timeoutMs, uint32_t wakeMask);

}  // namespace platform
