#pragma once
// The inside of Stack: the stack thread, the glue to libosip2's transaction layer, transport, timers, the dialog
// table and the event queue. Each usage (calls, registrations, subscriptions, requests outside dialogs) keeps its
// own state in its owner under sipstack/usage/ and works through the services here; the core dispatches to them.
//
// One recursive lock, mu, guards all of it: the operations take it, the stack thread and a user doing a pass hold it
// for the whole pass, and libosip2 calls back into the core only from inside it. The event queue and the users
// waiting for it have a lock of their own (qmu_), taken inside mu or alone, never the other way round.
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <osip2/osip.h>
#include <osip2/osip_dialog.h>
#include <sys/epoll.h>

#include "platform/ThreadSafety.h"
#include "sipstack/Digest.h"
#include "sipstack/core/Transaction.h"
#include "sipstack/net/MessageCheck.h"
#include "sipstack/core/OsipOwners.h"
#include "sipstack/Stack.h"
#include "sipstack/net/Resolver.h"
#include "sipstack/net/Transport.h"

namespace sipua {

class Calls;
class Messages;
class Registrations;
class Subscriptions;

struct Dialog {
  int did = 0;
  int cid = 0;  // call dialogs
  int sid = 0;  // own subscription dialogs
  int nid = 0;  // incoming subscription dialogs
  DialogPtr d;  // libosip2's dialog state, freed with the dialog
  std::string localSdp, remoteSdp;
  bool confirmed = false;
  // our 2xx to INVITE awaiting its ACK; retransmitted as it first went out (printed once), to where it went
  bool pending2xx = false;
  int pending2xxCseq = 0;
  std::string pending2xxText, pending2xxHost;
  int pending2xxPort = 0;
  void endPending2xx() {
    pending2xx = false;
    pending2xxText.clear();
  }
  Clock::time_point nextResend{}, giveUpAt{};
  int resendInterval = 0;
  // our last ACK, re-sent on a retransmitted 2xx
  MessagePtr ack;
  int ackCseq = 0;
  std::string ackHost;
  int answeredCseq = 0;                  // CSeq of the last 2xx we received (for our ACK)
  // re-INVITEs: ours waiting for its final answer, the peer's waiting for ours, and ours to send again after a 491
  int ownInviteTid = 0;
  int peerInviteTid = 0;
  MessagePtr glareRetry;
  Clock::time_point glareAt{};
  int glareRetries = 0;
  std::unique_ptr<Challenge> challenge;  // last challenge seen in this dialog
};

class Core {
 public:
  explicit Core(Options o);
  ~Core();

  // ---- lifetime and transport ----
  int init();
  void quit();
  int listen(int proto, const char* addr, int port, int family, int secure);
  int listeningPort();
  void setUserAgent(const char* t);
  void setLog(LogCallback cb);

  Event* waitEvent(int s, int ms);
  void interruptWaits();
  void flushOperation();  // sends what the operation just done queued

  // ---- operations (Stack forwards here) ----
  int addAuth(const char* user, const char* userid, const char* pass, const char* realm);
  int clearAuth();

  int regBuildInitial(const char* from, const char* registrar, const char* contact, int expires, osip_message_t** out);
  int regBuild(int rid, int expires, osip_message_t** out);
  int regSend(int rid, osip_message_t* msg);
  int regRemove(int rid);

  int callBuildInitialInvite(osip_message_t** out, const char* to, const char* from, const char* route,
                             const char* subject);
  int callSendInitialInvite(osip_message_t* inv);
  int callBuildRequest(int did, const char* method, osip_message_t** out);
  int callBuildRefer(int did, const char* referTo, osip_message_t** out);
  int callBuildNotify(int did, int status, osip_message_t** out);
  int callSendRequest(int did, osip_message_t* msg);
  int callBuildAnswer(int tid, int status, osip_message_t** out);
  int callSendAnswer(int tid, int status, osip_message_t* msg);
  int callSendAck(int did, osip_message_t* ack);
  int callTerminate(int cid, int did);
  sdp_message_t* sdpOf(int did, bool local);

  int subBuildInitial(osip_message_t** out, const char* to, const char* from, const char* route,
                      const char* event, int expires);
  int subSendInitial(osip_message_t* msg);
  int subBuildRefresh(int did, osip_message_t** out);
  int subSendRefresh(int did, osip_message_t* msg);
  int subRemove(int did);

