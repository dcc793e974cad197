// The library's entry points. Each catches every error and answers its failure value.
#include <cstdint>
#include <memory>
#include <string>

#include "filetransfer/ZrxApi.h"
#include "filetransfer/ZrxBase.h"

#include "base/log/LogHook.h"
#include "filetransfer/ZrxDownload.h"
#include "filetransfer/ZrxUpload.h"

using filetransfer::TZRX_NET_FileOperation;
using filetransfer::TZRX_TransferCallback;

#define ZRX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void started() {
  // Threads are started here, on the first call, never while the library is being loaded.
  static const bool once = [] {
    filetransfer::ZrxStartup(filetransfer::TZrxStartup{});
    return true;
  }();
  (void)once;
}

std::string text(const char* s) { return s ? std::string(s) : std::string(); }

TZRX_NET_FileOperation* op(void* Handle) { return static_cast<TZRX_NET_FileOperation*>(Handle); }

}  // namespace

ZRX_EXPORT void* ZRX_UploadInitiate(const char* Servers, const char* FileName, TZRX_TransferCallback Callback,
                                    void* User) {
  try {
    started();
    return static_cast<TZRX_NET_FileOperation*>(
        new filetransfer::TZRX_NET_UpLoadFile(text(Servers), text(FileName), Callback, User));
  } catch (...) {
    return nullptr;
  }
}

ZRX_EXPORT void* ZRX_DownloadInititate(const char* Server, const char* LocalFileName, const char* FileId,
                                       TZRX_TransferCallback Callback, void* User) {
  try {
    started();
    return static_cast<TZRX_NET_FileOperation*>(
        new filetransfer::TZRX_NET_DownLoadFile(text(Server), text(LocalFileName), text(FileId), Callback, User));
  } catch (...) {
    return nullptr;
  }
}

ZRX_EXPORT int32_t ZRX_ResumeTransfer(void* Handle) {
  try {
    if (!Handle) return -1;
    return op(Handle)->Start() ? 0 : -1;
  } catch (...) {
    return -1;
  }
}

ZRX_EXPORT int32_t ZRX_EndTransfer(void* Handle) {
  try {
    if (!Handle) return -1;
    return op(Handle)->Stop() ? 0 : -1;
  } catch (...) {
    return -1;
  }
}

ZRX_EXPORT int32_t ZRX_Finalize(void* Handle) {
  if (!Handle) return 0;
  try {
    // Freed from inside its own callback the transfer would wait for itself: refused, the caller frees it later.
    if (op(Handle)->OnOwnThread()) return -1;
    delete op(Handle);
    return 0;
  } catch (...) {
    return -1;
  }
}

ZRX_EXPORT const char* ZRX_GetGUID(void* Handle) {
  try {
    if (Handle) return op(Handle)->FileIdText();
  } catch (...) {
    base::LogCaughtException("ZRX_CLN", "ZRX_GetGUID");
  }
  return "";
}
