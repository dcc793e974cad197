#include "app/startup/Startup.h"

#include <csignal>
#include <cstdio>
#include <utility>

#include "app/binding/LibraryLoader.h"
#include "app/dialogs/AboutForm.h"
#include "app/dialogs/BandwidthForm.h"
#include "app/forms/AccountForm.h"
#include "app/forms/DesktopForm.h"
#include "app/forms/LinesWindow.h"
#include "app/forms/MainWindow.h"
#include "app/globals/Globals.h"
#include "app/process/ProcessUnits.h"
#include "app/process/StartupProbe.h"
#include "app/startup/EndSignals.h"
#include "app/startup/FormHosts.h"
#include "base/instance/QelFirst.h"
#include "base/log/LogManager.h"
#include "base/props/ZnbConst.h"
#include "base/settings/RegSettings.h"
#include "base/sys/SysPaths.h"
#include "base/translate/Language.h"
#include "framework/net/BlockSock.h"
#include "platform/DataProtection.h"
#include "platform/Process.h"
#include "ui/core/Application.h"
#include "ui/forms/SkinEngine.h"
#include "ui/graphics/QelBitmap.h"
#include "ui/skin/SkinFileManager.h"

namespace app {

void InitBaseCore() {
  // Fixes the program's path and folder and the main thread (this one) before anything else asks for them.
  platform::ProgramFolder();
  base::ProgramFolderWithSlash();
  base::MainThreadId();
  base::RegistryBasePath();
}

void InitInstanceGuard() { base::InstanceGuardStartup(); }

void InitRegistryBasePath() { base::SetRegistryBasePath("\\Software\\" + base::ProgramBaseName()); }

void InitTempFilesAndDebugHook() {
  // Temporary files the program registers are deleted on the way out (RunProgram); until the log manager
  // starts, log lines go to the debug output, which is the hook's initial handler.
}

void InitSockets(const std::string& commandLineText) {
  // A peer that closes a connection must not end the program through SIGPIPE: a write then fails with EPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  framework::SocketUnitStartup(commandLineText);
}

void InitTranslation(const std::vector<std::string>& commandLine) {
  const std::vector<std::string> args(commandLine.size() > 1 ? commandLine.begin() + 1 : commandLine.end(),
                                      commandLine.end());
  base::translate::LngInitialize(args);
}

void InitBitmapCacheAndLogFolder() {
  ui::CreateBMPCache();
  base::LogManagerStartup();
}

void InitSkinEngineUnit() {
  // Every skinned form loads the program's one package through the one skin-file manager.
  ui::CreateSkinFileManager();
  ui::SkinEnginePackagePath();
  // The skinned forms' code below them finds them from here on.
  ConnectFormsBelow();
}

void InitFrameworkBaseClasses() {}

void InitObjectStatistics() { InitObjInfoList(); }

void InitOsInformation() { InitOsVersionRecord(); }

void InitAuthorizeSubscriptionForms() { InitAuthSubscrForms(); }

void InitCodecAndBindingUnits() {
  // Libraries bound at run time are looked for in the program folder only.
  ProgramLibraryLoader();
}

void InitDesktopFormUnit() {
  TQVO_MainDesktopForm::DefaultLoginDialog = [](ui::Component* owner) -> std::unique_ptr<ui::Form> {
    return std::make_unique<TQVO_AccountForm>(owner, DesktopForm);
  };
  TDesktopDuties::DefaultAboutDialog = [](ui::Component* owner) -> std::unique_ptr<ui::Form> {
    return std::make_unique<TQVO_AboutForm>(owner);
  };
  TDesktopDuties::DefaultBandwidthDialog = [](ui::Component* owner) -> std::unique_ptr<ui::Form> {
    return std::make_unique<TQVO_BandwidthForm>(owner);
  };
}

void CreateForms(const std::vector<std::string>& commandLine) {
  ConnectFormsBelow();
  MainWindow = new TQVO_Form_Main(nullptr, commandLine);
  // The first form is the main form: closing it ends the message loop.
  ui::Application::SetMainForm(MainWindow);
  TQVO_MainDesktopForm::CommandLine = commandLine;
  // The desktop form is made while the main window has none: what the making sets off there leaves it out.
  ReplaceDesktopForm(new TQVO_MainDesktopForm(nullptr));
  // The desktop form's handset display draws on the main window's handset.
  DesktopForm->Duties().Handset = [] { return MainWindow ? MainWindow->UsbPhone.get() : nullptr; };
  LinesWindow = new TQVO_LinesForm(nullptr, MainWindow);
  MainWindow->SetLinesWindow(LinesWindow);
  MainWindow->ShowAsCommanded();
}

void ReplaceDesktopForm(TQVO_MainDesktopForm* Form) {
  if (Form == DesktopForm) return;  // already in place: it must not be freed
  // The old form leaves the main window before it goes: what its destruction sets off (call tabs leaving the main
  // window's pages run the page change) must not reach a form half taken down.
  if (MainWindow != nullptr) MainWindow->SetDesktop(nullptr);
  delete std::exchange(DesktopForm, nullptr);
  DesktopForm = Form;
  if (MainWindow != nullptr) MainWindow->SetDesktop(Form);
}

void DestroyForms() {
  if (MainWindow != nullptr) MainWindow->SetLinesWindow(nullptr);
  delete LinesWindow;
  LinesWindow = nullptr;
  ReplaceDesktopForm(nullptr);
  delete MainWindow;
  MainWindow = nullptr;
}

int RunProgram(int argc, char** argv) {
  // Before any secret is read: the user's passwords lie in the process's memory while it runs.
  if (!platform::KeepProcessMemoryPrivate()) std::perror("the process's memory stays readable to other processes");
  const std::vector<std::string> commandLine = platform::SplitCommandLine(platform::CommandLineText());
  InitBaseCore();
  InitInstanceGuard();
  ui::Application application(argc, argv);
  // The loop ends when the main form closes (Application::MainForm), not when the last window happens to go.
  application.setQuitOnLastWindowClosed(false);
  // Asked first whenever the program is asked to end, and never in the way: from then on the program takes no
  // later start's command line; such a start waits for this process to end and starts afresh.
  ui::Application::AddTerminateCheck([] {
    base::InstanceEnding();
    return true;
  });
  InstallEndSignals();
  InitRegistryBasePath();
  InitTempFilesAndDebugHook();
  InitSockets(platform::CommandLineText());
  InitTranslation(commandLine);
  InitBitmapCacheAndLogFolder();
  InitSkinEngineUnit();
  InitFrameworkBaseClasses();
  InitObjectStatistics();
  InitOsInformation();
  InitAuthorizeSubscriptionForms();
  InitCodecAndBindingUnits();
  InitSoundUnit();
  InitDesktopFormUnit();

  CreateForms(commandLine);
  StartStallProbe();
  // An end asked for while the forms were made (the end signal during the error box of a start without its skin)
  // is not forgotten: the loop would otherwise start afresh and run on.
  const int code = ui::Application::Ending() ? 0 : application.exec();
  base::InstanceEnding();  // also when the loop ended some other way
  DestroyForms();
  ui::FreeSkinFileManager();
  ui::FreeBMPCache();  // reports the pictures still locked
  base::DeleteTempFiles();
  base::LogManagerShutdown();
  // A start waiting for this program to end goes on now: what is left of the process's exit holds nothing it needs.
  base::InstanceGuardShutdown();
  return code;
}

}  // namespace app
