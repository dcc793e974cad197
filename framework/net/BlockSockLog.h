#pragma once
// The socket layer's log lines, module "BS". Internal to framework/net.
#include <string>

namespace framework::detail {

void BlockSockLog(int level, const std::string& text);

}  // namespace framework::detail
