/*
 * Lets widget tests run under GoogleTest: a global environment creates the one application object
 * before the tests and destroys it after them. The helpers grab widgets as images and hand them
 * made-up mouse and key events. Those go through sendEvent, so the widget's handlers have run when
 * a helper returns, while posted work waits for ProcessEvents.
 */
#include "testsupport/UiHarness.h"

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <cstdlib>

#include "ui/core/Application.h"

namespace testsupport {

namespace {
// Qt keeps referring to argc and argv while the application lives, hence statics.
int gArgc = 1;
char gName[] = "quillet-ui-test";
char* gArgv[] = {gName, nullptr};

void SendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
  QMouseEvent event(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &event);
}
}  // namespace

bool UseUiEnvironment() {
  // The static's initialiser runs once, so repeated calls add one environment; GoogleTest owns and
  // deletes it.
  static const bool registered = [] {
    ::testing::AddGlobalTestEnvironment(new UiEnvironment);
    return true;
  }();
  return registered;
}

UiEnvironment::UiEnvironment() = default;
UiEnvironment::~UiEnvironment() = default;

void UiEnvironment::SetUp() {
  // The 0 keeps a platform the caller has already chosen; the scale settings below overwrite
  // theirs.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Skins are pixel layouts: one device pixel per logical pixel.
  setenv("QT_SCALE_FACTOR", "1", 1);
  setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
  app_ = std::make_unique<ui::Application>(gArgc, gArgv);
  ui::Application::SetShowExceptions(false);
}

void UiEnvironment::TearDown() {
  // Deferred deletions and queued events still need the application, so they are handled before it
  // goes.
  ProcessEvents();
  ui::Application::SetOnException(nullptr);
  app_.reset();
}

void ProcessEvents() {
  // processEvents alone leaves deleteLater objects alive when no event loop is running, so they
  // are flushed by name.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

QImage Render(QWidget& widget) {
  // One fixed format without alpha keeps pixel comparisons independent of what the grab returned.
  return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

bool SavePng(const QImage& image, const std::string& path) { return image.save(QString::fromStdString(path), "PNG"); }

std::string Hex(const QColor& color) { return color.name(QColor::HexRgb).toStdString(); }

std::string PixelAt(const QImage& image, int x, int y) {
  if (!image.valid(x, y)) return "outside";
  return Hex(image.pixelColor(x, y));
}

void MousePress(QWidget* w, QPoint pos, Qt::MouseButton button) {
  SendMouse(w, QEvent::MouseButtonPress, pos, button, button);
}

void MouseRelease(QWidget* w, QPoint pos, Qt::MouseButton button) {
  // The button state is the one after the event, so the released button is no longer in it.
  SendMouse(w, QEvent::MouseButtonRelease, pos, button, Qt::NoButton);
}

void MouseDoubleClickPress(QWidget* w, QPoint pos, Qt::MouseButton button) {
  SendMouse(w, QEvent::MouseButtonDblClick, pos, button, button);
}

void Click(QWidget* w, QPoint pos) {
  MousePress(w, pos);
  MouseRelease(w, pos);
}

void DoubleClick(QWidget* w, QPoint pos) {
  MousePress(w, pos);
  MouseRelease(w, pos);
  // The second press arrives as a double-click event in place of a plain press, as Qt delivers it.
  MouseDoubleClickPress(w, pos);
  MouseRelease(w, pos);
}

void KeyPress(QWidget* w, int key, Qt::KeyboardModifiers modifiers) {
  // The event carries no text, only the key code, and no release follows.
  QKeyEvent event(QEvent::KeyPress, key, modifiers);
  QApplication::sendEvent(w, &event);
}

}  // namespace testsupport
