#include "engine/sip/SipTrace.h"

#include <osipparser2/osip_port.h>

namespace engine::sip {

SipTrace::~SipTrace() { reset(); }

void SipTrace::switchOff() {
  for (int level = 0; level < END_TRACE_LEVEL; ++level)
    osip_trace_disable_level(static_cast<osip_trace_level_t>(level));
}

int SipTrace::apply() {
  if (path_.empty() || level_ < 1) {
    switchOff();
    return 0;
  }
  FILE* file = std::fopen(path_.c_str(), "w");
  if (file == nullptr) {
    switchOff();
    return 0;
  }
  osip_trace_initialize(static_cast<osip_trace_level_t>(level_), file);
  // The stack writes to the new file from here on; the old one can go.
  if (file_ != nullptr) std::fclose(file_);
  file_ = file;
  return level_;
}

void SipTrace::reset() {
  switchOff();
  if (file_ != nullptr) {
    // libosip2 keeps the last file it was given; point it back at standard error (all levels stay off).
    osip_trace_initialize(static_cast<osip_trace_level_t>(0), stderr);
    std::fclose(file_);
    file_ = nullptr;
  }
  path_.clear();
  level_ = -1;
}

}  // namespace engine::sip
