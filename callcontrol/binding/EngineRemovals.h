#pragma once
// The removals of registrations (a REGISTER with a lifetime of 0) that an engine has sent and whose answer has not
// come yet, by the engine's user tag (the handle of the channel that drives it). The engine's event thread notes
// every registration answer here before the channel sees it, also for a channel that is already gone, so a channel
// that stops its engine waits exactly until the registrar has answered its removals, and no longer than its pause
// when the registrar does not answer.
#include <chrono>
#include <cstdint>

struct SIP_UA_EVENT;

namespace callcontrol {

// Before the removal of registration `Rid` is sent: its answer is awaited.
void ExpectRemoval(uint32_t UserTag, int32_t Rid);
// A removal that was not sent after all.
void ForgetRemoval(uint32_t UserTag, int32_t Rid);
// Any engine record, on the engine's thread: the first final answer to an awaited removal (a success that leaves
// the binding no lifetime, or a failure other than a challenge) ends the wait for it.
void NoteRegistrationAnswer(const SIP_UA_EVENT& Record);
// Waits until every awaited removal of `UserTag` is answered, at most `Limit`; then forgets them. True when none
// was left unanswered.
bool WaitForRemovals(uint32_t UserTag, std::chrono::milliseconds Limit);

}  // namespace callcontrol
