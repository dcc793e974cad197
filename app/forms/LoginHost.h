/*
 * Lets the log-in reach the desktop through the abstract TDesktopLoginHost, so that TDesktopLogin
 * need not know the form's class. The form builds the adapter in MakeLoginHost and passes it to
 * the log-in in MakeLogin. Calls then run from the log-in through the adapter to the form or one
 * of its parts, and some, such as LoginOnLogin, lead from the form back into the log-in.
 */
#pragma once
// TLoginHostAdapter: what the log-in (app/login/DesktopLogin.h) needs of the rest of the desktop, answered by the
// desktop form's entry points and parts (app/forms/LogOff.cpp).
#include <cstdint>
#include <functional>
#include <string>

#include "app/login/DesktopLogin.h"

namespace app {

// A forward declaration is enough for a reference member; the bodies that use the form stand where
// its full class is included.
class TQVO_MainDesktopForm;

class TLoginHostAdapter final : public TDesktopLoginHost {
 public:
  explicit TLoginHostAdapter(TQVO_MainDesktopForm& Form) : form_(Form) {}

  uint32_t Now() const override;
  platform::HWND Handle() const override;
  void SetMessageHandler(platform::UINT Msg,
                         std::function<platform::LRESULT(platform::WPARAM, platform::LPARAM)> Handler) override;
  void* PluginContext() override;
  int32_t RetrieveLibraryProfile(TVKR_Library* Library) override;
  bool LoginAccountRegister() override;
  bool LoginAccountRegisterIM() override;
  void LoginOnLogin() override;
  void LoginOnLogout() override;
  void LoginLogOffClick() override;
  void LoginCallMenu(int Mode) override;
  void OpenLoginDialog(int AutoLoginTick, bool ForceLogin, const std::string* Password) override;
  TQVO_Contact* OwnContact() override;
  std::string CurrentPresence() const override;
  void SetPresence(const std::string& Presence) override;
  void SetStatusPanelText(const std::string& Text) override;
  void ApplyServiceState(const std::string& Service, bool Active, const std::string& Target) override;
  std::string VoiceOutDeviceName() const override;
  std::string VoiceInDeviceName() const override;
  void GetContacts(const std::string& User, const std::string& Password) override;
  void GetCallList(const std::string& User, const std::string& Password) override;
  void SetBlockedUsers(const std::string& List) override;
  void QueueCommand(const std::string& Command, const std::string& Parameter, uint32_t DelayMs) override;
  // Now is passed in, so the duties' ticks are all set from one reading of the clock.
  void RestartLoginDuties(uint32_t Now) override;
  void RestartLoadTest(uint32_t Now) override;
  void PlayLoggedInSound() override;
  int CallCount() const override;
  std::string CallText(int Index, const char* Default) const override;
  bool EventLoggedIn(const TVKR_Event& Event, bool Release) override;
  bool EventFromImLibrary() const override;
  void SetImMessages(bool Announced, bool Refused) override;

 private:
  // Not owned, and the adapter's only state: the form must outlive the adapter.
  TQVO_MainDesktopForm& form_;
};

}  // namespace app
