// The dispatch of incoming requests and answers to the usages.
#include <cstring>

#include <osipparser2/osip_parser.h>

#include "sipstack/core/Core.h"
#include "sipstack/core/MessageParts.h"
#include "sipstack/usage/Calls.h"
#include "sipstack/usage/Messages.h"
#include "sipstack/usage/Registrations.h"
#include "sipstack/usage/Subscriptions.h"

namespace sipua {

namespace {

// Routes what the transactions receive to the usage that handles it. Requests are sorted by
// method, To tag and matching dialog or subscription, and what no usage claims is refused or
// becomes a MESSAGE_NEW event. Responses are sorted by the kind recorded in the TxInfo of their
// transaction. answerTx() is the common check before an answer to a request goes out.
bool knownMethod(const char* m) {
  static const char* known[] = {"INVITE", "ACK", "CANCEL", "BYE", "OPTIONS", "INFO",
                                "REFER",  "NOTIFY", "SUBSCRIBE", "MESSAGE", "UPDATE"};
  for (const char* k : known)
    if (strcmp(m, k) == 0) return true;
  return false;
}

}  // namespace

void Core::onRequest(osip_transaction_t* tr, osip_message_t* req) {
  const char* method = req->sip_method;
  if (strcmp(method, "CANCEL") == 0) return calls_->onCancel(tr, req);
  // Taken before the To tag is looked at, so a re-INVITE goes this way too and not through
  // onInDialog().
  if (strcmp(method, "INVITE") == 0) return calls_->onInvite(tr, req);
  if (hasToTag(req)) {
    if (Dialog* d = findDialogFor(req, true)) return calls_->onInDialog(tr, req, *d);
    // A NOTIFY that matches no dialog may still belong to one of our subscriptions; other tagged
    // requests without a dialog end in 481.
    if (strcmp(method, "NOTIFY") == 0) {
      if (Subscription* s = subscriptions_->subForNotify(req)) return subscriptions_->onNotifyForSub(tr, req, *s);
    }
    answerStatus(tr, 481);
    return;
  }
  if (strcmp(method, "SUBSCRIBE") == 0) return subscriptions_->onSubscribe(tr, req);
  if (strcmp(method, "NOTIFY") == 0) {
    if (Subscription* s = subscriptions_->subForNotify(req)) return subscriptions_->onNotifyForSub(tr, req, *s);
  }
  if (strcmp(method, "BYE") == 0) {
    answerStatus(tr, 481);
    return;
  }
  if (!knownMethod(method)) {
    answerStatus(tr, 405);
    return;
  }
  TxInfo* info = tx(tr->transactionid);
  if (info) info->kind = TxKind::InMessage;
  pushEvent(makeEvent(MESSAGE_NEW, tr->transactionid, req, nullptr));
}

void Core::onResponse(osip_transaction_t* tr, osip_message_t* resp) {
  TxInfo* info = tx(tr->transactionid);
  if (!info) return;
  if (resp->status_code >= 200) {
    // One final answer counts per transaction: after a 200 a second 200 stops here, while repeated
    // 180s before it pass.
    if (info->finalReceived) return;
    info->finalReceived = true;
  }
  switch (info->kind) {
    case TxKind::OutInvite: return calls_->onInviteResponse(*info, tr, resp);
    case TxKind::OutRegister: return registrations_->onResponse(*info, resp);
    case TxKind::OutMessage: return messages_->onResponse(*info, resp);
    case TxKind::OutCallReq: return calls_->onCallReqResponse(*info, tr, resp);
    case TxKind::OutSubscribe: return subscriptions_->onSubscribeResponse(*info, resp);
    case TxKind::OutNotify: return subscriptions_->onNotifyResponse(*info, resp);
    case TxKind::OutCancel:
      // A provisional answer leaves the CANCEL in liveTx; the final one removes it, and the call
      // is checked for release only if it was still listed.
      if (resp->status_code >= 200)
        if (Call* c = calls_->call(info->id); c && c->liveTx.erase(tr->transactionid)) calls_->maybeRelease(c->cid);
      return;
    default: return;
  }
}

TxInfo* Core::answerTx(int tid, int status, osip_message_t*& msg, AnswerBuilder build, int* err,
                       std::optional<TxKind> only) {
  // Builds an answer only when the caller brought none; a failed build returns its own error code.
  if (!msg && (*err = (this->*build)(tid, status, &msg)) != 0) return nullptr;
  TxInfo* info = tx(tid);
  *err = 0;
  if (!info || !info->tr || (only && info->kind != *only))
    *err = OSIP_NOTFOUND;
  else if (info->finalSent)
    *err = OSIP_WRONG_STATE;
  if (*err == 0) return info;
  // On refusal the message is freed and the caller's pointer cleared, even if the caller supplied
  // it; on success it stays with the caller.
  osip_message_free(msg);
  msg = nullptr;
  return nullptr;
}

}  // namespace sipua
