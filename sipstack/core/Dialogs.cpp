// The dialog table that calls and subscriptions share.
#include <osipparser2/osip_parser.h>

#include "sipstack/core/Core.h"

namespace sipua {

// Owns the dialogs under their numbers and finds them again for incoming messages. newDialog()
// enters a dialog in dialogs_ and, by Call-ID, in dialogsByCallId_; findDialogFor() narrows by
// Call-ID first and then lets libosip2 compare the rest. Callers hold plain pointers, which
// dropDialog() makes invalid.
Dialog* Core::dialog(int did) {
  auto it = dialogs_.find(did);
  return it == dialogs_.end() ? nullptr : it->second.get();
}

Dialog* Core::newDialog(DialogPtr d) {
  auto dl = std::make_unique<Dialog>();
  dl->did = ++nextDid_;
  dl->d = std::move(d);
  Dialog* p = dl.get();
  dialogs_[p->did] = std::move(dl);
  // Without a libosip2 dialog there is no Call-ID to index, so such an entry can be found by
  // number only.
  if (p->d && p->d->call_id) dialogsByCallId_.emplace(p->d->call_id, p->did);
  return p;
}

std::string Core::callIdText(const osip_message_t* msg) {
  if (!msg || !msg->call_id) return {};
  char* text = nullptr;
  osip_call_id_to_str(msg->call_id, &text);
  std::string out = text ? text : "";
  osip_free(text);
  return out;
}

std::vector<Dialog*> Core::dialogsWithCallId(const std::string& callId) {
  std::vector<Dialog*> found;
  const auto [from, to] = dialogsByCallId_.equal_range(callId);
  for (auto it = from; it != to; ++it)
    if (Dialog* d = dialog(it->second)) found.push_back(d);
  return found;
}

// The dialog a request opens on our side, under a fresh tag, as an answer with `status` would open it (1xx: early);
// a request no dialog can be built from gets 400.
Dialog* Core::openUasDialog(osip_transaction_t* tr, osip_message_t* req, int status) {
  std::string tag = randomToken(6);
  // This answer is never sent: libosip2 reads our tag and the dialog state from it, and it is
  // freed right after.
  osip_message_t* tmp = newResponse(req, status, tag.c_str());
  osip_dialog_t* od = nullptr;
  bool ok = tmp && osip_dialog_init_as_uas(&od, req, tmp) == 0 && od;
  if (tmp) osip_message_free(tmp);
  if (!ok) {
    answerStatus(tr, 400);
    return nullptr;
  }
  return newDialog(DialogPtr(od));
}

Dialog* Core::findDialogFor(osip_message_t* msg, bool asUas) {
  for (Dialog* d : dialogsWithCallId(callIdText(msg))) {
    if (!d->d) continue;
    // The role decides which tags must match: as UAS the peer's tag is in From, as UAC it is in
    // To.
    if (asUas ? osip_dialog_match_as_uas(d->d.get(), msg) == 0 : osip_dialog_match_as_uac(d->d.get(), msg) == 0)
      return d;
  }
  return nullptr;
}

void Core::dropDialog(int did) {
  const auto it = dialogs_.find(did);
  if (it == dialogs_.end()) return;
  if (it->second->d && it->second->d->call_id) {
    const auto [from, to] = dialogsByCallId_.equal_range(it->second->d->call_id);
    // Several dialogs can share a Call-ID, so only the entry with this number goes; the loop ends
    // there because erasing invalidates the iterator.
    for (auto entry = from; entry != to; ++entry) {
      if (entry->second != did) continue;
      dialogsByCallId_.erase(entry);
      break;
    }
  }
  dialogs_.erase(it);
}

void Core::refreshTarget(Dialog& d, osip_message_t* msg) {
  auto* contact = static_cast<osip_contact_t*>(osip_list_get(&msg->contacts, 0));
  if (!contact || !contact->url || !d.d) return;
  osip_contact_t* copy = nullptr;
  // Cloned before the old target is freed, so a failed copy leaves the dialog with the target it
  // had.
  if (osip_contact_clone(contact, &copy) != 0) return;
  if (d.d->remote_contact_uri) osip_contact_free(d.d->remote_contact_uri);
  d.d->remote_contact_uri = copy;
}

}  // namespace sipua
