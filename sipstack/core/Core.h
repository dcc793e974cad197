#pragma once
// The inside of Stack: the stack thread, the glue to libosip2's transaction layer, transport, timers, the dialog
// table and the event queue. Each usage (calls, registrations, subscriptions, requests outside dialogs) keeps its
// own state in its owner under sipstack/usage/ and works through the services here; the core dispatches to them.
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <osip2/osip.h>
#include <osip2/osip_dialog.h>
#include <sys/epoll.h>

#include "sipstack/Digest.h"
#include "sipstack/core/Transaction.h"
#include "sipstack/usage/Calls.h"
#include "sipstack/usage/Messages.h"
#include "sipstack/usage/Registrations.h"
#include "sipstack/usage/Subscriptions.h"
#include "sipstack/net/MessageCheck.h"
#include "sipstack/core/OsipOwners.h"
#include "sipstack/Stack.h"
#include "sipstack/net/Resolver.h"
#include "sipstack/net/Transport.h"

namespace sipua {

struct Dialog {
  int did = 0;
  int cid = 0;  // call dialogs
  int sid = 0;  // own subscription dialogs
  int nid = 0;  // incoming subscription dialogs
  DialogPtr d;  // libosip2's dialog state, freed with the dialog
  std::string localSdp, remoteSdp;
  bool confirmed = false;
  // our 2xx to INVITE awaiting its ACK
  MessagePtr pending2xx;
  int pending2xxCseq = 0;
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
  int listeningPort() const { return transport_.port(); }
  void setUserAgent(const char* t);
  void setLog(LogCallback cb) { log_ = std::move(cb); }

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

  // ---- called from libosip2's callbacks (stack thread, lock held) ----
  void onMessage(int type, osip_transaction_t* tr, osip_message_t* msg);
  void onKill(int type, osip_transaction_t* tr);
  void onTransportError(int type, osip_transaction_t* tr, int error);
  int onSend(osip_transaction_t* tr, osip_message_t* msg, char* host, int port, int sock);

 private:
  friend class Stack;  // its lock() and unlock() group operations
  // the usages work through the transaction, building and event services below
  friend class Registrations;
  friend class Calls;
  friend class Messages;
  friend class Subscriptions;
  std::recursive_mutex mu;

  // stack thread
  void run();
  void pass(const epoll_event* ready, int count);
  void wakeIfTimersMoved();
  void serve(const Received& in);
  void executeQueued();
  void executeTimers();
  Clock::duration timerStep() const;
  void queue(osip_transaction_t* tr, osip_event_t* ev);
  void kick();
  bool onStackThread() const { return std::this_thread::get_id() == threadId_; }
  bool inPass() const { return onStackThread() || inUserPass_; }
  void park(osip_transaction_t* tr, TxInfo& info);
  void forgetAbsorbers(Clock::time_point now);
  bool absorbed(osip_message_t* msg, const std::string& key);
  int sendText(const std::string& text, const std::string& host, int port, int connFd, int tid);
  void runTimers();
  Clock::time_point ownTimersDue() const;
  Clock::duration nextWake();
  void wake() { transport_.wake(); }
  void log(LogLevel level, const std::string& text);

  // events and the users waiting for them
  std::unique_ptr<Event> makeEvent(EventType type, int tid, osip_message_t* req, osip_message_t* resp);
  void pushEvent(std::unique_ptr<Event> ev);
  size_t queuedEvents() {
    std::lock_guard<std::mutex> q(qmu_);
    return queue_.size();
  }
  void openUserWait();
  void tellWaiters();
  void signalUsers();
  void serveAsUser(epoll_event* ready, int count);
  // Sends at once when the address is known; else the printed message waits for its look-up (tid: the transaction
  // that ends when the look-up fails, 0 for none). 0, or OSIP_UNKNOWN_HOST when the name is known not to resolve.
  int sendRaw(osip_message_t* msg, const std::string& host, int port, int connFd, int tid = 0);
  void sendResolved();       // what waited for look-ups that have ended
  void failTx(int tid, int error);  // ends a transaction as a transport error would
  bool nextHop(osip_message_t* req, std::string* host, int* port);

  // transactions
  int startClientTx(osip_message_t* req, TxInfo info);  // returns tid, takes req
  // Enters a new context (call, subscription) into `table` under `id` and sends its first request, a copy of which
  // the context keeps for automatic retries; the context goes again when the request cannot go out. Returns the tid.
  template <class Context>
  int startChain(std::map<int, std::unique_ptr<Context>>& table, std::unique_ptr<Context> ctx, int id, TxKind kind,
                 osip_message_t* req) {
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
                   std::optional<TxKind> only = std::nullopt);
  osip_transaction_t* createServerTx(osip_event_t* ev, int inSocket);
  void setTimers(osip_transaction_t* tr);
  void answer(osip_transaction_t* tr, osip_message_t* resp);
  void answerStatus(osip_transaction_t* tr, int status, const char* toTag = nullptr);
  void sendStateless(osip_message_t* request, int status, const Received& in);
  TxInfo* tx(int tid);
  osip_transaction_t* findTx(osip_event_t* ev);
  static std::string keyOf(osip_message_t* msg);
  void bindTx(int tid, const TxInfo& info);

