// What the call events of the desktop hand over to the form: the message conversations that arrive as calls, and
// the application window raised for an incoming call.
#include "app/forms/ChatForm.h"
#include "app/forms/DesktopForm.h"
#include "app/forms/MainWindow.h"
#include "app/globals/Globals.h"
#include "base/Fields.h"

namespace app {

void TQVO_MainDesktopForm::StartMessageConversation(const std::string& Alias, const std::string& CallGUID) {
  const int index = QVO_SelectChatForm(Alias, CallGUID);
  if (index >= 0) ChatForms[static_cast<size_t>(index)]->SetTag(1);
}

bool TQVO_MainDesktopForm::IsMessageConversation(const std::string& CallGUID) {
  if (CallGUID.empty()) return false;
  for (TQVO_ChatForm* chat : ChatForms)
    if (chat->Tag() == 1 && base::FindField(';', CallGUID, chat->ChatIds) >= 0) return true;
  return false;
}

void TQVO_MainDesktopForm::RestoreForIncomingCall() {
  if (MainWindow == nullptr || !MainWindow->isVisible()) return;
  if (MainWindow->isMinimized()) MainWindow->showNormal();
  MainWindow->raise();
}

}  // namespace app
