#pragma once
// A SIP call whose next state changes throw, as a library called inside them may; and a look from another thread
// at whether a call's lock is free again afterwards.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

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

// Runs Operation on a thread of its own and tells whether it ended within the deadline. One that stays blocked (on a
// lock left held) is left to the process's end with what it holds alive.
template <typename Operation>
bool RunsOnAnotherThread(Operation operation, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ended = done->get_future();
  std::thread([operation, done]() mutable {
    operation();
    done->set_value();
  }).detach();
  return ended.wait_for(deadline) == std::future_status::ready;
}

}  // namespace callcontrol::testing
