#pragma once
// The export names of the call-control library's list (callcontrol/VkrExportList.h), in the list's order: every one
// for the full build (VKR_SIP30_OSIP, and the fake library), those marked BOTH for the instant-messaging build.
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

enum class VkrBuild { Full, InstantMessaging };

inline std::vector<std::string> VkrExportNames(VkrBuild Build) {
  std::vector<std::string> names;
#define VKR_EXPORT(Builds, Result, Prefix, Name, Parameters, Arguments) \
  if (Build == VkrBuild::Full || std::string_view(#Builds) == "BOTH") names.emplace_back(#Prefix #Name);
#include "callcontrol/VkrExportList.h"
#undef VKR_EXPORT
  return names;
}

}  // namespace testsupport
