// The SIP channel's account: its registry store, registering and unregistering through the engine, the account
// status event of the channel's timer, and the account settings form.
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <thread>

#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/SysUtils.h"
#include "base/settings/RegSettings.h"
#include "callcontrol/account/AccountSettingsForm.h"
#include "callcontrol/sip/SipChannel.h"
#include "platform/Process.h"
#include "platform/registry/Registry.h"

namespace callcontrol {

std::string OwnLibraryBaseName();

namespace {

// The password never reaches a log.
const char* maskedPassword(const std::string& Password) { return Password.empty() ? "" : "***"; }

std::string afterAt(const std::string& Text) {
  size_t at = Text.find('@');
  return at == std::string::npos ? std::string() : Text.substr(at + 1);
}

// "host:port" or "[v6]:port" without the port.
std::string hostWithoutPort(const std::string& HostPort) {
  const size_t colon = HostPort.rfind(':');
  if (colon == std::string::npos || colon + 1 == HostPort.size()) return HostPort;
  const size_t bracket = HostPort.rfind(']');
  if (bracket == std::string::npos ? HostPort.find(':') != colon : colon < bracket) return HostPort;
  for (size_t k = colon + 1; k < HostPort.size(); ++k)
    if (HostPort[k] < '0' || HostPort[k] > '9') return HostPort;
  return HostPort.substr(0, colon);
}

std::string beforeAt(const std::string& Text) { return Text.substr(0, Text.find('@')); }

}  // namespace

std::string TVKR_SIP_Channel::AccountKeyPath() const {
  std::string program = std::filesystem::path(platform::ProgramPath()).stem().string();
  std::string library = OwnLibraryBaseName();
  if (program.empty() || library.empty()) return {};
  return "\\SOFTWARE\\LUMOX\\" + program + "\\" + library + "\\SIP_USER_ACCOUNT";
}

void TVKR_SIP_Channel::READ_DEFAULT_USER_ACCOUNT() {
  UserName.clear();
  UserPassword.clear();
  UserDomain.clear();
  ProxyAddress.clear();
  DisableProxyRegistration = false;
  std::string path = AccountKeyPath();
  if (path.empty()) return;
  auto readPassword = [this](platform::Registry& reg) -> std::string {
    std::string stored = reg.ReadString("UserPassword");
    if (stored.empty()) return {};
    try {
      return base::UnscrambleString(stored);
    } catch (...) {
      // Protected by another user or with another key: as if none was stored.
      LOG(1, "", {"READ_DEFAULT_USER_ACCOUNT", "WARNING", "PASSWORD_UNREADABLE"});
      return {};
    }
  };
  for (auto root : {platform::RegRoot::CurrentUser, platform::RegRoot::LocalMachine}) {
    try {
      platform::Registry reg(root);
      if (!reg.OpenKeyReadOnly(path)) continue;
      auto fill = [&](std::string& field, const char* name) {
        if (field.empty()) field = reg.ReadString(name);
      };
      fill(UserName, "UserName");
      if (UserPassword.empty()) UserPassword = readPassword(reg);
      fill(UserDomain, "UserDomain");
      fill(ProxyAddress, "ProxyAddress");
      if (reg.ValueExists("DisableProxyRegistration"))
        DisableProxyRegistration = base::StrToIntDef(reg.ReadString("DisableProxyRegistration"), 0) != 0;
    } catch (...) {
      // A store that cannot be read is skipped.
    }
  }
  LOG(5, "", {"READ_DEFAULT_USER_ACCOUNT", "VKRD_SIP_UserName: " + UserName, "VKRD_SIP_UserDomain: " + UserDomain,
              "VKRD_SIP_ProxyAddress: " + ProxyAddress,
              std::string("VKRD_SIP_UserPassword: ") + maskedPassword(UserPassword)});
}

void TVKR_SIP_Channel::WRITE_DEFAULT_USER_ACCOUNT(bool MachineWide) {
  std::string path = AccountKeyPath();
  if (path.empty()) return;
  auto writeValues = [&](platform::Registry& reg) {
    reg.WriteString("UserName", UserName);
    reg.WriteString("UserDomain", UserDomain);
    reg.WriteString("ProxyAddress", ProxyAddress);
    reg.WriteBool("DisableProxyRegistration", DisableProxyRegistration);
  };
  auto writePassword = [&](platform::Registry& reg) {
    reg.WriteString("UserPassword", UserPassword.empty() ? std::string() : base::ScrambleString(UserPassword));
  };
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
      LOG(1, "", {"WRITE_DEFAULT_USER_ACCOUNT", "WARNING", "LOCAL_MACHINE", base::CurrentExceptionMessage()});
    }
  }
  try {
    platform::Registry reg(platform::RegRoot::CurrentUser);
    if (reg.OpenKey(path, true)) {
      if (!machineDone) writeValues(reg);
      writePassword(reg);
    }
  } catch (...) {
    LOG(0, "", {"WRITE_DEFAULT_USER_ACCOUNT", "EXCEPTION", base::CurrentExceptionMessage()});
  }
  LOG(5, "", {"WRITE_DEFAULT_USER_ACCOUNT", "VKRD_SIP_UserName: " + UserName, "VKRD_SIP_UserDomain: " + UserDomain,
              "VKRD_SIP_ProxyAddress: " + ProxyAddress,
              std::string("VKRD_SIP_UserPassword: ") + maskedPassword(UserPassword)});
}

