// The blocked-users dialog from the default skin: blocking, unblocking and the default button.
#include <QApplication>
#include <QTimer>

#include "app/dialogs/BlockedUsersForm.h"
#include "app/dialogs/tests/ContactDialogsFixture.h"

namespace {

class BlockedUsersTest : public contactdialogs_test::ContactDialogsFixture {};

TEST_F(BlockedUsersTest, BlockAddsOnceIgnoringCaseAndSelectsTheLine) {
  struct Case {
    std::string typed;
    std::vector<std::string> after;
    int selected;  // -1: the selection is left alone
  } cases[] = {
      {"  ANN ", {"ann", "bob"}, 0},
      {"   ", {"ann", "bob"}, -1},
      {"", {"ann", "bob"}, -1},
      {" carl\t", {"ann", "bob", "carl"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.typed + "'");
    app::TQVO_BlockedUsers dialog(nullptr);
    dialog.SetLines({"ann", "bob"});
    dialog.E_BlockUser->SetText(c.typed);
    dialog.E_BlockUserChange();
    EXPECT_TRUE(dialog.B_Block->Default());
    dialog.B_BlockClick();
    EXPECT_EQ(dialog.Lines(), c.after);
    EXPECT_EQ(dialog.E_BlockUser->Text(), "");
    // The default button moves to OK when a line was added or found; after blank input it stays on
    // Block.
    if (c.selected >= 0) {
      EXPECT_EQ(dialog.SelectedLines(), std::vector{c.selected});
      EXPECT_TRUE(dialog.B_OK->Default());
      EXPECT_FALSE(dialog.B_Block->Default());
    } else {
      EXPECT_TRUE(dialog.SelectedLines().empty());
      EXPECT_TRUE(dialog.B_Block->Default());
    }
  }
}

TEST_F(BlockedUsersTest, UnblockDeletesTheSelectedLinesOnly) {
  app::TQVO_BlockedUsers dialog(nullptr);
  dialog.SetLines({"ann", "bob", "carl", "dora"});
  dialog.B_UnblockClick();
  EXPECT_EQ(dialog.Lines(), (std::vector<std::string>{"ann", "bob", "carl", "dora"}));
  dialog.LB_BlockedUsers->ListWidget()->item(1)->setSelected(true);
  dialog.LB_BlockedUsers->ListWidget()->item(3)->setSelected(true);
  dialog.B_UnblockClick();
  EXPECT_EQ(dialog.Lines(), (std::vector<std::string>{"ann", "carl"}));
}

TEST_F(BlockedUsersTest, TheDesktopFormEditsItsListThroughTheDialog) {
  form->Contacts().BlockedUsers = std::string("ann") + '\x01' + "bob";
  ASSERT_TRUE(form->Contacts().CreateBlockedUsersDialog);
  // The dialog as the form makes it, answered by a scripted user once it shows.
  QTimer::singleShot(0, [] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* dialog = dynamic_cast<app::TQVO_BlockedUsers*>(w);
      if (dialog == nullptr || !dialog->isVisible()) continue;
      dialog->E_BlockUser->SetText("Carl");
      dialog->B_BlockClick();
      // Blocking Carl left that line selected, so without this Unblock would delete Carl along
      // with ann.
      dialog->LB_BlockedUsers->ListWidget()->clearSelection();
      dialog->LB_BlockedUsers->ListWidget()->item(0)->setSelected(true);
      dialog->B_UnblockClick();
      dialog->B_OK->Click();
    }
  });
  // Blocks until the dialog closes, which is why the scripted answer is queued beforehand.
  form->ManageBlockedUsers1Click();
  EXPECT_EQ(form->Contacts().BlockedUsers, std::string("bob") + '\x01' + "Carl");
}

}  // namespace
