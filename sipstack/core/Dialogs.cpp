// The dialog table that calls and subscriptions share.
#include <osipparser2/osip_parser.h>

#include "sipstack/core/Core.h"

namespace sipua {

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
  return p;
}

// The dialog a request opens on our side, under a fresh tag, as an answer with `status` would open it (1xx: early);
// a request no dialog can be built from gets 400.
Dialog* Core::openUasDialog(osip_transaction_t* tr, osip_message_t* req, int status) {
  std::string tag = randomToken(6);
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
  for (auto& [did, d] : dialogs_) {
    if (!d->d) continue;
    if (asUas ? osip_dialog_match_as_uas(d->d.get(), msg) == 0 : osip_dialog_match_as_uac(d->d.get(), msg) == 0)
      return d.get();
  }
  return nullptr;
}

void Core::dropDialog(int did) { dialogs_.erase(did); }

void Core::refreshTarget(Dialog& d, osip_message_t* msg) {
  auto* contact = static_cast<osip_contact_t*>(osip_list_get(&msg->contacts, 0));
  if (!contact || !contact->url || !d.d) return;
  osip_contact_t* copy = nullptr;
  if (osip_contact_clone(contact, &copy) != 0) return;
  if (d.d->remote_contact_uri) osip_contact_free(d.d->remote_contact_uri);
  d.d->remote_contact_uri = copy;
}

}  // namespace sipua
