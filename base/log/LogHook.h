#pragma once
// The log hook lives in the bottom layer of base (base/core/); this path stays for its many users.
#include "base/core/LogHook.h"
