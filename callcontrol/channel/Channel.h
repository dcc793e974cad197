#pragma once
// TVKR_Channel: the generic call-control channel. It owns the list of calls, hands out CallIDs, posts
// call-control events to the application's handler through its message thread, and declares the call-control
// operations with their generic results; the SIP channel derives from it and overrides what it supports.
//
// Each channel has a non-zero 32-bit handle from the library's channel table; events and data records carry
// that handle, never the object's address.
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/Fields.h"
#include "base/threads/BaseClasses.h"
#include "callcontrol/EventRecord.h"
#include "callcontrol/channel/Call.h"
#include "callcontrol/channel/CallRegistry.h"
#include "callcontrol/channel/MessageThread.h"
#include "platform/ThreadSafety.h"

namespace callcontrol {

// Results of the call-control operations.
constexpr uint32_t VKR_RESULT_OK = 0;
constexpr uint32_t VKR_RESULT_FAILED = 0x8000FFFF;
constexpr uint32_t VKR_RESULT_NOT_IMPLEMENTED = 0x80004001;
constexpr uint32_t VKR_RESULT_CALL_NOT_ADDED = 0x80004003;
constexpr uint32_t VKR_RESULT_REFUSED = 0x80004005;
constexpr uint32_t VKR_RESULT_WRONG_STATE = 0x80070057;

class TVKR_Channel : public base::tCComponent {
 public:
  explicit TVKR_Channel(base::tCComponent* Owner = nullptr);
  // Sets Destroying, then DONE_INSTANCE: the message thread delivers what was posted before (within its drain
  // time) and stops, then every call is removed. A derived channel stops its own producers of events and data
  // (engine, recording) in its destructor, before this one runs.
  ~TVKR_Channel() override;

  // The channel of a handle, kept alive for fn; false (fn not called) for an unknown handle.
  static bool VisitChannel(TVKR_ChannelHandle Handle, const std::function<void(TVKR_Channel&)>& fn);
  TVKR_ChannelHandle Handle() const { return handle_; }

  // The application's handler, set by the start operations. Version VKR_HANDLER_VERSION receives whole
  // messages, any other version the event alone. A null handler stops posting.
  void SetHandler(uint32_t InterfaceVersion, TVKR_EventHandler Handler, uint32_t UserValue);
  struct HandlerState {
    uint32_t InterfaceVersion = 0;
    TVKR_EventHandler Handler = nullptr;
    uint32_t UserValue = 0;
  };
  HandlerState Handler() const;

  // How long freeing the channel lets the message thread deliver what was already posted.
  void SetDrainTimeMs(uint32_t Ms) { drainMs_.store(Ms); }

  bool Destroying() const { return destroying_.load(std::memory_order_acquire); }
  TVKR_MessageThread* MessageThread() const { return messageThread_.get(); }

  // A fresh CallID from the process-wide counter, skipping ids of calls this channel still lists.
  uint32_t NewCallID();

  virtual std::string FORMAT_CALL_LABEL(int32_t EngineCallId) const;
  // Lists the call; its CallID, or 0 when it is null or already listed.
  virtual uint32_t ADD_CALL(const TVKR_CallRef& Call);
  // Unlists a listed call (its Channel, CallID and EngineCallId become 0) and lets go of it (Call := null); the
  // call is freed when no other holder keeps it. A call that is not listed is neither changed nor released.
  virtual void REMOVE_CALL(TVKR_CallRef& Call);
  virtual bool FIND_ENGINE_CALL(int32_t EngineCallId, TVKR_CallRef& Call);
  // GUID is trimmed and upper-cased first; an empty text finds nothing.
  virtual bool FIND_OPERATION_CALL_GUID(std::string_view GUID, TVKR_CallRef& Call);
  virtual bool FIND_OPERATION_ID(uint32_t CallID, TVKR_CallRef& Call);
  // The listed call of CallID, or null; without FIND_OPERATION_ID's warning (for lookups on audio threads).
  TVKR_CallRef FindCallById(uint32_t CallID) const;
  // The last listed call, in list order, for which Pred holds (Pred runs under the list lock), or null.
  TVKR_CallRef FindLastCall(const std::function<bool(const TVKR_Call&)>& Pred) const;
  virtual void SET_CURRENT_CALL(const TVKR_CallRef& Call);
  TVKR_CallRef CurrentCall() const;
  // Local address and display → calling party, remote → called party; nothing for a null call.
  virtual void FILL_EVENT_ADDRESSES(TVKR_Event& Event, const TVKR_Call* Call);
  // Hands a recording data record (id 553, at most 2049 bytes of Data) to the handler at once, on this thread.
  virtual void SEND_DATA(const TVKR_Call* Call, const void* Data, uint32_t Size);
  // Queues an event message for the handler. Template (the event's 3118 bytes) and Text (up to 2048
  // characters) may be null. False when nothing was posted (no handler, channel being freed, error).
  virtual bool POST_MESSAGE(TVKR_Call* Call, uint16_t EventId, const TVKR_Event* Template, const char* Text);
  // POST_MESSAGE with a text the message's text field may not hold whole (longer than 2048 bytes, or with a zero
  // byte in it): the event then tells its length, and the handler can take the whole text with
  // VKR_GetMessageText while it runs. Whole false: Text is all the library got of a longer text; the event says
  // it was cut.
  virtual bool POST_MESSAGE_TEXT(TVKR_Call* Call, uint16_t EventId, const TVKR_Event* Template, std::string_view Text,
                                 bool Whole);
  // While the handler runs for a message with TextId: its whole text (see TVKR_MessageThread::CopyWholeText).
  int32_t GET_MESSAGE_TEXT(uint32_t TextId, char* Buffer, int32_t Size) const;

