// Stand-ins for members of the main window that the main window's own work brings: its dispatcher, the language
// of its text table and its 100 ms timer. The lead reconciles them with the real ones.
#include <QTimer>
#include <cctype>

#include "app/desktop/DesktopTexts.h"
#include "app/forms/MainWindow.h"

namespace app {

std::string TQVO_Form_Main::LinkLanguage() const { return "en"; }

void TQVO_Form_Main::HandleCommand(const std::string& Command) {
  Log(7, "", {"MainForm.HandleCommand", "in", "cmd=" + Command, "ctrl="});
  if (CommandTrace) CommandTrace(Command);
  std::string upper = Command;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The dispatcher's "QUIT": the main window closes, which ends the program.
  if (upper == "QUIT") Close();
  Log(7, "", {"MainForm.HandleCommand", "out", "res="});
}

QTimer* TQVO_Form_Main::StartSecondStartTimer() {
  auto* timer = new QTimer(this);
  timer->setInterval(100);
  QObject::connect(timer, &QTimer::timeout, this, [this] { TakeSecondStartCommand(); });
  timer->start();
  return timer;
}

}  // namespace app
