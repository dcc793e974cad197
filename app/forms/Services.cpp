// The desktop form's supplementary services: the service plug-in's reports, the service menu items, activation and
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
#include "app/forms/DesktopForm.h"
#include "app/forms/DesktopPresence.h"
#include "app/forms/MainWindow.h"
#include "base/Exceptions.h"
#include "base/SysUtils.h"
#include "platform/Messages.h"
#include "ui/controls/FancyButton.h"
#include "ui/core/Cursors.h"
#include "ui/forms/SkinEngine.h"

namespace app {

namespace {

// Call this only from inside a catch block: the message text is taken from the exception being
// handled at that moment. The catch-all handlers of this unit end here, so a failure in a library
// call or a menu click is logged under its label and goes no further.
void LogServiceException(const char* Label) {
  const std::string message = base::CurrentExceptionMessage();
  Log(1, "", {Label, "EXCEPTION", message});
}

// A null text gives an empty string, which matches no service name later. Only the bytes a to z
// are changed, so the result does not depend on the locale and the bytes of UTF-8 characters stay
// as they are.
std::string UpperAscii(const char* Text) {
  std::string out = Text != nullptr ? Text : "";
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// A setting that does not exist is passed over without an error, so callers may hand in the raw
// pointer unchecked. Otherwise the new value is saved at once.
void StoreSetting(base::tIniBoolean* Setting, bool Value) {
  if (Setting == nullptr) return;
  Setting->SetValue(Value);
  Setting->Save();
}

// The toolkit's input box: true with the text on OK.
bool ToolkitInputBox(const std::string& Caption, const std::string& Prompt, std::string& Value) {
  // Without a GUI application no dialog can be shown, so this counts as a cancelled box. On either
  // kind of false, Value keeps what the caller put in.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return false;
  bool ok = false;
  const QString text = QInputDialog::getText(nullptr, QString::fromStdString(Caption), QString::fromStdString(Prompt),
                                             QLineEdit::Normal, QString::fromStdString(Value), &ok);
  if (!ok) return false;
  Value = text.toStdString();
  return true;
}

}  // namespace

// The menu items have to exist before WireServicesAndPresence runs, because it sets their handlers
// and captions without checking for null.
TDesktopPresence::TDesktopPresence(const TDesktopContext& Context, TQVO_MainDesktopForm& DesktopForm)
    : TDesktopComponent(Context), form_(DesktopForm) {
  TQVO_MainDesktopForm& form = Form();
  DND1 = MakeCallMenuItem(form, "DND1");
  CW1 = MakeCallMenuItem(form, "CW1");
  CLIR1 = MakeCallMenuItem(form, "CLIR1");
  CLIP1 = MakeCallMenuItem(form, "CLIP1");
  Deflect1 = MakeCallMenuItem(form, "Deflect1");
  Of1 = MakeCallMenuItem(form, "Of1");
  Online1 = MakeCallMenuItem(form, "Online1");
  CallMe = MakeCallMenuItem(form, "CallMe");
  Away = MakeCallMenuItem(form, "Away");
  NotAvailable1 = MakeCallMenuItem(form, "NotAvailable1");
  DoNotDisturb1 = MakeCallMenuItem(form, "DoNotDisturb1");
  WireServicesAndPresence();
}

TDesktopPresence::~TDesktopPresence() {
  // Both the dispatcher connection and the timer's timeout call into this object, but they are
  // tied to the timer and the form, which can outlive it. The connection is cut first and the
  // timer stopped, so neither reaches a destroyed component.
  QObject::disconnect(afkSchedule_);
  if (TimerAFK != nullptr) TimerAFK->stop();
}

void TDesktopPresence::WireServicesAndPresence() {
  // The message's WPARAM is the address of the event record. It is read during this call and not
  // kept, and a null address is turned away by the handler itself.
  Form().SetMessageHandler(WM_XQT_SERVICE, [this](platform::WPARAM w, platform::LPARAM) -> platform::LRESULT {
    XQT_ServiceChangedHandler(reinterpret_cast<const TXQT_ServiceEvent*>(w));
    return 0;
  });
  DND1->OnClick = [this](ui::Component&) { DND1Click(); };
  CW1->OnClick = [this](ui::Component&) { CW1Click(); };
  CLIR1->OnClick = [this](ui::Component&) { CLIR1Click(); };
  CLIP1->OnClick = [this](ui::Component&) { CLIP1Click(); };
  Deflect1->OnClick = [this](ui::Component&) { Deflect1Click(); };
  // The new state is the opposite of the active call's own Muted, not of the menu item's tick.
  // With no active call the click does nothing.
  Form().Calls().Mute1->OnClick = [this](ui::Component&) {
    if (TQVO_Call* active = Form().FIND_ACTIVE_CALL()) MuteCall(active->CallGUID(), !active->Muted);
  };
  // The box is held as a replaceable function, so Deflect1Click can be run with another source of
  // answers. An empty function there counts as a cancelled box.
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
  // The picture number follows the row's place in the table: Of1 gets 0, Online1 gets 1 and
  // DoNotDisturb1 gets 5. Moving or inserting a row therefore changes the pictures of the rows
  // after it.
  int image = 0;
  for (const TItem& item : presenceItems) {
    item.Item->Caption = item.Caption;
    item.Item->ImageIndex = image++;
    // The member pointer is copied into the handler because the table is a local array that is
    // gone when the item is clicked.
    item.Item->OnClick = [this, click = item.Click](ui::Component&) { (this->*click)(); };
  }
  TimerAFK = new QTimer(&Form());
  TimerAFK->setInterval(AFKPromptMs);
  QObject::connect(TimerAFK, &QTimer::timeout, &Form(), [this] { TimerAFKTimer(); });
  TimerAFK->start();
  // A call that starts while the timer rests is seen at the prompt period: whatever added it woke the loop.
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread()))
    afkSchedule_ = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, TimerAFK, [this] {
      // This runs each time the event loop is about to wait. An exception must not leave a slot
      // that Qt calls, so it is logged here.
      try {
        ScheduleAFK(false);
      } catch (...) {
        const std::string message = base::CurrentExceptionMessage();
        Log(1, "", {"TimerAFKTimer", "EXCEPTION", message});
      }
    });
  // The log-in step asks the services' states and sets the own presence; log-off sets it too.
  Form().Login().LoginStepHooks.SetPresence = [this](const std::string& Presence) { SetPresence(Presence); };
  // The status text is dropped on purpose: getService puts only "0" there, and what counts at
  // log-in is the query it sends.
  Form().Login().LoginStepHooks.GetService = [this](const std::string& Service) {
    std::string status;
    getService(Service, gLoginUsername, status, gLoginServer, Form().Login().Secrets.Login.Value());
  };
  Form().Login().LoginStepHooks.ClearGroups = [this] { Form().ContactGroups.clear(); };
}

