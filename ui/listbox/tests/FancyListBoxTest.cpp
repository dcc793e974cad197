// The template list box offscreen: the item model and its notifications, row geometry with a taller selected
// template, rows painted from the templates (captions, fields, the gradient, pictures from an image list or the
// picture handler), hints, mouse and wheel selection, sub-item clicks, templates without height, and a long list
// that paints only the rows in view while a fancy scroll bar moves it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWheelEvent>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/Fields.h"
#include "testsupport/UiHarness.h"
#include "ui/controls/Label.h"
#include "ui/core/Form.h"
#include "ui/graphics/ImageList.h"
#include "ui/listbox/FancyListBox.h"
#include "ui/scroll/FancyScrollBar.h"

namespace {

using namespace ui;
using testsupport::PixelAt;

// Stand-ins for the standard picture and shape controls, read through the list box's template readers.
class TestImage : public Control {
 public:
  explicit TestImage(Component* owner) : Control(owner, true) {}
  std::string ListName;
  bool Center = false;
  Bitmap Picture;
};

class TestShape : public Control {
 public:
  explicit TestShape(Component* owner) : Control(owner, true) {}
  ui::Pen Pen;
  ui::Brush Brush;
};

Bitmap Solid(int w, int h, QRgb color) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(color);
  return Bitmap(image, TPixelFormat::pf24bit);
}

std::string Item(const std::string& id, const std::string& name, const std::string& picture = "") {
  return id + '\x01' + name + '\x01' + picture;
}

void Wheel(QWidget* w, int delta) {
  QWheelEvent e(QPointF(5, 5), QPointF(w->mapToGlobal(QPoint(5, 5))), QPoint(), QPoint(0, delta), Qt::NoButton,
                Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &e);
}

// Template: a picture (field 2) at the left, the name (field 1) beside it, a fixed caption at the right, a frame.
// Selected template: 20 px taller, the name lower down.
class FancyListBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TemplateParts::ImageReader = [](const Control& c, TemplateImage& out) {
      auto* image = dynamic_cast<const TestImage*>(&c);
      if (!image) return false;
      out.ImageListName = image->ListName;
      out.Center = image->Center;
      out.Picture = image->Picture;
      out.DestRect = {0, 0, image->Width(), image->Height()};
      return true;
    };
    TemplateParts::ShapeReader = [](const Control& c, TemplateShape& out) {
      auto* shape = dynamic_cast<const TestShape*>(&c);
      if (!shape) return false;
      out.Pen = shape->Pen;
      out.Brush = shape->Brush;
      return true;
    };

    form.SetColor(clWhite);
    form.SetBounds(0, 0, 300, 300);
    images = new TImageList(&form);
    images->SetName("Images");
    images->SetSize(16, 16);
    const QRgb cells[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 0, 255)};
    for (QRgb c : cells) images->Add(Solid(16, 16, c));

    tpl = MakeTemplate(20, 2);
    sel = MakeTemplate(40, 22);
    box = new TQelFancyListBox(&form);
    box->SetParent(&form);
    box->SetBounds(10, 10, 200, 100);
    box->SetTemplatePanel(tpl);
    box->SetSelectedTemplatePanel(sel);
    box->OnChange = [this](Component&) { ++changes; };
    box->OnClick = [this](Component&) { ++clicks; };
    form.Show();
    testsupport::ProcessEvents();
  }
  void TearDown() override {
    TemplateParts::ImageReader = nullptr;
    TemplateParts::ShapeReader = nullptr;
  }

  Control* MakeTemplate(int height, int nameTop) {
    auto* panel = new Control(&form);
    panel->SetParent(&form);
    panel->SetVisible(false);
    panel->SetBounds(0, 200, 200, height);
    auto* picture = new TestImage(&form);
    picture->SetParent(panel);
    picture->SetBounds(2, 2, 16, 16);
    picture->SetTag(2);
    picture->ListName = "Images";
    picture->SetCommand("Picture");
    picture->SetCursor(crHandPoint);
    auto* name = new TLabel(&form);
    name->SetParent(panel);
    name->SetAutoSize(false);
    name->SetBounds(30, nameTop, 100, 16);
    name->SetTag(1);
    FontSpec font = name->Font();
    font.Color = clRed;
    name->SetFont(font);
    auto* caption = new TLabel(&form);
    caption->SetParent(panel);
    caption->SetAutoSize(false);
    caption->SetBounds(150, 2, 40, 16);
    caption->SetCaption("ZZ");
    caption->SetFont(font);
    caption->SetAlignment(TAlignment::taRightJustify);
    return panel;
  }

  // Pixels of a colour within a rectangle of the list box.
  int Count(const QImage& image, const TRect& r, const std::string& color) {
    int n = 0;
    for (int y = r.Top; y < r.Bottom; ++y)
      for (int x = r.Left; x < r.Right; ++x) n += PixelAt(image, box->Left() + x, box->Top() + y) == color;
    return n;
  }
  // Pixels of the labels' red text (its edges may be blended with what lies below).
  int TextPixels(const QImage& image, const TRect& r) {
    int n = 0;
    for (int y = r.Top; y < r.Bottom; ++y)
      for (int x = r.Left; x < r.Right; ++x) {
        const QColor c = image.pixelColor(box->Left() + x, box->Top() + y);
        n += c.red() > 160 && c.green() < 96 && c.blue() < 96;
      }
    return n;
  }

  Form form{nullptr};
  TImageList* images = nullptr;
  Control* tpl = nullptr;
  Control* sel = nullptr;
  TQelFancyListBox* box = nullptr;
  int changes = 0, clicks = 0;
};

