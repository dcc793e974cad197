// Stack thread, libosip2 glue, transactions and the event queue.
#include "sipstack/core/Core.h"
#include "sipstack/core/MessageParts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include <osipparser2/osip_parser.h>

#include "sipstack/net/MessageCheck.h"
#include "sipstack/usage/Calls.h"
#include "sipstack/usage/Messages.h"
#include "sipstack/usage/Registrations.h"
#include "sipstack/usage/Subscriptions.h"
#include "platform/ThreadSafety.h"

namespace sipua {

namespace {

platform::Mutex g_osipInitMutex;

Core* coreOf(osip_transaction_t* tr) {
  return static_cast<Core*>(osip_get_application_context(static_cast<osip_t*>(tr->config)));
}

// libosip2 calls these only from inside the transaction steps the core runs, under its lock.
void cbMessage(int type, osip_transaction_t* tr, osip_message_t* msg) {
  Core* core = coreOf(tr);
  core->assertLocked();
  core->onMessage(type, tr, msg);
}
void cbKill(int type, osip_transaction_t* tr) {
  Core* core = coreOf(tr);
  core->assertLocked();
  core->onKill(type, tr);
}
void cbTransportError(int type, osip_transaction_t* tr, int error) {
  Core* core = coreOf(tr);
  core->assertLocked();
  core->onTransportError(type, tr, error);
}
int cbSend(osip_transaction_t* tr, osip_message_t* msg, char* host, int port, int sock) {
  Core* core = coreOf(tr);
  core->assertLocked();
  return core->onSend(tr, msg, host, port, sock);
}

std::string toText(osip_message_t* msg) {
  char* buf = nullptr;
  size_t len = 0;
  if (osip_message_to_str(msg, &buf, &len) != 0 || !buf) return {};
  std::string s(buf, len);
  osip_free(buf);
  return s;
}

}  // namespace

void ensureOsipGlobals() {
  static std::once_flag once;
  std::call_once(once, [] { parser_init(); });
}

namespace {

// Random bytes from the kernel, fetched a block at a time: tags, branches and Call-IDs take a few bytes each, several
// times per call.
class RandomPool {
 public:
  void take(unsigned char* out, size_t n) {
    platform::Lock g(mu_);
    for (size_t i = 0; i < n; ++i) {
      if (used_ == sizeof(buf_)) refill();
      out[i] = buf_[used_];
      buf_[used_++] = 0;  // a byte is handed out once
    }
  }

