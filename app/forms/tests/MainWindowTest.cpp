// The main window in this process (offscreen, default skin): its creation and end, the pages and their scroll bars,
// the keys it sees before its controls, the handset's keys, the language refresh with and without the desktop
// form, the statistics timer on a clock of the test's own, the tray where there is none and where there is one,
// the contact pictures, and writing the skin back at close.
//
// QUILLET_SCREENSHOT=<file.png> makes MainWindowAsTheProgramShowsIt also write the window's picture there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QEventLoop>
#include <QImageWriter>
#include <QKeyEvent>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/binding/LibraryLoader.h"
#include "app/binding/VkrLibrary.h"
#include "app/forms/DesktopForm.h"
#include "app/forms/MainWindow.h"
#include "app/globals/Globals.h"
#include "app/startup/Startup.h"
#include "base/Exceptions.h"
#include "base/log/LogHook.h"
#include "base/settings/RegSettings.h"
#include "base/sys/SysPaths.h"
#include "platform/Clock.h"
#include "platform/ThreadSafety.h"
#include "platform/registry/RegIniFile.h"
#include "testsupport/LayoutCheck.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/UiHarness.h"
#include "ui/controls/Label.h"
#include "ui/forms/SkinEngine.h"
#include "ui/graphics/Bitmap.h"
#include "ui/listbox/FancyListBox.h"
#include "ui/pages/FancyPageControl.h"
#include "ui/skin/SkinFileManager.h"
#include "ui/skin/SkinPackage.h"
#include "ui/standard/Buttons.h"
#include "ui/standard/Edit.h"
#include "ui/standard/Menus.h"
#include "ui/standard/PageControl.h"

namespace {

namespace fs = std::filesystem;

platform::Mutex gMainLinesLock;
std::vector<std::string> gMainLines TS_GUARDED_BY(gMainLinesLock);

int32_t CaptureMainLine(int32_t level, const char* module, const char* text, uint32_t) {
  platform::Lock guard(gMainLinesLock);
  gMainLines.push_back(std::to_string(level) + "|" + module + "|" + text);
  return -1;
}

std::vector<std::string> LinesWith(const std::string& part) {
  platform::Lock guard(gMainLinesLock);
  std::vector<std::string> out;
  for (const auto& line : gMainLines)
    if (line.find(part) != std::string::npos) out.push_back(line);
  return out;
}

// The main window with the command dispatcher's seam recording what reaches it (and leaving it unhandled).
class TRecordingMainWindow : public app::TQVO_Form_Main {
 public:
  using TQVO_Form_Main::TQVO_Form_Main;
  std::vector<std::string> commands;
  bool DispatchCommand(ui::Component*, const std::string&, const std::string& command, std::string&) override {
    commands.push_back(command);
    return false;
  }
};

// A call-control binding over no file that records the properties set on it; may be made to fail.
class TPropertyVkr : public app::TVKR_Library {
 public:
  TPropertyVkr() : app::TVKR_Library("VKR_None.so", Loader()) {}
  int32_t SIP_SetProperty(Channel_t channel, const std::string& name, const char* value) override {
    if (fails) throw base::Exception("library gone");
    set.push_back(std::to_string(channel) + ":" + name + "=" + value);
    return 1;
  }
  static app::TFolderLibraryLoader& Loader() {
    static app::TFolderLibraryLoader loader("/nonexistent");
    return loader;
  }
  std::vector<std::string> set;
  bool fails = false;
};

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app::DebugMode = false;
    ui::SetSkinEnginePackagePath(QUILLET_DEFAULT_SKIN);
    app::InitSkinEngineUnit();
    {
      platform::Lock guard(gMainLinesLock);
      gMainLines.clear();
    }
    saved_ = base::LogHook.exchange(&CaptureMainLine);
  }
  void TearDown() override {
    app::DestroyForms();
    ui::FreeSkinFileManager();
    base::LogHook.store(saved_);
    ui::SetSkinEnginePackagePath(QUILLET_DEFAULT_SKIN);
    app::DebugMode = false;
  }

  // The main window as the program makes it (first, before the desktop form), its timer left to the test.
  TRecordingMainWindow& Make(std::vector<std::string> args = {}) {
    args.insert(args.begin(), "/opt/q/Quillet");
    window = new TRecordingMainWindow(nullptr, args);
    app::MainWindow = window;
    if (window->Timer1) window->Timer1->stop();
    return *window;
  }
  app::TQVO_MainDesktopForm& MakeDesktop() {
    auto* desktop = new app::TQVO_MainDesktopForm(nullptr);
    app::ReplaceDesktopForm(desktop);
    desktop->Launch().QVO_StartupTimer->stop();
    return *desktop;
  }
  template <class T>
  T* Find(const std::string& name) {
    return dynamic_cast<T*>(window->SkinEngine()->FindComponentR(name));
  }
  // A key as the window system delivers it: to the focused widget of the window (else the window), press and
  // release.
  void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
    QWidget* target = QApplication::focusWidget();
    if (target == nullptr || (target != window && !window->isAncestorOf(target))) target = window;
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(target, &release);
  }
  // Shows the window with the number field focused.
  ui::TEdit* ShowWithNumberFocused() {
    window->Show();
    window->activateWindow();
    auto* number = Find<ui::TEdit>("Edit_PhoneNum");
    number->LineEdit()->setFocus();
    testsupport::ProcessEvents();
    return number;
  }
  // Sizes a list so that exactly `rows` rows fit.
  static void FitRows(ui::TQelFancyListBox& list, int rows) {
    list.Items().Add("x");
    const int row = list.ItemRect(0).Height();
    list.Items().Clear();
    list.SetBounds(list.Left(), list.Top(), list.Width(), rows * row);
  }
  static void Fill(ui::TQelFancyListBox& list, int count) {
    list.Items().Clear();
    for (int i = 0; i < count; ++i) list.Items().Add("item " + std::to_string(i));
  }

  testsupport::TestEnvironment env;
  TRecordingMainWindow* window = nullptr;

 private:
  base::LogHookFn saved_ = nullptr;
};

