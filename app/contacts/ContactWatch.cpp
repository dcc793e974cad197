// Watching the contacts' presence: each contact with a chat address is subscribed to once, at a bounded rate, and
// again only after its subscription failed, later with each failure in a row. A failure or an answer finds its
// contact by its address's key.
#include <QString>

#include <algorithm>
#include <vector>

#include "app/contacts/DesktopContactList.h"
#include "app/desktop/DesktopTexts.h"
#include "base/Exceptions.h"
#include "base/SysUtils.h"

namespace app {
namespace {

// The allowance counts thousandths of a subscription.
constexpr uint64_t kWatchUnit = 1000;
// The most doublings of the first retry's delay (its bound is reached long before).
constexpr uint32_t kMostDoublings = 16;

bool WatchDue(const TQVO_Contact& Contact, uint32_t Now) {
  return Contact.WatchTick == 0 || Now - Contact.WatchTick >= Contact.WatchDelay;
}

// 0 marks a contact never watched: a tick that happens to be 0 is taken as the next.
uint32_t WatchStamp(uint32_t Now) { return Now == 0 ? 1 : Now; }

}  // namespace

std::string TDesktopContactList::WatchKey(const std::string& Address) {
  std::string address = base::Trim(Address);
  for (const char* scheme : {"sip:", "sips:"}) {
    const size_t n = std::char_traits<char>::length(scheme);
    if (address.size() >= n && base::SameText(address.substr(0, n), scheme)) address = address.substr(n);
  }
  address = address.substr(0, address.find('@'));
  return QString::fromStdString(address).toCaseFolded().toStdString();
}

void TDesktopContactList::FillWatchAllowance(uint32_t Now) {
  const uint64_t most = static_cast<uint64_t>(WatchBurst) * kWatchUnit;
  if (!watchFilledOnce_) {
    watchFilledOnce_ = true;
    watchFilled_ = Now;
    watchAllowance_ = most;
    return;
  }
  const uint32_t passed = Now - watchFilled_;
  watchFilled_ = Now;
  // WatchRatePerSecond subscriptions a second are as many thousandths a millisecond.
  watchAllowance_ = std::min(most, watchAllowance_ + static_cast<uint64_t>(passed) * WatchRatePerSecond);
}

void TDesktopContactList::WatchContacts(TVKR_Library& Im, TVKR_ChannelHandle Channel, uint32_t Now) {
  FillWatchAllowance(Now);
  const size_t budget = static_cast<size_t>(watchAllowance_ / kWatchUnit);
  if (budget == 0) return;
  struct TWatch {
    TQVO_Contact* Contact;
    std::string Alias, ContactId;
  };
  std::vector<TWatch> chosen;
  {
    platform::Lock guard(List.Lock);
    // The contacts never watched come first (looked for from where the last look left off); those whose
    // subscription failed take what is left.
    std::vector<TWatch> fresh, again;
    auto look = [&](TQVO_Contact& c, std::vector<TWatch>* retries) {
      if (!WatchDue(c, Now)) return;
      const std::string alias = c.Properties.Values("IMAlias");
      if (alias.empty()) {
        // Nothing to watch: looked at again later, when it may have an address.
        c.WatchTick = WatchStamp(Now);
        c.WatchDelay = WatchCheckMs;
        return;
      }
      if (c.WatchTick == 0)
        fresh.push_back({&c, alias, c.ContactID()});
      else if (retries != nullptr)
        retries->push_back({&c, alias, c.ContactID()});
    };
    watchFresh_ = std::min(watchFresh_, List.Items.size());
    for (; watchFresh_ < List.Items.size() && fresh.size() < budget; ++watchFresh_)
      look(*List.Items[watchFresh_], nullptr);
    if (fresh.size() < budget) {
      // All of the list has been watched once: a whole look for what is due again (and for any contact asked to
      // be watched anew).
      std::vector<TWatch> earlier = std::move(fresh);
      fresh.clear();
      for (const auto& c : List.Items) {
        if (earlier.size() + fresh.size() >= budget) break;
        if (std::any_of(earlier.begin(), earlier.end(), [&](const TWatch& w) { return w.Contact == c.get(); }))
          continue;
        look(*c, &again);
      }
      earlier.insert(earlier.end(), fresh.begin(), fresh.end());
      fresh = std::move(earlier);
    }
    chosen = std::move(fresh);
    for (TWatch& watch : again) {
      if (chosen.size() >= budget) break;
      chosen.push_back(std::move(watch));
    }
    for (const TWatch& watch : chosen) {
      watch.Contact->WatchTick = WatchStamp(Now);
      watch.Contact->WatchDelay = WatchCheckMs;
      watch.Contact->WatchSent = true;
    }
  }
  watchAllowance_ -= chosen.size() * kWatchUnit;
  if (chosen.empty()) return;
  std::string own;
  if (OwnContact) own = OwnContact->ContactName() + " (" + OwnContact->Properties.Values("VoipPhone") + ")";
  // Sent outside the list's lock: the library's events come back to this thread meanwhile.
  for (const TWatch& watch : chosen) {
    try {
      const std::string uri = FullAlias(watch.Alias);
      watched_[WatchKey(uri)] = watch.ContactId;
      Log(7, "QVO", {"Watching contact", uri});
      Im.AddContact(Channel, own, uri, true, 0);
    } catch (...) {
      Log(1, "", {"MiscTimerTimer", "EXCEPTION", "Subscribe", base::CurrentExceptionClassName(),
                  base::CurrentExceptionMessage()});
    }
  }
}

std::optional<uint32_t> TDesktopContactList::NextWatchDue(uint32_t Now) {
  std::optional<uint32_t> due;
  bool waiting = false;
  {
    platform::Lock guard(List.Lock);
    // Contacts never watched wait beyond the place the last look left off: no look through those watched.
    for (size_t i = std::min(watchFresh_, List.Items.size()); i < List.Items.size() && !waiting; ++i)
      waiting = List.Items[i]->WatchTick == 0;
    for (const auto& c : List.Items) {
      if (waiting) break;
      if (WatchDue(*c, Now)) {
        waiting = true;
        break;
      }
      const uint32_t at = c->WatchTick + c->WatchDelay;
      if (!due || static_cast<int32_t>(at - Now) < static_cast<int32_t>(*due - Now)) due = at;
    }
  }
  if (!waiting) return due;
  // Due now: as soon as the rate allows one more.
  FillWatchAllowance(Now);
  if (watchAllowance_ >= kWatchUnit) return Now;
  const uint64_t rate = std::max<uint32_t>(WatchRatePerSecond, 1);
  return Now + static_cast<uint32_t>((kWatchUnit - watchAllowance_ + rate - 1) / rate);
}

TQVO_Contact* TDesktopContactList::FindWatchedContact(const std::string& Address) {
  const std::string key = WatchKey(Address);
  const auto watched = watched_.find(key);
  if (key.empty() || watched == watched_.end()) return nullptr;
  TQVO_Contact* contact = nullptr;
  {
    platform::Lock guard(List.Lock);
    const auto found = List.ByKey.find(TDesktopContacts::KeyOf(watched->second));
    if (found != List.ByKey.end()) contact = found->second;
  }
  // The contact may have another address since it was subscribed to.
  if (contact == nullptr || WatchKey(FullAlias(contact->Properties.Values("IMAlias"))) != key) return nullptr;
  return contact;
}

TQVO_Contact* TDesktopContactList::SubscriptionFailed(const std::string& Address, uint32_t Now) {
  TQVO_Contact* contact = FindWatchedContact(Address);
  if (contact == nullptr) return nullptr;
  // Both of a contact's subscriptions (presence and dialog) may fail for one sending: the first failure counts.
  if (!contact->WatchSent) return contact;
  contact->WatchSent = false;
  contact->WatchFailures = std::min(contact->WatchFailures + 1, kMostDoublings + 1);
  const uint64_t delay = static_cast<uint64_t>(WatchFirstRetryMs) << (contact->WatchFailures - 1);
  contact->WatchTick = WatchStamp(Now);
  contact->WatchDelay = static_cast<uint32_t>(std::min<uint64_t>(delay, WatchLongestRetryMs));
  Log(7, "", {"Watching contact", "failed", Address, "again in " + std::to_string(contact->WatchDelay / 1000) + " s"});
  return contact;
}

TQVO_Contact* TDesktopContactList::SubscriptionAnswered(const std::string& Address) {
  TQVO_Contact* contact = FindWatchedContact(Address);
  if (contact != nullptr) contact->WatchFailures = 0;
  return contact;
}

}  // namespace app
