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
#include "app/forms/LibraryReleases.h"
#include "app/forms/DesktopForm.h"
#include "app/forms/MainWindow.h"
#include "app/forms/SelfDestructThread.h"
#include "base/Exceptions.h"
#include "base/log/LogManager.h"
#include "ui/core/Application.h"
#include "ui/forms/SkinEngine.h"
#include "ui/listbox/FancyListBox.h"
#include "ui/pages/FancyPageControl.h"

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

// The main window's skin component of that name and kind; nullptr without one.
template <class T>
T* LogOutSkinPart(const char* Name) {
  if (MainWindow == nullptr || MainWindow->SkinEngine() == nullptr) return nullptr;
  return dynamic_cast<T*>(MainWindow->SkinEngine()->FindComponentR(Name));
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
  KZT_Ring(0, 0);
  // 4.
  Log(7, "", {"OnLogout", "Releasing internal memory structures"});
  Duties().WorkQueue.Clear();
  for (std::string* global : {&gLoginUsername, &gLoginPassword, &gLoginServer, &gSipUsername, &gSipPassword,
                              &gSipServer, &gImUsername, &gImPassword, &gImServer})
    global->clear();
  MasterId.clear();
  ServiceValues.Clear();
  ServicePrefixes.Clear();
  Duties().InfoText.clear();  // the information line is written afresh on the next tick
  AutoAnswerRingLimit = 15;
  AutoAnswerRingCount = 0;
  // 5.
  EnableLoginMenus(false);
  CallMenu(0);
  Llogin->SetCaption("Click here to log in");
  if (auto* pages = LogOutSkinPart<ui::TQelFancyPageControl>("QVO_MainPageControl")) pages->SetActivePageIndex(0);
  // 6.
  ClearContacts();
  OwnContact = std::make_unique<TQVO_Contact>();
  OwnContact->IsMyProfile = true;
  if (auto* calls = LogOutSkinPart<ui::TQelFancyListBox>("ListBoxCalls")) calls->Items().Clear();
  RefreshLineSlots();
  // 7.
  Log(7, "", {"OnLogout", "Releasing ZRX library"});
  if (LoginStepHooks.ReleaseFileTransfer) LoginStepHooks.ReleaseFileTransfer();
  // 8.
  RegistrationPanelText = CallText(4, "NOT REGISTERED");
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

void TQVO_MainDesktopForm::ReleaseIm(const char* Operation, uint32_t WaitMs, std::function<void()> Then) {
  if (ImLibrary == VkrLibrary.get()) {
    ImLibrary = nullptr;
    ImChannel = 0;
    if (Then) Then();
    return;
  }
  Log(7, "", {Operation, "Releasing VKR IM Library", "in"});
  const TVKR_ChannelHandle channel = ImChannel;
  std::unique_ptr<TVKR_Library> library = TakeImLibrary();
  const std::string operation = Operation;
  QueueLibraryRelease(std::move(library), channel, WaitMs, Operation, "Free IM",
                      [operation, Then = std::move(Then)] {
                        Log(7, "", {operation, "Releasing VKR IM Library", "out"});
                        if (Then) Then();
                      });
}

void TQVO_MainDesktopForm::QueueLibraryRelease(std::unique_ptr<TVKR_Library> Library, TVKR_ChannelHandle Channel,
                                               uint32_t PauseMs, const char* Operation, const char* Label,
                                               std::function<void()> Then) {
  TLibraryReleases::TRelease release;
  release.Library = std::move(Library);
  release.Channel = Channel;
  release.PauseMs = PauseMs;
  release.Failed = [operation = std::string(Operation), label = std::string(Label)](const std::exception_ptr& Error) {
    try {
      std::rethrow_exception(Error);
    } catch (const std::exception& e) {
      Log(1, "", {operation, "EXCEPTION", label, base::ExceptionClassName(e), base::ExceptionMessage(e)});
    } catch (...) {
      Log(1, "", {operation, "EXCEPTION", label, "", "unknown error"});
    }
  };
  release.Done = std::move(Then);
  libraryReleases_->Queue(std::move(release));
}

bool TQVO_MainDesktopForm::LogOffRunning() const { return logOff_ != nullptr; }

void TQVO_MainDesktopForm::AfterLogOff(std::function<void()> Then) {
  if (!logOff_) {
    Then();
    return;
  }
  logOff_->Then.push_back(std::move(Then));
}

void TQVO_MainDesktopForm::QVO_MenuLogOffClick() {
  // A log-off under way covers this request too: its steps are already taken or queued.
  if (logOff_) {
    Log(7, "", {"MenuLogOff", "running"});
    return;
  }
  // 1, 2.
  Log(7, "", {"MenuLogOff", "IN"});
  logOff_ = std::make_unique<TLogOff>();
  logOff_->Watchdog = std::make_unique<tSelfDestructThread>(
      SelfDestructMs, SelfDestructGraceMs, FlushLog ? FlushLog : std::function<void()>(&FlushProgramLog));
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
  // 6, 7. Each library leaves the form now and goes in its turn, after its pause, without the GUI thread waiting
  // (TLibraryReleases); what follows runs once both have gone.
  LogOffStep("Free IM", [this] {
    if (ImLibrary) ReleaseIm("MenuLogOff", ImReleaseWaitMs, nullptr);
  });
  LogOffStep("Free SIP", [this] {
    if (!VkrLibrary) return;
    Log(7, "", {"MenuLogOff", "Releasing VKR Library"});
    const TVKR_ChannelHandle channel = VkrChannel;
    QueueLibraryRelease(TakeVkrLibrary(), channel, VkrReleaseWaitMs, "MenuLogOff", "Free SIP", nullptr);
  });
  TLibraryReleases::TRelease rest;
  rest.Done = [this] { FinishLogOff(); };
  libraryReleases_->Queue(std::move(rest));
}

void TQVO_MainDesktopForm::FinishLogOff() {
  // 8.
  auto freePlugin = [](const char* Name, bool Bound, const std::function<void()>& Free) {
    if (!Bound) return;
    const std::string text = std::string("Releasing ") + Name + " Library";
    Log(7, "", {"MenuLogOff", text, "in"});
    Free();
    Log(7, "", {"MenuLogOff", text, "out"});
  };
  LogOffStep("Free XQT", [&] { freePlugin("XQT", XqtLibrary != nullptr, [this] { XqtLibrary.reset(); }); });
  LogOffStep("Free WBQ", [&] {
    freePlugin("WBQ", WbqLibrary != nullptr, [this] { FreeWbqLibrary(); });
    directoryPreload_.reset();  // opened for a log-in step that did not come
  });
  LogOffStep("Free YMT", [&] { freePlugin("YMT", YmtLibrary != nullptr, [this] { YmtLibrary.reset(); }); });
  // 9, 10.
  const std::unique_ptr<TLogOff> done = std::move(logOff_);
  done->Watchdog.reset();
  Log(7, "", {"MenuLogOff", "OUT"});
  for (const auto& then : done->Then) LogOffStep("After", then);
}

int TQVO_MainDesktopForm::AddEndCheck() {
  return ui::Application::AddTerminateCheck([this] { return EndAfterLogOff(); });
}

bool TQVO_MainDesktopForm::EndAfterLogOff() {
  if (destroyed_) return true;
  const bool needed = logOff_ || !libraryReleases_->Idle() || VkrLibrary || ImLibrary || XqtLibrary || WbqLibrary ||
                      YmtLibrary;
  // Nothing left that a tear-down would have to wait for: the program ends with its libraries gone.
  endsReleased_ = !needed;
  if (!needed) return true;
  if (!logOff_) QVO_MenuLogOffClick();
  // It finished at once; releases it left behind run in the tear-down, with its grace time.
  endsReleased_ = !logOff_ && libraryReleases_->Idle();
  if (!logOff_) return true;
  // The program ends once the libraries have gone: the window's loop runs on meanwhile.
  logOff_->Then.push_back([] { ui::Application::Terminate(); });
  return false;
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
