// Registrations: REGISTER, its automatic retries and its refresh.
#include "sipstack/usage/Registrations.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <osipparser2/osip_parser.h>

#include "sipstack/core/Core.h"
#include "sipstack/core/MessageParts.h"

namespace sipua {

namespace {

// Gives the fallback when the header is missing, has no leading number, or is outside 0 to
// 0x7fffffff. Text after the digits is ignored, so "3600 x" reads as 3600.
int expiresHeader(osip_message_t* m, int fallback) {
  osip_header_t* h = nullptr;
  if (osip_message_get_expires(m, 0, &h) >= 0 && h && h->hvalue) {
    char* end = nullptr;
    long v = strtol(h->hvalue, &end, 10);
    if (end != h->hvalue && v >= 0 && v <= 0x7fffffff) return static_cast<int>(v);
  }
  return fallback;
}

}  // namespace

// Builds a fresh REGISTER from the stored state; the caller owns the result, and null means the
// registrar or From did not parse. Call-ID and From tag stay the same from one refresh to the next
// while CSeq rises, as SIP asks of repeated registrations.
osip_message_t* Registrations::buildRegister(Registration& r, int expires) {
  osip_message_t* msg = nullptr;
  if (osip_message_init(&msg) != 0) return nullptr;
  osip_message_set_method(msg, osip_strdup("REGISTER"));
  osip_message_set_version(msg, osip_strdup("SIP/2.0"));
  osip_uri_t* ru = nullptr;
  osip_uri_init(&ru);
  if (osip_uri_parse(ru, r.registrar.c_str()) != 0 || !ru->host) {
    // The URI is not yet attached to msg here, so it needs its own free; after
    // osip_message_set_uri the message owns it.
    osip_uri_free(ru);
    osip_message_free(msg);
    return nullptr;
  }
  osip_message_set_uri(msg, ru);
  // From and To are the same address, since the user registers itself; only From gets a tag.
  if (osip_message_set_from(msg, r.from.c_str()) != 0 || osip_message_set_to(msg, r.from.c_str()) != 0 ||
      !msg->from || !msg->from->url) {
    osip_message_free(msg);
    return nullptr;
  }
  osip_from_set_tag(msg->from, osip_strdup(r.fromTag.c_str()));
  osip_message_set_call_id(msg, r.callId.c_str());
  // Counted up only after the parse checks, so a build that fails on them uses no number.
  std::string cseq = std::to_string(++r.cseq) + " REGISTER";
  osip_message_set_cseq(msg, cseq.c_str());
  std::string localIp = core_.localIpToward(msg);
  core_.addVia(msg, localIp);
  // Without a contact from the user, one is made from the From user name and the local address.
  if (!r.contact.empty())
    osip_message_set_contact(msg, r.contact.c_str());
  else
    core_.addContact(msg, msg->from->url->username ? msg->from->url->username : "", localIp);
  osip_message_set_expires(msg, std::to_string(expires).c_str());
  core_.addCommonHeaders(msg);
  return msg;
}

// Returns the new rid, which is positive, or an error. The registration is stored only once its
// message is built, so a failure leaves no entry and uses no rid.
int Registrations::buildInitial(const char* from, const char* registrar, const char* contact, int expires,
                                osip_message_t** out) {
  core_.mu.assertHeld();
  if (!out) return OSIP_BADPARAMETER;
  *out = nullptr;
  if (!from || !*from || !registrar || !*registrar || expires < 0) return OSIP_BADPARAMETER;
  if (!core_.osip_) return OSIP_API_NOT_INITIALIZED;
  auto r = std::make_unique<Registration>();
  r->from = from;
  r->registrar = registrar;
  r->contact = contact ? contact : "";
  r->callId = randomToken(12);
  r->fromTag = randomToken(6);
  r->expires = expires;
  osip_message_t* msg = buildRegister(*r, expires);
  if (!msg) return OSIP_SYNTAXERROR;
  // the Call-ID carries the local address like every other one
  std::string cid = r->callId + "@" + core_.localIpToward(msg);
  r->callId = cid;
  osip_call_id_free(msg->call_id);
  // Cleared because osip_message_set_call_id must not find the freed header still in place.
  msg->call_id = nullptr;
  osip_message_set_call_id(msg, cid.c_str());
  core_.noteServer(registrar);
  r->rid = ++nextRid_;
  int rid = r->rid;
  regs_[rid] = std::move(r);
  *out = msg;
  return rid;
}

// Each call uses up a CSeq and makes expires the registration's current value. An expires of 0
// asks for the binding to be removed, and armRefresh then arms nothing.
int Registrations::build(int rid, int expires, osip_message_t** out) {
  core_.mu.assertHeld();
  if (!out) return OSIP_BADPARAMETER;
  *out = nullptr;
  if (rid <= 0 || expires < 0) return OSIP_BADPARAMETER;
  auto it = regs_.find(rid);
  if (it == regs_.end()) return OSIP_NOTFOUND;
  Registration& r = *it->second;
  r.expires = expires;
  osip_message_t* msg = buildRegister(r, expires);
  if (!msg) return OSIP_SYNTAXERROR;
  core_.addPreemptiveAuth(msg, r.challenge);
  *out = msg;
  return 0;
}

// Takes ownership of msg, also when the rid is unknown. Returns 0 on success, not the tid.
int Registrations::send(int rid, osip_message_t* msg) {
  core_.mu.assertHeld();
  if (!msg) return OSIP_BADPARAMETER;
  auto it = regs_.find(rid);
  if (rid <= 0 || it == regs_.end()) {
    osip_message_free(msg);
    return rid <= 0 ? OSIP_BADPARAMETER : OSIP_NOTFOUND;
  }
  Registration& r = *it->second;
  // The caller may have edited the message since it was built, so expiry and CSeq are read back
  // from it. CSeq only moves up: an older message cannot make a later build reuse a number.
  r.expires = expiresHeader(msg, r.expires);
  if (cseqOf(msg) > r.cseq) r.cseq = cseqOf(msg);
  osip_message_t* copy = nullptr;
  osip_message_clone(msg, &copy);
  r.chain.reset(copy);
  r.chain.challenges = 0;
  // The old timer is dropped while this request is under way; its outcome decides on the next
  // refresh.
  r.refreshArmed = false;
  int tid = start(r, msg);
  return tid > 0 ? 0 : tid;
}

// Only forgets the registration locally; no REGISTER is sent. The answer to one still under way is
// reported but starts no retry or refresh.
int Registrations::remove(int rid) {
  core_.mu.assertHeld();
  if (rid <= 0) return OSIP_BADPARAMETER;
  return regs_.erase(rid) ? 0 : OSIP_NOTFOUND;
}

// Takes the granted lifetime from our Contact's expires parameter, then the Expires header, then
// the value we asked for. With 3600 granted, a ratio of 0.5 and secondMs of 1000, the refresh
// falls due after 1,800,000 ms.
void Registrations::armRefresh(Registration& r, osip_message_t* resp) {
  r.refreshArmed = false;
  if (r.expires <= 0) return;  // the binding was removed: nothing to refresh
  int granted = -1;
  // the expires parameter of our own Contact first
  osip_message_t* req = r.chain.request.get();
  osip_contact_t* mine = req ? static_cast<osip_contact_t*>(osip_list_get(&req->contacts, 0)) : nullptr;
  for (int i = 0; i < osip_list_size(&resp->contacts) && mine && mine->url; ++i) {
    auto* c = static_cast<osip_contact_t*>(osip_list_get(&resp->contacts, i));
    if (!c || !c->url) continue;
    // The registrar may list other devices' bindings too, so ours has to be picked out. Host
    // compares without case, user name with case, and a missing port counts as 5060: sip:a@Host
    // matches sip:a@host:5060.
    bool same = c->url->host && mine->url->host && strcasecmp(c->url->host, mine->url->host) == 0 &&
                atoi(c->url->port ? c->url->port : "5060") == atoi(mine->url->port ? mine->url->port : "5060") &&
                ((!c->url->username && !mine->url->username) ||
                 (c->url->username && mine->url->username && strcmp(c->url->username, mine->url->username) == 0));
    if (!same) continue;
    osip_generic_param_t* e = nullptr;
    if (osip_contact_param_get_byname(c, const_cast<char*>("expires"), &e) == 0 && e && e->gvalue) {
      granted = atoi(e->gvalue);
      break;
    }
  }
  if (granted < 0) granted = expiresHeader(resp, -1);
  if (granted < 0) granted = r.expires;
  // A lifetime of zero means no binding is held, so the refresh stays off.
  if (granted <= 0) return;
  r.refreshArmed = true;
  r.refreshAt = Clock::now() + std::chrono::milliseconds(
                                   static_cast<long long>(core_.opt_.refreshRatio * granted * core_.opt_.secondMs));
}

// Each final response makes an event, also a 401, 407 or 423 that is then retried. Provisional
// ones make none.
void Registrations::onResponse(TxInfo& info, osip_message_t* resp) {
  core_.mu.assertHeld();
  const int status = resp->status_code;
  if (status < 200) return;
  auto it = regs_.find(info.id);
  const int tid = info.tr->transactionid;
  auto ev = core_.makeEvent(status < 300 ? REGISTRATION_SUCCESS : REGISTRATION_FAILURE, tid, info.tr->orig_request, resp);
  ev->rid = info.id;
  core_.pushEvent(std::move(ev));
  if (it == regs_.end()) return;
  Registration& r = *it->second;
  // A late response to an older request must not clear the tid of a newer one.
  if (r.tid == tid) r.tid = 0;
  if (status < 300) {
    r.chain.challenges = 0;
    r.succeededOnce = true;
    armRefresh(r, resp);
    return;
  }
  if ((status == 401 || status == 407) && core_.applyChallenge(r.chain, resp, r.challenge)) {
    // The retried request may carry a higher CSeq than the stored one; taking it over keeps the
    // next build above it.
    r.cseq = std::max(r.cseq, cseqOf(r.chain.request.get()));
    osip_message_t* next = nullptr;
    osip_message_clone(r.chain.request.get(), &next);
    if (next && start(r, next) > 0) return;
  }
  if (status == 423 && r.expires > 0) {  // too brief: once more with the registrar's minimum
    osip_header_t* h = nullptr;
    int least = osip_message_header_get_byname(resp, "min-expires", 0, &h) >= 0 && h && h->hvalue ? atoi(h->hvalue) : 0;
    // The minimum must exceed what we asked for, which ends the repeats: 60 refused with a minimum
    // of 300 goes again with 300, and a second 423 naming 300 stops here. The upper bound,
    // 2147483, keeps the value times 1000 within an int.
    if (least > r.expires && least <= 0x7fffffff / 1000) {
      r.expires = least;
      osip_message_t* next = buildRegister(r, r.expires);
      if (next) {
        osip_message_t* copy = nullptr;
        // Copied before the credentials are added, so the chain's request goes without them.
        osip_message_clone(next, &copy);
        r.chain.reset(copy);
        core_.addPreemptiveAuth(next, r.challenge);
        if (start(r, next) > 0) return;
      }
    }
  }
  if (status != 401 && status != 407) r.chain.challenges = 0;
  retryNextPeriod(r);
}

// A registration that never succeeded is not repeated by itself. The wait is counted from the
// expiry we asked for, as a failure grants none.
void Registrations::retryNextPeriod(Registration& r) {
  if (!r.succeededOnce || r.expires <= 0) return;  // keep a binding that held alive: try again on the next period
  r.refreshArmed = true;
  r.refreshAt = Clock::now() + std::chrono::milliseconds(
                                   static_cast<long long>(core_.opt_.refreshRatio * r.expires * core_.opt_.secondMs));
}

int Registrations::start(Registration& r, osip_message_t* req) {
  TxInfo info;
  info.kind = TxKind::OutRegister;
  // The rid is how onResponse finds the registration again.
  info.id = r.rid;
  int tid = core_.startClientTx(req, info);
  if (tid > 0) r.tid = tid;
  return tid;
}

void Registrations::onNoAnswer(int rid, int tid, osip_message_t* request) {
  core_.mu.assertHeld();
  auto ev = core_.makeEvent(REGISTRATION_FAILURE, tid, request, nullptr);
  ev->rid = rid;
  core_.pushEvent(std::move(ev));
  // The failure is reported in any case, but only the latest request may arm the retry; an older
  // one timing out must not disturb its successor.
  if (auto r = regs_.find(rid); r != regs_.end() && r->second->tid == tid) {
    r->second->tid = 0;
    retryNextPeriod(*r->second);
  }
}

// Gives the latest possible time point when nothing is armed.
Clock::time_point Registrations::due() const {
  core_.mu.assertHeld();
  auto due = Clock::time_point::max();
  for (auto& [id, r] : regs_)
    if (r->refreshArmed) due = std::min(due, r->refreshAt);
  return due;
}

void Registrations::refreshDue(Clock::time_point now) {
  core_.mu.assertHeld();
  // The due rids are gathered first, so that the sends, which change the registrations, start
  // after the scan is over.
  std::vector<int> ready;
  for (auto& [id, r] : regs_)
    if (r->refreshArmed && now >= r->refreshAt) ready.push_back(id);
  for (int rid : ready) {
    Registration& r = *regs_[rid];
    r.refreshArmed = false;
    osip_message_t* msg = nullptr;
    // Goes the same way as a refresh by the user: new CSeq, known credentials, and send takes over
    // the message.
    if (build(rid, r.expires, &msg) == 0) send(rid, msg);
  }
}

void Registrations::clear() {
  core_.mu.assertHeld();
  regs_.clear();
  // Numbering starts again at 1, so rids handed out before are void and may come to name new
  // registrations.
  nextRid_ = 0;
}

}  // namespace sipua
