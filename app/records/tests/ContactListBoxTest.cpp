// A contact's line in the default skin's contact list of the real main window (offscreen).
#include <gtest/gtest.h>

#include <string>

#include "app/desktop/DesktopTexts.h"
#include "app/forms/MainWindow.h"
#include "app/globals/Globals.h"
#include "app/process/ProcessUnits.h"
#include "app/records/ContactRecord.h"
#include "app/startup/Startup.h"
#include "base/Fields.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/UiHarness.h"
#include "ui/forms/SkinEngine.h"
#include "ui/listbox/FancyListBox.h"
#include "ui/skin/SkinFileManager.h"
#include "ui/standard/Menus.h"

namespace {

// Builds the main window from the default skin and empties its contact list, so that a test knows
// its rows by index.
class ContactListBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skin package and the engine unit are set before CreateForms, which builds the window
    // from them. The assertions stop the set-up before a null window or list is used.
    ui::SetSkinEnginePackagePath(QUILLET_DEFAULT_SKIN);
    app::InitSkinEngineUnit();
    app::CreateForms({"/opt/q/Quillet"});
    ASSERT_NE(app::MainWindow, nullptr);
    ASSERT_TRUE(app::MainWindow->Started());
    list = dynamic_cast<ui::TQelFancyListBox*>(app::MainWindow->SkinEngine()->FindComponentR("ListBoxContacts"));
    ASSERT_NE(list, nullptr);
    list->Items().Clear();
  }
  void TearDown() override {
    app::DestroyForms();
    ui::FreeSkinFileManager();
  }
  // Builds a line with just a name and a key: the loop adds 12 separators and the return one more,
  // so the ID lands in field 13.
  static std::string Line(const std::string& name, const std::string& id) {
    std::string line = name;
    for (int i = 1; i < 13; ++i) line += '\x01';
    return line + '\x01' + id;
  }

  testsupport::TestEnvironment env;
  ui::TQelFancyListBox* list = nullptr;
};

TEST_F(ContactListBoxTest, LineOfTheContactIsRewrittenAndSelected) {
  list->Items().Add(Line("Other", "c1"));
  // The key differs from the contact's "c2" in case only: the row must still be found, and its key
  // becomes "c2".
  list->Items().Add(Line("Old name", "C2"));
  list->Items().Add(Line("Third", "c3"));
  list->SetItemIndex(0);

  app::TQVO_Contact contact;
  contact.SetContactID("c2");
  contact.Properties.SetText("DisplayName=Bob\r\nIMAlias=bob\r\nVoipPhone=200");
  contact.Presence = "inactive;away;Away";
  contact.PresenceCode = 3;
  contact.UpdateListItem(false);
  const std::string line = list->Items().Strings(1);
  EXPECT_EQ(line, contact.ListItemText());
  EXPECT_EQ(base::GetField('\x01', line, 0), "Bob");
  EXPECT_EQ(base::GetField('\x01', line, 2), "3");
  EXPECT_EQ(base::GetField('\x01', line, 11), "x");  // no portrait
  EXPECT_EQ(base::GetField('\x01', line, 13), "c2");
  // The presence text as the skin's presence menu names it.
  auto* menu = dynamic_cast<ui::TPopupMenu*>(app::MainWindow->SkinEngine()->FindComponentR("PopupMenuPresence"));
  ASSERT_NE(menu, nullptr);
  // "Away" from the presence text is shown under the caption of the menu's third item.
  EXPECT_EQ(base::GetField('\x01', line, 3), menu->Items().Items(2)->Caption);
  // Without Select the selection stays on row 0, and the neighbouring row and the row count are
  // unchanged.
  EXPECT_EQ(list->ItemIndex(), 0);
  EXPECT_EQ(list->Items().Strings(0), Line("Other", "c1"));
  EXPECT_EQ(list->Items().Count(), 3);

  // The text is already current and the row is remembered as 1, so this call changes nothing but
  // the selection.
  contact.UpdateListItem(true);
  EXPECT_EQ(list->ItemIndex(), 1);

  // No line for an unknown contact or the own profile.
  app::TQVO_Contact stranger;
  stranger.SetContactID("c9");
  // Select is true, but no row matches "c9": no row is added and the selection stays at 1.
  stranger.UpdateListItem(true);
  EXPECT_EQ(list->Items().Count(), 3);
  app::TQVO_Contact me;
  me.SetContactID("c3");
  // Row 2 does carry the key "c3", so it is this flag alone that keeps the row from being
  // rewritten and selected.
  me.IsMyProfile = true;
  me.Properties.SetText("DisplayName=Me");
  me.UpdateListItem(true);
  EXPECT_EQ(list->Items().Strings(2), Line("Third", "c3"));
  EXPECT_EQ(list->ItemIndex(), 1);
}

}  // namespace
