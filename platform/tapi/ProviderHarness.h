#pragma once
// The telephony service's side of a provider, for tests and tools: loads a provider library, finds its entry
// points by name and calls them as the service would, recording completions and line events.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/tapi/Tspi.h"
#include "platform/ThreadSafety.h"

namespace tapi {

struct Completion {
  TDword requestId;
  TResult result;
};

struct LineEvent {
  HTAPILINE htLine;
  HTAPICALL htCall;
  TDword msg;
  uintptr_t p1, p2, p3;
};

class ProviderHarness {
 public:
  // Loads the library (RTLD_NOW | RTLD_LOCAL) and resolves every entry point; throws std::runtime_error naming
  // what failed. One harness at a time per process: the service's callbacks are plain functions.
  explicit ProviderHarness(const std::string& path);
  // Unloads the library.
  ~ProviderHarness();
  ProviderHarness(const ProviderHarness&) = delete;
  ProviderHarness& operator=(const ProviderHarness&) = delete;

  // What the service does before it opens a line: negotiate, initialise, enumerate. The completion and event
  // procedures are the harness's own. Returns the first failure, or 0.
  TResult Start(TDword permanentProviderId, TDword lineDeviceIdBase, TDword* negotiated = nullptr);
  // Opens the line (the device given to Start) with the harness's event procedure.
  TResult OpenLine(HTAPILINE htLine, HDRVLINE* hdLine);

  std::vector<Completion> Completions();
  std::vector<LineEvent> Events();
  void ClearRecords();
  // Waits until the predicate holds over the events; false after the timeout.
  bool WaitForEvents(const std::function<bool(const std::vector<LineEvent>&)>& predicate,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // The service's answer to a new call: 0 refuses it. Handles given out count up from 1 by default.
  void SetNewCallHandle(std::function<HTAPICALL()> give);

  // The entry points.
  decltype(&TSPI_ProviderInit) ProviderInit = nullptr;
  decltype(&TSPI_ProviderEnumDevices) ProviderEnumDevices = nullptr;
  decltype(&TSPI_ProviderShutdown) ProviderShutdown = nullptr;
  decltype(&TSPI_ProviderInstall) ProviderInstall = nullptr;
  decltype(&TSPI_ProviderRemove) ProviderRemove = nullptr;
  decltype(&TUISPI_ProviderInstall) UIProviderInstall = nullptr;
  decltype(&TUISPI_ProviderRemove) UIProviderRemove = nullptr;
  decltype(&TSPI_ProviderUIIdentify) ProviderUIIdentify = nullptr;
  decltype(&TSPI_LineNegotiateTSPIVersion) LineNegotiateTSPIVersion = nullptr;
  decltype(&TSPI_LineOpen) LineOpen = nullptr;
  decltype(&TSPI_LineClose) LineClose = nullptr;
  decltype(&TSPI_LineMakeCall) LineMakeCall = nullptr;
  decltype(&TSPI_LineCloseCall) LineCloseCall = nullptr;
  decltype(&TSPI_LineAnswer) LineAnswer = nullptr;
  decltype(&TSPI_LineAccept) LineAccept = nullptr;
  decltype(&TSPI_LineDrop) LineDrop = nullptr;
  decltype(&TSPI_LineGetCallInfo) LineGetCallInfo = nullptr;
  decltype(&TSPI_LineGetCallStatus) LineGetCallStatus = nullptr;
  decltype(&TSPI_LineGetNumAddressIDs) LineGetNumAddressIDs = nullptr;
  decltype(&TSPI_LineGetDevCaps) LineGetDevCaps = nullptr;
  decltype(&TSPI_LineGetAddressCaps) LineGetAddressCaps = nullptr;
  decltype(&TSPI_LineGetAddressStatus) LineGetAddressStatus = nullptr;
  decltype(&TSPI_LineGetLineDevStatus) LineGetLineDevStatus = nullptr;
  decltype(&TSPI_LineGetIcon) LineGetIcon = nullptr;
  decltype(&TSPI_LineSetDefaultMediaDetection) LineSetDefaultMediaDetection = nullptr;
  decltype(&TSPI_LineSetStatusMessages) LineSetStatusMessages = nullptr;

 private:
  static void OnCompletion(TDword requestId, TResult result);
  static void OnLineEvent(HTAPILINE htLine, HTAPICALL htCall, TDword msg, uintptr_t p1, uintptr_t p2, uintptr_t p3);
  template <typename F>
  void resolve(F& slot, const char* name);

  void* library_ = nullptr;
  platform::Mutex lock_;
  std::condition_variable changed_;
  std::vector<Completion> completions_ TS_GUARDED_BY(lock_);
  std::vector<LineEvent> events_ TS_GUARDED_BY(lock_);
  std::function<HTAPICALL()> give_ TS_GUARDED_BY(lock_);
  uintptr_t nextCall_ TS_GUARDED_BY(lock_) = 0;
  TDword lineDeviceId_ = 0;
};

}  // namespace tapi
