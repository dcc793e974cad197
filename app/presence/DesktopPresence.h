#pragma once
// TDesktopPresence: the supplementary services, the own presence and away detection of the desktop. The service
// states live in the settings below (DndEnabled, CallWaitingEnabled, ClipEnabled, ClirEnabled) and the forwarding
// targets in CfuTarget, CfbTarget and CfnrTarget; the service plug-in reports changes through WM_XQT_SERVICE. The
// own presence is "basic;note;text". The desktop's entry points of the same names forward here; what it needs of
// the rest of the desktop it reaches through TDesktopPresenceHost.
#include <QMetaObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/binding/PluginLibraries.h"
#include "app/binding/VkrLibrary.h"
#include "app/callbacks/LibraryCallbacks.h"
#include "app/desktop/DesktopComponent.h"
#include "app/records/CallRecord.h"
#include "app/records/ContactRecord.h"
#include "app/system/IdleSource.h"
#include "base/settings/IniVariables.h"
#include "platform/Messages.h"

class QTimer;

namespace ui {
class Form;
class TMenuItem;
class TPanel;
}  // namespace ui

namespace app {

// What the presence and the services need of the rest of the desktop.
struct TDesktopPresenceHost {
  // The handler of one of the desktop window's messages.
  virtual void SetPresenceMessageHandler(
      platform::UINT Msg, std::function<platform::LRESULT(platform::WPARAM, platform::LPARAM)> Handler) = 0;
  // The tick count the away detection and the master id's age read.
  virtual uint32_t PresenceTick() const = 0;
  // Whether the service account is logged in; the call-control library and channel that serve the services;
  // the log-in's password (handed to the service queries, which do not use it).
  virtual bool ServicesLoggedIn() const = 0;
  virtual TVKR_Library* ServiceLibrary() const = 0;
  virtual TVKR_ChannelHandle ServiceChannel() const = 0;
  virtual std::string ServicePassword() const = 0;
  // Publishes the own presence through the instant-messaging library; nothing without one. May throw.
  virtual void PublishPresence(const std::string& Basic, const std::string& Note, const std::string& Text) = 0;
  // The desktop's status bar (its first panel shows the presence text); null without one.
  virtual ui::TPanel* PresenceStatusBar() const = 0;
  // The calls' "Mute1" item, whose check shows a muted microphone.
  virtual ui::TMenuItem* CallMuteItem() const = 0;
  // The calls the away detection, the mute item and deflection look at, and the two ways of passing one on.
  virtual TQVO_Call* FIND_DELIVERED_CALL() = 0;
  virtual TQVO_Call* FIND_CALLING_CALL() = 0;
  virtual TQVO_Call* FIND_ACTIVE_CALL() = 0;
  virtual TQVO_Call* FIND_CALL(const std::string& CallGUID, bool Select) = 0;
  virtual bool DeflectCall(const std::string& CallGUID, const std::string& Destination) = 0;
  virtual bool TransferCall(const std::string& CallGUID, const std::string& Destination, const std::string& Extra) = 0;
  // The contact selected in the contact list (its id is the deflection's suggestion); null without one.
  virtual TQVO_Contact* SelectedProfile() = 0;
  // Queues a command of the work queue ("INTERROGATE"), due DelayMs from now.
  virtual void QueueServiceCommand(const std::string& Command, const std::string& Parameter, uint32_t DelayMs) = 0;
  // Text Index of the desktop's string resource; Default without one.
  virtual std::string CallText(int Index, const char* Default) const = 0;
  // The service account's master id as the log-in keeps it: the id, when it came (tick), how long it stays fresh
  // (ms, negative: never); whether it can be asked (a service plug-in and a registered service account) and the
  // question to the plug-in (the answer comes as a message that sets the id and its tick). May throw.
  virtual std::string MasterId() const = 0;
  virtual uint32_t MasterIdTick() const = 0;
  virtual int32_t MasterIdTimeout() const = 0;
  virtual bool MasterIdAskable() const = 0;
  virtual void AskMasterId() = 0;

 protected:
  ~TDesktopPresenceHost() = default;
};

class TDesktopPresence : public TDesktopComponent {
 public:
  // Owner: the form that owns the menu items and the away timer.
  TDesktopPresence(const TDesktopContext& Context, TDesktopPresenceHost& Host, ui::Form& Owner);
  ~TDesktopPresence() override;

  // The services' settings ("Options\DND", "Options\Call Waiting", "Options\CLIP", "Options\CLIR" of the
  // user's key): made by CreateSettings, freed by FreeSettings; null before and after.
  std::unique_ptr<base::tIniBoolean> DndEnabled, CallWaitingEnabled, ClipEnabled, ClirEnabled;
  void CreateSettings();
  void FreeSettings();
  // The forwarding targets: the service plug-in's reports set them; empty: off.
  std::string CfuTarget, CfbTarget, CfnrTarget;

