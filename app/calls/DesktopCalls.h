#pragma once
// TDesktopCalls: the calls of the desktop. The call operations that talk to the call-control library, a tab per
// call on the desktop's page control (and its skinned tab on the main window), the call menu and tool buttons,
// dialling from the user interface, the call display and the conference panel, the call-time display, the call
// tones, the terminals' ring and dial tone, the answering machine and the automatic answer, and the call events.
// What it needs of the rest of the desktop it reaches through TDesktopCallsHost.
//
// The operations carry their log labels as names. Each catches its exceptions, logs them (level 1, label,
// "EXCEPTION", CallGUID, class, message) and answers false or nullptr. An operation that talks to the library
// does nothing and answers false without a library, without a channel or with an empty CallGUID.
//
// GUI thread only.
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "app/calls/CallControls.h"
#include "app/binding/PluginLibraries.h"
#include "app/desktop/DesktopComponent.h"
#include "base/StringList.h"
#include "base/settings/IniVariables.h"
#include "ui/graphics/Bitmap.h"
#include "ui/standard/Lists.h"

namespace app {

class TCallbackTargetForm;

// What the calls need of the rest of the desktop. The calls' own entry points come first: the desktop offers them
// (and test desktops replace some), so one operation reaches another through the desktop as a caller would.
struct TDesktopCallsHost {
  virtual bool MAKE_CALL(const std::string& CallingParty, const std::string& CallingName, const std::string& Number,
                         const std::string& CalledName, const std::string& Subject, std::string& CallGUID,
                         int16_t CallType, bool ClirOnce) = 0;
  virtual bool RELEASE_CALL(const std::string& CallGUID, const std::string& Reason) = 0;
  virtual TQVO_Call* FIND_DELIVERED_CALL() = 0;
  virtual TQVO_Call* FIND_CALLING_CALL() = 0;
  virtual TQVO_Call* FIND_ACTIVE_CALL() = 0;
  virtual TQVO_Call* FIND_HELD_CALL() = 0;
  virtual TQVO_Call* FIND_SELECTED_CALL(const std::string& Name) = 0;
  virtual TQVO_Call* FIND_CONFERENCE_CALL() = 0;
  virtual TQVO_Call* FIND_DISCONNECTED_CALL() = 0;
  virtual TQVO_Call* FIND_CALL(const std::string& CallGUID, bool Select) = 0;
  virtual TQVO_Call* ADD_CALL(const std::string& CallGUID, int32_t Kind, TQVO_CallState State,
                              const std::string& CallingParty, const std::string& CallingSub,
                              const std::string& CalledParty, const std::string& CalledSub,
                              const std::string& Subject) = 0;
  virtual bool ANSWER_CALL(const std::string& CallGUID, const std::string& Text) = 0;
  virtual bool IgnoreCall(const std::string& CallGUID, const std::string& Text) = 0;
  virtual bool HOLD_CALL(const std::string& CallGUID) = 0;
  virtual bool RETRIEVE_CALL(const std::string& CallGUID) = 0;
  virtual bool CONFERENCE_ADD_USER(const std::string& CallGUID) = 0;
  virtual void REMOVE_CALL(const std::string& CallGUID) = 0;
  // Rings the terminals (On 1) or stops them (On 0); Limit 0: no time limit (ms otherwise).
  virtual void KZT_Ring(int32_t On, int32_t Limit) = 0;