  // 0 for an empty text or a GUID of no listed call, else the call's CallID.
  virtual uint32_t GUIDToCallID(std::string_view GUID);
  // GUID := empty; false for CallID 0 (no log line) and for a CallID of no listed call; else GUID := the
  // call's CallGUID, true.
  virtual bool CallIDToGUID(uint32_t CallID, std::string& GUID);

  // Module "CHANNEL" when empty; the line starts with the channel's description.
  virtual void LOG(int32_t Level, std::string_view Module, std::initializer_list<base::FieldValue> Items) const;
  std::string Description() const;

  // Call-control operations. Texts are the library's copies of the caller's texts. Results: the codes above;
  // the generic channel implements none of them but SET_DEFAULT_NUMBER.
  virtual bool INITIALIZE_EX(TVKR_EventHandler Handler, uint32_t User);
  virtual bool INITIALIZE_HANDLER(const TVKR_HandlerInfo* Info, uint32_t User) = 0;
  virtual bool FINALIZE() = 0;
  virtual bool INITIALIZE_ACCOUNT(int32_t Reserved1, int32_t Reserved2);
  virtual uint32_t ACCEPT(uint32_t CallID, const std::string& Text) = 0;
  virtual uint32_t REJECT(uint32_t CallID, uint16_t Cause, const std::string& Text) = 0;
  virtual uint32_t SETUP(const std::string& Destination, const std::string& Reserved2, const std::string& LocalUser,
                         const std::string& DisplayName, const std::string& Reserved5,
                         const std::string& MessageText, int32_t CallType, uint32_t& CallID);
  virtual uint32_t DISCONNECT(uint32_t CallID, int32_t Reserved) = 0;
  virtual uint32_t CONSULTATION(uint32_t CallID, const std::string& Destination, const std::string& Reserved3,
                                const std::string& LocalUser, const std::string& DisplayName,
                                const std::string& Reserved6, uint32_t& NewCallID);
  virtual uint32_t DIAL(uint32_t CallID, const std::string& Text1, const std::string& Text2) = 0;
  virtual uint32_t CONNECT(uint32_t CallID, const std::string& Text, int32_t Value) = 0;
  virtual uint32_t CONFERENCE_MAKE(uint32_t HeldCallID, uint32_t ActiveCallID);
  virtual uint32_t CONFERENCE_SPLIT(uint32_t CallID);
  virtual uint32_t DEFLECT(uint32_t CallID, const std::string& Destination);
  virtual uint32_t SET_SPEAKER_VOLUME(int32_t Volume);
  virtual uint32_t SET_MICROPHONE_VOLUME(int32_t Volume);
  virtual uint32_t SET_MICROPHONE_MUTE(int32_t Mute);
  virtual uint32_t GET_SPEAKER_VOLUME(int32_t& Volume);
  virtual uint32_t GET_MICROPHONE_VOLUME(int32_t& Volume);
  virtual uint32_t SET_DEFAULT_NUMBER(const std::string& Text);
  virtual uint32_t DIAL_TOUCH_TONES(uint32_t CallID, const std::string& Digits);
  virtual uint32_t CONFERENCE_ADD_USER(uint32_t CallID1, uint32_t CallID2);
  virtual uint32_t CONFERENCE_DELETE_USER(uint32_t CallID1, uint32_t CallID2);

  std::string DefaultNumber() const;
  int32_t DefaultCallType() const {
    platform::Lock hold(numberLock_);
    return defaultCallType_;
  }

 protected:
  // A derived channel's destructor sets the flag before its own tear-down.
  void MarkDestroying() { destroying_.store(true, std::memory_order_release); }
  // Takes the handle out of the channel table, waiting for visits in progress: from then on no other thread
  // reaches the channel through its handle. A derived channel's destructor calls it before its own tear-down.
  void Unpublish();
  virtual void INIT_INSTANCE();
  // Stops the message thread (after its drain), then removes every call. Idempotent.
  virtual void DONE_INSTANCE();

 private:

  TVKR_ChannelHandle handle_ = 0;
  std::unique_ptr<TVKR_MessageThread> messageThread_;
  // The one way an event message is made and queued: Text into its text field, WholeText (when not empty) kept
  // for the handler.
  bool PostEventMessage(TVKR_Call* Call, uint16_t EventId, const TVKR_Event* Template, std::string_view Text,
                        std::string WholeText);
  std::atomic<uint32_t> drainMs_{TVKR_MessageThread::kDefaultDrainMs};

  mutable platform::Mutex handlerLock_;
  HandlerState handler_ TS_GUARDED_BY(handlerLock_);

  TVKR_CallRegistry calls_;  // open between INIT_INSTANCE and DONE_INSTANCE

  mutable platform::Mutex numberLock_;
  std::string defaultNumber_ TS_GUARDED_BY(numberLock_);
  int32_t defaultCallType_ TS_GUARDED_BY(numberLock_) = 0;
  std::atomic<bool> destroying_{false};
  bool done_ = false;
};

}  // namespace callcontrol
