// Subscriptions in both directions and their NOTIFY requests.
#include "sipstack/usage/Subscriptions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <osipparser2/osip_parser.h>

#include "sipstack/core/Core.h"
#include "sipstack/core/MessageParts.h"

namespace sipua {

namespace {

// Reads the first header of that name, or an empty string if the message is null, the header is
// missing or it has no value. Callers rely on the null case: subBuildRefresh may pass a chain
// request that is not there.
std::string headerValue(osip_message_t* m, const char* name) {
  osip_header_t* h = nullptr;
  if (m && osip_message_header_get_byname(m, name, 0, &h) >= 0 && h && h->hvalue) return h->hvalue;
  return {};
}

// Replaces every header of that name, whatever its case, with one holding value. An empty value
// just removes them.
void setHeader(osip_message_t* m, const char* name, const std::string& value) {
  // Walks backwards because a removal shifts the later elements down, which would make a forward
  // walk skip one. osip_list_remove only unlinks the element, so the header is freed separately.
  for (int i = osip_list_size(&m->headers) - 1; i >= 0; --i) {
    auto* h = static_cast<osip_header_t*>(osip_list_get(&m->headers, i));
    if (h && h->hname && strcasecmp(h->hname, name) == 0) {
      osip_list_remove(&m->headers, i);
      osip_header_free(h);
    }
  }
  if (!value.empty()) osip_message_set_header(m, name, value.c_str());
}

// Reads leading digits and ignores what follows, so "3600;x" gives 3600. Empty text, text without
// a number, a negative number or one above 0x7fffffff gives the fallback, so a caller's default
// also covers malformed input.
int toInt(const std::string& s, int fallback) {
  if (s.empty()) return fallback;
  char* end = nullptr;
  long v = strtol(s.c_str(), &end, 10);
  if (end == s.c_str() || v < 0 || v > 0x7fffffff) return fallback;
  return static_cast<int>(v);
}

// Null means that the code has no name on the wire, and inSubBuildNotify then leaves the reason
// out. Each code from DEACTIVATED to NORESOURCE needs a case here, because parseSubState compares
// a string with the result for that whole range and must not meet a null.
const char* reasonName(int reason) {
  switch (reason) {
    case DEACTIVATED: return "deactivated";
    case PROBATION: return "probation";
    case REJECTED: return "rejected";
    case TIMEOUT: return "timeout";
    case GIVEUP: return "giveup";
    case NORESOURCE: return "noresource";
    default: return nullptr;
  }
}

// Subscription-State "state;reason=...;expires=..." into our codes.
void parseSubState(const std::string& v, int* state, int* reason, int* expires) {
  *state = SUBSTATE_UNKNOWN;
  *reason = NOREASON;
  *expires = -1;
  // Lowercased first, so that state, parameter names and reasons match in any case.
  std::string low;
  for (char c : v) low += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The state is matched as a prefix, since parameters may follow it directly.
  if (low.rfind("active", 0) == 0) *state = SUBSTATE_ACTIVE;
  else if (low.rfind("pending", 0) == 0) *state = SUBSTATE_PENDING;
  else if (low.rfind("terminated", 0) == 0) *state = SUBSTATE_TERMINATED;
  size_t r = low.find("reason=");
  if (r != std::string::npos) {
    // The name runs to the next semicolon or to the end. In "terminated;reason=timeout;expires=0"
    // r is 11 and the next semicolon is at 25, so 25 - 11 - 7 = 7 characters are taken from 18:
    // "timeout". The expires value below is cut the same way, with 8 for the length of its key.
    std::string name = low.substr(r + 7, low.find(';', r) == std::string::npos ? std::string::npos : low.find(';', r) - r - 7);
    for (int k = DEACTIVATED; k <= NORESOURCE; ++k)
      if (name == reasonName(k)) *reason = k;
  }
  size_t e = low.find("expires=");
  if (e != std::string::npos) *expires = toInt(low.substr(e + 8, low.find(';', e) == std::string::npos ? std::string::npos : low.find(';', e) - e - 8), -1);
}

}  // namespace

// A linear search. The check on did matters because a subscription without a dialog yet has did 0,
// and a lookup of 0 would otherwise return one of those.
Subscription* Subscriptions::subByDid(int did) {
  for (auto& [sid, s] : subs_)
    if (s->did == did && did > 0) return s.get();
  return nullptr;
}

// Finds the subscription without a dialog: in a request from the peer our own tag stands in To, so
// Call-ID and To tag together give the key that subSendInitial stored from Call-ID and From tag.
Subscription* Subscriptions::subForNotify(osip_message_t* req) {
  core_.mu.assertHeld();
  osip_generic_param_t* tag = nullptr;
  if (!req->to || osip_to_get_tag(req->to, &tag) != 0 || !tag || !tag->gvalue || !req->call_id) return nullptr;
  char* cid = nullptr;
  osip_call_id_to_str(req->call_id, &cid);
  std::string callId = cid ? cid : "";
  osip_free(cid);
  const auto found = subsByCall_.find(callKey(callId, tag->gvalue));
  return found == subsByCall_.end() ? nullptr : find(found->second);
}

// The line break keeps the two parts apart, so "ab" with "c" and "a" with "bc" give different
// keys.
std::string Subscriptions::callKey(const std::string& callId, const std::string& localTag) {
  return callId + "\n" + localTag;
}

InSubscription* Subscriptions::inSub(int nid) {
  auto it = insubs_.find(nid);
  return it == insubs_.end() ? nullptr : it->second.get();
}

// Reports the release, then forgets the subscription with its dialog and its key. The event is
// filled and the key built while s still exists: the last erase destroys s, so callers must not
// touch it afterwards. An entry left in refreshes_ no longer stands and is dropped by due or
// runDue.
void Subscriptions::releaseSub(Subscription& s, osip_message_t* resp) {
  int sid = s.sid;
  auto ev = core_.makeEvent(SUBSCRIPTION_RELEASED, 0, nullptr, resp);
  ev->sid = sid;
  ev->did = s.did;
  core_.pushEvent(std::move(ev));
  if (s.did) core_.dropDialog(s.did);
  subsByCall_.erase(callKey(s.callId, s.localTag));
  subs_.erase(sid);
}

// The counterpart of releaseSub for a peer's subscription; s is destroyed here too. The reported
// status is terminated whatever state was last notified.
void Subscriptions::releaseInSub(InSubscription& s) {
  int nid = s.nid;
  auto ev = core_.makeEvent(IN_SUBSCRIPTION_RELEASED, 0, nullptr, nullptr);
  ev->nid = nid;
  ev->did = s.did;
  ev->ss_status = SUBSTATE_TERMINATED;
  core_.pushEvent(std::move(ev));
  if (s.did) core_.dropDialog(s.did);
  insubs_.erase(nid);
}

// ---------------------------------------------------------------- own subscriptions

int Subscriptions::subBuildInitial(osip_message_t** out, const char* to, const char* from, const char* route,
                          const char* event, int expires) {
  core_.mu.assertHeld();
  if (!out) return OSIP_BADPARAMETER;
  *out = nullptr;
  // An expires of 0 is accepted; only negative values are refused.
  if (!event || !*event || expires < 0) return OSIP_BADPARAMETER;
  if (!core_.osip_) return OSIP_API_NOT_INITIALIZED;
  std::string err;
  int code = 0;
  osip_message_t* msg = core_.newRequest("SUBSCRIBE", to, from, route, &err, &code);
  if (!msg) return code ? code : OSIP_SYNTAXERROR;
  core_.addContact(msg, msg->from->url->username ? msg->from->url->username : "", core_.localIpToward(msg));
  osip_message_set_header(msg, "Event", event);
  osip_message_set_expires(msg, std::to_string(expires).c_str());
  *out = msg;
  // Nothing is recorded yet: the subscription comes into being in subSendInitial, which reads
  // Call-ID, From tag, Event and Expires back from the message, so changes made to it in between
  // count.
  return 0;
}

// Returns the new sid, or the zero or negative result of startChain. The message is freed here
// when it is refused for lacking a Call-ID or From.
int Subscriptions::subSendInitial(osip_message_t* msg) {
  core_.mu.assertHeld();
  if (!msg) return OSIP_BADPARAMETER;
  if (!core_.osip_ || !msg->call_id || !msg->from) {
    osip_message_free(msg);
    return OSIP_BADPARAMETER;
  }
  auto s = std::make_unique<Subscription>();
  s->sid = ++nextSid_;
  char* cid = nullptr;
  osip_call_id_to_str(msg->call_id, &cid);
  s->callId = cid ? cid : "";
  osip_free(cid);
  osip_generic_param_t* tag = nullptr;
  if (osip_from_get_tag(msg->from, &tag) == 0 && tag && tag->gvalue) s->localTag = tag->gvalue;
  s->event = headerValue(msg, "event");
  // Without a usable Expires header, 600 seconds are assumed to be requested.
  s->expires = toInt(headerValue(msg, "expires"), 600);
  core_.addProxyAuthForNew(msg, s->challenge);
  int sid = s->sid;
  // The key is built before s is moved into startChain, after which s is empty.
  const std::string key = callKey(s->callId, s->localTag);
  int tid = core_.startChain(subs_, std::move(s), sid, TxKind::OutSubscribe, msg);
  if (tid <= 0) return tid;
  subs_[sid]->tid = tid;
  // Entered only once the request has started, so a failed start leaves no key behind. From here
  // on subForNotify can match a NOTIFY that overtakes the 2xx.
  subsByCall_[key] = sid;
  return sid;
}

// Plans the next refresh from a 2xx. The granted time counts, or the requested one if the answer
// names none. With a ratio of 0.5, secondMs 1000 and 600 granted, the refresh falls due after
// 300000 ms. Nothing is armed if we asked for 0, which is how a subscription is ended, or if 0 was
// granted.
void Subscriptions::armSubRefresh(Subscription& s, osip_message_t* resp) {
  s.refreshArmed = false;
  int granted = toInt(headerValue(resp, "expires"), s.expires);
  if (s.expires <= 0 || granted <= 0) return;
  s.refreshArmed = true;
  s.refreshAt = Clock::now() + std::chrono::milliseconds(
                                   static_cast<long long>(core_.opt_.refreshRatio * granted * core_.opt_.secondMs));
  // An older entry for this sid may still be queued; it no longer stands, because its time differs
  // from refreshAt.
  refreshes_.emplace(s.refreshAt, s.sid);
}

// Handles each answer to a SUBSCRIBE, first or refresh: a 2xx sets up or updates the dialog and
// arms the refresh, a challenge or redirect may be retried, and any other final answer ends the
// subscription.
void Subscriptions::onSubscribeResponse(TxInfo& info, osip_message_t* resp) {
  core_.mu.assertHeld();
  auto it = subs_.find(info.id);
  // The subscription may have been removed while the request was under way; its late answer is
  // then ignored.
  if (it == subs_.end()) return;
  Subscription& s = *it->second;
  const int status = resp->status_code;
  const int tid = info.tr->transactionid;
  if (status >= 200 && status < 300) {
    // If a NOTIFY came first, onNotifyForSub has already made the dialog and did is set, so the
    // 2xx only refreshes its target instead of creating a second one.
    if (!s.did) {
      osip_dialog_t* od = nullptr;
      if (osip_dialog_init_as_uac(&od, resp) == 0 && od) {
        Dialog* d = core_.newDialog(DialogPtr(od));
        d->sid = s.sid;
        s.did = d->did;
      }
    } else if (Dialog* d = core_.dialog(s.did)) {
      core_.refreshTarget(*d, resp);
    }
  }
  // Reads s, so it has to run before releaseSub destroys it.
  auto report = [&] {
    core_.mu.assertHeld();
    auto ev = core_.makeEvent(eventForStatus(SUBSCRIPTION_PROCEEDING, status), tid, info.tr->orig_request, resp);
    ev->sid = s.sid;
    ev->did = s.did;
    core_.pushEvent(std::move(ev));
  };
  if (status < 200) return report();
  // Cleared only if this is the latest request: the answer to an older one must not hide a newer
  // one still under way.
  if (s.tid == tid) s.tid = 0;
  if (status < 300) {
    report();
    // The count starts again after a success, so challenges to earlier requests do not count
    // against a later refresh.
    s.chain.challenges = 0;
    armSubRefresh(s, resp);
    return;
  }
  const bool challenge = status == 401 || status == 407;
  bool retry = false;
  if (challenge) {
    std::unique_ptr<Challenge>& keep = s.challenge;
    // A challenge can be answered at any time, while a redirect is followed only as long as there
    // is no dialog.
    retry = core_.applyChallenge(s.chain, resp, keep);
  } else if (status >= 300 && status < 400 && !s.did) {
    retry = core_.applyRedirect(s.chain, resp);
  }
  if (retry) {
    // The retry's CSeq comes from the chain's request, not from the dialog. The dialog's counter
    // is raised to it, never lowered, so that the next request built in the dialog does not reuse
    // a number.
    if (Dialog* d = core_.dialog(s.did); d && d->d && s.chain.request.get()->cseq) {
      int n = atoi(s.chain.request.get()->cseq->number);
      if (n > d->d->local_cseq) d->d->local_cseq = n;
    }
    osip_message_t* next = nullptr;
    // The transaction gets a clone; the chain keeps its request for a further retry and for
    // subBuildRefresh.
    osip_message_clone(s.chain.request.get(), &next);
    TxInfo ni;
    ni.kind = TxKind::OutSubscribe;
    ni.id = s.sid;
    ni.did = s.did;
    // If the clone or the start fails, control falls through to the report and the release below,
    // as if no retry had been possible.
    int ntid = next ? core_.startClientTx(next, ni) : -1;
    if (ntid > 0) {
      s.tid = ntid;
      // A challenge answered with the credentials is no answer to the subscription: the retry's answer is.
      if (!challenge) report();
      return;
    }
  }
  report();
  releaseSub(s, resp);  // refused, or a refresh failed (481 included): the subscription is over
}

// Answers the NOTIFY with 200, then reports it. A terminated state releases the subscription, so s
// may be gone on return.
void Subscriptions::onNotifyForSub(osip_transaction_t* tr, osip_message_t* req, Subscription& s) {
  core_.mu.assertHeld();
  TxInfo* info = core_.tx(tr->transactionid);
  if (info) {
    info->kind = TxKind::InNotify;
    info->id = s.sid;
  }
  if (!s.did) {  // the NOTIFY came before the 2xx: it creates the dialog
    osip_dialog_t* od = nullptr;
    // The peer's request cannot tell our own sequence number, so the new dialog takes it from the
    // SUBSCRIBE we sent, or 1 if there is none.
    int cseq = s.chain.request.get() && s.chain.request.get()->cseq ? atoi(s.chain.request.get()->cseq->number) : 1;
    if (osip_dialog_init_as_uac_with_remote_request(&od, req, cseq) == 0 && od) {
      Dialog* d = core_.newDialog(DialogPtr(od));
      d->sid = s.sid;
      s.did = d->did;
    }
  } else if (Dialog* d = core_.dialog(s.did)) {
    core_.refreshTarget(*d, req);
  }
  if (info) info->did = s.did;
  core_.answerStatus(tr, 200);
  int state = 0, reason = 0, expires = -1;
  parseSubState(headerValue(req, "subscription-state"), &state, &reason, &expires);
  auto ev = core_.makeEvent(SUBSCRIPTION_NOTIFY, tr->transactionid, req, nullptr);
  ev->sid = s.sid;
  ev->did = s.did;
  ev->ss_status = state;
  ev->ss_reason = reason;
  core_.pushEvent(std::move(ev));
  // Last, so that the application sees the NOTIFY before the release and the event can still read
  // s.
  if (state == SUBSTATE_TERMINATED) releaseSub(s, nullptr);
}

// Builds a SUBSCRIBE in the dialog that repeats Event, Accept and the last requested expiry. To
// unsubscribe, the caller sets Expires to 0 before passing it to subSendRefresh.
int Subscriptions::subBuildRefresh(int did, osip_message_t** out) {
  core_.mu.assertHeld();
  if (!out) return OSIP_BADPARAMETER;
  *out = nullptr;
  Subscription* s = subByDid(did);
  Dialog* d = core_.dialog(did);
  if (!s || !d) return OSIP_NOTFOUND;
  osip_message_t* msg = core_.dialogRequest(*d, "SUBSCRIBE");
  if (!msg) return OSIP_UNDEFINED_ERROR;
  osip_message_t* last = s->chain.request.get();
  setHeader(msg, "Event", headerValue(last, "event"));
  // osip keeps Accept headers in a parsed list of their own, so they are cloned one by one rather
  // than copied as text.
  for (int i = 0; last && i < osip_list_size(&last->accepts); ++i) {
    osip_accept_t* copy = nullptr;
    if (osip_accept_clone(static_cast<osip_accept_t*>(osip_list_get(&last->accepts, i)), &copy) == 0)
      osip_list_add(&msg->accepts, copy, -1);
  }
  osip_message_set_expires(msg, std::to_string(s->expires).c_str());
  core_.addPreemptiveAuth(msg, s->challenge);
  *out = msg;
  return 0;
}

int Subscriptions::subSendRefresh(int did, osip_message_t* msg) {
  core_.mu.assertHeld();
  if (!msg) return OSIP_BADPARAMETER;
  Subscription* s = subByDid(did);
  if (!s) {
    osip_message_free(msg);
    return OSIP_NOTFOUND;
  }
  // Takes over what this message asks for. With Expires 0 the stored value becomes 0, and
  // armSubRefresh then plans no further refresh after the 2xx.
  s->expires = toInt(headerValue(msg, "expires"), s->expires);
  osip_message_t* copy = nullptr;
  // The chain keeps its own copy, from which onSubscribeResponse builds a retry after a challenge.
  osip_message_clone(msg, &copy);
  s->chain.reset(copy);
  s->chain.challenges = 0;
  // Makes the queued refresh void, so it does not fire while this one is under way; the 2xx arms
  // the next.
  s->refreshArmed = false;
  TxInfo info;
  info.kind = TxKind::OutSubscribe;
  info.id = s->sid;
  info.did = did;
  int tid = core_.startClientTx(msg, info);
  if (tid > 0) s->tid = tid;
  return tid;
}

// Forgets the subscription without sending a SUBSCRIBE and without the event that releaseSub
// pushes. The queued refresh is left to lapse.
int Subscriptions::subRemove(int did) {
  core_.mu.assertHeld();
  if (did <= 0) return OSIP_BADPARAMETER;
  Subscription* s = subByDid(did);
  if (!s) return OSIP_NOTFOUND;
  core_.dropDialog(did);
  subsByCall_.erase(callKey(s->callId, s->localTag));
  subs_.erase(s->sid);
  return 0;
}

// ---------------------------------------------------------------- incoming subscriptions

void Subscriptions::onSubscribe(osip_transaction_t* tr, osip_message_t* req) {
  core_.mu.assertHeld();
  const int tid = tr->transactionid;
  TxInfo* info = core_.tx(tid);
  InSubscription* s = nullptr;
  // A To tag means a request within a dialog: a refresh or an unsubscribe. It must match a dialog
  // that carries a subscription, or it gets 481. Without the tag a new dialog and subscription are
  // made.
  if (hasToTag(req)) {
    Dialog* d = core_.findDialogFor(req, true);
    s = d ? inSub(d->nid) : nullptr;
    if (!s) {
      core_.answerStatus(tr, 481);
      return;
    }
    osip_dialog_update_osip_cseq_as_uas(d->d.get(), req);
    core_.refreshTarget(*d, req);
  } else {
    Dialog* d = core_.openUasDialog(tr, req, 200);
    if (!d) return;
    auto ns = std::make_unique<InSubscription>();
    ns->nid = ++nextNid_;
    d->nid = ns->nid;
    ns->did = d->did;
    ns->event = headerValue(req, "event");
    s = ns.get();
    insubs_[ns->nid] = std::move(ns);
  }
  // The transaction is marked before the event goes out, because inSubBuildAnswer and
  // inSubSendAnswer accept only a tid of this kind and find the subscription through its id.
  if (info) {
    info->kind = TxKind::InSubscribe;
    info->id = s->nid;
    info->did = s->did;
  }
  // The same event reports new subscriptions and refreshes; ss_status is pending for a new one and
  // the last notified state for a refresh.
  auto ev = core_.makeEvent(IN_SUBSCRIPTION_NEW, tid, req, nullptr);
  ev->nid = s->nid;
  ev->did = s->did;
  ev->ss_status = s->state;
  core_.pushEvent(std::move(ev));
}

int Subscriptions::inSubBuildAnswer(int tid, int status, osip_message_t** out) {
  core_.mu.assertHeld();
  TxInfo* info = core_.tx(tid);
  if (!info || info->kind != TxKind::InSubscribe) return OSIP_NOTFOUND;
  int r = core_.callBuildAnswer(tid, status, out);
  if (r != 0) return r;
  if (status >= 200 && status < 300) {
    // A 2xx offers the time the peer asked for, or 600 seconds if it named none. The caller may
    // change the header before sending.
    int expires = toInt(headerValue(info->tr->orig_request, "expires"), 600);
    osip_message_set_expires(*out, std::to_string(expires).c_str());
  }
  return 0;
}

int Subscriptions::inSubSendAnswer(int tid, int status, osip_message_t* msg) {
  core_.mu.assertHeld();
  int err = 0;
  TxInfo* info = core_.answerTx(tid, status, msg, &Core::inSubBuildAnswer, &err, TxKind::InSubscribe);
  if (!info) return err;
  InSubscription* s = inSub(info->id);
  const int code = msg->status_code;
  if (s && code >= 200 && code < 300) {
    // What the answer grants counts first, then what the request asked for, then 600.
    int expires = toInt(headerValue(msg, "expires"), toInt(headerValue(info->tr->orig_request, "expires"), 600));
    s->expires = expires;
    // Each 2xx, also to a refresh, sets a new expiry. The product is computed as long long because
    // 3000000 seconds times 1000 would overflow an int. For Expires 0 with t1Ms 500, the context
    // stays for 32000 ms.
    s->armed = true;
    // with Expires 0 a last NOTIFY may still go out before the context goes
    s->expiresAt = Clock::now() + (expires > 0 ? std::chrono::milliseconds(static_cast<long long>(expires) * core_.opt_.secondMs)
                                               : std::chrono::milliseconds(64LL * core_.opt_.t1Ms));
    expiries_.emplace(s->expiresAt, s->nid);
  }
  core_.answer(info->tr, msg);
  // A refused refresh of a running subscription changes nothing: it stays until its own expiry.
  if (s && code >= 300 && !s->armed) {  // refused before it ever started
    core_.dropDialog(s->did);
    insubs_.erase(s->nid);
  }
  return 0;
}

int Subscriptions::inSubBuildNotify(int did, int state, int reason, osip_message_t** out) {
  core_.mu.assertHeld();
  if (!out) return OSIP_BADPARAMETER;
  *out = nullptr;
  // The range check relies on the order of the state codes, from pending to terminated.
  if (state < SUBSTATE_PENDING || state > SUBSTATE_TERMINATED) return OSIP_BADPARAMETER;
  Dialog* d = core_.dialog(did);
  InSubscription* s = d ? inSub(d->nid) : nullptr;
  if (!d || !s) return OSIP_NOTFOUND;
  osip_message_t* msg = core_.dialogRequest(*d, "NOTIFY");
  if (!msg) return OSIP_UNDEFINED_ERROR;
  std::string value;
  if (state == SUBSTATE_TERMINATED) {
    value = "terminated";
    if (const char* r = reasonName(reason)) value += std::string(";reason=") + r;
  } else {
    long long remaining = s->expires;
    if (s->armed) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(s->expiresAt - Clock::now()).count();
      // Rounded up, so 1500 ms left with secondMs 1000 is told as 2 seconds and a running
      // subscription never shows 0 early.
      remaining = left <= 0 ? 0 : (left + core_.opt_.secondMs - 1) / core_.opt_.secondMs;
      // Needed after a grant of 0: the context lingers for 64 times t1Ms, and without the cap that
      // time would be announced as remaining.
      if (remaining > s->expires) remaining = s->expires;
    }
    value = std::string(state == SUBSTATE_PENDING ? "pending" : "active") + ";expires=" + std::to_string(remaining);
  }
  osip_message_set_header(msg, "Subscription-State", value.c_str());
  if (!s->event.empty()) osip_message_set_header(msg, "Event", s->event.c_str());
  *out = msg;
  return 0;
}