 private:
  void refill() TS_REQUIRES(mu_) {
    used_ = 0;
    if (getrandom(buf_, sizeof(buf_), 0) == static_cast<ssize_t>(sizeof(buf_))) return;
    for (auto& b : buf_) b = static_cast<unsigned char>(osip_build_random_number());
  }
  platform::Mutex mu_;
  unsigned char buf_[256] TS_GUARDED_BY(mu_);
  size_t used_ TS_GUARDED_BY(mu_) = sizeof(buf_);
};

}  // namespace

std::string randomToken(int bytes) {
  static RandomPool pool;
  unsigned char buf[32];
  bytes = std::clamp(bytes, 1, 32);
  pool.take(buf, static_cast<size_t>(bytes));
  return hexOf(buf, static_cast<size_t>(bytes));
}

Core::Core(Options o)
    : opt_(o),
      calls_(std::make_unique<Calls>(*this)),
      registrations_(std::make_unique<Registrations>(*this)),
      messages_(std::make_unique<Messages>(*this)),
      subscriptions_(std::make_unique<Subscriptions>(*this)) {
  openUserWait();
  if (opt_.t1Ms < 1) opt_.t1Ms = 1;
  if (opt_.t2Ms < opt_.t1Ms) opt_.t2Ms = opt_.t1Ms;
  if (opt_.t4Ms < 0) opt_.t4Ms = 0;
  if (opt_.secondMs < 1) opt_.secondMs = 1;
  if (opt_.handOverMs < 0) opt_.handOverMs = 0;
  if (opt_.refreshRatio <= 0 || opt_.refreshRatio > 1) opt_.refreshRatio = 0.9;
}


void Core::log(LogLevel level, const std::string& text) {
  if (log_) {
    try {
      log_(level, text);
    } catch (...) {
      // the user's log callback failed: the stack has no other channel to report it on
    }
  }
}

void Core::setLog(LogCallback cb) {
  platform::Lock g(mu);
  log_ = std::move(cb);
}

int Core::listeningPort() {
  platform::Lock g(mu);
  return transport_.port();
}

int Core::init() {
  platform::Lock life(lifetime_);
  platform::Lock g(mu);
  if (osip_) return OSIP_WRONG_STATE;
  ensureOsipGlobals();
  {
    platform::Lock gi(g_osipInitMutex);
    if (osip_init(&osip_) != 0) {
      osip_ = nullptr;
      return OSIP_UNDEFINED_ERROR;
    }
  }
  if (transport_.openWake(userEp_) != 0) {
    osip_release(osip_);
    osip_ = nullptr;
    return OSIP_UNDEFINED_ERROR;
  }
  osip_set_application_context(osip_, this);
  osip_set_cb_send_message(osip_, cbSend);
  for (int t = 0; t < OSIP_MESSAGE_CALLBACK_COUNT; ++t) osip_set_message_callback(osip_, t, cbMessage);
  for (int t = 0; t < OSIP_KILL_CALLBACK_COUNT; ++t) osip_set_kill_transaction_callback(osip_, t, cbKill);
  for (int t = 0; t < OSIP_TRANSPORT_ERROR_CALLBACK_COUNT; ++t)
    osip_set_transport_error_callback(osip_, t, cbTransportError);
  running_ = true;
  {
    platform::Lock q(qmu_);
    interrupted_ = false;
    timerFd_ = transport_.timerFd();
    wakeFd_ = transport_.wakeFd();
    stackDue_ = handOverEnds_ = armedAt_ = Clock::time_point::max();
    stackQuiet_ = stackToldQuiet_ = false;
  }
  // The resolver's thread only writes the wake-up descriptor, made above and closed after the resolver stops.
  resolver_.start([this]() TS_NO_ANALYSIS { transport_.wake(); });
  thread_ = std::thread([this] { run(); });
  threadId_ = thread_.get_id();
  return 0;
}

void Core::quit() {
  platform::Lock life(lifetime_);  // a second quit() waits for the first, and returns once the stack is down
  {
    platform::Lock g(mu);
    if (!osip_) return;
    running_ = false;
    wake();
  }
  // Joined outside mu, which the stack thread takes once more to see that it should stop.
  if (thread_.joinable()) thread_.join();
  resolver_.stop();  // before the wake-up descriptor it calls goes
  platform::Lock g(mu);
  {
    platform::Lock q(qmu_);  // users no longer touch the timer and the wake-up, which go with the transport
    timerFd_ = wakeFd_ = -1;
    stackQuiet_ = false;
  }
  awaiting_.clear();
  osip_list_t* lists[] = {&osip_->osip_ict_transactions, &osip_->osip_ist_transactions,
                          &osip_->osip_nict_transactions, &osip_->osip_nist_transactions};
  for (osip_list_t* l : lists) {
    while (osip_list_size(l) > 0) {
      auto* tr = static_cast<osip_transaction_t*>(osip_list_get(l, 0));
      osip_transaction_free(tr);
    }
  }
  absorbers_ = std::make_unique<Absorbers>();
  for (auto* tr : dead_) osip_transaction_free2(tr);
  dead_.clear();
  threadId_ = {};
  eventsPending_ = false;
  // pending 2xx retransmissions live in the dialogs; libosip2's own list is unused
  txs_.clear();
  byKey_.clear();
  queued_.clear();
  calls_->clear();
  dialogs_.clear();
  dialogsByCallId_.clear();
  registrations_->clear();
  subscriptions_->clear();
  messages_->clear();
  creds_.clear();
  serverRealms_.clear();
  proxyChallenge_.reset();
  {
    platform::Lock gi(g_osipInitMutex);
    osip_release(osip_);
  }
  osip_ = nullptr;
  transport_.close();
  nextDid_ = 0;
  platform::Lock q(qmu_);
  queue_.clear();
}

Core::~Core() {
  quit();
  if (userEp_ >= 0) ::close(userEp_);
  if (userWake_ >= 0) ::close(userWake_);
}

int Core::listen(int proto, const char* addr, int port, int family, int secure) {
  platform::Lock g(mu);
  if (!osip_) return OSIP_API_NOT_INITIALIZED;
  if (family != AF_INET || secure != 0) return OSIP_BADPARAMETER;
  int r = transport_.open(proto, addr, port);
  if (r == 0) wake();
  return r;
}

void Core::setUserAgent(const char* t) {
  platform::Lock g(mu);
  userAgent_ = t ? t : "";
}

// ---------------------------------------------------------------- stack thread

// The earliest of our own timers: 2xx retransmissions, refreshes and expiries.
Clock::time_point Core::ownTimersDue() const {
  auto due = Clock::time_point::max();
  due = std::min(due, calls_->due());
  due = std::min(due, registrations_->due());
  due = std::min(due, subscriptions_->due());
  return due;
}

// The stack thread sleeps until the next deadline, with no wake-up of its own in between: our timers, the
// earliest timer of libosip2's live transactions, the end of a finished transaction and the idle check of
// accepted connections. Clock::duration::max() when nothing is due. libosip2's timers run at a bounded rate
// (nextOsipTimers_), so a deadline before that is taken with the next step.
Clock::duration Core::nextWake() {
  if (!queued_.empty()) return Clock::duration::zero();
  auto now = Clock::now();
  auto due = ownTimersDue();
  if (!txs_.empty()) {
    timeval left{};
    osip_timers_gettimeout(osip_, &left);
    auto osipDue = now + std::chrono::seconds(left.tv_sec) + std::chrono::microseconds(left.tv_usec);
    due = std::min(due, std::max(osipDue, nextOsipTimers_));
  }
  if (!absorbers_->expiry.empty())
    due = std::min(due, std::max(absorbers_->expiry.begin()->first, nextOsipTimers_));
  if (transport_.reliable()) due = std::min(due, transport_.idleCheckDue(opt_.tcpIdleMs));
  if (due == Clock::time_point::max()) return Clock::duration::max();
  return std::max(due - now, Clock::duration::zero());
}

void Core::run() {
  pthread_setname_np(pthread_self(), "sip stack");
  epoll_event ready[32];
  int n = 0;
  for (;;) {
    bool notify = false;
    int ep = -1;
    int ms = -1;
    {
      platform::Lock g(mu);
      if (!running_) break;
      pass(ready, n);
      Clock::duration wait = nextWake();
      auto now = Clock::now();
      bool forever = wait >= std::chrono::hours(24);
      notify = std::exchange(eventsPending_, false);
      platform::Lock q(qmu_);
      stackDue_ = forever ? Clock::time_point::max() : now + wait;
      // The deadline goes to the epoll set's timer: work outside this thread that brings it forward moves the
      // timer instead of waking the thread. Without the timer, the thread sleeps with a time-out and watches the
      // sockets throughout.
      // A hand-over is over once its time has passed, or a user is back (who starts another when it leaves).
      if (activeUsers_ > 0 || now >= handOverEnds_) handOverEnds_ = Clock::time_point::max();
      stackQuiet_ = timerFd_ >= 0 && (activeUsers_ > 0 || handOverEnds_ != Clock::time_point::max());
      stackToldQuiet_ = false;
      if (timerFd_ >= 0) {
        armedAt_ = {};  // set it even when unchanged: it may have fired
        armStackTimer();
      } else if (!forever) {
        // Rounded up: a wake-up a little before the deadline would find nothing due and sleep again.
        ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
      }
      ep = stackQuiet_ ? transport_.quietEpoll() : transport_.stackEpoll();
    }
    if (notify) tellWaiters();
    n = std::max(0, epoll_wait(ep, ready, 32, ms));
  }
}

// One round of work, by the stack thread or by a user waiting for events: what the descriptors in `ready`
// signalled, the queued transaction events, and the timers that are due.
void Core::pass(const epoll_event* ready, int count) {
  std::vector<Received> in;
  if (count > 0) transport_.handle(ready, count, in);
  try {
    for (auto& r : in) serve(r);
    if (transport_.reliable()) transport_.closeIdle(opt_.tcpIdleMs);
    sendResolved();
    executeQueued();
    runTimers();
    executeQueued();
    executeTimers();
    executeQueued();
  } catch (const std::exception& e) {
    log(LogLevel::Error, std::string("stack: ") + e.what());
  } catch (...) {
    log(LogLevel::Error, "stack: unknown exception");
  }
}

// After work outside the stack thread: when the stack thread would otherwise sleep past a timer that may now be due
// sooner, its wake-up is brought forward; it is not woken for that.
void Core::wakeIfTimersMoved() {
  auto firstTimer = Clock::now() + std::chrono::milliseconds(transport_.reliable() ? 64 * opt_.t1Ms : opt_.t1Ms);
  auto earliest = std::min(firstTimer, ownTimersDue());
  {
    platform::Lock q(qmu_);
    if (earliest >= stackDue_) return;
    stackDue_ = earliest;
    // The sleeping stack thread's timer moves forward; without the timer it is woken to look again.
    if (timerFd_ >= 0) return armStackTimer();
  }
  wake();
}

// An operation queued a message. On the stack thread the running pass sends it; any other caller sends it itself
// once the operation is over (flushOperation), rather than handing it to the stack thread.
void Core::kick() {
  if (!inPass()) sendPending_ = true;
}

// After an operation, outside every handler.
void Core::flushOperation() {
  platform::Lock g(mu);
  if (!sendPending_) return;
  sendPending_ = false;
  if (!running_) return;
  executeQueued();
  wakeIfTimersMoved();
}

// Runs the events queued on the transactions that got one since the last pass, in the order they got them. The
// events for the users that result are held until the end, when the transactions that ended hand them their messages.
void Core::executeQueued() {
  const bool outer = !holding_;  // a handler's log callback may run an operation, which executes too
  holding_ = true;
  try {
    runQueued();
  } catch (...) {
    if (outer) publishHeld();
    throw;
  }
  if (outer) publishHeld();
}

void Core::runQueued() {
  for (size_t i = 0; i < queued_.size(); ++i) {  // handlers may queue more
    TxInfo* info = tx(queued_[i]);
    if (!info || !info->tr) continue;  // already ended
    osip_transaction_t* tr = info->tr;
    while (auto* ev = static_cast<osip_event_t*>(osip_fifo_tryget(tr->transactionff))) {
      copyLentAnswers(tr);
      osip_transaction_t* outer = std::exchange(executing_, tr);
      osip_transaction_execute(tr, ev);
      executing_ = outer;
      if (!tx(queued_[i])) break;
    }
    if (TxInfo* still = tx(queued_[i])) park(tr, *still);
  }
  queued_.clear();
  newRequests_ = 0;
}

// libosip2's timers walk every live transaction, so they run at a bounded rate rather than at every wake-up.
void Core::executeTimers() {
  auto now = Clock::now();
  if (now < nextOsipTimers_) return;
  nextOsipTimers_ = now + timerStep();
  forgetAbsorbers(now);
  osip_timers_ict_execute(osip_);
  osip_timers_ist_execute(osip_);
  osip_timers_nict_execute(osip_);
  osip_timers_nist_execute(osip_);
  osip_ist_execute(osip_);
  osip_nist_execute(osip_);
  osip_ict_execute(osip_);
  osip_nict_execute(osip_);
  for (auto* tr : dead_) osip_transaction_free2(tr);
  dead_.clear();
}

// A transaction that has sent or received its final answer and only absorbs repeats until one last timer (D, I, J
// or K, up to 64*T1 on UDP) ends now: on an unreliable transport thousands of them would wait at a high call rate,
// each with its requests and answers, and libosip2 would walk them on every timer pass. Only its key and what a repeat
// gets back stay until the timer would have fired.
void Core::park(osip_transaction_t* tr, TxInfo& info) {
  int ms = 0, killType = 0;
  Absorber a(&absorbers_->memory);
  if (tr->ctx_type == ICT && tr->state == ICT_COMPLETED) {
    ms = tr->ict_context->timer_d_length;
    killType = OSIP_ICT_KILL_TRANSACTION;
    a.failuresOnly = true;
    if (tr->ack && tr->ict_context->destination) {
      a.reply = !info.lastSent.empty() ? std::move(info.lastSent) : toText(tr->ack);  // the ACK went out last
      a.host = tr->ict_context->destination;
      a.port = tr->ict_context->port;
    }
  } else if (tr->ctx_type == IST && tr->state == IST_CONFIRMED) {
    ms = tr->ist_context->timer_i_length;
    killType = OSIP_IST_KILL_TRANSACTION;
  } else if (tr->ctx_type == NICT && tr->state == NICT_COMPLETED) {
    ms = tr->nict_context->timer_k_length;
    killType = OSIP_NICT_KILL_TRANSACTION;
  } else if (tr->ctx_type == NIST && tr->state == NIST_COMPLETED) {
    ms = tr->nist_context->timer_j_length;
    killType = OSIP_NIST_KILL_TRANSACTION;
    if (tr->last_response) {
      char* addr = nullptr;
      osip_response_get_destination(tr->last_response, &addr, &a.port);
      if (addr) {
        a.host = addr;
        osip_free(addr);
        a.reply = !info.lastSent.empty() ? std::move(info.lastSent) : toText(tr->last_response);  // the final answer
        a.connFd = transport_.reliable() ? tr->in_socket : -1;
      }
    }
  }
  if (ms <= 0) {  // reliable transport: its last timer is zero, nothing to absorb, and it ends now
    if (killType != 0) onKill(killType, tr);
    return;
  }
  if (info.key.empty()) return;  // only found by walking the lists: it waits out its timer in them
  a.until = Clock::now() + std::chrono::milliseconds(ms);
  absorbers_->expiry.emplace(a.until, info.key);
  absorbers_->byKey.insert_or_assign(std::pmr::string(info.key, &absorbers_->memory), std::move(a));
  absorberPeak_ = std::max(absorberPeak_, absorbers_->byKey.size());
  onKill(killType, tr);
}

void Core::forgetAbsorbers(Clock::time_point now) {
  Absorbers& t = *absorbers_;
  while (!t.expiry.empty() && t.expiry.begin()->first <= now) {
    auto it = t.byKey.find(std::string_view(t.expiry.begin()->second));
    if (it != t.byKey.end() && it->second.until <= now) t.byKey.erase(it);
    t.expiry.erase(t.expiry.begin());
  }
  if (t.byKey.empty() && absorberPeak_ >= 128) {
    absorbers_ = std::make_unique<Absorbers>();  // their memory, the table's buckets too
    absorberPeak_ = 0;
    malloc_trim(0);
  }
}

// A repeat of a message that ended a finished transaction: answered as the transaction would have, and dropped.
bool Core::absorbed(osip_message_t* msg, const std::string& key) {
  auto it = absorbers_->byKey.find(std::string_view(key));
  if (it == absorbers_->byKey.end() || Clock::now() >= it->second.until) return false;
  const Absorber& a = it->second;
  if (MSG_IS_RESPONSE(msg) && a.failuresOnly && msg->status_code < 300) return false;
  bool answer = MSG_IS_RESPONSE(msg) ? msg->status_code >= 200 : !MSG_IS_ACK(msg);
  if (answer && !a.reply.empty()) sendText(std::string(a.reply), std::string(a.host), a.port, a.connFd, 0);
  return true;
}

Clock::duration Core::timerStep() const {
  return std::chrono::milliseconds(std::clamp(opt_.t1Ms / 4, 1, 10));
}

void Core::queue(osip_transaction_t* tr, osip_event_t* ev) {
  osip_transaction_add_event(tr, ev);
  queued_.push_back(tr->transactionid);
}

void Core::serve(const Received& in) {
  if (log_)
    log(LogLevel::Debug, "received from " + in.ip + ":" + std::to_string(in.port) + ":\n" +
                             std::string(in.data.data(), in.data.size()));
  osip_event_t* ev = nullptr;
  std::string why;
  CheckResult cr = parseChecked(in.data.data(), in.data.size(), &ev, &why);
  if (cr == CheckResult::Drop) {
    log(LogLevel::Info, "dropped a message from " + in.ip + ": " + why);
    if (ev) osip_event_free(ev);
    return;
  }
  osip_message_t* msg = ev->sip;
  if (MSG_IS_REQUEST(msg)) osip_message_fix_last_via_header(msg, in.ip.c_str(), in.port);
  if (cr == CheckResult::BadRequest || cr == CheckResult::BadVersion) {
    int status = cr == CheckResult::BadVersion ? 505 : 400;
    log(LogLevel::Info, "answered " + std::to_string(status) + " to a message from " + in.ip + ": " + why);
    sendStateless(msg, status, in);
    osip_event_free(ev);
    return;
  }
  if (!absorbers_->byKey.empty() && absorbed(msg, keyOf(msg))) {
    osip_event_free(ev);
    return;
  }
  if (osip_transaction_t* known = findTx(ev)) {  // a transaction takes it
    queue(known, ev);
    return;
  }
  if (MSG_IS_RESPONSE(msg)) {
    calls_->onStrayResponse(msg);
    osip_event_free(ev);
    return;
  }
  if (MSG_IS_ACK(msg)) {
    if (calls_->onStrayAck(msg)) ev->sip = nullptr;  // the event has it now
    osip_event_free(ev);
    return;
  }
  if (MSG_IS_INVITE(msg) && calls_->absorbRepeatedInvite(msg)) {
    osip_event_free(ev);
    return;
  }
  if (queuedEvents() + newRequests_ >= static_cast<size_t>(opt_.maxQueuedEvents)) {
    // nobody takes the events: a flood of requests must not grow the queue without end
    log(LogLevel::Warning, "event queue full: 503 to a request from " + in.ip);
    if (osip_message_t* resp = newResponse(msg, 503, nullptr)) {
      osip_message_set_header(resp, "Retry-After", "5");
      sendRaw(resp, in.ip, in.port, in.connFd);
      osip_message_free(resp);
    }
    osip_event_free(ev);
    return;
  }
  osip_transaction_t* tr = createServerTx(ev, in.connFd);
  if (!tr) {
    osip_event_free(ev);
    return;
  }
  ++newRequests_;  // its event comes when the transaction runs
  queue(tr, ev);
}

osip_transaction_t* Core::createServerTx(osip_event_t* ev, int inSocket) {
  osip_transaction_t* tr = osip_create_transaction(osip_, ev);
  if (!tr) return nullptr;
  if (inSocket >= 0) osip_transaction_set_in_socket(tr, inSocket);
  setTimers(tr);
  TxInfo info;
  info.tr = tr;
  bindTx(tr->transactionid, info);
  return tr;
}

// Scales libosip2's timers to our T1/T2/T4; reliable transports keep their zero values.
void Core::setTimers(osip_transaction_t* tr) {
  const int t1 = opt_.t1Ms, t4 = opt_.t4Ms;
  if (tr->ict_context) {
    auto* c = tr->ict_context;
    if (c->timer_a_length > 0) c->timer_a_length = t1;
    c->timer_b_length = 64 * t1;
    if (c->timer_d_length > 0) c->timer_d_length = 64 * t1;
  }
  if (tr->nict_context) {
    auto* c = tr->nict_context;
    if (c->timer_e_length > 0) c->timer_e_length = t1;
    c->timer_f_length = 64 * t1;
    if (c->timer_k_length > 0) c->timer_k_length = t4;
  }
  if (tr->ist_context) {
    auto* c = tr->ist_context;
    if (c->timer_g_length > 0) c->timer_g_length = t1;
    c->timer_h_length = 64 * t1;
    if (c->timer_i_length > 0) c->timer_i_length = t4;
  }
  if (tr->nist_context) {
    auto* c = tr->nist_context;
    if (c->timer_j_length > 0) c->timer_j_length = 64 * t1;
  }
}

namespace {

// The key of a transaction (RFC 3261 17.1.3, 17.2.3): the top Via branch and the method, ACK counting as INVITE.
std::string txKey(bool server, osip_via_t* via, const char* method) {
  osip_generic_param_t* b = nullptr;
  if (!via || !method || osip_via_param_get_byname(via, const_cast<char*>("branch"), &b) != 0 || !b || !b->gvalue ||
      strncmp(b->gvalue, "z9hG4bK", 7) != 0)
    return {};
  std::string m = strcmp(method, "ACK") == 0 ? "INVITE" : method;
  return std::string(server ? "s " : "c ") + b->gvalue + " " + m;
}

}  // namespace

std::string Core::keyOf(osip_message_t* msg) {
  bool response = MSG_IS_RESPONSE(msg);
  return txKey(!response, static_cast<osip_via_t*>(osip_list_get(&msg->vias, 0)),
               response ? msg->cseq->method : msg->sip_method);
}

osip_transaction_t* Core::findTx(osip_event_t* ev) {
  osip_message_t* msg = ev->sip;
  bool response = MSG_IS_RESPONSE(msg);
  std::string key = keyOf(msg);
  if (!key.empty()) {  // RFC 3261 branches: looked up by key
    auto it = byKey_.find(key);
    if (it == byKey_.end()) return nullptr;
    TxInfo* info = tx(it->second);
    return info ? info->tr : nullptr;
  }
  osip_list_t* list = response ? (strcmp(msg->cseq->method, "INVITE") == 0 ? &osip_->osip_ict_transactions
                                                                          : &osip_->osip_nict_transactions)
                               : (MSG_IS_INVITE(msg) || MSG_IS_ACK(msg) ? &osip_->osip_ist_transactions
                                                                        : &osip_->osip_nist_transactions);
  return osip_transaction_find(list, ev);
}

TxInfo* Core::tx(int tid) {
  auto it = txs_.find(tid);
  return it == txs_.end() ? nullptr : &it->second;
}

void Core::bindTx(int tid, const TxInfo& info) {
  TxInfo& slot = txs_[tid];
  slot = info;
  osip_transaction_t* tr = info.tr;
  if (tr && slot.key.empty() && tr->cseq) {
    bool server = tr->ctx_type == IST || tr->ctx_type == NIST;
    slot.key = txKey(server, tr->topvia, tr->cseq->method);
    if (!slot.key.empty()) byKey_[slot.key] = tid;
  }
}

bool Core::nextHop(osip_message_t* req, std::string* host, int* port) {
  osip_uri_t* target = req->req_uri;
  osip_route_t* route = static_cast<osip_route_t*>(osip_list_get(&req->routes, 0));
  if (route && route->url) {
    osip_uri_param_t* lr = nullptr;
    osip_uri_uparam_get_byname(route->url, const_cast<char*>("lr"), &lr);
    if (lr) target = route->url;
  }
  if (!target || !target->host) return false;
  *host = target->host;
  *port = target->port ? atoi(target->port) : 0;
  if (*port < 0 || *port > 65535) return false;
  return true;
}

int Core::startClientTx(osip_message_t* req, TxInfo info) {
  if (!transport_.listening()) {
    osip_message_free(req);
    return OSIP_WRONG_STATE;
  }
  std::string host;
  int port = 0;
  if (!nextHop(req, &host, &port)) {
    osip_message_free(req);
    return OSIP_BADPARAMETER;
  }
  osip_transaction_t* tr = nullptr;
  osip_fsm_type_t kind = MSG_IS_INVITE(req) ? ICT : NICT;
  if (osip_transaction_init(&tr, kind, osip_, req) != 0 || !tr) {
    osip_message_free(req);
    return OSIP_UNDEFINED_ERROR;
  }
  if (kind == ICT)
    osip_ict_set_destination(tr->ict_context, osip_strdup(host.c_str()), port);
  else
    osip_nict_set_destination(tr->nict_context, osip_strdup(host.c_str()), port);
  setTimers(tr);
  info.tr = tr;
  bindTx(tr->transactionid, info);
  int tid = tr->transactionid;
  queue(tr, osip_new_outgoing_sipmessage(req));
  kick();
  return tid;
}

void Core::answer(osip_transaction_t* tr, osip_message_t* resp) {
  if (TxInfo* info = tx(tr->transactionid); info && resp->status_code >= 200) info->finalSent = true;
  queue(tr, osip_new_outgoing_sipmessage(resp));
  kick();
}

void Core::answerStatus(osip_transaction_t* tr, int status, const char* toTag) {
  osip_message_t* resp = newResponse(tr->orig_request, status, toTag);
  if (resp) answer(tr, resp);
}

void Core::sendStateless(osip_message_t* request, int status, const Received& in) {
  osip_message_t* resp = newResponse(request, status, nullptr);
  if (!resp) return;
  std::string host = in.ip;
  int port = in.port;
  sendRaw(resp, host, port, in.connFd);
  osip_message_free(resp);
}

int Core::sendRaw(osip_message_t* msg, const std::string& host, int port, int connFd, int tid) {
  std::string text = toText(msg);
  if (text.empty()) return OSIP_UNDEFINED_ERROR;
  int r = sendText(text, host, port, connFd, tid);
  TxInfo* info = tid != 0 ? tx(tid) : nullptr;
  if (!info) return r;
  // A 2xx to INVITE that a dialog retransmits until its ACK comes: the dialog keeps the text.
  if (Dialog* d = info->did && MSG_IS_RESPONSE(msg) && MSG_IS_STATUS_2XX(msg) && MSG_IS_RESPONSE_FOR(msg, "INVITE")
                      ? dialog(info->did)
                      : nullptr;
      d && d->pending2xx && d->pending2xxText.empty() && msg->cseq && msg->cseq->number &&
      d->pending2xxCseq == osip_atoi(msg->cseq->number)) {
    d->pending2xxText = text;
    d->pending2xxHost = host;
    d->pending2xxPort = port;
  }
  info->lastSent = std::move(text);
  return r;
}

int Core::sendText(const std::string& text, const std::string& host, int port, int connFd, int tid) {
  std::string ip;
  int p = 0;
  bool tcp = transport_.reliable(), srv = !opt_.disableSrv;
  Resolver::Answer a = resolver_.lookup(host, port, tcp, srv, &ip, &p);
  if (a == Resolver::Answer::Failed) return OSIP_UNKNOWN_HOST;
  if (a == Resolver::Answer::Pending) {
    // Waits for its address; a retransmission of the same transaction replaces what waits rather than adding to it.
    AwaitingAddress& w = awaiting_[Resolver::keyOf(host, port, tcp, srv)];
    w.host = host;
    w.port = port;
    for (auto& item : w.items)
      if (tid != 0 && item.tid == tid) {
        item.text = text;
        return 0;
      }
    constexpr size_t kMaxWaiting = 64;
    if (w.items.size() >= kMaxWaiting) return OSIP_UNDEFINED_ERROR;
    w.items.push_back({text, tid, connFd});
    return 0;
  }
  if (log_) log(LogLevel::Debug, "sent to " + ip + ":" + std::to_string(p) + ":\n" + text);
  return transport_.send(text, ip, p, connFd) == 0 ? 0 : OSIP_UNDEFINED_ERROR;
}

void Core::sendResolved() {
  bool tcp = transport_.reliable(), srv = !opt_.disableSrv;
  for (const std::string& key : resolver_.takeFinished()) {
    auto it = awaiting_.find(key);
    if (it == awaiting_.end()) continue;
    std::string ip;
    int p = 0;
    Resolver::Answer a = resolver_.lookup(it->second.host, it->second.port, tcp, srv, &ip, &p);
    if (a == Resolver::Answer::Pending) continue;  // expired meanwhile and asked again
    AwaitingAddress w = std::move(it->second);
    awaiting_.erase(it);
    for (auto& item : w.items) {
      if (a == Resolver::Answer::Ready) {
        if (log_) log(LogLevel::Debug, "sent to " + ip + ":" + std::to_string(p) + ":\n" + item.text);
        if (transport_.send(item.text, ip, p, item.connFd) == 0 || item.tid == 0) continue;
      } else {
        log(LogLevel::Info, "no address for " + w.host);
      }
      if (item.tid != 0) failTx(item.tid, a == Resolver::Answer::Ready ? OSIP_UNDEFINED_ERROR : OSIP_UNKNOWN_HOST);
    }
  }
  for (auto* tr : dead_) osip_transaction_free2(tr);
  dead_.clear();
}

// libosip2 ends a transaction whose send fails at once; a send that failed later, after its look-up, ends it here
// the same way: the transport error, then the end of the transaction.
void Core::failTx(int tid, int error) {
  TxInfo* info = tx(tid);
  if (!info || !info->tr) return;
  osip_transaction_t* tr = info->tr;
  int errType = 0, killType = 0;
  switch (tr->ctx_type) {
    case ICT:
      errType = OSIP_ICT_TRANSPORT_ERROR;
      killType = OSIP_ICT_KILL_TRANSACTION;
      break;
    case IST:
      errType = OSIP_IST_TRANSPORT_ERROR;
      killType = OSIP_IST_KILL_TRANSACTION;
      break;
    case NICT:
      errType = OSIP_NICT_TRANSPORT_ERROR;
      killType = OSIP_NICT_KILL_TRANSACTION;
      break;
    default:
      errType = OSIP_NIST_TRANSPORT_ERROR;
      killType = OSIP_NIST_KILL_TRANSACTION;
      break;
  }
  onTransportError(errType, tr, error);
  onKill(killType, tr);
}

int Core::onSend(osip_transaction_t* tr, osip_message_t* msg, char* host, int port, int) {
  if (MSG_IS_RESPONSE(msg)) {
    char* addr = nullptr;
    int p = 0;
    osip_response_get_destination(msg, &addr, &p);
    if (!addr) return -1;
    std::string a(addr);
    osip_free(addr);
    int conn = transport_.reliable() && tr ? tr->in_socket : -1;
    return sendRaw(msg, a, p, conn, tr ? tr->transactionid : 0) == 0 ? 0 : -1;
  }
  if (!host) return -1;
  // libosip2 builds the ACK of a failure answer without Max-Forwards, which every request carries
  if (MSG_IS_ACK(msg)) {
    osip_header_t* mf = nullptr;
    if (osip_message_get_max_forwards(msg, 0, &mf) < 0) osip_message_set_max_forwards(msg, "70");
  }
  return sendRaw(msg, host, port, -1, tr ? tr->transactionid : 0) == 0 ? 0 : -1;
}

// ---------------------------------------------------------------- libosip2 callbacks

void Core::onMessage(int type, osip_transaction_t* tr, osip_message_t* msg) {
  try {
    switch (type) {
      case OSIP_IST_INVITE_RECEIVED:
      case OSIP_NIST_REGISTER_RECEIVED:
      case OSIP_NIST_BYE_RECEIVED:
      case OSIP_NIST_OPTIONS_RECEIVED:
      case OSIP_NIST_INFO_RECEIVED:
      case OSIP_NIST_CANCEL_RECEIVED:
      case OSIP_NIST_NOTIFY_RECEIVED:
      case OSIP_NIST_SUBSCRIBE_RECEIVED:
      case OSIP_NIST_UNKNOWN_REQUEST_RECEIVED:
        onRequest(tr, msg);
        break;
      case OSIP_ICT_STATUS_1XX_RECEIVED:
      case OSIP_ICT_STATUS_2XX_RECEIVED:
      case OSIP_ICT_STATUS_3XX_RECEIVED:
      case OSIP_ICT_STATUS_4XX_RECEIVED:
      case OSIP_ICT_STATUS_5XX_RECEIVED:
      case OSIP_ICT_STATUS_6XX_RECEIVED:
      case OSIP_NICT_STATUS_1XX_RECEIVED:
      case OSIP_NICT_STATUS_2XX_RECEIVED:
      case OSIP_NICT_STATUS_3XX_RECEIVED:
      case OSIP_NICT_STATUS_4XX_RECEIVED:
      case OSIP_NICT_STATUS_5XX_RECEIVED:
      case OSIP_NICT_STATUS_6XX_RECEIVED:
        onResponse(tr, msg);
        break;
      case OSIP_ICT_STATUS_2XX_RECEIVED_AGAIN:
        calls_->onStrayResponse(msg);
        break;
      default:
        break;
    }
  } catch (const std::exception& e) {
    log(LogLevel::Error, std::string("handler: ") + e.what());
  }
}

void Core::onTransportError(int type, osip_transaction_t* tr, int error) {
  log(LogLevel::Warning, "transport error " + std::to_string(error) + " on transaction " +
                             std::to_string(tr->transactionid) + " (kind " + std::to_string(type) + ")");
  TxInfo* info = tx(tr->transactionid);
  if (!info || info->finalReceived) return;
  if (type != OSIP_ICT_TRANSPORT_ERROR && type != OSIP_NICT_TRANSPORT_ERROR) return;
  info->finalReceived = true;
  const int tid = tr->transactionid;
  switch (info->kind) {
    case TxKind::OutInvite: {
      auto ev = makeEvent(CALL_TIMEOUT, tid, tr->orig_request, nullptr);
      ev->cid = info->id;
      ev->did = info->did;
      pushEvent(std::move(ev));
      if (Call* c = calls_->call(info->id); c && info->did == 0) calls_->endCall(*c);
      break;
    }
    case TxKind::OutRegister: {
      auto ev = makeEvent(REGISTRATION_FAILURE, tid, tr->orig_request, nullptr);
      ev->rid = info->id;
      pushEvent(std::move(ev));
      break;
    }
    case TxKind::OutMessage:
      messages_->onTransportError(tid, tr->orig_request);
      break;
    case TxKind::OutSubscribe:
      subscriptions_->onNoAnswer(*info, tid, tr->orig_request, true);
      break;
    default:
      break;
  }
}

void Core::onKill(int, osip_transaction_t* tr) {
  int tid = tr->transactionid;
  osip_remove_transaction(osip_, tr);
  dead_.push_back(tr);
  auto it = txs_.find(tid);
  if (it == txs_.end()) return;
  TxInfo info = it->second;
  if (!info.key.empty()) {
    auto k = byKey_.find(info.key);
    if (k != byKey_.end() && k->second == tid) byKey_.erase(k);
  }
  txs_.erase(it);
  if (info.kind == TxKind::OutInvite && info.did)
    if (Dialog* d = dialog(info.did); d && d->ownInviteTid == tid) d->ownInviteTid = 0;
  try {
    switch (info.kind) {
      case TxKind::OutInvite:
        if (!info.finalReceived) {
          auto ev = makeEvent(CALL_NOANSWER, tid, tr->orig_request, nullptr);
          ev->cid = info.id;
          ev->did = info.did;
          pushEvent(std::move(ev));
          if (Call* c = calls_->call(info.id); c && info.did == 0) calls_->endCall(*c);
        }
        break;
      case TxKind::OutRegister:
        if (!info.finalReceived) registrations_->onNoAnswer(info.id, tid, tr->orig_request);
        break;
      case TxKind::OutMessage:
        messages_->onEnded(tid, info.finalReceived, tr->orig_request);
        break;
      case TxKind::OutSubscribe:
        if (!info.finalReceived) subscriptions_->onNoAnswer(info, tid, tr->orig_request, false);
        break;
      case TxKind::OutNotify:
        subscriptions_->onNotifyEnded(info.id);
        break;
      default:
        break;
    }
    if (info.kind == TxKind::OutInvite || info.kind == TxKind::OutCallReq || info.kind == TxKind::OutCancel ||
        info.kind == TxKind::InInvite || info.kind == TxKind::InCallReq) {
      if (Call* c = calls_->call(info.id)) {
        c->liveTx.erase(tid);
        calls_->maybeRelease(c->cid);
      }
    }
  } catch (const std::exception& e) {
    log(LogLevel::Error, std::string("kill handler: ") + e.what());
  }
}

// ---------------------------------------------------------------- own timers

void Core::runTimers() {
  auto now = Clock::now();
  calls_->runDue(now);
  registrations_->refreshDue(now);
  subscriptions_->runDue(now);
}

// ---------------------------------------------------------------- registrations (their owner does the work)

int Core::regBuildInitial(const char* from, const char* registrar, const char* contact, int expires,
                          osip_message_t** out) {
  platform::Lock g(mu);
  return registrations_->buildInitial(from, registrar, contact, expires, out);
}

int Core::regBuild(int rid, int expires, osip_message_t** out) {
  platform::Lock g(mu);
  return registrations_->build(rid, expires, out);
}

int Core::regSend(int rid, osip_message_t* msg) {
  platform::Lock g(mu);
  return registrations_->send(rid, msg);
}

int Core::regRemove(int rid) {
  platform::Lock g(mu);
  return registrations_->remove(rid);
}

// ---------------------------------------------------------------- requests outside dialogs (their owner does the work)

int Core::msgBuildRequest(osip_message_t** out, const char* method, const char* to, const char* from,
                          const char* route) {
  platform::Lock g(mu);
  return messages_->buildRequest(out, method, to, from, route);
}

int Core::msgSendRequest(osip_message_t* msg) {
  platform::Lock g(mu);
  return messages_->sendRequest(msg);
}

int Core::msgBuildAnswer(int tid, int status, osip_message_t** out) {
  platform::Lock g(mu);
  return messages_->buildAnswer(tid, status, out);
}

int Core::msgSendAnswer(int tid, int status, osip_message_t* msg) {
  platform::Lock g(mu);
  return messages_->sendAnswer(tid, status, msg);
}

// ---------------------------------------------------------------- subscriptions (their owner does the work)

int Core::subBuildInitial(osip_message_t** out, const char* to, const char* from, const char* route,
                          const char* event, int expires) {
  platform::Lock g(mu);
  return subscriptions_->subBuildInitial(out, to, from, route, event, expires);
}

int Core::subSendInitial(osip_message_t* msg) {
  platform::Lock g(mu);
  return subscriptions_->subSendInitial(msg);
}

int Core::subBuildRefresh(int did, osip_message_t** out) {
  platform::Lock g(mu);
  return subscriptions_->subBuildRefresh(did, out);
}

int Core::subSendRefresh(int did, osip_message_t* msg) {
  platform::Lock g(mu);
  return subscriptions_->subSendRefresh(did, msg);
}

int Core::subRemove(int did) {
  platform::Lock g(mu);
  return subscriptions_->subRemove(did);
}

int Core::inSubBuildAnswer(int tid, int status, osip_message_t** out) {
  platform::Lock g(mu);
  return subscriptions_->inSubBuildAnswer(tid, status, out);
}

int Core::inSubSendAnswer(int tid, int status, osip_message_t* msg) {
  platform::Lock g(mu);
  return subscriptions_->inSubSendAnswer(tid, status, msg);
}

int Core::inSubBuildNotify(int did, int state, int reason, osip_message_t** out) {
  platform::Lock g(mu);
  return subscriptions_->inSubBuildNotify(did, state, reason, out);
}

int Core::inSubSendRequest(int did, osip_message_t* msg) {
  platform::Lock g(mu);
  return subscriptions_->inSubSendRequest(did, msg);
}

// ---------------------------------------------------------------- calls (their owner does the work)

int Core::callBuildInitialInvite(osip_message_t** out, const char* to, const char* from, const char* route,
                                 const char* subject) {
  platform::Lock g(mu);
  return calls_->callBuildInitialInvite(out, to, from, route, subject);
}

int Core::callSendInitialInvite(osip_message_t* inv) {
  platform::Lock g(mu);
  return calls_->callSendInitialInvite(inv);
}

int Core::callBuildRequest(int did, const char* method, osip_message_t** out) {
  platform::Lock g(mu);
  return calls_->callBuildRequest(did, method, out);
}

int Core::callBuildRefer(int did, const char* referTo, osip_message_t** out) {
  platform::Lock g(mu);
  return calls_->callBuildRefer(did, referTo, out);
}

int Core::callBuildNotify(int did, int status, osip_message_t** out) {
  platform::Lock g(mu);
  return calls_->callBuildNotify(did, status, out);
}

int Core::callSendRequest(int did, osip_message_t* msg) {
  platform::Lock g(mu);
  return calls_->callSendRequest(did, msg);
}

int Core::callBuildAnswer(int tid, int status, osip_message_t** out) {
  platform::Lock g(mu);
  return calls_->callBuildAnswer(tid, status, out);
}

int Core::callSendAnswer(int tid, int status, osip_message_t* msg) {
  platform::Lock g(mu);
  return calls_->callSendAnswer(tid, status, msg);
}

int Core::callSendAck(int did, osip_message_t* ack) {
  platform::Lock g(mu);
  return calls_->callSendAck(did, ack);
}

int Core::callTerminate(int cid, int did) {
  platform::Lock g(mu);
  return calls_->callTerminate(cid, did);
}

sdp_message_t* Core::sdpOf(int did, bool local) {
  platform::Lock g(mu);
  return calls_->sdpOf(did, local);
}

}  // namespace sipua