bool TVKR_SIP_Channel::INITIALIZE_ACCOUNT(int32_t, int32_t) {
  try {
    READ_DEFAULT_USER_ACCOUNT();
    if (ProxyAddress.empty()) return true;
    if (UserName.empty()) {
      POST_MESSAGE(nullptr, VKE_ACCOUNT_INCOMPLETE, nullptr, nullptr);
      return true;
    }
    SIP_UNREGISTER();
    std::this_thread::sleep_for(std::chrono::milliseconds(AccountPauseMs));
    if (DisableProxyRegistration) {
      RegisteredProxy = ProxyAddress;
      RegisteredAddress = UserName + "@" + ProxyAddress;
      RegisteredDomain = ProxyAddress;
    } else {
      SIP_REGISTER(ProxyAddress, UserName + "@" + ProxyAddress, UserPassword, UserDomain, "", 60);
    }
  } catch (...) {
    LOG(0, "", {"INITIALIZE_ACCOUNT", "EXCEPTION", base::CurrentExceptionMessage()});
  }
  return true;
}

int32_t TVKR_SIP_Channel::SIP_REGISTER(const std::string& RegistrarText, const std::string& AddressOfRecord,
                                       const std::string& Password, const std::string& Domain,
                                       const std::string& KindText, int32_t Expires) {
  int32_t id = -1;
  try {
    if (!EngineLibrary) return -1;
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
    LOG(5, "", {"SIP_REGISTER", user, user, registrar, trimmedAddress});
    int32_t expires = std::max(Expires, presence ? 360 : 90);
    id = EngineLibrary->UA_REGISTER_INITIATE(user, trimmedAddress, user, Password, registrar,
                                             presence ? realm : std::string(), expires);
    if (id != -1) {
      if (kind.empty()) {
        RegisteredAddress = trimmedAddress;
        RegisteredPassword = base::Trim(Password);
        RegisteredDomain = base::Trim(afterAt(trimmedAddress));
        RegisteredProxy = registrar;
        RegistrationId = id;
        Registered = false;
      } else if (presence) {
        PresenceAddress = trimmedAddress;
        PresencePassword = base::Trim(Password);
        PresenceDomain = base::Trim(afterAt(trimmedAddress));
        PresenceProxy = registrar;
        PresenceRegistrationId = id;
      }
    }
  } catch (...) {
    LOG(0, "", {"ACCOUNT_REGISTER", "EXCEPTION", base::CurrentExceptionMessage()});
  }
  return id;
}

int32_t TVKR_SIP_Channel::SIP_UNREGISTER() {
  int32_t result = 0;
  try {
    if (!EngineLibrary) return 0;
    if (RegistrationId != -1) {
      try {
        EngineLibrary->UA_REGISTER_UPDATE(RegistrationId, 0);
      } catch (...) {
        LOG(0, "", {"EXCEPTION", base::CurrentExceptionMessage()});
      }
      EngineLibrary->UA_REGISTER_REMOVE(RegistrationId);
      RegistrationId = -1;
      Registered = false;
      result = -1;
    }
    if (PresenceRegistrationId != -1) {
      try {
        EngineLibrary->UA_REGISTER_UPDATE(PresenceRegistrationId, 0);
      } catch (...) {
        LOG(0, "", {"EXCEPTION", base::CurrentExceptionMessage()});
      }
      PresenceAddress.clear();
      PresencePassword.clear();
      PresenceDomain.clear();
      PresenceProxy.clear();
      LastPresence.clear();
      PresenceRegistrationId = -1;
      result = -1;
    }
    CLEAR_PRESENCE_LISTS();
  } catch (...) {
    LOG(0, "", {"EXCEPTION", base::CurrentExceptionMessage()});
  }
  return result;
}