  // The terminals and the tone they play (the handset events share them).
  virtual TCallbackTargetForm& CallTerminals() = 0;
  // Mutes or unmutes the microphone of that call.
  virtual void SetCallMuted(const std::string& CallGUID, bool Mute) = 0;
  // The "not logged in" rule of the call events: false (logged) while logged out; Release also releases the call.
  virtual bool CallEventAccepted(const TVKR_Event& Event, bool Release) = 0;
  // While an event is handled: whether the instant-messaging library of its own sent it.
  virtual bool CallEventFromImLibrary() const = 0;
  // "Options\Call Waiting" and "Options\DND".
  virtual bool CallWaitingOn() const = 0;
  virtual bool DoNotDisturbOn() const = 0;
  // The blocked users' aliases, separated by the byte 1.
  virtual std::string BlockedCallers() const = 0;
  // A message conversation set up by a peer, and whether CallGUID is one (the chat windows keep them).
  virtual void StartCallConversation(const std::string& Alias, const std::string& CallGUID) = 0;
  virtual bool IsCallConversation(const std::string& CallGUID) = 0;
  // An incoming call: the application window restored and raised.
  virtual void RaiseForIncomingCall() = 0;
  // Queues a command of the work queue ("ANSWERCALL", "PLAYFILE", "INTERROGATE", ...), due DelayMs from now.
  virtual void QueueCallCommand(const std::string& Command, const std::string& Parameter, uint32_t DelayMs) = 0;
  // "dial prefix TAB service name" per supplementary service the service announced.
  virtual const base::TStringList& ServicePrefixList() const = 0;
  // The call-list plug-in; null while there is none.
  virtual TYMT_Library* CallListLibrary() const = 0;
  // The call-control library and its channel; null and 0 while there is none.
  virtual TVKR_Library* CallLibrary() const = 0;
  virtual TVKR_ChannelHandle CallChannel() const = 0;
  // The desktop's page control, where each call has its tab, and its dial box; null before they are made.
  virtual ui::TPageControl* CallPages() const = 0;
  virtual ui::TComboBox* DialBox() const = 0;
  // Text Index of the desktop's string resource without its translator's note; Default without one.
  virtual std::string CallText(int Index, const char* Default) const = 0;
  // The contact of a number or address; null without one.
  virtual TQVO_Contact* CallContact(const std::string& Number) = 0;
  // The own profile; null while there is none.
  virtual TQVO_Contact* OwnProfile() const = 0;
  // Each contact in list order, the list locked meanwhile (Visit must not reach the list).
  virtual void VisitContacts(const std::function<void(const TQVO_Contact&)>& Visit) = 0;
  // "Options\CLIR": the own number is withheld on every call.
  virtual bool ClirAlways() const = 0;
  // A value of the service login's answer; empty without one.
  virtual std::string ServiceValue(const std::string& Name) const = 0;
  // Whether instant messages can be sent (the registrar announced them).
  virtual bool CallMessagesSupported() const = 0;
  // The call-forwarding target of Kind (1 unconditional, 2 busy, 3 no answer); empty: off.
  virtual std::string ForwardingTarget(int Kind) const = 0;
  // The tick count the desktop's steps read.
  virtual uint32_t CallTick() const = 0;

 protected:
  ~TDesktopCallsHost() = default;
};

class TDesktopCalls : public TDesktopComponent {
 public:
  // Owner is the desktop's form: the menu items, tool buttons and the volume timer are its controls.
  TDesktopCalls(const TDesktopContext& Context, TDesktopCallsHost& Host, ui::Form& Owner);
  ~TDesktopCalls() override;

  // The calls' events: set-up, progress, connection, hold and retrieval, media, redirection and the end of a call
  // (CallEventRows.cpp).
  void AddEventRows(TDesktopEventTable& Events) override;

 private:
  TDesktopCallsHost& host_;
  ui::Form& owner_;
  TVKR_Library* Library() const { return host_.CallLibrary(); }
  TVKR_ChannelHandle Channel() const { return host_.CallChannel(); }
  ui::TPageControl* Pages() const { return host_.CallPages(); }

  void OnIncomingCall(const TVKR_EventMessage& Message);
  void OnCallConnected(const TVKR_Event& Event);
  void OnCallDisconnected(const TVKR_Event& Event);
  void OnCallReleased(const TVKR_Event& Event);
  // What the library says of a call the user should see (a transfer that failed): the call's notice.
  void OnCallNotice(const TVKR_Event& Event);

  // ---- operations and tabs (CallOperations.cpp, CallTabs.cpp) ----
 public:
  // What other parts of the desktop do for these operations (conference set-up, chats, dialogs); an unset hook
  // is skipped. The calls fill in their own display's and tones' hooks.
  TCallHooks CallHooks;

  bool MAKE_CALL(const std::string& CallingParty, const std::string& CallingName, const std::string& Number,
                 const std::string& CalledName, const std::string& Subject, std::string& CallGUID, int16_t CallType,
                 bool ClirOnce);
  bool RELEASE_CALL(const std::string& CallGUID, const std::string& Reason);
  TQVO_Call* FIND_DELIVERED_CALL();
  TQVO_Call* FIND_CALLING_CALL();
  TQVO_Call* FIND_ACTIVE_CALL();
  TQVO_Call* FIND_HELD_CALL();
  TQVO_Call* FIND_SELECTED_CALL(const std::string& Name);
  TQVO_Call* FIND_CONFERENCE_CALL();
  TQVO_Call* FIND_DISCONNECTED_CALL();
  TQVO_Call* ADD_CALL(const std::string& CallGUID, int32_t Kind, TQVO_CallState State,
                      const std::string& CallingParty, const std::string& CallingSub, const std::string& CalledParty,
                      const std::string& CalledSub, const std::string& Subject);
  void REMOVE_CALL(const std::string& CallGUID);
  TQVO_Call* FIND_CALL(const std::string& CallGUID, bool Select);
  bool ANSWER_CALL(const std::string& CallGUID, const std::string& Text);
  bool DEFLECT_CALL(const std::string& CallGUID, const std::string& Destination);
  bool TRANSFER_CALL(const std::string& CallGUID, const std::string& Destination, const std::string& Extra);
  // Stops the ringing of that call and leaves its end to the network (the caller gives up or the network times
  // it out); nothing is sent. Always false.
  bool IgnoreCall(const std::string& CallGUID, const std::string& Text);
  bool HOLD_CALL(const std::string& CallGUID);
  bool RETRIEVE_CALL(const std::string& CallGUID);
  bool CONFERENCE_ADD_USER(const std::string& CallGUID);
  bool START_PLAY_FILE(const std::string& CallGUID, const std::string& FileName, bool Repeat);

