// The log-in's call-control events: registration progress and confirmation of the main and the instant-messaging
// instance, and the service states the library reports.
#include <QTimer>

#include "app/desktop/DesktopTexts.h"
#include "app/login/DesktopLogin.h"
#include "app/login/RegistrationInfo.h"
#include "base/Exceptions.h"
#include "base/FormatText.h"
#include "base/Fields.h"
#include "base/SysUtils.h"

namespace app {

// The registration events of both instances and the service states the library reports.
void TDesktopLogin::AddEventRows(TDesktopEventTable& Events) {
  Events.Add(VKE_STATUS_IND, "VKE_STATUS_IND", "STATUS_IND", [this](const TVKR_EventMessage& Message) {
    if (host_.EventLoggedIn(Message.Event, false)) OnServiceStatus(Message.Event);
  });
  Events.Add(VKE_ACCOUNT_UNREGISTERING, "VKE_ACCOUNT_UNREGISTERING", "ACCOUNT_UNREGISTERING",
             [this](const TVKR_EventMessage&) {
               RegistrationPanelText =
                   host_.CallText(3, "UNREGISTERING USER") + " " + base::GetField('@', gLoginUsername, 0) + "...";
             });
  Events.Add(VKE_ACCOUNT_NOT_REGISTERED, "VKE_ACCOUNT_NOT_REGISTERED", "ACCOUNT_NOT_REGISTERED",
             [this](const TVKR_EventMessage&) {
               RegistrationPanelText = host_.CallText(4, "NOT REGISTERED");
               // The log-off frees the channel, which waits for the library's message thread; that thread waits in
               // this very send. So the log-off runs once the handler has returned.
               // The log-in's own timer is the context: the call is dropped once the log-in has gone.
               QTimer::singleShot(0, &Timer_PeriodicRestart, [this] { host_.LoginLogOffClick(); });
             });
  Events.Add(VKE_ACCOUNT_REGISTERING, "VKE_ACCOUNT_REGISTERING", "ACCOUNT_REGISTERING",
             [this](const TVKR_EventMessage& Message) { OnRegistering(Message.Event); });
  Events.Add(VKE_ACCOUNT_REGISTERED, "VKE_ACCOUNT_REGISTERED", "ACCOUNT_REGISTERED",
             [this](const TVKR_EventMessage& Message) { OnRegistered(Message.Event); });
}

std::string TDesktopLogin::RegisteredPanelText() const {
  const TQVO_Contact* own = host_.OwnContact();
  const std::string voipPhone = own ? own->Properties.Values("VoipPhone") : std::string();
  // The form's text may carry fewer specifiers than arguments (its default has none).
  return base::FormatPattern(host_.CallText(2, ""), {base::GetField('@', gLoginUsername, 0), voipPhone});
}

// Each library numbers its channels and registrations on its own (both start at 1): an event is told to be the main
// library's or the instant-messaging instance's by the library that sent it, then by channel and registration.
bool TDesktopLogin::EventOfMainLibrary(const TVKR_Event& Event) const {
  return !host_.EventFromImLibrary() && VkrChannel != 0 && Event.Channel == VkrChannel;
}

bool TDesktopLogin::EventOfImInstance(const TVKR_Event& Event) const {
  const bool own = ImLibraryOwn != nullptr && ImLibrary == ImLibraryOwn.get();
  return host_.EventFromImLibrary() == own && ImChannel != 0 && Event.Channel == ImChannel;
}

void TDesktopLogin::OnRegistering(const TVKR_Event& Event) {
  const TRegistrationInfo info = ParseRegistrationInfo(ReadShortText(Event.InformationText));
  const int32_t id = base::StrToIntDef(info.Id, 0);
  if (EventOfImInstance(Event) && id == ImRegistrationId) {
    ++ImRegisterAttempts;
    if (ImRegisterAttempts >= 3 || info.Code == "503") ImLoginState = LOGIN_FAILED;
  }
  // After the log-in, a failure of the main library's registration that is no challenge means the registrar is out
  // of reach (a refusal ends in "not registered"): the registration is sent again, and the log says so once.
  if (LoggedIn && EventOfMainLibrary(Event) && info.Code != "401" && info.Code != "407") {
    if (!SipRegistrationLapsed)
      Log(3, "", {"VKR_Event", "WARNING", "Registration not confirmed", "status " + info.Code, "registering again"});
    SipRegistrationLapsed = true;
  }
  if (EventOfMainLibrary(Event) && id == SipRegistrationId) {
    ++SipRegisterAttempts;
    RegistrationPanelText = host_.CallText(1, "REGISTERING USER") + " " + gLoginUsername + ".." +
                            std::string(SipRegisterAttempts, '.');
    if (SipRegisterAttempts >= 3 || info.Code == "503") VkrLoginState = LOGIN_FAILED;
  }
}

void TDesktopLogin::OnRegistered(const TVKR_Event& Event) {
  const TRegistrationInfo info = ParseRegistrationInfo(ReadShortText(Event.InformationText));
  // 1. The instant-messaging registration.
  if (EventOfImInstance(Event) && info.Id == std::to_string(ImRegistrationId) && info.Code == "200") {
    ImRegisteredTick = host_.Now();
    ImExpires = base::StrToIntDef(info.Lifetime, -1);
    if (ImLoginState != LOGIN_REGISTERED) {
      ImLoginState = LOGIN_REGISTERED;
      host_.SetImMessages(MethodsAllowMessages(info.Methods), MethodsRefuseMessages(info.Methods));
      try {
        const std::string presence = host_.CurrentPresence();
        if (ImLibrary != nullptr)
          ImLibrary->SetLocalPresence(ImChannel, base::GetField(';', presence, 0), base::GetField(';', presence, 1),
                                      base::GetField(';', presence, 2));
      } catch (const std::exception& e) {
        Log(1, "", {"ACCOUNT_REGISTERED", "EXCEPTION", base::ExceptionClassName(e), base::ExceptionMessage(e)});
      }
    }
  }
  // 2. The main registration, every time it is confirmed.
  if (EventOfMainLibrary(Event) && info.Id == std::to_string(SipRegistrationId) && info.Code == "200") {
    VkrLoginState = LOGIN_REGISTERED;
    if (SipRegistrationLapsed && LoggedIn)
      Log(5, "", {"VKR_Event", "Registration confirmed again",
                  std::to_string((host_.Now() - SipRegisteredTick) / 1000) + " s after the last one"});
    SipRegistrationLapsed = false;
    SipRegisteredTick = host_.Now();
    SipExpires = base::StrToIntDef(info.Lifetime, -1);
    RegistrationPanelText = RegisteredPanelText();
    host_.SetStatusPanelText("Online");
    host_.LoginOnLogin();
  }
}

void TDesktopLogin::OnServiceStatus(const TVKR_Event& Event) {
  const std::string info = ReadShortText(Event.InformationText);
  const size_t at = info.find("$STATUS:");
  if (at == std::string::npos) return;
  const std::string rest = info.substr(at + 8);
  const bool active = base::GetField(',', rest, 2) == "1";
  host_.ApplyServiceState(base::UpperCase(base::GetField(',', rest, 0)), active,
                          active ? base::GetField(',', rest, 3) : std::string());
}

}  // namespace app
