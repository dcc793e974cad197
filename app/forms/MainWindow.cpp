#include "app/forms/MainWindow.h"

#include <QShowEvent>

#include "app/startup/Globals.h"
#include "app/startup/StartupProbe.h"
#include "base/Exceptions.h"
#include "base/log/LogHook.h"
#include "ui/core/Application.h"
#include "ui/forms/SkinEngine.h"

namespace app {

TQVO_Form_Main::TQVO_Form_Main(ui::Component* owner, std::vector<std::string> commandLine)
    : ui::Form(owner), commandLine_(std::move(commandLine)) {
  SetName("QVO_Form_Main");
  try {
    FormCreate();
  } catch (...) {
    try {
      std::rethrow_exception(std::current_exception());
    } catch (const std::exception& e) {
      base::LogMessage(0, "QVO", "EXCEPTION\tTQVO_Form_Main.FormCreate\t" + base::ExceptionMessage(e));
    } catch (...) {
      base::LogMessage(0, "QVO", "EXCEPTION\tTQVO_Form_Main.FormCreate\tunknown error");
    }
    ui::Application::HandleException(std::current_exception());
  }
}

TQVO_Form_Main::~TQVO_Form_Main() = default;

void TQVO_Form_Main::FormCreate() {
  skinEngine_ = new ui::TQelSkinEngine(this);
  skinEngine_->LoadSkinFromFile(ui::SkinEnginePackagePath());
  // The tray icon and the handset join here with the main window's own issue; each is left out while
  // DesktopForm is null.
  ReadSwitches();
  started_ = true;
}

void TQVO_Form_Main::ReadSwitches() {
  switches_ = ReadStartSwitches(commandLine_);
  if (switches_.Debug) {
    base::LogMessage(7, "QVO", "/debug mode enabled");
    DebugMode = true;
    // The debug menu "PopupMenu_Debug" goes onto "IMG_Background" once the window has its menus.
  }
  if (switches_.Minimized) {
    showCommand_ = kShowMinNoActive;
    toTrayOnFirstTick_ = true;
  }
}

void TQVO_Form_Main::ShowAsCommanded() {
  if (showCommand_ == kShowMinNoActive) {
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    showMinimized();
  } else {
    Show();
  }
}

void TQVO_Form_Main::showEvent(QShowEvent* event) {
  ui::Form::showEvent(event);
  if (!shownReported_) {
    shownReported_ = true;
    ReportMainWindowShown();
  }
}

}  // namespace app
