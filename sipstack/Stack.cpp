// The public face forwards to Core; Core takes the stack lock in every operation and hands it to the usage.
#include "sipstack/Stack.h"

#include "sipstack/core/Core.h"

namespace sipua {

// What an operation queued goes out before it returns.
int Stack::sent(int result) {
  // The operation has already run as the argument of this call, so the flush comes after it and
  // happens for a negative result as well. The result passes through unchanged.
  core_->flushOperation();
  return result;
}

// Only builds the Core; the stack is started by init().
Stack::Stack(Options options) : core_(std::make_unique<Core>(options)) {}
// Stops the stack before core_ is destroyed. A quit() the user made earlier does no harm here.
Stack::~Stack() { core_->quit(); }

void Stack::set_log_callback(LogCallback cb) { core_->setLog(std::move(cb)); }
int Stack::init() { return core_->init(); }
void Stack::quit() { core_->quit(); }
int Stack::listen_addr(int proto, const char* addr, int port, int family, int secure) {
  return core_->listen(proto, addr, port, family, secure);
}
int Stack::listening_port() const { return core_->listeningPort(); }
void Stack::set_user_agent(const char* text) { core_->setUserAgent(text); }
Event* Stack::event_wait(int tv_s, int tv_ms) { return core_->waitEvent(tv_s, tv_ms); }
// The Event destructor is where its request and response go, as the event owns them; a caller who
// wants to keep a message must clone it first.
void Stack::event_free(Event* event) { delete event; }
void Stack::event_interrupt() { core_->interruptWaits(); }
// The caller holds the lock from one call to the other, across the public face, where the analysis cannot follow.
void Stack::lock() TS_NO_ANALYSIS { core_->mu.lock(); }
void Stack::unlock() TS_NO_ANALYSIS { core_->mu.unlock(); }

// The fourth argument (ha1) has no name because it is not used. Without a password the call fails
// with OSIP_BADPARAMETER, whatever ha1 holds.
int Stack::add_authentication_info(const char* user, const char* userid, const char* passwd, const char*,
                                   const char* realm) {
  return core_->addAuth(user, userid, passwd, realm);
}
int Stack::clear_authentication_info() { return core_->clearAuth(); }

// The build operations return without sent(): they only prepare a message for the caller, who
// passes it to the matching send operation.
int Stack::register_build_initial_register(const char* from, const char* registrar, const char* contact,
                                           int expires, osip_message_t** reg) {
  return core_->regBuildInitial(from, registrar, contact, expires, reg);
}
int Stack::register_build_register(int rid, int expires, osip_message_t** reg) {
  return core_->regBuild(rid, expires, reg);
}
// The argument is evaluated first, so the Core operation has released its own lock by the time
// sent() flushes, unless the caller holds the stack through lock().
int Stack::register_send_register(int rid, osip_message_t* reg) { return sent(core_->regSend(rid, reg)); }
int Stack::register_remove(int rid) { return core_->regRemove(rid); }

int Stack::call_build_initial_invite(osip_message_t** invite, const char* to, const char* from, const char* route,
                                     const char* subject) {
  return core_->callBuildInitialInvite(invite, to, from, route, subject);
}
int Stack::call_send_initial_invite(osip_message_t* invite) { return sent(core_->callSendInitialInvite(invite)); }
int Stack::call_build_request(int did, const char* method, osip_message_t** request) {
  return core_->callBuildRequest(did, method, request);
}
int Stack::call_build_refer(int did, const char* refer_to, osip_message_t** request) {
  return core_->callBuildRefer(did, refer_to, request);
}
// INFO has no builder of its own in Core; it is an ordinary in-dialog request with the method
// filled in.
int Stack::call_build_info(int did, osip_message_t** request) { return core_->callBuildRequest(did, "INFO", request); }
int Stack::call_build_notify(int did, int subscription_status, osip_message_t** request) {
  return core_->callBuildNotify(did, subscription_status, request);
}
int Stack::call_send_request(int did, osip_message_t* request) { return sent(core_->callSendRequest(did, request)); }
int Stack::call_build_answer(int tid, int status, osip_message_t** answer) {
  return core_->callBuildAnswer(tid, status, answer);
}
// The tid is that of the incoming request's transaction, not a call or dialog id. The answer
// belongs to the stack from here on, whatever the result.
int Stack::call_send_answer(int tid, int status, osip_message_t* answer) {
  return sent(core_->callSendAnswer(tid, status, answer));
}
int Stack::call_send_ack(int did, osip_message_t* ack) { return sent(core_->callSendAck(did, ack)); }
int Stack::call_terminate(int cid, int did) { return sent(core_->callTerminate(cid, did)); }
// The flag picks the side: true for the SDP we sent, false for the one we received. The caller
// frees either.
sdp_message_t* Stack::get_local_sdp(int did) { return core_->sdpOf(did, true); }
sdp_message_t* Stack::get_remote_sdp(int did) { return core_->sdpOf(did, false); }

int Stack::subscribe_build_initial_request(osip_message_t** subscribe, const char* to, const char* from,
                                           const char* route, const char* event, int expires) {
  return core_->subBuildInitial(subscribe, to, from, route, event, expires);
}
int Stack::subscribe_send_initial_request(osip_message_t* subscribe) { return sent(core_->subSendInitial(subscribe)); }
int Stack::subscribe_build_refresh_request(int did, osip_message_t** subscribe) {
  return core_->subBuildRefresh(did, subscribe);
}
int Stack::subscribe_send_refresh_request(int did, osip_message_t* subscribe) {
  return sent(core_->subSendRefresh(did, subscribe));
}
// Takes the did like the refresh operations, not the sid that subscribe_send_initial_request
// returned.
int Stack::subscribe_remove(int did) { return core_->subRemove(did); }

int Stack::insubscription_build_answer(int tid, int status, osip_message_t** answer) {
  return core_->inSubBuildAnswer(tid, status, answer);
}
int Stack::insubscription_send_answer(int tid, int status, osip_message_t* answer) {
  return sent(core_->inSubSendAnswer(tid, status, answer));
}
int Stack::insubscription_build_notify(int did, int subscription_status, int subscription_reason,
                                       osip_message_t** request) {
  return core_->inSubBuildNotify(did, subscription_status, subscription_reason, request);
}
int Stack::insubscription_send_request(int did, osip_message_t* request) {
  return sent(core_->inSubSendRequest(did, request));
}

int Stack::message_build_request(osip_message_t** message, const char* method, const char* to, const char* from,
                                 const char* route) {
  return core_->msgBuildRequest(message, method, to, from, route);
}
// A positive result is the tid under which all answers are reported, also after the stack has
// repeated the request with credentials or to a new target.
int Stack::message_send_request(osip_message_t* message) { return sent(core_->msgSendRequest(message)); }
int Stack::message_build_answer(int tid, int status, osip_message_t** answer) {
  return core_->msgBuildAnswer(tid, status, answer);
}
// With a null answer the Core builds one from status. A message refused because a final answer was
// already sent is freed, so the caller must not reuse it.
int Stack::message_send_answer(int tid, int status, osip_message_t* answer) {
  return sent(core_->msgSendAnswer(tid, status, answer));
}
// OPTIONS shares the message path. The Core looks at the method of the stored request and adds
// Allow and Accept to a 2xx by itself, so both pairs of operations give the same answer for the
// same tid.
int Stack::options_build_answer(int tid, int status, osip_message_t** answer) {
  return core_->msgBuildAnswer(tid, status, answer);
}
int Stack::options_send_answer(int tid, int status, osip_message_t* answer) {
  return sent(core_->msgSendAnswer(tid, status, answer));
}

}  // namespace sipua