  // The number of calls: tabs of the page control that hold one.
  int CallCount() const;
  // The call of a tab of the page control (nullptr for a tab without one).
  TQVO_Call* CallOfTab(int Index) const;
  // Whether IgnoreCall silenced the call.
  bool IsIgnored(const TQVO_Call& Call) const { return ignored_.count(Call.Serial()) != 0; }

 private:
  // The call of the selected tab when it matches, else the first other tab's call that matches.
  TQVO_Call* FindCallWhere(const std::function<bool(const TQVO_Call&)>& Matches);
  TQVO_Call* FindInState(TQVO_CallState State);
  TQVO_CallTab* TabOfCall(const TQVO_Call& Call) const;
  void RemoveCallTab(TQVO_CallTab* Tab);
  void BuildSkinnedTab(TQVO_Call& Call, TQVO_CallTab& Tab, TQVO_Contact* Contact);

  std::set<uint32_t> ignored_;  // serials of ringing calls that IgnoreCall silenced

  // ---- call menu, buttons and the volume steps (CallMenu.cpp) ----
 public:
  // Menu items and tool buttons whose state CallMenu sets, and the forwarding menu.
  ui::TMenuItem* Answer1 = MakeCallMenuItem(owner_, "Answer1");
  ui::TMenuItem* Ignore1 = MakeCallMenuItem(owner_, "Ignore1");
  ui::TMenuItem* Resume1 = MakeCallMenuItem(owner_, "Resume1");
  ui::TMenuItem* Hold1 = MakeCallMenuItem(owner_, "Hold1");
  ui::TMenuItem* Mute1 = MakeCallMenuItem(owner_, "Mute1");
  ui::TMenuItem* HangUp1 = MakeCallMenuItem(owner_, "HangUp1");
  ui::TMenuItem* Divert1 = MakeCallMenuItem(owner_, "Divert1");
  TQVO_ToolButton* QVO_ToolButtonDial = MakeCallToolButton(owner_, "QVO_ToolButtonDial");
  TQVO_ToolButton* QVO_ToolButtonHangUp = MakeCallToolButton(owner_, "QVO_ToolButtonHangUp");
  TQVO_ToolButton* QVO_ToolButtonConference = MakeCallToolButton(owner_, "QVO_ToolButtonConference");
  // Single shot; its tick runs QVO_VolumeTimerTimer. The event handling starts it when a call connects or is
  // retrieved.
  QTimer* QVO_VolumeTimer = MakeVolumeTimer(owner_);
  // The pause between the steps of QVO_VolumeTimerTimer (ms).
  int VolumeStepInterval = 200;

  // Dials from the user interface: squeezes blanks out of the number, the words after it become the subject.
  void MakeCallEx(const std::string& Number, bool Clir, TQVO_Contact* Contact);
  // Mode 0..3: bit 1 a call is present, bit 0 it rings or is being set up.
  void CallMenu(int Mode);
  void QVO_ToolButtonDialClick();
  void QVO_ToolButtonHangUpClick();
  void QVO_ToolButtonConferenceClick();
  void Hold1Click();
  void Resume1Click();
  void Answer1Click();
  void Ignore1Click();
  // Forwarding Kind 1 unconditional, 2 busy, 3 no answer: the forwarding dialog with its target.
  void ForwardingClick(int Kind);
  void QVO_VolumeTimerTimer();
  // True while the steps of QVO_VolumeTimerTimer run.
  bool VolumeStepsRunning() const { return volumeStep_ != 0; }

 private:
  void VolumeStep();
  void WireCallControls();

  int volumeStep_ = 0;  // 0: idle; 1, 2: the step that runs next
  int32_t volumeSaved_ = 0;
  QTimer* volumeStepTimer_ = MakeVolumeTimer(owner_);

