#pragma once
// What one component of the SIP channel reads of another's state, reached through the channel's registry of
// components (TVKR_SIP_Channel::Account, ::Presence). The component that owns the state implements the view; all
// of it is on the channel's thread, the one that made the channel: it runs the channel's event handling and
// timer, and the application makes its calls on it.
#include <cstdint>
#include <string>

namespace callcontrol {

// The account (callcontrol/account): the main registration's values and the settings the call handling follows.
class TSIP_AccountView {
 public:
  virtual ~TSIP_AccountView() = default;
  // The main registration's address of record, its domain and the registrar it went to; empty before one.
  virtual const std::string& RegisteredAddress() const = 0;
  virtual const std::string& RegisteredDomain() const = 0;
  virtual const std::string& RegisteredProxy() const = 0;
  // The registrar's dialect: 0 none, 1 "ASTERISK", 2 "ZODIV".
  virtual uint16_t ProtocolMode() const = 0;
  virtual bool DisableLocalRingTone() const = 0;
  virtual bool DisableMediaLibrary() const = 0;
};

// Presence (callcontrol/presence): what the account's end of the presence registration clears.
class TSIP_PresenceView {
 public:
  virtual ~TSIP_PresenceView() = default;
  // Forgets the own presence last published (nothing is sent).
  virtual void ForgetLastPresence() = 0;
};

}  // namespace callcontrol
