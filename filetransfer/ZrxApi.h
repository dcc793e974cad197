#pragma once
// The file-transfer library's public face: its entry points, the transfer callback and the callback's codes. The
// main program binds the entries by name and includes only this header.
#include <cstdint>

// The library exports these names (its version script lists them); the program never links them.
#define ZRX_API __attribute__((visibility("default")))

extern "C" {
// (transfer handle, code, text, the user value given to the initiate call)
typedef void (*TZRX_TransferCallback)(void* Handle, uint16_t Code, const char* Text, void* User);
typedef void* TZRX_TransferHandle;

// A suspended transfer, or null when none was started.
ZRX_API TZRX_TransferHandle ZRX_UploadInitiate(const char* Servers, const char* FileName,
                                               TZRX_TransferCallback Callback, void* User);
ZRX_API TZRX_TransferHandle ZRX_DownloadInititate(const char* Server, const char* LocalFileName, const char* FileId,
                                                  TZRX_TransferCallback Callback, void* User);
ZRX_API int32_t ZRX_ResumeTransfer(TZRX_TransferHandle Handle);
ZRX_API int32_t ZRX_EndTransfer(TZRX_TransferHandle Handle);
ZRX_API int32_t ZRX_Finalize(TZRX_TransferHandle Handle);
ZRX_API const char* ZRX_GetGUID(TZRX_TransferHandle Handle);
}

inline constexpr uint16_t ZRX_EVENT_DISCONNECTED = 2;
inline constexpr uint16_t ZRX_EVENT_PROGRESS = 0x1001;
inline constexpr uint16_t ZRX_EVENT_DONE = 0x1002;
inline constexpr uint16_t ZRX_EVENT_SIZE = 0x1003;
inline constexpr uint16_t ZRX_EVENT_OUT_OF_SERVERS = 0x1004;
inline constexpr uint16_t ZRX_EVENT_SERVER_BUSY = 0x1005;
inline constexpr uint16_t ZRX_EVENT_FILE_ID = 0x1006;
inline constexpr uint16_t ZRX_EVENT_CONNECTING = 0x1007;
// A download that did not arrive whole: its size or digest did not match, its sender stopped the upload, or the
// file could not be written. The text says which; nothing was written at the target.
inline constexpr uint16_t ZRX_EVENT_FAILED = 0x1008;