  // ---- call display, conference panel, call time and tones (CallDisplay.cpp, CallTimeSchedule.cpp,
  // CallTones.cpp) ----
 public:
  // The picture a conference member without a portrait of its own shows; empty while there is none.
  std::unique_ptr<ui::Bitmap> CallPortrait;
  // The sound player: plays a file without waiting (Loop: again and again) or, with an empty name, stops. The
  // process's sound player from the start; tests may record instead.
  std::function<void(const std::string& File, bool Loop)> PlaySoundFile;
  // Where "RingTones/" and "busy.wav" are looked for; empty: the program folder (tests give their own).
  std::string ToneFolder;
  // The call-time display of the selected call. Its timer runs while calls are on the tabs, each step when the
  // next shown time turns over (at most a second), and stops without calls; a new call tab starts it.
  QTimer Timer_UpdateCallTime;

  // A conference from TAB-separated numbers (an empty field still gives a member); nothing for an empty text.
  void QVO_SetupConference(const std::string& Numbers, const std::string& Subject);
  // One member more (kind 2, csIdle) for the conference; throws without one.
  TQVO_Call* QVO_SetupConference_AddSubCall(TQVO_Call* Conference, const std::string& CallingParty,
                                            const std::string& CallingSub, const std::string& CalledParty,
                                            const std::string& CalledSub);
  // The member slots of a conference tab, then the call display.
  void RefreshConferencePanel(TQVO_Call* Conference);
  // Status and subject labels of every call tab, and the mute button.
  void RefreshCallDisplay();
  void UpdateCallPanel(TQVO_Call& Call, const std::string& StatusText);
  void Timer_UpdateCallTimeTimer();
  // Milliseconds until a shown call time turns over; 0 while no tab holds a call.
  uint32_t CallTimeNextMs() const;
  // Arms the display's timer for Ms, or stops it for 0.
  void ScheduleCallTime(uint32_t Ms);
  // "m:ss" below an hour, else "h:mm:ss".
  static std::string FormatDuration(int32_t Seconds);
  // Chooses and starts (or stops) the call tone.
  void UpdateCallTones(bool Start);

  // ---- terminals, answering machine and automatic answer, settings (CallTerminals.cpp) ----
 public:
  // Answering machine and automatic answer, switched by the user; both start off.
  bool AnsweringMachineOn = false, AutoAnswerOn = false;
  // The answering machine's ring timer (1000 ms); an incoming call starts it, its ticks count the rings.
  QTimer* QVO_AnsweringMachineT = MakeRingCountTimer(owner_);
  // Rings before the answering machine answers; reset at log-out.
  int32_t AutoAnswerRingLimit = 15;
  int32_t AutoAnswerRingCount = 0;
  // The greeting the answering machine falls back to.
  std::string DefaultAnsweringMessage;
  uint32_t RingStartTick = 0;  // 0: not ringing with a limit
  uint32_t RingDuration = 0;   // ms
  // Settings variables, made by CreateSettings (the user's): the voice devices, the greetings of the automatic
  // answer and the answering machine with their recent lists, the default ring tone (a name inside "RingTones/",
  // or ":KZT:" for the handset's ring) and whether the terminals play tones.
  std::unique_ptr<base::tIniString> VoiceOutDevice, VoiceInDevice;
  std::unique_ptr<base::tIniString> AutoAnswerMessage, AutoAnswerMessageMru, AnsweringMessage, AnsweringMessageMru;
  std::unique_ptr<base::tIniString> DefaultRingtone;
  std::unique_ptr<base::tIniBoolean> TonesEnabled;
  void CreateSettings();
  void FreeSettings();

  // Rings the terminals (On 1) or stops them (On 0); Limit 0: no time limit (ms otherwise).
  void KZT_Ring(int32_t On, int32_t Limit);
  // Gives the terminals a tone when tones are on and it differs from the current tone: each terminal ToneOff,
  // then Tone >= 0 plays it; -2 plays 1 and -3 plays 0 off hook only; any other value stays off.
  void QVO_ActivateDialTone(int32_t Tone);
  // The answering machine's ring timer: counts rings up to AutoAnswerRingLimit, then answers the ringing call
  // for recording and mutes the microphone.
  void QVO_AnsweringMachineTTimer();
  // The dial tone the calls ask for: -3 no call, 2 the selected call is being set up, -1 otherwise.
  int32_t WantedDialTone();

 private:
  void InstallCallDisplay();
  // The control of that name in the main window's skin, of type T; null without one.
  template <class T>
  T* DisplayControl(const std::string& Name) const {
    return dynamic_cast<T*>(MainSkinComponent(Name));
  }
  void SetLabelText(const std::string& Name, const std::string& Text) const;
};

}  // namespace app
