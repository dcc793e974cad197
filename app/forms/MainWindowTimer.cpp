// The main window's housekeeping timer, the object statistics and the tray icon.
#include <algorithm>
#include <climits>
#include <cstdint>

#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

#include "app/binding/PluginLibraries.h"
#include "app/binding/VkrLibrary.h"
#include "app/desktop/DesktopTexts.h"
#include "app/forms/DesktopForm.h"
#include "app/forms/MainWindow.h"
#include "app/system/OsInfo.h"
#include "base/Exceptions.h"
#include "base/settings/RegSettings.h"
#include "base/sys/SysPaths.h"
#include "platform/Clock.h"
#include "ui/forms/SkinEngine.h"
#include "ui/standard/Menus.h"

namespace app {

namespace {

// The program's icon: the application's own when it has one, else a drawn handset mark.
QIcon TrayIconPicture() {
  if (!QGuiApplication::windowIcon().isNull()) return QGuiApplication::windowIcon();
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(0x2A, 0xA8, 0x5A));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(2, 2, 28, 28);
  painter.setPen(QPen(Qt::white, 3));
  painter.drawArc(9, 9, 14, 14, 200 * 16, 230 * 16);
  return QIcon(pixmap);
}

}  // namespace

uint32_t TQVO_Form_Main::StatsIntervalSetting() {
  constexpr int32_t kDefaultSeconds = kStatsIntervalMs / 1000;
  int32_t seconds = kDefaultSeconds;
  try {
    seconds = base::AppRegIniFileLM()->ReadInteger("Options", "ObjInfo interval", kDefaultSeconds);
  } catch (const std::exception& e) {
    Log(1, "QVO", {"MainForm.Create", "ObjInfo interval", base::ExceptionClassName(e), e.what()});
  }
  // At least a second; at most what the tick's differences can hold.
  return static_cast<uint32_t>(std::clamp<int64_t>(seconds, 1, INT32_MAX / 1000)) * 1000;
}

uint32_t TQVO_Form_Main::Now() const { return TickSource ? TickSource() : platform::GetTickCount(); }

void TQVO_Form_Main::Timer1Timer() {
  if (!started_) return;
  if (StartToTray) {
    StartToTray = false;
    HandleCommand("CLOSE");
  }
  if (BringToFrontOnce && isVisible() && !isMinimized()) {
    BringToFrontOnce = false;
    Show();
    // Offscreen there is no stacking to change.
    if (QGuiApplication::platformName() != "offscreen") {
      raise();
      activateWindow();
    }
  }
  if (!LaterStarts.empty()) QueueLaterStart();
  if (Now() - LastStatsDump > StatsIntervalMs) DumpObjectInfoStats1Click();
}

uint32_t TQVO_Form_Main::Timer1NextMs() const {
  constexpr uint32_t kStepMs = 100;
  if (StartToTray || !LaterStarts.empty()) return kStepMs;
  // The raise waits for the window to be shown (showEvent re-arms the timer); a window started minimised
  // without a tray shows no event when it is restored, so that one is looked at every step.
  if (BringToFrontOnce && isVisible()) return kStepMs;
  const uint32_t since = Now() - LastStatsDump;
  if (since > StatsIntervalMs) return kStepMs;
  return std::max(kStepMs, StatsIntervalMs - since + 1);
}

void TQVO_Form_Main::ScheduleTimer1() {
  if (Timer1 == nullptr || !Timer1->isActive()) return;
  const int next = static_cast<int>(Timer1NextMs());
  if (Timer1->remainingTime() > next) Timer1->start(next);
}

void TQVO_Form_Main::DumpObjectInfoStats1Click() {
  LastStatsDump = Now();
  Log(7, "QVO", {"ObjInfo", ObjectStatistics()});
  if (Desktop() == nullptr) return;
  struct Instance {
    const char* label;
    TVKR_Library* library;
    TVKR_ChannelHandle channel;
  };
  const Instance instances[] = {{"SIP", Desktop()->Login().VkrLibrary.get(), Desktop()->Login().VkrChannel},
                                {"IM", Desktop()->Login().ImLibrary, Desktop()->Login().ImChannel}};
  for (const Instance& instance : instances) {
    if (instance.library == nullptr) continue;
    try {
      instance.library->SIP_SetProperty(instance.channel, "QUERY_OBJECT_MEMORY_STATUS", "1");
    } catch (const std::exception& e) {
      Log(1, "QVO",
          {"MainForm.DumpObjectStatsClick", instance.label, base::ExceptionClassName(e), std::string(e.what())});
    }
  }
}

void TQVO_Form_Main::XQTRefresh1Click() {
  Log(7, "QVO", {"XQTRefreshClick", "in"});
  if (Desktop() != nullptr && Desktop()->Login().XqtLibrary) Desktop()->Login().XqtLibrary->Refresh("");
  Log(7, "QVO", {"XQTRefreshClick", "out"});
}

void TQVO_Form_Main::XQTRefreshglobalID1Click() {
  Log(7, "QVO", {"XQTRefreshglobalIDClick", "in"});
  if (Desktop() != nullptr && Desktop()->Login().XqtLibrary) Desktop()->Login().XqtLibrary->Refresh("masterID");
  Log(7, "QVO", {"XQTRefreshglobalIDClick", "out"});
}

void TQVO_Form_Main::CreateTrayIcon() {
  const bool available = TrayHostAvailable ? TrayHostAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
  if (!available) {
    Log(7, "QVO", {"no system tray: the window minimises in place of going to the tray"});
    return;
  }
  trayIcon_ = std::make_unique<QSystemTrayIcon>(TrayIconPicture());
  trayIcon_->setToolTip(QString::fromStdString(base::ProgramBaseName()));
  QObject::connect(trayIcon_.get(), &QSystemTrayIcon::activated, this,
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::DoubleClick) TrayDoubleClick();
                     if (reason == QSystemTrayIcon::Context) TrayContextMenu(QCursor::pos());
                   });
  trayIcon_->show();
}

bool TQVO_Form_Main::TrayIconShown() const { return trayIcon_ && trayIcon_->isVisible(); }

void TQVO_Form_Main::DeleteTrayIcon() {
  if (trayIcon_) trayIcon_->hide();
}

void TQVO_Form_Main::GoToTray() {
  const bool available = TrayHostAvailable ? TrayHostAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
  if (!available) {
    // Without a tray a hidden window could not be brought back: it only goes down to the task bar.
    showMinimized();
    return;
  }
  if (!trayIcon_) CreateTrayIcon();
  if (trayIcon_) trayIcon_->show();
  Hide();
}

void TQVO_Form_Main::TrayDoubleClick() {
  showNormal();
  raise();
  activateWindow();
}

void TQVO_Form_Main::TrayContextMenu(QPoint Pos) {
  raise();
  activateWindow();
  // A Qt popup closes by itself when the user clicks elsewhere.
  if (auto* menu = Find<ui::TPopupMenu>("PopupMenu_TrayIcon")) menu->Popup(Pos);
}

}  // namespace app
