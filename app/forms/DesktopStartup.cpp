// The desktop form's start-up timer: on its first tick the form is put in the logged-out state, the terminal
// plug-ins are loaded and, with nobody logged in, the login dialog asks for an account.
#include <QTimer>
#include <filesystem>

#include "app/callbacks/LibraryCallbacks.h"
#include "app/callbacks/TerminalEvents.h"
#include "app/desktop/DesktopTexts.h"
#include "app/forms/DesktopForm.h"
#include "base/Exceptions.h"
#include "base/instance/QelFirst.h"
#include "base/plugin/PluginHostRecord.h"
#include "ui/core/Application.h"

namespace app {

void TQVO_MainDesktopForm::QVO_StartupTimerHandler() {
  if (startupBusy_) return;
  startupBusy_ = true;
  struct TClearBusy {
    bool& busy;
    ~TClearBusy() { busy = false; }
  } clearBusy{startupBusy_};
  if (!firstStartupTick_) return;
  firstStartupTick_ = false;
  // Later ticks would find nothing to do: the timer goes off with the first.
  if (QVO_StartupTimer) QVO_StartupTimer->stop();
  EnableUrlCheckTimer();
  ShowStartupProblems();
  OnLogout();
  LoadTerminalPlugins();
  if (SetupLoggedIn()) return;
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

void TQVO_MainDesktopForm::ShowStartupProblems() {
  std::string text = LogDamagedFiles();
  if (const std::string guard = base::InstanceGuardProblem(); !guard.empty()) {
    Log(1, "", {"TIMER_INIT", "WARNING", "no instance block", guard});
    text += std::string(text.empty() ? "" : "\n\n") +
            "Another start of the program will not be noticed and will run as a second program: " + guard;
  }
  if (!text.empty() && ShowMessageBox) ShowMessageBox(text);
}

void TQVO_MainDesktopForm::LoadTerminalPlugins() {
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
        Terminals.Add(binding.get());
        ownedTerminals_.push_back(std::move(binding));
      } else {
        binding.reset();
      }
    } catch (const std::exception& e) {
      if (binding) Terminals.Remove(binding.get());
      binding.reset();
      info += "\tEXCEPTION\t" + base::ExceptionMessage(e);
    }
    Log(7, "", {"TIMER_INIT", "KZT", info});
  }
}

}  // namespace app
