// Messaging's side of the chat windows: each conversation's window found or made, received texts, failed
// deliveries and user information handed to it (through its queue), and what a window sends left on the
// instant-messaging channel.
#include <QApplication>
#include <algorithm>
#include <cstdio>

#include "app/desktop/DesktopTexts.h"
#include "app/desktop/MainWindowView.h"
#include "app/messaging/DesktopMessaging.h"
#include "base/Fields.h"
#include "base/SysUtils.h"
#include "platform/Clock.h"
#include "platform/Random.h"
#include "ui/core/Application.h"

namespace app {

// Ties conversations to chat windows. FindChatForm looks a window up, QVO_SelectChatForm adds one
// when nothing matches, and the receiving methods then queue or add their text on the window at
// that index. ChatForms is the shared list, and windows also leave it, so an index is used
// straight after the lookup and not kept. Sending goes the other way: a window calls its Host,
// which is this object, and the calls pass on to host_.
TDesktopMessaging::TDesktopMessaging(const TDesktopContext& Context, TDesktopMessagingHost& Host)
    : TDesktopComponent(Context), host_(Host) {}

// The windows outlive this object, so their way back to it is cleared; a window that already has
// another host keeps it.
TDesktopMessaging::~TDesktopMessaging() {
  for (TQVO_ChatForm* chat : ChatForms)
    if (chat->Host == this) chat->Host = nullptr;
}

int TDesktopMessaging::FindChatForm(const std::string& Alias, const std::string& ChatId) const {
  int index = -1;
  // The conversation id is tried on every window before any member is. With the alias in window 0
  // and the id in window 1, the result is 1.
  if (!ChatId.empty()) {
    for (size_t i = 0; i < ChatForms.size() && index < 0; ++i)
      if (base::FindField(';', ChatId, ChatForms[i]->ChatIds) >= 0) index = static_cast<int>(i);
  }
  if (index < 0 && !Alias.empty()) {
    for (size_t i = 0; i < ChatForms.size() && index < 0; ++i)
      if (base::FindField(';', Alias, ChatForms[i]->Members()) >= 0) index = static_cast<int>(i);
  }
  return index;
}

TQVO_ChatForm* TDesktopMessaging::MakeChatWindow() {
  auto* window = new TQVO_ChatForm(ui::Application::MainForm());
  window->Host = this;
  ChatForms.push_back(window);
  uint32_t random = 0;
  platform::RandomBytes(&random, sizeof random);
  char suffix[16];
  // The text needs 10 of the 16 bytes: an underscore, eight hex digits and the closing zero.
  std::snprintf(suffix, sizeof suffix, "_%08X", random % 2147483647u);
  window->SetName(window->Name() + suffix);
  // Set before any caller shows the window, so that a message arriving does not take the keyboard
  // from what the user is typing in.
  window->setAttribute(Qt::WA_ShowWithoutActivating, true);
  return window;
}

int TDesktopMessaging::QVO_SelectChatForm(const std::string& Alias, const std::string& ChatId) {
  int index = FindChatForm(Alias, ChatId);
  if (index < 0) {
    MakeChatWindow()->Show();
    // MakeChatWindow appends, so the new window is the last one: with three in the list the index
    // is 2.
    index = static_cast<int>(ChatForms.size()) - 1;
  }
  TQVO_ChatForm* window = ChatForms[static_cast<size_t>(index)];
  if (!Alias.empty()) window->UpdateMembers(base::AddUniqueFields(';', window->Members(), Alias));
  // A window found by its member learns the new id here. Ids "g1" become "g1;g2", and the next
  // text carrying g2 is matched by id at once.
  if (!ChatId.empty()) window->ChatIds = base::AddUniqueFields(';', window->ChatIds, ChatId);
  if (!window->isActiveWindow()) {
    QApplication::alert(window);
    QApplication::beep();
  }
  return index;
}

void TDesktopMessaging::StartMessageConversation(const std::string& Alias, const std::string& CallGUID) {
  const int index = QVO_SelectChatForm(Alias, CallGUID);
  // The tag belongs to the window, so IsMessageConversation then answers true for each id the
  // window carries.
  if (index >= 0) ChatForms[static_cast<size_t>(index)]->SetTag(1);
}

bool TDesktopMessaging::IsMessageConversation(const std::string& CallGUID) const {
  // OnUserInformation releases the call on a true answer, so a missing id has to answer false.
  if (CallGUID.empty()) return false;
  for (TQVO_ChatForm* chat : ChatForms)
    if (chat->Tag() == 1 && base::FindField(';', CallGUID, chat->ChatIds) >= 0) return true;
  return false;
}

void TDesktopMessaging::ReceiveChatMessage(const std::string& From, const std::string& CallGUID,
                                           const std::string& Text, bool ArrivedCut) {
  // Only the length of the text is logged, not what was written.
  Log(7, "", {"ReceiveChatMessage", From, CallGUID, std::to_string(Text.size())});
  // A sender who is neither a contact nor in a window of their own gets one only while few such windows are open:
  // a flood of strangers fills one window, not one each.
  if (FindChatForm(From, CallGUID) < 0 && host_.FindContact(From) == nullptr &&
      StrangerWindowsShown() >= kStrangerWindows) {
    // Null before the first use and also once the earlier window has left the list; either way a
    // new one is made.
    if (CollectingWindow() == nullptr) {
      collecting_ = MakeChatWindow();
      collecting_->SetCollecting();
      Log(7, "", {"ReceiveChatMessage", "collecting window made"});
    }
    if (!collecting_->isActiveWindow()) {
      const uint32_t now = platform::GetTickCount();
      // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to
      // 0x00001300 is 5120 ms, enough for a new sound. The flag lets the first message sound
      // whatever the tick is.
      if (!collectingSounded_ || now - collectingSoundTick_ >= kCollectedSoundPauseMs) {
        collectingSounded_ = true;
        collectingSoundTick_ = now;
        host_.PlayChatMessageSound();
        QApplication::alert(collecting_);
      }
    }
    if (!collecting_->isVisible()) collecting_->Show();
    // Unlike the path below, nothing here adds the sender or the id to the window.
    collecting_->QueueMessage(From, "", Text, ArrivedCut);
    return;
  }
  const int index = QVO_SelectChatForm(From, CallGUID);
  TQVO_ChatForm* window = ChatForms[static_cast<size_t>(index)];
  // A message the user is not looking at is announced by the chat sound, and its window asks for attention.
  if (!window->isActiveWindow()) {
    host_.PlayChatMessageSound();
    QApplication::alert(window);
  }
  if (!window->isVisible()) window->Show();
  window->QueueMessage(From, "", Text, ArrivedCut);
}

// The stored pointer is only compared with the list, not followed, because its window may be gone.
TQVO_ChatForm* TDesktopMessaging::CollectingWindow() const {
  // A window leaves the list when it goes.
  return std::find(ChatForms.begin(), ChatForms.end(), collecting_) != ChatForms.end() ? collecting_ : nullptr;
}

int TDesktopMessaging::StrangerWindowsShown() {
  int shown = 0;
  for (TQVO_ChatForm* chat : ChatForms) {
    // Hidden windows do not count, so closing one to hidden makes room for another stranger.
    if (chat == collecting_ || chat->Collecting() || !chat->isVisible()) continue;
    // The first member alone decides: a group whose first member is a contact is not counted, nor
    // is a window without members.
    const std::string first = base::GetField(';', chat->Members(), 0);
    if (!first.empty() && host_.FindContact(first) == nullptr) ++shown;
  }
  return shown;
}

void TDesktopMessaging::ChatDeliveryFailed(const std::string& Alias, const std::string& CallGUID) {
  Log(7, "", {"ChatDeliveryFailed", Alias, CallGUID});
  const int index = QVO_SelectChatForm(Alias, CallGUID);
  TQVO_ChatForm* window = ChatForms[static_cast<size_t>(index)];
  if (!window->isVisible()) window->Show();
  window->QueueDeliveryFailed(Alias);
}

void TDesktopMessaging::ChatUserInformation(const std::string& Text, const std::string& CallGUID) {
  const int index = QVO_SelectChatForm(Text, CallGUID);
  TQVO_ChatForm* window = ChatForms[static_cast<size_t>(index)];
  if (!window->isVisible()) window->Show();
  window->AddInformationLine(Text);
}

void TDesktopMessaging::SendChatText(const std::string& Recipients, const std::string& Text) {
  SendInstantMessages("SendChatText", Recipients, Text);
}

void TDesktopMessaging::SendInstantMessages(const char* Label, const std::string& Recipients,
                                            const std::string& Text) {
  if (!host_.ImLibraryLoaded()) {
    Log(3, "", {Label, "no instant-messaging library; not sent", Recipients});
    return;
  }
  if (ImMessagesRefused) {
    Log(3, "", {Label, "the registrar's Allow list leaves out MESSAGE; not sent", Recipients});
    return;
  }
  // One more field than separators: "a;b;" gives three, and the empty last one is skipped below.
  // An empty list gives one empty field and sends nothing.
  const int count = base::CountChar(';', Recipients) + 1;
  for (int i = 0; i < count; ++i) {
    const std::string alias = base::Trim(base::GetField(';', Recipients, i));
    if (alias.empty()) continue;
    host_.MessageSend(FullAlias(alias), Text);
  }
}

// ---- the chat windows' host ----

void TDesktopMessaging::StartUpload(const std::string& FileName, const std::string& Recipient) {
  host_.StartUpload(FileName, Recipient);
}
TQVO_Contact* TDesktopMessaging::FindContact(const std::string& Alias) { return host_.FindContact(Alias); }
TQVO_Contact* TDesktopMessaging::OwnContact() { return host_.OwnContact(); }
void TDesktopMessaging::VisitContacts(const std::function<void(const TQVO_Contact&)>& Visit) {
  host_.VisitContacts(Visit);
}
void TDesktopMessaging::AddCallListEntry(const std::string& CallId, const std::string& Text) {
  host_.AddCallListEntry(CallId, Text);
}
// Null while there is no main window, so callers must allow for that.
ui::TQelSkinEngine* TDesktopMessaging::MainSkinEngine() {
  TMainWindowView* main = MainWindow();
  return main != nullptr ? main->SkinEngine() : nullptr;
}
bool TDesktopMessaging::DebugMode() { return host_.DebugMode(); }

}  // namespace app
