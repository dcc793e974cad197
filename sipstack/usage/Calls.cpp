// Calls and their dialogs: INVITE in both directions, ACK, CANCEL, BYE, in-dialog requests, release.
#include "sipstack/usage/Calls.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <osipparser2/osip_parser.h>

#include "sipstack/core/Core.h"
#include "sipstack/core/MessageParts.h"
#include "sipstack/usage/Subscriptions.h"

namespace sipua {

namespace {

// A response carries no method, so it matches no name here.
bool isMethod(osip_message_t* m, const char* name) { return m->sip_method && strcmp(m->sip_method, name) == 0; }

// BYE is not in the list because onInDialog answers it before it asks here. INVITE, ACK and CANCEL
// have handlers of their own.
bool callMethod(const char* m) {
  // the in-dialog requests our user answers; others get 501 here rather than no answer at all
  static const char* known[] = {"INFO", "REFER", "NOTIFY", "MESSAGE", "UPDATE"};
  for (const char* k : known)
    if (strcmp(m, k) == 0) return true;
  return false;
}

// The SDP body of a message, if any.
std::string sdpBody(osip_message_t* msg) {
  if (!msg) return {};
  osip_content_type_t* ct = msg->content_type;
  // A body declared as something other than application/sdp counts as no SDP, whatever the letter
  // case of the type. A multipart body therefore yields an empty string too.
  if (ct && ct->type && ct->subtype &&
      !(strcasecmp(ct->type, "application") == 0 && strcasecmp(ct->subtype, "sdp") == 0))
    return {};
  osip_body_t* body = static_cast<osip_body_t*>(osip_list_get(&msg->bodies, 0));
  if (!body || !body->body || body->length == 0) return {};
  // A body without a Content-Type is not taken for SDP.
  if (!ct) return {};
  return std::string(body->body, body->length);
}

// A copy of the request a client transaction sent, for a retry; null when there is none.
osip_message_t* copyOfSent(osip_transaction_t* tr) {
  osip_message_t* copy = nullptr;
  if (tr && tr->orig_request) osip_message_clone(tr->orig_request, &copy);
  return copy;
}

}  // namespace

// ---------------------------------------------------------------- contexts

Call* Calls::call(int cid) {
  // The pointer belongs to table_ and dangles once maybeRelease has erased the call, so look the
  // call up again after anything that may end it.
  core_.mu.assertHeld();
  auto it = table_.find(cid);
  return it == table_.end() ? nullptr : it->second.get();
}

// Marks the call as over and frees it at once if no transaction holds it. The reference may be
// dead on return, so callers make this their last use of the call.
void Calls::endCall(Call& c) {
  core_.mu.assertHeld();
  c.ended = true;
  maybeRelease(c.cid);
}

// Frees a call once two conditions meet: it has ended, and liveTx is empty. It is tried again each
// time one of them may have become true, and does nothing for a cid that is already gone.
void Calls::maybeRelease(int cid) {
  core_.mu.assertHeld();
  Call* c = call(cid);
  if (!c || !c->ended || !c->liveTx.empty()) return;
  auto ev = core_.makeEvent(CALL_RELEASED, 0, nullptr, nullptr);
  ev->cid = cid;
  // The event names the first dialog of the call, or 0 when the call ended before any dialog came
  // about.
  ev->did = c->dids.empty() ? 0 : c->dids.front();
  core_.pushEvent(std::move(ev));
  // The dialogs go first because the list of their ids lives in the call, which the erase
  // destroys.
  for (int did : c->dids) core_.dropDialog(did);
  table_.erase(cid);
}

// The application hears of the end before the transactions do; maybeRelease later frees the call without a second
// event, and whatever its transactions still bring in is not reported.
void Calls::releaseNow(Call& c) {
  auto ev = core_.makeEvent(CALL_RELEASED, 0, nullptr, nullptr);
  ev->cid = c.cid;
  ev->did = c.dids.empty() ? 0 : c.dids.front();
  core_.pushEvent(std::move(ev));
  // From here on silenced() answers true for this cid and callTerminate answers OSIP_NOTFOUND,
  // although the call stays in table_ until its transactions are done.
  c.released = true;
}

bool Calls::silenced(int cid) {
  core_.mu.assertHeld();
  Call* c = call(cid);
  return c && c->released;
}

// ---------------------------------------------------------------- incoming

void Calls::onInvite(osip_transaction_t* tr, osip_message_t* req) {
  core_.mu.assertHeld();
  int tid = tr->transactionid;
  TxInfo* info = core_.tx(tid);
  // A To tag means the INVITE belongs to an existing dialog, so it is a re-INVITE. Without one it
  // opens a new call further down.
  if (hasToTag(req)) {
    Dialog* d = core_.findDialogFor(req, true);
    // A dialog may exist and still belong to no call, as those of subscriptions do. Its cid is
    // then 0, which is never given out, and the request gets 481 as well.
    Call* c = d ? call(d->cid) : nullptr;
    if (!d || !c) {
      core_.answerStatus(tr, 481);
      return;
    }
    // The CSeq is recorded before the refusals below, so a re-INVITE answered 491 or 500 still
    // advances the dialog's remote number.
    osip_dialog_update_osip_cseq_as_uas(d->d.get(), req);
    if (info) {
      info->kind = TxKind::InInvite;
      info->id = c->cid;
      info->did = d->did;
    }
    // RFC 3261 14.2: a re-INVITE while ours waits for its answer is refused 491; one while the peer's last re-INVITE
    // waits for ours gets 500 with a Retry-After
    if (d->ownInviteTid) {
      core_.answerStatus(tr, 491);
      return;
    }
    // peerInviteTid is not cleared when that INVITE is answered. An old id does no harm: either
    // its transaction is gone and the lookup gives null, or finalSent is set.
    if (TxInfo* pending = d->peerInviteTid ? core_.tx(d->peerInviteTid) : nullptr; pending && !pending->finalSent) {
      osip_message_t* resp = core_.newResponse(req, 500, nullptr);
      if (resp) {
        // The delay is the code of a random character modulo 10, so 0 to 9 seconds. The character
        // '4', for example, has code 52 and gives 2.
        osip_message_set_header(resp, "Retry-After", std::to_string(randomToken(1)[0] % 10).c_str());
        core_.answer(tr, resp);
      }
      return;
    }
    d->peerInviteTid = tid;
    core_.refreshTarget(*d, req);
    std::string sdp = sdpBody(req);
    // A re-INVITE without an offer leaves the last known remote SDP in place.
    if (!sdp.empty()) d->remoteSdp = sdp;
    // While the id is in liveTx, maybeRelease keeps the call, even if it ends before this
    // re-INVITE is answered.
    c->liveTx.insert(tid);
    core_.answerStatus(tr, 100);
    auto ev = core_.makeEvent(CALL_REINVITE, tid, req, nullptr);
    ev->cid = c->cid;
    ev->did = d->did;
    core_.pushEvent(std::move(ev));
    return;
  }
  Dialog* d = core_.openUasDialog(tr, req, 101);
  if (!d) return;
  auto c = std::make_unique<Call>();
  // Ids start at 1, which leaves 0 free to mean "no call" in dialogs and events.
  c->cid = ++nextCid_;
  // Remembers which INVITE opened the call. onCancel and callSendAnswer compare against it, so
  // that cancelling or refusing a later re-INVITE does not end the call.
  c->istTid = tid;
  d->cid = c->cid;
  d->remoteSdp = sdpBody(req);
  c->dids.push_back(d->did);
  c->liveTx.insert(tid);
  if (info) {
    info->kind = TxKind::InInvite;
    info->id = c->cid;
    info->did = d->did;
  }
  // The id is copied out first, because the move into table_ leaves c empty.
  int cid = c->cid;
  table_[cid] = std::move(c);
  core_.answerStatus(tr, 100);
  auto ev = core_.makeEvent(CALL_INVITE, tid, req, nullptr);
  ev->cid = cid;
  ev->did = d->did;
  core_.pushEvent(std::move(ev));
}

// A CANCEL is a transaction of its own but repeats the Via branch of the INVITE it is meant for.
// The INVITE is therefore found by walking the INVITE server transactions and comparing branch and
// Call-ID.
void Calls::onCancel(osip_transaction_t* tr, osip_message_t* req) {
  core_.mu.assertHeld();
  osip_via_t* via = static_cast<osip_via_t*>(osip_list_get(&req->vias, 0));
  osip_generic_param_t* br = nullptr;
  if (via) osip_via_param_get_byname(via, const_cast<char*>("branch"), &br);
  osip_transaction_t* ist = nullptr;
  osip_list_iterator_t it;
  for (auto* t = static_cast<osip_transaction_t*>(osip_list_get_first(&core_.osip_->osip_ist_transactions, &it)); t;
       t = static_cast<osip_transaction_t*>(osip_list_get_next(&it))) {
    osip_generic_param_t* tb = nullptr;
    if (t->topvia) osip_via_param_get_byname(t->topvia, const_cast<char*>("branch"), &tb);
    if (br && tb && br->gvalue && tb->gvalue && strcmp(br->gvalue, tb->gvalue) == 0 && t->callid && req->call_id &&
        osip_call_id_match(t->callid, req->call_id) == 0) {
      ist = t;
      break;
    }
  }
  if (!ist) {
    core_.answerStatus(tr, 481);
    return;
  }
  TxInfo* iinfo = core_.tx(ist->transactionid);
  Dialog* d = iinfo ? core_.dialog(iinfo->did) : nullptr;
  // The CANCEL itself gets 200 as soon as its INVITE is found, whether or not that INVITE can
  // still be stopped. Both answers carry the dialog's local tag, so the peer sees one and the same
  // To tag.
  core_.answerStatus(tr, 200, d && d->d ? d->d->local_tag : nullptr);
  // Once a final answer has gone out, the CANCEL comes too late and changes nothing about the
  // call.
  if (!iinfo || iinfo->finalSent || iinfo->kind != TxKind::InInvite) return;
  core_.answerStatus(ist, 487, d && d->d ? d->d->local_tag : nullptr);
  auto ev = core_.makeEvent(CALL_CANCELLED, ist->transactionid, ist->orig_request, nullptr);
  ev->cid = iinfo->id;
  ev->did = iinfo->did;
  core_.pushEvent(std::move(ev));
  // Only the INVITE that opened the call takes the call down with it. After a cancelled re-INVITE
  // the call goes on as it was. The event is queued first so that it precedes CALL_RELEASED.
  if (Call* c = call(iinfo->id); c && c->istTid == ist->transactionid) endCall(*c);
}

// Sorts a request by what owns its dialog: a call (cid), a subscription of ours (sid) or one of
// the peer's (nid). Requests for a dialog without an owner get 481.
void Calls::onInDialog(osip_transaction_t* tr, osip_message_t* req, Dialog& d) {
  core_.mu.assertHeld();
  int tid = tr->transactionid;
  osip_dialog_update_osip_cseq_as_uas(d.d.get(), req);
  TxInfo* info = core_.tx(tid);
  if (d.cid) {
    Call* c = call(d.cid);
    if (info) {
      info->kind = TxKind::InCallReq;
      info->id = d.cid;
      info->did = d.did;
    }
    if (isMethod(req, "BYE")) {
      core_.answerStatus(tr, 200);  // complete with its answer: the call is released without waiting for timer J
      // The BYE may overtake the ACK for our 2xx. Without this, runDue would keep repeating the
      // 2xx and finally send a BYE of its own.
      d.endPending2xx();
      auto ev = core_.makeEvent(CALL_CLOSED, tid, req, nullptr);
      ev->cid = d.cid;
      ev->did = d.did;
      core_.pushEvent(std::move(ev));
      if (c) endCall(*c);
      return;
    }
    if (!callMethod(req->sip_method)) {
      core_.answerStatus(tr, 501);
      return;
    }
    if (isMethod(req, "UPDATE") || isMethod(req, "INFO")) core_.refreshTarget(d, req);
    auto ev = core_.makeEvent(CALL_MESSAGE_NEW, tid, req, nullptr);
    ev->cid = d.cid;
    ev->did = d.did;
    core_.pushEvent(std::move(ev));
    return;
  }
  if (d.sid) {
    Subscription* s = core_.subscriptions_->find(d.sid);
    // From here onNotifyForSub takes care of the answer, so nothing more may be sent on this
    // transaction.
    if (isMethod(req, "NOTIFY") && s) return core_.subscriptions_->onNotifyForSub(tr, req, *s);
    // There is no call here for a BYE to end, hence 481; other methods are simply not supported in
    // such a dialog.
    core_.answerStatus(tr, isMethod(req, "BYE") ? 481 : 501);
    return;
  }
  if (d.nid) {
    if (isMethod(req, "SUBSCRIBE")) return core_.subscriptions_->onSubscribe(tr, req);
    core_.answerStatus(tr, 501);
    return;
  }
  core_.answerStatus(tr, 481);
}

// Recognises a copy of an INVITE that we have already answered with a 2xx. The 2xx ends the
// INVITE's server transaction, so a late copy matches no transaction and would otherwise open a
// second call. True means the copy is dealt with and must go no further.
bool Calls::absorbRepeatedInvite(osip_message_t* inv) {
  core_.mu.assertHeld();
  osip_generic_param_t* fromTag = nullptr;
  if (hasToTag(inv) || !inv->call_id || !inv->call_id->number || !inv->from ||
      osip_from_get_tag(inv->from, &fromTag) != 0 || !fromTag || !fromTag->gvalue)
    return false;
  // The dialog stores the Call-ID as one string, so the number and the optional host are joined
  // the same way before comparing.
  std::string callId = inv->call_id->number;
  if (inv->call_id->host) callId += std::string("@") + inv->call_id->host;
  const int cseq = cseqOf(inv);
  for (Dialog* d : core_.dialogsWithCallId(Core::callIdText(inv))) {
    osip_dialog_t* od = d->d.get();
    if (!d->cid || !od || od->type != CALLEE || !od->remote_tag || !od->call_id) continue;
    if (strcmp(od->remote_tag, fromTag->gvalue) != 0 || callId != od->call_id) continue;
    // The peer repeats its INVITE although our 2xx is out, so that 2xx was probably lost. Sending
    // it again now spares the peer the wait for the next timed repeat.
    if (d->pending2xx && d->pending2xxCseq == cseq) {
      resend2xx(*d);
      return true;
    }
    // With remote_cseq at 1, a copy with CSeq 1 is absorbed, while an INVITE with CSeq 2 returns
    // false and is treated as new.
    return cseq <= od->remote_cseq;  // acknowledged already: an old copy
  }
  return false;
}

// Sends the stored text to the stored destination and leaves nextResend alone, so an extra repeat
// from absorbRepeatedInvite does not shift the schedule in runDue.
void Calls::resend2xx(Dialog& d) {
  if (d.pending2xxText.empty()) return;  // not sent yet: its transaction sends it first
  core_.sendText(d.pending2xxText, d.pending2xxHost, d.pending2xxPort, -1, 0);
}

// Takes the ACK into the event when it ends our 2xx retransmissions; returns false when it was dropped.
bool Calls::onStrayAck(osip_message_t* ack) {
  core_.mu.assertHeld();
  Dialog* d = core_.findDialogFor(ack, true);
  if (!d || !d->pending2xx || cseqOf(ack) != d->pending2xxCseq) return false;  // stray or repeated ACK: dropped
  d->endPending2xx();
  // When the INVITE came without an offer, our 2xx made the offer and the ACK brings the peer's
  // answer to it.
  std::string sdp = sdpBody(ack);
  if (!sdp.empty()) d->remoteSdp = sdp;
  auto ev = core_.makeEvent(CALL_ACK, 0, nullptr, nullptr);
  // The event takes over the message itself. After true the caller must not free the ACK; after
  // false it is still the caller's.
  ev->request = ack;
  ev->cid = d->cid;
  ev->did = d->did;
  core_.pushEvent(std::move(ev));
  return true;
}

// Handles a 2xx to an INVITE whose client transaction is already gone. It is either a repeat from
// a dialog we know or the answer of a further fork; other responses are ignored.
void Calls::onStrayResponse(osip_message_t* resp) {
  core_.mu.assertHeld();
  if (!resp->cseq || !resp->cseq->method || strcmp(resp->cseq->method, "INVITE") != 0) return;
  if (resp->status_code < 200 || resp->status_code >= 300) return;
  Dialog* d = core_.findDialogFor(resp, false);
  if (d) {
    // A repeated 2xx means the peer has not seen our ACK, so the stored one goes out again. If the
    // user has not acknowledged yet, there is nothing to repeat and the 2xx is passed over.
    if (d->ack && d->ackCseq == cseqOf(resp)) {
      std::string host;
      int port = 0;
      if (core_.nextHop(d->ack.get(), &host, &port)) core_.sendRaw(d->ack.get(), host, port, -1);
    }
    return;
  }
  // a 2xx from another fork of one of our calls
  for (auto& [cid, c] : table_) {
    // Incoming calls have no INVITE of ours to compare with. For the others, Call-ID and From tag
    // identify the call, since the To tag differs from fork to fork.
    if (!c->outgoing || !c->chain.request.get() || !c->chain.request.get()->call_id) continue;
    if (osip_call_id_match(c->chain.request.get()->call_id, resp->call_id) != 0) continue;
    if (osip_from_tag_match(c->chain.request.get()->from, resp->from) != 0) continue;
    Dialog* nd = uacDialog(*c, resp);
    if (!nd) return;
    nd->confirmed = true;
    nd->answeredCseq = cseqOf(resp);
    nd->remoteSdp = sdpBody(resp);
    // The user has already given up this call, so the extra fork is acknowledged and hung up
    // without an event.
    if (c->cancelled || c->ended) {
      sendAck(*nd, nd->answeredCseq);
      sendBye(*nd);
      return;
    }
    // The transaction id is 0 because the INVITE's transaction no longer exists; the application
    // must go by cid and did.
    auto ev = core_.makeEvent(CALL_ANSWERED, 0, c->chain.request.get(), resp);
    ev->cid = cid;
    ev->did = nd->did;
    core_.pushEvent(std::move(ev));
    return;
  }
}

// ---------------------------------------------------------------- our INVITE

Dialog* Calls::uacDialog(Call& c, osip_message_t* resp) {
  if (!hasToTag(resp)) return nullptr;
  // Each fork answers with its own To tag, so one call may hold several dialogs. A 180 and a 200
  // with the same tag find the same dialog here, while a new tag creates another one below.
  for (int did : c.dids) {
    Dialog* d = core_.dialog(did);
    if (d && d->d && osip_dialog_match_as_uac(d->d.get(), resp) == 0) return d;
  }
  osip_dialog_t* od = nullptr;
  if (osip_dialog_init_as_uac(&od, resp) != 0 || !od) return nullptr;
  Dialog* d = core_.newDialog(DialogPtr(od));
  d->cid = c.cid;
  // The offer went out before this dialog existed, so its local SDP is taken from the call.
  d->localSdp = c.localSdp;
  c.dids.push_back(d->did);
  return d;
}

// Handles re-INVITEs first, told apart by the dialog id in info, then the INVITE that opens a
// call. For the latter, 1xx, 2xx and failures are treated in turn, and a failure may restart the
// INVITE with credentials or at a new target.
void Calls::onInviteResponse(TxInfo& info, osip_transaction_t* tr, osip_message_t* resp) {
  core_.mu.assertHeld();
  Call* c = call(info.id);
  if (!c) return;
  const int status = resp->status_code;
  const int tid = tr->transactionid;
  // A final answer >= 300 completes the INVITE for the call: its transaction only acknowledges repeats of the answer
  // until timer D, which must not hold back the release.
  if (status >= 300) c->liveTx.erase(tid);
  if (info.did) {  // re-INVITE
    Dialog* d = core_.dialog(info.did);
    if (!d) return;
    // This has to come before retryInDialog, which stores the id of the retry in the same field.
    // The comparison keeps an older transaction from clearing a newer one's id.
    if (status >= 200 && d->ownInviteTid == tid) d->ownInviteTid = 0;
    // After three retries in a row a further 491 is reported to the application like any other
    // failure. A 2xx sets the count back to 0.
    if (status == 491 && d->glareRetries < 3) {
      // RFC 3261 14.1: both sides re-INVITEd at once; ours goes again after a random wait, longer for the side that
      // owns the Call-ID (sent the first INVITE), so that the two do not meet again
      auto chain = dialogChains_.find(tid);
      if (chain != dialogChains_.end() && !chain->second->request) chain->second->reset(copyOfSent(tr));
      if (chain != dialogChains_.end() && chain->second->request) {
        d->glareRetries++;
        d->glareRetry = std::move(chain->second->request);
        dialogChains_.erase(chain);
        int steps = static_cast<int>(std::stoul(randomToken(2), nullptr, 16));  // units of 10 ms
        // The owner of the Call-ID waits 210 to 399 units, the other side 0 to 199, so the two
        // ranges cannot overlap. With secondMs at 1000, 250 units become 250 * 1000 / 100 = 2500
        // ms.
        int tens = d->d && d->d->type == CALLER ? 210 + steps % 190 : steps % 200;
        d->glareAt = Clock::now() + std::chrono::milliseconds(static_cast<long long>(tens) * core_.opt_.secondMs / 100);
        // due() and runDue look only at dialogs in this set; without the entry the retry would not
        // go out.
        timedDialogs_.insert(d->did);
        maybeRelease(c->cid);
        return;
      }
    }
    if (status >= 200 && status < 300) {
      d->glareRetries = 0;
      core_.refreshTarget(*d, resp);
      std::string sdp = sdpBody(resp);
      if (!sdp.empty()) d->remoteSdp = sdp;
      // Lets callSendAck and callTerminate build the ACK for this 2xx later without the response
      // at hand.
      d->answeredCseq = cseqOf(resp);
    }
    // A challenge answered with the credentials is no answer to the re-INVITE: the retry's answer is.
    const bool retried = (status == 401 || status == 407) && retryInDialog(info, resp, TxKind::OutInvite);
    if (!retried) {
      auto ev = core_.makeEvent(callEventFor(status), tid, tr->orig_request, resp);
      ev->cid = c->cid;
      ev->did = d->did;
      core_.pushEvent(std::move(ev));
    }
    // This waits until after retryInDialog, whose new transaction is by then in liveTx. Otherwise
    // a call that has ended could be freed while its retry is being set up.
    if (status >= 300) maybeRelease(c->cid);
    return;
  }
  Dialog* d = nullptr;
  // A 100 comes from the next hop and creates no dialog. A later 1xx without a To tag creates none
  // either, and its event then carries did 0.
  if (status > 100 && status < 300) d = uacDialog(*c, resp);
  if (status < 200) {
    c->got1xx = true;
    if (d) {
      std::string sdp = sdpBody(resp);
      if (!sdp.empty()) d->remoteSdp = sdp;
    }
    // A user who has hung up hears no more about ringing, but got1xx is still recorded because the
    // CANCEL depends on it.
    if (!c->cancelled) {
      auto ev = core_.makeEvent(callEventFor(status), tid, tr->orig_request, resp);
      ev->cid = c->cid;
      ev->did = d ? d->did : 0;
      core_.pushEvent(std::move(ev));
    }
    // callTerminate was called before any 1xx had come; now the CANCEL may go.
    if (c->cancelPending) sendCancel(*c);
    return;
  }
  if (status < 300) {
    if (!d) return;
    osip_dialog_update_route_set_as_uac(d->d.get(), resp);
    osip_dialog_set_state(d->d.get(), DIALOG_CONFIRMED);
    core_.refreshTarget(*d, resp);
    d->confirmed = true;
    d->answeredCseq = cseqOf(resp);
    d->remoteSdp = sdpBody(resp);
    c->answered = true;
    c->cancelPending = false;
    if (c->cancelled) {  // answered although we gave up: acknowledge and hang up
      sendAck(*d, d->answeredCseq);
      sendBye(*d);
      // The BYE goes first, since its transaction in liveTx then holds the call. Ending the call
      // first could free it, together with the dialog the BYE is built from.
      endCall(*c);
      return;
    }
    // No ACK is sent here. The application sends it through callSendAck, perhaps with an SDP
    // answer in it, and callTerminate makes up for it if the user hangs up first.
    auto ev = core_.makeEvent(CALL_ANSWERED, tid, tr->orig_request, resp);
    ev->cid = c->cid;
    ev->did = d->did;
    core_.pushEvent(std::move(ev));
    return;
  }
  const bool challenge = status == 401 || status == 407;
  auto report = [&] {
    core_.mu.assertHeld();
    auto ev = core_.makeEvent(callEventFor(status), tid, tr->orig_request, resp);
    ev->cid = c->cid;
    core_.pushEvent(std::move(ev));
  };
  // A call that was given up, or that another fork has already answered, is not tried again.
  bool retry = false;
  if (!c->cancelled && !c->answered) {
    if (challenge)
      retry = core_.applyChallenge(c->chain, resp, c->challenge);
    else if (status >= 300 && status < 400)
      retry = core_.applyRedirect(c->chain, resp);
  }
  // Challenges are counted in a row, so the new target of a redirect starts again at zero.
  if (!challenge) c->chain.challenges = 0;
  // A challenge answered with the credentials is no answer to the call: the retry's answer is.
  if (retry && restartInvite(*c)) {
    // A redirect is still reported although the INVITE goes on, so the application learns of the
    // new target. A challenge that was answered stays hidden.
    if (!challenge) report();
    return;
  }
  report();
  // The failure is reported before the call ends, so that it precedes CALL_RELEASED. If one fork
  // has answered, the call lives on.
  if (!c->answered) endCall(*c);
}

// Sends a clone and keeps the chain's own request, because the new attempt may be challenged or
// redirected in its turn. False means nothing went out, and the caller reports the failure.
bool Calls::restartInvite(Call& c) {
  osip_message_t* next = nullptr;
  osip_message_clone(c.chain.request.get(), &next);
  if (!next) return false;
  TxInfo info;
  info.kind = TxKind::OutInvite;
  info.id = c.cid;
  int tid = core_.startClientTx(next, info);
  if (tid <= 0) return false;
  c.inviteTid = tid;
  // The new INVITE is a new transaction, and a CANCEL for it must again wait for a 1xx of its own.
  c.got1xx = false;
  c.liveTx.insert(tid);
  return true;
}

void Calls::sendAck(Dialog& d, int cseq) {
  osip_message_t* ack = core_.dialogRequest(d, "ACK");
  if (!ack) return;
  // An ACK must carry the number of the INVITE it acknowledges, whatever number dialogRequest has
  // put in.
  osip_free(ack->cseq->number);
  ack->cseq->number = osip_strdup(std::to_string(cseq).c_str());
  // Makes the library write the message out anew instead of using a text from before the change.
  osip_message_force_update(ack);
  std::string host;
  int port = 0;
  if (core_.nextHop(ack, &host, &port)) core_.sendRaw(ack, host, port, -1);
  // The ACK has no transaction to repeat it, so the dialog keeps it for onStrayResponse. It is
  // kept even if no next hop was found.
  d.ack.reset(ack);
  d.ackCseq = cseq;
}

// The chain of an in-dialog request keeps no copy of it up front: most are never retried, and when one is (a
// challenge, a 491 to a re-INVITE) its transaction still holds the request as it went out.
int Calls::sendInDialog(Dialog& d, osip_message_t* req, TxKind kind) {
  // Once a dialog has been challenged, later requests carry credentials from the start, which
  // saves a round trip.
  if (d.challenge) core_.addPreemptiveAuth(req, d.challenge);
  const bool invite = MSG_IS_INVITE(req);
  const bool bye = isMethod(req, "BYE");
  if (invite) {
    std::string sdp = sdpBody(req);
    if (!sdp.empty()) d.localSdp = sdp;
  }
  TxInfo info;
  info.kind = invite ? TxKind::OutInvite : kind;
  info.id = d.cid ? d.cid : (d.sid ? d.sid : d.nid);
  info.did = d.did;
  // The request is given away here, so its method and SDP have been read above.
  int tid = core_.startClientTx(req, info);
  if (tid <= 0) return tid;
  // The empty entry marks the request as one that may be retried; retryInDialog gives up when it
  // finds none.
  dialogChains_[tid] = std::make_unique<RetryChain>();
  if (d.cid && (invite || bye))
    if (Call* c = call(d.cid)) c->liveTx.insert(tid);
  // While this is set, onInvite refuses the peer's re-INVITEs with 491 and runDue drops a waiting
  // retry of ours.
  if (invite) d.ownInviteTid = tid;
  return tid;
}

// Sends the request again with credentials and moves its chain from the old transaction id to the
// new one. On false the old entry is gone and no retry is under way, so the caller reports the
// challenge itself.
bool Calls::retryInDialog(TxInfo& info, osip_message_t* resp, TxKind kind) {
  int tid = info.tr->transactionid;
  auto it = dialogChains_.find(tid);
  if (it == dialogChains_.end()) return false;
  std::unique_ptr<RetryChain> chain = std::move(it->second);
  dialogChains_.erase(it);
  if (!chain->request) chain->reset(copyOfSent(info.tr));
  Dialog* d = core_.dialog(info.did);
  if (!d) return false;
  if (!core_.applyChallenge(*chain, resp, d->challenge)) return false;
  // The retry uses a CSeq of its own, and the dialog's counter has to follow. With the counter at
  // 5 and a retry numbered 6, it becomes 6, so the next request does not reuse that number.
  if (d->d && chain->request.get()->cseq && chain->request.get()->cseq->number) {
    int n = atoi(chain->request.get()->cseq->number);
    if (n > d->d->local_cseq) d->d->local_cseq = n;
  }
  // The clone goes out while the chain keeps its request for a possible further challenge.
  osip_message_t* next = nullptr;
  osip_message_clone(chain->request.get(), &next);
  if (!next) return false;
  TxInfo ni;
  ni.kind = kind;
  ni.id = info.id;
  ni.did = info.did;
  int ntid = core_.startClientTx(next, ni);
  if (ntid <= 0) return false;
  dialogChains_[ntid] = std::move(chain);
  if (d->cid && (kind == TxKind::OutInvite || isMethod(info.tr->orig_request, "BYE")))
    if (Call* c = call(d->cid)) c->liveTx.insert(ntid);
  if (kind == TxKind::OutInvite) d->ownInviteTid = ntid;
  return true;
}

// Does not end the call. Callers call endCall afterwards, and the BYE's transaction holds the call
// until its final answer.
void Calls::sendBye(Dialog& d) {
  osip_message_t* bye = core_.dialogRequest(d, "BYE");
  if (bye) sendInDialog(d, bye, TxKind::OutCallReq);
}

void Calls::sendCancel(Call& c) {
  c.cancelPending = false;
  TxInfo* info = core_.tx(c.inviteTid);
  // Nothing is left to cancel once the INVITE's transaction is gone or has its final answer.
  if (!info || !info->tr || !info->tr->orig_request || info->finalReceived) return;
  osip_message_t* inv = info->tr->orig_request;
  osip_message_t* cancel = nullptr;
  if (osip_message_init(&cancel) != 0) return;
  osip_message_set_method(cancel, osip_strdup("CANCEL"));
  osip_message_set_version(cancel, osip_strdup("SIP/2.0"));
  osip_uri_t* ru = nullptr;
  // Request-URI, top Via, From, To, Call-ID, CSeq number and routes are taken over from the
  // INVITE. The branch in the Via is what lets the other side match the two, as onCancel does
  // here.
  osip_uri_clone(inv->req_uri, &ru);
  osip_message_set_uri(cancel, ru);
  osip_via_t* via = nullptr;
  osip_via_clone(static_cast<osip_via_t*>(osip_list_get(&inv->vias, 0)), &via);
  if (via) osip_list_add(&cancel->vias, via, -1);
  osip_from_clone(inv->from, &cancel->from);
  osip_to_clone(inv->to, &cancel->to);
  osip_call_id_clone(inv->call_id, &cancel->call_id);
  // Same number, other method: an INVITE with "1 INVITE" is cancelled with "1 CANCEL".
  std::string cseq = std::string(inv->cseq->number) + " CANCEL";
  osip_message_set_cseq(cancel, cseq.c_str());
  for (int i = 0; i < osip_list_size(&inv->routes); ++i) {
    osip_route_t* r = nullptr;
    osip_route_clone(static_cast<osip_route_t*>(osip_list_get(&inv->routes, i)), &r);
    if (r) osip_list_add(&cancel->routes, r, -1);
  }
  core_.addCommonHeaders(cancel);
  TxInfo ci;
  ci.kind = TxKind::OutCancel;
  ci.id = c.cid;
  int tid = core_.startClientTx(cancel, ci);
  if (tid > 0) c.liveTx.insert(tid);
}

// Reports the answer to a non-INVITE request in a call. A provisional answer leaves the retry
// chain in place, as a challenge may still follow; a final one ends it.
void Calls::onCallReqResponse(TxInfo& info, osip_transaction_t* tr, osip_message_t* resp) {
  core_.mu.assertHeld();
  // A challenge answered with the credentials is no answer to the request: the retry's answer is.
  if ((resp->status_code == 401 || resp->status_code == 407) && retryInDialog(info, resp, info.kind)) return;
  auto ev = core_.makeEvent(eventForStatus(CALL_MESSAGE_PROCEEDING, resp->status_code), tr->transactionid, tr->orig_request, resp);
  ev->cid = info.id;
  ev->did = info.did;
  core_.pushEvent(std::move(ev));
  if (resp->status_code >= 200) {
    dialogChains_.erase(tr->transactionid);
    // a BYE is complete with its final answer
    if (Call* c = call(info.id); c && c->liveTx.erase(tr->transactionid)) maybeRelease(c->cid);
  }
}

// ---------------------------------------------------------------- operations

int Calls::callBuildInitialInvite(osip_message_t** out, const char* to, const char* from, const char* route,
                                 const char* subject) {
  core_.mu.assertHeld();
  // In the build functions the result goes to the caller through out, which is set to null first
  // and stays null on the later failures.
  if (!out) return OSIP_BADPARAMETER;
  *out = nullptr;
  if (!core_.osip_) return OSIP_API_NOT_INITIALIZED;
  std::string err;
  int code = 0;
  osip_message_t* msg = core_.newRequest("INVITE", to, from, route, &err, &code);
  if (!msg) return code ? code : OSIP_SYNTAXERROR;
  std::string user = msg->from->url->username ? msg->from->url->username : "";
  // The Contact uses the local address that faces the destination, since the peer sends its later
  // requests there.
  core_.addContact(msg, user, core_.localIpToward(msg));
  if (subject && *subject) osip_message_set_subject(msg, subject);
  *out = msg;
  return 0;
}

// Takes over the message, also when it refuses it. Returns the new call's id, not the
// transaction's, or an error of 0 or less.
int Calls::callSendInitialInvite(osip_message_t* inv) {
  core_.mu.assertHeld();
  if (!inv) return OSIP_BADPARAMETER;
  if (!core_.osip_ || !MSG_IS_INVITE(inv)) {
    osip_message_free(inv);
    return OSIP_BADPARAMETER;
  }
  auto c = std::make_unique<Call>();
  c->cid = ++nextCid_;
  c->outgoing = true;
  // The SDP has to be read before startChain takes the message.
  c->localSdp = sdpBody(inv);
  int cid = c->cid;
  int tid = core_.startChain(table_, std::move(c), cid, TxKind::OutInvite, inv);
  if (tid <= 0) return tid;
  // After success startChain has put the call into table_ under cid, so this finds that entry; the
  // local pointer was moved away.
  table_[cid]->inviteTid = tid;
  table_[cid]->liveTx.insert(tid);
  return cid;
}

int Calls::callBuildRequest(int did, const char* method, osip_message_t** out) {
  core_.mu.assertHeld();
  if (!out) return OSIP_BADPARAMETER;
  *out = nullptr;
  if (!method || !*method) return OSIP_BADPARAMETER;
  Dialog* d = core_.dialog(did);
  if (!d || !d->d) return OSIP_NOTFOUND;
  // These two are not free-standing requests in a dialog. An ACK goes through callSendAck, and a
  // CANCEL follows from callTerminate.
  if (strcmp(method, "ACK") == 0 || strcmp(method, "CANCEL") == 0) return OSIP_BADPARAMETER;
  osip_message_t* msg = core_.dialogRequest(*d, method);
  if (!msg) return OSIP_UNDEFINED_ERROR;
  *out = msg;
  return 0;
}

int Calls::callBuildRefer(int did, const char* referTo, osip_message_t** out) {
  core_.mu.assertHeld();
  if (!referTo || !*referTo) return OSIP_BADPARAMETER;
  int r = callBuildRequest(did, "REFER", out);
  if (r != 0) return r;
  osip_message_set_header(*out, "Refer-To", referTo);
  return 0;
}

int Calls::callBuildNotify(int did, int status, osip_message_t** out) {
  core_.mu.assertHeld();
  int r = callBuildRequest(did, "NOTIFY", out);
  if (r != 0) return r;
  // Any status other than pending or terminated is announced as active.
  const char* state = status == SUBSTATE_PENDING      ? "pending;expires=600"
                      : status == SUBSTATE_TERMINATED ? "terminated;reason=noresource"
                                                      : "active;expires=600";
  osip_message_set_header(*out, "Subscription-State", state);
  return 0;
}

// Takes over the message and frees it when the dialog is unknown or the message is no request.
int Calls::callSendRequest(int did, osip_message_t* msg) {
  core_.mu.assertHeld();
  if (!msg) return OSIP_BADPARAMETER;
  Dialog* d = core_.dialog(did);
  if (!d || !MSG_IS_REQUEST(msg)) {
    osip_message_free(msg);
    return d ? OSIP_BADPARAMETER : OSIP_NOTFOUND;
  }
  // Has to be asked now, because sendInDialog gives the message away.
  bool bye = isMethod(msg, "BYE");
  int tid = sendInDialog(*d, msg, TxKind::OutCallReq);
  // Only a BYE that really went out ends the call. If sending failed, the call stays up and the
  // user can try again.
  if (tid > 0 && bye) {
    d->endPending2xx();
    if (Call* c = call(d->cid)) endCall(*c);
  }
  return tid;
}

int Calls::callBuildAnswer(int tid, int status, osip_message_t** out) {
  core_.mu.assertHeld();
  if (!out) return OSIP_BADPARAMETER;
  *out = nullptr;
  if (status < 100 || status > 699) return OSIP_BADPARAMETER;
  TxInfo* info = core_.tx(tid);
  if (!info || !info->tr || !info->tr->orig_request) return OSIP_NOTFOUND;
  if (info->finalSent) return OSIP_WRONG_STATE;
  Dialog* d = core_.dialog(info->did);
  // Answers within a dialog must all show its local tag, or the peer would take them for different
  // dialogs. Without a dialog a random tag is made up for this answer.
  std::string tag = d && d->d && d->d->local_tag ? d->d->local_tag : randomToken(6);
  osip_message_t* req = info->tr->orig_request;
  osip_message_t* r = core_.newResponse(req, status, tag.c_str());
  if (!r) return OSIP_NOMEM;
  // These answers tell the peer where to send its later requests, so they need a Contact. Refusals
  // from 300 on get none.
  if ((MSG_IS_INVITE(req) || isMethod(req, "SUBSCRIBE") || isMethod(req, "UPDATE")) && status < 300) {
    std::string user = req->to && req->to->url && req->to->url->username ? req->to->url->username : "";
    char* addr = nullptr;
    int port = 0;
    osip_response_get_destination(r, &addr, &port);
    std::string host = addr ? addr : "127.0.0.1";
    osip_free(addr);
    core_.addContact(r, user, core_.localIpFor(host, port));
  }
  *out = r;
  return 0;
}

// msg may be null, in which case answerTx makes a plain answer through callBuildAnswer. For an
// INVITE, a 2xx also starts the repeats that runDue sends until the ACK comes.
int Calls::callSendAnswer(int tid, int status, osip_message_t* msg) {
  core_.mu.assertHeld();
  int err = 0;
  TxInfo* info = core_.answerTx(tid, status, msg, &Core::callBuildAnswer, &err);
  if (!info) return err;
  osip_transaction_t* tr = info->tr;
  if (tr->ctx_type == IST) {
    // A ready-made message has a status of its own, so the code is read from it and not from the
    // argument.
    const int code = msg->status_code;
    Dialog* d = core_.dialog(info->did);
    Call* c = call(info->id);
    if (d) {
      std::string sdp = sdpBody(msg);
      if (!sdp.empty()) d->localSdp = sdp;
      if (code >= 200 && code < 300) {
        d->confirmed = true;
        if (d->d) osip_dialog_set_state(d->d.get(), DIALOG_CONFIRMED);
        if (c) c->answered = true;
        d->pending2xx = true;  // its text is kept as it goes out
        d->pending2xxText.clear();
        d->pending2xxCseq = cseqOf(msg);
        d->resendInterval = core_.opt_.t1Ms;
        auto now = Clock::now();
        // On a reliable transport the 2xx is not repeated; one hour lies far beyond giveUpAt. With
        // t1Ms at 500, UDP repeats first after 500 ms, and both give up after 32 seconds.
        d->nextResend = core_.transport_.reliable() ? now + std::chrono::hours(1) : now + std::chrono::milliseconds(core_.opt_.t1Ms);
        d->giveUpAt = now + std::chrono::milliseconds(64 * core_.opt_.t1Ms);
        timedDialogs_.insert(d->did);
      }
    }
    // Hands the message over, so its SDP, code and CSeq have been read above.
    core_.answer(tr, msg);
    // Refusing the INVITE that opened the call ends it. Refusing a re-INVITE does not, since the
    // id differs and the call has been answered.
    if (code >= 300 && c && c->istTid == tid && !c->answered) endCall(*c);
    return 0;
  }
  core_.answer(tr, msg);
  return 0;
}

// Takes over the ACK in every case: it is freed when the dialog is unknown and otherwise kept for
// repeats. With a null ACK, one is built for the last 2xx; answeredCseq 0 means there was none.
int Calls::callSendAck(int did, osip_message_t* ack) {
  core_.mu.assertHeld();
  Dialog* d = core_.dialog(did);
  if (!d) {
    if (ack) osip_message_free(ack);
    return OSIP_NOTFOUND;
  }
  if (!ack) {
    if (!d->answeredCseq) return OSIP_WRONG_STATE;
    sendAck(*d, d->answeredCseq);
    return 0;
  }
  std::string host;
  int port = 0;
  int r = core_.nextHop(ack, &host, &port) ? core_.sendRaw(ack, host, port, -1) : OSIP_BADPARAMETER;
  d->ack.reset(ack);
  d->ackCseq = cseqOf(ack);
  return r;
}

// Picks the way to hang up from the state of the call: BYE for a confirmed dialog, CANCEL for an
// unanswered outgoing call, 603 for an unanswered incoming one.
int Calls::callTerminate(int cid, int did) {
  core_.mu.assertHeld();
  Call* c = call(cid);
  // The cid is unknown or was left out, so the dialog leads to the call.
  if (!c && did > 0) {
    Dialog* d = core_.dialog(did);
    if (d) c = call(d->cid);
  }
  if (!c || c->released) return OSIP_NOTFOUND;
  Dialog* d = did > 0 ? core_.dialog(did) : nullptr;
  if (!d) {
    // Without a usable did, the first confirmed dialog of the call is the one to hang up.
    for (int x : c->dids)
      if (Dialog* dd = core_.dialog(x); dd && dd->confirmed) {
        d = dd;
        break;
      }
  }
  if (d && d->confirmed) {
    // The user hangs up before acknowledging. The ACK is still owed, and without it the peer would
    // go on repeating its 2xx.
    if (c->outgoing && !d->ack && d->answeredCseq) sendAck(*d, d->answeredCseq);
    d->endPending2xx();
    sendBye(*d);
    endCall(*c);
    return 0;
  }
  if (c->outgoing) {
    c->cancelled = true;
    TxInfo* info = core_.tx(c->inviteTid);
    // No answer can come any more, so nothing but the release is left.
    if (!info || info->finalReceived) {
      endCall(*c);
      return 0;
    }
    // The call is not ended here. onInviteResponse ends it when the INVITE gets its final answer,
    // usually 487, or hangs up if a 2xx wins the race.
    if (c->got1xx) {
      sendCancel(*c);
      return 0;
    }
    // A CANCEL may go only after a provisional answer (RFC 3261 9.1), which may never come: the INVITE then runs
    // until timer B. The user has hung up meanwhile, so the call is over for the application now; the CANCEL goes
    // when a 1xx comes, a 2xx is acknowledged and ended with a BYE.
    c->cancelPending = true;
    releaseNow(*c);
    return 0;
  }
  TxInfo* info = core_.tx(c->istTid);
  if (info && info->tr && !info->finalSent) {
    Dialog* first = c->dids.empty() ? nullptr : core_.dialog(c->dids.front());
    core_.answerStatus(info->tr, 603, first && first->d ? first->d->local_tag : nullptr);
  }
  endCall(*c);
  return 0;
}

// Parses the stored text anew on each call, so the caller gets an object of its own to free. Null
// covers an unknown dialog, no SDP and SDP that does not parse.
sdp_message_t* Calls::sdpOf(int did, bool local) {
  core_.mu.assertHeld();
  Dialog* d = core_.dialog(did);
  if (!d) return nullptr;
  const std::string& text = local ? d->localSdp : d->remoteSdp;
  if (text.empty()) return nullptr;
  sdp_message_t* sdp = nullptr;
  if (sdp_message_init(&sdp) != 0) return nullptr;
  if (sdp_message_parse(sdp, text.c_str()) != 0) {
    sdp_message_free(sdp);
    return nullptr;
  }
  return sdp;
}

// ---------------------------------------------------------------- own timers

Clock::time_point Calls::due() const {
  core_.mu.assertHeld();
  // The maximum stands for "nothing to wait for".
  auto due = Clock::time_point::max();
  for (int did : timedDialogs_) {
    const Dialog* d = core_.dialog(did);
    // The set may still hold ids of dropped dialogs; runDue clears them out.
    if (!d) continue;
    if (d->pending2xx) due = std::min({due, d->nextResend, d->giveUpAt});
    if (d->glareRetry) due = std::min(due, d->glareAt);
  }
  return due;
}

void Calls::runDue(Clock::time_point now) {
  core_.mu.assertHeld();
  // Dialogs whose timers have all gone leave the set.
  for (auto it = timedDialogs_.begin(); it != timedDialogs_.end();) {
    const Dialog* d = core_.dialog(*it);
    it = d && (d->pending2xx || d->glareRetry) ? std::next(it) : timedDialogs_.erase(it);
  }
  // 2xx retransmission until the ACK comes; BYE after 64*T1 without it
  std::vector<int> giveUp;
  for (int did : timedDialogs_) {
    // Needs no null check, because the loop above has just removed ids without a dialog.
    Dialog* d = core_.dialog(did);
    if (!d->pending2xx) continue;
    if (now >= d->giveUpAt) {
      // Hanging up can drop dialogs through endCall, so it waits until this loop is over.
      giveUp.push_back(did);
      continue;
    }
    if (now >= d->nextResend) {
      resend2xx(*d);
      // The interval doubles up to t2Ms. With 500 and 4000 the repeats come 0.5, 1.5, 3.5, 7.5 and
      // 11.5 seconds after the 2xx, then every 4 seconds.
      d->resendInterval = std::min(d->resendInterval * 2, core_.opt_.t2Ms);
      d->nextResend = now + std::chrono::milliseconds(d->resendInterval);
    }
  }
  for (int did : giveUp) {
    Dialog* d = core_.dialog(did);
    // Hanging up an earlier entry may have freed the call this dialog belonged to.
    if (!d) continue;
    d->endPending2xx();
    core_.log(LogLevel::Info, "no ACK for our 2xx on dialog " + std::to_string(did) + ": hanging up");
    sendBye(*d);
    if (Call* c = call(d->cid)) endCall(*c);
  }
  std::vector<int> glare;
  for (int did : timedDialogs_)
    if (const Dialog* d = core_.dialog(did); d && d->glareRetry && now >= d->glareAt) glare.push_back(did);
  for (int did : glare) {
    Dialog* d = core_.dialog(did);
    if (!d) continue;
    // The message now belongs to this loop, which either frees it or passes it to sendInDialog.
    // With glareRetry empty, due() no longer counts it.
    osip_message_t* again = d->glareRetry.release();
    if (d->ownInviteTid || !d->d || !call(d->cid)) {  // another re-INVITE went out meanwhile, or the call ended
      osip_message_free(again);
      continue;
    }
    if (d->d->local_cseq < 1) d->d->local_cseq = 1;
    // The retry is a new request and needs a higher number than the last one sent: a counter at 4
    // becomes 5 and is written into the message.
    std::string cseq = std::to_string(++d->d->local_cseq);
    osip_free(again->cseq->number);
    again->cseq->number = osip_strdup(cseq.c_str());
    // With the old branch the retry would be taken for a copy of the INVITE that was refused with
    // 491.
    core_.renewBranch(again);
    // Enters the retry as a fresh own re-INVITE with its own chain, so another 491 or a challenge
    // is handled as before.
    sendInDialog(*d, again, TxKind::OutInvite);
  }
}

// Forgets the calls without events and without sending anything. Numbering starts again at 1, so a
// cid from before must not be used afterwards.
void Calls::clear() {
  core_.mu.assertHeld();
  table_.clear();
  dialogChains_.clear();
  timedDialogs_.clear();
  nextCid_ = 0;
}

}  // namespace sipua
