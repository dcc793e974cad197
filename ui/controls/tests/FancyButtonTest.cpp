// The picture button offscreen: which picture and offset each state paints, the frame of a button without
// pictures, toggling, the leave made up after a release outside, and a destroy handler that throws.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QPointer>
#include <stdexcept>

#include "testsupport/UiHarness.h"
#include "ui/controls/FancyButton.h"
#include "ui/core/Form.h"

namespace {

using namespace ui;
using testsupport::PixelAt;

Bitmap Solid(int w, int h, QRgb color, TPixelFormat format = TPixelFormat::pf24bit) {
  QImage image(w, h, format == TPixelFormat::pf32bit ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  image.fill(color);
  return Bitmap(image, format);
}

// The pointer arrives over the button (the cursor moves there too, as the click rule reads it).
void Enter(QWidget* w) {
  QCursor::setPos(w->mapToGlobal(QPoint(5, 5)));
  QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(w->mapToGlobal(QPoint(5, 5))));
  QApplication::sendEvent(w, &event);
}

void Leave(QWidget* w) {
  QEvent event(QEvent::Leave);
  QApplication::sendEvent(w, &event);
}

class FancyButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QCursor::setPos(2000, 2000);  // away from where the button shows, so it starts without a hover
    form.SetColor(clWhite);
    form.SetBounds(0, 0, 100, 50);
    button = new TQelFancyButton(&form);
    button->SetParent(&form);
    button->SetBounds(10, 10, 40, 20);
    form.Show();
    testsupport::ProcessEvents();
  }
  // The colour at a point of the button, as the form shows it.
  std::string Pixel(int x, int y) {
    const QImage image = testsupport::Render(form);
    return PixelAt(image, button->Left() + x, button->Top() + y);
  }

  Form form{nullptr};
  TQelFancyButton* button = nullptr;
};

TEST_F(FancyButtonTest, EachStatePaintsItsPictureAtItsOffset) {
  // 38x18 pictures centred in 40x20 sit at (1, 1); the shift moves them to (2, 2) or (0, 0).
  button->SetBmpNormal(Solid(38, 18, qRgb(0, 0, 255)));
  button->SetBmpFocused(Solid(38, 18, qRgb(0, 255, 0)));
  button->SetBmpPressed(Solid(38, 18, qRgb(255, 0, 0)));
  button->SetBmpDisabled(Solid(38, 18, qRgb(128, 128, 128)));
  const std::string white = "#ffffff", normal = "#0000ff", hover = "#00ff00", pressed = "#ff0000",
                    disabled = "#808080";

  EXPECT_EQ(Pixel(1, 1), normal);
  EXPECT_EQ(Pixel(0, 0), white);
  EXPECT_EQ(Pixel(38, 18), normal);
  EXPECT_EQ(Pixel(39, 19), white);

  Enter(button);
  EXPECT_TRUE(button->MouseInside());
  EXPECT_EQ(Pixel(0, 0), hover);  // hover: shifted up and left
  EXPECT_EQ(Pixel(38, 18), white);

  testsupport::MousePress(button, {5, 5});
  EXPECT_EQ(Pixel(2, 2), pressed);  // held: shifted down and right
  EXPECT_EQ(Pixel(1, 1), white);
  EXPECT_EQ(Pixel(39, 19), pressed);
  testsupport::MouseRelease(button, {5, 5});
  EXPECT_EQ(Pixel(0, 0), hover);

  button->SetEnabled(false);
  EXPECT_EQ(Pixel(1, 1), disabled);  // disabled: no shift, even under the mouse
  button->SetBmpDisabled(Bitmap());
  EXPECT_EQ(Pixel(1, 1), normal);  // no disabled picture: the normal one
  button->SetEnabled(true);

  Leave(button);
  button->SetBmpPressed(Bitmap());
  button->SetStyle(fbsPressed);
  EXPECT_EQ(Pixel(2, 2), normal);  // pressed look without a pressed picture: the normal one shifted
  EXPECT_EQ(Pixel(1, 1), white);
}

TEST_F(FancyButtonTest, ToggleButtonsFlipDownAtThePressBeforeTheClick) {
  button->SetBmpNormal(Solid(38, 18, qRgb(0, 0, 255)));
  button->SetBmpFocused(Solid(38, 18, qRgb(0, 255, 0)));
  button->SetBmpPressed(Solid(38, 18, qRgb(255, 0, 0)));
  button->Toggle = true;
  std::vector<bool> downAtClick;
  button->OnClick = [&](Component&) { downAtClick.push_back(button->Down()); };

  Enter(button);
  testsupport::MousePress(button, {5, 5});
  EXPECT_TRUE(button->Down());
  EXPECT_EQ(Pixel(2, 2), "#ff0000");  // up before the press, down now: the pressed picture
  testsupport::MouseRelease(button, {5, 5});
  EXPECT_EQ(Pixel(0, 0), "#00ff00");  // down and hovered: the hover look
  Leave(button);
  EXPECT_EQ(Pixel(2, 2), "#ff0000");  // down, mouse away: the pressed look

  Enter(button);
  testsupport::MousePress(button, {5, 5});
  EXPECT_FALSE(button->Down());
  EXPECT_EQ(Pixel(1, 1), "#0000ff");  // was down: the normal picture, unshifted, while held
  testsupport::MouseRelease(button, {5, 5});
  EXPECT_EQ(downAtClick, (std::vector<bool>{true, false}));
}

