#pragma once
// The file-transfer library's binding: one module loaded for the whole process and its six entries. The desktop
// form loads it when a file is first sent or received and frees it at log-off; every wrapper raises
// "<wrapper name>: uninitialized" (base::Exception) instead of calling an entry the library does not give.
//
// GUI thread only. A second ZRX_LoadFunctions while loaded opens the file again (one more reference on the
// module) and binds the entries anew; one ZRX_FreeFunctions releases one reference.
#include <cstdint>

#include "app/binding/LibraryLoader.h"
#include "filetransfer/ZrxApi.h"

namespace app {

struct TZRX_Entries {
  decltype(&::ZRX_UploadInitiate) UploadInitiate = nullptr;
  decltype(&::ZRX_DownloadInititate) DownloadInititate = nullptr;
  decltype(&::ZRX_ResumeTransfer) ResumeTransfer = nullptr;
  decltype(&::ZRX_EndTransfer) EndTransfer = nullptr;
  decltype(&::ZRX_Finalize) Finalize = nullptr;
  decltype(&::ZRX_GetGUID) GetGUID = nullptr;
};

// Loads "ZRX.DLL" (ZRX.so in the program folder) and binds the six entries; a missing file or entry leaves it
// null, and nothing is reported.
void ZRX_LoadFunctions(TLibraryLoader& Loader = ProgramLibraryLoader());
// Frees the module (one reference) and clears the handle and the entries.
void ZRX_FreeFunctions();
// The module, null while none is loaded; the bound entries.
platform::LibHandle ZRX_Module();
const TZRX_Entries& ZRX_BoundEntries();

// The texts are copied for the call.
TZRX_TransferHandle ZRX_UploadInitiateFunction(const char* Servers, const char* FileName,
                                               TZRX_TransferCallback Callback, void* User);
TZRX_TransferHandle ZRX_DownloadInititateFunction(const char* Server, const char* LocalFileName, const char* FileID,
                                                  TZRX_TransferCallback Callback, void* User);
int32_t ZRX_ResumeTransferFunction(TZRX_TransferHandle Handle);
int32_t ZRX_EndTransferFunction(TZRX_TransferHandle Handle);
int32_t ZRX_FinalizeFunction(TZRX_TransferHandle Handle);

}  // namespace app
