#pragma once
// TRNQ_Library: how the desktop registers itself as a monitored device and reports its call-control events.
// Internal mode drives a TVKR_RNQ_Monitor; external mode forwards the same calls to an outside gateway library,
// loaded from the program folder only. The mode is the setting "RNQ\EnableExternalLibrary" (default false,
// written back at once so that the entry exists).
//
// The gateway's entry points (plain C):
//   int32_t RNQ_DeviceRegister(const char* DeviceId, uint32_t Options, TRNQ_DeviceCallback Callback);
//   int32_t RNQ_DeviceUnRegister();                          (must exist; never called)
//   void    RNQ_CallDeviceEventHandler(const TVKR_EventMessage* Record);
//   void    RNQ_SetLoggingHandler(TRNQ_LogCallback Handler);
//   RNQ_GetLibraryVersion                                    (optional; never called)
#include <cstdint>
#include <memory>
#include <string>

#include "base/props/ZnbClasses.h"
#include "callcontrol/EventRecord.h"
#include "tspbridge/VkrRnqMonitor.h"
#include "platform/DynLib.h"

namespace framework::tspbridge {

extern "C" {
typedef void (*TRNQ_LogCallback)(int32_t Level, const char* Source, const char* Text);
typedef int32_t (*TRNQ_DeviceRegisterFn)(const char* DeviceId, uint32_t Options, TRNQ_DeviceCallback Callback);
typedef int32_t (*TRNQ_DeviceUnRegisterFn)();
typedef void (*TRNQ_CallDeviceEventHandlerFn)(const TVKR_EventMessage* Record);
typedef void (*TRNQ_SetLoggingHandlerFn)(TRNQ_LogCallback Handler);
// The logging handler given to the gateway: Text at Level under the module Source, when both are given.
void RnqLogCallback(int32_t Level, const char* Source, const char* Text);
}

struct TRnqLibraryOptions {
  TVkrMonitorOptions Monitor;
  // The gateway, looked up in the program folder.
  std::string GatewayName = "RNQGTW50.DLL";
};

class TRNQ_Library : public base::TZNB_Object {
 public:
  explicit TRNQ_Library(TRnqLibraryOptions Options = {});
  ~TRNQ_Library() override;

  virtual bool INITIALIZE();
  virtual void FINALIZE();
  bool DEVICE_REGISTER(const std::string& Host, const std::string& DeviceId, uint32_t Options,
                       TRNQ_DeviceCallback Callback);
  void CALL_DEVICE_EVENT_HANDLER(const TVKR_EventMessage& Record);
  void LOG(int32_t Level, const std::string& Module, const std::string& Fields) const;

  bool ExternalLibrary() const { return external_; }
  TVKR_RNQ_Monitor* Monitor() const { return monitor_.get(); }
  bool GatewayLoaded() const { return library_ != nullptr; }

 private:
  bool initializeExternal();
  void clearEntries();

  const TRnqLibraryOptions options_;
  bool external_ = false;
  std::unique_ptr<TVKR_RNQ_Monitor> monitor_;
  platform::LibHandle library_ = nullptr;
  TRNQ_DeviceRegisterFn deviceRegister_ = nullptr;
  TRNQ_DeviceUnRegisterFn deviceUnRegister_ = nullptr;
  TRNQ_CallDeviceEventHandlerFn callDeviceEventHandler_ = nullptr;
  TRNQ_SetLoggingHandlerFn setLoggingHandler_ = nullptr;
  void* getLibraryVersion_ = nullptr;
};

}  // namespace framework::tspbridge
