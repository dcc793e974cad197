// Popup menus offscreen: the popup and item clicks reported as commands, the menu shown from the items, hot keys,
// owner-drawn items, and items and menus freed in either order.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QWidgetAction>
#include <map>
#include <string>

#include "testsupport/UiHarness.h"
#include "ui/core/Form.h"
#include "ui/standard/Menus.h"
#include "ui/standard/Panel.h"
#include "ui/standard/tests/CommandLog.h"

namespace {

using namespace ui;
using standard_tests::CommandLog;
using standard_tests::Log;
using testsupport::PixelAt;

// The menu is made anew for each test and owned by the form. The form itself is not shown here; a
// test that needs it visible calls Show. Popups and item clicks go into the same log, so their
// order can be checked too.
class MenusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form.SetBounds(0, 0, 200, 200);
    menu = new TPopupMenu(&form);
    menu->SetName("LineMenu");
    menu->OnPopup = log.Fixed("Popup");
  }
  // The form owns the item, while parent just lists it, so deleting a menu does not delete what
  // was made here. An empty name is not set at all, which suits separators and items that a test
  // never looks for in the log.
  TMenuItem* Item(TMenuItem& parent, const char* name, const char* caption, const char* command = "") {
    auto* item = new tCMenuItem(&form);
    if (*name) item->SetName(name);
    item->Caption = caption;
    item->Hint = command;
    item->OnClick = log.OnClick();
    parent.Add(item);
    return item;
  }
  // Writes a separator as "-", the caption it was made from, so that the result reads like the
  // list of items.
  std::vector<std::string> Texts(QMenu* q) {
    std::vector<std::string> out;
    for (QAction* a : q->actions()) out.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    return out;
  }
  Form form{nullptr};
  TPopupMenu* menu = nullptr;
  CommandLog log;
};

TEST_F(MenusTest, APopupShowsTheVisibleItemsAndReportsThePopupAndEachItemsCommand) {
  // With automatic hot keys the shown texts would carry "&" marks and not match the plain captions
  // below.
  menu->AutoHotKeys = TMenuAutoFlag::maManual;
  TMenuItem* hold = Item(menu->Items(), "HoldItem", "Hold", "HOLD");
  Item(menu->Items(), "", "-");
  TMenuItem* transfer = Item(menu->Items(), "TransferItem", "Transfer");
  TMenuItem* blind = Item(*transfer, "BlindItem", "Blind", "XFER:blind");
  TMenuItem* hidden = Item(menu->Items(), "HiddenItem", "Hidden");
  hidden->Visible = false;
  TMenuItem* off = Item(menu->Items(), "OffItem", "Off", "OFF");
  off->Enabled = false;
  hold->Checked = true;
  // GetParentMenu climbs through the items above to the menu at the top, while Parent gives the
  // item directly above.
  EXPECT_EQ(blind->GetParentMenu(), menu);
  EXPECT_EQ(blind->Parent(), transfer);

  menu->Popup({10, 10});
  EXPECT_EQ(log.Take(), Log{"LineMenu:Popup"});
  QMenu* shown = menu->ShownMenu();
  ASSERT_NE(shown, nullptr);
  // The hidden item gets no action at all, so positions shift: Off is the fifth item but the
  // fourth action, index 3.
  EXPECT_EQ(Texts(shown), (Log{"Hold", "-", "Transfer", "Off"}));
  const auto actions = shown->actions();
  EXPECT_TRUE(actions[0]->isChecked());
  EXPECT_FALSE(actions[3]->isEnabled());
  ASSERT_NE(actions[2]->menu(), nullptr);
  EXPECT_EQ(Texts(actions[2]->menu()), Log{"Blind"});

  actions[0]->trigger();
  actions[2]->menu()->actions()[0]->trigger();
  EXPECT_EQ(log.Take(), (Log{"HoldItem:HOLD", "BlindItem:XFER:blind"}));

  // An item freed while its menu is open leaves the list, and its action does nothing.
  delete hold;
  // Five items were added at the top level and one is gone. Blind does not count, as it is listed
  // in Transfer. The hidden one does.
  EXPECT_EQ(menu->Items().Count(), 4);
  // The action outlives its item while the menu is open, so a late trigger must find that the item
  // is gone and do nothing.
  actions[0]->trigger();
  EXPECT_TRUE(log.Take().empty());
  shown->close();
}

