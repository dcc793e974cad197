// The desktop form's log-out step and the log-off command, which runs under the watchdog: each step has its own
// guard, so a failing step never stops the next one, and a step that hangs ends the process after the watchdog's
// period. Also the two ways into the login dialog: for a new user and for an automatic relogin.
#include <exception>
#include <memory>
#include <string>

#include "app/binding/CallbackGate.h"
#include "app/desktop/DesktopTexts.h"
#include "app/forms/AccountForm.h"
#include "app/forms/ChatForm.h"
#include "app/forms/DesktopForm.h"
#include "app/forms/SelfDestructThread.h"
#include "base/Exceptions.h"
#include "base/log/LogManager.h"
#include "ui/core/Application.h"

namespace app {

namespace {

// Runs one step of the log-off; an exception is logged with the step's label and the next step goes on.
void LogOffStep(const char* Label, const std::function<void()>& Body) {
  try {
    Body();
  } catch (const std::exception& e) {
    Log(1, "", {"MenuLogOff", "EXCEPTION", Label, base::ExceptionClassName(e), base::ExceptionMessage(e)});
  } catch (...) {
    Log(1, "", {"MenuLogOff", "EXCEPTION", Label, "", "unknown error"});
  }
}

void FlushProgramLog() {
  if (auto manager = base::LogManager()) manager->Flush();
}

}  // namespace

void TQVO_MainDesktopForm::OnLogout() {
  // 1.
  Log(7, "", {"OnLogout", "OnLogout IN"});
  LoggedIn = false;
  if (LoginStepHooks.SetPresence) LoginStepHooks.SetPresence("inactive;offline");
  // 2.
  Log(7, "", {"OnLogout", "Closing chat forms", std::to_string(ChatForms.size())});
  while (!ChatForms.empty()) {
    TQVO_ChatForm* chat = ChatForms.back();
    chat->KeepHistory();  // what was said is kept, as closing the window keeps it
    delete chat;          // a chat window leaves the list as it goes
  }
  // 3.
  Log(7, "", {"OnLogout", "Hanging up active calls"});
  for (int i = QVO_PageControl ? QVO_PageControl->PageCount() - 1 : -1; i >= 0; --i) {
    if (QVO_PageControl == nullptr || i >= QVO_PageControl->PageCount()) continue;
    if (TQVO_Call* call = CallOfTab(i)) RELEASE_CALL(call->CallGUID(), "");
  }
  if (LoginStepHooks.StopRinging) LoginStepHooks.StopRinging();
  // 4.
  Log(7, "", {"OnLogout", "Releasing internal memory structures"});
  WorkQueue.Clear();
  for (std::string* global : {&gLoginUsername, &gLoginPassword, &gLoginServer, &gSipUsername, &gSipPassword,
                              &gSipServer, &gImUsername, &gImPassword, &gImServer})
    global->clear();
  MasterId.clear();
  ServiceValues.Clear();
  ServicePrefixes.Clear();
  if (LoginStepHooks.ClearInfoLine) LoginStepHooks.ClearInfoLine();
  AutoAnswerRingLimit = 15;
  AutoAnswerRingCount = 0;
  // 5.
  EnableLoginMenus(false);
  CallMenu(0);
  Llogin->SetCaption("Click here to log in");
  if (LoginStepHooks.ResetMainWindow) LoginStepHooks.ResetMainWindow();
  // 6.
  ClearContacts();
  OwnContact = std::make_unique<TQVO_Contact>();
  OwnContact->IsMyProfile = true;
  RefreshLineSlots();
  // 7.
  Log(7, "", {"OnLogout", "Releasing ZRX library"});
  if (LoginStepHooks.ReleaseFileTransfer) LoginStepHooks.ReleaseFileTransfer();
  // 8.
  if (QVO_StatusBar) QVO_StatusBar->SetCaption(CallText(4, "NOT REGISTERED"));
  Llogin->SetVisible(true);
  Log(7, "", {"OnLogout", "OnLogout OUT"});
}

void TQVO_MainDesktopForm::UnregisterIm() {
  ImLoginState = LOGIN_IDLE;
  // -1, not 0: 0 is a valid registration id, and a stale one could match another registration's events.
  ImRegistrationId = -1;
  // A library of its own has a channel table of its own: its channel may carry the main channel's number.
  if (ImChannel != VkrChannel || ImLibrary != VkrLibrary.get()) {
    ImLibrary->SIP_UnRegister(ImChannel);
    ImLibrary->AccountUnRegister(ImChannel);
  }
}

void TQVO_MainDesktopForm::ReleaseIm(const char* Operation, uint32_t WaitMs) {
  if (ImLibrary != VkrLibrary.get()) {
    Log(7, "", {Operation, "Releasing VKR IM Library", "in"});
    if (ImChannel != 0) {
      // The library's threads may be waiting in a send to this thread: they are served meanwhile.
      ServeSentMessagesFor(std::chrono::milliseconds(WaitMs));
      ImLibrary->DeAllocateChannel(ImChannel);
      ImChannel = 0;
    }
    ImLibrary->Unload();
    FreeImLibrary();
    Log(7, "", {Operation, "Releasing VKR IM Library", "out"});
  } else {
    ImLibrary = nullptr;
    ImChannel = 0;
  }
}

void TQVO_MainDesktopForm::QVO_MenuLogOffClick() {
  // 1, 2.
  Log(7, "", {"MenuLogOff", "IN"});
  auto watchdog = std::make_unique<tSelfDestructThread>(SelfDestructMs, SelfDestructGraceMs,
                                                        FlushLog ? FlushLog : std::function<void()>(&FlushProgramLog));
  // 3.
  LogOffStep("QVO_OnLogout", [this] {
    if (!VkrLibrary && !ImLibrary) return;
    Log(7, "", {"MenuLogOff", "Preparing for logout"});
    OnLogout();
  });
  // 4.
  LogOffStep("Unregister IM", [this] {
    if (!ImLibrary || ImChannel == 0) return;
    Log(7, "", {"MenuLogOff", "Unregistering VKR IM Library"});
    UnregisterIm();
  });
  // 5.
  LogOffStep("Unregister SIP", [this] {
    if (!VkrLibrary || VkrChannel == 0) return;
    Log(7, "", {"MenuLogOff", "Unregistering VKR Library"});
    VkrLoginState = LOGIN_IDLE;
    SipRegistrationId = -1;
    ImRegistrationId = -1;
    VkrLibrary->SIP_UnRegister(VkrChannel);
    VkrLibrary->AccountUnRegister(VkrChannel);
  });
  // 6.
  LogOffStep("Free IM", [this] {
    if (ImLibrary) ReleaseIm("MenuLogOff", ImReleaseWaitMs);
  });
  // 7.
  LogOffStep("Free SIP", [this] {
    if (!VkrLibrary) return;
    Log(7, "", {"MenuLogOff", "Releasing VKR Library"});
    if (VkrChannel != 0) {
      ServeSentMessagesFor(std::chrono::milliseconds(VkrReleaseWaitMs));
      VkrLibrary->DeAllocateChannel(VkrChannel);
      VkrChannel = 0;
    }
    VkrLibrary->Unload();
    FreeVkrLibrary();
  });
  // 8.
  auto freePlugin = [](const char* Name, bool Bound, const std::function<void()>& Free) {
    if (!Bound) return;
    const std::string text = std::string("Releasing ") + Name + " Library";
    Log(7, "", {"MenuLogOff", text, "in"});
    Free();
    Log(7, "", {"MenuLogOff", text, "out"});
  };
  LogOffStep("Free XQT", [&] { freePlugin("XQT", XqtLibrary != nullptr, [this] { XqtLibrary.reset(); }); });
  LogOffStep("Free WBQ", [&] { freePlugin("WBQ", WbqLibrary != nullptr, [this] { FreeWbqLibrary(); }); });
  LogOffStep("Free YMT", [&] { freePlugin("YMT", YmtLibrary != nullptr, [this] { YmtLibrary.reset(); }); });
  // 9, 10.
  watchdog.reset();
  Log(7, "", {"MenuLogOff", "OUT"});
}

namespace {

// Shows the login dialog of the creation point modally, prepared as asked; nothing without one.
void ShowLoginDialog(const std::function<std::unique_ptr<ui::Form>(ui::Component*)>& Create, int AutoLoginTick,
                     bool ForceLogin, const std::string* Password) {
  if (!Create) return;
  std::unique_ptr<ui::Form> dialog = Create(ui::Application::MainForm());
  if (!dialog) return;
  if (auto* account = dynamic_cast<TQVO_AccountForm*>(dialog.get())) {
    account->AutoLoginTick = AutoLoginTick;
    account->ForceLogin = ForceLogin;
    if (Password) account->PasswordText = *Password;
  }
  dialog->ShowModal();
}

}  // namespace

void TQVO_MainDesktopForm::QVO_MenuLoginAsNewUserClick() { ShowLoginDialog(CreateLoginDialog, 0, false, nullptr); }

void TQVO_MainDesktopForm::QVO_InternalRelogin() {
  if (RelogInProgress) return;
  RelogInProgress = true;
  struct TClear {
    bool& flag;
    ~TClear() { flag = false; }
  } clear{RelogInProgress};
  ShowLoginDialog(CreateLoginDialog, 1, true, &gLoginPassword);
}

}  // namespace app
