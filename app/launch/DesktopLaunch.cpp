// The desktop's start (DesktopLaunch.h): on the start-up timer's first tick the desktop is put in the logged-out
// state, the terminal plug-ins are loaded and, with nobody logged in, the login dialog asks for an account.
#include "app/launch/DesktopLaunch.h"

#include <QTimer>
#include <filesystem>

#include "app/binding/LibraryLoader.h"
#include "app/binding/PluginLibraries.h"
#include "app/callbacks/LibraryCallbacks.h"
#include "app/callbacks/TerminalEvents.h"
#include "app/callbacks/TerminalList.h"
#include "app/desktop/DesktopTexts.h"
#include "base/Exceptions.h"
#include "base/instance/QelFirst.h"
#include "base/plugin/PluginHostRecord.h"
#include "ui/core/Application.h"
#include "ui/core/Form.h"

namespace app {

TDesktopLaunch::TDesktopLaunch(const TDesktopContext& Context, TDesktopLaunchHost& Host, TTerminalList& Terminals,
                               ui::Form& Owner)
    : TDesktopComponent(Context), host_(Host), terminals_(Terminals) {
  QVO_StartupTimer = new QTimer(&Owner);
  QVO_StartupTimer->setInterval(100);
  QObject::connect(QVO_StartupTimer, &QTimer::timeout, &Owner, [this] { QVO_StartupTimerHandler(); });
}

TDesktopLaunch::~TDesktopLaunch() = default;

void TDesktopLaunch::QVO_StartupTimerHandler() {
  if (busy_) return;
  busy_ = true;
  struct TClearBusy {
    bool& busy;
    ~TClearBusy() { busy = false; }
  } clearBusy{busy_};
  if (!firstTick_) return;
  firstTick_ = false;
  // Later ticks would find nothing to do: the timer goes off with the first.
  if (QVO_StartupTimer) QVO_StartupTimer->stop();
  host_.StartUrlCheck();
  ShowStartupProblems();
  host_.EnterLoggedOut();
  LoadTerminalPlugins();
  if (host_.AccountLoggedIn()) return;
  if (!CreateLoginDialog) {
    Log(7, "", {"TIMER_INIT", "LOGIN", "no login dialog"});
    return;
  }
  std::unique_ptr<ui::Form> dialog = CreateLoginDialog(ui::Application::MainForm());
  Log(7, "", {"TIMER_INIT", "LOGIN", "shown"});
  const ui::TModalResult result = dialog ? dialog->ShowModal() : ui::mrCancel;
  dialog.reset();
  if (result != ui::mrOk) {
    Log(7, "", {"TIMER_INIT", "LOGIN", "cancelled"});
    ui::Application::Terminate();
  }
}

void TDesktopLaunch::ShowStartupProblems() {
  std::string text = LogDamagedFiles();
  if (const std::string guard = base::InstanceGuardProblem(); !guard.empty()) {
    Log(1, "", {"TIMER_INIT", "WARNING", "no instance block", guard});
    text += std::string(text.empty() ? "" : "\n\n") +
            "Another start of the program will not be noticed and will run as a second program: " + guard;
  }
  if (!text.empty()) host_.ShowStartMessage(text);
}

void TDesktopLaunch::LoadTerminalPlugins() {
  if (!pluginLoader_) pluginLoader_ = std::make_unique<TFolderLibraryLoader>(PluginFolder);
  // By name, so that every start loads them in one order.
  for (const std::string& path : FindPluginFiles(PluginFolder, "KZT_")) {
    std::string info = std::filesystem::path(path).filename().string();
    std::unique_ptr<TQVO_KZT_Library> binding;
    try {
      binding = std::make_unique<TQVO_KZT_Library>(path, *pluginLoader_);
      const int32_t version = binding->GetLibraryVersion();
      if (version >= 1 && binding->InitializeTerminal(&TKZT_EventCallback) == PLUGIN_RESULT_OK) {
        binding->SetLoggingHandler(&KztLogCallback);
        std::string description;
        binding->GetLibraryDescription(description);
        info += "\tNAME=" + description + "\tVER=" + std::to_string(version) + "\tKZT";
        terminals_.Add(binding.get());
        ownedTerminals_.push_back(std::move(binding));
      } else {
        binding.reset();
      }
    } catch (const std::exception& e) {
      if (binding) terminals_.Remove(binding.get());
      binding.reset();
      info += "\tEXCEPTION\t" + base::ExceptionMessage(e);
    }
    Log(7, "", {"TIMER_INIT", "KZT", info});
  }
}

void TDesktopLaunch::FreeTerminals() {
  // The list is emptied under its lock; the bindings are finalised and freed after it is released, last first: a
  // plug-in's finalise may wait for its own thread, which may be searching the list just then.
  for (TQVO_KZT_Library* binding : terminals_.Items()) terminals_.Remove(binding);
  while (!ownedTerminals_.empty()) {
    std::unique_ptr<TQVO_KZT_Library> binding = std::move(ownedTerminals_.back());
    ownedTerminals_.pop_back();
    try {
      binding->Unload();
    } catch (const std::exception& e) {
      Log(1, "", {"FORM_DESTROY", "EXCEPTION", "KZT_LibFree", "TQVO_KZT_Library", base::ExceptionMessage(e)});
    } catch (...) {
      Log(1, "", {"FORM_DESTROY", "EXCEPTION", "KZT_LibFree", "TQVO_KZT_Library", "unknown error"});
    }
  }
}

}  // namespace app
