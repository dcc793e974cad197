/*
 * Hands socket log lines to base::LogMessage under the fixed tag "BS".
 */
#include "framework/net/BlockSockLog.h"

#include "base/log/LogHook.h"

namespace framework::detail {

void BlockSockLog(int level, const std::string& text) { base::LogMessage(level, "BS", text); }

}  // namespace framework::detail
