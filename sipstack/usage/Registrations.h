#pragma once
// Our registrations with registrars: REGISTER, its automatic retries and its refresh. Runs under the stack lock (the
// core's mu), over the core's transactions; each public function checks that its caller holds it.
#include <map>
#include <memory>
#include <string>

#include <osipparser2/osip_message.h>

#include "sipstack/Digest.h"
#include "sipstack/core/Core.h"
#include "sipstack/core/Transaction.h"

namespace sipua {

struct Registration {
  int rid = 0;
  std::string from, registrar, contact;
  std::string callId, fromTag;
  int cseq = 0;
  int expires = 0;  // last requested
  RetryChain chain;
  std::unique_ptr<Challenge> challenge;
  bool succeededOnce = false;
  int tid = 0;
  bool refreshArmed = false;
  Clock::time_point refreshAt{};
};

class Registrations {
 public:
  explicit Registrations(Core& core) : core_(core) {}
  Registrations(const Registrations&) = delete;
  Registrations& operator=(const Registrations&) = delete;

  int buildInitial(const char* from, const char* registrar, const char* contact, int expires, osip_message_t** out);
  int build(int rid, int expires, osip_message_t** out);
  int send(int rid, osip_message_t* msg);
  int remove(int rid);

  void onResponse(TxInfo& info, osip_message_t* resp);
  // The REGISTER `tid` (`request`) of `rid` ended without a final answer.
  void onNoAnswer(int rid, int tid, osip_message_t* request);
  // The earliest refresh due, and the refreshes due at `now` sent.
  Clock::time_point due() const;
  void refreshDue(Clock::time_point now);
  void clear();

 private:
  osip_message_t* buildRegister(Registration& r, int expires) TS_REQUIRES(core_.mu);
  void armRefresh(Registration& r, osip_message_t* resp) TS_REQUIRES(core_.mu);
  // After a failure, a binding that held once is tried again on the next period.
  void retryNextPeriod(Registration& r) TS_REQUIRES(core_.mu);
  int start(Registration& r, osip_message_t* req) TS_REQUIRES(core_.mu);  // takes req; the tid, or < 0

  Core& core_;
  std::map<int, std::unique_ptr<Registration>> regs_ TS_GUARDED_BY(core_.mu);
  int nextRid_ TS_GUARDED_BY(core_.mu) = 0;
};

}  // namespace sipua
