#include "framework/net/BlockSockLog.h"

namespace framework::detail {

// Every log line of the socket layer passes through here, so that it can be handed to the program's log call
// (level, module "BS", text) in one place. Until that call exists the lines are dropped.
void BlockSockLog(int level, const std::string& text) {
  (void)level;
  (void)text;
}

}  // namespace framework::detail
