// The page control offscreen: which page ends up active around hidden sheets, tabs placed and closing the gap,
// switching by tab click and by code, the tab pictures per state, page content shown and focused, sheets moved
// between page controls, and who frees what.
#include <gtest/gtest.h>

#include <QFontMetrics>

#include <string>
#include <vector>

#include "testsupport/UiHarness.h"
#include "ui/core/Fonts.h"
#include "ui/core/Form.h"
#include "ui/pages/FancyPageControl.h"
#include "ui/pages/QelBtn.h"

namespace {

using namespace ui;
using testsupport::PixelAt;

Bitmap Solid(int w, int h, QRgb color) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(color);
  return Bitmap(image, TPixelFormat::pf24bit);
}

class PageControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form.SetBounds(0, 0, 320, 220);
    pc = new TQelFancyPageControl(&form);
    pc->SetParent(&form);
    pc->SetBounds(10, 10, 300, 200);
    pc->SetTabWidth(60);
    pc->SetTabHeight(20);
    pc->SetTabOffset(5);
    pc->OnChange = [this](Component&) { ++changes; };
    form.Show();
  }

  // A sheet with one content control, added to the page control (or left alone with `attach` false).
  TQelFancyTabSheet* AddSheet(const std::string& caption, bool visible = true, bool attach = true) {
    auto* sheet = new TQelFancyTabSheet(&form);
    sheet->SetParent(&form);
    sheet->SetCaption(caption);
    sheet->SetVisible(visible);
    auto* content = new TQelFancyButton(sheet);
    content->SetParent(&form);
    content->SetBounds(20, 40, 50, 20);
    contents.push_back(content);
    if (attach) sheet->SetPageControl(pc);
    return sheet;
  }

  std::vector<bool> ContentVisible() const {
    std::vector<bool> v;
    for (auto* c : contents) v.push_back(c->Visible());
    return v;
  }

  Form form{nullptr};
  TQelFancyPageControl* pc = nullptr;
  std::vector<TQelFancyButton*> contents;
  int changes = 0;
};

TEST_F(PageControlTest, ActiveIndexSettlesOnAVisibleSheet) {
  struct Case {
    const char* what;
    std::vector<bool> visible;
    int requested;
    int expected;
  };
  const std::vector<Case> cases = {
      {"first hidden: moves up", {false, true, true}, 0, 1},
      {"middle hidden: moves up", {true, false, true}, 1, 2},
      {"last two hidden: moves down", {true, false, false}, 2, 0},
      {"past the end: the last", {true, true, true}, 99, 2},
      {"past the end, last hidden: nearest below", {true, true, false}, 99, 1},
      {"below zero: the first", {true, true, true}, -5, 0},
      {"all hidden: none", {false, false, false}, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int i = pc->GetPageCount() - 1; i >= 0; --i) delete pc->GetPage(i);
    contents.clear();
    for (size_t i = 0; i < c.visible.size(); ++i) AddSheet("S" + std::to_string(i), c.visible[i]);
    pc->SetActivePageIndex(c.requested);
    pc->UpdatePages();  // settles even when the request equals the index already held
    EXPECT_EQ(pc->ActivePageIndex(), c.expected);
    EXPECT_EQ(pc->ActivePage(), c.expected < 0 ? nullptr : pc->GetPage(c.expected));
    for (size_t i = 0; i < contents.size(); ++i)
      EXPECT_EQ(contents[i]->Visible(), static_cast<int>(i) == c.expected) << "content of sheet " << i;
  }
}

TEST_F(PageControlTest, HiddenSheetKeepsItsPlaceButLosesItsTabAndTheOthersCloseTheGap) {
  auto* a = AddSheet("A");
  auto* b = AddSheet("B");
  auto* c = AddSheet("C");
  EXPECT_EQ(c->TabButton()->Left(), 10 + 5 + 2 * 60);
  b->SetVisible(false);
  EXPECT_EQ(b->PageIndex(), 1);
  EXPECT_EQ(b->TabIndex(), -1);
  EXPECT_FALSE(b->TabButton()->Visible());
  EXPECT_EQ(c->PageIndex(), 2);
  EXPECT_EQ(c->TabIndex(), 1);
  EXPECT_EQ(a->TabButton()->geometry(), QRect(15, 10, 60, 20));
  EXPECT_EQ(c->TabButton()->geometry(), QRect(15 + 60, 10, 60, 20));
  EXPECT_EQ(c->TabButton()->Caption(), "C");
  EXPECT_EQ(c->TabButton()->parentWidget(), &form);
  // Geometry waits for the next update.
  pc->SetTabWidth(40);
  EXPECT_EQ(c->TabButton()->Left(), 75);
  pc->UpdatePages();
  EXPECT_EQ(c->TabButton()->Left(), 55);
  EXPECT_EQ(pc->ClientRect(), (TRect{0, 20, 300, 200}));
  // Showing it again puts its tab back between the others.
  b->SetVisible(true);
  EXPECT_EQ(b->TabIndex(), 1);
  EXPECT_EQ(c->TabButton()->Left(), 15 + 80);
}

