// An outside monitor gateway for tests: it records the calls it gets. Built complete and without its logging
// entry.
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "callcontrol/EventRecord.h"

namespace {
std::mutex lock;
std::string calls;
void (*logHandler)(int32_t, const char*, const char*) = nullptr;
}  // namespace

extern "C" {
__attribute__((visibility("default"))) int32_t RNQ_DeviceRegister(const char* DeviceId, uint32_t Options,
                                                                 int32_t (*)(void* Data, uint32_t Size, int32_t Extra)) {
  std::lock_guard g(lock);
  calls += "register:" + std::string(DeviceId ? DeviceId : "") + ":" + std::to_string(Options) + ";";
  if (logHandler) logHandler(1, "GATEWAY_DOUBLE", "registered");
  return 1;
}
__attribute__((visibility("default"))) int32_t RNQ_DeviceUnRegister() {
  std::lock_guard g(lock);
  calls += "unregister;";
  return 1;
}
__attribute__((visibility("default"))) void RNQ_CallDeviceEventHandler(const TVKR_EventMessage* Record) {
  std::lock_guard g(lock);
  calls += "event:" + std::to_string(Record->Event.EventId) + ":" + ReadShortText(Record->Event.CALL_GUID) + ";";
}
#ifndef GATEWAY_WITHOUT_LOGGING
__attribute__((visibility("default"))) void RNQ_SetLoggingHandler(void (*Handler)(int32_t, const char*, const char*)) {
  std::lock_guard g(lock);
  logHandler = Handler;
  calls += "logging;";
}
#endif
// For the test: what the gateway was asked so far.
__attribute__((visibility("default"))) const char* GatewayDouble_Calls() {
  static std::string copy;
  std::lock_guard g(lock);
  copy = calls;
  return copy.c_str();
}
}
