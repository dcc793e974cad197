#pragma once
// A SIP channel for tests against the fake engine library: no pauses and no housekeeping timer, a fixed local
// address, and every posted event recorded as "<event id>:<CallID>:<information text>".
#include <mutex>
#include <string>
#include <vector>

#include "callcontrol/EventRecord.h"
#include "callcontrol/sip/SipChannel.h"
#include "platform/Messages.h"

namespace callcontrol {

class OpsChannel : public TVKR_SIP_Channel {
 public:
  // The channel leaves the table before this class goes, so no engine callback meets a half-destroyed channel.
  ~OpsChannel() override { Unpublish(); }
  OpsChannel() {
    CallPauseMs = 0;
    FinalizePauseMs = 0;
    CloseChannelPauseMs = 0;
    platform::KillTimer(WindowHandle(), kTimerId);
  }
  bool POST_MESSAGE(TVKR_Call* Call, uint16_t EventId, const TVKR_Event* Template, const char*) override {
    std::lock_guard<std::mutex> hold(lock);
    posted.push_back(std::to_string(EventId) + ":" + std::to_string(Call ? Call->CallID.load() : 0) + ":" +
                     (Template ? ReadShortText(Template->InformationText) : ""));
    return true;
  }
  void GET_LOCAL_NETWORK_ADDRESS(std::string& Address) override { Address = "127.0.0.1"; }
  std::vector<std::string> Posted() {
    std::lock_guard<std::mutex> hold(lock);
    return posted;
  }
  std::mutex lock;
  std::vector<std::string> posted;
};

}  // namespace callcontrol