TEST_F(MainWindowTest, CreationLogsTheHeaderRunsEveryStepAndDestructionLogsTheEnd) {
  auto& w = Make();
  EXPECT_TRUE(w.Started());
  EXPECT_EQ(w.Caption(), base::ProgramBaseName());
  // The header with the operating system, inside the creation's "in" and "out".
  const auto header = LinesWith("; build: ");
  ASSERT_EQ(header.size(), 1u);
  EXPECT_NE(header[0].find("\r\nOS: "), std::string::npos) << header[0];
  EXPECT_EQ(LinesWith("MainForm.Create\tin").size(), 1u);
  EXPECT_EQ(LinesWith("MainForm.Create\tout").size(), 1u);
  // The hidden Enter and Esc buttons send their commands through the dispatcher.
  ASSERT_NE(w.Button_Default, nullptr);
  EXPECT_EQ(w.Button_Default->Left(), -1000);
  EXPECT_EQ(w.Button_Cancel->Left(), -1000);
  w.Button_Default->Click();
  w.Button_Cancel->Click();
  EXPECT_EQ(w.commands, (std::vector<std::string>{"QVO_ENTER", "QVO_ESC"}));
  // The texts of the language: the group captions and the title above the call list.
  EXPECT_EQ(app::AllContactsText, "All Contacts");
  EXPECT_EQ(app::UngroupedText, "Ungrouped");
  EXPECT_EQ(w.Text(37), "Answering_machine.wav");
  EXPECT_EQ(w.Text(99), "");
  // Without a saved position the window starts at 246, 140 (kept on the screen).
  EXPECT_EQ(w.pos(), QPoint(246, 140));

  app::DestroyForms();
  window = nullptr;
  EXPECT_EQ(LinesWith("MainForm.Destroy\tin").size(), 1u);
  EXPECT_EQ(LinesWith("The End\tUptime: ").size(), 1u);
  EXPECT_EQ(app::AllContactsText, "");
}

