// The desktop's supplementary services: the service plug-in's reports, the service menu items, activation and
// queries through the call-control library, deflecting or transferring by number, the microphone mute of a call
// and the service account's master id.
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QInputDialog>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <optional>
#include <thread>

#include "app/desktop/DesktopTexts.h"
#include "app/desktop/MainWindowView.h"
#include "app/presence/DesktopPresence.h"
#include "base/Exceptions.h"
#include "base/SysUtils.h"
#include "platform/Messages.h"
#include "ui/controls/FancyButton.h"
#include "ui/core/Cursors.h"
#include "ui/forms/SkinEngine.h"

namespace app {

namespace {

// Must be called from inside a catch block, because the message is taken from the exception being
// handled at that moment. Label names the failing operation in the log.
void LogServiceException(const char* Label) {
  const std::string message = base::CurrentExceptionMessage();
  Log(1, "", {Label, "EXCEPTION", message});
}

// Gives the service name the upper-case form that ApplyServiceState compares with: "cfu" becomes
// "CFU". Null becomes an empty string, which matches no service. Characters outside a to z stay as
// they are, whatever the locale.
std::string UpperAscii(const char* Text) {
  std::string out = Text != nullptr ? Text : "";
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Setting is null before CreateSettings and after FreeSettings; a state that arrives then is
// dropped. Otherwise it is saved at once and not held until shutdown.
void StoreSetting(base::tIniBoolean* Setting, bool Value) {
  if (Setting == nullptr) return;
  Setting->SetValue(Value);
  Setting->Save();
}

// The toolkit's input box: true with the text on OK.
bool ToolkitInputBox(const std::string& Caption, const std::string& Prompt, std::string& Value) {
  // A widget dialog needs a GUI application. Without one the answer is the same as a cancel, and
  // Value keeps what the caller put in.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return false;
  bool ok = false;
  const QString text = QInputDialog::getText(nullptr, QString::fromStdString(Caption), QString::fromStdString(Prompt),
                                             QLineEdit::Normal, QString::fromStdString(Value), &ok);
  if (!ok) return false;
  Value = text.toStdString();
  return true;
}

ui::TMenuItem* MakePresenceMenuItem(ui::Form& Owner, const std::string& Name) {
  auto* item = new ui::TMenuItem(&Owner);
  item->SetName(Name);
  return item;
}

}  // namespace

// The items are made before WireServicesAndPresence runs, since it sets captions and handlers
// through these pointers without checking them.
TDesktopPresence::TDesktopPresence(const TDesktopContext& Context, TDesktopPresenceHost& Host, ui::Form& Owner)
    : TDesktopComponent(Context), host_(Host), owner_(Owner) {
  DND1 = MakePresenceMenuItem(owner_, "DND1");
  CW1 = MakePresenceMenuItem(owner_, "CW1");
  CLIR1 = MakePresenceMenuItem(owner_, "CLIR1");
  CLIP1 = MakePresenceMenuItem(owner_, "CLIP1");
  Deflect1 = MakePresenceMenuItem(owner_, "Deflect1");
  Of1 = MakePresenceMenuItem(owner_, "Of1");
  Online1 = MakePresenceMenuItem(owner_, "Online1");
  CallMe = MakePresenceMenuItem(owner_, "CallMe");
  Away = MakePresenceMenuItem(owner_, "Away");
  NotAvailable1 = MakePresenceMenuItem(owner_, "NotAvailable1");
  DoNotDisturb1 = MakePresenceMenuItem(owner_, "DoNotDisturb1");
  WireServicesAndPresence();
}

void TDesktopPresence::CreateSettings() {
  const std::string user = "hkcu" + base::RegistryBasePath();
  DndEnabled = std::make_unique<base::tIniBoolean>("Options\\DND", false, user);
  CallWaitingEnabled = std::make_unique<base::tIniBoolean>("Options\\Call Waiting", true, user);
  ClipEnabled = std::make_unique<base::tIniBoolean>("Options\\CLIP", false, user);
  ClirEnabled = std::make_unique<base::tIniBoolean>("Options\\CLIR", false, user);
}

// From here on the clicks read a missing setting as off and StoreSetting ignores reports for it.
// The forwarding targets are plain strings and stay.
void TDesktopPresence::FreeSettings() {
  DndEnabled.reset();
  CallWaitingEnabled.reset();
  ClipEnabled.reset();
  ClirEnabled.reset();
}

// Both the event loop's connection and the timer call back into this object, but they hang on
// TimerAFK and the owner form, which can live longer. They are cut here so that no tick reaches a
// destroyed object. The form, as the timer's parent, must still exist at this point.
TDesktopPresence::~TDesktopPresence() {
  QObject::disconnect(afkSchedule_);
  if (TimerAFK != nullptr) TimerAFK->stop();
}

void TDesktopPresence::WireServicesAndPresence() {
  // The message's WPARAM carries the pointer to the event. It is read only during this call, so
  // nothing here keeps it afterwards.
  host_.SetPresenceMessageHandler(WM_XQT_SERVICE, [this](platform::WPARAM w, platform::LPARAM) -> platform::LRESULT {
    XQT_ServiceChangedHandler(reinterpret_cast<const TXQT_ServiceEvent*>(w));
    return 0;
  });
  DND1->OnClick = [this](ui::Component&) { DND1Click(); };
  CW1->OnClick = [this](ui::Component&) { CW1Click(); };
  CLIR1->OnClick = [this](ui::Component&) { CLIR1Click(); };
  CLIP1->OnClick = [this](ui::Component&) { CLIP1Click(); };
  Deflect1->OnClick = [this](ui::Component&) { Deflect1Click(); };
  // The mute item belongs to the host and must already exist when this object is constructed. The
  // toggle goes by the active call's own Muted flag, not by the item's check; without an active
  // call a click does nothing.
  host_.CallMuteItem()->OnClick = [this](ui::Component&) {
    if (TQVO_Call* active = host_.FIND_ACTIVE_CALL()) MuteCall(active->CallGUID(), !active->Muted);
  };
  InputBox = &ToolkitInputBox;
  struct TItem {
    ui::TMenuItem* Item;
    void (TDesktopPresence::*Click)();
    const char* Caption;
  };
  const TItem presenceItems[] = {{Of1, &TDesktopPresence::Of1Click, "Offline"},
                                 {Online1, &TDesktopPresence::Online1Click, "Online"},
                                 {CallMe, &TDesktopPresence::CallMeClick, "Call Me"},
                                 {Away, &TDesktopPresence::AwayClick, "Away"},
                                 {NotAvailable1, &TDesktopPresence::NotAvailable1Click, "Not Available"},
                                 {DoNotDisturb1, &TDesktopPresence::DoNotDisturb1Click, "Do Not Disturb"}};
  // The image index follows the order of the table: Offline 0, Online 1, Call Me 2, Away 3, Not
  // Available 4, Do Not Disturb 5. Moving a row also changes its picture, so a new row belongs
  // where its image is.
  int image = 0;
  for (const TItem& item : presenceItems) {
    item.Item->Caption = item.Caption;
    item.Item->ImageIndex = image++;
    // The method pointer is copied into the handler because the table is a local array, gone by
    // the time anyone clicks.
    item.Item->OnClick = [this, click = item.Click](ui::Component&) { (this->*click)(); };
  }
  // The timer starts at the prompt period; its first tick then chooses the next period through
  // ScheduleAFK(true).
  TimerAFK = new QTimer(&owner_);
  TimerAFK->setInterval(AFKPromptMs);
  QObject::connect(TimerAFK, &QTimer::timeout, &owner_, [this] { TimerAFKTimer(); });
  TimerAFK->start();
  // A call that starts while the timer rests is seen at the prompt period: whatever added it woke the loop. At
  // rest, a wake-up of the loop looks once its time has come.
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread()))
    afkSchedule_ = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, TimerAFK, [this] {
      // ScheduleAFK asks the host for calls outside TimerAFKTimer's own try block, so its
      // exceptions are caught here rather than passing through Qt's signal delivery.
      try {
        // This order matters: if a prompt answer is needed, the interval becomes AFKPromptMs and
        // RideAFK then returns at once, leaving the look to the timer.
        ScheduleAFK(false);
        RideAFK();
      } catch (...) {
        const std::string message = base::CurrentExceptionMessage();
        Log(1, "", {"TimerAFKTimer", "EXCEPTION", message});
      }
    });
}