TEST_F(FancyListBoxTest, ItemModelKeepsIndexesInRangeAndReports) {
  // Empty: TopIndex goes to -1 on any assignment, nothing can be selected, nothing is drawn.
  box->SetTopIndex(5);
  EXPECT_EQ(box->TopIndex(), -1);
  box->SetItemIndex(3);
  EXPECT_EQ(box->ItemIndex(), -1);
  EXPECT_EQ(clicks, 0);
  EXPECT_EQ(Count(testsupport::Render(form), {0, 0, 200, 100}, "#ffffff"), 200 * 100);

  changes = 0;
  for (int i = 0; i < 8; ++i) box->Items().Add(Item(std::to_string(i), "name" + std::to_string(i)));
  EXPECT_EQ(changes, 8);
  box->SetTopIndex(0);
  // Selecting reports a click and scrolls the row into view (the selected row takes 40 of the 100 px).
  box->SetItemIndex(7);
  EXPECT_EQ(box->ItemIndex(), 7);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(box->TopIndex(), 4);  // rows 4, 5, 6 and the taller 7 fill the 100 px
  box->SetItemIndex(7);
  box->SetItemIndex(50);
  EXPECT_EQ(clicks, 1);
  box->SetItemIndex(-7);
  EXPECT_EQ(box->ItemIndex(), -1);
  EXPECT_EQ(clicks, 2);

  // Deleting the selected last item moves the selection up and reports a change, not a click.
  box->SetItemIndex(7);
  changes = 0;
  box->Items().Delete(7);
  EXPECT_EQ(box->ItemIndex(), 6);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(clicks, 3);
  box->SetTopIndex(2);
  box->SetTopIndex(2);
  EXPECT_EQ(changes, 3);  // reported even when unchanged

  box->SetSorted(true);
  EXPECT_EQ(box->Items().Strings(0), Item("0", "name0"));
  box->Items().Clear();
  EXPECT_EQ(box->ItemIndex(), -1);
  EXPECT_EQ(box->PageSize(), 5);
}

TEST_F(FancyListBoxTest, ARunOfChangesIsReportedOnceAtItsEnd) {
  for (int i = 0; i < 8; ++i) box->Items().Add(Item(std::to_string(i), "name" + std::to_string(i)));
  box->SetItemIndex(7);
  changes = 0;
  {
    TListBoxItems::UpdateScope outer(&box->Items());
    {
      TListBoxItems::UpdateScope inner(&box->Items());
      box->Items().Add(Item("8", "name8"));
      box->Items().Delete(0);
      box->Items().Delete(0);
    }
    EXPECT_EQ(changes, 0);  // the inner end is not the run's end
    EXPECT_EQ(box->Items().Count(), 7);
  }
  EXPECT_EQ(changes, 1);
  // The selection is brought in range once the run ends.
  EXPECT_EQ(box->ItemIndex(), 6);
  // A run without changes reports nothing; an unmatched end is ignored; the next change reports again.
  { TListBoxItems::UpdateScope idle(&box->Items()); }
  box->Items().EndUpdate();
  EXPECT_EQ(changes, 1);
  box->Items().Add(Item("9", "name9"));
  EXPECT_EQ(changes, 2);
}

