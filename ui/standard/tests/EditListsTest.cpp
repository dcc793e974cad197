// Edit boxes, list boxes and combo boxes offscreen: changes and selections reported as the form sees them, the
// look the skin sets, and out-of-range indexes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>

#include "testsupport/UiHarness.h"
#include "ui/core/Form.h"
#include "ui/standard/Edit.h"
#include "ui/standard/Lists.h"
#include "ui/standard/tests/CommandLog.h"

namespace {

using namespace ui;
using standard_tests::CommandLog;
using standard_tests::Log;
using testsupport::PixelAt;

// The form is white, so a control's own colour stands out from it. Make sets a name and the parent
// but no bounds and no handler, as the tests here differ in which events they listen to.
class EditListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form.SetBounds(0, 0, 300, 200);
    form.SetColor(clWhite);
    form.Show();
  }
  template <class T>
  T* Make(const char* name) {
    auto* c = new T(&form);
    c->SetName(name);
    c->SetParent(&form);
    return c;
  }
  Form form{nullptr};
  CommandLog log;
};

TEST_F(EditListsTest, AnEditReportsEveryChangeOfItsTextTypedOrSet) {
  auto* edit = Make<TEdit>("Number");
  edit->OnChange = log.Fixed("Change");
  edit->SetText("20");
  EXPECT_EQ(log.Take(), Log{"Number:Change"});

  edit->LineEdit()->setFocus();
  // Taking the focus may select the text, and a typed key would then replace it. end(false) drops
  // the selection and puts the cursor last, so that typing 4 turns 20 into 204.
  edit->LineEdit()->end(false);
  // QLineEdit inserts the text carried by the event, not the key code, so the string "4" is the
  // part that matters.
  QKeyEvent key(QEvent::KeyPress, Qt::Key_4, Qt::NoModifier, QStringLiteral("4"));
  QApplication::sendEvent(edit->LineEdit(), &key);
  EXPECT_EQ(edit->Text(), "204");
  EXPECT_EQ(log.Take(), Log{"Number:Change"});

  edit->SetText("204");  // the same text is no change
  EXPECT_TRUE(log.Take().empty());
}

TEST_F(EditListsTest, AnEditPaintsItsColourAndKeepsOneLineOfHeightWhileAutoSized) {
  auto* edit = Make<TEdit>("Number");
  edit->SetBounds(10, 10, 120, 50);
  // Auto-size is on from the start, so the height of 50 asked for above gives way to that of one
  // line.
  EXPECT_LT(edit->Height(), 50);  // auto-size keeps one line
  const int oneLine = edit->Height();
  edit->SetFont(FontSpec{"DejaVu Sans", 20, 0, clBlack});
  // The height is worked out again when the font changes, not just when bounds are set.
  EXPECT_GT(edit->Height(), oneLine);

  // Must come before SetHeight, or the height would go back to one line and the probe at y = 40
  // might miss the box.
  edit->SetAutoSize(false);
  edit->SetHeight(50);
  EXPECT_EQ(edit->Height(), 50);

  edit->SetColor(clYellow);
  testsupport::ProcessEvents();
  EXPECT_EQ(PixelAt(testsupport::Render(*edit), 60, 40), "#ffff00");

  EXPECT_TRUE(edit->LineEdit()->hasFrame());
  edit->SetBorderStyle(TEditBorderStyle::bsNone);
  EXPECT_FALSE(edit->LineEdit()->hasFrame());

  // Without a tab stop the box is skipped by Tab but still takes a click.
  edit->SetTabStop(false);
  EXPECT_EQ(edit->LineEdit()->focusPolicy(), Qt::ClickFocus);
}

TEST_F(EditListsTest, AutoSelectDecidesWhetherTheTextIsSelectedOnEntering) {
  auto* edit = Make<TEdit>("Number");
  edit->SetText("2041");
  auto* other = Make<TEdit>("Other");
  for (bool autoSelect : {true, false}) {
    SCOPED_TRACE(autoSelect);
    edit->SetAutoSelect(autoSelect);
    other->LineEdit()->setFocus(Qt::OtherFocusReason);
    // Clears what the round before left selected; otherwise the second round would find 2041 still
    // marked and fail whatever AutoSelect does.
    edit->LineEdit()->deselect();
    // On a focus that arrives by Tab, QLineEdit selects its whole text by itself. With AutoSelect
    // off the edit must therefore undo or prevent that, which makes Tab the telling reason to test
    // with.
    QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(edit->LineEdit(), &in);
    // Gives work that was queued on entering a chance to run before the selection is read.
    testsupport::ProcessEvents();
    EXPECT_EQ(edit->LineEdit()->selectedText().toStdString(), autoSelect ? "2041" : "");
  }
}

