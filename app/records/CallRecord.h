#pragma once
// TQVO_Call: one call as the user sees it - parties, state, times, cause, recording and its tab. The call's tab
// owns the record; a conference call owns its member calls. Every record has a 32-bit serial, unique for the
// program's run, which is what other objects (the tab's tag, queued work) keep to find it again: a serial of a
// record already freed finds nothing.
//
// Used on the GUI thread. The four party strings are guarded by the call's lock, so their accessors may also be
// used from another thread.
#include <QImage>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/DateTime.h"
#include "base/threads/QelCriticalSection.h"

namespace ui {
class Component;
}

namespace app {

// The numbers are what is compared and stored.
enum TQVO_CallState : uint8_t {
  csIdle = 0,          // created, nothing sent yet (a conference member waiting to be set up)
  csCalling = 1,       // outgoing, not yet answered
  csDelivered = 2,     // incoming, ringing
  csActive = 3,        // connected
  csHeld = 4,          // held by this side
  csDisconnected = 5,  // disconnected by the network or the peer; waiting to be released
  csFailed = 6,        // the set-up of a conference member failed
};

inline constexpr int32_t CALL_KIND_INCOMING = 1;
inline constexpr int32_t CALL_KIND_OUTGOING = 2;
inline constexpr int32_t CALL_KIND_CONFERENCE = 240;

class TQVO_Call {
 public:
  // Created := now (the cached clock).
  TQVO_Call(std::string CallGUID, int32_t Kind);
  // Frees the members, last first, and leaves the conference this call is a member of.
  ~TQVO_Call();
  TQVO_Call(const TQVO_Call&) = delete;
  TQVO_Call& operator=(const TQVO_Call&) = delete;

  // The record whose serial this is, or nullptr once it is freed. GUI thread.
  static TQVO_Call* FindBySerial(uint32_t Serial);

  uint32_t Serial() const { return serial_; }
  // The call-control library's CallGUID: the record's key, never changed once set.
  const std::string& CallGUID() const { return callGuid_; }
  // A conference member is made before it is set up: its CallGUID is given once, when the library placed it.
  // Raises base::Exception when the record already has one or Value is empty.
  void AssignCallGUID(const std::string& Value);
  int32_t Kind() const { return kind_; }

  TQVO_CallState State() const { return state_; }
  // The only way to change the state: also sets StateTick.
  void SetState(TQVO_CallState Value);
  // The tick count at the last SetState (0 before any).
  uint32_t StateTick() const { return stateTick_; }

  std::string GetCallingParty();
  void SetCallingParty(const std::string& Value);
  std::string GetCallingSub();
  void SetCallingSub(const std::string& Value);
  std::string GetCalledParty();
  void SetCalledParty(const std::string& Value);
  std::string GetCalledSub();
  void SetCalledSub(const std::string& Value);
  // TS_NO_ANALYSIS: the section's Enter and Leave carry no annotations; the declarations state the contract.
  void LockCall() TS_ACQUIRE(lock_) TS_NO_ANALYSIS { lock_.Enter(0); }
  void UnlockCall() TS_RELEASE(lock_) TS_NO_ANALYSIS { lock_.Leave(); }

  // Takes a member into this conference call, which owns it from now on.
  TQVO_Call* AddMember(std::unique_ptr<TQVO_Call> Member);
  // Hands a member back to the caller; nullptr when it is not a member.
  std::unique_ptr<TQVO_Call> ReleaseMember(TQVO_Call* Member);
  const std::vector<std::unique_ptr<TQVO_Call>>& Members() const { return members_; }
  TQVO_Call* Conference() const { return conference_; }

  // When Connected is set: (Ended, or now while Ended is 0) minus Connected; else 0.
  base::TDateTime Duration() const;

  std::string ContactID;      // the matching directory contact, else empty
  std::string DisplayName;    // contact name, else the number
  std::string RecordingFile;  // receives the recording or the answering-machine message
  bool Muted = false;         // microphone muted for this call
  bool MediaOpen = false;     // a media channel was opened
  std::string Subject;        // information text of the set-up
  std::string Notice;         // what the library said of the call since (a failed transfer); shown over Subject
  base::TDateTime Created = 0;
  base::TDateTime Connected = 0;  // first connection; 0 until then
  base::TDateTime Ended = 0;      // disconnection; 0 until then
  int32_t Cause = 0;              // cause of the disconnection
  std::string CauseText;
  std::string Ringtone;           // ring tone of the matching contact
  QImage Portrait;                // the contact's picture
  bool KeepRecording = false;     // false: RecordingFile is deleted when the call is released
  uint32_t RecordRequestTick = 0; // when recording was requested; 0 when none is pending
  int32_t RecordDelay = 0;        // ms after RecordRequestTick before recording starts
  ui::Component* Tab = nullptr;   // the call's tab, which owns this record; its tag holds Serial

 private:
  const uint32_t serial_;
  std::string callGuid_;  // set once
  const int32_t kind_;
  TQVO_CallState state_ = csIdle;
  uint32_t stateTick_ = 0;
  base::tQelCriticalSection lock_;
  std::string callingParty_ TS_GUARDED_BY(lock_);
  std::string calledParty_ TS_GUARDED_BY(lock_);
  std::string callingSub_ TS_GUARDED_BY(lock_);
  std::string calledSub_ TS_GUARDED_BY(lock_);
  std::vector<std::unique_ptr<TQVO_Call>> members_;
  TQVO_Call* conference_ = nullptr;
};

}  // namespace app
