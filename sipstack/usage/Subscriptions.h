#pragma once
// Subscriptions in both directions: ours (SUBSCRIBE, its retries and refresh, the NOTIFY requests it gets) and the
// peers' ones we grant (their NOTIFY requests and expiry). Runs under the stack lock (the core's mu), over the core's
// transactions and dialogs; each public function checks that its caller holds it.
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include <osip2/osip.h>

#include "sipstack/Digest.h"
#include "sipstack/Event.h"
#include "sipstack/core/Core.h"
#include "sipstack/core/Transaction.h"

namespace sipua {

struct Subscription {
  int sid = 0;
  int did = 0;
  std::string callId, localTag;
  std::string event, accept;
  int expires = 0;
  RetryChain chain;
  std::unique_ptr<Challenge> challenge;
  int tid = 0;
  bool refreshArmed = false;
  Clock::time_point refreshAt{};
  bool released = false;
};

struct InSubscription {
  int nid = 0;
  int did = 0;
  std::string event;
  int expires = 0;  // last granted
  int state = SUBSTATE_PENDING;
  bool armed = false;
  Clock::time_point expiresAt{};
  bool terminating = false;  // a terminated NOTIFY was sent
};

class Subscriptions {
 public:
  explicit Subscriptions(Core& core) : core_(core) {}
  Subscriptions(const Subscriptions&) = delete;
  Subscriptions& operator=(const Subscriptions&) = delete;

  // ours
  int subBuildInitial(osip_message_t** out, const char* to, const char* from, const char* route, const char* event,
                      int expires);
  int subSendInitial(osip_message_t* msg);
  int subBuildRefresh(int did, osip_message_t** out);
  int subSendRefresh(int did, osip_message_t* msg);
  int subRemove(int did);
  // the peers'
  int inSubBuildAnswer(int tid, int status, osip_message_t** out);
  int inSubSendAnswer(int tid, int status, osip_message_t* msg);
  int inSubBuildNotify(int did, int state, int reason, osip_message_t** out);
  int inSubSendRequest(int did, osip_message_t* msg);

  // incoming requests and answers
  void onSubscribe(osip_transaction_t* tr, osip_message_t* req);
  Subscription* find(int sid);
  Subscription* subForNotify(osip_message_t* req);
  void onNotifyForSub(osip_transaction_t* tr, osip_message_t* req, Subscription& s);
  void onSubscribeResponse(TxInfo& info, osip_message_t* resp);
  void onNotifyResponse(TxInfo& info, osip_message_t* resp);
  // Our SUBSCRIBE `tid` (`request`, in `info`) had no final answer: it could not be sent (`sendFailed`) or its
  // transaction ended.
  void onNoAnswer(const TxInfo& info, int tid, osip_message_t* request, bool sendFailed);
  // Our NOTIFY in the peer's subscription `nid` ended.
  void onNotifyEnded(int nid);

  // The earliest refresh or expiry due, and those due at `now` done.
  Clock::time_point due() const;
  void runDue(Clock::time_point now);
  void clear();

 private:
  Subscription* subByDid(int did) TS_REQUIRES(core_.mu);
  InSubscription* inSub(int nid) TS_REQUIRES(core_.mu);
  void releaseSub(Subscription& s, osip_message_t* resp) TS_REQUIRES(core_.mu);
  void releaseInSub(InSubscription& s) TS_REQUIRES(core_.mu);
  void armSubRefresh(Subscription& s, osip_message_t* resp) TS_REQUIRES(core_.mu);

  Core& core_;
  std::map<int, std::unique_ptr<Subscription>> subs_ TS_GUARDED_BY(core_.mu);
  std::map<int, std::unique_ptr<InSubscription>> insubs_ TS_GUARDED_BY(core_.mu);
  // The refreshes of ours (sid) and the expiries of the peers' (nid) in the order they fall due, so that the next
  // one is found without a walk through thousands of subscriptions. An entry is taken off when its time is reached;
  // one whose subscription has gone, or was armed anew for another time, counts for nothing (and goes when it comes
  // first).
  // Ours by Call-ID and local tag (joined by a line break), for a NOTIFY that comes before the answer's dialog.
  std::unordered_map<std::string, int> subsByCall_ TS_GUARDED_BY(core_.mu);
  static std::string callKey(const std::string& callId, const std::string& localTag);
  mutable std::multimap<Clock::time_point, int> refreshes_ TS_GUARDED_BY(core_.mu);
  mutable std::multimap<Clock::time_point, int> expiries_ TS_GUARDED_BY(core_.mu);
  bool refreshStands(Clock::time_point at, int sid) const TS_REQUIRES(core_.mu);
  bool expiryStands(Clock::time_point at, int nid) const TS_REQUIRES(core_.mu);
  int nextSid_ TS_GUARDED_BY(core_.mu) = 0;
  int nextNid_ TS_GUARDED_BY(core_.mu) = 0;
};

}  // namespace sipua