// More tabs than the strip holds at TabWidth share the room right of TabOffset, so the last one (a call's tab
// added behind the desktop pages) is whole and readable rather than a sliver past the edge.
TEST_F(PageControlTest, TabsThatWouldRunPastTheEdgeShareTheStrip) {
  std::vector<TQelFancyTabSheet*> sheets;
  for (const char* caption : {"A", "B", "C", "D"}) sheets.push_back(AddSheet(caption));
  EXPECT_EQ(sheets[3]->TabButton()->geometry(), QRect(15 + 3 * 60, 10, 60, 20));  // four fit: TabWidth kept
  sheets.push_back(AddSheet("E"));
  sheets.push_back(AddSheet("F"));
  const int shared = (300 - 5) / 6;
  for (size_t i = 0; i < sheets.size(); ++i) {
    SCOPED_TRACE(sheets[i]->Caption());
    EXPECT_EQ(sheets[i]->TabButton()->geometry(), QRect(15 + static_cast<int>(i) * shared, 10, shared, 20));
    EXPECT_TRUE(sheets[i]->TabButton()->Visible());
  }
  EXPECT_LE(sheets.back()->TabButton()->geometry().right(), pc->geometry().right());
  // Hiding two gives the room back: TabWidth again.
  sheets[1]->SetVisible(false);
  sheets[2]->SetVisible(false);
  EXPECT_EQ(sheets[5]->TabButton()->geometry(), QRect(15 + 3 * 60, 10, 60, 20));
}

TEST_F(PageControlTest, SwitchingByTabClickAndByCode) {
  auto* a = AddSheet("A");
  auto* b = AddSheet("B");
  AddSheet("C");
  testsupport::ProcessEvents();
  ASSERT_EQ(pc->ActivePage(), a);
  EXPECT_FALSE(a->TabButton()->Enabled());  // the active tab shows its selected (disabled) look
  EXPECT_TRUE(b->TabButton()->Enabled());

  changes = 0;
  testsupport::Click(a->TabButton(), QPoint(10, 10));
  EXPECT_EQ(changes, 0) << "the active tab takes no click";
  EXPECT_EQ(pc->ActivePageIndex(), 0);

  testsupport::Click(b->TabButton(), QPoint(10, 10));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(pc->ActivePage(), b);
  EXPECT_EQ(ContentVisible(), (std::vector<bool>{false, true, false}));
  EXPECT_TRUE(a->TabButton()->Enabled());
  EXPECT_FALSE(b->TabButton()->Enabled());

  pc->SetActivePageIndex(2);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(ContentVisible(), (std::vector<bool>{false, false, true}));
  pc->SetActivePage(a);
  EXPECT_EQ(pc->ActivePageIndex(), 0);
  EXPECT_EQ(ContentVisible(), (std::vector<bool>{true, false, false}));
  pc->SetActivePageIndex(0);
  EXPECT_EQ(changes, 3) << "an unchanged index runs nothing";
  pc->UpdatePages();
  EXPECT_EQ(changes, 4) << "an update always reports";
}

TEST_F(PageControlTest, TabPicturesFollowTheStateAndThePageControl) {
  auto* a = AddSheet("");
  auto* b = AddSheet("");
  auto* own = AddSheet("");
  own->SetUseControlPictures(false);
  own->SetTabPictureNormal(Solid(60, 20, qRgb(0, 160, 0)));
  pc->SetPictureNormal(Solid(60, 20, qRgb(200, 0, 0)));
  pc->SetPictureSelected(Solid(60, 20, qRgb(0, 0, 200)));
  EXPECT_EQ(b->TabButton()->BmpFocused(), pc->PictureNormal());
  EXPECT_EQ(b->TabButton()->BmpPressed(), pc->PictureNormal());
  testsupport::ProcessEvents();
  auto tabPixel = [&](TQelFancyTabSheet* s) {
    const QImage image = testsupport::Render(form);
    const QRect g = s->TabButton()->geometry();
    return PixelAt(image, g.center().x(), g.center().y());
  };
  EXPECT_EQ(tabPixel(a), "#0000c8");  // active: selected picture
  EXPECT_EQ(tabPixel(b), "#c80000");
  EXPECT_EQ(tabPixel(own), "#00a000");

  pc->SetActivePage(b);
  testsupport::ProcessEvents();
  EXPECT_EQ(tabPixel(a), "#c80000");
  EXPECT_EQ(tabPixel(b), "#0000c8");

  // A sheet that goes back to the control's pictures takes them at once.
  own->SetUseControlPictures(true);
  testsupport::ProcessEvents();
  EXPECT_EQ(tabPixel(own), "#c80000");
  // A picture handed back to its own setter survives the copy.
  pc->SetPictureNormal(pc->PictureNormal());
  EXPECT_EQ(own->TabPictureNormal(), Solid(60, 20, qRgb(200, 0, 0)));
}

