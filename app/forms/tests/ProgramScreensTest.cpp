// The program's forms made as the program makes them, logged in to kamailio on 127.0.0.1, used through their
// widgets as a user would: the number typed on the keyboard and Enter call a baresip phone, Esc hangs up, a chat
// message from another client is answered in the chat window with Enter, and the presence menu sets away. With
// QUILLET_SCREENSHOT_DIR set, the main window (logged in, in a call), the chat window and the presence menu are
// written there as main-window-logged-in.png, main-window-in-call.png, chat-window-conversation.png and
// presence-menu.png.
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <chrono>
#include <cstdlib>

#include "app/presence/DesktopPresence.h"
#include "app/messaging/ChatForm.h"
#include "app/forms/MainWindow.h"
#include "app/forms/tests/ProgramPeers.h"
#include "testsupport/FreePort.h"
#include "testsupport/Sipp.h"
#include "testsupport/UiHarness.h"
#include "ui/forms/SkinEngine.h"
#include "ui/standard/Edit.h"
#include "ui/standard/Menus.h"
#include "ui/standard/RichEdit.h"

namespace calls_test {
namespace {

using namespace std::chrono_literals;

class ProgramScreensTest : public ProgramPeersTest {
 protected:
  void ServeSteps() override {
    form->MiscStep02_WorkQueue();
    for (app::TQVO_ChatForm* chat : app::ChatForms) chat->TimerTimer();
  }
  // A key typed into `window`: to its focused widget, else to the window itself, as the keyboard delivers it.
  static void Type(QWidget& window, int key, const QString& text = {}) {
    QWidget* target = QApplication::focusWidget();
    if (target == nullptr || (target != &window && !window.isAncestorOf(target))) target = &window;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &release);
  }
  static void TypeText(QWidget& window, const std::string& text) {
    for (char c : text)
      Type(window, c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c == ' ' ? Qt::Key_Space : c, QString(QChar(c)));
  }
  // The window's picture, written to QUILLET_SCREENSHOT_DIR/<name> when that is set.
  static void Shot(QWidget& window, const std::string& name) {
    testsupport::ProcessEvents();
    const QImage picture = testsupport::Render(window);
    EXPECT_FALSE(picture.isNull()) << name;
    if (const char* dir = std::getenv("QUILLET_SCREENSHOT_DIR"); dir != nullptr && *dir != '\0')
      EXPECT_TRUE(testsupport::SavePng(picture, std::string(dir) + "/" + name)) << name;
  }
  ui::TEdit& NumberField() {
    return *dynamic_cast<ui::TEdit*>(app::MainWindow->SkinEngine()->FindComponentR("Edit_PhoneNum"));
  }
};

TEST_F(ProgramScreensTest, CallChatAndPresenceThroughTheWidgets) {
  ASSERT_NO_FATAL_FAILURE(LogInAlice());
  app::MainWindow->Show();
  form->SetPresence("open;online");
  testsupport::Baresip& phone = startPhone("1002", testsupport::peers::kDaveTone);
  Shot(*app::MainWindow, "main-window-logged-in.png");

  // Into the number field, the number on the keyboard (through the dial pad), then Enter: the phone answers by
  // itself.
  app::MainWindow->activateWindow();
  NumberField().setFocus();
  testsupport::ProcessEvents();
  TypeText(*app::MainWindow, "1002");
  EXPECT_EQ(NumberField().Text(), "1002");
  Type(*app::MainWindow, Qt::Key_Return, "\r");
  ASSERT_TRUE(Serve([&] { return phone.waitEvent("CALL_ESTABLISHED", 0ms); })) << phone.log() << diagnostics();
  ASSERT_TRUE(Serve([&] { return form->FIND_ACTIVE_CALL() != nullptr; })) << diagnostics();
  // The presence tick sees the call and shows "On the phone" in the status row.
  form->TimerAFKTimer();
  EXPECT_EQ(form->Presence().StatusPanelText, "On the phone");
  Shot(*app::MainWindow, "main-window-in-call.png");
  Type(*app::MainWindow, Qt::Key_Escape, QString(QChar(27)));
  ASSERT_TRUE(Serve([&] { return phone.waitEvent("CALL_CLOSED", 0ms); })) << phone.log();
  ASSERT_TRUE(Serve([&] { return form->CallCount() == 0; })) << diagnostics();

  // A message from another client opens the chat window; the reply typed there and Enter reach bob.
  form->Login().ImLibrary = form->Login().VkrLibrary.get();
  form->Login().ImChannel = form->Login().VkrChannel;
  testsupport::Sipp message(env_->makeDir("sipp-in"), std::string(SIPP_SCENARIOS) + "/uac-message.xml",
                            testsupport::FreeUdpTcpPort(), "127.0.0.1:" + std::to_string(kamailio_->port()),
                            {"-s", "alice"});
  app::TQVO_ChatForm* chat = nullptr;
  ASSERT_TRUE(Serve([&] {
    if (!app::ChatForms.empty()) chat = app::ChatForms.back();
    return chat != nullptr && chat->E_Text->toPlainText().contains("hello from sipp");
  })) << diagnostics() << message.traces();
  EXPECT_EQ(message.waitExit(testsupport::peers::kDeadline), 0) << message.traces();
  const int receiverPort = testsupport::FreeUdpTcpPort();
  testsupport::Sipp receiver(env_->makeDir("sipp-out"), std::string(SIPP_SCENARIOS) + "/uas-chat-message.xml",
                             receiverPort, "");
  ASSERT_TRUE(receiver.waitBound(receiverPort, testsupport::peers::kDeadline)) << receiver.traces();
  testsupport::Sipp registration(env_->makeDir("sipp-register"),
                                 std::string(SIPP_SCENARIOS) + "/uac-register-number.xml",
                                 testsupport::FreeUdpTcpPort(), "127.0.0.1:" + std::to_string(kamailio_->port()),
                                 {"-key", "number", "bob", "-key", "contact_port", std::to_string(receiverPort),
                                  "-au", "bob", "-ap", passwords_["bob"]});
  ASSERT_EQ(registration.waitExit(testsupport::peers::kDeadline), 0) << registration.traces() << diagnostics();
  app::TQVO_ChatForm* reply = app::ChatForms[static_cast<size_t>(form->QVO_SelectChatForm("bob", ""))];
  reply->Show();
  reply->activateWindow();
  reply->E_Send->setFocus();
  TypeText(*reply->E_Send, "Hi bob");
  EXPECT_EQ(reply->E_Send->toPlainText().toStdString(), "Hi bob");
  Type(*reply->E_Send, Qt::Key_Return, "\r");
  int exit = -1;
  ASSERT_TRUE(Serve([&] { return (exit = receiver.waitExit(10ms)) != -1; })) << receiver.traces() << diagnostics();
  EXPECT_EQ(exit, 0) << receiver.traces();
  ASSERT_TRUE(Serve([&] { return reply->E_Text->toPlainText().contains("Hi bob"); }));
  EXPECT_TRUE(reply->E_Text->toPlainText().contains("alice said:")) << reply->E_Text->toPlainText().toStdString();
  Shot(*reply, "chat-window-conversation.png");

  // The presence button opens the presence menu; its away entry is chosen there.
  std::string response;
  bool handled = false;
  app::MainWindow->HandleCommand(nullptr, "B_PresenceDropDown", "PRESENCELIST", response, handled);
  auto* menu = dynamic_cast<ui::TPopupMenu*>(app::MainWindow->SkinEngine()->FindComponentR("PopupMenuPresence"));
  ASSERT_NE(menu, nullptr);
  ASSERT_NE(menu->ShownMenu(), nullptr);
  testsupport::ProcessEvents();
  Shot(*menu->ShownMenu(), "presence-menu.png");
  QAction* away = nullptr;
  for (QAction* action : menu->ShownMenu()->actions())
    if (action->text().contains("Away")) away = action;
  ASSERT_NE(away, nullptr);
  away->trigger();
  menu->ShownMenu()->close();
  EXPECT_EQ(form->Presence().CurrentPresence, "inactive;away;Away");
  form->Login().ImLibrary = nullptr;
  form->Login().ImChannel = 0;
}

}  // namespace
}  // namespace calls_test