TEST_F(MainWindowTest, PageChangeShowsTheScrollBarsByItemCountAndTurnsTheDesktopPage) {
  auto& w = Make();
  auto& desktop = MakeDesktop();
  auto* pages = Find<ui::TQelFancyPageControl>("QVO_MainPageControl");
  auto* contacts = Find<ui::TQelFancyListBox>("ListBoxContacts");
  auto* calls = Find<ui::TQelFancyListBox>("ListBoxCalls");
  auto* contactBar = Find<ui::Control>("ScrollBarContacts");
  auto* callBar = Find<ui::Control>("ScrollBarCalls");
  ASSERT_TRUE(pages && contacts && calls && contactBar && callBar);
  FitRows(*contacts, 12);
  FitRows(*calls, 12);
  ASSERT_EQ(contacts->PageSize(), 12);
  ASSERT_EQ(calls->PageSize(), 12);
  EXPECT_FALSE(contactBar->Visible());  // the bars start hidden
  EXPECT_FALSE(callBar->Visible());

  struct Case {
    int page, items;
    bool bar;
  };
  // A full page of contacts already shows the bar; the call list needs more than a page.
  const Case cases[] = {{0, 12, true}, {0, 11, false}, {2, 12, false}, {2, 13, true}, {0, 0, false}};
  for (const Case& c : cases) {
    pages->SetActivePageIndex(c.page);
    Fill(c.page == 0 ? *contacts : *calls, c.items);
    w.MainPageChanged();
    EXPECT_EQ((c.page == 0 ? contactBar : callBar)->Visible(), c.bar) << c.page << " " << c.items;
    if (c.page == 0) {
      EXPECT_EQ(desktop.QVO_PageControl->ActivePageIndex(), 0);
    } else {
      // The desktop's call-list sheet (its last page here, where page 2 is clamped to).
      EXPECT_EQ(desktop.QVO_PageControl->ActivePage(), desktop.QVO_TabSheetCallList);
      EXPECT_EQ(Find<ui::TLabel>("L_CallList_Title")->Caption(), "Call History");
    }
  }
  // The dial pad empties the number field.
  Find<ui::TEdit>("Edit_PhoneNum")->SetText("0301");
  pages->SetActivePageIndex(1);
  w.MainPageChanged();
  EXPECT_EQ(Find<ui::TEdit>("Edit_PhoneNum")->Text(), "");

  // Pages the program adds: the desktop page is 3 plus the pages before with a tag, within the desktop's pages.
  for (int i = 0; i < 3; ++i) (new ui::TTabSheet(&desktop))->SetParent(desktop.QVO_PageControl);
  ASSERT_EQ(desktop.QVO_PageControl->PageCount(), 5);
  std::vector<ui::TQelFancyTabSheet*> extra;
  for (intptr_t tag : {7, 0, 0, 5}) {
    auto* sheet = new ui::TQelFancyTabSheet(&w);
    sheet->SetTag(tag);
    sheet->SetPageControl(pages);
    extra.push_back(sheet);
  }
  const int expected[] = {3, 4, 4, 4};  // the last would be 5, past the desktop's last page
  for (size_t i = 0; i < extra.size(); ++i) {
    pages->SetActivePage(extra[i]);
    w.MainPageChanged();
    EXPECT_EQ(desktop.QVO_PageControl->ActivePageIndex(), expected[i]) << i;
  }
}