  // building
  osip_message_t* newRequest(const char* method, const char* to, const char* from, const char* route,
                             std::string* err, int* code);
  osip_message_t* newResponse(osip_message_t* req, int status, const char* toTag);
  osip_message_t* dialogRequest(Dialog& dlg, const char* method);
  void addVia(osip_message_t* msg, const std::string& localIp);
  void addContact(osip_message_t* msg, const std::string& user, const std::string& localIp);
  void addCommonHeaders(osip_message_t* msg);
  std::string localIpToward(osip_message_t* req);
  std::string localIpFor(const std::string& host, int port);
  void renewBranch(osip_message_t* msg);
  std::string transportName() const;
  osip_message_t* nextInChain(RetryChain& chain);
  bool applyChallenge(RetryChain& chain, osip_message_t* resp, std::unique_ptr<Challenge>& keep);
  void noteServer(const char* uriText);
  bool isServer(const std::string& host, int port) const;
  bool applyRedirect(RetryChain& chain, osip_message_t* resp);
  void addPreemptiveAuth(osip_message_t* msg, std::unique_ptr<Challenge>& keep);

  // contexts
  Dialog* dialog(int did);
  Dialog* newDialog(DialogPtr d);
  Dialog* openUasDialog(osip_transaction_t* tr, osip_message_t* req, int status);
  Dialog* findDialogFor(osip_message_t* msg, bool asUas);
  void dropDialog(int did);

  // handlers
  void onRequest(osip_transaction_t* tr, osip_message_t* req);
  void onResponse(osip_transaction_t* tr, osip_message_t* resp);
  void refreshTarget(Dialog& d, osip_message_t* msg);

  Options opt_;
  LogCallback log_;
  Transport transport_;
  Resolver resolver_;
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
  std::map<std::string, AwaitingAddress> awaiting_;  // by Resolver::keyOf
  osip_t* osip_ = nullptr;
  std::thread thread_;
  std::thread::id threadId_;
  bool running_ = false;
  Clock::time_point plannedWake_{};  // when the stack thread, now in poll(), wakes up by itself
  bool eventsPending_ = false;       // a pass queued events; waiters are told after it unlocks
  bool inUserPass_ = false;          // a user waiting for events is doing a pass
  bool sendPending_ = false;         // an operation outside the stack thread queued something to send
  std::string userAgent_ = "Quillet SIP";

  std::mutex qmu_;
  std::deque<std::unique_ptr<Event>> queue_;
  int pollingUsers_ = 0;  // users in epoll_wait on userEp_ (under qmu_)
  bool interrupted_ = false;  // waits return at once until the next init() (under qmu_)
  int userEp_ = -1;       // what users waiting for events watch: the sockets, ahead of the stack thread, and userWake_
  int userWake_ = -1;

  int nextDid_ = 0;
  std::vector<Credential> creds_;
  std::set<std::string> servers_;  // "host:port" of registrars and proxies we were given
  std::set<std::string> serverRealms_;  // their realms, which credentials without realm answer
  std::map<int, TxInfo> txs_;
  std::unordered_map<std::string, int> byKey_;
  std::vector<osip_transaction_t*> dead_;
  std::vector<int> queued_;  // transactions with events to run, in order
  size_t newRequests_ = 0;   // requests served since the queued events last ran
  // What is left of a finished transaction while it waits out its last timer (D, I, J, K): its key, and what a
  // repeat of the message that ended it gets (our last answer, or our ACK of a failure answer), already printed.
  struct Absorber {
    std::string reply;
    std::string host;
    int port = 0;
    int connFd = -1;
    bool failuresOnly = false;  // an INVITE client transaction: a 2xx from another fork is not a repeat
    Clock::time_point until{};
  };
  std::unordered_map<std::string, Absorber> absorbers_;
  std::multimap<Clock::time_point, std::string> absorberExpiry_;
  size_t absorberPeak_ = 0;  // memory goes back to the system once a flood of them is over
  Clock::time_point nextOsipTimers_{};
  Calls calls_{*this};
  Registrations registrations_{*this};
  Messages messages_{*this};
  Subscriptions subscriptions_{*this};
  std::map<int, std::unique_ptr<Dialog>> dialogs_;

  friend struct StackTesting;
};

std::string randomToken(int bytes = 8);

}  // namespace sipua
