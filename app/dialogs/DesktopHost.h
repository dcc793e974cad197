#pragma once
// The desktop form as the dialogs see it: what the watcher, forwarding, bandwidth and file-transfer dialogs ask of
// it. The start-up, which makes the desktop form, hands in the way to it (SetDesktopHostLookup); DesktopHost() is
// null while there is no desktop form (before it is made, while a new one is being made, after it goes), and each
// dialog then leaves out what needs it.
//
// GUI thread only.
#include <cstdint>
#include <string>

#include "platform/Messages.h"

namespace base {
class TStringList;
}

namespace app {

class TQVO_Contact;

class TDesktopHost {
 public:
  // The own profile's record; null before the log-in made it.
  virtual TQVO_Contact* OwnContact() = 0;
  virtual TQVO_Contact* FindContact(const std::string& Key, bool Loose, bool Strict) = 0;
  // The contact whose own address is Address (no look-alike number), or null.
  virtual TQVO_Contact* ContactWithAddress(const std::string& Address) = 0;
  // The contact with this key, made (and listed) when there is none.
  virtual TQVO_Contact* ContactForKey(const std::string& Key) = 0;
  // Answers a watcher's request for the own presence: by the lists, or with a watcher dialog.
  virtual void HandleWatcherRequest(const std::string& Watcher, const std::string& DisplayName,
                                    const std::string& TransactionId, const std::string& Event) = 0;
  // The watcher's new state (2 allowed, 3 denied) to the instant-messaging library; false without the library.
  virtual bool SendWatcherState(const std::string& Watcher, const std::string& Event, int32_t Transaction,
                                int32_t State) = 0;
  // A supplementary service set at the service account.
  virtual void SetService(const std::string& Service, const std::string& User, const std::string& Value,
                          const std::string& Server, const std::string& Password) = 0;
  // "Options\LowBandwidth", stored at once, and the codecs that follow from it.
  virtual void StoreLowBandwidth(const std::string& Value) = 0;
  virtual void UpdateCodecs() = 0;
  // The file transfers: a message to the desktop form's window, whether a download runs, and a download started.
  virtual void PostToForm(platform::UINT Msg, platform::WPARAM W, platform::LPARAM L) = 0;
  virtual bool DownloadRunning() = 0;
  virtual void StartDownload(const std::string& FileName, const std::string& Sender, const std::string& Size,
                             const std::string& FileId) = 0;

 protected:
  ~TDesktopHost() = default;
};

// The desktop form as the dialogs see it; null while there is none (or no way to it was handed in).
TDesktopHost* DesktopHost();
void SetDesktopHostLookup(TDesktopHost* (*Lookup)());

// The line slots the skins offer (the profile dialog's choice), as the desktop form collects them; none until the
// start-up hands in the way.
void CollectLineSlots(base::TStringList& List);
void SetLineSlotCollector(void (*Collect)(base::TStringList& List));

}  // namespace app
