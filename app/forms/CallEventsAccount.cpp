// The registration and service events of the desktop form: registration progress and confirmation of the main
// and the instant-messaging instance, and the service states the library reports.
#include <QTimer>

#include "app/desktop/DesktopTexts.h"
#include "app/records/CallEventTexts.h"
#include "app/forms/DesktopForm.h"
#include "base/Exceptions.h"
#include "base/FormatText.h"
#include "base/Fields.h"
#include "base/SysUtils.h"

namespace app {

// The registration events of both instances and the service states the library reports.
void TQVO_MainDesktopForm::AddAccountEventRows(TDesktopEventTable& Events) {
  Events.Add(VKE_STATUS_IND, "VKE_STATUS_IND", "STATUS_IND", [this](const TVKR_EventMessage& Message) {
    if (EventLoggedIn(Message.Event, false)) OnServiceStatus(Message.Event);
  });
  Events.Add(VKE_ACCOUNT_UNREGISTERING, "VKE_ACCOUNT_UNREGISTERING", "ACCOUNT_UNREGISTERING",
             [this](const TVKR_EventMessage&) {
               RegistrationPanelText =
                   CallText(3, "UNREGISTERING USER") + " " + base::GetField('@', gLoginUsername, 0) + "...";
             });
  Events.Add(VKE_ACCOUNT_NOT_REGISTERED, "VKE_ACCOUNT_NOT_REGISTERED", "ACCOUNT_NOT_REGISTERED",
             [this](const TVKR_EventMessage&) {
               RegistrationPanelText = CallText(4, "NOT REGISTERED");
               // The log-off frees the channel, which waits for the library's message thread; that thread waits in
               // this very send. So the log-off runs once the handler has returned.
               QTimer::singleShot(0, this, [this] { QVO_MenuLogOffClick(); });
             });
  Events.Add(VKE_ACCOUNT_REGISTERING, "VKE_ACCOUNT_REGISTERING", "ACCOUNT_REGISTERING",
             [this](const TVKR_EventMessage& Message) { OnRegistering(Message.Event); });
  Events.Add(VKE_ACCOUNT_REGISTERED, "VKE_ACCOUNT_REGISTERED", "ACCOUNT_REGISTERED",
             [this](const TVKR_EventMessage& Message) { OnRegistered(Message.Event); });
}

std::string TQVO_MainDesktopForm::RegisteredPanelText() const {
  const std::string voipPhone = OwnContact ? OwnContact->Properties.Values("VoipPhone") : std::string();
  // The form's text may carry fewer specifiers than arguments (its default has none).
  return base::FormatPattern(CallText(2, ""), {base::GetField('@', gLoginUsername, 0), voipPhone});
}

// Each library numbers its channels and registrations on its own (both start at 1): an event is told to be the main
// library's or the instant-messaging instance's by the library that sent it, then by channel and registration.
bool TQVO_MainDesktopForm::EventOfMainLibrary(const TVKR_Event& Event) const {
  return !EventFromImLibrary && VkrChannel != 0 && Event.Channel == VkrChannel;
}

bool TQVO_MainDesktopForm::EventOfImInstance(const TVKR_Event& Event) const {
  const bool own = ImLibraryOwn != nullptr && ImLibrary == ImLibraryOwn.get();
  return EventFromImLibrary == own && ImChannel != 0 && Event.Channel == ImChannel;
}

void TQVO_MainDesktopForm::OnRegistering(const TVKR_Event& Event) {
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
    RegistrationPanelText = CallText(1, "REGISTERING USER") + " " + gLoginUsername + ".." +
                            std::string(SipRegisterAttempts, '.');
    if (SipRegisterAttempts >= 3 || info.Code == "503") VkrLoginState = LOGIN_FAILED;
  }
}

void TQVO_MainDesktopForm::OnRegistered(const TVKR_Event& Event) {
  const TRegistrationInfo info = ParseRegistrationInfo(ReadShortText(Event.InformationText));
  // 1. The instant-messaging registration.
  if (EventOfImInstance(Event) && info.Id == std::to_string(ImRegistrationId) && info.Code == "200") {
    ImRegisteredTick = Now();
    ImExpires = base::StrToIntDef(info.Lifetime, -1);
    if (ImLoginState != LOGIN_REGISTERED) {
      ImLoginState = LOGIN_REGISTERED;
      ImMessagesAnnounced = MethodsAllowMessages(info.Methods);
      ImMessagesRefused = MethodsRefuseMessages(info.Methods);
      try {
        if (ImLibrary != nullptr)
          ImLibrary->SetLocalPresence(ImChannel, base::GetField(';', presence_->CurrentPresence, 0),
                                      base::GetField(';', presence_->CurrentPresence, 1),
                                      base::GetField(';', presence_->CurrentPresence, 2));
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
                  std::to_string((Now() - SipRegisteredTick) / 1000) + " s after the last one"});
    SipRegistrationLapsed = false;
    SipRegisteredTick = Now();
    SipExpires = base::StrToIntDef(info.Lifetime, -1);
    RegistrationPanelText = RegisteredPanelText();
    presence_->StatusPanelText = "Online";
    if (QVO_StatusBar != nullptr) QVO_StatusBar->SetCaption(presence_->StatusPanelText);
    OnLogin();
  }
}

void TQVO_MainDesktopForm::OnServiceStatus(const TVKR_Event& Event) {
  const std::string info = ReadShortText(Event.InformationText);
  const size_t at = info.find("$STATUS:");
  if (at == std::string::npos) return;
  const std::string rest = info.substr(at + 8);
  const bool active = base::GetField(',', rest, 2) == "1";
  presence_->ApplyServiceState(base::UpperCase(base::GetField(',', rest, 0)), active,
                    active ? base::GetField(',', rest, 3) : std::string());
}

}  // namespace app
