// The SIP channel's start and stop: the application's handler bound around the engine's start, the stop sequence
// (media binding, unregistering, SIP message thread, engine binding), the channel's log level and the capability
// mask. The settings, the engine's start and the local addresses are the account component's (EngineStart.cpp):
// the channel's operations of those names forward there.
#include <chrono>
#include <exception>
#include <filesystem>

#include "base/Exceptions.h"
#include "callcontrol/account/AccountComponent.h"
#include "callcontrol/account/EngineRetirement.h"
#include "callcontrol/binding/EngineRemovals.h"
#include "platform/DynLib.h"

namespace callcontrol {

int32_t ChannelLogLevel = 5;

// The file name, without folder and extension, of the module this code runs in.
std::string OwnLibraryBaseName() {
  static const char marker = 0;
  return std::filesystem::path(platform::ModulePathOf(&marker)).stem().string();
}

void TVKR_SIP_Channel::LOG(int32_t Level, std::string_view Module,
                           std::initializer_list<base::FieldValue> Items) const {
  if (Level > ChannelLogLevel) return;
  TVKR_Channel::LOG(Level, Module, Items);
}

std::unique_ptr<TVKRD_SIP_Library> TVKR_SIP_Channel::CREATE_ENGINE_LIBRARY() {
  return std::make_unique<TVKRD_SIP_Library>();
}

bool TVKR_SIP_Channel::INITIALIZE_HANDLER(const TVKR_HandlerInfo* Info, uint32_t User) {
  if (Info == nullptr) return false;
  LOG(5, "", {"INITIALIZE_HANDLER", "IN"});
  SetHandler(Info->InterfaceVersion, Info->Handler, User);
  bool result = INITIALIZE_INTERNALS();
  if (!result) SetHandler(0, nullptr, 0);
  // The listen hook of the generic channel does nothing for SIP: the engine listens from INITIALIZE_INTERNALS.
  LOG(5, "", {"INITIALIZE_HANDLER", "OUT", result ? "TRUE" : "FALSE"});
  return result;
}

bool TVKR_SIP_Channel::INITIALIZE_EX(TVKR_EventHandler Handler, uint32_t User) {
  SetHandler(0, Handler, User);
  bool result = INITIALIZE_INTERNALS();
  if (!result) SetHandler(0, nullptr, 0);
  return result;
}

bool TVKR_SIP_Channel::INITIALIZE_INTERNALS() {
  auto* account = TSIP_AccountComponent::Of(*this);
  return account != nullptr && account->INITIALIZE_INTERNALS();
}

bool TVKR_SIP_Channel::FINALIZE() { return Stop(false); }

bool TVKR_SIP_Channel::Stop(bool RetireEngine) {
  auto freeMedia = [this] {
    try {
      MediaLibrary.reset();
    } catch (...) {
      LOG(0, "", {"FINALIZE", "EXCEPTION", "RTP", base::CurrentExceptionMessage()});
      MediaLibrary.release();
    }
  };
  freeMedia();
  const bool engine = EngineLibrary != nullptr;
  if (engine) {
    try {
      SIP_UNREGISTER();
      // Lets the engine have the removals answered before it goes: until the registrar has answered them, at most
      // the pause. A channel that is going hands its engine over for that wait instead: the thread freeing it
      // (the application's GUI thread) does not wait.
      if (!RetireEngine) callcontrol::WaitForRemovals(Handle(), std::chrono::milliseconds(FinalizePauseMs));
    } catch (...) {
      LOG(0, "", {"EXCEPTION", "UNREGISTER", base::CurrentExceptionMessage()});
    }
  }
  try {
    StopSipMessageThread();
  } catch (...) {
    LOG(0, "", {"FINALIZE", "EXCEPTION", "MESSAGE_THREAD", base::CurrentExceptionMessage()});
  }
  try {
    if (RetireEngine && engine)
      callcontrol::RetireEngine(std::move(EngineLibrary), Handle(), FinalizePauseMs);
    else
      EngineLibrary.reset();
  } catch (...) {
    LOG(0, "", {"FINALIZE", "EXCEPTION", "SIP", base::CurrentExceptionMessage()});
    EngineLibrary.release();
  }
  freeMedia();
  CLEAR_PRESENCE_LISTS();  // also when no engine was bound to unregister
  return true;
}

bool TVKR_SIP_Channel::SIP_SET_PROPERTY(const std::string& Name, const std::string& Value) {
  auto* account = TSIP_AccountComponent::Of(*this);
  return account != nullptr && account->SIP_SET_PROPERTY(Name, Value);
}

void TVKR_SIP_Channel::SET_PROTOCOL_MODE(const std::string& Mode) {
  if (auto* account = TSIP_AccountComponent::Of(*this)) account->SET_PROTOCOL_MODE(Mode);
}

bool TVKR_SIP_Channel::RETRIEVE_DEFAULT_PROFILE() {
  auto* account = TSIP_AccountComponent::Of(*this);
  return account != nullptr && account->RETRIEVE_DEFAULT_PROFILE();
}

void TVKR_SIP_Channel::GET_LOCAL_NETWORK_ADDRESS(std::string& Address) {
  if (auto* account = TSIP_AccountComponent::Of(*this)) account->GET_LOCAL_NETWORK_ADDRESS(Address);
}

void TVKR_SIP_Channel::GET_LOCAL_NETWORK_ADDRESS_LIST(std::string& List) {
  if (auto* account = TSIP_AccountComponent::Of(*this)) account->GET_LOCAL_NETWORK_ADDRESS_LIST(List);
}

void TVKR_SIP_Channel::GET_LOCAL_NETWORK_ADDRESS_TOWARD(const std::string& Target, std::string& Address) {
  if (auto* account = TSIP_AccountComponent::Of(*this)) account->GET_LOCAL_NETWORK_ADDRESS_TOWARD(Target, Address);
}

int32_t TVKR_SIP_Channel::GET_LIBRARY_CAPABILITIES(uint32_t* Mask, void*) {
  if (Mask != nullptr) *Mask = kLibraryCapabilities;
  return 0;
}

}  // namespace callcontrol
