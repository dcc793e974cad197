// The lines window of the program's forms: its commands reach the main window's dispatcher unchanged, closing
// hides it (saving the skin only with Shift and Ctrl held), and showing it refreshes the slots.
#include <gtest/gtest.h>

#include <QPixmap>
#include <filesystem>

#include "DesktopFormFixture.h"
#include "app/forms/LinesWindow.h"
#include "testsupport/LayoutCheck.h"
#include "testsupport/UiHarness.h"
#include "ui/controls/Label.h"

namespace {

class LinesWindowTest : public desktoptest::DesktopFormTest {
 protected:
  app::TQVO_LinesForm& Lines() { return *app::LinesWindow; }
  std::string Caption(const char* name) {
    return dynamic_cast<ui::TLabel*>(Lines().FindComponentDeep(name))->Caption();
  }
  app::TQVO_Contact& AddContact(const std::string& name, const std::string& slot) {
    auto contact = std::make_unique<app::TQVO_Contact>();
    contact->SetDisplayName(name);
    contact->Properties.SetValue("VoipPhone", "10" + slot);
    contact->Properties.SetValue("LinesSlot", slot);
    platform::Lock guard(form->Contacts().List.Lock);
    form->Contacts().List.Items.push_back(std::move(contact));
    return *form->Contacts().List.Items.back();
  }
};

TEST_F(LinesWindowTest, CommandsReachTheMainWindowsDispatcherUnchanged) {
  std::vector<std::pair<std::string, std::string>> seen;
  bool fail = false;
  ui::TQelSkinEngine* lines = Lines().SkinEngine();
  app::MainWindow->SkinEngine()->OnCommand = [&, lines](ui::TQelSkinEngine& sender, const std::string& control,
                                                        const std::string& command, std::string& response,
                                                        bool& handled) {
    if (&sender != lines) return;  // the main window's own
    seen.emplace_back(control, command);
    if (fail) throw std::runtime_error("dispatcher broke");
    response = "dialled";
    handled = true;
  };
  Lines().Show();
  testsupport::ProcessEvents();
  testsupport::Click(dynamic_cast<QWidget*>(Lines().FindComponentDeep("B_Line1")), QPoint(5, 5));
  EXPECT_EQ(Lines().SkinEngine()->DoCommand("L_Line2", "LINE:2"), "dialled");
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"B_Line1", "LINE:1"}, {"L_Line2", "LINE:2"}}));

  // A failing dispatcher is logged; the window goes on.
  fail = true;
  EXPECT_EQ(Lines().SkinEngine()->DoCommand("B_Line3", "LINE:3"), "");
  EXPECT_EQ(desktoptest::Logged("MainForm.HandleCommand\tEXCEPTION\tdispatcher broke").size(), 1u);
  EXPECT_TRUE(Lines().isVisible());
  app::MainWindow->SkinEngine()->OnCommand = nullptr;
}

TEST_F(LinesWindowTest, ClosingHidesAndSavesTheSkinOnlyWithShiftAndCtrl) {
  const std::string saved = env.root() + "/saved.skn";
  Lines().SkinSavePath = saved;
  const std::pair<Qt::KeyboardModifiers, bool> cases[] = {{Qt::NoModifier, false},
                                                          {Qt::ShiftModifier, false},
                                                          {Qt::ControlModifier, false},
                                                          {Qt::ControlModifier | Qt::AltModifier, false},
                                                          {Qt::ShiftModifier | Qt::ControlModifier, true}};
  for (const auto& [held, save] : cases) {
    std::filesystem::remove(saved);
    Lines().HeldModifiers = [held = held] { return held; };
    Lines().Show();
    Lines().Close();
    EXPECT_FALSE(Lines().isVisible());
    EXPECT_EQ(std::filesystem::exists(saved), save) << held.toInt();
  }
  EXPECT_NE(app::LinesWindow, nullptr);

  // A save that fails (here: the folder is a file; for the program, a read-only program folder) is logged, and
  // the window still hides.
  Lines().SkinSavePath = env.writeFile("not-a-folder", "x") + "/default.skn";
  Lines().Show();
  Lines().Close();
  EXPECT_FALSE(Lines().isVisible());
  EXPECT_EQ(desktoptest::Logged("EXCEPTION\tSaveSkinToFile").size(), 1u);
}

TEST_F(LinesWindowTest, ShowingRefreshesTheSlots) {
  app::TQVO_Contact& ann = AddContact("Ann", "2");
  Lines().Show();
  EXPECT_EQ(Caption("L_Line2"), "Ann");
  Lines().Hide();
  // Moved while the window was hidden: the next showing finds her in her new slot.
  ann.Properties.SetValue("LinesSlot", "3");
  Lines().Show();
  EXPECT_EQ(Caption("L_Line2"), "");
  EXPECT_EQ(Caption("L_Line3"), "Ann");
}

// The slots as the default skin shows them, one with a name of 80 characters: the window looks finished
// (testsupport/LayoutCheck.h).
TEST_F(LinesWindowTest, FourSlotsAsTheDefaultSkinShowsThem) {
  AddContact("Ann Idle", "1");
  AddContact("Bob Ringing", "2").SetCallStatus("d1", 5, "early");
  AddContact("Cid Busy", "3").SetCallStatus("d2", 6, "confirmed");
  AddContact("Maximiliane Josephine Charlotte Auguste von Hohenberg-Wittelsbach zu Lichtenberg", "4");
  Lines().Show();
  testsupport::ProcessEvents();
  EXPECT_EQ(Caption("L_Line1"), "Ann Idle");
  EXPECT_EQ(Caption("L_Line3"), "Cid Busy");
  for (const std::string& problem : testsupport::LayoutProblems(Lines())) ADD_FAILURE() << problem;
  const QPixmap shot = Lines().grab();
  EXPECT_EQ(shot.size(), QSize(554, 292));
  // The documentation's picture: QUILLET_SCREENSHOT_DIR names where it goes.
  if (const auto folder = platform::EnvironmentValue("QUILLET_SCREENSHOT_DIR"))
    EXPECT_TRUE(shot.save(QString::fromStdString(*folder + "/lines-window.png")));
}

}  // namespace