TEST_F(FancyListBoxTest, TallerSelectedRowIsHitInItsLowerPartAndShiftsTheRowsBelow) {
  box->SetBounds(10, 10, 200, 200);
  for (int i = 0; i < 5; ++i) box->Items().Add(Item(std::to_string(i), "n"));
  box->SetItemIndex(1);
  EXPECT_EQ(box->SelectedExtra(), 20);
  EXPECT_EQ(box->ItemRect(0), (TRect{0, 0, 200, 20}));
  EXPECT_EQ(box->ItemRect(1), (TRect{0, 20, 200, 60}));
  EXPECT_EQ(box->ItemRect(2), (TRect{0, 60, 200, 80}));
  struct Case { int y, row; };
  const Case cases[] = {{5, 0}, {25, 1}, {55, 1}, {65, 2}, {79, 2}, {80, 3}, {115, 4}, {125, -1}, {199, -1}};
  for (const Case& c : cases) EXPECT_EQ(box->ItemAtPos(QPoint(50, c.y), -1), c.row) << "y " << c.y;
  EXPECT_EQ(box->ItemAtPos(QPoint(50, 125), 5), 5);
  EXPECT_EQ(box->ItemAtPos(QPoint(-1, 5), -1), -1);
  EXPECT_EQ(box->ItemAtPos(QPoint(200, 5), -1), -1);

  // A click in the lower part of the selected row keeps it; below the last row clears the selection.
  clicks = 0;
  testsupport::Click(box, QPoint(50, 55));
  EXPECT_EQ(box->ItemIndex(), 1);
  testsupport::Click(box, QPoint(50, 70));
  EXPECT_EQ(box->ItemIndex(), 2);
  testsupport::Click(box, QPoint(50, 190));
  EXPECT_EQ(box->ItemIndex(), -1);
  // Every click reports as the control's click, and a changed selection once more from the setter.
  EXPECT_EQ(clicks, 3 + 2);

  // Rows above the top one stack upward.
  box->SetTopIndex(3);
  EXPECT_EQ(box->ItemRect(1), (TRect{0, -40, 200, -20}));
}