// A caption wider than its tab shows shortened with ".." in the font the tab paints with, and whole as its hint;
// as tabs come and go (and the active one turns bold) the tab shows as much of it as fits.
TEST_F(PageControlTest, ACaptionTooWideForItsTabIsShortenedAndWholeOnHover) {
  FontSpec selected;
  selected.Style = fsBold;
  pc->SetTabFontSelected(selected);
  pc->SetTabWidth(180);
  const std::string party = "1002@127.0.0.1:5070";
  auto fits = [](TQelFancyButton* tab) {
    return QFontMetrics(ToQFont(tab->Font())).horizontalAdvance(QString::fromStdString(tab->Caption())) + 2 <=
           tab->Width();
  };
  auto* call = AddSheet(party);
  EXPECT_EQ(call->TabButton()->Caption(), party);  // alone it fits
  EXPECT_FALSE(call->TabButton()->ShowHint());
  std::vector<TQelFancyTabSheet*> others;
  for (const char* caption : {"Contacts", "Dial pad", "Call history", "Chat"}) others.push_back(AddSheet(caption));
  pc->SetActivePage(call);
  for (TQelFancyTabSheet* sheet : {call, others[0]}) {
    SCOPED_TRACE(sheet->Caption());
    EXPECT_TRUE(fits(sheet->TabButton())) << sheet->TabButton()->Caption();
  }
  const std::string shown = call->TabButton()->Caption();
  EXPECT_EQ(shown.rfind("1002", 0), 0u) << shown;
  EXPECT_EQ(shown.substr(shown.size() - 2), "..") << shown;
  EXPECT_EQ(call->TabButton()->Hint(), party);
  EXPECT_TRUE(call->TabButton()->ShowHint());
  EXPECT_EQ(call->Caption(), party);
  // The room comes back: the whole caption again, and the sheet's own hint.
  call->SetHint("the call");
  for (TQelFancyTabSheet* sheet : others) sheet->SetVisible(false);
  EXPECT_EQ(call->TabButton()->Caption(), party);
  EXPECT_EQ(call->TabButton()->Hint(), "the call");
  EXPECT_FALSE(call->TabButton()->ShowHint());
}

TEST_F(PageControlTest, TabFontsMarkTheActiveTab) {
  FontSpec normal, selected;
  selected.Style = fsBold;
  pc->SetTabFontNormal(normal);
  pc->SetTabFontSelected(selected);
  auto* a = AddSheet("A");
  auto* b = AddSheet("B");
  EXPECT_EQ(a->TabButton()->Font().Style, fsBold);
  EXPECT_EQ(b->TabButton()->Font().Style, 0);
  pc->SetActivePage(b);
  EXPECT_EQ(a->TabButton()->Font().Style, 0);
  EXPECT_EQ(b->TabButton()->Font().Style, fsBold);
  selected.Size = 12;
  pc->SetTabFontSelected(selected);
  EXPECT_EQ(b->TabButton()->Font().Size, 12);
  EXPECT_EQ(a->TabButton()->Font().Size, 8);
}

TEST_F(PageControlTest, ShownPageFocusesItsFirstControlThatCanTakeFocus) {
  auto* a = AddSheet("A");
  auto* b = AddSheet("B");
  // On page B: a windowless control, a disabled button, then the button that should get the focus.
  auto* disabled = new TQelBtn(b);
  disabled->SetParent(&form);
  disabled->SetEnabled(false);
  auto* target = new TQelBtn(b);
  target->SetParent(&form);
  auto* onA = new TQelBtn(a);
  onA->SetParent(&form);
  form.activateWindow();
  pc->SetActivePage(b);
  testsupport::ProcessEvents();
  EXPECT_TRUE(target->hasFocus());
  EXPECT_TRUE(target->Visible());
  EXPECT_FALSE(onA->Visible());
  pc->SetActivePage(a);
  testsupport::ProcessEvents();
  EXPECT_TRUE(onA->hasFocus());
  EXPECT_FALSE(target->Visible());
  EXPECT_FALSE(disabled->Visible());
}

