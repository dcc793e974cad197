// Requests outside dialogs, and the dispatch of incoming requests and answers.
#include <cstring>

#include <osipparser2/osip_parser.h>

#include "sipstack/Core.h"
#include "sipstack/MessageParts.h"

namespace sipua {

namespace {

// The match is exact and case-sensitive, as SIP methods are, so "invite" counts as unknown.
// REGISTER is not in the list either, and onRequest answers it 405 when it comes without a To tag.
bool knownMethod(const char* m) {
  static const char* known[] = {"INVITE", "ACK", "CANCEL", "BYE", "OPTIONS", "INFO",
                                "REFER",  "NOTIFY", "SUBSCRIBE", "MESSAGE", "UPDATE"};
  for (const char* k : known)
    if (strcmp(m, k) == 0) return true;
  return false;
}

}  // namespace

// Routes by method first, then by To tag, then by method again. CANCEL and INVITE leave before the
// tag check, so a re-INVITE also reaches onInvite.
void Core::onRequest(osip_transaction_t* tr, osip_message_t* req) {
  const char* method = req->sip_method;
  if (strcmp(method, "CANCEL") == 0) return onCancel(tr, req);
  if (strcmp(method, "INVITE") == 0) return onInvite(tr, req);
  // A To tag says the peer believes a dialog exists. Without a matching dialog or subscription the
  // answer is 481, so a stray in-dialog request never shows up as a new message.
  if (hasToTag(req)) {
    if (Dialog* d = findDialogFor(req, true)) return onInDialog(tr, req, *d);
    if (strcmp(method, "NOTIFY") == 0) {
      if (Subscription* s = subForNotify(req)) return onNotifyForSub(tr, req, *s);
    }
    answerStatus(tr, 481);
    return;
  }
  if (strcmp(method, "SUBSCRIBE") == 0) return onSubscribe(tr, req);
  // A NOTIFY without a To tag can still belong to one of our subscriptions. One that matches none
  // falls through and is reported as MESSAGE_NEW.
  if (strcmp(method, "NOTIFY") == 0) {
    if (Subscription* s = subForNotify(req)) return onNotifyForSub(tr, req, *s);
  }
  if (strcmp(method, "BYE") == 0) {
    answerStatus(tr, 481);
    return;
  }
  if (!knownMethod(method)) {
    answerStatus(tr, 405);
    return;
  }
  // The kind is stored before the event is queued. The transaction stays unanswered until the user
  // calls msgSendAnswer with the tid from the event.
  TxInfo* info = tx(tr->transactionid);
  if (info) info->kind = TxKind::InMessage;
  pushEvent(makeEvent(MESSAGE_NEW, tr->transactionid, req, nullptr));
}

void Core::onResponse(osip_transaction_t* tr, osip_message_t* resp) {
  TxInfo* info = tx(tr->transactionid);
  if (!info) return;
  // Only the first final answer of a transaction passes, so a repeated 200 or 401 causes neither a
  // second event nor a second retry.
  if (resp->status_code >= 200) {
    if (info->finalReceived) return;
    info->finalReceived = true;
  }
  switch (info->kind) {
    case TxKind::OutInvite: return onInviteResponse(*info, tr, resp);
    case TxKind::OutRegister: return registrations_.onResponse(*info, resp);
    case TxKind::OutMessage: return onMessageResponse(*info, resp);
    case TxKind::OutCallReq: return onCallReqResponse(*info, tr, resp);
    case TxKind::OutSubscribe: return onSubscribeResponse(*info, resp);
    case TxKind::OutNotify: return onNotifyResponse(*info, resp);
    case TxKind::OutCancel:
      if (resp->status_code >= 200)
        if (Call* c = call(info->id); c && c->liveTx.erase(tr->transactionid)) maybeRelease(c->cid);
      return;
    default: return;
  }
}

// ---------------------------------------------------------------- our requests outside dialogs

int Core::msgBuildRequest(osip_message_t** out, const char* method, const char* to, const char* from,
                          const char* route) {
  if (!out) return OSIP_BADPARAMETER;
  *out = nullptr;
  std::lock_guard<std::recursive_mutex> g(mu);
  if (!osip_) return OSIP_API_NOT_INITIALIZED;
  if (!method || !*method) return OSIP_BADPARAMETER;
  // These methods are refused because calls have their own build and send operations, which keep
  // the call and dialog state that this path does not.
  if (strcmp(method, "INVITE") == 0 || strcmp(method, "ACK") == 0 || strcmp(method, "CANCEL") == 0 ||
      strcmp(method, "BYE") == 0)
    return OSIP_BADPARAMETER;
  std::string err;
  int code = 0;
  osip_message_t* msg = newRequest(method, to, from, route, &err, &code);
  if (!msg) return code ? code : OSIP_SYNTAXERROR;
  *out = msg;
  return 0;
}

int Core::msgSendRequest(osip_message_t* msg) {
  if (!msg) return OSIP_BADPARAMETER;
  std::lock_guard<std::recursive_mutex> g(mu);
  if (!osip_) {
    osip_message_free(msg);
    return OSIP_API_NOT_INITIALIZED;
  }
  // The clone is taken before startClientTx takes msg over. It starts the retry chain from which
  // onMessageResponse builds the request with credentials or a new target; if cloning failed, the
  // chain is empty and nothing is retried.
  osip_message_t* copy = nullptr;
  osip_message_clone(msg, &copy);
  TxInfo info;
  info.kind = TxKind::OutMessage;
  int tid = startClientTx(msg, info);
  if (tid <= 0) {
    // Only the copy is freed here, since msg already belongs to startClientTx, even when that
    // fails.
    if (copy) osip_message_free(copy);
    return tid;
  }
  auto om = std::make_unique<OutMessage>();
  om->tid = tid;
  om->chain.reset(copy);
  txs_[tid].id = tid;
  outMsgs_[tid] = std::move(om);
  return tid;
}

void Core::onMessageResponse(TxInfo& info, osip_message_t* resp) {
  int tid = info.tr->transactionid;
  // The user knows only the tid from msgSendRequest. If request 7 is challenged and goes again as
  // transaction 9, the alias 9 to 7 makes the final 200 arrive with tid 7. The 401 itself is
  // reported too.
  int userTid = msgTidAlias_.count(tid) ? msgTidAlias_[tid] : tid;
  pushEvent(makeEvent(eventForStatus(MESSAGE_PROCEEDING, resp->status_code), userTid, info.tr->orig_request, resp));
  if (resp->status_code < 200) return;
  auto it = outMsgs_.find(userTid);
  if (it == outMsgs_.end()) return;
  OutMessage& om = *it->second;
  bool retry = false;
  if (resp->status_code == 401 || resp->status_code == 407)
    retry = applyChallenge(om.chain, resp, om.challenge);
  else if (resp->status_code >= 300 && resp->status_code < 400)
    retry = applyRedirect(om.chain, resp);
  if (retry) {
    osip_message_t* next = nullptr;
    // The chain keeps its own request and a clone is sent, so that another challenge or redirect
    // can build on it.
    osip_message_clone(om.chain.request.get(), &next);
    TxInfo ni;
    ni.kind = TxKind::OutMessage;
    ni.id = userTid;
    int ntid = next ? startClientTx(next, ni) : -1;
    if (ntid > 0) {
      msgTidAlias_[ntid] = userTid;
      return;
    }
  }
  if (resp->status_code != 401 && resp->status_code != 407) om.chain.challenges = 0;
  outMsgs_.erase(it);
}

// ---------------------------------------------------------------- answers to requests outside dialogs

int Core::msgBuildAnswer(int tid, int status, osip_message_t** out) {
  if (!out) return OSIP_BADPARAMETER;
  *out = nullptr;
  std::lock_guard<std::recursive_mutex> g(mu);
  if (status < 100 || status > 699) return OSIP_BADPARAMETER;
  TxInfo* info = tx(tid);
  if (!info || !info->tr || !info->tr->orig_request) return OSIP_NOTFOUND;
  // Only non-INVITE server transactions (NIST) are answered here; a tid of an INVITE or of one of
  // our own requests is refused.
  if (info->tr->ctx_type != NIST) return OSIP_BADPARAMETER;
  if (info->finalSent) return OSIP_WRONG_STATE;
  osip_message_t* req = info->tr->orig_request;
  std::string tag = randomToken(6);
  osip_message_t* r = newResponse(req, status, tag.c_str());
  if (!r) return OSIP_NOMEM;
  // An answer to OPTIONS tells what we support, so a 2xx lists the methods and the body type.
  // Other statuses go without.
  if (strcmp(req->sip_method, "OPTIONS") == 0 && status >= 200 && status < 300) {
    osip_message_set_allow(r, "INVITE, ACK, CANCEL, BYE, OPTIONS, INFO, REFER, NOTIFY, SUBSCRIBE, MESSAGE, UPDATE");
    osip_message_set_accept(r, "application/sdp");
  }
  *out = r;
  return 0;
}

int Core::msgSendAnswer(int tid, int status, osip_message_t* msg) {
  std::lock_guard<std::recursive_mutex> g(mu);
  int err = 0;
  TxInfo* info = answerTx(tid, status, msg, &Core::msgBuildAnswer, &err);
  if (!info) return err;
  answer(info->tr, msg);
  return 0;
}

// Shared entry of the send-answer operations: a null msg is built with the given builder, then the
// transaction is checked again. On failure msg is freed and set to null, so the caller must not
// touch it; on success the caller still has to send it.
TxInfo* Core::answerTx(int tid, int status, osip_message_t*& msg, AnswerBuilder build, int* err,
                       std::optional<TxKind> only) {
  if (!msg && (*err = (this->*build)(tid, status, &msg)) != 0) return nullptr;
  TxInfo* info = tx(tid);
  *err = 0;
  if (!info || !info->tr || (only && info->kind != *only))
    *err = OSIP_NOTFOUND;
  else if (info->finalSent)
    *err = OSIP_WRONG_STATE;
  if (*err == 0) return info;
  osip_message_free(msg);
  msg = nullptr;
  return nullptr;
}

}  // namespace sipua
