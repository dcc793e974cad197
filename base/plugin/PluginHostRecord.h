#pragma once
// The record through which a host hands the account and its callbacks to a directory, service or call-list
// plug-in, and the plug-in returns its handle; the callback types of the plug-in families. The program, the
// plug-ins and their test doubles all build it from this header. Offsets up to LibraryId are those of the 32-bit record; from Handle
// on the slots are pointer-sized and naturally aligned, so the record is 1080 bytes on 64 bits and Size holds
// sizeof.
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {

typedef void (*TPluginLogCallback)(void* Context, void* Handle, int32_t Level, const char* Source, const char* Text,
                                   int32_t Reserved);
typedef void (*TWBQ_ContactCallback)(void* Context, void* Handle, const char* Name, const char* Data);
typedef void (*TWBQ_ContactDeletedCallback)(void* Context, void* Handle, const char* Name);
// The service plug-in's service state (Result, State, Service, a reserved value, Target, a reserved value) and
// login answer (Result, key=value Data).
typedef void (*TXQT_ServiceCallback)(void* Context, void* Handle, int32_t Result, int32_t State, const char* Service,
                                     int32_t Reserved, const char* Target, int32_t Reserved2);
typedef void (*TXQT_LoginCallback)(void* Context, void* Handle, int32_t Result, const char* Data);
// The call-list plug-in's call entry (Key, key=value Data) and deleted call (Key).
typedef void (*TYMT_CallCallback)(void* Context, void* Handle, const char* Key, const char* Data);
typedef void (*TYMT_CallDeletedCallback)(void* Context, void* Handle, const char* Key);
// The terminal-control plug-ins' handset event (Event, the plug-in's terminal handle) and log line.
typedef void (*TKZT_EventCallback)(int32_t Event, void* Terminal);
typedef void (*TKZT_LogCallback)(const char* Text, int32_t Level);

struct TPluginHostRecord {
  uint32_t Size;
  uint32_t HostBuild;
  uint32_t Loaded;
  uint8_t LibraryId[256];  // short string: length byte, then up to 255 bytes
  void* Handle;
  void* Context;
  uint8_t User[256];
  uint8_t Password[256];
  uint8_t Server[256];
  TPluginLogCallback LogCallback;
  void* DataCallback;    // the family's data callback (TWBQ_ContactCallback for the directory)
  void* SecondCallback;  // the family's second callback (TWBQ_ContactDeletedCallback for the directory)
};

}  // extern "C"

static_assert(sizeof(void*) == 8, "the record's layout is fixed for 64 bits");
static_assert(offsetof(TPluginHostRecord, Loaded) == 8);
static_assert(offsetof(TPluginHostRecord, LibraryId) == 12);
static_assert(offsetof(TPluginHostRecord, Handle) == 272);
static_assert(offsetof(TPluginHostRecord, Context) == 280);
static_assert(offsetof(TPluginHostRecord, User) == 288);
static_assert(offsetof(TPluginHostRecord, Password) == 544);
static_assert(offsetof(TPluginHostRecord, Server) == 800);
static_assert(offsetof(TPluginHostRecord, LogCallback) == 1056);
static_assert(offsetof(TPluginHostRecord, SecondCallback) == 1072);
static_assert(sizeof(TPluginHostRecord) == 1080);

// Results of the plug-in calls.
constexpr uint32_t PLUGIN_RESULT_FALSE = 0;
constexpr uint32_t PLUGIN_RESULT_OK = 1;
constexpr uint32_t PLUGIN_RESULT_IN_USE = 0x80001002;
constexpr uint32_t PLUGIN_RESULT_INVALID_ARGUMENT = 0x80001004;
constexpr uint32_t PLUGIN_RESULT_INVALID_HANDLE = 0x80001005;
constexpr uint32_t PLUGIN_RESULT_BUFFER_TOO_SMALL = 0x80001033;

// Short strings of the record.
inline std::string ReadShortString(const uint8_t (&field)[256]) {
  return std::string(reinterpret_cast<const char*>(field + 1), field[0]);
}
inline void WriteShortString(uint8_t (&field)[256], const std::string& text) {
  const size_t length = text.size() < 255 ? text.size() : 255;
  field[0] = static_cast<uint8_t>(length);
  for (size_t i = 0; i < length; ++i) field[1 + i] = static_cast<uint8_t>(text[i]);
}