TEST_F(FancyListBoxTest, RowsArePaintedFromTheirTemplates) {
  box->Items().Add(Item("a", "Ann", "1"));
  box->Items().Add(Item("b", "Bob", "3\x02word"));
  box->Items().Add(Item("c", "Cy", ""));
  box->SetItemIndex(1);
  const QImage image = testsupport::Render(form);
  // Pictures: image 1 (green) in row 0, image 3 (magenta) in the selected row, none for an empty field.
  EXPECT_EQ(PixelAt(image, 10 + 8, 10 + 8), "#00ff00");
  EXPECT_EQ(PixelAt(image, 10 + 8, 10 + 20 + 8), "#ff00ff");
  EXPECT_EQ(PixelAt(image, 10 + 8, 10 + 60 + 8), "#ffffff");
  // The selected row lies on the gradient from navy, the others on nothing.
  EXPECT_EQ(PixelAt(image, 10 + 0, 10 + 20 + 30), "#000080");
  EXPECT_EQ(PixelAt(image, 10 + 0, 10 + 5), "#ffffff");
  // The caption label shows in every row; the name only where the item has one, in the selected row lower down.
  for (const TRect r : {TRect{150, 0, 190, 20}, TRect{150, 20, 190, 40}, TRect{150, 60, 190, 80}})
    EXPECT_GT(TextPixels(image, r), 0) << r.Top;
  EXPECT_GT(TextPixels(image, {30, 0, 130, 20}), 0);
  EXPECT_EQ(TextPixels(image, {30, 20, 130, 40}), 0);
  EXPECT_GT(TextPixels(image, {30, 40, 130, 60}), 0);
  // The right-justified caption ends at its label's right edge (150 + 40).
  int rightmost = -1;
  for (int x = 150; x < 200; ++x)
    if (TextPixels(image, {x, 0, x + 1, 20}) > 0) rightmost = x;
  EXPECT_GE(rightmost, 186);
  EXPECT_LE(rightmost, 189);
  // Below the last row nothing is drawn.
  EXPECT_EQ(Count(image, {0, 80, 200, 100}, "#ffffff"), 200 * 20);

  // A shape draws as a rectangle with its pen and brush; pictures without a list come from the handler or, when
  // it leaves them, from the control's own picture.
  auto* shape = new TestShape(&form);
  shape->SetParent(tpl);
  shape->SetBounds(180, 0, 20, 20);
  shape->Brush = {clLime, BrushStyle::Solid};
  shape->Pen = {clBlue, 1, PenStyle::Solid};
  auto* own = new TestImage(&form);
  own->SetParent(tpl);
  own->SetBounds(130, 2, 16, 16);
  own->SetTag(0);
  own->Picture = Solid(4, 4, qRgb(0, 128, 0));
  std::vector<std::string> asked;
  box->OnGetImage = [&](Component&, const std::string& item, intptr_t, Bitmap& bitmap, bool& handled) {
    asked.push_back(item);
    if (item[0] == 'a') throw std::runtime_error("no portrait");
    if (item[0] == 'c') {
      bitmap = Solid(2, 2, qRgb(255, 255, 0));
      handled = true;
    }
  };
  const QImage second = testsupport::Render(form);
  EXPECT_EQ(PixelAt(second, 10 + 180, 10 + 0), "#0000ff");
  EXPECT_EQ(PixelAt(second, 10 + 190, 10 + 10), "#00ff00");
  EXPECT_EQ(PixelAt(second, 10 + 138, 10 + 10), "#008000");       // thrown: its own picture
  EXPECT_EQ(PixelAt(second, 10 + 138, 10 + 60 + 10), "#ffff00");  // handled: the handler's
  EXPECT_EQ(asked, (std::vector<std::string>{Item("a", "Ann", "1"), Item("c", "Cy", "")}));
}