  int inSubBuildAnswer(int tid, int status, osip_message_t** out);
  int inSubSendAnswer(int tid, int status, osip_message_t* msg);
  int inSubBuildNotify(int did, int state, int reason, osip_message_t** out);
  int inSubSendRequest(int did, osip_message_t* msg);

  int msgBuildRequest(osip_message_t** out, const char* method, const char* to, const char* from, const char* route);
  int msgSendRequest(osip_message_t* msg);
  int msgBuildAnswer(int tid, int status, osip_message_t** out);
  int msgSendAnswer(int tid, int status, osip_message_t* msg);

  // ---- called from libosip2's callbacks (stack thread or a user's pass, lock held) ----
  void onMessage(int type, osip_transaction_t* tr, osip_message_t* msg) TS_REQUIRES(mu);
  void onKill(int type, osip_transaction_t* tr) TS_REQUIRES(mu);
  void onTransportError(int type, osip_transaction_t* tr, int error) TS_REQUIRES(mu);
  int onSend(osip_transaction_t* tr, osip_message_t* msg, char* host, int port, int sock) TS_REQUIRES(mu);
  // libosip2 calls back only from inside the transaction steps the core runs under mu; its callbacks say so.
  void assertLocked() const TS_ASSERT_CAPABILITY(mu) { mu.assertHeld(); }

 private:
  friend class Stack;  // its lock() and unlock() group operations
  // the usages work through the transaction, building and event services below
  friend class Registrations;
  friend class Calls;
  friend class Messages;
  friend class Subscriptions;
  platform::RecursiveMutex mu;

  // stack thread
  void run();
  void pass(const epoll_event* ready, int count) TS_REQUIRES(mu);
  void wakeIfTimersMoved() TS_REQUIRES(mu);
  void serve(const Received& in) TS_REQUIRES(mu);
  void executeQueued() TS_REQUIRES(mu);
  void runQueued() TS_REQUIRES(mu);
  void executeTimers() TS_REQUIRES(mu);
  Clock::duration timerStep() const;
  void queue(osip_transaction_t* tr, osip_event_t* ev) TS_REQUIRES(mu);
  void kick() TS_REQUIRES(mu);
  bool onStackThread() const TS_REQUIRES(mu) { return std::this_thread::get_id() == threadId_; }
  bool inPass() const TS_REQUIRES(mu) { return onStackThread() || inUserPass_; }
  void park(osip_transaction_t* tr, TxInfo& info) TS_REQUIRES(mu);
  void forgetAbsorbers(Clock::time_point now) TS_REQUIRES(mu);
  bool absorbed(osip_message_t* msg, const std::string& key) TS_REQUIRES(mu);
  int sendText(const std::string& text, const std::string& host, int port, int connFd, int tid) TS_REQUIRES(mu);
  void runTimers() TS_REQUIRES(mu);
  Clock::time_point ownTimersDue() const TS_REQUIRES(mu);
  Clock::duration nextWake() TS_REQUIRES(mu);
  void wake() TS_REQUIRES(mu) { transport_.wake(); }
  void log(LogLevel level, const std::string& text) TS_REQUIRES(mu);

  // events and the users waiting for them
  // An event carries copies of `req` and `resp`, except while a transaction runs (executeQueued): its own request
  // and the answer it just received are then lent to the event, which takes them over once the transaction has
  // ended, or a copy of them while it lives on (publishHeld).
  std::unique_ptr<Event> makeEvent(EventType type, int tid, osip_message_t* req, osip_message_t* resp)
      TS_REQUIRES(mu);
  void pushEvent(std::unique_ptr<Event> ev) TS_REQUIRES(mu);
  // What an event was lent by the transaction that ran when it was made.
  struct Lent {
    const Event* ev = nullptr;
    osip_transaction_t* tr = nullptr;
    osip_message_t* request = nullptr;   // tr->orig_request, which lives as long as tr
    osip_message_t* response = nullptr;  // tr->last_response, which tr replaces with the next answer
  };
  static void takeOrCopy(Event& ev, Lent& lent, bool ended);
  // Before tr runs again: the events it lent its last answer get copies.
  void copyLentAnswers(osip_transaction_t* tr) TS_REQUIRES(mu);
  // At the end of executeQueued: the held events take or copy what they were lent, the ended transactions go, and
  // the events are queued for the users in the order they were made.
  void publishHeld() TS_REQUIRES(mu);
  size_t queuedEvents() {
    platform::Lock q(qmu_);
    return queue_.size();
  }
  void openUserWait();
  // A user comes into event_wait() / goes out of it: while users are in, or came out less than handOverMs ago, the
  // stack thread sleeps without watching the sockets.
  void userIn() TS_REQUIRES(qmu_);
  void userOut() TS_REQUIRES(qmu_);
  void armStackTimer() TS_REQUIRES(qmu_);
  void tellWaiters();
  void signalUsers() TS_REQUIRES(qmu_);
  void serveAsUser(epoll_event* ready, int count);
  // Sends at once when the address is known; else the printed message waits for its look-up (tid: the transaction
  // that ends when the look-up fails, 0 for none). 0, or OSIP_UNKNOWN_HOST when the name is known not to resolve.
  int sendRaw(osip_message_t* msg, const std::string& host, int port, int connFd, int tid = 0) TS_REQUIRES(mu);
  void sendResolved() TS_REQUIRES(mu);       // what waited for look-ups that have ended
  void failTx(int tid, int error) TS_REQUIRES(mu);  // ends a transaction as a transport error would
  bool nextHop(osip_message_t* req, std::string* host, int* port);

