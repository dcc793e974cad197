// The account component's account and registration: its registry store, registering and unregistering through the
// engine, the account status event of the channel's timer, and the account settings form.
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <thread>

#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/SysUtils.h"
#include "base/settings/RegSettings.h"
#include "callcontrol/account/AccountComponent.h"
#include "callcontrol/account/AccountSettingsForm.h"
#include "callcontrol/binding/EngineRemovals.h"
#include "platform/Process.h"
#include "platform/registry/Registry.h"

namespace callcontrol {

// The answer is one level of the registry path built in AccountKeyPath; when it is empty the
// account has no path, and nothing is read or written.
std::string OwnLibraryBaseName();

namespace {

// The password never reaches a log.
const char* maskedPassword(const std::string& Password) { return Password.empty() ? "" : "***"; }

// Splits at the first '@'. Text without one gives an empty result here, while beforeAt gives the
// whole text: "alice" yields "" and "alice".
std::string afterAt(const std::string& Text) {
  size_t at = Text.find('@');
  return at == std::string::npos ? std::string() : Text.substr(at + 1);
}

// "host:port" or "[v6]:port" without the port.
std::string hostWithoutPort(const std::string& HostPort) {
  // The last colon is the candidate, since an IPv6 address holds colons of its own. "host:5060"
  // gives "host" and "[::1]:5060" gives "[::1]"; a text ending in a colon is returned whole.
  const size_t colon = HostPort.rfind(':');
  if (colon == std::string::npos || colon + 1 == HostPort.size()) return HostPort;
  const size_t bracket = HostPort.rfind(']');
  // Without a bracket, a second colon means a bare IPv6 address such as "::1", whose last group
  // must not be taken for a port. With a bracket, a colon before it lies inside the address, as in
  // "[::1]".
  if (bracket == std::string::npos ? HostPort.find(':') != colon : colon < bracket) return HostPort;
  for (size_t k = colon + 1; k < HostPort.size(); ++k)
    if (HostPort[k] < '0' || HostPort[k] > '9') return HostPort;
  return HostPort.substr(0, colon);
}

std::string beforeAt(const std::string& Text) { return Text.substr(0, Text.find('@')); }

}  // namespace

// Builds the key from the program's file name, without directory and last extension, and the
// library's base name, so each pairing of program and library has an account of its own. An empty
// answer means no store, and callers must test for it.
std::string TSIP_AccountComponent::AccountKeyPath() const {
  std::string program = std::filesystem::path(platform::ProgramPath()).stem().string();
  std::string library = OwnLibraryBaseName();
  if (program.empty() || library.empty()) return {};
  return "\\SOFTWARE\\LUMOX\\" + program + "\\" + library + "\\SIP_USER_ACCOUNT";
}

// Fills the account from the current user's store first and then from the machine's. The fields
// are cleared beforehand, so a missing path or unreadable stores leave an empty account rather
// than the previous one.
void TSIP_AccountComponent::READ_DEFAULT_USER_ACCOUNT() {
  state_.UserName.clear();
  state_.UserPassword.clear();
  state_.UserDomain.clear();
  state_.ProxyAddress.clear();
  state_.DisableProxyRegistration = false;
  std::string path = channel_.AccountKeyPath();
  if (path.empty()) return;
  // Answers an empty password both when none is stored and when the stored one cannot be
  // unscrambled, so the other fields are still read and the next store may still supply a
  // password.
  auto readPassword = [this](platform::Registry& reg) -> std::string {
    std::string stored = reg.ReadString("UserPassword");
    if (stored.empty()) return {};
    try {
      return base::UnscrambleString(stored);
    } catch (...) {
      // Protected by another user or with another key: as if none was stored.
      channel_.LOG(1, "", {"READ_DEFAULT_USER_ACCOUNT", "WARNING", "PASSWORD_UNREADABLE"});
      return {};
    }
  };
  for (auto root : {platform::RegRoot::CurrentUser, platform::RegRoot::LocalMachine}) {
    try {
      platform::Registry reg(root);
      if (!reg.OpenKeyReadOnly(path)) continue;
      // Only a field that is still empty is filled, so the stores are merged field by field. With
      // just a password in the user's store and the names in the machine's, the account gets all
      // of them.
      auto fill = [&](std::string& field, const char* name) {
        if (field.empty()) field = reg.ReadString(name);
      };
      fill(state_.UserName, "UserName");
      if (state_.UserPassword.empty()) state_.UserPassword = readPassword(reg);
      fill(state_.UserDomain, "UserDomain");
      fill(state_.ProxyAddress, "ProxyAddress");
      if (reg.ValueExists("DisableProxyRegistration"))
        state_.DisableProxyRegistration = base::StrToIntDef(reg.ReadString("DisableProxyRegistration"), 0) != 0;
    } catch (...) {
      // A store that cannot be read is skipped.
    }
  }
  channel_.LOG(5, "",
               {"READ_DEFAULT_USER_ACCOUNT", "VKRD_SIP_UserName: " + state_.UserName,
                "VKRD_SIP_UserDomain: " + state_.UserDomain, "VKRD_SIP_ProxyAddress: " + state_.ProxyAddress,
                std::string("VKRD_SIP_UserPassword: ") + maskedPassword(state_.UserPassword)});
}

// Stores the account so that READ_DEFAULT_USER_ACCOUNT can put it together again. Failures are
// logged and not reported to the caller, and the account in memory stays as it is.
void TSIP_AccountComponent::WRITE_DEFAULT_USER_ACCOUNT(bool MachineWide) {
  std::string path = channel_.AccountKeyPath();
  if (path.empty()) return;
  auto writeValues = [&](platform::Registry& reg) {
    reg.WriteString("UserName", state_.UserName);
    reg.WriteString("UserDomain", state_.UserDomain);
    reg.WriteString("ProxyAddress", state_.ProxyAddress);
    reg.WriteBool("DisableProxyRegistration", state_.DisableProxyRegistration);
  };
  auto writePassword = [&](platform::Registry& reg) {
    reg.WriteString("UserPassword",
                    state_.UserPassword.empty() ? std::string() : base::ScrambleString(state_.UserPassword));
  };
  // Set only after the whole machine-wide step has succeeded. If opening the key, a write or the
  // removal of the password fails, it stays false and the plain values go to the user's store
  // instead.
  bool machineDone = false;
  if (MachineWide) {
    try {
      platform::Registry reg(platform::RegRoot::LocalMachine);
      if (reg.OpenKey(path, true)) {
        // The password is protected with this user's key, which no other user holds: it stays in this user's
        // store, and a machine-wide copy left from before is removed.
        writeValues(reg);
        reg.DeleteValue("UserPassword");
        machineDone = true;
      }
    } catch (...) {
      channel_.LOG(1, "", {"WRITE_DEFAULT_USER_ACCOUNT", "WARNING", "LOCAL_MACHINE", base::CurrentExceptionMessage()});
    }
  }
  try {
    platform::Registry reg(platform::RegRoot::CurrentUser);
    if (reg.OpenKey(path, true)) {
      if (!machineDone) writeValues(reg);
      // Written on both routes, because the machine's store holds no password. An empty password
      // is stored as an empty string, not scrambled, which the reader takes as none.
      writePassword(reg);
    }
  } catch (...) {
    channel_.LOG(0, "", {"WRITE_DEFAULT_USER_ACCOUNT", "EXCEPTION", base::CurrentExceptionMessage()});
  }
  channel_.LOG(5, "",
               {"WRITE_DEFAULT_USER_ACCOUNT", "VKRD_SIP_UserName: " + state_.UserName,
                "VKRD_SIP_UserDomain: " + state_.UserDomain, "VKRD_SIP_ProxyAddress: " + state_.ProxyAddress,
                std::string("VKRD_SIP_UserPassword: ") + maskedPassword(state_.UserPassword)});
}

// Needs UserName and ProxyAddress to be filled in. The calling thread sleeps for AccountPauseMs
// between the two steps, so the removal has time to go out before the new registration starts.
void TSIP_AccountComponent::REGISTER_AGAIN() {
  channel_.SIP_UNREGISTER();
  std::this_thread::sleep_for(std::chrono::milliseconds(state_.AccountPauseMs));
  // No request is sent in this case: the Registered fields are set directly, so readers of the
  // channel's address, domain and proxy find values, while RegistrationId stays -1.
  if (state_.DisableProxyRegistration) {
    state_.RegisteredProxy = state_.ProxyAddress;
    state_.RegisteredAddress = state_.UserName + "@" + state_.ProxyAddress;
    state_.RegisteredDomain = state_.ProxyAddress;
  } else {
    // The 60 seconds asked for here are below the minimum in SIP_REGISTER, which raises them to
    // 90. The result is not looked at.
    channel_.SIP_REGISTER(state_.ProxyAddress, state_.UserName + "@" + state_.ProxyAddress,
                          state_.UserPassword, state_.UserDomain, "", 60);
  }
}

// Answers true on every path, so a missing or broken account does not stop the caller; an
// exception shows only in the log.
bool TSIP_AccountComponent::INITIALIZE_ACCOUNT() {
  try {
    channel_.READ_DEFAULT_USER_ACCOUNT();
    // Without a proxy there is no account to register, which is accepted silently. A proxy without
    // a user name is a half-filled account, and that is posted as an event.
    if (state_.ProxyAddress.empty()) return true;
    if (state_.UserName.empty()) {
      channel_.POST_MESSAGE(nullptr, VKE_ACCOUNT_INCOMPLETE, nullptr, nullptr);
      return true;
    }
    REGISTER_AGAIN();
  } catch (...) {
    channel_.LOG(0, "", {"INITIALIZE_ACCOUNT", "EXCEPTION", base::CurrentExceptionMessage()});
  }
  return true;
}

// Starts a registration and returns the engine's id, or -1 when there is no engine or the start
// failed. The kind decides which state is kept: an empty one fills the Registered fields, one
// containing PRESENCE in any letter case fills the Presence fields, and any other leaves both sets
// alone.
int32_t TSIP_AccountComponent::SIP_REGISTER(const std::string& RegistrarText, const std::string& AddressOfRecord,
                                            const std::string& Password, const std::string& Domain,
                                            const std::string& KindText, int32_t Expires) {
  int32_t id = -1;
  try {
    if (!channel_.EngineLibrary) return -1;
    std::string kind = base::UpperCase(KindText);
    bool presence = kind.find("PRESENCE") != std::string::npos;
    std::string registrar = base::Trim(RegistrarText);
    std::string address = AddressOfRecord;
    if (presence) {
      registrar = afterAt(address);
      address = beforeAt(address) + "@" + registrar;
    }
    // The realm a registrar challenges with names its host, never a port.
    std::string realm = Domain.empty() ? hostWithoutPort(base::Trim(afterAt(address))) : Domain;
    size_t semicolon = address.find(';');
    std::string user = semicolon != std::string::npos ? address.substr(semicolon + 1) : beforeAt(address);
    std::string trimmedAddress = base::Trim(address);
    channel_.LOG(5, "", {"SIP_REGISTER", user, user, registrar, trimmedAddress});
    // The lifetime has a floor of 90 seconds, or 360 for presence; longer requests pass unchanged.
    int32_t expires = std::max(Expires, presence ? 360 : 90);
    id = channel_.EngineLibrary->UA_REGISTER_INITIATE(user, trimmedAddress, user, Password, registrar,
                                                      presence ? realm : std::string(), expires);
    // The state is changed only once the engine has given an id, so a failed start leaves the
    // earlier registration and its fields in place.
    if (id != -1) {
      // A registration of the same kind before this one (a re-registration) leaves the engine, which would
      // otherwise go on refreshing it beside the new one. Nothing is sent for it: the new one takes its binding.
      const int32_t replaced = kind.empty() ? state_.RegistrationId : presence ? state_.PresenceRegistrationId : -1;
      // If the engine hands out the same id again, removing it would end the registration just
      // started.
      if (replaced != -1 && replaced != id) channel_.EngineLibrary->UA_REGISTER_REMOVE(replaced);
      if (kind.empty()) {
        state_.RegisteredAddress = trimmedAddress;
        state_.RegisteredPassword = base::Trim(Password);
        state_.RegisteredDomain = base::Trim(afterAt(trimmedAddress));
        state_.RegisteredProxy = registrar;
        state_.RegistrationId = id;
        // Starting is not yet success: until this flag is set, UPDATE_REGISTRATION_STATUS does not
        // report the account as registered.
        state_.Registered = false;
      } else if (presence) {
        state_.PresenceAddress = trimmedAddress;
        state_.PresencePassword = base::Trim(Password);
        state_.PresenceDomain = base::Trim(afterAt(trimmedAddress));
        state_.PresenceProxy = registrar;
        state_.PresenceRegistrationId = id;
      }
    }
  } catch (...) {
    channel_.LOG(0, "", {"ACCOUNT_REGISTER", "EXCEPTION", base::CurrentExceptionMessage()});
  }
  return id;
}

// Ends the main and the presence registration, each if its id is not -1. The result is -1 when at
// least one was there to end and 0 when there was none or no engine, so -1 is not a failure here,
// unlike in SIP_REGISTER.
int32_t TSIP_AccountComponent::SIP_UNREGISTER() {
  int32_t result = 0;
  try {
    if (!channel_.EngineLibrary) return 0;
    // Each removal's answer is awaited from before it is sent: on loopback it can come back at once.
    const uint32_t tag = channel_.Handle();
    if (state_.RegistrationId != -1) {
      ExpectRemoval(tag, state_.RegistrationId);
      try {
        // In SIP a lifetime of 0 asks the registrar to drop the binding. If the call throws, the
        // expected answer is forgotten again, and the steps after it still run so that the id is
        // cleared.
        channel_.EngineLibrary->UA_REGISTER_UPDATE(state_.RegistrationId, 0);
      } catch (...) {
        ForgetRemoval(tag, state_.RegistrationId);
        channel_.LOG(0, "", {"EXCEPTION", base::CurrentExceptionMessage()});
      }
      channel_.EngineLibrary->UA_REGISTER_REMOVE(state_.RegistrationId);
      state_.RegistrationId = -1;
      state_.Registered = false;
      result = -1;
    }
    if (state_.PresenceRegistrationId != -1) {
      ExpectRemoval(tag, state_.PresenceRegistrationId);
      try {
        channel_.EngineLibrary->UA_REGISTER_UPDATE(state_.PresenceRegistrationId, 0);
      } catch (...) {
        ForgetRemoval(tag, state_.PresenceRegistrationId);
        channel_.LOG(0, "", {"EXCEPTION", base::CurrentExceptionMessage()});
      }
      // With these fields empty, the GET_PRESENCE methods fall back to the values of the main
      // registration.
      state_.PresenceAddress.clear();
      state_.PresencePassword.clear();
      state_.PresenceDomain.clear();
      state_.PresenceProxy.clear();
      if (auto* presence = channel_.Presence()) presence->ForgetLastPresence();
      state_.PresenceRegistrationId = -1;
      result = -1;
    }
    channel_.CLEAR_PRESENCE_LISTS();
  } catch (...) {
    channel_.LOG(0, "", {"EXCEPTION", base::CurrentExceptionMessage()});
  }
  return result;
}

// Posts one status event per interval; calls that come too early return without effect, so the
// timer may call more often. The first call posts at once.
void TSIP_AccountComponent::UPDATE_REGISTRATION_STATUS(uint32_t Now) {
  const uint32_t now = Now;
  // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it
  // gives 32 ms.
  if (state_.LastStatusTick != 0 && now - state_.LastStatusTick < channel_.kStatusIntervalMs) return;
  TVKR_Event event;
  // A zeroed event, with cause 0 and no text, is what goes out when neither branch below fills it
  // in.
  std::memset(&event, 0, sizeof event);
  std::string account =
      !state_.UserName.empty() ? state_.UserName + "@" + state_.ProxyAddress : state_.RegisteredAddress;
  if (state_.DisableProxyRegistration) {
    // Without proxy registration there is no registrar's answer to go by, so cause 1 is reported
    // until StatusCount reaches its limit; after that the events go out zeroed.
    if (state_.StatusCount < channel_.kMaxStatusCount) {
      event.Cause = 1;
      WriteShortText(event.InformationText, account);
      ++state_.StatusCount;
    }
  } else if (state_.RegistrationId != -1 && state_.Registered) {
    event.Cause = 1;
    WriteShortText(event.InformationText, account);
  }
  channel_.POST_MESSAGE(nullptr, VKE_ACCOUNT_STATUS_IND, &event, nullptr);
  state_.LastStatusTick = now == 0 ? 1 : now;  // 0 means "never"
}

// Uses the same interval and wrapping difference as UPDATE_REGISTRATION_STATUS, so a wait of this
// length ends when that method will post.
int64_t TSIP_AccountComponent::StatusDueIn(uint32_t Now) const {
  if (state_.LastStatusTick == 0) return 0;
  const uint32_t passed = Now - state_.LastStatusTick;
  return passed >= channel_.kStatusIntervalMs ? 0 : int64_t{channel_.kStatusIntervalMs} - passed;
}

// This and the next two getters each fall back on their own, so one may answer a presence value
// while another answers the main one.
std::string TSIP_AccountComponent::GET_PRESENCE_ADDRESS() {
  return state_.PresenceAddress.empty() ? state_.RegisteredAddress : state_.PresenceAddress;
}
std::string TSIP_AccountComponent::GET_PRESENCE_DOMAIN() {
  return state_.PresenceDomain.empty() ? state_.RegisteredDomain : state_.PresenceDomain;
}
std::string TSIP_AccountComponent::GET_PRESENCE_PROXY() {
  return state_.PresenceProxy.empty() ? state_.RegisteredProxy : state_.PresenceProxy;
}

// Shows the account in a modal form and, once accepted, stores it and registers anew. True means
// the user accepted, not that the registration succeeded. Owner must have been a QWidget pointer
// when it was turned into void*; null gives a form without a parent.
bool TSIP_AccountComponent::OPEN_USER_ACCOUNT_WIZARD(void* Owner) {
  try {
    TVKRD_SIP_AccountSettingsForm form(static_cast<QWidget*>(Owner));
    form.VKR_Edit_UserName->setText(QString::fromStdString(state_.UserName));
    form.VKR_Edit_UserPassword->setText(QString::fromStdString(state_.UserPassword));
    form.VKR_Edit_UserDomain->setText(QString::fromStdString(state_.UserDomain));
    form.VKR_Edit_ProxyAddress->setText(QString::fromStdString(state_.ProxyAddress));
    form.VKR_CheckBox_LocalMachine->setChecked(false);
    form.VKR_CheckBox_LocalMachine->setEnabled(false);
    form.VKR_CheckBox_DisableProxyRegistration->setChecked(state_.DisableProxyRegistration);
    // Tries the machine's key the way the write opens it, and offers the choice for all users only
    // if that works. A failure here is caught separately, so the form still opens with the box
    // disabled.
    try {
      platform::Registry reg(platform::RegRoot::LocalMachine);
      std::string path = channel_.AccountKeyPath();
      form.VKR_CheckBox_LocalMachine->setEnabled(!path.empty() && reg.OpenKey(path, true));
    } catch (...) {
      channel_.LOG(0, "", {"EXCEPTION", "LOCAL_MACHINE", base::CurrentExceptionMessage()});
    }
    // Cancelling leaves before any field is copied back, so account, store and registration stay
    // as they were.
    if (form.exec() != QDialog::Accepted) return false;
    state_.UserName = form.VKR_Edit_UserName->text().toStdString();
    state_.UserPassword = form.VKR_Edit_UserPassword->text().toStdString();
    state_.UserDomain = form.VKR_Edit_UserDomain->text().toStdString();
    state_.ProxyAddress = form.VKR_Edit_ProxyAddress->text().toStdString();
    state_.DisableProxyRegistration = form.VKR_CheckBox_DisableProxyRegistration->isChecked();
    // Saved before registering, so the settings are kept even if the registration then fails.
    channel_.WRITE_DEFAULT_USER_ACCOUNT(form.VKR_CheckBox_LocalMachine->isEnabled() &&
                                        form.VKR_CheckBox_LocalMachine->isChecked());
    REGISTER_AGAIN();
    return true;
  } catch (...) {
    channel_.LOG(0, "", {"OPEN_USER_ACCOUNT_WIZARD", "EXCEPTION", base::CurrentExceptionMessage()});
    return false;
  }
}

}  // namespace callcontrol