// Reports of the plug-in and the clicks that go through ToggleServiceLocally both end here, so
// both are ignored while logged out. A result other than 1 leaves the stored states untouched. The
// service name is compared in upper case, and a missing target is stored as an empty one.
void TDesktopPresence::XQT_ServiceChangedHandler(const TXQT_ServiceEvent* Event) {
  if (Event == nullptr) return;
  if (!Form().Login().LoggedIn) {
    Log(7, "", {"XQT_ServiceChangedHandler", "WARNING: Not logged in; message ignored"});
    return;
  }
  if (Event->Result != 1) {
    Log(7, "", {"XQT_ServiceChangedHandler", "WARNING: result=failed; message ignored"});
    return;
  }
  const std::string service = UpperAscii(Event->Service);
  ApplyServiceState(service, Event->State == 1, Event->Target != nullptr ? Event->Target : "");
  // The indicator depends on these two services alone, so reports about others need no redraw.
  if (service == "DND" || service == "CFU") UpdateCfuIndicator();
}

// Service must already be in upper case; an unknown name changes nothing. DND, CW, CLIP and CLIR
// keep the on or off state as a saved setting. CFU, CFB and CFNR keep only the target on the form
// and do not look at Active, so an empty target is what stands for no forwarding.
void TDesktopPresence::ApplyServiceState(const std::string& Service, bool Active, const std::string& Target) {
  if (Service == "DND")
    StoreSetting(Form().DndEnabled.get(), Active);
  else if (Service == "CW")
    StoreSetting(Form().CallWaitingEnabled.get(), Active);
  else if (Service == "CLIP")
    StoreSetting(Form().ClipEnabled.get(), Active);
  else if (Service == "CLIR")
    StoreSetting(Form().ClirEnabled.get(), Active);
  else if (Service == "CFU")
    Form().CfuTarget = Target;
  else if (Service == "CFB")
    Form().CfbTarget = Target;
  else if (Service == "CFNR")
    Form().CfnrTarget = Target;
}

