// Labels offscreen: auto-size and opaque painting, a repaint only for a new caption, the fancy label's cut
// caption and hint, and swapping a designed label for a fancy one.
#include <gtest/gtest.h>

#include <QEvent>
#include <QObject>

#include "testsupport/UiHarness.h"
#include "ui/controls/FancyLabel.h"
#include "ui/core/Form.h"
#include "ui/graphics/Drawing.h"

namespace {

using namespace ui;
using testsupport::PixelAt;

const FontSpec kMono{"DejaVu Sans Mono", 10, 0, clBlack};

int CharWidth() { return QFontMetrics(ToQFont(kMono)).horizontalAdvance(QStringLiteral("x")); }

TEST(Label, AutoSizeFitsTheTextAndAnOpaqueLabelFillsWithItsColour) {
  Form form(nullptr);
  form.SetColor(clWhite);
  form.SetBounds(0, 0, 300, 60);
  auto* label = new TLabel(&form);
  label->SetParent(&form);
  label->SetFont(kMono);
  label->SetBounds(10, 10, 5, 5);
  label->SetCaption("&Number");  // the mnemonic marker takes no room
  EXPECT_EQ(label->Width(), QFontMetrics(ToQFont(kMono)).horizontalAdvance(QStringLiteral("Number")));
  EXPECT_EQ(label->Height(), QFontMetrics(ToQFont(kMono)).height());
  label->SetColor(clYellow);
  form.Show();
  testsupport::ProcessEvents();
  const QImage image = testsupport::Render(form);
  EXPECT_EQ(PixelAt(image, 10, 10), "#ffff00");
  EXPECT_EQ(PixelAt(image, 10 + label->Width(), 10), "#ffffff");
  label->SetTransparent(true);
  EXPECT_EQ(PixelAt(testsupport::Render(form), 10, 10), "#ffffff");
}

// A self-sizing label follows every font change: its own, and one its parent hands down (a skin sets the form's
// font after the labels' sizes). A label that does not size itself keeps its bounds.
TEST(Label, AutoSizeFollowsAFontSetOnTheLabelOrHandedDownByItsParent) {
  Form form(nullptr);
  form.SetBounds(0, 0, 400, 100);
  auto* panel = new Control(&form);
  panel->SetParent(&form);
  panel->SetBounds(0, 0, 400, 100);
  auto* label = new TLabel(&form);
  label->SetParent(panel);
  label->SetCaption("L_DefaultServer");
  auto* fixed = new TLabel(&form);
  fixed->SetParent(panel);
  fixed->SetAutoSize(false);
  fixed->SetBounds(0, 40, 30, 12);
  fixed->SetCaption("L_Title");
  const auto textWidth = [](const FontSpec& font) {
    return QFontMetrics(ToQFont(font)).horizontalAdvance(QStringLiteral("L_DefaultServer"));
  };
  const FontSpec big{"DejaVu Sans", 16, fsBold, clBlack};
  form.SetFont(big);  // handed down through the panel
  EXPECT_TRUE(label->ParentFont());
  EXPECT_EQ(label->Width(), textWidth(big));
  EXPECT_EQ(label->Height(), QFontMetrics(ToQFont(big)).height());
  EXPECT_EQ(fixed->geometry(), QRect(0, 40, 30, 12));
  const FontSpec small{"DejaVu Sans", 7, 0, clBlack};
  label->SetFont(small);
  EXPECT_EQ(label->Width(), textWidth(small));
  label->SetParentFont(true);
  EXPECT_EQ(label->Width(), textWidth(big));
}

// The program sets some labels' texts on every tick of a timer: the same text again does not repaint the label,
// while a new one repaints and resizes it.
TEST(Label, OnlyANewCaptionRepaintsTheLabel) {
  struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++paints;
      return false;
    }
  } counter;
  Form form(nullptr);
  form.SetBounds(0, 0, 300, 60);
  auto* label = new TLabel(&form);
  label->SetParent(&form);
  label->SetFont(kMono);
  label->SetCaption("0:07");
  form.Show();
  testsupport::ProcessEvents();
  label->installEventFilter(&counter);
  const int width = label->Width();
  label->SetCaption("0:07");
  testsupport::ProcessEvents();
  EXPECT_EQ(counter.paints, 0);
  label->SetCaption("10:08");
  testsupport::ProcessEvents();
  EXPECT_GT(counter.paints, 0);
  EXPECT_EQ(label->Width(), width + CharWidth());
  EXPECT_EQ(label->Caption(), "10:08");
}

class FancyLabelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form.SetBounds(0, 0, 300, 60);
    label = new TQelFancyLabel(&form);
    label->SetParent(&form);
    label->SetFont(kMono);
    label->SetAutoSize(false);
    label->SetBounds(0, 0, 6 * CharWidth(), 20);
  }
  Form form{nullptr};
  TQelFancyLabel* label = nullptr;
};

