// The log-in step: what runs once the SIP registration has been confirmed. The library
// properties from the service's values, the monitor bridge, the directory and call-list plug-ins with their
// requests, the service states, the volume controls, the new-version notice and the own presence. Every step that
// fails is logged and skipped; the log-in goes on with the next one. Nothing in it waits for the directory's web
// service: what the directory gives (the profile, the contacts, the blocked users) is taken when it comes.
#include <exception>
#include <string>

#include "app/callbacks/LibraryCallbacks.h"
#include "app/desktop/DesktopTexts.h"
#include "app/desktop/MainWindowView.h"
#include "app/login/DesktopLogin.h"
#include "app/records/ContactServices.h"
#include "base/Exceptions.h"
#include "base/SysUtils.h"
#include "base/settings/RegSettings.h"
#include "base/sys/AppSound.h"
#include "base/sys/VersionInfo.h"
#include "tspbridge/RnqLibrary.h"
#include "ui/forms/SkinEngine.h"
#include "ui/scroll/FancyScrollBar.h"

namespace app {

namespace {

// The exception being handled at level 1: the fields given, its class and its message.
void LogLoginException(std::initializer_list<base::FieldValue> Fields, bool WithClass = true) {
  const std::string kind = base::CurrentExceptionClassName();
  const std::string message = base::CurrentExceptionMessage();
  std::vector<base::FieldValue> values(Fields);
  if (WithClass) values.emplace_back(kind);
  values.emplace_back(message);
  LogValues(1, "", {base::JoinTabFields(values)});
}

// The number after the last "." of Text; 0 when it is not a number.
int64_t LastNumber(const std::string& Text) {
  const size_t dot = Text.rfind('.');
  return base::StrToInt64Def(dot == std::string::npos ? Text : Text.substr(dot + 1), 0);
}

// The device callback of the monitor bridge: its requests reach the form as WM_RNQ_EVENT.
extern "C" int32_t RnqDeviceCallback(void* Data, uint32_t Size, int32_t Extra) {
  return RnqEventCallback(Data, Size, static_cast<uint32_t>(Extra)) != 0 ? 1 : 0;
}

}  // namespace

void TDesktopLogin::TMonitorLibraryDelete::operator()(framework::tspbridge::TRNQ_Library* Library) const {
  delete Library;
}

std::unique_ptr<base::tIniString> TDesktopLogin::MakeMonitorServerHost() {
  return std::make_unique<base::tIniString>("Options\\Monitor server", "LOCALHOST",
                                            "hklm" + base::RegistryBasePath());
}

void TDesktopLogin::EnableLoginMenus(bool Enabled) {
  for (ui::TMenuItem* item : LoginMenuItems) item->Enabled = Enabled;
}

void TDesktopLogin::UpdateCodecs() {
  if (!VkrLibrary) return;
  const std::string key = LowBandwidth && LowBandwidth->Value() == "1" ? "PKR_Codecs_Dialup" : "PKR_Codecs_Broadband";
  const std::string codecs = ServiceValues.Values(key);
  Log(7, "", {"Update_PKR_Codecs", codecs});
  VkrLibrary->RTP_SetProperty(VkrChannel, "PKR_Codecs", codecs.c_str());
}

void TDesktopLogin::StartMonitorLibrary() {
  if (MonitorLibrary) return;
  MonitorLibrary = CreateMonitorLibrary ? CreateMonitorLibrary()
                                        : TMonitorLibraryPtr(new framework::tspbridge::TRNQ_Library());
  if (!MonitorLibrary) return;
  if (!MonitorLibrary->INITIALIZE()) {
    MonitorLibrary.reset();
    return;
  }
  const std::string user = gSipUsername.substr(0, gSipUsername.find('@'));
  MonitorLibrary->DEVICE_REGISTER(MonitorServerHost->Value(), user, 17, &RnqDeviceCallback);
}

void TDesktopLogin::FreeMonitorLibrary() { MonitorLibrary.reset(); }

// Directory (true) or call-list plug-in: the old binding goes, the first plug-in file of its kind is loaded with
// the account's record.
void TDesktopLogin::LoadPlugin(bool Directory) {
  const char* kind = Directory ? "WBQ" : "YMT";
  const std::string label = std::string(kind) + "_LIBRARY";
  try {
    const bool loaded = Directory ? WbqLibrary != nullptr : YmtLibrary != nullptr;
    if (loaded) {
      Log(7, "", {"OnLogin", std::string("Freeing ") + kind + " library", "in"});
      try {
        if (Directory)
          FreeWbqLibrary();
        else
          YmtLibrary.reset();
      } catch (...) {
        LogLoginException({"OnLogin", "EXCEPTION", std::string(kind) + " Free"});
      }
      Log(7, "", {"OnLogin", std::string("Freeing ") + kind + " library", "out"});
    }
    const std::string file = FirstPluginFile(LibraryFolder(), std::string(kind) + "_");
    if (file.empty()) return;
    const std::string loading = Directory ? "Loading WBQ library" : "Loading YMT";
    Log(7, "", {"OnLogin", loading, "in"});
    THostRecordLibrary* binding = nullptr;
    if (Directory) {
      WbqLibrary = std::make_unique<TWBQ_Library>(file, *libraryLoader_);
      binding = WbqLibrary.get();
    } else {
      YmtLibrary = std::make_unique<TYMT_Library>(file, *libraryLoader_);
      binding = YmtLibrary.get();
    }
    TPluginHostRecord& record = binding->Record;
    FillPluginHostRecord(record);
    if (Directory) {
      record.LogCallback = &WbqLogCallback;
      record.DataCallback = reinterpret_cast<void*>(&WbqContactCallback);
      record.SecondCallback = reinterpret_cast<void*>(&WbqContactDeletedCallback);
    } else {
      record.LogCallback = &YmtLogCallback;
      record.DataCallback = reinterpret_cast<void*>(&YmtCallCallback);
      record.SecondCallback = reinterpret_cast<void*>(&YmtCallDeletedCallback);
    }
    Log(7, "", {"OnLogin", loading, "initialize"});
    binding->Initialize();
    Log(7, "", {"OnLogin", loading, "out"});
    if (Directory) {
      directoryPreload_.reset();  // the binding holds the plug-in now
      // The contact records store themselves through it from now on (profile, contacts, groups, rules).
      ContactServices().Directory = WbqLibrary.get();
    }
  } catch (...) {
    LogLoginException({"ON_LOGIN", "EXCEPTION", label}, false);
  }
}

void TDesktopLogin::StartBlockedUsersFetch() {
  try {
    Log(7, "", {"OnLogin", "WBQ_GetBlockedUsers", "in"});
    // The buffer's true size goes out; it grows once to what the plug-in asks for and is never read past.
    blockedUsersFetch_ = std::make_unique<TBlockedUsersFetch>(*WbqLibrary, host_.Handle(), ++blockedUsersSerial_);
  } catch (...) {
    LogLoginException({"OnLogin", "EXCEPTION", "WBQ GetBlocked"});
  }
}

void TDesktopLogin::BlockedUsersFetched(uint32_t Serial) {
  // A fetch of an earlier log-in, or one whose directory went meanwhile, was let go: its answer is dropped.
  if (!blockedUsersFetch_ || blockedUsersFetch_->Serial() != Serial) return;
  const std::unique_ptr<TBlockedUsersFetch> fetch = std::move(blockedUsersFetch_);
  Log(7, "", {"OnLogin", "WBQ_GetBlockedUsers", "out"});
  if (LoggedIn) host_.SetBlockedUsers(fetch->Ok() ? fetch->List() : std::string());
}

void TDesktopLogin::PreloadDirectory() {
  if (directoryPreload_ || WbqLibrary) return;
  const std::string file = FirstPluginFile(LibraryFolder(), "WBQ_");
  if (!file.empty()) directoryPreload_ = std::make_unique<TLibraryPreload>(file);
}

void TDesktopLogin::FreeWbqLibrary() {
  if (ContactServices().Directory == WbqLibrary.get()) ContactServices().Directory = nullptr;
  if (WbqLibrary && blockedUsersFetch_) {
    // Finalising the handle ends the fetch at once; its thread is then joined while the plug-in is still mapped.
    WbqLibrary->Finalize();
  }
  blockedUsersFetch_.reset();
  WbqLibrary.reset();
  directoryPreload_.reset();
}

void TDesktopLogin::OnLogin() {
  // 1.
  if (LoggedIn) return;
  LoggedIn = true;
  Log(7, "", {"OnLogin", "in"});
  // 2.
  LoginPasswordCopy.Set(Secrets.Login.Value());
  LastReloginTick = ImRestartTick = host_.Now();
  host_.RestartLoginDuties(host_.Now());
  // 3.
  EnableLoginMenus(true);
  host_.LoginCallMenu(0);
  if (LoginStepHooks.ClearGroups) LoginStepHooks.ClearGroups();
  ServiceRefreshTick = 0;
  // 4.
  try {
    Log(7, "", {"OnLogin", "Updating VKR props", "in"});
    auto push = [this](TVKR_Library& Library, TVKR_ChannelHandle Channel) {
      for (int i = 0; i < ServiceValues.Count(); ++i) {
        const std::string& line = ServiceValues.Strings(i);
        if (line.size() < 4) continue;
        const std::string head = base::LowerCase(line.substr(0, 4));
        if (head != "vkr_" && head != "pkr_") continue;
        const size_t equals = line.find('=');
        const std::string name = line.substr(0, equals);
        const std::string value = equals == std::string::npos ? std::string() : line.substr(equals + 1);
        if (head == "vkr_")
          Library.SIP_SetProperty(Channel, name, value.c_str());
        else
          Library.RTP_SetProperty(Channel, name, value.c_str());
      }
    };
    if (VkrLibrary) {
      push(*VkrLibrary, VkrChannel);
      UpdateCodecs();
      VkrLibrary->RTP_SetProperty(VkrChannel, "pkr_speaker_device_name", host_.VoiceOutDeviceName().c_str());
      VkrLibrary->RTP_SetProperty(VkrChannel, "pkr_microphone_device_name", host_.VoiceInDeviceName().c_str());
    }
    if (ImLibrary && ImLibrary != VkrLibrary.get()) push(*ImLibrary, ImChannel);
    Log(7, "", {"OnLogin", "Updating VKR props", "out"});
  } catch (...) {
    LogLoginException({"OnLogin", "EXCEPTION", "Updating VKR props"});
  }
  // 5.
  try {
    StartMonitorLibrary();
  } catch (...) {
    MonitorLibrary.reset();
    LogLoginException({"ON_LOGIN", "EXCEPTION", "RNQ_LIBRARY"}, false);
  }
  // 6, 7.
  LoadPlugin(true);
  LoadPlugin(false);
  // 8.
  if (WbqLibrary) {
    try {
      Log(7, "", {"OnLogin", "WBQ_ReqMyProfile", "in"});
      WbqLibrary->ReqMyProfile();
      Log(7, "", {"OnLogin", "WBQ_ReqMyProfile", "out"});
    } catch (...) {
      LogLoginException({"OnLogin", "EXCEPTION", "WBQ ReqMyProfile"});
    }
  }
  // 9. The directory's web service may take long to answer: the blocked users come when it does, and the rest of
  // the step, which needs nothing of the directory, goes on meanwhile.
  if (WbqLibrary) StartBlockedUsersFetch();
  FinishLogin();
}

void TDesktopLogin::FinishLogin() {
  struct TOut {
    ~TOut() { Log(7, "", {"OnLogin", "out"}); }
  } out;
  // 10.
  if (XqtLibrary) {
    try {
      Log(7, "", {"OnLogin", "XQT_InterrogateService", "in"});
      XqtLibrary->InterrogateService(nullptr, nullptr);
      Log(7, "", {"OnLogin", "XQT_InterrogateService", "out"});
    } catch (...) {
      LogLoginException({"OnLogin", "EXCEPTION", "XQT Interrogate"});
    }
  }
  try {
    // 11.
    Log(7, "", {"OnLogin", "requesting contact list"});
    host_.GetContacts(gLoginUsername, Secrets.Login.Value());
    Log(7, "", {"OnLogin", "requesting call list"});
    host_.GetCallList(gLoginUsername, Secrets.Login.Value());
    // 12.
    Log(7, "", {"OnLogin", "requesting telephony service statuses"});
    if (LoginStepHooks.GetService)
      for (const char* service : {"DND", "CW", "CLIP", "CLIR", "CFU", "CFB", "CFNR"})
        LoginStepHooks.GetService(service);
    // 13.
    Log(7, "", {"OnLogin", "setting controls"});
    if (VkrLibrary) {
      const std::pair<const char*, bool> bars[] = {{"SB_MicrophoneVolume", true}, {"SB_HeadphoneVolume", false}};
      for (const auto& [control, microphone] : bars) {
        int32_t volume = 0;
        if (microphone)
          VkrLibrary->GetMicrophoneVolume(VkrChannel, volume);
        else
          VkrLibrary->GetSpeakerVolume(VkrChannel, volume);
        if (volume == 0) continue;
        // The bars run over the library's own scale, 0 to 1000, and moving one sets that volume: the position is
        // the volume itself (a tenth of it would turn a full volume down to a tenth as the bar takes it).
        const int position = volume;
        if (LoginStepHooks.SetVolumeBar) {
          LoginStepHooks.SetVolumeBar(control, position);
        } else if (MainWindow() != nullptr && MainWindow()->SkinEngine() != nullptr) {
          if (auto* bar =
                  dynamic_cast<ui::TQelFancyScrollBar*>(MainWindow()->SkinEngine()->SafeFindComponentR(control)))
            bar->SetPosition(position);
        }
      }
    }
    // 14.
    const int64_t latest = LastNumber(NewVersionText);
    const int64_t checked = LastNumber(base::AppRegIniFile()->ReadString("Options", "LastVerChecked", ""));
    if (latest > base::GetAppBuild() && latest > checked) host_.QueueCommand("NEW_VERSION", "", 15000);
    // 15.
    Log(7, "", {"OnLogin", "playing OnLogin sound"});
    host_.PlayLoggedInSound();
    if (LoginStepHooks.ResetCpuTest) LoginStepHooks.ResetCpuTest();
    host_.RestartLoadTest(host_.Now());
    if (LoginStepHooks.SetPresence) LoginStepHooks.SetPresence("open;online");
  } catch (...) {
    LogLoginException({"OnLogin", "EXCEPTION"});
  }
}

void TDesktopLogin::FillPluginHostRecord(TPluginHostRecord& Record) const {
  Record.HostBuild = static_cast<uint32_t>(base::GetAppBuild());
  Record.Context = host_.PluginContext();
  WriteShortString(Record.User, gLoginUsername);
  WriteShortString(Record.Password, Secrets.Login.Value());
  WriteShortString(Record.Server, gLoginServer);
}

}  // namespace app
