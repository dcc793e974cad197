#pragma once
// A SIP call whose next state changes throw, as a library called inside them may.
#include <atomic>
#include <stdexcept>

#include "callcontrol/sip/SipCall.h"

namespace callcontrol::testing {

class ThrowingCall : public TVKR_SIP_Call {
 public:
  using TVKR_SIP_Call::TVKR_SIP_Call;
  void SET_CALL_STATE(uint32_t NewState) override {
    if (Throws > 0) {
      --Throws;
      throw std::runtime_error("the state change failed");
    }
    TVKR_SIP_Call::SET_CALL_STATE(NewState);
  }
  std::atomic<int> Throws{0};  // how many of the next state changes throw
};

}  // namespace callcontrol::testing
