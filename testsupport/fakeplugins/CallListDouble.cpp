// A call-list plug-in that stands in for the call-list service in runs of the built program: it keeps the calls
// the program adds and reports each one back as added, from a thread of its own, as the service does. Each call
// added is also appended to the file named by QUILLET_TEST_CALL_LIST (when set), one line per call: the key, a
// tab, and the call's text with its line breaks written as "|", so that a test sees what the list was given.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/plugin/PluginHostRecord.h"

#define CALL_LIST_API extern "C" __attribute__((visibility("default")))

namespace {

using TCallAdded = void (*)(void* Context, void* Handle, const char* Key, const char* Data);

struct CallList {
  std::mutex lock;
  TPluginHostRecord* record = nullptr;
  std::vector<std::thread> reporters;
};
CallList& List() {
  static CallList list;
  return list;
}
int gHandle = 0;

void Note(const std::string& Key, const std::string& Data) {
  const char* file = std::getenv("QUILLET_TEST_CALL_LIST");
  if (file == nullptr || *file == '\0') return;
  std::string line = Key + "\t";
  for (char c : Data)
    if (c != '\n') line += c == '\r' ? '|' : c;
  if (std::FILE* out = std::fopen(file, "a")) {
    std::fprintf(out, "%s\n", line.c_str());
    std::fclose(out);
  }
}

void JoinReporters() {
  std::vector<std::thread> reporters;
  {
    std::lock_guard<std::mutex> guard(List().lock);
    reporters.swap(List().reporters);
  }
  for (std::thread& t : reporters) t.join();
}

}  // namespace

CALL_LIST_API uint32_t YMT_Initialize(TPluginHostRecord* Record, void** Handle) {
  if (Record == nullptr) return PLUGIN_RESULT_INVALID_ARGUMENT;
  std::lock_guard<std::mutex> guard(List().lock);
  List().record = Record;
  Record->Loaded = 1;
  WriteShortString(Record->LibraryId, "CallListDouble");
  Record->Handle = &gHandle;
  if (Handle != nullptr) *Handle = &gHandle;
  return PLUGIN_RESULT_OK;
}

CALL_LIST_API uint32_t YMT_Finalize(void*) {
  JoinReporters();
  std::lock_guard<std::mutex> guard(List().lock);
  List().record = nullptr;
  return PLUGIN_RESULT_OK;
}

CALL_LIST_API uint32_t YMT_AddCall(void*, const char* Key, const char* Data) {
  const std::string key = Key ? Key : "", data = Data ? Data : "";
  Note(key, data);
  std::lock_guard<std::mutex> guard(List().lock);
  TPluginHostRecord* record = List().record;
  if (record == nullptr || record->DataCallback == nullptr) return PLUGIN_RESULT_OK;
  List().reporters.emplace_back([record, key, data] {
    reinterpret_cast<TCallAdded>(record->DataCallback)(record->Context, record->Handle, key.c_str(), data.c_str());
  });
  return PLUGIN_RESULT_OK;
}

CALL_LIST_API uint32_t YMT_UpdateCall(void*) { return PLUGIN_RESULT_OK; }
CALL_LIST_API uint32_t YMT_DeleteCall(void*, const char*) { return PLUGIN_RESULT_OK; }
CALL_LIST_API uint32_t YMT_ReqCallList(void*, int32_t, int32_t) { return PLUGIN_RESULT_OK; }
CALL_LIST_API uint32_t YMT_ReqMissedCallList(void*) { return PLUGIN_RESULT_OK; }
