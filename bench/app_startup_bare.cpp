// The yardstick of app_startup: a bare Qt program that shows one empty window and, like the main program, writes
// "shown\n" to the descriptor in QUILLET_SHOWN_FD when the window is first shown.
#include <unistd.h>

#include <QApplication>
#include <QShowEvent>
#include <QWidget>
#include <cstdlib>

namespace {

class BareWindow : public QWidget {
 protected:
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    const char* fd = std::getenv("QUILLET_SHOWN_FD");
    if (reported_ || !fd) return;
    reported_ = true;
    const int descriptor = std::atoi(fd);
    if (descriptor > 2) {
      if (::write(descriptor, "shown\n", 6) < 0) return;
      ::close(descriptor);
    }
  }

 private:
  bool reported_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  BareWindow window;
  window.resize(320, 560);
  window.show();
  return app.exec();
}
