// A contact's presence rules and storing the contact in the directory.
#include <QGuiApplication>

#include <exception>
#include <optional>

#include "app/desktop/DesktopTexts.h"
#include "app/records/ContactRecord.h"
#include "app/records/ContactServices.h"
#include "base/Exceptions.h"
#include "base/Fields.h"
#include "ui/core/Cursors.h"

namespace app {

namespace {

constexpr char kWatcherListDelimiter = ';';
constexpr int32_t kWatcherAllowed = 2;
constexpr int32_t kWatcherDenied = 3;
// The event package of the watcher's subscription, which the library keys watchers by.
constexpr const char* kPresenceEvent = "presence";

std::string WithoutWatcher(std::string list, const std::string& watcher) {
  const int index = base::FindField(kWatcherListDelimiter, watcher, list);
  return index < 0 ? list : base::DeleteField(kWatcherListDelimiter, list, index);
}

// One of the two lists: `take` joins it, `drop` and `previous` (unless it is `take`) leave it.
bool UpdateWatcherList(base::TStringList& properties, const char* name, const std::string& take,
                       const std::string& drop, const std::string& previous) {
  const std::string before = properties.Values(name);
  std::string list = before;
  if (!previous.empty() && previous != take) list = WithoutWatcher(list, previous);
  if (!drop.empty()) list = WithoutWatcher(list, drop);
  if (!take.empty() && base::FindField(kWatcherListDelimiter, take, list) < 0)
    list = base::AddField(kWatcherListDelimiter, list, take);
  if (list == before) return false;
  properties.SetValue(name, list);
  return true;
}

}  // namespace

void TQVO_Contact::SetPresenceRule(const std::string& Watcher, bool Allow, const std::string& Previous) {
  const std::string allowed = Allow ? Watcher : std::string();
  const std::string denied = Allow ? std::string() : Watcher;
  if (allowed.empty() && denied.empty() && Previous.empty()) return;

  bool changed = UpdateWatcherList(Properties, "AllowPresence", allowed, denied, Previous);
  changed = UpdateWatcherList(Properties, "DenyPresence", denied, allowed, Previous) || changed;
  if (!changed) return;

  // The peer must learn the new rule even when the directory cannot store it now.
  try {
    Save();
  } catch (const std::exception& e) {
    Log(3, "", {"TQVO_Contact.SetPresenceRule", "Save failed", e.what()});
  }
  TQVO_ContactServices& services = ContactServices();
  if (!Watcher.empty() && services.ImLibrary != nullptr)
    services.ImLibrary->SetWatcherState(services.ImChannel, FullAlias(Watcher), kPresenceEvent, 0,
                                        Allow ? kWatcherAllowed : kWatcherDenied);
}

void TQVO_Contact::Save() {
  std::optional<ui::WaitCursor> hourGlass;
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) hourGlass.emplace();
  TWBQ_Library* directory = ContactServices().Directory;
  if (directory == nullptr || !directory->Loaded()) throw base::Exception("WBQ Library not initialized");
  const std::string data = Properties.Text();
  const char* entry = IsMyProfile ? "WBQ_UpdateMyProfile" : "WBQ_AddContact";
  Log(7, "", {entry, "in"});
  if (IsMyProfile)
    directory->UpdateMyProfile(data.c_str());
  else
    directory->AddContact(ContactID().c_str(), data.c_str());
  Log(7, "", {entry, "out"});
}

}  // namespace app
