// The tab set offscreen: captions rewritten by index repaint, selection by mouse with a veto, the index kept
// inside the list, tabs that do not fit, owner drawing, and the colours read back from a rendering.
#include <gtest/gtest.h>

#include <vector>

#include "testsupport/UiHarness.h"
#include "ui/controls/TabSet.h"
#include "ui/core/Application.h"
#include "ui/core/Form.h"

namespace {

using namespace ui;
using testsupport::PixelAt;

class TabSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form.SetBounds(0, 0, 400, 60);
    tabs = new TQELTabSet(&form);
    tabs->SetName("TS_Pages");
    tabs->SetParent(&form);
    tabs->SetBounds(0, 10, 400, 24);
    tabs->SetSelectedColor(clWhite);
    tabs->SetUnselectedColor(clSilver);
    tabs->SetBackgroundColor(clNavy);
    for (const char* caption : {"General", "Audio", "Network"}) tabs->Tabs().Add(caption);
    form.Show();
    testsupport::ProcessEvents();
  }
  QPoint Inside(int index) const {
    const TRect r = tabs->TabRect(index);
    return {r.Left + 3, r.Bottom - 6};
  }

  Form form{nullptr};
  TQELTabSet* tabs = nullptr;
};

TEST_F(TabSetTest, CaptionsWrittenBackByIndexRepaintWithTheNewWidths) {
  ASSERT_EQ(tabs->Tabs().Count(), 3);
  EXPECT_EQ(tabs->VisibleTabs(), 3);
  const TRect before = tabs->TabRect(1);
  const QImage oldImage = testsupport::Render(*tabs);
  // What a translation does: read each entry by index, write the translated text to the same index.
  const std::vector<std::string> translated = {"Allgemein", "Audio und Ton", "Netzwerk"};
  for (int i = 0; i < tabs->Tabs().Count(); ++i) {
    EXPECT_FALSE(tabs->Tabs()[i].empty());
    tabs->Tabs().SetStrings(i, translated[static_cast<size_t>(i)]);
  }
  EXPECT_EQ(tabs->Tabs()[1], "Audio und Ton");
  const TRect after = tabs->TabRect(1);
  EXPECT_GT(after.Left, before.Left);
  EXPECT_GT(after.Width(), before.Width());
  // The rendering follows: the new tab's inside lies where the old one's was background or another tab.
  testsupport::ProcessEvents();
  const QImage newImage = testsupport::Render(*tabs);
  EXPECT_NE(oldImage, newImage);
  EXPECT_EQ(PixelAt(newImage, after.Right - 3, after.Bottom - 6), "#c0c0c0");
  EXPECT_THROW(tabs->Tabs().SetStrings(3, "x"), base::EStringListError);
}

TEST_F(TabSetTest, RenderedColoursShowSelectedUnselectedAndBackground) {
  tabs->SetTabIndex(1);
  testsupport::ProcessEvents();
  const QImage image = testsupport::Render(*tabs);
  const TRect sel = tabs->TabRect(1), unsel = tabs->TabRect(2);
  EXPECT_EQ(PixelAt(image, sel.Left + 2, sel.Bottom - 4), "#ffffff");
  EXPECT_EQ(PixelAt(image, sel.Left + 2, 0), "#ffffff");    // open towards the page above
  EXPECT_EQ(PixelAt(image, unsel.Left + 2, unsel.Bottom - 5), "#c0c0c0");
  EXPECT_NE(PixelAt(image, unsel.Left + 2, 0), "#c0c0c0");  // an unselected tab is closed at the top
  EXPECT_EQ(PixelAt(image, 398, 10), "#000080");            // background past the last tab
  EXPECT_EQ(PixelAt(image, unsel.Left + 2, 22), "#000080"); // below the tabs
}