// The button is enabled only while there is no CFU target and DND is off: a target of "1001"
// disables it, and so does DND without any target. A skin without this button, or with another
// kind of component under its name, is left alone.
void TDesktopPresence::UpdateCfuIndicator() {
  TMainWindowView* main = MainWindow();
  if (main == nullptr || main->SkinEngine() == nullptr) return;
  auto* indicator = dynamic_cast<ui::TQelFancyButton*>(main->SkinEngine()->FindComponentR("B_CFU_Indicator"));
  if (indicator == nullptr) return;
  const bool dnd = Form().DndEnabled != nullptr && Form().DndEnabled->Value();
  indicator->SetEnabled(Form().CfuTarget.empty() && !dnd);
}

// Enabled is the state before the click, and the event carries the opposite: with DND on, the
// state sent is 0 and false is stored. No library call is made; the made-up event takes the same
// way as a plug-in report, with the same checks.
void TDesktopPresence::ToggleServiceLocally(const char* Service, bool Enabled) {
  const TXQT_ServiceEvent event{1, Enabled ? 0 : 1, Service, 0, nullptr, 0};
  XQT_ServiceChangedHandler(&event);
}

void TDesktopPresence::DND1Click() {
  ToggleServiceLocally("DND", Form().DndEnabled != nullptr && Form().DndEnabled->Value());
}

void TDesktopPresence::CW1Click() {
  ToggleServiceLocally("CW", Form().CallWaitingEnabled != nullptr && Form().CallWaitingEnabled->Value());
}

void TDesktopPresence::CLIR1Click() {
  ToggleServiceLocally("CLIR", Form().ClirEnabled != nullptr && Form().ClirEnabled->Value());
}

void TDesktopPresence::CLIP1Click() {
  setService("CLIP", gLoginUsername, Form().ClipEnabled != nullptr && Form().ClipEnabled->Value() ? "1" : "0",
             gLoginServer, Form().Login().Secrets.Login.Value());
}

// Status is always "0" on return, whatever the service's real state, because the query's result is
// not read here. User, server and password are not used; the library's channel identifies the
// account.
void TDesktopPresence::getService(const std::string& Service, const std::string& /*User*/, std::string& Status,
                                      const std::string& /*Server*/, const std::string& /*Password*/) {
  Status = "0";
  try {
    if (Form().Login().VkrLibrary != nullptr)
      Form().Login().VkrLibrary->SupplementaryServiceQueryStatus(Form().Login().VkrChannel, Service);
  } catch (...) {
    LogServiceException("getService");
  }
}

// An empty value or "0" deactivates the service. Any other value activates it and is handed on as
// the argument, so "1" and a number such as "1001" take the same branch.
void TDesktopPresence::setService(const std::string& Service, const std::string& /*User*/,
                                      const std::string& Value, const std::string& /*Server*/,
                                      const std::string& /*Password*/) {
  try {
    if (Form().Login().VkrLibrary != nullptr) {
      if (!Value.empty() && Value != "0")
        Form().Login().VkrLibrary->SupplementaryServiceActivate(Form().Login().VkrChannel, Service, Value);
      else
        Form().Login().VkrLibrary->SupplementaryServiceDeActivate(Form().Login().VkrChannel, Service);
    }
  } catch (...) {
    LogServiceException("setService");
  }
  // These stand after the catch block, so the state is asked for again even when the request
  // failed or there was no library to send it to.
  Form().QueueCommand("INTERROGATE", Service, 2);
  Form().QueueCommand("INTERROGATE", Service, 6);
}