TEST_F(MenusTest, ARightClickOnAControlPopsItsMenuUpForThatControl) {
  auto* panel = new TPanel(&form);
  panel->SetName("LinePanel");
  panel->SetParent(&form);
  panel->SetPopupMenu(menu);
  Item(menu->Items(), "HoldItem", "Hold", "HOLD");
  form.Show();
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), panel->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(panel, &event);
  // A menu can serve several controls; PopupComponent tells its handlers which one was clicked.
  EXPECT_EQ(menu->PopupComponent, panel);
  EXPECT_EQ(log.Take(), Log{"LineMenu:Popup"});
  ASSERT_NE(menu->ShownMenu(), nullptr);
  menu->ShownMenu()->close();
}

TEST_F(MenusTest, AutomaticHotKeysTakeTheFirstFreeLetterOfEachLevel) {
  const char* captions[] = {"Open", "Options", "&Exit", "Print", "-", "OPP", "1 line"};
  for (const char* c : captions) Item(menu->Items(), "", c);
  TMenuItem* sub = Item(*menu->Items().Items(0), "", "Open");  // a level of its own
  menu->AutoHotKeys = TMenuAutoFlag::maAutomatic;
  // Open takes O. Options finds O taken and moves on to p. Exit keeps the E it was given. Print
  // finds P taken, regardless of case, and takes r. The separator gets none, and neither does OPP,
  // whose letters are all in use. A digit is good enough, so "1 line" takes 1.
  const Log expected{"&Open", "O&ptions", "&Exit", "P&rint", "-", "OPP", "&1 line"};
  for (int i = 0; i < menu->Items().Count(); ++i)
    EXPECT_EQ(menu->DisplayCaption(*menu->Items().Items(i)), expected[static_cast<size_t>(i)]);
  EXPECT_EQ(menu->DisplayCaption(*sub), "&Open");

  menu->AutoHotKeys = TMenuAutoFlag::maManual;
  // The marks are worked out on display and not stored in the caption, so switching to manual
  // brings the plain text back.
  EXPECT_EQ(menu->DisplayCaption(*menu->Items().Items(1)), "Options");
}

TEST_F(MenusTest, OwnerDrawnItemsTakeTheirSizeAndLookFromTheirHandlers) {
  menu->OwnerDraw = true;
  TMenuItem* dial = Item(menu->Items(), "DialItem", "Dial", "DIAL");
  TMenuItem* off = Item(menu->Items(), "OffItem", "Off", "OFF");
  off->Enabled = false;
  std::vector<TOwnerDrawState> states;
  for (TMenuItem* item : {dial, off}) {
    item->OnMeasureItem = [](Component&, Canvas&, int& w, int& h) {
      w = 120;
      h = 30;
    };
    item->OnAdvancedDrawItem = [&states](Component&, Canvas& canvas, TRect r, TOwnerDrawState state) {
      states.push_back(state);
      canvas.Brush = {clLime, BrushStyle::Solid};
      canvas.FillRect(r);
    };
  }
  menu->Popup({0, 0});
  QMenu* shown = menu->ShownMenu();
  ASSERT_NE(shown, nullptr);
  ASSERT_EQ(shown->actions().size(), 2);
  // An owner-drawn entry is a QWidgetAction, and its default widget does the measuring and
  // drawing. The cast would be invalid for an ordinary action.
  auto* entry = static_cast<QWidgetAction*>(shown->actions()[0])->defaultWidget();
  auto* offEntry = static_cast<QWidgetAction*>(shown->actions()[1])->defaultWidget();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->sizeHint(), QSize(120, 30));
  // Given the measured size by hand, so that the probe at (60, 15) is the middle of the 120 by 30
  // entry.
  entry->resize(entry->sizeHint());
  EXPECT_EQ(PixelAt(testsupport::Render(*entry), 60, 15), "#00ff00");
  offEntry->resize(offEntry->sizeHint());
  testsupport::Render(*offEntry);
  // Each entry is rendered once, dial first, so index 0 is its state and index 1 that of the
  // disabled one. Another render in between would shift them.
  ASSERT_EQ(states.size(), 2u);
  // The state is a set of flags, so the one bit is tested and others may be set.
  EXPECT_EQ(states[0] & odDisabled, 0);
  EXPECT_NE(states[1] & odDisabled, 0);

  testsupport::Click(entry, {5, 5});
  testsupport::Click(offEntry, {5, 5});
  // The disabled entry is drawn by its handler but gives no click. The first entry is from opening
  // the menu.
  EXPECT_EQ(log.Take(), (Log{"LineMenu:Popup", "DialItem:DIAL"}));
}

