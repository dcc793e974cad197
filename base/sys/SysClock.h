#pragma once
// The clock lives in the bottom layer of base (base/core/); this path stays for its users.
#include "base/core/SysClock.h"