TEST_F(FancyButtonTest, WithoutPicturesOnlyTheCaptionAndOnHoverARaisedFrame) {
  button->SetCaption("OK");
  const QImage idle = testsupport::Render(form);
  EXPECT_EQ(PixelAt(idle, 10, 10), "#ffffff");  // no frame
  Enter(button);
  const QImage raised = testsupport::Render(form);
  EXPECT_EQ(PixelAt(raised, 10 + 39, 10 + 19), "#000000");  // black right and bottom edges
  EXPECT_EQ(PixelAt(raised, 10 + 39, 10 + 5), "#000000");
  EXPECT_EQ(PixelAt(raised, 10, 10 + 5), "#ffffff");        // white left and top (on white)
  testsupport::MousePress(button, {5, 5});
  const QImage sunken = testsupport::Render(form);
  EXPECT_EQ(PixelAt(sunken, 10, 10 + 5), "#000000");        // black left and top
  EXPECT_EQ(PixelAt(sunken, 10 + 5, 10), "#000000");
  EXPECT_EQ(PixelAt(sunken, 10 + 39, 10 + 5), "#ffffff");
  testsupport::MouseRelease(button, {5, 5});

  // The caption moves with the frame: up-left when raised, down-right when pressed, compared with the idle one.
  auto inkBox = [](const QImage& image) {
    QRect box;
    for (int y = 12; y < 28; ++y)
      for (int x = 12; x < 48; ++x)
        if (PixelAt(image, x, y) != "#ffffff") box |= QRect(x, y, 1, 1);
    return box;
  };
  const QRect idleInk = inkBox(idle);
  ASSERT_FALSE(idleInk.isEmpty());
  EXPECT_EQ(inkBox(raised).topLeft(), idleInk.topLeft() - QPoint(1, 1));
  EXPECT_EQ(inkBox(sunken).topLeft(), idleInk.topLeft() + QPoint(1, 1));
}

TEST_F(FancyButtonTest, ThirtyTwoBitPicturesBlendAndTransparentKeysShowThrough) {
  button->SetStyle(fbsSolid);
  button->SetColor(clBlack);
  button->SetBmpNormal(Solid(38, 18, qRgba(255, 255, 255, 128), TPixelFormat::pf32bit));
  const std::string half = Pixel(5, 5);
  EXPECT_TRUE(half == "#808080" || half == "#7f7f7f") << half;

  QImage keyed(38, 18, QImage::Format_RGB32);
  keyed.fill(qRgb(255, 0, 255));
  keyed.setPixel(10, 5, qRgb(0, 0, 255));
  Bitmap b(keyed, TPixelFormat::pf24bit);
  b.Transparent = true;
  button->SetBmpNormal(b);
  EXPECT_EQ(Pixel(5, 5), "#000000");    // the key shows the button's solid fill
  EXPECT_EQ(Pixel(11, 6), "#0000ff");
}

TEST_F(FancyButtonTest, ReleaseOutsideMakesUpTheLeaveOnce) {
  int leaves = 0;
  button->OnMouseLeave = [&](Component&) { ++leaves; };
  int clicks = 0;
  button->OnClick = [&](Component&) { ++clicks; };
  Enter(button);
  testsupport::MousePress(button, {5, 5});
  testsupport::MouseRelease(button, {60, 5});
  EXPECT_FALSE(button->MouseInside());
  EXPECT_EQ(leaves, 1);
  EXPECT_EQ(clicks, 0);
  Leave(button);  // the window system's own leave afterwards changes nothing
  EXPECT_EQ(leaves, 1);
  EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
}

TEST_F(FancyButtonTest, AClickHandlerThatMovesTheButtonAwayEndsTheHover) {
  int leaves = 0;
  button->OnMouseLeave = [&](Component&) { ++leaves; };
  button->OnClick = [&](Component&) { button->SetLeft(55); };
  Enter(button);
  ASSERT_EQ(QCursor::pos(), button->mapToGlobal(QPoint(5, 5)));
  testsupport::Click(button, {5, 5});
  EXPECT_FALSE(button->MouseInside());
  EXPECT_EQ(leaves, 1);
}

TEST(FancyButton, ADestroyHandlerThatThrowsDoesNotStopTheDestruction) {
  Component owner(nullptr);
  auto* button = new TQelFancyButton(&owner);
  EXPECT_EQ(button->Width(), 75);
  EXPECT_EQ(button->Height(), 25);
  int called = 0;
  button->OnDestroy = [&](Component&) {
    ++called;
    throw std::runtime_error("destroy");
  };
  QPointer<TQelFancyButton> watch(button);
  owner.DestroyComponents();
  EXPECT_EQ(called, 1);
  EXPECT_TRUE(watch.isNull());
  EXPECT_EQ(owner.ComponentCount(), 0);
}

}  // namespace
