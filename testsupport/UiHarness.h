#pragma once
// Form tests run offscreen (QT_QPA_PLATFORM=offscreen unless the caller chose a platform). A test program whose
// files include this header gets the environment below (registered once per program, however many files include it).
// The environment creates the application object before the first test and frees it after the last, turns exception message
// boxes off and leaves OnException unset; tests that look at exceptions set it themselves.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QWidget>
#include <memory>
#include <string>

namespace ui {
class Application;
}

namespace testsupport {

class UiEnvironment : public ::testing::Environment {
 public:
  UiEnvironment();
  ~UiEnvironment() override;
  void SetUp() override;
  void TearDown() override;

 private:
  std::unique_ptr<ui::Application> app_;
};

// Registers UiEnvironment with the test program, once. Always true.
bool UseUiEnvironment();
[[maybe_unused]] inline const bool kUiEnvironment = UseUiEnvironment();

// Runs the events that are due now (posted events, deferred deletes, pending paints).
void ProcessEvents();

// The widget as it paints now, at one device pixel per logical pixel, as 32-bit RGB.
QImage Render(QWidget& widget);
// Writes a PNG; false when it cannot be written.
bool SavePng(const QImage& image, const std::string& path);
// The colour of one pixel as "#rrggbb" (readable in a failed expectation); "outside" for a point off the image.
std::string PixelAt(const QImage& image, int x, int y);
std::string Hex(const QColor& color);

// Mouse input as the window system delivers it, through the application's event delivery.
void MousePress(QWidget* w, QPoint pos, Qt::MouseButton button = Qt::LeftButton);
void MouseRelease(QWidget* w, QPoint pos, Qt::MouseButton button = Qt::LeftButton);
void MouseDoubleClickPress(QWidget* w, QPoint pos, Qt::MouseButton button = Qt::LeftButton);
// Press and release at the same point.
void Click(QWidget* w, QPoint pos);
// What a real double click delivers: press, release, double-click press, release.
void DoubleClick(QWidget* w, QPoint pos);
void KeyPress(QWidget* w, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

}  // namespace testsupport