  // transactions
  int startClientTx(osip_message_t* req, TxInfo info) TS_REQUIRES(mu);  // returns tid, takes req
  // Enters a new context (call, subscription) into `table` under `id` and sends its first request, a copy of which
  // the context keeps for automatic retries; the context goes again when the request cannot go out. Returns the tid.
  template <class Context>
  int startChain(std::map<int, std::unique_ptr<Context>>& table, std::unique_ptr<Context> ctx, int id, TxKind kind,
                 osip_message_t* req) TS_REQUIRES(mu) {
    osip_message_t* copy = nullptr;
    osip_message_clone(req, &copy);
    ctx->chain.reset(copy);
    TxInfo info;
    info.kind = kind;
    info.id = id;
    table[id] = std::move(ctx);
    int tid = startClientTx(req, info);
    if (tid <= 0) table.erase(id);
    return tid;
  }
  // The server transaction an answer goes on (of kind `only` when given), with the answer built by `build` when the
  // user gave none. When it is unknown or already answered finally, the answer is freed and *err says why.
  using AnswerBuilder = int (Core::*)(int tid, int status, osip_message_t** out);
  TxInfo* answerTx(int tid, int status, osip_message_t*& msg, AnswerBuilder build, int* err,
                   std::optional<TxKind> only = std::nullopt) TS_REQUIRES(mu);
  osip_transaction_t* createServerTx(osip_event_t* ev, int inSocket) TS_REQUIRES(mu);
  void setTimers(osip_transaction_t* tr);
  void answer(osip_transaction_t* tr, osip_message_t* resp) TS_REQUIRES(mu);
  void answerStatus(osip_transaction_t* tr, int status, const char* toTag = nullptr) TS_REQUIRES(mu);
  void sendStateless(osip_message_t* request, int status, const Received& in) TS_REQUIRES(mu);
  TxInfo* tx(int tid) TS_REQUIRES(mu);
  osip_transaction_t* findTx(osip_event_t* ev) TS_REQUIRES(mu);
  static std::string keyOf(osip_message_t* msg);
  void bindTx(int tid, const TxInfo& info) TS_REQUIRES(mu);

  // building
  osip_message_t* newRequest(const char* method, const char* to, const char* from, const char* route,
                             std::string* err, int* code) TS_REQUIRES(mu);
  osip_message_t* newResponse(osip_message_t* req, int status, const char* toTag) TS_REQUIRES(mu);
  osip_message_t* dialogRequest(Dialog& dlg, const char* method) TS_REQUIRES(mu);
  void addVia(osip_message_t* msg, const std::string& localIp) TS_REQUIRES(mu);
  void addContact(osip_message_t* msg, const std::string& user, const std::string& localIp) TS_REQUIRES(mu);
  void addCommonHeaders(osip_message_t* msg) TS_REQUIRES(mu);
  std::string localIpToward(osip_message_t* req) TS_REQUIRES(mu);
  std::string localIpFor(const std::string& host, int port) TS_REQUIRES(mu);
  void renewBranch(osip_message_t* msg);
  std::string transportName() const TS_REQUIRES(mu);
  osip_message_t* nextInChain(RetryChain& chain) TS_REQUIRES(mu);
  bool applyChallenge(RetryChain& chain, osip_message_t* resp, std::unique_ptr<Challenge>& keep) TS_REQUIRES(mu);
  void noteServer(const char* uriText) TS_REQUIRES(mu);
  bool isServer(const std::string& host, int port) TS_REQUIRES(mu);
  bool applyRedirect(RetryChain& chain, osip_message_t* resp) TS_REQUIRES(mu);
  void addPreemptiveAuth(osip_message_t* msg, std::unique_ptr<Challenge>& keep) TS_REQUIRES(mu);
  // A new request through the proxy that challenged the last one started through it carries the answer to that
  // challenge at once (RFC 3261 22.3: the same protection space), so that it goes out once rather than twice; keep
  // gets the request's own copy of the challenge (for its later requests). Nothing for a request to anyone else.
  void addProxyAuthForNew(osip_message_t* msg, std::unique_ptr<Challenge>& keep) TS_REQUIRES(mu);