TEST_F(FancyListBoxTest, HintsAndSubControlsUnderThePoint) {
  box->Items().Add(Item("a", "A name far too long for the one hundred pixels of its label", "3\x02word"));
  box->Items().Add(Item("b", "Bob", ""));
  // A negative tag counts fields from the end: -2 of three fields is the name.
  auto* narrow = new TLabel(&form);
  narrow->SetParent(tpl);
  narrow->SetAutoSize(false);
  narrow->SetBounds(134, 2, 12, 16);
  narrow->SetTag(-2);
  EXPECT_EQ(box->HintAt(QPoint(140, 8)), "A name far too long for the one hundred pixels of its label");
  delete narrow;

  TRect rect;
  EXPECT_EQ(box->HintAt(QPoint(8, 8), &rect), "word");
  EXPECT_EQ(rect, (TRect{2, 2, 18, 18}));
  EXPECT_EQ(box->HintAt(QPoint(40, 8), &rect), "A name far too long for the one hundred pixels of its label");
  EXPECT_EQ(rect, (TRect{30, 2, 130, 18}));
  EXPECT_EQ(box->HintAt(QPoint(40, 28)), "");  // "Bob" fits
  EXPECT_EQ(box->HintAt(QPoint(100, 90)), "");  // no row

  // The picture of an empty field is nothing to click; a disabled control gives way to the panel behind it.
  EXPECT_EQ(box->SubControlAt(QPoint(8, 28)), nullptr);
  EXPECT_EQ(box->SubControlAt(QPoint(195, 8)), tpl);
  Control* picture = box->SubControlAt(QPoint(8, 8));
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->Command(), "Picture");
  picture->SetEnabled(false);
  EXPECT_EQ(box->SubControlAt(QPoint(8, 8)), tpl);
  picture->SetEnabled(true);

  // A press on a sub-control with a command selects the row and reports the sub-control; a handler that throws
  // is swallowed. The cursor follows the sub-control.
  std::vector<Component*> subs;
  box->OnSubitemClick = [&](Component& sender) {
    subs.push_back(&sender);
    throw std::runtime_error("row button failed");
  };
  testsupport::Click(box, QPoint(8, 8));
  EXPECT_EQ(box->ItemIndex(), 0);
  EXPECT_EQ(subs, std::vector<Component*>{picture});
  EXPECT_EQ(box->cursor().shape(), Qt::PointingHandCursor);
  testsupport::Click(box, QPoint(60, 50));  // a label without a command, below the taller selected row
  EXPECT_EQ(box->ItemIndex(), 1);
  EXPECT_EQ(subs.size(), 1u);
  EXPECT_EQ(box->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(FancyListBoxTest, WheelMovesTheSelectionByOneWithinTheList) {
  Wheel(box, -120);
  EXPECT_EQ(box->ItemIndex(), -1);  // empty
  for (int i = 0; i < 3; ++i) box->Items().Add(Item(std::to_string(i), "n"));
  struct Step { int delta, expected; };
  const Step steps[] = {{-120, 0}, {120, 0}, {-120, 1}, {-120, 2}, {-120, 2}, {120, 1}, {0, 1}};
  for (const Step& s : steps) {
    Wheel(box, s.delta);
    EXPECT_EQ(box->ItemIndex(), s.expected) << s.delta;
  }
}

TEST_F(FancyListBoxTest, TemplatesWithoutHeightDivideByNothing) {
  for (int i = 0; i < 4; ++i) box->Items().Add(Item(std::to_string(i), "n"));
  tpl->SetBounds(0, 200, 200, 0);
  box->SetSelectedTemplatePanel(nullptr);
  EXPECT_EQ(box->PageSize(), 1);
  EXPECT_EQ(box->ItemAtPos(QPoint(5, 5), -1), -1);
  EXPECT_EQ(box->ItemRect(2), TRect{});
  EXPECT_EQ(box->SubControlAt(QPoint(5, 5)), nullptr);
  box->SetItemIndex(3);
  EXPECT_EQ(box->TopIndex(), 3);
  testsupport::Render(form);
  testsupport::Click(box, QPoint(5, 5));
  EXPECT_EQ(box->ItemIndex(), -1);

  // A template freed while the list box uses it is forgotten.
  delete tpl;
  EXPECT_EQ(box->TemplatePanel(), nullptr);
  EXPECT_EQ(box->PageSize(), 1);
  testsupport::Render(form);
}

TEST_F(FancyListBoxTest, LongListPaintsOnlyTheRowsInViewWhileTheScrollBarMovesIt) {
  for (QObject* o : tpl->children())
    if (auto* picture = dynamic_cast<TestImage*>(o)) picture->ListName.clear();  // pictures come from the handler
  box->SetSelectedTemplatePanel(nullptr);
  for (int i = 0; i < 10000; ++i) box->Items().Add(Item(std::to_string(i), "n", "p"));
  box->SetTopIndex(0);
  std::vector<std::string> drawn;
  box->OnGetImage = [&](Component&, const std::string& item, intptr_t, Bitmap&, bool&) {
    drawn.push_back(base::GetField('\x01', item, 0));
  };

  auto* bar = new TQelFancyScrollBar(&form);
  bar->SetParent(&form);
  bar->SetBounds(210, 10, 16, 100);
  bar->SetMax(box->Items().Count() - 1);
  bar->SetPageSize(box->PageSize());
  bar->OnChange = [&](Component&) { box->SetTopIndex(bar->Position()); };
  testsupport::ProcessEvents();

  drawn.clear();
  testsupport::Render(form);
  EXPECT_EQ(drawn, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
  testsupport::Click(bar->IncButton(), QPoint(2, 2));
  drawn.clear();
  testsupport::Render(form);
  EXPECT_EQ(drawn, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  bar->SetPosition(100000);
  EXPECT_EQ(box->TopIndex(), 9995);
  drawn.clear();
  testsupport::Render(form);
  EXPECT_EQ(drawn, (std::vector<std::string>{"9995", "9996", "9997", "9998", "9999"}));
}

}  // namespace
