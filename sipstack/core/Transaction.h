#pragma once
// What the transaction core and the usages over it share: the kinds of transaction, what the core knows of each,
// and the state of an automatic retry.
#include <chrono>
#include <set>
#include <string>

#include <osip2/osip.h>

#include "sipstack/core/OsipOwners.h"

namespace sipua {

using Clock = std::chrono::steady_clock;

// What a transaction belongs to.
enum class TxKind {
  OutMessage,    // our request outside dialogs (MESSAGE, OPTIONS, ...)
  OutRegister,   // our REGISTER
  OutInvite,     // our INVITE or re-INVITE (cid, did for re-INVITE)
  OutCallReq,    // our non-INVITE request in a call dialog (BYE, INFO, REFER, NOTIFY...)
  OutCancel,     // our CANCEL
  OutSubscribe,  // our SUBSCRIBE (sid)
  OutNotify,     // our NOTIFY in an incoming subscription (nid)
  InInvite,      // incoming INVITE (cid, did)
  InCallReq,     // incoming non-INVITE request in a call dialog
  InMessage,     // incoming request outside dialogs
  InSubscribe,   // incoming SUBSCRIBE (nid, did)
  InNotify,      // incoming NOTIFY in our subscription (sid)
  Stateless,     // answered by the stack itself; nothing more to do
};

struct TxInfo {
  TxKind kind = TxKind::Stateless;
  int id = 0;   // cid, rid, sid or nid
  int did = 0;  // dialog, when any
  osip_transaction_t* tr = nullptr;
  bool finalSent = false;  // server transactions: a final answer went out
  bool finalReceived = false;
  std::string key;  // branch and method, for matching what comes in
  // The last message the transaction sent, as it went out: a finished transaction that absorbs repeats sends it
  // again without printing it anew.
  std::string lastSent;
};

// State that an automatic retry (digest or redirect) needs: the request last sent and the counters of its chain.
struct RetryChain {
  MessagePtr request;  // copy of the last request sent
  int challenges = 0;  // consecutive 401/407
  int redirects = 0;
  std::set<std::string> tried;  // redirect targets already used
  void reset(osip_message_t* next) { request.reset(next); }
};

}  // namespace sipua