TEST_F(FancyLabelTest, ACutCaptionShowsInFullAsTheHintAndOnlyThen) {
  label->SetCaption("Extension 2041");
  EXPECT_EQ(label->DisplayText(), ShortenTextToWidth("Extension 2041", label->Width(), &kMono));
  EXPECT_EQ(label->DisplayText(), "Exte..");
  EXPECT_EQ(label->Hint(), "Extension 2041");
  EXPECT_TRUE(label->ShowHint());

  label->SetWidth(20 * CharWidth());
  EXPECT_EQ(label->DisplayText(), "Extension 2041");
  EXPECT_EQ(label->Hint(), "");
  EXPECT_FALSE(label->ShowHint());

  // A file name is cut in its middle and keeps its extension.
  label->SetShortenAt(TShortenAt::Middle);
  label->SetCaption("minutes-2024.pdf");
  label->SetWidth(8 * CharWidth());
  EXPECT_EQ(label->DisplayText(), "mi...pdf");
  EXPECT_EQ(label->Hint(), "minutes-2024.pdf");
  label->SetShortenAt(TShortenAt::End);
  label->SetCaption("Extension 2041");
  label->SetWidth(20 * CharWidth());

  // With auto-size the caption stays whole and the hint is left alone.
  label->SetWidth(3 * CharWidth());
  label->SetHint("kept");
  label->SetAutoSize(true);
  EXPECT_EQ(label->DisplayText(), "Extension 2041");
  EXPECT_EQ(label->Hint(), "kept");
}

// A wrapped caption that fits its box shows whole and leaves the hint to its owner; one that does not ends with
// ".." after the last of it that fits, a word wider than the label shortened too, and shows whole as the hint.
TEST_F(FancyLabelTest, AWrappedCaptionEndsWithDotsWhereItStopsFitting) {
  const int lines2 =
      QFontMetrics(ToQFont(kMono)).boundingRect(QRect(0, 0, 1000, 1000), Qt::TextWordWrap, QStringLiteral("a\nb")).height();
  label->SetWordWrap(true);
  label->SetBounds(0, 0, 10 * CharWidth(), lines2);
  label->SetHint("kept");
  label->SetCaption("Extension 2041");
  EXPECT_EQ(label->DisplayText(), "Extension 2041");
  EXPECT_EQ(label->Hint(), "kept");

  label->SetCaption("Extension 2041 of the accounting department");
  EXPECT_EQ(label->DisplayText(), "Extension 2041 of..");
  EXPECT_EQ(label->Hint(), "Extension 2041 of the accounting department");
  EXPECT_TRUE(label->ShowHint());

  label->SetCaption("Ext2041accounting");
  EXPECT_EQ(label->DisplayText(), "Ext2041a..");
  EXPECT_EQ(label->Hint(), "Ext2041accounting");

  // Whole again: the hint it set goes.
  label->SetCaption("Ext 2041");
  EXPECT_EQ(label->DisplayText(), "Ext 2041");
  EXPECT_EQ(label->Hint(), "");
  EXPECT_FALSE(label->ShowHint());
}

TEST_F(FancyLabelTest, AssignCopiesAllButTheCaptionAndTheNameOnlyAcrossOwners) {
  Component otherOwner(nullptr);
  auto* source = new TLabel(&otherOwner);
  source->SetName("L_Status");
  source->SetParent(&form);
  source->SetAutoSize(false);
  source->SetBounds(7, 8, 90, 15);
  source->SetCaption("Source caption");
  source->SetAlignment(TAlignment::taRightJustify);
  source->SetLayout(TTextLayout::tlCenter);
  source->SetAnchors(akRight | akTop);
  source->SetTransparent(true);
  source->SetShowAccelChar(false);
  source->SetCursor(crHandPoint);
  source->SetFont(FontSpec{"Verdana", 9, fsBold, clNavy});
  int clicks = 0;
  source->OnClick = [&](Component&) { ++clicks; };

  auto* fresh = new TQelFancyLabel(&form);  // no parent yet
  fresh->SetCaption("Own caption");
  fresh->Assign(*source);
  EXPECT_EQ(fresh->Caption(), "Own caption");
  EXPECT_EQ(fresh->Name(), "L_Status");  // owners differ
  EXPECT_EQ(fresh->parentWidget(), &form);
  EXPECT_EQ(fresh->geometry(), QRect(7, 8, 90, 15));
  EXPECT_EQ(fresh->Alignment(), TAlignment::taRightJustify);
  EXPECT_EQ(fresh->Layout(), TTextLayout::tlCenter);
  EXPECT_EQ(fresh->Anchors(), akRight | akTop);
  EXPECT_TRUE(fresh->Transparent());
  EXPECT_FALSE(fresh->ShowAccelChar());
  EXPECT_EQ(fresh->Cursor(), crHandPoint);
  EXPECT_EQ(fresh->Font(), source->Font());
  fresh->Click();
  EXPECT_EQ(clicks, 1);

  // Same owner: the name stays; a label with a parent keeps it.
  Form elsewhere(nullptr);
  auto* sibling = new TQelFancyLabel(&otherOwner);
  sibling->SetParent(&elsewhere);
  sibling->Assign(*source);
  EXPECT_EQ(sibling->Name(), "");
  EXPECT_EQ(sibling->parentWidget(), &elsewhere);
}

TEST_F(FancyLabelTest, ReplaceLabelSwapsInAFancyLabelUnderTheSameName) {
  auto* designed = new TLabel(&form);
  designed->SetName("L_Name");
  designed->SetParent(&form);
  designed->SetBounds(3, 4, 50, 16);
  designed->SetCaption("Caller");
  ComponentRef<TLabel> old(designed);
  TLabel* slot = designed;
  TQelFancyLabel::ReplaceLabel(slot);
  EXPECT_FALSE(old);
  ASSERT_NE(dynamic_cast<TQelFancyLabel*>(slot), nullptr);
  EXPECT_EQ(form.FindComponent("l_name"), slot);
  EXPECT_EQ(slot->Owner(), &form);
  EXPECT_EQ(slot->parentWidget(), &form);
  EXPECT_EQ(slot->Caption(), "");  // the caption is the form's to set again
}

}  // namespace
