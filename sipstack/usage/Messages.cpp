// Requests outside dialogs: ours with their automatic retries, and our answers to the peers' ones.
#include "sipstack/usage/Messages.h"

#include <cstring>

#include <osipparser2/osip_parser.h>

#include "sipstack/core/Core.h"
#include "sipstack/core/MessageParts.h"

namespace sipua {

// ---------------------------------------------------------------- our requests outside dialogs

int Messages::buildRequest(osip_message_t** out, const char* method, const char* to, const char* from,
                           const char* route) {
  core_.mu.assertHeld();
  // A caller that passes an out pointer gets null there on each later failure, so it never sees a
  // stale message.
  if (!out) return OSIP_BADPARAMETER;
  *out = nullptr;
  if (!core_.osip_) return OSIP_API_NOT_INITIALIZED;
  if (!method || !*method) return OSIP_BADPARAMETER;
  // These four methods are refused here, since they belong to calls; Calls has its own builders
  // and senders for them.
  if (strcmp(method, "INVITE") == 0 || strcmp(method, "ACK") == 0 || strcmp(method, "CANCEL") == 0 ||
      strcmp(method, "BYE") == 0)
    return OSIP_BADPARAMETER;
  std::string err;
  int code = 0;
  osip_message_t* msg = core_.newRequest(method, to, from, route, &err, &code);
  // The specific code from newRequest wins; the syntax error stands in only when it gave none.
  if (!msg) return code ? code : OSIP_SYNTAXERROR;
  *out = msg;
  return 0;
}

// Takes ownership of msg, even on the uninitialised path, where it is freed here. Returns the
// positive tid that names the request to the user from then on, or the error from startClientTx.
int Messages::sendRequest(osip_message_t* msg) {
  core_.mu.assertHeld();
  if (!msg) return OSIP_BADPARAMETER;
  if (!core_.osip_) {
    osip_message_free(msg);
    return OSIP_API_NOT_INITIALIZED;
  }
  // The copy is cloned before msg goes to the transaction, because later retries are built from
  // the chain's own request.
  osip_message_t* copy = nullptr;
  osip_message_clone(msg, &copy);
  TxInfo info;
  info.kind = TxKind::OutMessage;
  int tid = core_.startClientTx(msg, info);
  if (tid <= 0) {
    if (copy) osip_message_free(copy);
    return tid;
  }
  auto om = std::make_unique<OutMessage>();
  om->tid = tid;
  om->chain.reset(copy);
  // The tid exists only once the transaction has started, so the id is filled in afterwards.
  // Retries set it up front to the user's tid.
  if (TxInfo* t = core_.tx(tid)) t->id = tid;
  out_[tid] = std::move(om);
  return tid;
}

// Runs for provisional and final responses alike. A final one either starts the next request of
// the chain or closes it; the user sees one tid throughout.
void Messages::onResponse(TxInfo& info, osip_message_t* resp) {
  core_.mu.assertHeld();
  int tid = info.tr->transactionid;
  const int user = userTid(tid);
  const int status = resp->status_code;
  auto report = [&] {
    core_.mu.assertHeld();
    core_.pushEvent(core_.makeEvent(eventForStatus(MESSAGE_PROCEEDING, status), user, info.tr->orig_request, resp));
  };
  // A provisional status is sent to the end iterator on purpose: it is reported and leaves the
  // chain untouched. A final response whose chain is already gone takes the same way out.
  auto it = status < 200 ? out_.end() : out_.find(user);
  if (it == out_.end()) {
    report();
    return;
  }
  OutMessage& om = *it->second;
  const bool challenge = status == 401 || status == 407;
  bool retry = false;
  if (challenge)
    retry = core_.applyChallenge(om.chain, resp, om.challenge);
  else if (status >= 300 && status < 400)
    retry = core_.applyRedirect(om.chain, resp);
  if (retry) {
    osip_message_t* next = nullptr;
    osip_message_clone(om.chain.request.get(), &next);
    TxInfo ni;
    ni.kind = TxKind::OutMessage;
    ni.id = user;
    // If the clone or the start fails, control falls through to the report below, so the user gets
    // the 401, 407 or 3xx itself as the final answer.
    int ntid = next ? core_.startClientTx(next, ni) : -1;
    if (ntid > 0) {
      // With a first request of tid 5 and a retry of tid 9, alias_[9] is 5. A further retry 12
      // also maps straight to 5, because user was already resolved, so one lookup is always
      // enough.
      alias_[ntid] = user;
      // A challenge answered with the credentials is no answer to the request: the retry's answer is.
      if (!challenge) report();
      return;
    }
  }
  report();
  if (!challenge) om.chain.challenges = 0;
  out_.erase(it);
}

// ---------------------------------------------------------------- answers to requests outside dialogs

int Messages::buildAnswer(int tid, int status, osip_message_t** out) {
  core_.mu.assertHeld();
  if (!out) return OSIP_BADPARAMETER;
  *out = nullptr;
  if (status < 100 || status > 699) return OSIP_BADPARAMETER;
  TxInfo* info = core_.tx(tid);
  if (!info || !info->tr || !info->tr->orig_request) return OSIP_NOTFOUND;
  // Only a non-INVITE server transaction can be answered here.
  if (info->tr->ctx_type != NIST) return OSIP_BADPARAMETER;
  // A transaction takes one final answer; once that is sent, no further one can be built.
  if (info->finalSent) return OSIP_WRONG_STATE;
  osip_message_t* req = info->tr->orig_request;
  std::string tag = randomToken(6);
  osip_message_t* r = core_.newResponse(req, status, tag.c_str());
  if (!r) return OSIP_NOMEM;
  // A 2xx to OPTIONS tells the peer which methods and body type are accepted; other answers go
  // without these headers.
  if (strcmp(req->sip_method, "OPTIONS") == 0 && status >= 200 && status < 300) {
    osip_message_set_allow(r, "INVITE, ACK, CANCEL, BYE, OPTIONS, INFO, REFER, NOTIFY, SUBSCRIBE, MESSAGE, UPDATE");
    osip_message_set_accept(r, "application/sdp");
  }
  *out = r;
  return 0;
}

int Messages::sendAnswer(int tid, int status, osip_message_t* msg) {
  core_.mu.assertHeld();
  int err = 0;
  TxInfo* info = core_.answerTx(tid, status, msg, &Core::msgBuildAnswer, &err);
  if (!info) return err;
  core_.answer(info->tr, msg);
  return 0;
}

// The first request of a chain has no alias, so its tid comes back unchanged.
int Messages::userTid(int tid) const {
  auto it = alias_.find(tid);
  return it == alias_.end() ? tid : it->second;
}

// Dropping the chain stops further retries: a final response that still arrived for it would only
// be reported. The alias stays until onEnded, so such a report still carries the user's tid.
void Messages::onTransportError(int tid, osip_message_t* request) {
  core_.mu.assertHeld();
  const int user = userTid(tid);
  core_.pushEvent(core_.makeEvent(MESSAGE_REQUESTFAILURE, user, request, nullptr));
  out_.erase(user);
}

void Messages::onEnded(int tid, bool answered, osip_message_t* request) {
  core_.mu.assertHeld();
  // Must be resolved before the alias is erased, or the failure event would carry the retry's tid,
  // which the user has never seen.
  const int user = userTid(tid);
  alias_.erase(tid);
  // An answered request was already reported by onResponse, so only the unanswered case makes an
  // event here.
  if (!answered) core_.pushEvent(core_.makeEvent(MESSAGE_REQUESTFAILURE, user, request, nullptr));
  if (auto m = out_.find(user); m != out_.end() && answered) {
    // kept only while a retry of the chain may still come
    if (m->second->chain.request.get() == nullptr) out_.erase(m);
  }
}

void Messages::clear() {
  core_.mu.assertHeld();
  out_.clear();
  alias_.clear();
}


}  // namespace sipua