void TVKR_SIP_Channel::UPDATE_REGISTRATION_STATUS() {
  uint32_t now = housekeeping_.Ticks();
  if (LastStatusTick != 0 && now - LastStatusTick < kStatusIntervalMs) return;
  TVKR_Event event;
  std::memset(&event, 0, sizeof event);
  std::string account = !UserName.empty() ? UserName + "@" + ProxyAddress : RegisteredAddress;
  if (DisableProxyRegistration) {
    if (StatusCount < kMaxStatusCount) {
      event.Cause = 1;
      WriteShortText(event.InformationText, account);
      ++StatusCount;
    }
  } else if (RegistrationId != -1 && Registered) {
    event.Cause = 1;
    WriteShortText(event.InformationText, account);
  }
  POST_MESSAGE(nullptr, VKE_ACCOUNT_STATUS_IND, &event, nullptr);
  LastStatusTick = now == 0 ? 1 : now;  // 0 means "never"
}

std::string TVKR_SIP_Channel::GET_PRESENCE_ADDRESS() {
  return PresenceAddress.empty() ? RegisteredAddress : PresenceAddress;
}
std::string TVKR_SIP_Channel::GET_PRESENCE_DOMAIN() {
  return PresenceDomain.empty() ? RegisteredDomain : PresenceDomain;
}
std::string TVKR_SIP_Channel::GET_PRESENCE_PROXY() { return PresenceProxy.empty() ? RegisteredProxy : PresenceProxy; }

bool TVKR_SIP_Channel::OPEN_USER_ACCOUNT_WIZARD(void* Owner) {
  try {
    TVKRD_SIP_AccountSettingsForm form(static_cast<QWidget*>(Owner));
    form.VKR_Edit_UserName->setText(QString::fromStdString(UserName));
    form.VKR_Edit_UserPassword->setText(QString::fromStdString(UserPassword));
    form.VKR_Edit_UserDomain->setText(QString::fromStdString(UserDomain));
    form.VKR_Edit_ProxyAddress->setText(QString::fromStdString(ProxyAddress));
    form.VKR_CheckBox_LocalMachine->setChecked(false);
    form.VKR_CheckBox_LocalMachine->setEnabled(false);
    form.VKR_CheckBox_DisableProxyRegistration->setChecked(DisableProxyRegistration);
    try {
      platform::Registry reg(platform::RegRoot::LocalMachine);
      std::string path = AccountKeyPath();
      form.VKR_CheckBox_LocalMachine->setEnabled(!path.empty() && reg.OpenKey(path, true));
    } catch (...) {
      LOG(0, "", {"EXCEPTION", "LOCAL_MACHINE", base::CurrentExceptionMessage()});
    }
    if (form.exec() != QDialog::Accepted) return false;
    UserName = form.VKR_Edit_UserName->text().toStdString();
    UserPassword = form.VKR_Edit_UserPassword->text().toStdString();
    UserDomain = form.VKR_Edit_UserDomain->text().toStdString();
    ProxyAddress = form.VKR_Edit_ProxyAddress->text().toStdString();
    DisableProxyRegistration = form.VKR_CheckBox_DisableProxyRegistration->isChecked();
    WRITE_DEFAULT_USER_ACCOUNT(form.VKR_CheckBox_LocalMachine->isEnabled() &&
                               form.VKR_CheckBox_LocalMachine->isChecked());
    SIP_UNREGISTER();
    std::this_thread::sleep_for(std::chrono::milliseconds(AccountPauseMs));
    if (DisableProxyRegistration) {
      RegisteredProxy = ProxyAddress;
      RegisteredAddress = UserName + "@" + ProxyAddress;
      RegisteredDomain = ProxyAddress;
    } else {
      SIP_REGISTER(ProxyAddress, UserName + "@" + ProxyAddress, UserPassword, UserDomain, "", 60);
    }
    return true;
  } catch (...) {
    LOG(0, "", {"OPEN_USER_ACCOUNT_WIZARD", "EXCEPTION", base::CurrentExceptionMessage()});
    return false;
  }
}

}  // namespace callcontrol