  // contexts
  Dialog* dialog(int did) TS_REQUIRES(mu);
  Dialog* newDialog(DialogPtr d) TS_REQUIRES(mu);
  Dialog* openUasDialog(osip_transaction_t* tr, osip_message_t* req, int status) TS_REQUIRES(mu);
  Dialog* findDialogFor(osip_message_t* msg, bool asUas) TS_REQUIRES(mu);
  // The dialogs of that Call-ID (its text as libosip2 writes it): a request finds its dialog among them, not among
  // every dialog.
  std::vector<Dialog*> dialogsWithCallId(const std::string& callId) TS_REQUIRES(mu);
  static std::string callIdText(const osip_message_t* msg);
  void dropDialog(int did) TS_REQUIRES(mu);

  // handlers
  void onRequest(osip_transaction_t* tr, osip_message_t* req) TS_REQUIRES(mu);
  void onResponse(osip_transaction_t* tr, osip_message_t* resp) TS_REQUIRES(mu);
  void refreshTarget(Dialog& d, osip_message_t* msg);

  Options opt_;  // set once, by the constructor
  LogCallback log_ TS_GUARDED_BY(mu);
  Transport transport_ TS_GUARDED_BY(mu);
  Resolver resolver_;  // has a lock of its own
  struct AwaitingAddress {  // messages printed and waiting for one name's look-up
    std::string host;
    int port = 0;
    struct Item {
      std::string text;
      int tid = 0;
      int connFd = -1;
    };
    std::vector<Item> items;
  };
  std::map<std::string, AwaitingAddress> awaiting_ TS_GUARDED_BY(mu);  // by Resolver::keyOf
  osip_t* osip_ TS_GUARDED_BY(mu) = nullptr;
  // init() and quit() one at a time, taken before mu: quit() joins the stack thread with it held, but not mu.
  platform::Mutex lifetime_;
  std::thread thread_ TS_GUARDED_BY(lifetime_);
  std::thread::id threadId_ TS_GUARDED_BY(mu);
  bool running_ TS_GUARDED_BY(mu) = false;
  bool eventsPending_ TS_GUARDED_BY(mu) = false;  // a pass queued events; waiters are told after it unlocks
  bool inUserPass_ TS_GUARDED_BY(mu) = false;     // a user waiting for events is doing a pass
  bool sendPending_ TS_GUARDED_BY(mu) = false;    // an operation outside the stack thread queued something to send
  // While executeQueued runs: the transaction being executed, events made but not pushed yet that were lent its
  // messages, and the events pushed meanwhile.
  osip_transaction_t* executing_ TS_GUARDED_BY(mu) = nullptr;
  bool holding_ TS_GUARDED_BY(mu) = false;
  std::vector<Lent> lent_ TS_GUARDED_BY(mu);
  std::vector<std::pair<std::unique_ptr<Event>, Lent>> held_ TS_GUARDED_BY(mu);
  std::string userAgent_ TS_GUARDED_BY(mu) = "Quillet SIP";

