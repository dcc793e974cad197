#pragma once
// TDesktopMessaging: the desktop's instant messaging. It finds or makes the chat window of a conversation (by its
// call-control conversation or by member), hands it what arrives, and sends what a window sends on the
// instant-messaging channel; it handles the call-control events of messages, watcher requests and subscriptions.
// Senders on the block list reach no chat, dialog or file offer.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_set>

#include "app/desktop/DesktopComponent.h"
#include "app/messaging/ChatForm.h"

namespace app {

class TQVO_Contact;

// What messaging needs of the rest of the desktop; the desktop form gives it.
struct TDesktopMessagingHost {
  // The "not logged in" rule of the events: false (logged) when logged out; Release also releases the call.
  virtual bool EventLoggedIn(const TVKR_Event& Event, bool Release) = 0;
  // The instant-messaging registrar announced "MESSAGE".
  virtual bool ImMessageSupported() = 0;
  // Whether the instant-messaging library of its own sent the event being handled, and whether there is one.
  virtual bool EventFromImLibrary() = 0;
  virtual bool ImLibraryOwn() = 0;
  // A sender on the block list (address, display name).
  virtual bool IsBlockedSender(const std::string& Address, const std::string& Display) = 0;
  // What other parts of the desktop answer: system messages (file offers), watcher requests, a call's release.
  virtual void HandleSystemMessage(const std::string& From, const std::string& Header, const std::string& Body) = 0;
  virtual void HandleWatcherRequest(const std::string& Watcher, const std::string& DisplayName,
                                    const std::string& TransactionId, const std::string& Event) = 0;
  virtual void ReleaseCall(const std::string& CallGUID) = 0;
  // The contacts: by alias (as the desktop's FindContact finds one), by a notification's entity, every listed one,
  // the own profile's record; a presence text's picture in the contact list; the line slots written anew.
  virtual TQVO_Contact* FindContact(const std::string& Alias) = 0;
  virtual TQVO_Contact* FindNotifiedContact(const std::string& Entity) = 0;
  // A subscription to a contact (Address: its target) failed or was answered: the contact, found by the address's
  // key, is watched again later or starts its delays afresh; null when no contact has the address.
  virtual TQVO_Contact* SubscriptionFailed(const std::string& Address) = 0;
  virtual TQVO_Contact* SubscriptionAnswered(const std::string& Address) = 0;
  virtual void VisitContacts(const std::function<void(const TQVO_Contact&)>& Visit) = 0;
  virtual TQVO_Contact* OwnContact() = 0;
  virtual int PresenceImageIndex(const std::string& Presence) = 0;
  virtual void RefreshLineSlots() = 0;
  // From inside the handling of Message: its whole text from the library that sent it, where the message's text
  // field does not hold it (the event tells its length and the id to ask for); false when it cannot be had.
  virtual bool WholeMessageText(const TVKR_EventMessage& Message, std::string& Text) = 0;
  // The instant-messaging library: whether it is loaded, and one MESSAGE to a full alias from the own account.
  virtual bool ImLibraryLoaded() = 0;
  virtual void MessageSend(const std::string& To, const std::string& Text) = 0;
  // An upload offered to Recipient (a chat window's "Send File").
  virtual void StartUpload(const std::string& FileName, const std::string& Recipient) = 0;
  // An entry of the call list; nothing without its library.
  virtual void AddCallListEntry(const std::string& CallId, const std::string& Text) = 0;
  // The skin's text of that index, Default without one; the chat message sound; the program's debug mode.
  virtual std::string CallText(int Index, const char* Default) = 0;
  virtual void PlayChatMessageSound() = 0;
  virtual bool DebugMode() = 0;

 protected:
  ~TDesktopMessagingHost() = default;
};

class TDesktopMessaging : public TDesktopComponent, private TChatWindowHost {
 public:
  TDesktopMessaging(const TDesktopContext& Context, TDesktopMessagingHost& Host);
  // The chat windows it made stay (the start-up or the log-off closes them), without their host.
  ~TDesktopMessaging() override;

  void AddEventRows(TDesktopEventTable& Events) override;

  // The instant-messaging registrar announced "MESSAGE" (the desktop's ImMessageSupported answers it).
  bool ImMessagesAnnounced = false;
  // Its Allow list named methods but not MESSAGE: no instant message is sent (chats and file offers alike).
  bool ImMessagesRefused = false;