int Subscriptions::inSubSendRequest(int did, osip_message_t* msg) {
  core_.mu.assertHeld();
  if (!msg) return OSIP_BADPARAMETER;
  Dialog* d = core_.dialog(did);
  InSubscription* s = d ? inSub(d->nid) : nullptr;
  if (!s) {
    osip_message_free(msg);
    return OSIP_NOTFOUND;
  }
  int state = 0, reason = 0, expires = -1;
  // The state is read from the message itself, so what is stored matches what is sent even if the
  // caller edited the header.
  parseSubState(headerValue(msg, "subscription-state"), &state, &reason, &expires);
  if (state) s->state = state;
  // From now on a 2xx to the NOTIFY, or its end in onNotifyEnded, releases the subscription.
  if (state == SUBSTATE_TERMINATED) s->terminating = true;
  TxInfo info;
  info.kind = TxKind::OutNotify;
  info.id = s->nid;
  info.did = did;
  return core_.startClientTx(msg, info);
}

void Subscriptions::onNotifyResponse(TxInfo& info, osip_message_t* resp) {
  core_.mu.assertHeld();
  InSubscription* s = inSub(info.id);
  const int status = resp->status_code;
  if (status >= 400 && status < 500) {
    // Identifiers come from info, since the failure is reported even if the subscription has gone,
    // as after an expiry in runDue.
    auto ev = core_.makeEvent(NOTIFICATION_REQUESTFAILURE, info.tr->transactionid, info.tr->orig_request, resp);
    ev->nid = info.id;
    ev->did = info.did;
    ev->ss_status = s ? s->state : 0;
    core_.pushEvent(std::move(ev));
  }
  if (!s || status < 200) return;
  // 481 and 408 end the subscription in any state; a 2xx does so only if a terminated NOTIFY was
  // sent.
  if (status == 481 || status == 408 || (s->terminating && status < 300)) releaseInSub(*s);
}