  platform::Mutex qmu_;
  std::deque<std::unique_ptr<Event>> queue_ TS_GUARDED_BY(qmu_);
  int pollingUsers_ TS_GUARDED_BY(qmu_) = 0;  // users in epoll_wait on userEp_
  int activeUsers_ TS_GUARDED_BY(qmu_) = 0;   // users in event_wait(), polling or serving
  // The stack thread's timer (a copy of the transport's while the stack runs, else -1) fires at the earlier of its
  // own next deadline and the end of the users' hand-over; armedAt_ is what it is set to.
  int timerFd_ TS_GUARDED_BY(qmu_) = -1;
  int wakeFd_ TS_GUARDED_BY(qmu_) = -1;          // the same for the stack thread's wake-up descriptor
  bool stackToldQuiet_ TS_GUARDED_BY(qmu_) = false;  // woken to leave the sockets, not yet asleep again
  Clock::time_point stackDue_ TS_GUARDED_BY(qmu_) = Clock::time_point::max();
  Clock::time_point handOverEnds_ TS_GUARDED_BY(qmu_) = Clock::time_point::max();
  Clock::time_point armedAt_ TS_GUARDED_BY(qmu_) = Clock::time_point::max();
  bool stackQuiet_ TS_GUARDED_BY(qmu_) = false;  // the stack thread sleeps without the sockets
  bool interrupted_ TS_GUARDED_BY(qmu_) = false;  // waits return at once until the next init()
  // Both made by the constructor and fixed from then on.
  int userEp_ = -1;       // what users waiting for events watch: the sockets, ahead of the stack thread, and userWake_
  int userWake_ = -1;

  int nextDid_ TS_GUARDED_BY(mu) = 0;
  std::vector<Credential> creds_ TS_GUARDED_BY(mu);
  std::set<std::string> servers_ TS_GUARDED_BY(mu);  // "host:port" of registrars and proxies we were given
  std::set<std::string> serverRealms_ TS_GUARDED_BY(mu);  // their realms, which credentials without realm answer
  // The last challenge of a proxy of ours to a request that started something through it, and that proxy.
  std::unique_ptr<Challenge> proxyChallenge_ TS_GUARDED_BY(mu);
  std::string proxyChallengeHop_ TS_GUARDED_BY(mu);
  std::map<int, TxInfo> txs_ TS_GUARDED_BY(mu);
  std::unordered_map<std::string, int> byKey_ TS_GUARDED_BY(mu);
  std::vector<osip_transaction_t*> dead_ TS_GUARDED_BY(mu);
  std::vector<int> queued_ TS_GUARDED_BY(mu);  // transactions with events to run, in order
  size_t newRequests_ TS_GUARDED_BY(mu) = 0;   // requests served since the queued events last ran
  // What is left of a finished transaction while it waits out its last timer (D, I, J, K): its key, and what a
  // repeat of the message that ended it gets (our last answer, or our ACK of a failure answer), already printed.
  struct Absorber {
    explicit Absorber(std::pmr::memory_resource* memory) : reply(memory), host(memory) {}
    std::pmr::string reply;
    std::pmr::string host;
    int port = 0;
    int connFd = -1;
    bool failuresOnly = false;  // an INVITE client transaction: a 2xx from another fork is not a repeat
    Clock::time_point until{};
  };
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };
  // They live in memory of their own: on UDP thousands wait at a high call rate, for up to 64*T1, and spread among
  // the short-lived blocks of every message they would make each large block libosip2 takes (a transaction, a
  // print buffer) a search through the heap's free lists and a fresh piece of memory from the system.
  struct Absorbers {
    std::pmr::unsynchronized_pool_resource memory;
    std::pmr::unordered_map<std::pmr::string, Absorber, KeyHash, std::equal_to<>> byKey{&memory};
    std::pmr::multimap<Clock::time_point, std::pmr::string> expiry{&memory};
  };
  std::unique_ptr<Absorbers> absorbers_ TS_GUARDED_BY(mu) = std::make_unique<Absorbers>();
  size_t absorberPeak_ TS_GUARDED_BY(mu) = 0;  // memory goes back to the system once a flood of them is over
  Clock::time_point nextOsipTimers_ TS_GUARDED_BY(mu){};
  // The usages, made by the constructor; each guards its state with mu too.
  std::unique_ptr<Calls> calls_;
  std::unique_ptr<Registrations> registrations_;
  std::unique_ptr<Messages> messages_;
  std::unique_ptr<Subscriptions> subscriptions_;
  std::map<int, std::unique_ptr<Dialog>> dialogs_ TS_GUARDED_BY(mu);
  std::unordered_multimap<std::string, int> dialogsByCallId_ TS_GUARDED_BY(mu);

  friend struct StackTesting;
};

std::string randomToken(int bytes = 8);

}  // namespace sipua
