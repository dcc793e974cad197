#pragma once
// TSIP_AccountState: the SIP channel's settings and account, as the account component keeps them. On the
// channel's thread (the one that made the channel: its event handling, its timer and the application's calls).
#include <cstdint>
#include <string>

namespace callcontrol {

struct TSIP_AccountState {
  // Settings of the start (the registry profile and the properties set before it).
  int32_t LocalPort = 5060;
  std::string LoggingFileName;
  int32_t LoggingLevel = 0;
  std::string LibraryFileName;
  bool DisableMediaLibrary = false;
  uint16_t ProtocolMode = 0;  // 1 "ASTERISK", 2 "ZODIV"
  bool DisableLocalRingTone = false;
  // The address of this machine that the registrar saw; empty until a registration succeeded.
  std::string ExternalAddress;
  // The stored account.
  std::string UserName, UserPassword, UserDomain, ProxyAddress;
  bool DisableProxyRegistration = false;
  // The main registration and the presence registration.
  int32_t RegistrationId = -1;
  bool Registered = false;
  std::string RegisteredAddress, RegisteredPassword, RegisteredDomain, RegisteredProxy;
  int32_t PresenceRegistrationId = -1;
  std::string PresenceAddress, PresencePassword, PresenceDomain, PresenceProxy;
  // The account status events: when the last went, and how many went for a registration that is switched off.
  uint32_t LastStatusTick = 0;
  uint32_t StatusCount = 0;
  // The pause before registering again; tests shorten it.
  uint32_t AccountPauseMs = 500;
};

}  // namespace callcontrol