TEST_F(MainWindowTest, KeysMoveTheWindowAndTheSelectionAndTypeDigitsThroughTheDialPad) {
  auto& w = Make();
  auto* number = ShowWithNumberFocused();
  ASSERT_EQ(QApplication::focusWidget(), number->LineEdit());

  // Shift+Ctrl arrows move the window by 16 pixels, never above or left of 0.
  struct Move {
    int key, left, top, wantLeft, wantTop;
  };
  const Move moves[] = {{Qt::Key_Up, 100, 10, 100, 0},
                        {Qt::Key_Left, 5, 50, 0, 50},
                        {Qt::Key_Down, 100, 10, 100, 26},
                        {Qt::Key_Right, 100, 10, 116, 10}};
  for (const Move& m : moves) {
    w.move(m.left, m.top);
    Key(m.key, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(w.Left(), m.wantLeft) << m.key;
    EXPECT_EQ(w.Top(), m.wantTop) << m.key;
  }

  // A digit typed into the number field clicks its dial-pad button once, and the field does not take it itself.
  w.commands.clear();
  Key(Qt::Key_5, Qt::NoModifier, "5");
  EXPECT_EQ(w.commands, std::vector<std::string>{"QVO_NUMPAD:5"});
  EXPECT_EQ(number->Text(), "");
  Key(Qt::Key_NumberSign, Qt::NoModifier, "#");
  EXPECT_EQ(w.commands.back(), "QVO_NUMPAD:#");
  // Other characters are the field's own.
  Key(Qt::Key_A, Qt::NoModifier, "a");
  EXPECT_EQ(number->Text(), "a");

  // Up, Down, Page Up and Page Down move the contact list's selection within the list.
  auto* contacts = Find<ui::TQelFancyListBox>("ListBoxContacts");
  Find<ui::TQelFancyPageControl>("QVO_MainPageControl")->SetActivePageIndex(0);
  FitRows(*contacts, 12);
  Fill(*contacts, 20);
  contacts->SetItemIndex(0);
  struct Step {
    int key, want;
  };
  const Step steps[] = {{Qt::Key_Up, 0},        {Qt::Key_Down, 1},     {Qt::Key_PageDown, 13},
                        {Qt::Key_PageDown, 19}, {Qt::Key_Down, 19},    {Qt::Key_PageUp, 7},
                        {Qt::Key_PageUp, 0},    {Qt::Key_PageUp, 0}};
  for (const Step& s : steps) {
    Key(s.key);
    EXPECT_EQ(contacts->ItemIndex(), s.want) << s.key;
  }

  // Alt+C clicks the call menu button, which opens its branch of the main menu.
  EXPECT_EQ(w.SkinEngine()->MenuPopup(), nullptr);
  Key(Qt::Key_C, Qt::AltModifier);
  ASSERT_NE(w.SkinEngine()->MenuPopup(), nullptr);
}

TEST_F(MainWindowTest, HandsetKeysBecomeCommands) {
  auto& w = Make();
  struct Case {
    char key;
    const char* command;  // nullptr: ignored
  };
  const Case cases[] = {{8, "QVO_NUMPAD:\b"}, {13, "QVO_ENTER"}, {27, "QVO_ESC"}, {'0', "QVO_NUMPAD:0"},
                        {'9', "QVO_NUMPAD:9"}, {'*', nullptr},    {'a', nullptr}, {0, nullptr}};
  for (const Case& c : cases) {
    w.commands.clear();
    char key = c.key;
    w.UsbKeyPressed(key);
    EXPECT_EQ(w.commands, c.command ? std::vector<std::string>{c.command} : std::vector<std::string>{})
        << static_cast<int>(c.key);
  }
}

TEST_F(MainWindowTest, LanguageRefreshWithoutAndWithTheDesktopForm) {
  auto& w = Make();
  base::AppRegIniFile()->WriteString("Options", "Language", "de");
  // Without the desktop form: every page and the refresh leave its part out.
  for (int page = 0; page < 3; ++page) {
    Find<ui::TQelFancyPageControl>("QVO_MainPageControl")->SetActivePageIndex(page);
    w.MainPageChanged();
  }
  w.OnLanguageChanged();
  EXPECT_TRUE(LinesWith("EXCEPTION").empty());
  EXPECT_EQ(LinesWith("MainForm.OnLanguageChanged\tin\tENG").size(), 2u);  // creation and now
  // The language goes where the libraries read it.
  platform::RegIniFile shared(platform::RegRoot::CurrentUser, "\\Software\\LUMOX\\" + base::ProgramBaseName());
  EXPECT_EQ(shared.ReadString("Options", "Language", ""), "de");

  auto& desktop = MakeDesktop();
  w.OnLanguageChanged();
  EXPECT_EQ(desktop.Duties().HighLoadWarning.Text, "WARNING: Insufficient CPU resources (%d%%)");
  EXPECT_EQ(desktop.Duties().SipOverdueWarning.Text, "WARNING: Registration to telephony server temporarily unavailable");
  EXPECT_EQ(desktop.Duties().ImOverdueWarning.Text, "WARNING: Registration to messaging server temporarily unavailable");
  EXPECT_EQ(desktop.Calls().DefaultAnsweringMessage, base::ProgramFolderWithSlash() + "AnswMessages/Answering_machine.wav");
  // The contacts title names the group filter and counts the list.
  Fill(*Find<ui::TQelFancyListBox>("ListBoxContacts"), 3);
  auto* title = Find<ui::TLabel>("L_ContactsTitle");
  for (const auto& [filter, text] : std::vector<std::pair<std::string, std::string>>{
           {"*", "All Contacts (3)"}, {"", "Ungrouped (3)"}, {"Family", "Family (3)"}}) {
    desktop.Contacts().GroupFilter = filter;
    w.UpdateContactsTitle();
    EXPECT_EQ(title->Caption(), text);
  }
}

TEST_F(MainWindowTest, StatisticsEveryFiveMinutesAskBothLibrariesForTheirMemoryStatus) {
  auto& w = Make();
  auto& desktop = MakeDesktop();
  auto* sip = new TPropertyVkr;
  desktop.Login().VkrLibrary.reset(sip);
  desktop.Login().VkrChannel = 3;
  TPropertyVkr im;
  desktop.Login().ImLibrary = &im;
  desktop.Login().ImChannel = 4;
  uint32_t now = 1000;
  w.TickSource = [&] { return now; };
  w.LastStatsDump = now;

  now += app::TQVO_Form_Main::kStatsIntervalMs;
  w.Timer1Timer();
  EXPECT_TRUE(sip->set.empty());
  now += 1;
  w.Timer1Timer();
  EXPECT_EQ(sip->set, std::vector<std::string>{"3:QUERY_OBJECT_MEMORY_STATUS=1"});
  EXPECT_EQ(im.set, std::vector<std::string>{"4:QUERY_OBJECT_MEMORY_STATUS=1"});
  EXPECT_EQ(LinesWith("ObjInfo\t").size(), 1u);
  // The next one is five minutes later; a library that fails is logged and the other still asked.
  now += 1000;
  w.Timer1Timer();
  EXPECT_EQ(sip->set.size(), 1u);
  sip->fails = true;
  now += app::TQVO_Form_Main::kStatsIntervalMs;
  w.Timer1Timer();
  EXPECT_EQ(LinesWith("MainForm.DumpObjectStatsClick\tSIP\t").size(), 1u);
  EXPECT_EQ(im.set.size(), 2u);
  desktop.Login().ImLibrary = nullptr;
}

// The window's timer sleeps until the statistics are due while it has nothing else to do, and comes back within
// a step for work: a later start's line, the trip to the tray, the raise once the window is shown.
TEST_F(MainWindowTest, TheTimerWaitsForItsNextDutyAndComesBackForWork) {
  auto& w = Make();
  uint32_t now = 1000;
  w.TickSource = [&] { return now; };
  w.LastStatsDump = now;
  const uint32_t stats = app::TQVO_Form_Main::kStatsIntervalMs;
  EXPECT_EQ(w.Timer1NextMs(), stats + 1);  // hidden: the raise waits for the show
  now += 1000;
  EXPECT_EQ(w.Timer1NextMs(), stats - 999);
  w.StartToTray = true;
  EXPECT_EQ(w.Timer1NextMs(), 100u);
  w.StartToTray = false;
  now += stats;
  EXPECT_EQ(w.Timer1NextMs(), 100u);  // the statistics are due
  w.Timer1Timer();
  EXPECT_EQ(w.Timer1NextMs(), stats + 1);

  // A running timer armed for the statistics comes back at once for a later start's line; a stopped one stays
  // stopped (tests drive it by hand).
  std::deque<std::string> lines{"/opt/q/Quillet 1002"};
  w.TakeInstanceCommand = [&]() -> std::optional<base::InstanceCommand> {
    if (lines.empty()) return std::nullopt;
    base::InstanceCommand command{lines.front(), false};
    lines.pop_front();
    return command;
  };
  w.Timer1->start(static_cast<int>(w.Timer1NextMs()));
  w.TakeLaterStarts();
  ASSERT_EQ(w.LaterStarts.size(), 1u);
  EXPECT_EQ(w.Timer1NextMs(), 100u);
  // A coarse timer may fall due up to 5 % after its interval.
  EXPECT_LE(w.Timer1->remainingTime(), 105);
  w.Timer1->stop();
  lines.push_back("/opt/q/Quillet 1003");
  w.TakeLaterStarts();
  EXPECT_FALSE(w.Timer1->isActive());
  w.LaterStarts.clear();

  // The raise after the first show: the show brings the timer back.
  ASSERT_TRUE(w.BringToFrontOnce);
  w.Timer1->start(static_cast<int>(w.Timer1NextMs()));
  w.Show();
  EXPECT_LE(w.Timer1->remainingTime(), 105);
  w.Timer1->stop();
  w.Timer1Timer();
  EXPECT_FALSE(w.BringToFrontOnce);
  EXPECT_EQ(w.Timer1NextMs(), stats + 1);
}

// A later start's command that asks the user something runs a loop of its own until the answer: the window's timer
// goes on meanwhile, so the statistics (every 50 ms here) keep coming while the question is open.
TEST_F(MainWindowTest, ALaterStartsQuestionHoldsNoneOfTheTimersDutiesBack) {
  auto& w = Make();
  w.StatsIntervalMs = 50;
  w.LastStatsDump = platform::GetTickCount();
  bool asked = false, answered = false;
  size_t dumpsWhileOpen = 0;
  w.CommandTrace = [&](const std::string& command) {
    if (command != "QVO_DIAL_NUMBER:1002") return;
    asked = true;
    QDialog question;
    const size_t before = LinesWith("ObjInfo\t").size();
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (LinesWith("ObjInfo\t").size() >= before + 3) question.accept();
    });
    watch.start(10);
    QTimer::singleShot(20000, &question, &QDialog::reject);  // the deadline
    answered = question.exec() == QDialog::Accepted;
    dumpsWhileOpen = LinesWith("ObjInfo\t").size() - before;
  };
  w.LaterStarts.push_back("/opt/q/Quillet 1002");
  w.Timer1->start(static_cast<int>(w.Timer1NextMs()));
  // The program's loop, until the question has come and gone.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!(asked && QApplication::activeModalWidget() == nullptr) && std::chrono::steady_clock::now() < deadline)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  ASSERT_TRUE(asked);
  EXPECT_TRUE(answered) << dumpsWhileOpen << " statistics while the question was open";
  EXPECT_GE(dumpsWhileOpen, 3u);
  w.CommandTrace = nullptr;
}

