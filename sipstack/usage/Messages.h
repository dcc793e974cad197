#pragma once
// Requests outside dialogs (MESSAGE, OPTIONS, ...): ours with their automatic retries, and our answers to the
// peers' ones. Runs under the stack lock (the core's mu), over the core's transactions; each public function checks
// that its caller holds it.
#include <map>
#include <memory>

#include <osipparser2/osip_message.h>

#include "sipstack/Digest.h"
#include "sipstack/core/Core.h"
#include "sipstack/core/Transaction.h"

namespace sipua {

struct OutMessage {
  int tid = 0;  // the tid the user knows (first of the chain)
  RetryChain chain;
  std::unique_ptr<Challenge> challenge;
};

class Messages {
 public:
  explicit Messages(Core& core) : core_(core) {}
  Messages(const Messages&) = delete;
  Messages& operator=(const Messages&) = delete;

  int buildRequest(osip_message_t** out, const char* method, const char* to, const char* from, const char* route);
  int sendRequest(osip_message_t* msg);
  int buildAnswer(int tid, int status, osip_message_t** out);
  int sendAnswer(int tid, int status, osip_message_t* msg);

  void onResponse(TxInfo& info, osip_message_t* resp);
  // Our request `tid` (`request`) could not be sent.
  void onTransportError(int tid, osip_message_t* request);
  // Our request `tid` (`request`) ended; `answered`: it had a final answer.
  void onEnded(int tid, bool answered, osip_message_t* request);
  void clear();

 private:
  int userTid(int tid) const TS_REQUIRES(core_.mu);  // the tid the user knows for a retry's tid

  Core& core_;
  std::map<int, std::unique_ptr<OutMessage>> out_ TS_GUARDED_BY(core_.mu);  // by the user's tid
  std::map<int, int> alias_ TS_GUARDED_BY(core_.mu);                        // retry tid -> user's tid
};

}  // namespace sipua