// Driven by keys alone: the entry the keyboard makes active is drawn selected, and an entry that opens a sub-menu
// is drawn by the same handler as its siblings.
TEST_F(MenusTest, OwnerDrawnMenusShowTheKeyboardsEntryAndDrawSubMenuEntriesAlike) {
  menu->OwnerDraw = true;
  TMenuItem* dial = Item(menu->Items(), "DialItem", "Dial", "DIAL");
  TMenuItem* more = Item(menu->Items(), "MoreItem", "More", "");
  Item(*more, "ParkItem", "Park", "PARK");
  // Keeps the latest state for each item name; a new paint overwrites the one before.
  std::map<std::string, TOwnerDrawState> drawn;
  for (TMenuItem* item : {dial, more, more->Items(0)}) {
    item->OnMeasureItem = [](Component&, Canvas&, int& w, int& h) {
      w = 120;
      h = 24;
    };
    item->OnAdvancedDrawItem = [&drawn](Component& sender, Canvas& canvas, TRect r, TOwnerDrawState state) {
      drawn[sender.Name()] = state;
      canvas.Brush = {(state & odSelected) ? clLime : clWhite, BrushStyle::Solid};
      canvas.FillRect(r);
    };
  }
  menu->Popup({300, 300});  // away from the pointer
  QMenu* shown = menu->ShownMenu();
  ASSERT_NE(shown, nullptr);
  ASSERT_EQ(shown->actions().size(), 2);
  testsupport::ProcessEvents();
  QAction* dialAction = shown->actions()[0];
  QAction* moreAction = shown->actions()[1];
  ASSERT_NE(moreAction->menu(), nullptr);

  // Renders the whole menu anew on each call, which also runs the handlers and refreshes drawn.
  // Look into drawn after calling this, not before, or the state is that of an earlier paint.
  const auto colourAt = [&](QAction* action) {
    const QImage image = testsupport::Render(*shown);
    const QPoint middle = shown->actionGeometry(action).center();
    return PixelAt(image, middle.x(), middle.y());
  };
  EXPECT_EQ(colourAt(dialAction), "#ffffff");
  EXPECT_EQ(colourAt(moreAction), "#ffffff");  // the sub-menu entry: the handler's look, not Qt's
  // count() is used because drawn["MoreItem"] would add a missing entry and hide that the handler
  // never ran.
  EXPECT_EQ(drawn.count("MoreItem"), 1u);

  // Down to the first entry, then to the sub-menu entry: each in turn drawn selected, the other not.
  testsupport::KeyPress(shown, Qt::Key_Down);
  ASSERT_EQ(shown->activeAction(), dialAction);
  EXPECT_EQ(colourAt(dialAction), "#00ff00");
  EXPECT_NE(drawn["DialItem"] & odSelected, 0);
  testsupport::KeyPress(shown, Qt::Key_Down);
  ASSERT_EQ(shown->activeAction(), moreAction);
  // The entry that was left must be drawn unselected again, not just the new one selected.
  EXPECT_EQ(colourAt(dialAction), "#ffffff");
  EXPECT_EQ(colourAt(moreAction), "#00ff00");
  EXPECT_NE(drawn["MoreItem"] & odSelected, 0);
  shown->close();
}

TEST(MenuItems, ListsSurviveFreeingInEitherOrderAndRefuseCycles) {
  Form form(nullptr);
  auto* menu = new TPopupMenu(&form);
  auto* a = new TMenuItem(&form);
  auto* b = new TMenuItem(&form);
  menu->Items().Add(a);
  a->Add(b);
  // b is already inside a, so taking a into b would close a loop, and GetParentMenu could climb it
  // for ever. An item in its own list is the shortest such loop.
  EXPECT_THROW(b->Add(a), EComponentError);
  EXPECT_THROW(a->Add(a), EComponentError);
  // Moving an item takes it out of its old list.
  menu->Items().Add(b);
  EXPECT_EQ(a->Count(), 0);
  // Both a and b now stand at the top level; the move has not left b listed twice.
  EXPECT_EQ(menu->Items().Count(), 2);
  // The form owns the items, so they live on and just lose their parent.
  delete menu;  // the items stay, in no menu
  EXPECT_EQ(a->Parent(), nullptr);
  EXPECT_EQ(a->GetParentMenu(), nullptr);
  // Puts b back under a, so that the delete below covers the other order: a parent item freed
  // before its child.
  a->Add(b);
  delete a;  // b is left without a parent
  EXPECT_EQ(b->Parent(), nullptr);
  // An index outside the list, here 0 in an empty one, gives null instead of throwing.
  EXPECT_EQ(b->Items(0), nullptr);
}

}  // namespace