TEST_F(MainWindowTest, MinimizedStartWithoutATrayMinimisesAndWithOneGoesToTheTray) {
  auto& w = Make({"/minimized"});
  w.TrayHostAvailable = [] { return false; };
  w.ShowAsCommanded();
  w.Timer1Timer();
  // Never hidden without a tray to come back from.
  EXPECT_FALSE(w.StartToTray);
  EXPECT_TRUE(w.isVisible());
  EXPECT_TRUE(w.isMinimized());
  EXPECT_FALSE(w.TrayIconShown());

  // Where there is a tray, "CLOSE" hides the window behind the icon and a double click brings it back.
  w.TrayHostAvailable = [] { return true; };
  w.HandleCommand("CLOSE");
  EXPECT_FALSE(w.isVisible());
  EXPECT_TRUE(w.TrayIconShown());
  w.TrayDoubleClick();
  EXPECT_TRUE(w.isVisible());
  EXPECT_FALSE(w.isMinimized());
  w.DeleteTrayIcon();
  EXPECT_FALSE(w.TrayIconShown());
}

TEST_F(MainWindowTest, ContactPicturesComeFromJpegFieldsOnly) {
  auto& w = Make();
  QImage face(6, 4, QImage::Format_RGB32);
  face.fill(Qt::red);
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(QImageWriter(&buffer, "jpeg").write(face));
  const std::string portrait = "JPEG0000" + jpeg.toBase64().toStdString();
  auto* list = Find<ui::TQelFancyListBox>("ListBoxContacts");
  const char sep = list->SeparatorChar();
  const std::string item = std::string("201") + sep + "x" + sep + portrait + sep + "bmp0AAAA";

  struct Case {
    intptr_t tag;
    bool picture;
  };
  const Case cases[] = {{2, true}, {0, false}, {1, false}, {3, false}, {9, false}, {-1, false}};
  for (const Case& c : cases) {
    ui::Bitmap picture;
    bool handled = false;
    w.ContactPictureProvider(*list, item, c.tag, picture, handled);
    EXPECT_EQ(handled, c.picture) << c.tag;
    if (c.picture) EXPECT_EQ(picture.Width(), 6);
  }
  // A damaged portrait gives no picture.
  ui::Bitmap picture;
  bool handled = false;
  w.ContactPictureProvider(*list, std::string("201") + sep + "jpeg0000!!!", 1, picture, handled);
  EXPECT_FALSE(handled);
}

class MainWindowCloseTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    package = env.makeDir("program/skins") + "/default.skn";
    fs::copy_file(QUILLET_DEFAULT_SKIN, package);
    ui::SetSkinEnginePackagePath(package);
  }
  std::string MainFormXml() {
    const std::string xml = ui::SkinPackage(package).ReadEntry(ui::SkinPackage::kDocumentEntry);
    const size_t start = xml.find("<Form name=\"QVO_Form_Main\"");
    return xml.substr(start, xml.find("</Form>", start) - start);
  }
  std::string package;
};

TEST_F(MainWindowCloseTest, ShiftCtrlCloseWritesTheSkinWithoutTheWindowsOwnParts) {
  auto& w = Make({"/debug"});
  ASSERT_EQ(Find<ui::Control>("IMG_Background")->PopupMenu(), w.PopupMenu_Debug);
  Find<ui::TLabel>("L_Status")->SetCaption("Calling 201");
  Find<ui::TLabel>("L_Info")->SetCaption("Registered as 200");
  w.move(300, 200);

  // A plain close stores the position and leaves the package as it was.
  w.ModifiersSource = [] { return Qt::KeyboardModifiers(Qt::ShiftModifier); };
  const std::string before = MainFormXml();
  w.Show();
  w.Close();
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(MainFormXml(), before);
  EXPECT_EQ(base::AppRegIniFile()->ReadInteger("winpos\\MainForm", "x", 0), 300);
  EXPECT_EQ(base::AppRegIniFile()->ReadInteger("winpos\\MainForm", "y", 0), 200);

  w.ModifiersSource = [] { return Qt::ShiftModifier | Qt::ControlModifier; };
  w.Show();
  w.Close();
  EXPECT_FALSE(w.isVisible());
  const std::string after = MainFormXml();
  ASSERT_NE(after, before);
  for (const char* gone : {"PopupMenu_Debug", "DumpObjectInfoStats1", "Button_Default", "Button_Cancel",
                           "Calling 201", "Registered as 200"})
    EXPECT_EQ(after.find(gone), std::string::npos) << gone;
  EXPECT_NE(after.find("\"L_Status\""), std::string::npos);
  EXPECT_NE(after.find("\"ListBoxContacts\""), std::string::npos);
  EXPECT_TRUE(LinesWith("EXCEPTION").empty());
}