// A ringing call is deflected; only when none rings is the active call transferred. The box starts
// with the selected contact's id, and a cancelled box or an empty answer leaves the call alone.
void TDesktopPresence::Deflect1Click() {
  try {
    std::string answer;
    if (TQVO_Contact* selected = Form().SelectedContact()) answer = selected->ContactID();
    TQVO_Call* ringing = Form().FIND_DELIVERED_CALL();
    TQVO_Call* active = ringing == nullptr ? Form().FIND_ACTIVE_CALL() : nullptr;
    if (ringing == nullptr && active == nullptr) return;
    // The call is found again by its key after the box: it may have ended while the user typed.
    const std::string guid = ringing != nullptr ? ringing->CallGUID() : active->CallGUID();
    const bool deflect = ringing != nullptr;
    const bool ok =
        InputBox &&
        (deflect ? InputBox(Form().CallText(20, "DEFLECT"), Form().CallText(21, "Deflect to number"), answer)
                 : InputBox(Form().CallText(22, "TRANSFER"), Form().CallText(23, "Transfer to number"), answer));
    if (!ok || answer.empty()) return;
    // Only the first "!" splits the answer: "1001!a!b" gives the target "1001" and the extra text
    // "a!b". Without one, the whole answer is the target and the extra text is empty. The extra
    // text is used by a transfer only.
    const size_t mark = answer.find('!');
    const std::string target = answer.substr(0, mark);
    const std::string extra = mark == std::string::npos ? std::string() : answer.substr(mark + 1);
    if (Form().FIND_CALL(guid, false) == nullptr) return;
    if (deflect)
      Form().DEFLECT_CALL(guid, target);
    else
      Form().TRANSFER_CALL(guid, target, extra);
  } catch (...) {
    LogServiceException("Deflect1Click");
  }
}

// True means that the library accepted the request. The call's Muted and the menu tick are set
// before the library is asked, so a false result can come with both already changed.
bool TDesktopPresence::MuteCall(const std::string& CallGUID, bool Mute) {
  try {
    if (Form().Login().VkrLibrary == nullptr || Form().Login().VkrChannel == 0 || CallGUID.empty()) return false;
    TQVO_Call* call = Form().FIND_CALL(CallGUID, false);
    if (call == nullptr) return false;
    call->Muted = Mute;
    Form().Calls().Mute1->Checked = Mute;
    return Form().Login().VkrLibrary->RTP_MicrophoneMute(Form().Login().VkrChannel, CallGUID, Mute ? 1 : 0) != 0;
  } catch (...) {
    LogServiceException("MuteCall");
  }
  return false;
}

// The remembered id is used while its age is at most MasterIdTimeout: with 5000, an age of 5000 is
// still fresh and 5001 asks again. A negative time-out means that it is never fresh. Asking needs
// the plug-in and a registered service login; otherwise the remembered id is returned as it is.
void TDesktopPresence::GetMasterId(std::string& Id) {
  const bool fresh =
      !Form().Login().MasterId.empty() && Form().Login().MasterIdTimeout >= 0 &&
      Form().Now() - Form().Login().MasterIdTick <= static_cast<uint32_t>(Form().Login().MasterIdTimeout);
  if (!fresh && Form().Login().XqtLibrary != nullptr && Form().Login().ServiceLoginState == Form().LOGIN_REGISTERED) {
    try {
      // The tick is noted before the request because a changed tick is the only sign of an answer.
      // Read afterwards, an answer served within the call would look like the old one and the wait
      // would run to its limit.
      const uint32_t remembered = Form().Login().MasterIdTick;
      Log(7, "", {"XQT_MasterID", "in"});
      Form().Login().XqtLibrary->Refresh("masterID");
      Log(7, "", {"XQT_MasterID", "waiting"});
      std::optional<ui::WaitCursor> hourGlass;
      // The wait cursor needs a GUI application. Being held in an optional, it is also taken down
      // when an exception leaves the block.
      if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) hourGlass.emplace();
      // The answer comes as a message sent from the plug-in's thread: during the first MasterIdQuietMs nothing
      // is served, so it is seen only once the wait serves messages.
      QElapsedTimer waited;
      waited.start();
      while (Form().Login().MasterIdTick == remembered && static_cast<uint64_t>(waited.elapsed()) < MasterIdWaitMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(MasterIdStepMs));
        // Serving messages can run other handlers of the program, so callers must expect form
        // state to have changed when this method returns.
        if (static_cast<uint64_t>(waited.elapsed()) > MasterIdQuietMs) {
          // The message loop once: the program's window messages (the sends of plug-in threads among them), then
          // Qt's events.
          platform::PumpFor(std::chrono::milliseconds(0));
          QCoreApplication::processEvents();
        }
      }
      hourGlass.reset();
      Log(7, "", {"XQT_MasterID", "out"});
    } catch (...) {
      LogServiceException("XQT_MasterID");
    }
  }
  // Read only after the wait, so a new answer is included. After a time-out or an exception this
  // is the last known id, which may be empty.
  Id = Form().Login().MasterId;
}

}  // namespace app
