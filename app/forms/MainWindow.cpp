// The main window's creation and destruction.
#include "app/forms/MainWindow.h"

#include <QShowEvent>
#include <QSystemTrayIcon>
#include <QTimer>

#include "app/desktop/DesktopTexts.h"
#include "app/desktop/FormTexts.h"
#include "app/handset/CmHidObject.h"
#include "app/globals/Globals.h"
#include "app/process/StartupProbe.h"
#include "app/system/OsInfo.h"
#include "base/Exceptions.h"
#include "base/core/SysClock.h"
#include "base/instance/QelFirst.h"
#include "base/log/LogHook.h"
#include "base/log/LogManager.h"
#include "base/settings/RegSettings.h"
#include "base/sys/AppSound.h"
#include "base/sys/SysPaths.h"
#include "base/sys/VersionInfo.h"
#include "base/translate/Language.h"
#include "platform/Process.h"
#include "ui/controls/Label.h"
#include "ui/core/Application.h"
#include "ui/forms/SkinEngine.h"
#include "ui/graphics/Drawing.h"
#include "ui/listbox/FancyListBox.h"
#include "ui/scroll/FancyScrollBar.h"
#include "ui/standard/Buttons.h"
#include "ui/standard/Edit.h"
#include "ui/standard/Menus.h"
#include "ui/standard/Panel.h"