// Reports count only while logged in and with Result 1. A State of 1 means active and any other
// value inactive. The menu toggles pass through the same checks, so a click while logged out
// changes nothing.
void TDesktopPresence::XQT_ServiceChangedHandler(const TXQT_ServiceEvent* Event) {
  if (Event == nullptr) return;
  if (!host_.ServicesLoggedIn()) {
    Log(7, "", {"XQT_ServiceChangedHandler", "WARNING: Not logged in; message ignored"});
    return;
  }
  if (Event->Result != 1) {
    Log(7, "", {"XQT_ServiceChangedHandler", "WARNING: result=failed; message ignored"});
    return;
  }
  const std::string service = UpperAscii(Event->Service);
  ApplyServiceState(service, Event->State == 1, Event->Target != nullptr ? Event->Target : "");
  // The indicator depends on these two services alone, and it is refreshed after the new state is
  // stored because it reads that state back.
  if (service == "DND" || service == "CFU") UpdateCfuIndicator();
}

// The names must already be in upper case. For the three forwarding services Active is not looked
// at: the target alone decides, and an empty one means off.
void TDesktopPresence::ApplyServiceState(const std::string& Service, bool Active, const std::string& Target) {
  if (Service == "DND")
    StoreSetting(DndEnabled.get(), Active);
  else if (Service == "CW")
    StoreSetting(CallWaitingEnabled.get(), Active);
  else if (Service == "CLIP")
    StoreSetting(ClipEnabled.get(), Active);
  else if (Service == "CLIR")
    StoreSetting(ClirEnabled.get(), Active);
  else if (Service == "CFU")
    CfuTarget = Target;
  else if (Service == "CFB")
    CfbTarget = Target;
  else if (Service == "CFNR")
    CfnrTarget = Target;
}

