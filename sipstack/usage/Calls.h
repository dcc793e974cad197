#pragma once
// Calls: INVITE in both directions, ACK, CANCEL, BYE, re-INVITE, the requests inside call dialogs and the release.
// Runs under the stack lock (the core's mu), over the core's transactions and dialogs; each public function checks
// that its caller holds it.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <osip2/osip.h>
#include <osipparser2/sdp_message.h>

#include "sipstack/Digest.h"
#include "sipstack/core/Core.h"
#include "sipstack/core/Transaction.h"

namespace sipua {

struct Call {
  int cid = 0;
  bool outgoing = false;
  std::vector<int> dids;
  RetryChain chain;         // the INVITE chain (initial INVITE only)
  int inviteTid = 0;        // current client INVITE transaction
  int istTid = 0;           // incoming INVITE transaction
  bool got1xx = false;
  bool answered = false;    // a 2xx was received or sent
  bool cancelPending = false;
  bool cancelled = false;   // we cancelled or terminated before an answer
  bool ended = false;       // release once no transaction is left
  bool released = false;    // the application was told the call is over, and hears no more of it
  std::string localSdp;     // of the initial INVITE, until a dialog exists
  std::unique_ptr<Challenge> challenge;
  std::set<int> liveTx;     // transactions that keep the call alive (INVITE, BYE, CANCEL)
};

class Calls {
 public:
  explicit Calls(Core& core) : core_(core) {}
  Calls(const Calls&) = delete;
  Calls& operator=(const Calls&) = delete;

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

  Call* call(int cid);
  void endCall(Call& c);
  void maybeRelease(int cid);  // the call goes once it ended and no transaction keeps it
  // A call the application was told is over while its transactions finish: its events go nowhere.
  bool silenced(int cid);

  // incoming requests and answers
  void onInvite(osip_transaction_t* tr, osip_message_t* req);
  void onCancel(osip_transaction_t* tr, osip_message_t* req);
  void onInDialog(osip_transaction_t* tr, osip_message_t* req, Dialog& d);
  bool onStrayAck(osip_message_t* ack);
  // An INVITE repeated after its transaction ended with our 2xx: the 2xx goes again, and no second call starts.
  bool absorbRepeatedInvite(osip_message_t* inv);
  void onStrayResponse(osip_message_t* resp);
  void onInviteResponse(TxInfo& info, osip_transaction_t* tr, osip_message_t* resp);
  void onCallReqResponse(TxInfo& info, osip_transaction_t* tr, osip_message_t* resp);

  // The earliest 2xx retransmission or re-INVITE retry due, and those due at `now` done.
  Clock::time_point due() const;
  void runDue(Clock::time_point now);
  void clear();

 private:
  void resend2xx(Dialog& d) TS_REQUIRES(core_.mu);
  Dialog* uacDialog(Call& c, osip_message_t* resp) TS_REQUIRES(core_.mu);
  void sendAck(Dialog& d, int cseq) TS_REQUIRES(core_.mu);
  void sendBye(Dialog& d) TS_REQUIRES(core_.mu);
  void sendCancel(Call& c) TS_REQUIRES(core_.mu);
  void releaseNow(Call& c) TS_REQUIRES(core_.mu);
  bool restartInvite(Call& c) TS_REQUIRES(core_.mu);
  int sendInDialog(Dialog& d, osip_message_t* req, TxKind kind) TS_REQUIRES(core_.mu);
  bool retryInDialog(TxInfo& info, osip_message_t* resp, TxKind kind) TS_REQUIRES(core_.mu);

  Core& core_;
  std::map<int, std::unique_ptr<Call>> table_ TS_GUARDED_BY(core_.mu);
  // in-dialog requests that may be retried, by tid
  std::map<int, std::unique_ptr<RetryChain>> dialogChains_ TS_GUARDED_BY(core_.mu);
  // The dialogs that may have a timer here (a 2xx resent until its ACK, a re-INVITE to retry after a glare): the
  // timers are looked for among these, not among every dialog (subscriptions hold thousands). An entry whose
  // dialog has gone or has no timer left is dropped when the timers run.
  std::set<int> timedDialogs_ TS_GUARDED_BY(core_.mu);
  int nextCid_ TS_GUARDED_BY(core_.mu) = 0;
};

}  // namespace sipua
