/*
 * Runs the hidden window that brings library and plug-in callbacks to the form, and ties the
 * form's components together. A message enters WindowProc, which finds its handler in a table and
 * turns an exception into a log entry and the answer 0. Call operations are forwarded to calls_,
 * and that component in turn asks the form, as its host, for what login_, presence_ and contacts_
 * hold. The components are built by member initialisers before the constructor's body, which then
 * makes the window, fills the dialog hooks and runs FormCreate. The destructor ends the schedule
 * and detaches the callbacks before it destroys the window.
 */
#include "app/forms/DesktopForm.h"

#include "app/forms/MainWindow.h"

#include "app/callbacks/LibraryCallbacks.h"
#include "app/desktop/DesktopTexts.h"
#include "app/dialogs/BlockedUsersForm.h"
#include "app/dialogs/MyProfileForm.h"
#include "app/dialogs/MessageBoxForm.h"
#include "app/dialogs/NewVersionForm.h"
#include "app/callbacks/TerminalEvents.h"
#include "base/Exceptions.h"

namespace app {

// The components already exist when this body starts, and they may have registered message
// handlers although there is no window yet: handlers_ and eventTable_ are declared ahead of them
// in the class for that reason. Moving either member below the components would let them write
// into an unbuilt map.
TQVO_MainDesktopForm::TQVO_MainDesktopForm(ui::Component* owner) : ui::Form(owner) {
  SetName("QVO_MainDesktopForm");
  // The window's procedure captures this, so the window must not outlive the form; the destructor
  // destroys it.
  handle_ = platform::CreateMessageWindow(
      [this](platform::HWND, platform::UINT msg, platform::WPARAM w, platform::LPARAM l) {
        return WindowProc(msg, w, l);
      });
  // WParam carries the event code and LParam the address of the terminal's binding, which must
  // still be alive when the message is handled. The code is narrowed through a signed type so that
  // negative values survive: a code sent as -1 arrives as a WPARAM with all bits set and becomes
  // -1 again.
  SetMessageHandler(WM_KZT_EVENT, [this](platform::WPARAM w, platform::LPARAM l) -> platform::LRESULT {
    auto* binding = reinterpret_cast<TQVO_KZT_Library*>(l);
    // A terminal whose finalising began after its event was sent gets no more events.
    if (!binding->Gate.Closed()) KZT_EVENT(*this, static_cast<int32_t>(static_cast<intptr_t>(w)), *binding);
    return 0;
  });
  // Comes after the window and the terminal handler are in place, so the first callback sent here
  // finds both.
  SetCallbackTarget(this, handle_);
  InstallCallDisplay();
  InstallCallEvents();
  // The hooks from here on are set before FormCreate, so that anything it starts already finds its
  // dialogs. DefaultLoginDialog is read at this moment; changing it later affects only forms
  // created afterwards.
  launch_->CreateLoginDialog = DefaultLoginDialog;
  ShowMessageBox = [](const std::string& text) { ShowMessageBoxForm("Quillet", text); };
  Contacts().CreateBlockedUsersDialog = MakeBlockedUsersDialog;
  Contacts().CreateContactProfileDialog = MakeProfileDialog;
  // Mind the similar names: CreateProfileDialog makes the add-contact dialog, while
  // CreateContactProfileDialog above makes the profile dialog.
  Contacts().CreateProfileDialog = MakeAddContactDialog;
  login_->QueuedOperations.ShowNewVersion = RunNewVersionDialog;
  // An exception leaving the constructor would skip the destructor, and the window and the
  // callback target would keep pointing at a form that is gone. Hence a failure is logged and
  // construction completes.
  try {
    FormCreate();
  } catch (const std::exception& e) {
    Log(1, "", {"TQVO_MainDesktopForm.FormCreate", "EXCEPTION", base::ExceptionMessage(e)});
  }
}

// The order matters. FormDestroy needs the components and the window, the schedule must end while
// its form is whole, and the window goes last. The components themselves are freed after this body
// in reverse order of declaration, so login_ with its libraries outlives calls_, contacts_ and the
// parts declared later.
TQVO_MainDesktopForm::~TQVO_MainDesktopForm() {
  FormDestroy();
  duties_->EndSchedule();
  // Sends still waiting for the window complete with 0 once it is gone.
  SetCallbackTarget(nullptr, nullptr);
  platform::DestroyWindow(handle_);
}

// Keeps at most one handler per message. An empty handler erases the entry instead of being
// stored, which is why WindowProc can call whatever it finds. A handler must not replace or remove
// itself while it runs, because WindowProc calls the stored object in place.
void TQVO_MainDesktopForm::SetMessageHandler(platform::UINT msg, TMessageHandler handler) {
  if (handler)
    handlers_[msg] = std::move(handler);
  else
    handlers_.erase(msg);
}

platform::LRESULT TQVO_MainDesktopForm::WindowProc(platform::UINT msg, platform::WPARAM w, platform::LPARAM l) {
  // Every call-list entry counts for the call list's wait, whoever handles it.
  if (msg == WM_YMT_CALL) contacts_->NoteCallListEntry();
  // Looks up with find, since operator[] would add an empty function for each unknown message, and
  // calling that would throw.
  auto it = handlers_.find(msg);
  if (it == handlers_.end()) return 0;
  // Nothing may be thrown through the platform's message dispatch, so both kinds of exception end
  // here.
  try {
    return it->second(w, l);
  } catch (const std::exception& e) {
    // CallbackExceptionLabel may answer null for a message it has no label for; the general
    // WndProc label then stands in.
    const char* label = msg == WM_KZT_EVENT ? "KZT_Event" : CallbackExceptionLabel(msg);
    CallbackLog(1, "", {label ? label : "TQVO_MainDesktopForm.WndProc", "EXCEPTION", base::ExceptionClassName(e),
                        base::ExceptionMessage(e)});
  } catch (...) {
    CallbackLog(1, "", {"TQVO_MainDesktopForm.WndProc", "EXCEPTION", "", "unknown error"});
  }
  return 0;
}

// The result tells whether a ringing call was found, not whether answering it worked: the answer
// of ANSWER_CALL is dropped.
bool TQVO_MainDesktopForm::AnswerRingingCall() {
  TQVO_Call* ringing = FIND_DELIVERED_CALL();
  if (ringing == nullptr) return false;
  ANSWER_CALL(ringing->CallGUID(), "");
  return true;
}

// Clicks the button control itself, whereas QVO_ToolButtonHangUpClick calls the component's
// handler directly.
void TQVO_MainDesktopForm::ClickHangUp() { calls_->QVO_ToolButtonHangUp->Click(); }

// ---- the components ----

TDesktopContext TQVO_MainDesktopForm::ComponentContext() {
  // Hands out two functions instead of pointers, because the components are made early and the
  // main window can appear or go later; each use asks afresh. They capture nothing of the form.
  return TDesktopContext{[] { return MainWindowView(); }, [] { return MainWindowForm(); }};
}

// Null both when there is no main window and when the registered form is of another class.
TQVO_Form_Main* TQVO_MainDesktopForm::Main() const { return dynamic_cast<TQVO_Form_Main*>(MainWindowForm()); }

// ---- calls (TDesktopCalls) ----

std::unique_ptr<TDesktopCalls> TQVO_MainDesktopForm::MakeCalls() {
  // Runs as the initialiser of calls_, which stays null until this returns. The form's call
  // methods forward through calls_, so neither the component's constructor nor AddEventRows may
  // use them. The form is passed twice because it fills two separate parameters of the component.
  auto component = std::make_unique<TDesktopCalls>(ComponentContext(), *this, *this);
  component->AddEventRows(eventTable_);
  // The work queue's commands reach the calls through these.
  login_->QueuedOperations.FindDeliveredCall = [this] { return FIND_DELIVERED_CALL(); };
  // These functions look up calls_ only when the work queue runs them, by which time it is set.
  // They call the form's virtual methods, so replacements in test forms apply to queued commands
  // too.
  login_->QueuedOperations.FindActiveCall = [this] { return FIND_ACTIVE_CALL(); };
  login_->QueuedOperations.AnswerCall = [this](const std::string& CallGUID, const char* Text) {
    // Building a std::string from a null pointer is undefined, so a missing text becomes an empty
    // one.
    return ANSWER_CALL(CallGUID, Text != nullptr ? Text : "");
  };
  login_->QueuedOperations.StartPlayFile = [this](const std::string& CallGUID, const std::string& FileName, bool Repeat) {
    return START_PLAY_FILE(CallGUID, FileName, Repeat);
  };
  return component;
}

bool TQVO_MainDesktopForm::MAKE_CALL(const std::string& CallingParty, const std::string& CallingName,
                                     const std::string& Number, const std::string& CalledName,
                                     const std::string& Subject, std::string& CallGUID, int16_t CallType,
                                     bool ClirOnce) {
  // CallGUID is a reference to the caller's string, so what the component writes into it reaches
  // the caller directly.
  return calls_->MAKE_CALL(CallingParty, CallingName, Number, CalledName, Subject, CallGUID, CallType, ClirOnce);
}
bool TQVO_MainDesktopForm::RELEASE_CALL(const std::string& CallGUID, const std::string& Reason) {
  return calls_->RELEASE_CALL(CallGUID, Reason);
}
TQVO_Call* TQVO_MainDesktopForm::FIND_DELIVERED_CALL() { return calls_->FIND_DELIVERED_CALL(); }
TQVO_Call* TQVO_MainDesktopForm::FIND_CALLING_CALL() { return calls_->FIND_CALLING_CALL(); }
TQVO_Call* TQVO_MainDesktopForm::FIND_ACTIVE_CALL() { return calls_->FIND_ACTIVE_CALL(); }
TQVO_Call* TQVO_MainDesktopForm::FIND_HELD_CALL() { return calls_->FIND_HELD_CALL(); }
TQVO_Call* TQVO_MainDesktopForm::FIND_SELECTED_CALL(const std::string& Name) {
  return calls_->FIND_SELECTED_CALL(Name);
}
TQVO_Call* TQVO_MainDesktopForm::FIND_CONFERENCE_CALL() { return calls_->FIND_CONFERENCE_CALL(); }
TQVO_Call* TQVO_MainDesktopForm::FIND_DISCONNECTED_CALL() { return calls_->FIND_DISCONNECTED_CALL(); }
TQVO_Call* TQVO_MainDesktopForm::ADD_CALL(const std::string& CallGUID, int32_t Kind, TQVO_CallState State,
                                          const std::string& CallingParty, const std::string& CallingSub,
                                          const std::string& CalledParty, const std::string& CalledSub,
                                          const std::string& Subject) {
  return calls_->ADD_CALL(CallGUID, Kind, State, CallingParty, CallingSub, CalledParty, CalledSub, Subject);
}
void TQVO_MainDesktopForm::REMOVE_CALL(const std::string& CallGUID) { calls_->REMOVE_CALL(CallGUID); }
TQVO_Call* TQVO_MainDesktopForm::FIND_CALL(const std::string& CallGUID, bool Select) {
  return calls_->FIND_CALL(CallGUID, Select);
}
bool TQVO_MainDesktopForm::ANSWER_CALL(const std::string& CallGUID, const std::string& Text) {
  return calls_->ANSWER_CALL(CallGUID, Text);
}
bool TQVO_MainDesktopForm::DEFLECT_CALL(const std::string& CallGUID, const std::string& Destination) {
  return calls_->DEFLECT_CALL(CallGUID, Destination);
}
bool TQVO_MainDesktopForm::TRANSFER_CALL(const std::string& CallGUID, const std::string& Destination,
                                         const std::string& Extra) {
  return calls_->TRANSFER_CALL(CallGUID, Destination, Extra);
}
bool TQVO_MainDesktopForm::IgnoreCall(const std::string& CallGUID, const std::string& Text) {
  return calls_->IgnoreCall(CallGUID, Text);
}
bool TQVO_MainDesktopForm::HOLD_CALL(const std::string& CallGUID) { return calls_->HOLD_CALL(CallGUID); }
bool TQVO_MainDesktopForm::RETRIEVE_CALL(const std::string& CallGUID) { return calls_->RETRIEVE_CALL(CallGUID); }
bool TQVO_MainDesktopForm::CONFERENCE_ADD_USER(const std::string& CallGUID) {
  return calls_->CONFERENCE_ADD_USER(CallGUID);
}
bool TQVO_MainDesktopForm::START_PLAY_FILE(const std::string& CallGUID, const std::string& FileName, bool Repeat) {
  return calls_->START_PLAY_FILE(CallGUID, FileName, Repeat);
}
void TQVO_MainDesktopForm::MakeCallEx(const std::string& Number, bool Clir, TQVO_Contact* Contact) {
  calls_->MakeCallEx(Number, Clir, Contact);
}
void TQVO_MainDesktopForm::CallMenu(int Mode) { calls_->CallMenu(Mode); }
void TQVO_MainDesktopForm::QVO_ToolButtonDialClick() { calls_->QVO_ToolButtonDialClick(); }
void TQVO_MainDesktopForm::QVO_ToolButtonHangUpClick() { calls_->QVO_ToolButtonHangUpClick(); }
void TQVO_MainDesktopForm::QVO_ToolButtonConferenceClick() { calls_->QVO_ToolButtonConferenceClick(); }
void TQVO_MainDesktopForm::Hold1Click() { calls_->Hold1Click(); }
void TQVO_MainDesktopForm::Resume1Click() { calls_->Resume1Click(); }
void TQVO_MainDesktopForm::Answer1Click() { calls_->Answer1Click(); }
void TQVO_MainDesktopForm::Ignore1Click() { calls_->Ignore1Click(); }
// The numbers are the forwarding kinds that ForwardingTarget also uses: 1 unconditional, 2 busy, 3
// no answer. Both places have to change together.
void TQVO_MainDesktopForm::Unconditional1Click() { calls_->ForwardingClick(1); }
void TQVO_MainDesktopForm::Busy1Click() { calls_->ForwardingClick(2); }
void TQVO_MainDesktopForm::NoAnswer1Click() { calls_->ForwardingClick(3); }
void TQVO_MainDesktopForm::QVO_VolumeTimerTimer() { calls_->QVO_VolumeTimerTimer(); }
int TQVO_MainDesktopForm::CallCount() const { return calls_->CallCount(); }
TQVO_Call* TQVO_MainDesktopForm::CallOfTab(int Index) const { return calls_->CallOfTab(Index); }
void TQVO_MainDesktopForm::QVO_SetupConference(const std::string& Numbers, const std::string& Subject) {
  calls_->QVO_SetupConference(Numbers, Subject);
}
TQVO_Call* TQVO_MainDesktopForm::QVO_SetupConference_AddSubCall(TQVO_Call* Conference,
                                                                const std::string& CallingParty,
                                                                const std::string& CallingSub,
                                                                const std::string& CalledParty,
                                                                const std::string& CalledSub) {
  return calls_->QVO_SetupConference_AddSubCall(Conference, CallingParty, CallingSub, CalledParty, CalledSub);
}
void TQVO_MainDesktopForm::RefreshConferencePanel(TQVO_Call* Conference) {
  calls_->RefreshConferencePanel(Conference);
}
void TQVO_MainDesktopForm::RefreshCallDisplay() { calls_->RefreshCallDisplay(); }
void TQVO_MainDesktopForm::UpdateCallPanel(TQVO_Call& Call, const std::string& StatusText) {
  calls_->UpdateCallPanel(Call, StatusText);
}
void TQVO_MainDesktopForm::Timer_UpdateCallTimeTimer() { calls_->Timer_UpdateCallTimeTimer(); }
void TQVO_MainDesktopForm::UpdateCallTones(bool Start) { calls_->UpdateCallTones(Start); }

// Falls back to Default in two cases: there is no string resource, or the entry is empty once
// TextWithoutComment has been applied. Default must not be null, as it is turned into a
// std::string.
std::string TQVO_MainDesktopForm::CallText(int Index, const char* Default) const {
  const std::string text = StringResource ? TextWithoutComment(StringResource->Text(Index)) : std::string();
  return text.empty() ? Default : text;
}

// Lends the library without passing ownership; login_ keeps it, and the result is null while none
// is loaded.
TVKR_Library* TQVO_MainDesktopForm::CallLibrary() const { return login_->VkrLibrary.get(); }
TVKR_ChannelHandle TQVO_MainDesktopForm::CallChannel() const { return login_->VkrChannel; }
ui::TPageControl* TQVO_MainDesktopForm::CallPages() const { return QVO_PageControl; }
ui::TComboBox* TQVO_MainDesktopForm::DialBox() const { return QVO_ComboBox_Dial; }
TQVO_Contact* TQVO_MainDesktopForm::OwnProfile() const { return Contacts().OwnContact.get(); }
TQVO_Contact* TQVO_MainDesktopForm::CallContact(const std::string& Number) {
  return FindContact(Number, false, false);
}
bool TQVO_MainDesktopForm::CallMessagesSupported() const { return ImMessageSupported(); }
// Uses the form's Now(), so a clock set through TickSource also drives the times of the calls.
uint32_t TQVO_MainDesktopForm::CallTick() const { return Now(); }
void TQVO_MainDesktopForm::VisitContacts(const std::function<void(const TQVO_Contact&)>& Visit) {
  contacts_->VisitContacts(Visit);
}
// ClirEnabled counts as off until it has been created. presence_ itself is declared after calls_,
// so this and the other questions answered from it are not available while the calls component is
// being constructed.
bool TQVO_MainDesktopForm::ClirAlways() const {
  return presence_->ClirEnabled && presence_->ClirEnabled->Value();
}
std::string TQVO_MainDesktopForm::ServiceValue(const std::string& Name) const { return login_->ServiceValues.Values(Name); }
std::string TQVO_MainDesktopForm::ForwardingTarget(int Kind) const {
  // Any Kind other than 1 or 2 gives the no-answer target: 3 does so by intent of the numbering,
  // but 0 or 7 would as well.
  return Kind == 1 ? presence_->CfuTarget : Kind == 2 ? presence_->CfbTarget : presence_->CfnrTarget;
}
TCallbackTargetForm& TQVO_MainDesktopForm::CallTerminals() { return *this; }
bool TQVO_MainDesktopForm::CallEventAccepted(const TVKR_Event& Event, bool Release) {
  return EventLoggedIn(Event, Release);
}
bool TQVO_MainDesktopForm::CallEventFromImLibrary() const { return EventFromImLibrary; }
bool TQVO_MainDesktopForm::CallWaitingOn() const {
  return presence_->CallWaitingEnabled && presence_->CallWaitingEnabled->Value();
}
bool TQVO_MainDesktopForm::DoNotDisturbOn() const { return presence_->DndEnabled && presence_->DndEnabled->Value(); }
// Returns a copy; a caller that keeps it will not see callers blocked afterwards.
std::string TQVO_MainDesktopForm::BlockedCallers() const { return Contacts().BlockedUsers; }
void TQVO_MainDesktopForm::StartCallConversation(const std::string& Alias, const std::string& CallGUID) {
  StartMessageConversation(Alias, CallGUID);
}
bool TQVO_MainDesktopForm::IsCallConversation(const std::string& CallGUID) { return IsMessageConversation(CallGUID); }
void TQVO_MainDesktopForm::RaiseForIncomingCall() { RestoreForIncomingCall(); }
void TQVO_MainDesktopForm::QueueCallCommand(const std::string& Command, const std::string& Parameter,
                                            uint32_t DelayMs) {
  QueueCommand(Command, Parameter, DelayMs);
}
// Unlike BlockedCallers this is a reference into login_, so later changes to the prefixes show
// through it and it must not be kept beyond the form's life.
const base::TStringList& TQVO_MainDesktopForm::ServicePrefixList() const { return login_->ServicePrefixes; }
TYMT_Library* TQVO_MainDesktopForm::CallListLibrary() const { return login_->YmtLibrary.get(); }
// MuteCall's success flag is dropped here, so the calls component cannot tell from this call
// whether muting worked.
void TQVO_MainDesktopForm::SetCallMuted(const std::string& CallGUID, bool Mute) { MuteCall(CallGUID, Mute); }
void TQVO_MainDesktopForm::KZT_Ring(int32_t On, int32_t Limit) { calls_->KZT_Ring(On, Limit); }
void TQVO_MainDesktopForm::QVO_ActivateDialTone(int32_t Tone) { calls_->QVO_ActivateDialTone(Tone); }
void TQVO_MainDesktopForm::QVO_AnsweringMachineTTimer() { calls_->QVO_AnsweringMachineTTimer(); }
int32_t TQVO_MainDesktopForm::WantedDialTone() { return calls_->WantedDialTone(); }

}  // namespace app