  // The index in ChatForms of the window of conversation ChatId, else of the first with Alias among its members,
  // else of a new one; Alias and ChatId are added to the window's.
  int QVO_SelectChatForm(const std::string& Alias, const std::string& ChatId);
  // A message conversation set up by a peer: its chat window now carries CallGUID.
  void StartMessageConversation(const std::string& Alias, const std::string& CallGUID);
  // Whether CallGUID is a message conversation (a chat window carries it with Tag 1); no window is made.
  bool IsMessageConversation(const std::string& CallGUID) const;
  // A chat message, already found to be no copy of one received before. ArrivedCut: the text is not all the
  // sender wrote (the window says so). The conversation's window shows it; a sender who is no contact and has no
  // window gets one only while fewer than kStrangerWindows such windows are open, else the message goes to the one
  // window that collects the others' messages.
  void ReceiveChatMessage(const std::string& From, const std::string& CallGUID, const std::string& Text,
                          bool ArrivedCut = false);
  // How many windows senders who are not contacts get before their messages are collected in one more.
  static constexpr int kStrangerWindows = 3;
  // The window that collects messages of senders beyond those; null until one came.
  TQVO_ChatForm* CollectingWindow() const;
  // A sent chat message failed, and a user-information line of a message conversation.
  void ChatDeliveryFailed(const std::string& Alias, const std::string& CallGUID);
  void ChatUserInformation(const std::string& Text, const std::string& CallGUID);
  // Sends Text as an instant message to each of the ";"-separated aliases (to its full alias); nothing without
  // the instant-messaging library or while its registrar refuses MESSAGE.
  void SendChatText(const std::string& Recipients, const std::string& Text) override;
  // What chat texts and system messages share: one rule for whether anything is sent, then one MESSAGE per
  // alias. Label names the caller in the log.
  void SendInstantMessages(const char* Label, const std::string& Recipients, const std::string& Text);

 private:
  void OnInstantMessage(const TVKR_EventMessage& Message);
  void OnWatcherRequest(const TVKR_Event& Event);
  void OnSubscriptionNotify(const TVKR_EventMessage& Message);
  void OnSubscriptionFailure(const TVKR_Event& Event);
  void OnUserInformation(const TVKR_Event& Event);
  void OnMessageFailure(const TVKR_Event& Event);
  // A chat (or system) message or a watcher request of a blocked user; logged.
  bool BlockedSender(const TVKR_Event& Event, const char* What);
  // The message's text, whole where the library has it; Cut when it is not all the sender wrote.
  std::string MessageText(const TVKR_EventMessage& Message, bool& Cut);
  // Whether a request with this identity came from Sender before (a copy: the proxy hands a request to each of the
  // account's contacts, and both libraries register one); remembers it otherwise. An empty key is never a copy.
  bool SeenBefore(const std::string& Sender, const std::string& Key);
  // The window of ChatId or with Alias among its members, without making one; -1 when there is none.
  int FindChatForm(const std::string& Alias, const std::string& ChatId) const;
  // A new chat window in ChatForms, not shown yet.
  TQVO_ChatForm* MakeChatWindow();
  // Windows shown now for senders who are not contacts (the collecting window not counted).
  int StrangerWindowsShown();

  // The chat windows' host.
  void StartUpload(const std::string& FileName, const std::string& Recipient) override;
  TQVO_Contact* FindContact(const std::string& Alias) override;
  TQVO_Contact* OwnContact() override;
  void VisitContacts(const std::function<void(const TQVO_Contact&)>& Visit) override;
  void AddCallListEntry(const std::string& CallId, const std::string& Text) override;
  ui::TQelSkinEngine* MainSkinEngine() override;
  bool DebugMode() override;

  TDesktopMessagingHost& host_;
  // The identities of the requests received lately (sender and key), oldest first, at most kRecentMessages.
  static constexpr size_t kRecentMessages = 512;
  std::deque<std::string> recentMessages_;
  std::unordered_set<std::string> recentMessageSet_;
  // The window collecting the messages of senders beyond the stranger windows, and when it last played the chat
  // sound (a flood plays it once a while, not once a message).
  static constexpr uint32_t kCollectedSoundPauseMs = 5000;
  TQVO_ChatForm* collecting_ = nullptr;
  uint32_t collectingSoundTick_ = 0;
  bool collectingSounded_ = false;
};

}  // namespace app
