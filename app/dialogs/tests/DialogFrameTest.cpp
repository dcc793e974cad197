// The frame every dialog shares: saving the layout at close only with Shift and Ctrl held (the message box with
// its designed texts), a save that fails, F1, and the window kept on its screen; the about dialog's version.
#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <memory>

#include "app/dialogs/AboutForm.h"
#include "app/dialogs/MessageBoxForm.h"
#include "app/dialogs/tests/DialogsFixture.h"
#include "base/sys/VersionInfo.h"

namespace {

using dialogtest::DialogsTest;

// Clicks the OK button of the message box that is modal at the next turn of the event loop.
void ClickOkWhenModal() {
  QTimer::singleShot(0, [] {
    auto* box = dynamic_cast<app::TQVO_MessageBoxForm*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    box->B_OK->Click();
  });
}

TEST_F(DialogsTest, LayoutIsSavedAtCloseOnlyWithShiftAndCtrlHeld) {
  const struct {
    Qt::KeyboardModifiers held;
    bool saved;
  } cases[] = {
      {Qt::NoModifier, false},
      {Qt::ShiftModifier, false},
      {Qt::ControlModifier, false},
      {Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier, true},
      {Qt::ShiftModifier | Qt::ControlModifier, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.held));
    std::filesystem::remove(package + ".bak");
    const std::string before = Document();
    HoldKeys(c.held);
    {
      app::TQVO_AboutForm about(nullptr);
      about.B_Close->SetLeft(about.B_Close->Left() + 3);  // a designer's change
      about.Show();
      about.Close();
      EXPECT_FALSE(about.Visible());
    }
    EXPECT_EQ(std::filesystem::exists(package + ".bak"), c.saved);
    EXPECT_EQ(Document() != before, c.saved);
  }
}

TEST_F(DialogsTest, MessageBoxSavesItsDesignedTextsNotTheMessage) {
  HoldKeys(Qt::ShiftModifier | Qt::ControlModifier);
  ClickOkWhenModal();
  app::ShowMessageBoxForm("New number of Ann & Bo", "Ann now has 0170 555 201");
  const std::string element = FormElement("QVO_MessageBoxForm");
  EXPECT_NE(element.find("\"MessageBox\""), std::string::npos) << element;
  EXPECT_NE(element.find("\"Text\""), std::string::npos) << element;
  EXPECT_EQ(element.find("0170"), std::string::npos) << element;
  EXPECT_EQ(element.find("Ann"), std::string::npos) << element;

  // The box shows the message given, with an "&" as a character.
  app::TQVO_MessageBoxForm box(nullptr);
  box.L_Title->SetCaption("Ann & Bo");
  EXPECT_FALSE(box.L_Title->ShowAccelChar());
}

TEST_F(DialogsTest, FailedSaveAtCloseIsLoggedAndTheDialogStillCloses) {
  HoldKeys(Qt::ShiftModifier | Qt::ControlModifier);
  app::TQVO_AboutForm about(nullptr);
  // The package cannot be written, whoever runs the test: its folder is now a plain file.
  const std::filesystem::path folder = std::filesystem::path(package).parent_path();
  std::filesystem::remove_all(folder);
  env.writeFile("prog/skins", "not a folder");
  QTimer::singleShot(0, [&] { about.B_Close->Click(); });
  EXPECT_EQ(about.ShowModal(), ui::mrOk);
  EXPECT_FALSE(about.Visible());
  const auto lines = Logged("EXCEPTION\tSaveSkinToFile");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("1\t", 0), 0u) << lines[0];
}

TEST_F(DialogsTest, F1AsksTheSkinsHelpAndAWebHelpOpensInTheBrowser) {
  std::vector<std::string> opened;
  ui::TQelSkinEngine::SetStartOpener([&](const QUrl& url) { opened.push_back(url.toString().toStdString()); });
  app::TQVO_MessageBoxForm box(nullptr);
  box.SetCommand("https://help.quillet.example/messages");
  box.Show();
  box.setFocus();
  testsupport::ProcessEvents();
  testsupport::KeyPress(&box, Qt::Key_F1);
  EXPECT_EQ(opened, std::vector<std::string>{"https://help.quillet.example/messages"});
}

TEST_F(DialogsTest, ShowingMovesTheDialogIntoTheWorkArea) {
  app::TQVO_MessageBoxForm box(nullptr);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  box.move(area.right() - 50, area.bottom() - 20);
  box.Show();
  testsupport::ProcessEvents();
  EXPECT_TRUE(area.contains(box.frameGeometry().topLeft())) << box.x() << "," << box.y();
  EXPECT_LE(box.x() + box.width(), area.right() + 1);
  EXPECT_LE(box.y() + box.height(), area.bottom() + 1);
}

// A dialog of the frame with one button whose command is "START:" + an address.
class RoutedDialog : public app::TQVO_DialogFrame {
 public:
  RoutedDialog(app::TDialogCommands route, std::vector<std::string>& seen)
      : TQVO_DialogFrame(nullptr, "QVO_MessageBoxForm", route, false), seen_(seen) {
    link = MakeControl<ui::TLabel>("L_Title", 8, 8, 100, 16);
    FormCreate();
    link->SetCommand("START:https://www.quillet.example/help");
  }
  ui::TLabel* link;

 protected:
  void OwnCommand(ui::TQelSkinEngine&, const std::string& controlName, const std::string& command, std::string&,
                  bool& handled) override {
    seen_.push_back(controlName + "=" + command);
    handled = true;
  }

 private:
  std::vector<std::string>& seen_;
};

TEST_F(DialogsTest, CommandsGoWhereTheDialogsKindSays) {
  std::vector<std::string> opened;
  ui::TQelSkinEngine::SetStartOpener([&](const QUrl& url) { opened.push_back(url.toString().toStdString()); });
  const struct {
    app::TDialogCommands route;
    size_t ownHandled, opened;
  } cases[] = {
      {app::TDialogCommands::Own, 1, 0},      // the dialog's handler takes it
      {app::TDialogCommands::Nowhere, 0, 1},  // no handler: the built-in command runs
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.route));
    std::vector<std::string> seen;
    opened.clear();
    RoutedDialog dialog(c.route, seen);
    EXPECT_EQ(static_cast<bool>(dialog.SkinEngine()->OnCommand), c.route != app::TDialogCommands::Nowhere);
    dialog.link->Click();
    EXPECT_EQ(seen.size(), c.ownHandled);
    EXPECT_EQ(opened.size(), c.opened);
  }
}

TEST_F(DialogsTest, AboutShowsTheProgramVersion) {
  app::TQVO_AboutForm about(nullptr);
  EXPECT_EQ(about.L_Version->Caption(), "Version: " + base::GetAppVersion());
  EXPECT_EQ(about.L_Copyright->Caption(), app::kCopyrightNotice);
}

}  // namespace
