/*
 * Keeps one process-wide record of the loader, the module handle and the function pointers looked
 * up in it. Loading fills that record, the wrappers read their pointer from it on each call, and
 * freeing empties it. A wrapper called before a load or after a free therefore throws instead of
 * jumping through a null pointer.
 */
#include "app/binding/ZrxBinding.h"

#include <string>

#include "base/Exceptions.h"

namespace app {
namespace {

struct TZrxModule {
  // Borrowed, not owned: it must outlive the load, because freeing goes back through it.
  TLibraryLoader* loader = nullptr;
  platform::LibHandle handle = nullptr;
  TZRX_Entries entries;
};

TZrxModule& Zrx() {
  static TZrxModule module;
  return module;
}

template <class Fn>
void BindZrx(Fn& entry, const char* name) {
  // Needs loader and handle already set; the cast takes its signature from the entry's declared
  // type, so nothing checks it at run time.
  entry = reinterpret_cast<Fn>(Zrx().loader->Symbol(Zrx().handle, name));
}

template <class Fn>
Fn Require(Fn entry, const char* wrapper) {
  if (!entry) throw base::Exception(std::string(wrapper) + ": uninitialized");
  return entry;
}

// A null text becomes an empty one, so the library gets a valid pointer either way.
std::string Copy(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace

void ZRX_LoadFunctions(TLibraryLoader& Loader) {
  TZrxModule& z = Zrx();
  // Cleared before loading, so a failed load leaves no pointers from an earlier module.
  z.entries = TZRX_Entries{};
  z.loader = &Loader;
  // The module of an earlier load keeps its reference; the new one replaces it as the module to free.
  z.handle = Loader.Load("ZRX.DLL");
  if (!z.handle) return;
  BindZrx(z.entries.UploadInitiate, "ZRX_UploadInitiate");
  BindZrx(z.entries.DownloadInititate, "ZRX_DownloadInititate");
  BindZrx(z.entries.ResumeTransfer, "ZRX_ResumeTransfer");
  BindZrx(z.entries.EndTransfer, "ZRX_EndTransfer");
  BindZrx(z.entries.Finalize, "ZRX_Finalize");
  BindZrx(z.entries.GetGUID, "ZRX_GetGUID");
}

void ZRX_FreeFunctions() {
  TZrxModule& z = Zrx();
  if (z.handle && z.loader) z.loader->Free(z.handle);
  // With the handle null, a second free skips the loader.
  z.handle = nullptr;
  z.entries = TZRX_Entries{};
}

platform::LibHandle ZRX_Module() { return Zrx().handle; }
const TZRX_Entries& ZRX_BoundEntries() { return Zrx().entries; }

TZRX_TransferHandle ZRX_UploadInitiateFunction(const char* Servers, const char* FileName,
                                               TZRX_TransferCallback Callback, void* User) {
  auto entry = Require(Zrx().entries.UploadInitiate, "ZRX_UploadInitiateFunction");
  // Named locals keep both buffers alive until the entry returns.
  const std::string servers = Copy(Servers), fileName = Copy(FileName);
  return entry(servers.c_str(), fileName.c_str(), Callback, User);
}

TZRX_TransferHandle ZRX_DownloadInititateFunction(const char* Server, const char* LocalFileName, const char* FileID,
                                                  TZRX_TransferCallback Callback, void* User) {
  auto entry = Require(Zrx().entries.DownloadInititate, "ZRX_DownloadInititateFunction");
  const std::string server = Copy(Server), local = Copy(LocalFileName), fileId = Copy(FileID);
  return entry(server.c_str(), local.c_str(), fileId.c_str(), Callback, User);
}

int32_t ZRX_ResumeTransferFunction(TZRX_TransferHandle Handle) {
  return Require(Zrx().entries.ResumeTransfer, "ZRX_ResumeTransferFunction")(Handle);
}

int32_t ZRX_EndTransferFunction(TZRX_TransferHandle Handle) {
  return Require(Zrx().entries.EndTransfer, "ZRX_EndTransferFunction")(Handle);
}

int32_t ZRX_FinalizeFunction(TZRX_TransferHandle Handle) {
  return Require(Zrx().entries.Finalize, "ZRX_FinalizeFunction")(Handle);
}

}  // namespace app
