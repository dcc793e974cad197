// The desktop form's side of the chat windows: received texts, failed deliveries and user information go to the
// conversation's window (through its queue), and what a window sends leaves on the instant-messaging channel.
#include <QApplication>

#include "app/desktop/DesktopTexts.h"
#include "app/forms/ChatForm.h"
#include "app/forms/DesktopForm.h"
#include "app/forms/MainWindow.h"
#include "app/globals/Globals.h"
#include "base/Fields.h"
#include "base/SysUtils.h"
#include "base/sys/AppSound.h"

namespace app {

void TQVO_MainDesktopForm::ReceiveChatMessage(const std::string& From, const std::string& CallGUID,
                                              const std::string& Text) {
  Log(7, "", {"ReceiveChatMessage", From, CallGUID, std::to_string(Text.size())});
  const int index = QVO_SelectChatForm(From, CallGUID);
  TQVO_ChatForm* window = ChatForms[static_cast<size_t>(index)];
  // A message the user is not looking at is announced by the chat sound, and its window asks for attention.
  if (!window->isActiveWindow()) {
    if (MainWindow != nullptr && MainWindow->ChatMessageSound) MainWindow->ChatMessageSound->Play();
    QApplication::alert(window);
  }
  if (!window->isVisible()) window->Show();
  window->QueueMessage(From, "", Text);
}

void TQVO_MainDesktopForm::ChatDeliveryFailed(const std::string& Alias, const std::string& CallGUID) {
  Log(7, "", {"ChatDeliveryFailed", Alias, CallGUID});
  const int index = QVO_SelectChatForm(Alias, CallGUID);
  TQVO_ChatForm* window = ChatForms[static_cast<size_t>(index)];
  if (!window->isVisible()) window->Show();
  window->QueueDeliveryFailed(Alias);
}

void TQVO_MainDesktopForm::ChatUserInformation(const std::string& Text, const std::string& CallGUID) {
  const int index = QVO_SelectChatForm(Text, CallGUID);
  TQVO_ChatForm* window = ChatForms[static_cast<size_t>(index)];
  if (!window->isVisible()) window->Show();
  window->AddInformationLine(Text);
}

void TQVO_MainDesktopForm::SendChatText(const std::string& Recipients, const std::string& Text) {
  SendInstantMessages("SendChatText", Recipients, Text);
}

void TQVO_MainDesktopForm::SendInstantMessages(const char* Label, const std::string& Recipients,
                                               const std::string& Text) {
  if (login_->ImLibrary == nullptr) {
    Log(3, "", {Label, "no instant-messaging library; not sent", Recipients});
    return;
  }
  if (ImMessagesRefused) {
    Log(3, "", {Label, "the registrar's Allow list leaves out MESSAGE; not sent", Recipients});
    return;
  }
  const int count = base::CountChar(';', Recipients) + 1;
  for (int i = 0; i < count; ++i) {
    const std::string alias = base::Trim(base::GetField(';', Recipients, i));
    if (alias.empty()) continue;
    // The library's entry takes the recipient, the sender and then the text.
    login_->ImLibrary->MessageSend(login_->ImChannel, FullAlias(alias).c_str(), gImUsername.c_str(), Text.c_str());
  }
}

}  // namespace app