// ---------------------------------------------------------------- what the core asks of subscriptions

Subscription* Subscriptions::find(int sid) {
  core_.mu.assertHeld();
  auto it = subs_.find(sid);
  return it == subs_.end() ? nullptr : it->second.get();
}

void Subscriptions::onNoAnswer(const TxInfo& info, int tid, osip_message_t* request, bool sendFailed) {
  core_.mu.assertHeld();
  auto ev = core_.makeEvent(SUBSCRIPTION_NOANSWER, tid, request, nullptr);
  ev->sid = info.id;
  ev->did = info.did;
  core_.pushEvent(std::move(ev));
  // If a newer SUBSCRIBE has replaced this one, its end alone does not end the subscription; a
  // failed send does so whatever the stored tid.
  if (Subscription* s = find(info.id); s && (sendFailed || s->tid == tid)) releaseSub(*s, nullptr);
}

void Subscriptions::onNotifyEnded(int nid) {
  core_.mu.assertHeld();
  if (InSubscription* s = inSub(nid); s && s->terminating) releaseInSub(*s);
}

// A queued entry counts only if the subscription exists, is armed and has exactly this time.
// Arming anew therefore needs no search for the old entry.
bool Subscriptions::refreshStands(Clock::time_point at, int sid) const {
  const auto it = subs_.find(sid);
  return it != subs_.end() && it->second->refreshArmed && it->second->refreshAt == at;
}