TEST_F(TabSetTest, APressSelectsUnlessOnChangeRefusesAndTheReleaseClicks) {
  std::vector<int> asked;
  bool allow = false;
  int clicks = 0;
  tabs->OnChange = [&](Component&, int newTab, bool& allowChange) {
    asked.push_back(newTab);
    allowChange = allow;
  };
  tabs->OnClick = [&](Component&) { ++clicks; };
  testsupport::Click(tabs, Inside(2));
  EXPECT_EQ(tabs->TabIndex(), -1);
  allow = true;
  testsupport::MousePress(tabs, Inside(2));
  EXPECT_EQ(tabs->TabIndex(), 2);  // on the press
  testsupport::MouseRelease(tabs, Inside(2));
  testsupport::Click(tabs, Inside(2));  // the selected tab again: no change asked
  testsupport::Click(tabs, {398, 5});   // past the tabs: nothing selected
  EXPECT_EQ(asked, (std::vector<int>{2, 2}));
  EXPECT_EQ(tabs->TabIndex(), 2);
  EXPECT_EQ(clicks, 4);

  // A handler that throws keeps the old tab; the exception goes to the application's handler.
  std::vector<std::string> caught;
  Application::SetOnException([&](const std::exception& e) { caught.push_back(e.what()); });
  tabs->OnChange = [](Component&, int, bool&) { throw std::runtime_error("no"); };
  testsupport::Click(tabs, Inside(0));
  Application::SetOnException(nullptr);
  EXPECT_EQ(tabs->TabIndex(), 2);
  EXPECT_EQ(caught, std::vector<std::string>{"no"});
}

TEST_F(TabSetTest, TheIndexStaysInsideTheList) {
  EXPECT_THROW(tabs->SetTabIndex(3), ETabSetError);
  EXPECT_THROW(tabs->SetTabIndex(-2), ETabSetError);
  tabs->SetTabIndex(2);
  tabs->Tabs().Delete(2);
  EXPECT_EQ(tabs->TabIndex(), 1);
  tabs->Tabs().Clear();
  EXPECT_EQ(tabs->TabIndex(), -1);
  EXPECT_EQ(tabs->VisibleTabs(), 0);
  EXPECT_EQ(tabs->TabAtPos(10, 5), -1);
  testsupport::Render(*tabs);  // paints an empty set
  base::TStringList list;
  list.Add("One");
  list.Add("Two");
  tabs->Tabs().Assign(list);
  EXPECT_EQ(tabs->Tabs().Count(), 2);
  tabs->SetTabIndex(-1);
  EXPECT_EQ(tabs->TabIndex(), -1);
}

TEST_F(TabSetTest, TabsThatDoNotFitAreHiddenAndSelectingOneScrollsItIntoView) {
  tabs->SetWidth(160);
  for (int i = 0; i < 10; ++i) tabs->Tabs().Add("More " + std::to_string(i));
  const int shown = tabs->VisibleTabs();
  ASSERT_LT(shown, 13);
  ASSERT_GT(shown, 0);
  EXPECT_TRUE(tabs->TabRect(12).Width() == 0);
  for (int i = 0; i < shown; ++i) EXPECT_LE(tabs->TabRect(i).Right, 160 - tabs->EndMargin());
  tabs->SetTabIndex(12);
  EXPECT_GT(tabs->FirstIndex(), 0);
  EXPECT_GT(tabs->TabRect(12).Width(), 0);
  tabs->SetTabIndex(0);
  EXPECT_EQ(tabs->FirstIndex(), 0);
}

TEST_F(TabSetTest, OwnerDrawMeasuresAndPaintsEachTab) {
  tabs->SetStyle(TTabStyle::tsOwnerDraw);
  tabs->OnMeasureTab = [](Component&, int index, int& width) { width = 30 + 10 * index; };
  std::vector<std::pair<int, bool>> drawn;
  tabs->OnDrawTab = [&](Component&, Canvas& canvas, const TRect& r, int index, bool selected) {
    drawn.emplace_back(index, selected);
    canvas.Brush.Color = clRed;
    canvas.FillRect(r);
  };
  tabs->SetTabIndex(0);
  EXPECT_EQ(tabs->TabRect(0).Width(), 30);
  EXPECT_EQ(tabs->TabRect(2).Width(), 50);
  EXPECT_EQ(tabs->TabRect(1).Left, tabs->TabRect(0).Right);
  const QImage image = testsupport::Render(*tabs);
  EXPECT_EQ(drawn, (std::vector<std::pair<int, bool>>{{0, true}, {1, false}, {2, false}}));
  const TRect r = tabs->TabRect(1);
  EXPECT_EQ(PixelAt(image, r.Left + 5, r.Top + 8), "#ff0000");
}

}  // namespace
