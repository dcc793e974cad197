#pragma once
// The message parser outside a stack.

namespace sipua {

// libosip2 needs one parser initialisation per process; every path that parses calls this first (a Stack does it
// itself in init()).
void ensureOsipGlobals();

}  // namespace sipua