  // The service plug-in's report (WM_XQT_SERVICE; also called by the service menu items). Null: nothing.
  void XQT_ServiceChangedHandler(const TXQT_ServiceEvent* Event);
  // A service's state as the server reports it ("CW", "DND", "CLIP", "CLIR" store their setting; "CFU", "CFB",
  // "CFNR" take Target); other names are ignored.
  void ApplyServiceState(const std::string& Service, bool Active, const std::string& Target);
  // Menu items "DND", "CW", "CLIR" toggle their setting locally; "CLIP" asks the library.
  void DND1Click();
  void CW1Click();
  void CLIR1Click();
  void CLIP1Click();
  // Asks the library for the state of a service (the answer comes as a service report); Status is "0". User,
  // Server and Password are not used.
  void getService(const std::string& Service, const std::string& User, std::string& Status,
                  const std::string& Server, const std::string& Password);
  // Activates (Value not empty and not "0") or deactivates a service, then queues two interrogations of the
  // service plug-in (2 and 6 ms later: the next two ticks). User, Server and Password are not used.
  void setService(const std::string& Service, const std::string& User, const std::string& Value,
                  const std::string& Server, const std::string& Password);
  // Deflects the ringing call, or transfers the active one, to a number the user types ("number!extra").
  void Deflect1Click();
  bool MuteCall(const std::string& CallGUID, bool Mute);
  // The master id of the service account: the cached one while it is fresh, else asked of the service plug-in
  // (the GUI waits up to MasterIdWaitMs, serving messages only after MasterIdQuietMs).
  void GetMasterId(std::string& Id);
  uint32_t MasterIdWaitMs = 30000;
  uint32_t MasterIdQuietMs = 3000;
  uint32_t MasterIdStepMs = 10;
  // The input box of Deflect1Click: caption, prompt, and the value (the default in, the answer out); false when
  // cancelled. A dialog of the toolkit unless a test gives its own.
  std::function<bool(const std::string& Caption, const std::string& Prompt, std::string& Value)> InputBox;

  ui::TMenuItem* DND1 = nullptr;
  ui::TMenuItem* CW1 = nullptr;
  ui::TMenuItem* CLIR1 = nullptr;
  ui::TMenuItem* CLIP1 = nullptr;
  ui::TMenuItem* Deflect1 = nullptr;

  // Own presence.
  std::string CurrentPresence;
  // Sets and publishes the own presence and shows it (status bar, "LPresenceStatus", "B_PresenceDropDown").
  void SetPresence(const std::string& Presence);
  // The image of a presence in the skin's "PopupMenuPresence": the item with its note, else the first with its
  // basic state; -1 when none (or no menu).
  int PresenceImageIndex(const std::string& Presence);
  // The text of the status bar's first panel.
  std::string StatusPanelText;

  // Away detection: a timer from the desktop's creation. A lock, or AwayAfterMs without a cursor movement of 5 px
  // or a change of the Enter key, switches "online" to away; the next activity back. A call switches "online" to
  // "on the phone" and back when it ends.
  // The timer looks every AFKPromptMs while an answer must come at once (away by the timer, a call to show as on
  // the phone, on the phone with the call gone) and every AFKRestMs otherwise (the user there, or a call that shows
  // on the phone already), or at the moment the away switch falls due when that comes sooner. Each tick sets the
  // next period (ScheduleAFK(true)); when the event loop goes to sleep, a prompt answer that became needed (a new
  // call, the call's end) shortens it (ScheduleAFK(false)).
  // At rest the look rides on the loop's other wake-ups: when the loop goes to sleep and AFKRideMs have passed
  // since the last look, it looks then (RideAFK), so the rest's own timer only runs when nothing else wakes the
  // loop for AFKRestMs.
  // A stopped timer stays stopped (tests run the ticks themselves).
  QTimer* TimerAFK = nullptr;
  void TimerAFKTimer();
  void ScheduleAFK(bool AfterTick);
  void RideAFK();
  bool AFKPromptNeeded();
  int AFKPromptMs = 300;
  int AFKRideMs = 2000;
  int AFKRestMs = 10000;
  uint32_t LastAFKLookTick = 0;
  uint32_t AwayAfterMs = 600000;
  // What the timer reads; made for this desktop at the first tick unless a test gives its own.
  std::unique_ptr<IIdleSource> IdleSource;
  uint32_t LastActivityTick = 0;
  int LastCursorX = 0, LastCursorY = 0;
  bool LastEnterDown = false;
  bool AwayByTimer = false;
  bool OnThePhone = false;

  // The presence menu "Change Status".
  ui::TMenuItem* Of1 = nullptr;
  ui::TMenuItem* Online1 = nullptr;
  ui::TMenuItem* CallMe = nullptr;
  ui::TMenuItem* Away = nullptr;
  ui::TMenuItem* NotAvailable1 = nullptr;
  ui::TMenuItem* DoNotDisturb1 = nullptr;
  void Of1Click();
  void Online1Click();
  void CallMeClick();
  void AwayClick();
  void NotAvailable1Click();
  void DoNotDisturb1Click();

 private:
  TDesktopPresenceHost& host_;
  ui::Form& owner_;
  QMetaObject::Connection afkSchedule_;  // the event loop's going to sleep: ScheduleAFK
  void UpdateCfuIndicator();
  void ToggleServiceLocally(const char* Service, bool Enabled);
  // Connects the items above to their handlers, the service report and the away timer.
  void WireServicesAndPresence();
};

}  // namespace app