TEST_F(PageControlTest, MovingASheetUpdatesBothPageControls) {
  auto* other = new TQelFancyPageControl(&form);
  other->SetParent(&form);
  other->SetBounds(10, 120, 300, 90);
  int otherChanges = 0;
  other->OnChange = [&](Component&) { ++otherChanges; };
  auto* stay = new TQelFancyTabSheet(&form);
  stay->SetPageControl(other);

  auto* a = AddSheet("A");
  auto* b = AddSheet("B");
  auto* c = AddSheet("C");
  changes = otherChanges = 0;
  b->SetPageControl(other);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(otherChanges, 1);
  EXPECT_EQ(pc->GetPageCount(), 2);
  EXPECT_EQ(c->TabIndex(), 1);
  EXPECT_EQ(c->TabButton()->Left(), 15 + 60);
  EXPECT_EQ(b->PageIndex(), 1);
  EXPECT_EQ(b->TabButton()->geometry(), QRect(10 + 64, 120, 64, 20));
  EXPECT_TRUE(b->TabButton()->Visible());

  // Leaving every page control: the tab goes back to the sheet's parent and hides.
  a->SetPageControl(nullptr);
  EXPECT_EQ(a->PageIndex(), -1);
  EXPECT_EQ(a->TabIndex(), -1);
  EXPECT_FALSE(a->TabButton()->Visible());
  EXPECT_EQ(a->TabButton()->parentWidget(), &form);
  EXPECT_EQ(pc->ActivePage(), c);
  EXPECT_THROW(pc->GetPage(1), EComponentError);
}

TEST_F(PageControlTest, FreeingSheetsAndPageControlsFreesTabsAndContent) {
  auto* a = AddSheet("A");
  auto* b = AddSheet("B");
  QPointer<TQelFancyButton> tabA = a->TabButton();
  ComponentRef<Component> contentA(contents[0]);
  delete a;
  EXPECT_TRUE(tabA.isNull());
  EXPECT_FALSE(contentA);
  EXPECT_EQ(pc->GetPageCount(), 1);
  EXPECT_EQ(pc->ActivePage(), b);
  EXPECT_EQ(b->TabButton()->Left(), 15);

  QPointer<TQelFancyButton> tabB = b->TabButton();
  ComponentRef<Component> sheetB(b), contentB(contents[1]);
  delete pc;
  EXPECT_FALSE(sheetB);
  EXPECT_FALSE(contentB);
  EXPECT_TRUE(tabB.isNull());
  EXPECT_EQ(form.ComponentCount(), 0);
}

TEST(PageControlLifetime, ParentWidgetGoingFirstLeavesNothingDangling) {
  // The form owns the sheets; the page control and the tabs are children of a panel freed before the form.
  Form form(nullptr);
  auto* panel = new Control(nullptr);
  panel->SetParent(&form);
  auto* pc = new TQelFancyPageControl(&form);
  pc->SetParent(panel);
  auto* sheet = new TQelFancyTabSheet(&form);
  sheet->SetPageControl(pc);
  auto* late = new TQelFancyTabSheet(&form);
  late->SetPageControl(pc);
  ComponentRef<Component> sheetRef(sheet);
  delete panel;  // the page control goes with its widget parent, and with it its sheets
  EXPECT_FALSE(sheetRef);
  EXPECT_EQ(form.ComponentCount(), 0);
}

TEST_F(PageControlTest, WireFrameOutlinesTheVisibleTabsAndTheBody) {
  AddSheet("");
  AddSheet("", false);
  AddSheet("");
  pc->SetStyle(qfpcsWireFrame);
  form.SetColor(clWhite);
  for (auto* c : contents) c->SetVisible(false);
  for (int i = 0; i < pc->GetPageCount(); ++i) pc->GetPage(i)->TabButton()->SetVisible(false);
  testsupport::ProcessEvents();
  const QImage image = testsupport::Render(*pc);
  EXPECT_EQ(PixelAt(image, 0, 5), "#808080");     // left edge of the first tab
  EXPECT_EQ(PixelAt(image, 60, 5), "#808080");    // between tab 0 and tab 1 (two visible sheets)
  EXPECT_EQ(PixelAt(image, 120, 5), "#808080");   // right edge of the second visible tab
  EXPECT_NE(PixelAt(image, 180, 5), "#808080");   // no third tab
  EXPECT_EQ(PixelAt(image, 150, 20), "#808080");  // top of the body
  EXPECT_EQ(PixelAt(image, 299, 100), "#808080");
  EXPECT_NE(PixelAt(image, 150, 100), "#808080");

  pc->SetStyle(0);
  testsupport::ProcessEvents();
  EXPECT_NE(PixelAt(testsupport::Render(*pc), 0, 5), "#808080");
}

}  // namespace