bool Subscriptions::expiryStands(Clock::time_point at, int nid) const {
  const auto it = insubs_.find(nid);
  return it != insubs_.end() && it->second->armed && it->second->expiresAt == at;
}

Clock::time_point Subscriptions::due() const {
  core_.mu.assertHeld();
  // Only the front has to be cleaned: once it stands, it is the earliest valid time. The queues
  // are mutable so that this const function can drop stale entries. With nothing queued the result
  // is the maximum time point.
  while (!refreshes_.empty() && !refreshStands(refreshes_.begin()->first, refreshes_.begin()->second))
    refreshes_.erase(refreshes_.begin());
  while (!expiries_.empty() && !expiryStands(expiries_.begin()->first, expiries_.begin()->second))
    expiries_.erase(expiries_.begin());
  auto due = Clock::time_point::max();
  if (!refreshes_.empty()) due = refreshes_.begin()->first;
  if (!expiries_.empty()) due = std::min(due, expiries_.begin()->first);
  return due;
}

void Subscriptions::runDue(Clock::time_point now) {
  core_.mu.assertHeld();
  // The ids are collected first and acted on later, because sending and releasing change the maps
  // and queues.
  std::vector<int> refreshSubs, expired;
  while (!refreshes_.empty() && refreshes_.begin()->first <= now) {
    // A copy, so that at and sid stay valid after the erase.
    const auto [at, sid] = *refreshes_.begin();
    refreshes_.erase(refreshes_.begin());
    if (refreshStands(at, sid)) refreshSubs.push_back(sid);
  }
  while (!expiries_.empty() && expiries_.begin()->first <= now) {
    const auto [at, nid] = *expiries_.begin();
    expiries_.erase(expiries_.begin());
    if (expiryStands(at, nid)) expired.push_back(nid);
  }
  for (int sid : refreshSubs) {
    // Looked up again, since an earlier step in this round may have released it.
    Subscription* s = find(sid);
    if (!s) continue;
    s->refreshArmed = false;
    osip_message_t* msg = nullptr;
    if (s->did && subBuildRefresh(s->did, &msg) == 0) subSendRefresh(s->did, msg);
  }
  for (int nid : expired) {
    InSubscription* s = inSub(nid);
    if (!s) continue;
    // the watcher is told that its subscription ran out before it is forgotten
    s->armed = false;
    osip_message_t* notify = nullptr;
    // No second terminated NOTIFY is sent if the application has already sent one.
    if (!s->terminating && s->did && inSubBuildNotify(s->did, SUBSTATE_TERMINATED, TIMEOUT, &notify) == 0) {
      s->terminating = true;
      TxInfo info;
      info.kind = TxKind::OutNotify;
      info.id = nid;
      info.did = s->did;
      core_.startClientTx(notify, info);
    }
    // Does not wait for the answer to that NOTIFY; onNotifyResponse copes with the missing
    // subscription.
    releaseInSub(*s);
  }
}

// Drops everything without events or messages. The next sid and nid start again at 1, so ids from
// before must not be used any more.
void Subscriptions::clear() {
  core_.mu.assertHeld();
  subs_.clear();
  insubs_.clear();
  subsByCall_.clear();
  refreshes_.clear();
  expiries_.clear();
  nextSid_ = nextNid_ = 0;
}

}  // namespace sipua
