/*
 * Lets code below the forms reach them through interfaces and registered lookups, without
 * including the form classes. ConnectFormsBelow registers the lookups; each runs when it is asked
 * and reads the global form pointer at that moment, so replacing a form needs no new registration.
 * The desktop host is one object without state that passes each call on to the current
 * DesktopForm. Its methods follow that pointer unchecked, so callers must get the host from the
 * lookup, which gives null while there is no desktop form, and not keep it past the form's end.
 */
#include "app/startup/FormHosts.h"

#include "app/desktop/MainWindowView.h"
#include "app/dialogs/DesktopHost.h"
#include "app/forms/DesktopForm.h"
#include "app/forms/MainWindow.h"
#include "app/globals/Globals.h"
#include "base/settings/IniVariables.h"

namespace app {
namespace {

// The desktop form in DesktopForm as the dialogs see it; only asked while DesktopForm is set.
class TDesktopFormHost final : public TDesktopHost {
 public:
  // Lends a plain pointer; the form's contact list remains the owner.
  TQVO_Contact* OwnContact() override { return DesktopForm->Contacts().OwnContact.get(); }
  TQVO_Contact* FindContact(const std::string& Key, bool Loose, bool Strict) override {
    return DesktopForm->FindContact(Key, Loose, Strict);
  }
  TQVO_Contact* ContactWithAddress(const std::string& Address) override {
    return DesktopForm->Contacts().ContactWithAddress(Address);
  }
  TQVO_Contact* ContactForKey(const std::string& Key) override { return DesktopForm->ContactForKey(Key); }
  void HandleWatcherRequest(const std::string& Watcher, const std::string& DisplayName,
                            const std::string& TransactionId, const std::string& Event) override {
    DesktopForm->HandleWatcherRequest(Watcher, DisplayName, TransactionId, Event);
  }
  bool SendWatcherState(const std::string& Watcher, const std::string& Event, int32_t Transaction,
                        int32_t State) override {
    TQVO_MainDesktopForm& form = *DesktopForm;
    // Without an IM library nothing is sent and the caller gets false. True means only that the
    // state was handed to the library, not that it arrived.
    if (form.Login().ImLibrary == nullptr) return false;
    form.Login().ImLibrary->SetWatcherState(form.Login().ImChannel, Watcher, Event, Transaction, State);
    return true;
  }
  void SetService(const std::string& Service, const std::string& User, const std::string& Value,
                  const std::string& Server, const std::string& Password) override {
    // The account's password is the log-in's; the dialogs hold none.
    (void)Password;
    DesktopForm->setService(Service, User, Value, Server, DesktopForm->Login().Secrets.Login.Value());
  }
  void StoreLowBandwidth(const std::string& Value) override {
    // The setting object may be missing, in which case the value is dropped.
    if (DesktopForm->Login().LowBandwidth) DesktopForm->Login().LowBandwidth->SetValue(Value);  // stored at once
  }
  void UpdateCodecs() override { DesktopForm->UpdateCodecs(); }
  void PostToForm(platform::UINT Msg, platform::WPARAM W, platform::LPARAM L) override {
    platform::PostMessage(DesktopForm->Handle(), Msg, W, L);
  }
  bool DownloadRunning() override { return DesktopForm->DownloadRunning(); }
  void StartDownload(const std::string& FileName, const std::string& Sender, const std::string& Size,
                     const std::string& FileId) override {
    DesktopForm->StartDownload(FileName, Sender, Size, FileId);
  }
};

// Lives as long as the process, so handing out its address passes no ownership.
TDesktopFormHost gDesktopFormHost;

}  // namespace

void ConnectFormsBelow() {
  SetMainWindowLookup([]() -> TMainWindowView* { return MainWindow; });
  // The return type is spelled out so that the lambda gives the interface and not the concrete
  // host.
  SetDesktopHostLookup([]() -> TDesktopHost* { return DesktopForm != nullptr ? &gDesktopFormHost : nullptr; });
  SetLineSlotCollector(&TQVO_MainDesktopForm::CollectLineSlots);
}

}  // namespace app