namespace app {

std::string AllContactsText, UngroupedText;

namespace {

constexpr int kHiddenLeft = -1000;
constexpr int kDefaultLeft = 246, kDefaultTop = 140;

std::string ExceptionText(const std::exception& e) { return base::ExceptionClassName(e) + "\t" + e.what(); }

}  // namespace

TQVO_Form_Main::TQVO_Form_Main(ui::Component* owner, std::vector<std::string> commandLine)
    : ui::Form(owner), commandLine_(std::move(commandLine)) {
  SetName("QVO_Form_Main");
  KeyPreview = true;
  OnClose = [this](ui::Component&, ui::TCloseAction& action) { FormClose(action); };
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
  // Later starts are taken from here on, also when the creation failed: a start's QUIT still ends the program.
  // A later start wakes the window; only where it cannot does the window look for lines every tenth of a second.
  LaterStartWake = platform::CreateMessageWindow(
      [this](platform::HWND Window, platform::UINT Msg, platform::WPARAM W, platform::LPARAM L) -> platform::LRESULT {
        if (Msg != kLaterStartWakeMessage) return platform::DefWindowProc(Window, Msg, W, L);
        TakeLaterStarts();
        return 0;
      });
  if (!base::ListenForInstanceCommands([this] { LaterStartArrived(); })) {
    LaterStartTimer = new QTimer(this);
    LaterStartTimer->setInterval(100);
    connect(LaterStartTimer, &QTimer::timeout, this, [this] { TakeLaterStarts(); });
    LaterStartTimer->start();
  }
}

TQVO_Form_Main::~TQVO_Form_Main() { FormDestroy(); }

void TQVO_Form_Main::MakeOwnComponents() {
  Button_Default = new ui::TButton(this);
  Button_Default->SetName("Button_Default");
  Button_Default->SetParent(this);
  Button_Default->SetBounds(kHiddenLeft, 0, 75, 25);
  Button_Default->OnClick = [this](ui::Component&) { HandleCommand("QVO_ENTER"); };
  SetDefaultControl(Button_Default);
  Button_Cancel = new ui::TButton(this);
  Button_Cancel->SetName("Button_Cancel");
  Button_Cancel->SetParent(this);
  Button_Cancel->SetBounds(kHiddenLeft, 0, 75, 25);
  Button_Cancel->OnClick = [this](ui::Component&) { HandleCommand("QVO_ESC"); };
  SetCancelControl(Button_Cancel);

  Timer1 = new QTimer(this);
  Timer1->setInterval(100);
  Timer1->setSingleShot(true);  // armed for its next step after each one (ScheduleTimer1)
  connect(Timer1, &QTimer::timeout, this, [this] {
    try {
      Timer1Timer();
    } catch (const std::exception& e) {
      Log(1, "QVO", {"MainForm.Timer", "General", ExceptionText(e)});
    } catch (...) {
      Log(1, "QVO", {"MainForm.Timer", "General", "unknown error"});
    }
    if (Timer1 != nullptr) Timer1->start(static_cast<int>(Timer1NextMs()));
  });

  PopupMenu_Debug = new ui::TPopupMenu(this);
  PopupMenu_Debug->SetName("PopupMenu_Debug");
  struct Item {
    const char* name;
    const char* caption;
    std::function<void()> click;
  };
  const Item items[] = {
      {"XQTRefresh1", "XQT_Refresh", [this] { XQTRefresh1Click(); }},
      {"XQTRefreshglobalID1", "XQT_Refresh(masterID)", [this] { XQTRefreshglobalID1Click(); }},
      {"DumpObjectInfoStats1", "Dump ObjectInfo Stats", [this] { DumpObjectInfoStats1Click(); }},
  };
  for (const Item& item : items) {
    auto* menuItem = new ui::tCMenuItem(this);
    menuItem->SetName(item.name);
    menuItem->Caption = item.caption;
    menuItem->OnClick = [click = item.click](ui::Component&) { click(); };
    PopupMenu_Debug->Items().Add(menuItem);
  }

  StringResource = std::make_unique<base::TStringResource>(nullptr);
  for (const std::string& text : StoredStrings()) StringResource->Strings.Add(text);
}

void TQVO_Form_Main::FormCreate() {
  // 1. The window's own parts; the two buttons take Enter and Esc out of sight.
  MakeOwnComponents();
  BringToFrontOnce = true;

  // 2. The log's header.
  const std::string header = base::ProgramBaseName() + "; build: " + base::GetAppVersion() + "\r\nOS: " +
                             TOSInfo::GetDescription();
  base::LogManagerInit(0, "", header);
  // The program's log has no busy monitor: with its writer thread the log manager then needs no timer at all.
  if (auto manager = base::LogManager()) manager->SetBusyMonitor(false);
  base::LogMessage(7, "QVO", "");
  base::LogMessage(7, "QVO", "---");
  base::LogMessage(7, "QVO", header);
  base::LogMessage(7, "QVO", "");
  Log(7, "QVO", {"MainForm.Create", "in"});

  // 3. A second start brings this window forward.
  base::SetInstanceMainWindow(static_cast<uint32_t>(winId()));

  // 4. The skin.
  Log(7, "QVO", {"loading skin"});
  skinEngine_ = new ui::TQelSkinEngine(this);
  skinEngine_->LoadSkinFromFile(ui::SkinEnginePackagePath());
  skinEngine_->OnCommand = [this](ui::TQelSkinEngine& sender, const std::string& controlName,
                                  const std::string& command, std::string& response, bool& handled) {
    HandleCommand(&sender, controlName, command, response, handled);
  };

  // 5. to 8. The controls as the program starts them.
  ResetControls();

  // 9. The tray icon, where the desktop has a tray.
  CreateTrayIcon();

  // 10. Where the window was last, kept on the screen.
  PlaceWindow();

  // 11. The sound events.
  const std::string sounds = base::ProgramFolderWithSlash() + "NotificationSounds/";
  ChatMessageSound = std::make_unique<base::TAppSound>("", "ChatMessage", "New Chat Message",
                                                       sounds + "Quillet_chat_E.wav");
  LoggedInSound =
      std::make_unique<base::TAppSound>("", "LoggedIn", "Successfully Logged In", sounds + "Quillet_chat_A.wav");

  // 12. The switches.
  ReadSwitches();

  // 13. The handset.
  Log(7, "QVO", {"initializing USB Phone"});
  UsbPhone = std::make_unique<tCmHidObject>();
  UsbPhone->OnKey = [this](tCmHidObject&, char& key) { UsbKeyPressed(key); };
  started_ = true;
  // The first statistics come one interval after the start.
  StatsIntervalMs = StatsIntervalSetting();
  LastStatsDump = Now();
  Timer1->start();
  Log(7, "QVO", {"MainForm.Create", "out"});
}

void TQVO_Form_Main::ResetControls() {
  Log(7, "QVO", {"resetting controls"});
  SetCaption(base::ProgramBaseName());
  try {
    PanelWarning = Find<ui::Control>("Panel_Warning");
    LabelWarning = Find<ui::Control>("L_Warning");
  } catch (const std::exception& e) {
    Log(1, "QVO", {"MainForm.Create", "Panel_warning", ExceptionText(e)});
  }

  for (const char* name : {"ListBoxContacts", "ListBoxCalls"}) {
    if (auto* list = Find<ui::TQelFancyListBox>(name)) {
      list->Items().Clear();
      list->OnGetImage = [this](ui::Component& sender, const std::string& item, intptr_t tag, ui::Bitmap& picture,
                                bool& handled) { ContactPictureProvider(sender, item, tag, picture, handled); };
    }
  }
  if (auto* number = Find<ui::TEdit>("Edit_PhoneNum")) {
    number->SetText("");
    number->LineEdit()->setMaxLength(256);
  }
  if (auto* presence = Find<ui::TLabel>("LPresenceStatus")) presence->SetCaption("");
  // The provider's words stand for the product word in every form's texts; a skin that leaves them empty keeps
  // the built-in ones.
  if (auto* article = Find<ui::TLabel>("L_Provider_A"); article && !article->Caption().empty())
    gProviderArticle = article->Caption();
  if (auto* provider = Find<ui::TLabel>("L_Provider"); provider && !provider->Caption().empty())
    gProviderName = provider->Caption();

  // 7. Texts.
  PrepareFormTexts(*this);
  OnLanguageChanged();

  // 8. The scroll bars start hidden; the number field takes the keys.
  for (const char* name : {"ScrollBarContacts", "ScrollBarCalls"}) {
    if (auto* bar = Find<ui::Control>(name)) {
      bar->SetVisible(true);
      bar->SetVisible(false);
    }
  }
  if (auto* number = Find<ui::TEdit>("Edit_PhoneNum")) number->LineEdit()->setFocus();
  MainPageChanged();
}

void TQVO_Form_Main::PlaceWindow() {
  auto settings = base::AppRegIniFile();
  const int left = settings->ReadInteger("winpos\\MainForm", "x", kDefaultLeft);
  const int top = settings->ReadInteger("winpos\\MainForm", "y", kDefaultTop);
  move(left, top);
  ui::FitFormToWorkArea(*this);
}

void TQVO_Form_Main::ReadSwitches() {
  switches_ = ReadStartSwitches(commandLine_);
  if (switches_.Debug) {
    base::LogMessage(7, "QVO", "/debug mode enabled");
    DebugMode = true;
    if (auto* background = Find<ui::Control>("IMG_Background")) background->SetPopupMenu(PopupMenu_Debug);
  }
  if (switches_.Minimized) {
    showCommand_ = kShowMinNoActive;
    toTrayOnFirstTick_ = true;
    StartToTray = true;
  }
}

void TQVO_Form_Main::FormDestroy() {
  try {
    Log(7, "QVO", {"MainForm.Destroy", "in"});
    if (Timer1) Timer1->stop();
    base::StopListeningForInstanceCommands();
    if (LaterStartWake != nullptr) platform::DestroyWindow(LaterStartWake);
    LaterStartWake = nullptr;
    if (LaterStartTimer) LaterStartTimer->stop();
    if (UsbPhone) {
      Log(7, "QVO", {"releasing USB Phone"});
      UsbPhone.reset();
    }
    DeleteTrayIcon();
    Log(7, "QVO", {""});
    Log(7, "QVO", {"The End", "Uptime: " + base::GetUptimeText()});
    Log(7, "QVO", {""});
  } catch (const std::exception& e) {
    Log(1, "QVO", {"MainForm.Destroy", "EXCEPTION", ExceptionText(e)});
  }
  AllContactsText.clear();
  UngroupedText.clear();
  // The process does not end here: the program's way out (RunProgram) frees the other forms first, then writes
  // out the log and returns from main, so the desktop form's log-off and the last lines are never cut short.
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
  ScheduleTimer1();  // the raise after the first show waited for it
  if (!shownReported_) {
    shownReported_ = true;
    ReportMainWindowShown();
  }
}

ui::Component* TQVO_Form_Main::FindSkin(const std::string& name) const {
  return skinEngine_ ? skinEngine_->FindComponentR(name) : nullptr;
}

}  // namespace app
