// The log-off command, which runs under the watchdog: each step has its own guard, so a failing step never stops
// the next one, and a step that hangs ends the process after the watchdog's period. Also what the log-out step
// clears of the log-in, and the automatic relogin.
#include <chrono>
#include <exception>
#include <memory>
#include <string>

#include "app/binding/CallbackGate.h"
#include "app/desktop/DesktopTexts.h"
#include "app/login/DesktopLogin.h"
#include "base/Exceptions.h"
#include "base/log/LogManager.h"
#include "ui/core/Application.h"
#include "ui/standard/Panel.h"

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

void TDesktopLogin::ForgetAccount() {
  for (std::string* global : {&gLoginUsername, &gLoginServer, &gSipUsername, &gSipServer, &gImUsername, &gImServer})
    global->clear();
  Secrets.Clear();
  MasterId.clear();
  ServiceValues.Clear();
  ServicePrefixes.Clear();
}

void TDesktopLogin::ShowLoggedOut() {
  EnableLoginMenus(false);
  host_.LoginCallMenu(0);
  Llogin->SetCaption("Click here to log in");
}

void TDesktopLogin::UnregisterIm() {
  ImLoginState = LOGIN_IDLE;
  // -1, not 0: 0 is a valid registration id, and a stale one could match another registration's events.
  ImRegistrationId = -1;
  // A library of its own has a channel table of its own: its channel may carry the main channel's number.
  if (ImChannel != VkrChannel || ImLibrary != VkrLibrary.get()) {
    ImLibrary->SIP_UnRegister(ImChannel);
    ImLibrary->AccountUnRegister(ImChannel);
  }
}

void TDesktopLogin::ReleaseIm(const char* Operation, uint32_t WaitMs, std::function<void()> Then) {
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

void TDesktopLogin::QueueLibraryRelease(std::unique_ptr<TVKR_Library> Library, TVKR_ChannelHandle Channel,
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

void TDesktopLogin::AfterLogOff(std::function<void()> Then) {
  if (!logOff_) {
    Then();
    return;
  }
  logOff_->Then.push_back(std::move(Then));
}

void TDesktopLogin::QVO_MenuLogOffClick() {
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
  // The accounts' passwords go with every log-off, also one whose log-out step does not run (no library loaded).
  Secrets.Clear();
  // 3.
  LogOffStep("QVO_OnLogout", [this] {
    if (!VkrLibrary && !ImLibrary) return;
    Log(7, "", {"MenuLogOff", "Preparing for logout"});
    host_.LoginOnLogout();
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

void TDesktopLogin::FinishLogOff() {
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

bool TDesktopLogin::EndAfterLogOff() {
  if (destroyed_) return true;
  const bool needed = logOff_ || !libraryReleases_->Idle() || VkrLibrary || ImLibrary || XqtLibrary || WbqLibrary ||
                      YmtLibrary;
  // Nothing left that a tear-down would have to wait for: the program ends with its libraries gone.
  endsReleased_ = !needed;
  if (!needed) return true;
  if (!logOff_) host_.LoginLogOffClick();
  // It finished at once; releases it left behind run in the tear-down, with its grace time.
  endsReleased_ = !logOff_ && libraryReleases_->Idle();
  if (!logOff_) return true;
  // The program ends once the libraries have gone: the window's loop runs on meanwhile.
  logOff_->Then.push_back([] { ui::Application::Terminate(); });
  return false;
}

void TDesktopLogin::LogOffForDestroy() {
  destroyed_ = true;
  if (endCheck_ != 0) ui::Application::RemoveTerminateCheck(endCheck_);
  endCheck_ = 0;
  host_.LoginLogOffClick();
  // The event loop may have ended: the log-off's pauses and releases run to their end here.
  libraryReleases_->Finish();
  // The grace for the threads of what this log-off freed; none when the end waited for its log-off in the loop.
  if (!endsReleased_) ServeSentMessagesFor(std::chrono::milliseconds(LogOffWaitMs));
}

void TDesktopLogin::QVO_InternalRelogin() {
  if (RelogInProgress) return;
  RelogInProgress = true;
  struct TClear {
    bool& flag;
    ~TClear() { flag = false; }
  } clear{RelogInProgress};
  host_.OpenLoginDialog(1, true, &Secrets.Login.Value());
}

void TDesktopLogin::ReloginAfterResume() {
  Secrets.Login.Set(LoginPasswordCopy.Value());
  QVO_InternalRelogin();
}

}  // namespace app
