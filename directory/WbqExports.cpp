// The C entry points: handle checks against the list of live handles, and no exception past the edge.
#include <algorithm>
#include <exception>
#include <mutex>
#include <vector>

#include "base/log/LogHook.h"
#include "directory/WbqApi.h"
#include "directory/WbqLibrary.h"
#include "platform/ThreadSafety.h"

namespace {

using directory::RequestWorker;
using directory::WbqLibrary;

platform::Mutex gHandlesMutex;  // "slThreadsCS"
std::vector<WbqLibrary*> gHandles TS_GUARDED_BY(gHandlesMutex);

// An export's hold on a live handle for the time of its call: the handle is not freed before the call returns,
// whichever thread makes it (the host may fetch the blocked users on a thread of its own).
class HandleLease {
 public:
  explicit HandleLease(void* handle) {
    platform::Lock lock(gHandlesMutex);
    auto* library = static_cast<WbqLibrary*>(handle);
    if (std::find(gHandles.begin(), gHandles.end(), library) == gHandles.end()) return;
    library->EnterCall();
    library_ = library;
  }
  ~HandleLease() {
    if (library_) library_->LeaveCall();
  }
  HandleLease(const HandleLease&) = delete;
  HandleLease& operator=(const HandleLease&) = delete;

  WbqLibrary* library() const { return library_; }

 private:
  WbqLibrary* library_ = nullptr;
};

// Takes a live handle out of the list: no export reaches it from then on. Null when it is not live.
WbqLibrary* take(void* handle) {
  platform::Lock lock(gHandlesMutex);
  auto* library = static_cast<WbqLibrary*>(handle);
  auto it = std::find(gHandles.begin(), gHandles.end(), library);
  if (it == gHandles.end()) return nullptr;
  gHandles.erase(it);
  return library;
}

template <class Call>
uint32_t guarded(void* handle, Call call) {
  HandleLease lease(handle);
  WbqLibrary* library = lease.library();
  if (!library) return PLUGIN_RESULT_INVALID_HANDLE;
  try {
    return call(*library);
  } catch (const std::exception& e) {
    library->Log(std::string("EXCEPTION\t") + e.what());
  } catch (...) {
    library->Log("EXCEPTION\tunknown error");
  }
  return PLUGIN_RESULT_FALSE;
}

// Frees a handle already taken out of the list.
uint32_t finalize(WbqLibrary* library) {
  library->Log("FINALIZE\tin");
  if (RequestWorker* worker = RequestWorker::Current()) worker->Forget(library);
  library->Log("FINALIZE\tThreadHTTP\tout");
  // A blocked-user fetch that another thread still runs ends now, and the handle goes once it has returned.
  library->Close();
  library->Log("FINALIZE\tslThreadsCS\tout");
  RequestWorker::Release();
  library->Log("FINALIZE\tslThreads\tout");
  library->Log("FINALIZE\tout");
  delete library;
  return PLUGIN_RESULT_OK;
}

// Handles the host left open are freed when the library is unloaded.
struct UnloadGuard {
  ~UnloadGuard() {
    for (;;) {
      WbqLibrary* library;
      {
        platform::Lock lock(gHandlesMutex);
        if (gHandles.empty()) return;
        library = gHandles.back();
        gHandles.pop_back();
      }
      try {
        finalize(library);
      } catch (...) {
        // the library is being unloaded: nothing is left to tell
      }
    }
  }
} gUnloadGuard;

}  // namespace

uint32_t WBQ_Initialize(TPluginHostRecord* Record, void** Handle) {
  if (!Record || !Handle) return PLUGIN_RESULT_INVALID_ARGUMENT;
  try {
    Record->Loaded = 1;
    WriteShortString(Record->LibraryId, "QuilletWEB");
    // The library's copy of the record names the library itself as its handle.
    auto* library = new WbqLibrary(*Record, WbqLibrary::ReadSettings());
    Record->Handle = library;
    RequestWorker::Acquire();
    {
      platform::Lock lock(gHandlesMutex);
      gHandles.push_back(library);
    }
    *Handle = library;
    return PLUGIN_RESULT_OK;
  } catch (const std::exception& e) {
    base::LogMessage(1, "WBQ", std::string("WBQ_Initialize\tEXCEPTION\t") + e.what());
  } catch (...) {
    base::LogCaughtException("WBQ", "WBQ_Initialize");
  }
  return PLUGIN_RESULT_FALSE;
}

uint32_t WBQ_Finalize(void* Handle) {
  WbqLibrary* library = take(Handle);
  if (!library) return PLUGIN_RESULT_INVALID_HANDLE;
  try {
    return finalize(library);
  } catch (...) {
    base::LogCaughtException("WBQ", "WBQ_Finalize");
  }
  return PLUGIN_RESULT_FALSE;
}

uint32_t WBQ_AddContact(void* Handle, const char* Name, const char* Data) {
  return guarded(Handle, [&](WbqLibrary& l) { return l.UpdateContact(Name, Data); });
}

uint32_t WBQ_UpdateContact(void* Handle, const char* Name, const char* Data) {
  return WBQ_AddContact(Handle, Name, Data);
}

uint32_t WBQ_UpdateMyProfile(void* Handle, const char* Data) {
  return guarded(Handle, [&](WbqLibrary& l) { return l.UpdateContact(directory::kMyProfile.c_str(), Data); });
}

uint32_t WBQ_DeleteContact(void* Handle, const char* Name) {
  return guarded(Handle, [&](WbqLibrary& l) { return l.DeleteContact(Name); });
}

uint32_t WBQ_ReqContactList(void* Handle, const char* ContactId, void*) {
  return guarded(Handle, [&](WbqLibrary& l) { return l.ReqContactList(ContactId); });
}

uint32_t WBQ_ReqMyProfile(void* Handle) {
  return guarded(Handle, [&](WbqLibrary& l) { return l.ReqMyProfile(); });
}

uint32_t WBQ_SetBlockedUsers(void* Handle, const char* List) {
  return guarded(Handle, [&](WbqLibrary& l) { return l.SetBlockedUsers(List); });
}

uint32_t WBQ_GetBlockedUsers(void* Handle, char* Buffer, uint32_t* Size) {
  return guarded(Handle, [&](WbqLibrary& l) { return l.GetBlockedUsers(Buffer, Size); });
}
