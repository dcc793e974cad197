/*
 * Formats the log lines of the list template as tab-joined fields, with the object description
 * first; a lock time-out is logged at level 1, a refused unlock at level 0.
 */
#include "base/props/ZnbClasses.h"

#include "base/Fields.h"
#include "base/core/LogHook.h"
#include "base/props/ZnbConst.h"

namespace base {

void LogThreadListLockTimeout(const void* list, uint32_t timeoutMs) {
  LogMessage(1, "ZNB_Classes",
             JoinTabFields({NamedObjectDescription(list, "TZNB_ThreadList"), "WARNING", "LOCK_LIST",
                            "lock not taken within " + std::to_string(timeoutMs) + " ms"}));
}

void LogThreadListUnlockRefused(const void* list) {
  LogMessage(0, "ZNB_Classes",
             JoinTabFields({NamedObjectDescription(list, "TZNB_ThreadList"), "EXCEPTION", "UNLOCK_LIST",
                            "the lock is not held by this thread"}));
}

}  // namespace base
