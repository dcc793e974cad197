#pragma once
// TDesktopPresence: the supplementary services, the own presence and away detection of the desktop form. The
// service states live in the settings (the form's DndEnabled, CallWaitingEnabled, ClipEnabled, ClirEnabled) and the
// forwarding targets in the form's CfuTarget, CfbTarget and CfnrTarget; the service plug-in reports changes through
// WM_XQT_SERVICE. The own presence is "basic;note;text". The form's entry points of the same names forward here.
#include <QMetaObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/binding/PluginLibraries.h"
#include "app/callbacks/LibraryCallbacks.h"
#include "app/desktop/DesktopComponent.h"
#include "app/system/IdleSource.h"

class QTimer;

namespace ui {
class TMenuItem;
}

namespace app {

class TQVO_MainDesktopForm;

class TDesktopPresence : public TDesktopComponent {
 public:
  // Still on the form's floor: it reaches the rest of the desktop through the form.
  TDesktopPresence(const TDesktopContext& Context, TQVO_MainDesktopForm& DesktopForm);
  ~TDesktopPresence() override;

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

  // Away detection: a timer from the form's creation. A lock, or AwayAfterMs without a cursor movement of 5 px or
  // a change of the Enter key, switches "online" to away; the next activity back. A call switches "online" to "on
  // the phone" and back when it ends.
  // The timer looks every AFKPromptMs while an answer must come at once (away by the timer, a call active or
  // calling, on the phone) and every AFKRestMs while the user is there and no call is going on, or at the moment
  // the away switch falls due when that comes sooner. Each tick sets the next period (ScheduleAFK(true)); when the
  // event loop goes to sleep, a prompt answer that became needed (a new call) shortens it (ScheduleAFK(false)).
  // A stopped timer stays stopped (tests run the ticks themselves).
  QTimer* TimerAFK = nullptr;
  void TimerAFKTimer();
  void ScheduleAFK(bool AfterTick);
  bool AFKPromptNeeded();
  int AFKPromptMs = 300;
  int AFKRestMs = 2000;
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
  TQVO_MainDesktopForm& Form() const { return form_; }
  TQVO_MainDesktopForm& form_;
  QMetaObject::Connection afkSchedule_;  // the event loop's going to sleep: ScheduleAFK
  void UpdateCfuIndicator();
  void ToggleServiceLocally(const char* Service, bool Enabled);
  // Connects the items above to their handlers, the service report and the away timer.
  void WireServicesAndPresence();
};

}  // namespace app
