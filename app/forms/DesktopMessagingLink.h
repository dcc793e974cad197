/*
 * Lets the messaging code reach the desktop through the abstract TDesktopMessagingHost alone, so
 * that it needs no knowledge of the form's type. The link keeps no state besides a reference to
 * one form. Questions come back as return values or through reference parameters, and contacts as
 * plain pointers.
 */
#pragma once
// The desktop form as messaging's host: each call forwarded to the form's entry points or to the part of the
// desktop that answers it.
#include "app/messaging/DesktopMessaging.h"

namespace app {

class TQVO_MainDesktopForm;

class TDesktopMessagingLink final : public TDesktopMessagingHost {
 public:
  // The reference is bound once and can't be changed, so a link serves one form and must not be
  // used after that form is gone.
  explicit TDesktopMessagingLink(TQVO_MainDesktopForm& Form) : form_(Form) {}

  bool EventLoggedIn(const TVKR_Event& Event, bool Release) override;
  bool ImMessageSupported() override;
  bool EventFromImLibrary() override;
  bool ImLibraryOwn() override;
  bool IsBlockedSender(const std::string& Address, const std::string& Display) override;
  void HandleSystemMessage(const std::string& From, const std::string& Header, const std::string& Body) override;
  void HandleWatcherRequest(const std::string& Watcher, const std::string& DisplayName,
                            const std::string& TransactionId, const std::string& Event) override;
  void ReleaseCall(const std::string& CallGUID) override;
  TQVO_Contact* FindContact(const std::string& Alias) override;
  TQVO_Contact* FindNotifiedContact(const std::string& Entity) override;
  TQVO_Contact* SubscriptionFailed(const std::string& Address) override;
  TQVO_Contact* SubscriptionAnswered(const std::string& Address) override;
  // Visit gets each contact as const, so a visitor can read contacts but not change them through
  // this call.
  void VisitContacts(const std::function<void(const TQVO_Contact&)>& Visit) override;
  TQVO_Contact* OwnContact() override;
  int PresenceImageIndex(const std::string& Presence) override;
  void RefreshLineSlots() override;
  // Text is an output: the caller passes its own string and reads it together with the returned
  // flag.
  bool WholeMessageText(const TVKR_EventMessage& Message, std::string& Text) override;
  bool ImLibraryLoaded() override;
  void MessageSend(const std::string& To, const std::string& Text) override;
  void StartUpload(const std::string& FileName, const std::string& Recipient) override;
  void AddCallListEntry(const std::string& CallId, const std::string& Text) override;
  std::string CallText(int Index, const char* Default) override;
  void PlayChatMessageSound() override;
  bool DebugMode() override;

 private:
  // Borrowed, not owned: destroying the link leaves the form alone.
  TQVO_MainDesktopForm& form_;
};

}  // namespace app
