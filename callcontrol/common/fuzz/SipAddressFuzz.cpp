// libFuzzer: a From, To or Contact value from a peer, parsed alone and as a list.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "callcontrol/common/SipAddress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  const callcontrol::SipAddress address = callcontrol::ParseSipAddress(value);
  if (address.Valid && address.Address().find_first_of("<>\"") != std::string_view::npos) __builtin_trap();
  for (const std::string& item : callcontrol::SplitSipAddressList(value)) callcontrol::ParseSipAddress(item).Address();
  return 0;
}
