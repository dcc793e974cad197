#pragma once
// Our SIP user agent: transport, transactions, dialogs, registrations, subscriptions and messages on libosip2.
//
// One Stack object per user; objects share nothing. The user pops events with event_wait() and drives the stack
// with the operations below, from any thread. A message that comes while a user waits in event_wait() is served by
// that user, under the stack lock; a stack thread serves the sockets when nobody has waited for a while (handOverMs),
// and the timers. An operation sends what it queued before it returns. Every operation takes the stack lock itself;
// lock()/unlock() let a caller group several operations (the lock is recursive).
//
// Results: 0 or a positive id for success, else one of libosip2's negative codes (OSIP_UNDEFINED_ERROR -1,
// OSIP_BADPARAMETER -2, OSIP_WRONG_STATE -3, OSIP_NOTFOUND -6, OSIP_PORT_BUSY -11, OSIP_UNKNOWN_HOST -12).
// Every osip_message_t** that a build_* operation fills belongs to the caller until it is passed to the matching
// send_* operation, which always takes it over (also on failure).
#include <functional>
#include <memory>
#include <string>

#include <osipparser2/osip_message.h>
#include <osipparser2/osip_parser.h>
#include <osipparser2/sdp_message.h>

#include "sipstack/Event.h"

namespace sipua {

enum class LogLevel { Error, Warning, Info, Debug };
using LogCallback = std::function<void(LogLevel, const std::string&)>;

struct Options {
  // Transaction timers: T1 (retransmission start), T2 (cap), T4 (wait for stray retransmissions), in ms.
  int t1Ms = 500;
  int t2Ms = 4000;
  int t4Ms = 5000;
  // Length of one "second" of the Expires values (registration and subscription refresh, incoming-subscription
  // expiry) and of the wait before a re-INVITE refused 491 goes again, in ms. Tests shorten it.
  int secondMs = 1000;
  // Refresh registrations and subscriptions at this share of the granted period.
  double refreshRatio = 0.9;
  // Skip SRV look-ups (names are then resolved as plain host names).
  bool disableSrv = false;
  // TCP connections that peers opened are closed after this long without traffic, in ms.
  int tcpIdleMs = 300000;
  // While a user waits in event_wait() it serves the sockets, and the stack thread sleeps until its timers; once the
  // last user returned, the stack thread leaves the sockets to the users this much longer (ms) before it watches
  // them again. A user back in time serves what came meanwhile, and nobody else is woken for it.
  int handOverMs = 20;
  // Events waiting for the user at most; new requests beyond it are refused 503 until the user catches up.
  int maxQueuedEvents = 10000;
};

class Core;
struct StackTesting;

class Stack {
 public:
  explicit Stack(Options options = {});
  ~Stack();
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;

  // Messages the stack logs go here (never passwords). Set before init(); null silences.
  void set_log_callback(LogCallback cb);

  // Lifetime. init() after quit() works again; quit() without init() is harmless.
  int init();
  void quit();

  // Binds UDP (IPPROTO_UDP) or a TCP listener (IPPROTO_TCP) on addr (any when null or empty) and port (0: the
  // kernel picks one). family must be AF_INET and secure 0. Fails without side effects (OSIP_PORT_BUSY when taken).
  int listen_addr(int proto, const char* addr, int port, int family, int secure);
  int listening_port() const;  // the bound port, 0 when not listening

  void set_user_agent(const char* text);

  // Events: blocks up to tv_s seconds plus tv_ms milliseconds, serving what comes meanwhile. The result is freed
  // with event_free(). Several threads may wait at once; each event goes to one of them.
  Event* event_wait(int tv_s, int tv_ms);
  static void event_free(Event* event);
  // Every user waiting in event_wait() returns at once (with an event still queued, else nullptr), and every later
  // call does too until init() starts the stack again: a user thread that waits for long is stopped with it.
  void event_interrupt();

  // The stack thread does its housekeeping itself; these are kept for callers written against the classic loop.
  void automatic_action() {}
  int default_action(Event*) { return 0; }
  void automatic_refresh() {}

  void lock();
  void unlock();

  // Credentials for digest authentication. user: the name the account is known by (the AOR "user@host" or the
  // From user); userid: the digest user name; ha1 unused (pass the password); realm may be empty.
  int add_authentication_info(const char* user, const char* userid, const char* passwd, const char* ha1,
                              const char* realm);
  int clear_authentication_info();

  // Registration.
  int register_build_initial_register(const char* from, const char* registrar, const char* contact, int expires,
                                      osip_message_t** reg);
  int register_build_register(int rid, int expires, osip_message_t** reg);
  int register_send_register(int rid, osip_message_t* reg);
  int register_remove(int rid);

  // Calls.
  int call_build_initial_invite(osip_message_t** invite, const char* to, const char* from, const char* route,
                                const char* subject);
  int call_send_initial_invite(osip_message_t* invite);  // returns the cid
  int call_build_request(int did, const char* method, osip_message_t** request);
  int call_build_refer(int did, const char* refer_to, osip_message_t** request);
  int call_build_info(int did, osip_message_t** request);
  int call_build_notify(int did, int subscription_status, osip_message_t** request);
  int call_send_request(int did, osip_message_t* request);  // returns the tid
  int call_build_answer(int tid, int status, osip_message_t** answer);
  int call_send_answer(int tid, int status, osip_message_t* answer);  // answer may be null: the stack builds it
  int call_send_ack(int did, osip_message_t* ack);                     // ack may be null: the stack builds it
  int call_terminate(int cid, int did);
  // The last SDP sent / received in the dialog's INVITE exchanges; the caller frees it (sdp_message_free).
  sdp_message_t* get_local_sdp(int did);
  sdp_message_t* get_remote_sdp(int did);

  // Own subscriptions.
  int subscribe_build_initial_request(osip_message_t** subscribe, const char* to, const char* from,
                                      const char* route, const char* event, int expires);
  int subscribe_send_initial_request(osip_message_t* subscribe);  // returns the sid
  int subscribe_build_refresh_request(int did, osip_message_t** subscribe);
  int subscribe_send_refresh_request(int did, osip_message_t* subscribe);
  int subscribe_remove(int did);

  // Incoming subscriptions.
  int insubscription_build_answer(int tid, int status, osip_message_t** answer);
  int insubscription_send_answer(int tid, int status, osip_message_t* answer);
  int insubscription_build_notify(int did, int subscription_status, int subscription_reason,
                                  osip_message_t** request);
  int insubscription_send_request(int did, osip_message_t* request);

  // Requests outside dialogs (MESSAGE, OPTIONS, others) and the answers to them.
  int message_build_request(osip_message_t** message, const char* method, const char* to, const char* from,
                            const char* route);
  int message_send_request(osip_message_t* message);  // returns the tid
  int message_build_answer(int tid, int status, osip_message_t** answer);
  int message_send_answer(int tid, int status, osip_message_t* answer);
  int options_build_answer(int tid, int status, osip_message_t** answer);
  int options_send_answer(int tid, int status, osip_message_t* answer);

 private:
  int sent(int result);
  std::unique_ptr<Core> core_;
  friend struct StackTesting;
};

}  // namespace sipua
