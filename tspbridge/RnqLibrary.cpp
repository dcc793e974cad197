/*
 * Sends device registration and call events to one of two backends, an in-process monitor or a
 * loaded gateway library, as the constructor has decided from the settings. DEVICE_REGISTER brings
 * the backend up through INITIALIZE on first use, and events handed in before that go nowhere.
 * INITIALIZE can be repeated, and FINALIZE takes down whatever exists so that a later INITIALIZE
 * starts afresh. Standard exceptions from the backends are logged and become a false result or a
 * lost event.
 */
#include "tspbridge/RnqLibrary.h"

#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/SysUtils.h"
#include "base/log/LogHook.h"
#include "base/props/ZnbConst.h"
#include "base/settings/RegSettings.h"

namespace framework::tspbridge {

extern "C" void RnqLogCallback(int32_t Level, const char* Source, const char* Text) {
  if (Source && Text) base::LogMessage(Level, Source, Text);
}

TRNQ_Library::TRNQ_Library(TRnqLibraryOptions Options) : options_(std::move(Options)) {
  try {
    auto settings = base::AppRegIniFile();
    external_ = settings->ReadBool("RNQ", "EnableExternalLibrary", false);
    settings->WriteBool("RNQ", "EnableExternalLibrary", external_);
  } catch (const std::exception& e) {
    // Also undoes a true that ReadBool had already given when it is the write-back that throws, so
    // a settings error means internal mode.
    external_ = false;
    LOG(0, "", base::JoinTabFields({"EXCEPTION", "CREATE", base::ExceptionMessage(e)}));
  }
}

// A virtual call made in a destructor stays in this class: an override of FINALIZE in a derived
// class does not run here.
TRNQ_Library::~TRNQ_Library() { FINALIZE(); }

void TRNQ_Library::clearEntries() {
  deviceRegister_ = nullptr;
  deviceUnRegister_ = nullptr;
  callDeviceEventHandler_ = nullptr;
  setLoggingHandler_ = nullptr;
  getLibraryVersion_ = nullptr;
}

bool TRNQ_Library::INITIALIZE() {
  if (external_) {
    bool result = false;
    try {
      result = initializeExternal();
    } catch (const std::exception& e) {
      LOG(0, "", base::JoinTabFields({"EXCEPTION", "INITIALIZE", "EXTERNAL", base::ExceptionMessage(e)}));
    }
    // Without this a gateway with a missing entry would stay loaded, and the next call would take
    // the early return in initializeExternal and report success.
    if (!result) FINALIZE();
    return result;
  }
  // Creating the monitor does not start it; DEVICE_REGISTER does that through the monitor's own
  // INITIALIZE.
  if (monitor_) return true;
  try {
    monitor_ = std::make_unique<TVKR_RNQ_Monitor>(options_.Monitor);
  } catch (const std::exception& e) {
    LOG(0, "", base::JoinTabFields({"EXCEPTION", "INITIALIZE", "INTERNAL", base::ExceptionMessage(e)}));
  }
  return monitor_ != nullptr;
}

bool TRNQ_Library::initializeExternal() {
  // A loaded library implies that the required entries are set, because INITIALIZE unloads it
  // after any failed lookup.
  if (library_) return true;
  // Only the program folder: a gateway found through the library search path could be anyone's.
  const std::string path = platform::ResolveLibraryPath(platform::MapLibraryFileName(options_.GatewayName));
  if (!path.empty()) library_ = platform::LoadLibrary(path);
  if (!library_) {
    clearEntries();
    LOG(1, "", base::JoinTabFields({"WARNING", "INITIALIZE", "LOAD_FAILED",
                                    path.empty() ? options_.GatewayName + ": not in the program folder"
                                                 : platform::LastLibraryError()}));
    return false;
  }
  struct Entry {
    const char* symbol;
    const char* label;
    void** slot;
  } entries[] = {
      {"RNQ_DeviceRegister", "DEVICE_REGISTER", reinterpret_cast<void**>(&deviceRegister_)},
      {"RNQ_DeviceUnRegister", "DEVICE_UNREGISTER", reinterpret_cast<void**>(&deviceUnRegister_)},
      {"RNQ_CallDeviceEventHandler", "CALL_DEVICE_EVENT_HANDLER", reinterpret_cast<void**>(&callDeviceEventHandler_)},
      {"RNQ_SetLoggingHandler", "SET_LOGGING_HANDLER", reinterpret_cast<void**>(&setLoggingHandler_)},
  };
  // All four entries are required and the first missing one ends the lookup. If the third is
  // missing, the first two slots are already filled; the caller's FINALIZE clears them.
  for (const Entry& e : entries) {
    *e.slot = platform::GetProcAddress(library_, e.symbol);
    if (!*e.slot) {
      LOG(1, "", base::JoinTabFields({"WARING", "INITIALIZE", e.label, "NOT_FOUND"}));
      return false;
    }
  }
  try {
    setLoggingHandler_(&RnqLogCallback);
  } catch (...) {
    base::LogCaughtException("RNQ_GTW", "SET_LOGGING_HANDLER");
  }
  // May be null without failing the load, unlike the entries in the table.
  getLibraryVersion_ = platform::GetProcAddress(library_, "RNQ_GetLibraryVersion");
  return true;
}

void TRNQ_Library::FINALIZE() {
  // Cleared before the library is freed, so that no pointer into unloaded code remains.
  clearEntries();
  if (library_) platform::FreeLibrary(library_);
  library_ = nullptr;
  monitor_.reset();
}

bool TRNQ_Library::DEVICE_REGISTER(const std::string& Host, const std::string& DeviceId, uint32_t Options,
                                   TRNQ_DeviceCallback Callback) {
  try {
    if (DeviceId.empty() || !INITIALIZE()) return false;
    if (external_) {
      // Host is not passed on, and the gateway's own result is not looked at: true means that the
      // call was made.
      if (deviceRegister_) deviceRegister_(DeviceId.c_str(), Options, Callback);
      return true;
    }
    if (!monitor_) return false;
    // The callback travels as an untyped pointer and is cast back to TRNQ_DeviceCallback in the
    // monitor's INITIALIZE.
    return monitor_->INITIALIZE(Host.empty() ? std::string("LOCALHOST") : Host, DeviceId, Options,
                                reinterpret_cast<void*>(Callback), nullptr);
  } catch (const std::exception& e) {
    LOG(0, "", base::JoinTabFields({"EXCEPTION", "DEVICE_REGISTER", DeviceId, base::UIntToHex(Options, 8),
                                    base::ExceptionMessage(e)}));
    return false;
  }
}

void TRNQ_Library::CALL_DEVICE_EVENT_HANDLER(const TVKR_EventMessage& Record) {
  try {
    if (external_) {
      if (callDeviceEventHandler_) callDeviceEventHandler_(&Record);
    } else if (monitor_) {
      monitor_->DEVICE_EVENT_HANDLER(Record);
    }
  } catch (const std::exception& e) {
    LOG(0, "", base::JoinTabFields({"EXCEPTION", "CALL_DEVICE_EVENT_HANDLER", base::ExceptionMessage(e)}));
  }
}

void TRNQ_Library::LOG(int32_t Level, const std::string& Module, const std::string& Fields) const {
  base::LogMessage(Level, Module.empty() ? std::string("RNQ_GTW") : Module,
                   base::JoinTabFields({base::NamedObjectDescription(this, "TRNQ_Library"), Fields}));
}

}  // namespace framework::tspbridge