TEST_F(EditListsTest, AListBoxClicksOnEverySelectionByMouseKeyOrCode) {
  auto* list = Make<TListBox>("Lines");
  list->SetBounds(10, 10, 150, 120);
  list->SetCommand("LINE");
  list->OnClick = log.OnClick();
  list->SetItems({"Line 1", "Line 2", "Line 3"});
  EXPECT_EQ(list->Count(), 3);
  EXPECT_EQ(list->ItemIndex(), -1);
  EXPECT_TRUE(log.Take().empty());  // filling the list selects nothing

  QListWidget* w = list->ListWidget();
  const QRect second = w->visualItemRect(w->item(1));
  // The click goes to the viewport because an item view takes its mouse input there, and
  // visualItemRect is given in the viewport's coordinates.
  testsupport::Click(w->viewport(), second.center());
  EXPECT_EQ(list->ItemIndex(), 1);
  EXPECT_EQ(log.Take(), Log{"Lines:LINE"});

  testsupport::KeyPress(w, Qt::Key_Down);
  EXPECT_EQ(list->ItemIndex(), 2);
  list->SetItemIndex(0);
  // One entry is for the Down key, which moved from row 1 to 2, and one for the call that went to
  // row 0 from code.
  EXPECT_EQ(log.Take(), (Log{"Lines:LINE", "Lines:LINE"}));

  // The three rows have indexes 0 to 2, so 3 is the first one past the end. The first round really
  // takes the selection away from row 0, and even that is not reported: choosing a row clicks,
  // clearing does not.
  for (int bad : {-1, 3, 1000}) {
    list->SetItemIndex(bad);
    EXPECT_EQ(list->ItemIndex(), -1) << bad;
  }
  EXPECT_TRUE(log.Take().empty());
  // Reading past the end gives an empty text and does not throw.
  EXPECT_EQ(list->Item(7), "");
  list->Clear();
  EXPECT_EQ(list->Count(), 0);
}

// A row wider than the list is shortened within it and shows whole on hover; the list never scrolls sideways.
TEST_F(EditListsTest, ARowWiderThanTheListStaysInItAndShowsWholeOnHover) {
  auto* list = Make<TListBox>("Members");
  list->SetBounds(10, 10, 120, 80);
  const std::string name = "Maximiliane Josephine Charlotte Auguste von Hohenberg-Wittelsbach zu Lichtenberg";
  list->SetItems({"Ann", name});
  list->AddItem(name + " (mobile)");
  // The texts come in by three ways, SetItems, AddItem and SetItem, and each has to keep the hover
  // text in step with the row.
  list->SetItem(0, "Ann Lee");
  testsupport::ProcessEvents();
  (void)testsupport::Render(form);  // laid out as it paints
  QListWidget* w = list->ListWidget();
  EXPECT_FALSE(w->horizontalScrollBar()->isVisible());
  // A hidden bar can still be scrolled by keys or by code, so its range must be zero as well.
  EXPECT_EQ(w->horizontalScrollBar()->maximum(), 0);
  EXPECT_EQ(w->textElideMode(), Qt::ElideRight);
  for (int i = 0; i < w->count(); ++i) EXPECT_EQ(w->item(i)->toolTip(), w->item(i)->text()) << i;
  // SetItem has to replace the hover text of the old "Ann" and not just the visible one.
  EXPECT_EQ(w->item(0)->toolTip().toStdString(), "Ann Lee");
}

TEST_F(EditListsTest, AComboBoxReportsChangesByTheUserOnly) {
  auto* combo = Make<TComboBox>("Codec");
  combo->OnChange = log.Fixed("Change");
  combo->SetItems({"PCMU", "PCMA", "GSM"});
  EXPECT_EQ(combo->ItemIndex(), -1);
  EXPECT_EQ(combo->Text(), "");
  // A change from code moves the index and the text but reports nothing, unlike in the list box,
  // where a selection by code counts as a click.
  combo->SetItemIndex(1);
  EXPECT_EQ(combo->Text(), "PCMA");
  // There are three items, so 9 is out of range and clears the selection that was on 1.
  combo->SetItemIndex(9);
  EXPECT_EQ(combo->ItemIndex(), -1);
  EXPECT_TRUE(log.Take().empty());

  combo->SetItemIndex(0);
  // The key moves from item 0 to 1 as a user would, and this is the first change to be logged.
  testsupport::KeyPress(combo->ComboWidget(), Qt::Key_Down);
  EXPECT_EQ(combo->ItemIndex(), 1);
  EXPECT_EQ(log.Take(), Log{"Codec:Change"});

  QKeyEvent key(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
  // QComboBox::lineEdit() is null when the box cannot be edited, so this step relies on the style
  // the box starts with and has to stay ahead of the switch to a drop-down list.
  QApplication::sendEvent(combo->ComboWidget()->lineEdit(), &key);
  EXPECT_EQ(log.Take(), Log{"Codec:Change"});

  // A drop-down list takes only the texts of its items.
  combo->SetStyle(TComboBoxStyle::csDropDownList);
  combo->SetText("GSM");
  // GSM is the third item, so setting its text selects index 2. A text that is not in the list
  // clears the selection instead of being kept.
  EXPECT_EQ(combo->ItemIndex(), 2);
  combo->SetText("G.729");
  EXPECT_EQ(combo->ItemIndex(), -1);
  EXPECT_TRUE(log.Take().empty());
}

}  // namespace