TEST_F(MainWindowCloseTest, ShiftCtrlCloseThatCannotWriteTheSkinIsLoggedAndStillCloses) {
  auto& w = Make();
  // The package's backup cannot be made (a folder is in its place), so the package cannot be replaced.
  env.writeFile("program/skins/default.skn.bak/keep", "x");
  const std::string before = MainFormXml();
  w.ModifiersSource = [] { return Qt::ShiftModifier | Qt::ControlModifier; };
  w.Show();
  w.Close();
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(LinesWith("EXCEPTION\tSaveSkinToFile").size(), 1u);
  EXPECT_EQ(MainFormXml(), before);
}

TEST_F(MainWindowTest, MainWindowAsTheProgramShowsIt) {
  app::CreateForms({"/opt/q/Quillet"});
  ASSERT_TRUE(app::MainWindow->Started());
  testsupport::ProcessEvents();
  const QImage shot = testsupport::Render(*app::MainWindow);
  ASSERT_EQ(shot.width(), 320);
  ASSERT_EQ(shot.height(), 560);
  if (const char* path = std::getenv("QUILLET_SCREENSHOT"); path != nullptr && *path != '\0')
    EXPECT_TRUE(testsupport::SavePng(shot, path)) << path;
  // The program starts on the contacts page with an empty list, its number field white on the dark window.
  auto* engine = app::MainWindow->SkinEngine();
  auto* pages = dynamic_cast<ui::TQelFancyPageControl*>(engine->FindComponentR("QVO_MainPageControl"));
  EXPECT_EQ(pages->ActivePageIndex(), 0);
  EXPECT_FALSE(dynamic_cast<ui::Control*>(engine->FindComponentR("ScrollBarContacts"))->Visible());
  auto* number = dynamic_cast<ui::TEdit*>(engine->FindComponentR("Edit_PhoneNum"));
  EXPECT_EQ(testsupport::PixelAt(shot, number->Left() + number->Width() - 6, number->Top() + 6), "#ffffff");
  EXPECT_LT(QColor(shot.pixel(3, 300)).lightness(), 80);
  // Finished as a user sees it: every caption whole (the menu's last one too), nothing over anything else.
  for (const std::string& problem : testsupport::LayoutProblems(*app::MainWindow)) ADD_FAILURE() << problem;
}

}  // namespace