void TDesktopPresence::UpdateCfuIndicator() {
  TMainWindowView* main = MainWindow();
  if (main == nullptr || main->SkinEngine() == nullptr) return;
  auto* indicator = dynamic_cast<ui::TQelFancyButton*>(main->SkinEngine()->FindComponentR("B_CFU_Indicator"));
  if (indicator == nullptr) return;
  const bool dnd = DndEnabled != nullptr && DndEnabled->Value();
  // The button is enabled only when neither is in force: a CfuTarget of "200" disables it, and so
  // does DND with no target at all.
  indicator->SetEnabled(CfuTarget.empty() && !dnd);
}

// Enabled is the state before the click, so the event carries the opposite: true gives State 0,
// false gives State 1. The event lives on the stack, which is enough because the handler is called
// directly.
void TDesktopPresence::ToggleServiceLocally(const char* Service, bool Enabled) {
  const TXQT_ServiceEvent event{1, Enabled ? 0 : 1, Service, 0, nullptr, 0};
  XQT_ServiceChangedHandler(&event);
}

void TDesktopPresence::DND1Click() {
  ToggleServiceLocally("DND", DndEnabled != nullptr && DndEnabled->Value());
}

void TDesktopPresence::CW1Click() {
  ToggleServiceLocally("CW", CallWaitingEnabled != nullptr && CallWaitingEnabled->Value());
}

void TDesktopPresence::CLIR1Click() {
  ToggleServiceLocally("CLIR", ClirEnabled != nullptr && ClirEnabled->Value());
}

void TDesktopPresence::CLIP1Click() {
  setService("CLIP", gLoginUsername, ClipEnabled != nullptr && ClipEnabled->Value() ? "1" : "0",
             gLoginServer, host_.ServicePassword());
}

void TDesktopPresence::getService(const std::string& Service, const std::string& /*User*/, std::string& Status,
                                      const std::string& /*Server*/, const std::string& /*Password*/) {
  // Set before the query, so the caller gets "0" even when there is no library or the call throws.
  Status = "0";
  try {
    if (TVKR_Library* library = host_.ServiceLibrary())
      library->SupplementaryServiceQueryStatus(host_.ServiceChannel(), Service);
  } catch (...) {
    LogServiceException("getService");
  }
}

void TDesktopPresence::setService(const std::string& Service, const std::string& /*User*/,
                                      const std::string& Value, const std::string& /*Server*/,
                                      const std::string& /*Password*/) {
  try {
    if (TVKR_Library* library = host_.ServiceLibrary()) {
      // The value travels along on activation, for example a forwarding number "200". Both "" and
      // "0" deactivate, and then no value is passed.
      if (!Value.empty() && Value != "0")
        library->SupplementaryServiceActivate(host_.ServiceChannel(), Service, Value);
      else
        library->SupplementaryServiceDeActivate(host_.ServiceChannel(), Service);
    }
  } catch (...) {
    LogServiceException("setService");
  }
  // Queued outside the try block, so the state is asked for again even when there was no library
  // or the request failed. The local settings are not touched here; they follow from the reports.
  host_.QueueServiceCommand("INTERROGATE", Service, 2);
  host_.QueueServiceCommand("INTERROGATE", Service, 6);
}

