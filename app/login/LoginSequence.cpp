// The log-in's stages: the service plug-in, the call-control library and the instant-messaging instance, each
// started from the misc timer on the GUI thread; the account registrations; and the service plug-in's login answer.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>

#include "app/binding/PluginLibraries.h"
#include "app/binding/VkrLibrary.h"
#include "app/callbacks/LibraryCallbacks.h"
#include "app/desktop/DesktopTexts.h"
#include "app/login/DesktopLogin.h"
#include "app/records/ContactServices.h"
#include "base/Exceptions.h"
#include "base/SysUtils.h"
#include "base/settings/RegSettings.h"
#include "base/sys/SysPaths.h"
#include "base/sys/VersionInfo.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/Process.h"

namespace app {

namespace {

// File names of the call-control libraries and their engines, in the program folder.
constexpr const char* kVkrLibrary = "VKR_SIP30_OSIP.so";
constexpr const char* kVkrLibraryOld = "VKR_SIP30.so";
constexpr const char* kImLibrary = "VKR_SIP30_OSIP_IM.so";
constexpr const char* kImLibraryOld = "VKR_SIP30_IM.so";
constexpr const char* kEngine = "VKRD_SIP.so";
constexpr const char* kImEngine = "VKRD_SIP_IM.so";

// The text after the first "@", empty without one.
std::string DomainOf(const std::string& User) {
  const size_t at = User.find('@');
  return at == std::string::npos ? std::string() : User.substr(at + 1);
}

// Logs the exception being handled at level 1: the fields given, its class and its message.
void LogException(std::initializer_list<base::FieldValue> Fields) {
  const std::string kind = base::CurrentExceptionClassName();
  const std::string message = base::CurrentExceptionMessage();
  std::vector<base::FieldValue> values(Fields);
  values.emplace_back(kind);
  values.emplace_back(message);
  LogValues(1, "", {base::JoinTabFields(values)});
}

// The same without the class (the stages' guards log only the message).
void LogExceptionMessage(std::initializer_list<base::FieldValue> Fields) {
  std::vector<base::FieldValue> values(Fields);
  values.emplace_back(base::CurrentExceptionMessage());
  LogValues(1, "", {base::JoinTabFields(values)});
}

// Clamps milliseconds computed from a number of seconds the service sent.
int64_t Milliseconds(int64_t Seconds) { return std::clamp<int64_t>(Seconds * 1000, INT32_MIN, INT32_MAX); }

}  // namespace

TDesktopLogin::TLoginSequenceEnd::~TLoginSequenceEnd() {
  ContactServices().Directory = nullptr;
  ContactServices().ImLibrary = nullptr;
  ContactServices().ImChannel = 0;
}

void TDesktopLogin::SetLibraryFolder(const std::string& Folder) {
  libraryFolder_ = Folder;
  imSeparate_ = -1;
  libraryLoader_ = std::make_unique<TFolderLibraryLoader>(Folder);
}

base::TStringList TServiceAnswer::SortedList() {
  base::TStringList list;
  list.SetSorted(true);
  return list;
}

std::string TDesktopLogin::UserAgentText() { return base::ProgramBaseName() + " " + base::GetAppVersion(); }

std::string TDesktopLogin::SipDomain() const {
  return gSipServer.empty() ? DomainOf(gSipUsername) : gSipServer;
}

void TDesktopLogin::FreeVkrLibrary() { TakeVkrLibrary().reset(); }

std::unique_ptr<TVKR_Library> TDesktopLogin::TakeVkrLibrary() {
  if (ImLibrary && ImLibrary == VkrLibrary.get()) {
    ImLibrary = nullptr;
    ImChannel = 0;
  }
  if (ContactServices().ImLibrary == VkrLibrary.get()) ContactServices() = {ContactServices().Directory};
  VkrChannel = 0;
  return std::move(VkrLibrary);
}

void TDesktopLogin::FreeImLibrary() { TakeImLibrary().reset(); }

std::unique_ptr<TVKR_Library> TDesktopLogin::TakeImLibrary() {
  // A shared instance is only let go: the main library stays.
  ContactServices().ImLibrary = nullptr;
  ContactServices().ImChannel = 0;
  ImLibrary = nullptr;
  ImChannel = 0;
  return std::move(ImLibraryOwn);
}

// Step 3.
void TDesktopLogin::MiscStep03_ServiceStage() {
  if (ServiceLoginState != LOGIN_REQUESTED) return;
  try {
    ServiceLoginState = LOGIN_RUNNING;
    if (XqtLibrary) {
      Log(7, "", {"MiscTimerTimer", "Freeing XQT library", "in"});
      try {
        XqtLibrary.reset();
      } catch (...) {
        LogException({"MiscTimerTimer", "EXCEPTION", "XQT Free"});
      }
      Log(7, "", {"MiscTimerTimer", "Freeing XQT library", "out"});
    }
    const std::string file = FirstPluginFile(libraryFolder_, "XQT_");
    if (file.empty()) {
      ServiceLoginState = LOGIN_NO_SERVICE;
      ServiceValues.SetValue("MSK_phonebook_num", "100000");
      return;
    }
    Log(7, "", {"MiscTimerTimer", "Loading XQT library", "in"});
    XqtLibrary = std::make_unique<TXQT_Library>(file, *libraryLoader_);
    TPluginHostRecord& record = XqtLibrary->Record;
    FillPluginHostRecord(record);
    record.LogCallback = &XqtLogCallback;
    record.DataCallback = reinterpret_cast<void*>(&XqtServiceCallback);
    record.SecondCallback = reinterpret_cast<void*>(&XqtLoginCallback);
    Log(7, "", {"MiscTimerTimer", "Loading XQT library", "initialize"});
    XqtLibrary->Initialize();
    Log(7, "", {"MiscTimerTimer", "Loading XQT library", "login"});
    if (XqtLibrary->Login(gLoginUsername.c_str(), Secrets.Login.Value().c_str(), gLoginServer.c_str()) !=
        PLUGIN_RESULT_OK)
      ServiceLoginState = LOGIN_NO_SERVICE;
    Log(7, "", {"MiscTimerTimer", "Loading XQT library", "out"});
  } catch (...) {
    ServiceLoginState = LOGIN_LOAD_FAILED;
    LogExceptionMessage({"ON_TIMER", "EXCEPTION", "XQT_LIBRARY"});
  }
}

void TDesktopLogin::StartCallControl(TVKR_Library& Library, TVKR_ChannelHandle& Channel,
                                     TVKR_LogHandler LogHandler, const char* Operation,
                                     const std::vector<std::pair<std::string, std::string>>& Properties, bool Im,
                                     uint8_t& State) {
  auto finalPart = [&] {
    if (Channel == 0) State = LOGIN_LOAD_FAILED;
  };
  try {
    Library.SetLoggingHandlerEx(LogHandler);
    int32_t controller = host_.RetrieveLibraryProfile(&Library);
    Log(7, "", {"MiscTimerTimer", Operation, "alloc_channel"});
    if (!Library.AllocateChannel(controller, Channel)) {
      Channel = 0;
    } else {
      const TVKR_HandlerInfo info = MakeHandlerInfo(&VKR_EventCallback);
      for (const auto& [name, value] : Properties) Library.SIP_SetProperty(Channel, name, value.c_str());
      Log(7, "", {"MiscTimerTimer", Operation, "initialize"});
      // Both libraries share the handler: the user value tells their events apart.
      const uint32_t user = &Library == ImLibraryOwn.get() ? kImLibraryEvents : 0;
      if (Library.InitializeHandler(Channel, info, user) == 0) {
        try {
          Library.DeAllocateChannel(Channel);
        } catch (...) {
          Channel = 0;
          throw;
        }
        Channel = 0;
      }
      controller = host_.RetrieveLibraryProfile(&Library);
      const bool registered = Channel != 0 && (Im ? host_.LoginAccountRegisterIM() : host_.LoginAccountRegister());
      if (Channel != 0 && !registered) State = LOGIN_LOAD_FAILED;
    }
  } catch (...) {
    finalPart();
    throw;
  }
  finalPart();
}

// Step 4.
void TDesktopLogin::MiscStep04_CallControlStage() {
  if (VkrLoginState != LOGIN_REQUESTED) return;
  // The log-in step that follows the registration binds the directory plug-in: it opens in the background now.
  PreloadDirectory();
  try {
    VkrLoginState = LOGIN_RUNNING;
    if (VkrLibrary) {
      Log(7, "", {"MiscTimerTimer", "Freeing VKR library", "in"});
      try {
        FreeVkrLibrary();
      } catch (...) {
        LogException({"MiscTimerTimer", "EXCEPTION", "VKR Free"});
      }
      Log(7, "", {"MiscTimerTimer", "Freeing VKR library", "out"});
    }
    SipRegisterAttempts = 0;
    Log(7, "", {"MiscTimerTimer", "Loading VKR library", "in"});
    // By full path in the program folder only (the loader never asks the system's library search).
    const char* name = libraryLoader_->Resolve(kVkrLibrary).empty() ? kVkrLibraryOld : kVkrLibrary;
    VkrLibrary = std::make_unique<TVKR_Library>(name, *libraryLoader_);
    try {
      StartCallControl(*VkrLibrary, VkrChannel, &VkrLogCallback, "Loading VKR library",
                       {{"library_file_name", libraryFolder_ + "/" + kEngine}}, false, VkrLoginState);
    } catch (...) {
      if (VkrChannel == 0) FreeVkrLibrary();
      throw;
    }
    if (VkrChannel == 0) FreeVkrLibrary();
    Log(7, "", {"MiscTimerTimer", "Loading VKR library", "out"});
  } catch (...) {
    VkrLoginState = LOGIN_LOAD_FAILED;
    LogExceptionMessage({"ON_TIMER", "EXCEPTION", "VKR_LIBRARY"});
  }
}

bool TDesktopLogin::ImStageWaiting() {
  if (ImLoadPauseRunning()) return true;
  if (ImLoginState != LOGIN_REQUESTED) return false;
  if (imSeparate_ < 0) return true;  // the step has not looked at the folder yet
  if (!(!ImEnabled || ImEnabled->Value()) || imSeparate_ == 0) return VkrChannel != 0;
  return LoggedIn;  // step 5 does not wait for the own profile
}

// Step 5.
void TDesktopLogin::MiscStep05_InstantMessagingStage() {
  // Whether an instant-messaging library of its own is there: looked at again on each request (not every tick:
  // that would read the program folder ten times a second).
  if (imSeparate_ < 0 || ImLoginState == LOGIN_REQUESTED)
    imSeparate_ = !libraryLoader_->Resolve(kImLibrary).empty() || !libraryLoader_->Resolve(kImLibraryOld).empty();
  const bool separate = (!ImEnabled || ImEnabled->Value()) && imSeparate_ == 1;
  if (!separate) {
    // The main instance serves instant messaging too (taken again every tick: the main library may change).
    if (ImLibraryOwn) FreeImLibrary();
    ImLibrary = VkrLibrary.get();
    ImChannel = VkrChannel;
    ContactServices().ImLibrary = ImLibrary;
    ContactServices().ImChannel = ImChannel;
    if (ImLoginState == LOGIN_REQUESTED) {
      ImRegisterAttempts = 0;
      // The request is taken up once the main channel exists. Issued once: the state leaves 1 either way, or
      // every tick would register again (a new registration id each time that no confirmation ever matches).
      if (ImChannel != 0) ImLoginState = host_.LoginAccountRegisterIM() ? LOGIN_RUNNING : LOGIN_LOAD_FAILED;
    }
    return;
  }
  if (imLoadPauseStart_ != 0) {
    // The pause before the load runs over ticks of the timer, the loop serving everything meanwhile. A log-off
    // that came during it ends it.
    if (!LoggedIn || ImLoginState != LOGIN_RUNNING) {
      imLoadPauseStart_ = 0;
      return;
    }
    if (host_.Now() - imLoadPauseStart_ < ImLoadPauseMs) return;
    imLoadPauseStart_ = 0;
    LoadImLibrary();
    return;
  }
  // The own profile is not waited for: the directory may be slow to give it, and what needs it (the answers to
  // watchers) waits for it there.
  if (!LoggedIn || ImLoginState != LOGIN_REQUESTED) return;
  try {
    ImLoginState = LOGIN_RUNNING;
    if (ImLibrary) {
      Log(7, "", {"MiscTimerTimer", "Freeing VKR_IM library", "in"});
      try {
        FreeImLibrary();
      } catch (...) {
        LogException({"MiscTimerTimer", "EXCEPTION", "VKR_IM Free"});
      }
      Log(7, "", {"MiscTimerTimer", "Freeing VKR_IM library", "out"});
    }
    ImRegisterAttempts = 0;
  } catch (...) {
    ImLoginState = LOGIN_LOAD_FAILED;
    LogExceptionMessage({"ON_TIMER", "EXCEPTION", "VKR_IM_LIBRARY"});
    return;
  }
  if (ImLoadPauseMs > 0) {
    imLoadPauseStart_ = host_.Now();
    if (imLoadPauseStart_ == 0) imLoadPauseStart_ = 1;  // 0 marks no pause
    return;
  }
  LoadImLibrary();
}

void TDesktopLogin::LoadImLibrary() {
  try {
    Log(7, "", {"MiscTimerTimer", "Loading VKR_IM library", "in"});
    const char* name = libraryLoader_->Resolve(kImLibrary).empty() ? kImLibraryOld : kImLibrary;
    ImLibraryOwn = std::make_unique<TVKR_Library>(name, *libraryLoader_);
    ImLibrary = ImLibraryOwn.get();
    try {
      StartCallControl(*ImLibraryOwn, ImChannel, &VkrImLogCallback, "Loading VKR_IM library",
                       {{"library_file_name", libraryFolder_ + "/" + kImEngine}, {"disable_media_library", "1"}},
                       true, ImLoginState);
    } catch (...) {
      if (ImChannel == 0) FreeImLibrary();
      throw;
    }
    if (ImChannel == 0) {
      FreeImLibrary();
    } else {
      ContactServices().ImLibrary = ImLibrary;
      ContactServices().ImChannel = ImChannel;
      // The log-in step set the own presence before this library was there: its watchers get that one, not the
      // library's default.
      if (const std::string presence = host_.CurrentPresence(); !presence.empty()) host_.SetPresence(presence);
    }
    Log(7, "", {"MiscTimerTimer", "Loading VKR_IM library", "out"});
  } catch (...) {
    ImLoginState = LOGIN_LOAD_FAILED;
    LogExceptionMessage({"ON_TIMER", "EXCEPTION", "VKR_IM_LIBRARY"});
  }
}

bool TDesktopLogin::AccountRegister() {
  SipRegistrationId = -1;
  if (!VkrLibrary) return false;
  try {
    VkrLibrary->SIP_SetProperty(VkrChannel, "User_Agent", UserAgentText().c_str());
    VkrLibrary->SIP_SetProperty(VkrChannel, "PROTOCOL_MODE", "ZODIV");
    for (const char* service : {"CW", "DND", "CFU", "CFB", "CFNR"})
      VkrLibrary->SIP_SetProperty(VkrChannel, std::string("VKR_SVC_") + service + "_STATUS", " ");
    SipRegistrationId =
        VkrLibrary->SIP_Register(VkrChannel, gSipUsername, Secrets.Sip.Value(), SipDomain(), "", "", 115);
    return SipRegistrationId != -1;
  } catch (...) {
    LogException({"AccountRegister", "EXCEPTION"});
    return false;
  }
}

bool TDesktopLogin::AccountRegisterIM() {
  ImRegistrationId = -1;
  if (!ImLibrary) return false;
  try {
    const bool own = ImLibrary != VkrLibrary.get();
    if (own) ImLibrary->SIP_SetProperty(ImChannel, "User_Agent", UserAgentText().c_str());
    const std::string domain = SipDomain();
    const std::string imDomain = gImServer.empty() ? DomainOf(gImUsername) : gImServer;
    if (own || (!imDomain.empty() && !base::SameText(imDomain, domain)))
      ImRegistrationId =
          ImLibrary->SIP_Register(ImChannel, gImUsername, Secrets.Im.Value(), imDomain, "", "PRESENCE,IM", 120);
    else
      ImRegistrationId = SipRegistrationId;  // the SIP registration carries instant messaging too
    return ImRegistrationId != -1;
  } catch (...) {
    LogException({"AccountRegisterIM", "EXCEPTION"});
    return false;
  }
}

void TDesktopLogin::XQT_LoginEvent(int32_t Result, const char* Data) {
  Log(7, "", {"XQT_LoginEvent", "in"});
  base::TStringList lines;
  if (Data) lines.SetText(Data);
  if (Result == 2) {
    Log(3, "", {"XQT_LoginEvent", "out", "XQT invalid password"});
    ServiceLoginState = LOGIN_BAD_PASSWORD;
    return;
  }
  if (Result != 0) {
    Log(3, "", {"XQT_LoginEvent", "out", "XQT request failed"});
    ServiceLoginState = LOGIN_FAILED;
    return;
  }
  if (lines.IndexOfName("sipUsername") >= 0) {
    gSipUsername = lines.Values("sipUsername");
    Secrets.Sip.Set(lines.Values("sipPassword"));
    gSipServer = lines.Values("sipProxy");
  }
  if (lines.IndexOfName("imUsername") >= 0) {
    gImUsername = lines.Values("imUsername");
    Secrets.Im.Set(lines.Values("imPassword"));
    gImServer = lines.Values("imProxy");
  }
  TQVO_Contact* own = host_.OwnContact();
  if (lines.IndexOfName("VoipPhone") >= 0 && own) {
    std::string phone = lines.Values("VoipPhone");
    if (phone.size() > 7 && phone.rfind("00", 0) != 0) phone = "00" + phone;
    own->Properties.SetValue("VoipPhone", phone);
  }
  const std::string master = lines.Values("masterID");
  if (!master.empty()) {
    MasterIdTick = host_.Now();
    const size_t dash = master.find('-');
    MasterId = master.substr(0, dash);
    gMasterId = MasterId;
    const int64_t seconds = dash == std::string::npos ? 0 : base::StrToIntDef(master.substr(dash + 1), 0);
    MasterIdTimeout = static_cast<int32_t>(std::max<int64_t>(Milliseconds(seconds - 10), 30000));
  }
  const std::string refresh = lines.Values("periodic_refresh");
  if (!refresh.empty()) {
    const int64_t seconds = std::max<int64_t>(base::StrToIntDef(refresh, 600), 300);
    ServiceRefreshInterval = static_cast<uint32_t>(Milliseconds(seconds));
  }
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string& line = lines.Strings(i);
    if (line.size() < 8 || !base::SameText(std::string_view(line).substr(0, 8), "vkr_svc_")) continue;
    const std::string rest = line.substr(8);
    std::string prefix = base::GetField('=', rest, 1);
    prefix = prefix.substr(0, prefix.find('%'));
    ServicePrefixes.Add(prefix + '\t' + rest.substr(0, rest.find('_')));
  }
  NewVersionText = lines.Values(base::ProgramBaseName() + "_Version");
  if (NewVersionText.empty()) NewVersionText = lines.Values("Quillet_Version");
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string& line = lines.Strings(i);
    const size_t equals = line.find('=');
    const std::string name = line.substr(0, equals);
    // The passwords are held in Secrets only.
    if (base::SameText(name, "sipPassword") || base::SameText(name, "imPassword")) continue;
    ServiceValues.SetValue(name, equals == std::string::npos ? "" : line.substr(equals + 1));
  }
  Log(7, "", {"XQT_LoginEvent", "out", "XQT up and running"});
  ServiceLoginState = LOGIN_REGISTERED;
}

}  // namespace app