void TDesktopPresence::Deflect1Click() {
  try {
    std::string answer;
    if (TQVO_Contact* selected = host_.SelectedProfile()) answer = selected->ContactID();
    TQVO_Call* ringing = host_.FIND_DELIVERED_CALL();
    // A ringing call takes precedence; the active one is looked up only when nothing rings.
    TQVO_Call* active = ringing == nullptr ? host_.FIND_ACTIVE_CALL() : nullptr;
    if (ringing == nullptr && active == nullptr) return;
    // The call is found again by its key after the box: it may have ended while the user typed.
    const std::string guid = ringing != nullptr ? ringing->CallGUID() : active->CallGUID();
    const bool deflect = ringing != nullptr;
    const bool ok =
        InputBox &&
        (deflect ? InputBox(host_.CallText(20, "DEFLECT"), host_.CallText(21, "Deflect to number"), answer)
                 : InputBox(host_.CallText(22, "TRANSFER"), host_.CallText(23, "Transfer to number"), answer));
    if (!ok || answer.empty()) return;
    // Split at the first mark: "200!77" gives target "200" and extra "77", and "200!7!8" gives
    // extra "7!8". Without a mark the whole answer is the target. The extra part is used only for
    // a transfer.
    const size_t mark = answer.find('!');
    const std::string target = answer.substr(0, mark);
    const std::string extra = mark == std::string::npos ? std::string() : answer.substr(mark + 1);
    if (host_.FIND_CALL(guid, false) == nullptr) return;
    if (deflect)
      host_.DeflectCall(guid, target);
    else
      host_.TransferCall(guid, target, extra);
  } catch (...) {
    LogServiceException("Deflect1Click");
  }
}

bool TDesktopPresence::MuteCall(const std::string& CallGUID, bool Mute) {
  try {
    TVKR_Library* library = host_.ServiceLibrary();
    // Each of these cases, like an unknown call or an exception, returns false. They are checked
    // before the call record and the menu item are changed.
    if (library == nullptr || host_.ServiceChannel() == 0 || CallGUID.empty()) return false;
    TQVO_Call* call = host_.FIND_CALL(CallGUID, false);
    if (call == nullptr) return false;
    call->Muted = Mute;
    host_.CallMuteItem()->Checked = Mute;
    return library->RTP_MicrophoneMute(host_.ServiceChannel(), CallGUID, Mute ? 1 : 0) != 0;
  } catch (...) {
    LogServiceException("MuteCall");
  }
  return false;
}

void TDesktopPresence::GetMasterId(std::string& Id) {
  // The timeout's sign is tested before the cast, since -1 would turn into 4294967295 and make
  // every id fresh. The unsigned difference survives the tick counter's wrap: an id from tick
  // 4294967290 read at tick 10 is 16 ms old.
  const bool fresh = !host_.MasterId().empty() && host_.MasterIdTimeout() >= 0 &&
                     host_.PresenceTick() - host_.MasterIdTick() <= static_cast<uint32_t>(host_.MasterIdTimeout());
  if (!fresh && host_.MasterIdAskable()) {
    try {
      // Taken before the question, so an answer that arrives during AskMasterId already ends the
      // loop. The tick is compared rather than the id, because the answer may bring the same id
      // again.
      const uint32_t remembered = host_.MasterIdTick();
      Log(7, "", {"XQT_MasterID", "in"});
      host_.AskMasterId();
      Log(7, "", {"XQT_MasterID", "waiting"});
      std::optional<ui::WaitCursor> hourGlass;
      if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) hourGlass.emplace();
      // The answer comes as a message sent from the plug-in's thread: during the first MasterIdQuietMs nothing
      // is served, so it is seen only once the wait serves messages.
      QElapsedTimer waited;
      waited.start();
      while (host_.MasterIdTick() == remembered && static_cast<uint64_t>(waited.elapsed()) < MasterIdWaitMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(MasterIdStepMs));
        if (static_cast<uint64_t>(waited.elapsed()) > MasterIdQuietMs) {
          // The message loop once: the program's window messages (the sends of plug-in threads among them), then
          // Qt's events.
          platform::PumpFor(std::chrono::milliseconds(0));
          // Other handlers, such as menu clicks and the away timer, can run inside this call, so
          // callers must not rely on desktop state staying unchanged across GetMasterId.
          QCoreApplication::processEvents();
        }
      }
      hourGlass.reset();
      Log(7, "", {"XQT_MasterID", "out"});
    } catch (...) {
      LogServiceException("XQT_MasterID");
    }
  }
  // After a timeout or an exception this is whatever the host still holds, possibly an outdated id
  // or an empty string, so callers must cope with both.
  Id = host_.MasterId();
}

}  // namespace app
