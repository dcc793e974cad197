#pragma once
// TVKR_SIP_Channel: the SIP channel. This part holds its event intake: the engine's callback copies each event
// record and queues it on the SIP message thread, which sends it to the channel's hidden window on the thread
// that created the channel; the window handles the records there, one at a time and in order, and runs a timer
// in 250 ms steps for the channel's housekeeping, armed only for what is due (the account status every five
// seconds, on the process's beat; every step while a call waits for its release or the processor usage is high). It also holds the SIP channel's set-up and tear-down and the decoders
// of From and To headers.
//
// The engine's user tag is the channel's handle (never its address): a record for a channel that is gone is
// dropped.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/DateTime.h"
#include "callcontrol/binding/VkrdSipLibrary.h"
#include "callcontrol/binding/VkrdSipRecords.h"
#include "callcontrol/channel/Channel.h"
#include "callcontrol/media/PkrdRtpLibrary.h"
#include "callcontrol/perfmon/PerfMonMngr.h"
#include "callcontrol/sip/ChannelComponent.h"
#include "callcontrol/sip/ComponentViews.h"
#include "callcontrol/sip/EventDispatcher.h"
#include "callcontrol/sip/Housekeeping.h"
#include "callcontrol/sip/RecordTexts.h"
#include "callcontrol/sip/SipMessageThread.h"
#include "engine/SipUaEvent.h"
#include "platform/Messages.h"
#include "platform/ThreadSafety.h"

namespace callcontrol {

// The process-wide level of the channel's log lines, bound to "Logging\VKR_SIP_Channel_LogLevel".
extern int32_t ChannelLogLevel;

class TVKR_SIP_Call;

class TVKR_SIP_Channel : public TVKR_Channel {
 public:
  static constexpr uintptr_t kTimerId = 4096;
  static constexpr uint32_t kTimerMs = 250;
  // Percent; above it the priority is raised. The performance monitor wakes the channel for it.
  static constexpr int32_t kHighProcessorUsage = callcontrol::kHighProcessorUsage;
  // Posted to the hidden window when something for the housekeeping came up on another thread.
  static constexpr platform::UINT kHousekeepingMessage = platform::WM_USER + 1;
  static constexpr uint32_t kUsageWarningMs = 1000;
  static constexpr int64_t kReleaseAfterSeconds = 5;  // a marked call older than this is hung up

  // Runs the SIP set-up after the generic one, on the calling thread, which owns the hidden window.
  explicit TVKR_SIP_Channel(base::tCComponent* Owner = nullptr);
  // Marks the channel as being destroyed, then the SIP tear-down; on the thread that created the channel.
  ~TVKR_SIP_Channel() override;

  platform::HWND WindowHandle() const { return window_.load(std::memory_order_acquire); }
  TSIP_MessageThread* SipMessageThread() const;
  // Creates the SIP message thread (when the channel starts) and stops and frees it (when it finishes). Stopped
  // from inside the channel's own handling, the thread may be waiting in its send of the record handled now: it
  // is told to stop at once and joined once that handling has returned.
  void StartSipMessageThread();
  void StopSipMessageThread();

  // True on the channel's thread while it is inside the channel's handling of a record or a timer tick. A wait
  // there runs messages sent to the thread, so a request of the application can reach the channel meanwhile.
  bool InOwnHandling() const;
  // Runs Action once the outermost handling on the channel's thread has returned (the SIP message thread then
  // has its answer and goes on), or at once outside handling. On the channel's thread only. Action must not free
  // the channel: one that is to go is handed to a posted message from here.
  void AfterOwnHandling(std::function<void()> Action);

  // Copies exactly one record and queues the copy on the SIP message thread. A record whose size field is not
  // the record's size is dropped with a warning.
  virtual void QUEUE_SIP_EVENT(const SIP_UA_EVENT* Record);
  virtual platform::LRESULT MESSAGE_QUEUE_WINDOW_HANDLER(platform::UINT Message, platform::WPARAM WParam,
                                                         platform::LPARAM LParam);
  // One record, on the window's thread: the common frame of the event handling, which hands the record to the
  // dispatcher, where the component that owns its code handles it.
  virtual void MESSAGE_NOTIFY_HANDLER(const SIP_UA_EVENT& Record);
  // The body of the record being handled (on the window's thread): the whole body the engine gave with it where
  // the record could not hold it, else what the record holds; Whole false when that is not the whole body.
  callevents::TRecordBody EventBody(const SIP_UA_EVENT& Record) const;
  // The one dispatcher of engine records; the channel's components register their handlers there.
  TSIP_EventDispatcher& EventDispatcher() { return events_; }
  // The channel's component of type T; null when it has none.
  template <class T>
  T* Component() const {
    for (const auto& component : components_)
      if (auto* found = dynamic_cast<T*>(component.get())) return found;
    return nullptr;
  }
  // Call events (callcontrol/events): true when Record's code is one of them.
  virtual bool HandleCallEvent(const SIP_UA_EVENT& Record);
  // Registration, subscription, message and information events (the account, presence and message components):
  // true when Record's code is one of them.
  virtual bool HandleInformationEvent(const SIP_UA_EVENT& Record);
  // Called by every timer tick, last: the account status event (callcontrol/account).
  virtual void UPDATE_REGISTRATION_STATUS();
  // Milliseconds until the account status event is due (0: now), or -1 without an account (callcontrol/account).
  virtual int64_t RegistrationStatusDueIn();
  // Something for the housekeeping came up (a call marked for release): its timer is armed for it. Any thread.
  void HousekeepingDue();
  // The channel's registry profile, read and written back (callcontrol/account).
  virtual bool RETRIEVE_DEFAULT_PROFILE();
  // Raises the process to high priority (every thread of it). False when the system refused.
  virtual bool RAISE_PRIORITY_CLASS();
  // Start, stop, properties, addresses (callcontrol/account: the settings and the engine's start are the account
  // component's).
  bool INITIALIZE_EX(TVKR_EventHandler Handler, uint32_t User) override;
  bool INITIALIZE_HANDLER(const TVKR_HandlerInfo* Info, uint32_t User) override;
  virtual bool INITIALIZE_INTERNALS();
  // Media binding, unregistering, SIP message thread, engine binding. Always true.
  bool FINALIZE() override;
  // FINALIZE; with RetireEngine the engine lives on after unregistering, until the removals are answered (at most
  // FinalizePauseMs), on a thread of its own (callcontrol/account/EngineRetirement.h) instead of the caller
  // waiting for it.
  bool Stop(bool RetireEngine);
  // Set when the application frees the channel (VKR_DeAllocateChannel): its tear-down then retires the engine.
  // A channel freed by the library's unload stops its engine in place: nothing may wait for another thread there.
  // Atomic: set by the thread that frees the channel, read by the tear-down on the channel's thread.
  std::atomic<bool> RetireEngineWhenFreed{false};
  virtual bool SIP_SET_PROPERTY(const std::string& Name, const std::string& Value);
  virtual void SET_PROTOCOL_MODE(const std::string& Mode);
  virtual void GET_LOCAL_NETWORK_ADDRESS(std::string& Address);
  virtual void GET_LOCAL_NETWORK_ADDRESS_LIST(std::string& List);
  // The address of this machine that traffic to Target leaves from, for the SDP of a call: Target is a SIP address,
  // a host and port, or a Via list (its first entry counts). The route's address for an IPv4 host; for a host name
  // (not looked up here) GET_LOCAL_NETWORK_ADDRESS.
  virtual void GET_LOCAL_NETWORK_ADDRESS_TOWARD(const std::string& Target, std::string& Address);
  virtual int32_t GET_LIBRARY_CAPABILITIES(uint32_t* Mask, void* Reserved);

  // Supplementary services (callcontrol/services, the services component). Each operation answers
  // VKR_RESULT_FAILED without a profile of service codes, which the component makes with the channel.
  virtual void CREATE_SERVICES_PROFILE();
  // A call to the service's activation code (with Parameter in it); the answer comes as that call's events, so
  // the result is VKR_RESULT_FAILED even when the call was placed.
  virtual uint32_t SUPPLEMENTARY_SERVICE_ACTIVATE(const std::string& Service, const std::string& Parameter);
  virtual uint32_t SUPPLEMENTARY_SERVICE_DEACTIVATE(const std::string& Service);
  virtual uint32_t SUPPLEMENTARY_SERVICE_QUERY_STATUS(const std::string& Service);
  // In memory and in the registry; 0 when the registry was written.
  virtual int32_t SET_SUPPLEMENTARY_SERVICE_CODE(const std::string& Name, const std::string& Value);
  // Code is emptied first; it stays empty for a name without a code.
  virtual uint32_t GET_SUPPLEMENTARY_SERVICE_CODE(const std::string& Name, std::string& Code);

  // Written only when Level is not above ChannelLogLevel.
  void LOG(int32_t Level, std::string_view Module, std::initializer_list<base::FieldValue> Items) const override;
  // Creates the engine binding; tests give their own.
  virtual std::unique_ptr<TVKRD_SIP_Library> CREATE_ENGINE_LIBRARY();

  // Account and registration (callcontrol/account, the account component).
  bool INITIALIZE_ACCOUNT(int32_t Reserved1, int32_t Reserved2) override;
  virtual int32_t SIP_REGISTER(const std::string& Registrar, const std::string& AddressOfRecord,
                               const std::string& Password, const std::string& Domain, const std::string& Kind,
                               int32_t Expires);
  virtual int32_t SIP_UNREGISTER();
  virtual void READ_DEFAULT_USER_ACCOUNT();
  virtual void WRITE_DEFAULT_USER_ACCOUNT(bool MachineWide);
  // Owner: the form's parent widget, or null.
  virtual bool OPEN_USER_ACCOUNT_WIZARD(void* Owner);
  virtual std::string GET_PRESENCE_ADDRESS();
  virtual std::string GET_PRESENCE_DOMAIN();
  virtual std::string GET_PRESENCE_PROXY();
  // "\SOFTWARE\LUMOX\<program>" and "<library>\SIP_USER_ACCOUNT"; the full account key path.
  std::string AccountKeyPath() const;

  // Presence, watchers and subscriptions (callcontrol/presence). Presence work uses the presence registration's
  // values when they are set and the main registration's otherwise (GET_PRESENCE_*). The lists' objects are
  // reference counted: a list holds one reference to each of its objects.
  //
  // Publishes the own presence to every active watcher, last listed first, and keeps it as LastPresence. 0.
  virtual int32_t SET_PRESENCE_STATUS(const std::string& Status, const std::string& SubStatus,
                                      const std::string& Note);
  // Subscribes to Event of the contact at the presence domain; -1 when the subscription was sent, else 0 (also
  // when it is listed already).
  virtual int32_t SUBSCRIBE(const std::string& DisplayName, const std::string& Contact, const std::string& Event,
                            const std::string& Accept);
  // A contact watched (VKR_AddContact): its presence subscribed to at once, its dialog state once the presence
  // subscription has its answer, unless that answer says the user is not there (not found, gone, unavailable, no
  // answer). The presence subscription's SUBSCRIBE result.
  virtual int32_t ADD_CONTACT(const std::string& DisplayName, const std::string& Contact);
  // Unlists the subscription (Address decoded, Event) and removes it from the engine. Status is only logged. 0.
  virtual int32_t REMOVE_BUDDY(const std::string& Address, const std::string& Event, int32_t Status);
  // The listed subscription's ids and state; false when it is not listed.
  virtual bool SET_BUDDY_STATE(const std::string& Address, const std::string& Event, int32_t TransactionId,
                               int32_t DialogId, uint16_t State);
  // The subscription an engine record of an own subscription belongs to: by the engine's subscription id, then
  // by its dialog, then (for a subscription not bound to either yet) by To or From and Event. Null when none.
  virtual std::shared_ptr<TVKRD_SIP_Subscription> FIND_SUBSCRIPTION(const SIP_UA_EVENT& Record,
                                                                     const std::string& Address);
  // A dialog-state body of the monitored contact Address: early, confirmed and terminated are posted as
  // VKE_STATUS_IND.
  virtual void PROCESS_DIALOG_STATE_EVENT(const std::string& Address, const std::string& Reserved,
                                          const std::string& Body);
  // Unlists a watcher that is not blocked; its previous state, 0 when it was not listed. A pending watcher's
  // earlier subscription, when it is another dialog than DialogId (the dialog of the request that comes now), is
  // told that it ended.
  virtual uint16_t REMOVE_WATCHER(const std::string& From, const std::string& Event, int32_t DialogId = 0);
  // Lists a new watcher, or gives a listed one the new ids; the watcher, or null.
  virtual std::shared_ptr<TVKRD_SIP_Watcher> ADD_WATCHER(const std::string& From, const std::string& Event,
                                                         const std::string& Accept, int32_t TransactionId,
                                                         int32_t DialogId, uint16_t State);
  // The application's decision on a pending watcher, whose SUBSCRIBE was answered when it came: 3 block, 2 allow
  // (the presence document follows), anything else refuse; a blocked or refused watcher's subscription ends.
  // Watcher is its address as the application names it (a server's port is not part of the list's key). Always
  // false.
  virtual bool SET_WATCHER_STATE(const std::string& Watcher, const std::string& Event, int32_t TransactionId,
                                 int32_t State);
  // The presence document to an active watcher.
  virtual void SEND_WATCHER_NOTIFY(const TVKRD_SIP_Watcher* Watcher, const std::string& Status,
                                   const std::string& SubStatus, const std::string& Note);
  // A NOTIFY carrying only the subscription's state (1 pending, 2 active, 3 terminated) and Reason.
  virtual void SEND_WATCHER_STATE_NOTIFY(int32_t DialogId, uint16_t SubscriptionState, uint16_t Reason);
  // The remote completion with the presence proxy as default host and the presence domain for a bare user.
  virtual void IM_COMPLETE_REMOTE_ADDRESS(const std::string& Target, const std::string& Host, std::string& Address);
  // Sends an instant message (callcontrol/messages, the messages component); 0 when the engine sent it, else
  // 0x8000FFFF.
  virtual uint32_t MESSAGE_SEND(const std::string& To, const std::string& From, int32_t Reserved,
                                const std::string& Text);
  // Posts VKE_ACCOUNT_NOT_REGISTERED.
  virtual void LIBRARY_RESET_HANDLER();
  // Unlists every watcher and subscription and lets go of their objects (nothing is sent).
  void CLEAR_PRESENCE_LISTS();


  // The display part of a From or To header as written (quotes kept), when it has an address in angle brackets.
  // Each reads the value as one name-addr or addr-spec (callcontrol/SipAddress.h); a value that is not one
  // gives the empty text.
  virtual std::string DECODE_DISPLAY_NAME(const std::string& Address);
  // user@host of the header's URI, without scheme, port and parameters.
  virtual std::string DECODE_ADDRESS(const std::string& Address);
  // The value of the header's tag parameter; the first parameter when none is named tag.
  virtual std::string DECODE_ADDRESS_TAG(const std::string& Address);

  // Media of calls (callcontrol/callmedia, the media component); without a media binding each gives a neutral result.
  virtual uint16_t RTP_GET_LOCAL_PORT();
  virtual void GET_LOCAL_MEDIA_ADDRESS(std::string& Address);
  // A media channel id (-1 on failure); the call's recording starts when Call is given.
  virtual int32_t RTP_OPEN_CHANNEL(TVKR_SIP_Call* Call);
  // Stops play-back and the call's recording, turns a raw recording into a WAV file, releases the channel.
  virtual void RTP_CLOSE_CHANNEL(int32_t Channel, TVKR_SIP_Call* Call);
  virtual void RTP_CLOSE_CALL_CHANNEL(TVKR_SIP_Call* Call);
  virtual bool RTP_RX_START(int32_t Channel);
  virtual bool RTP_RX_STOP(int32_t Channel);
  virtual bool RTP_TX_START(int32_t Channel);
  virtual bool RTP_TX_STOP(int32_t Channel);
  virtual void RTP_RX_SET_PAYLOAD_TYPE_ID(TVKR_SIP_Call* Call, const std::string& Codec, uint16_t PayloadType);
  // The SDP of the last message of the call's dialog applied to sending and the sound device. Always false.
  virtual bool APPLY_REMOTE_MEDIA(TVKR_SIP_Call* Call);
  virtual bool RTP_AUDIO_START(TVKR_SIP_Call* Call);
  virtual void RTP_AUDIO_STOP(TVKR_SIP_Call* Call, int32_t Fallback);
  virtual void SET_ACTIVE_AUDIO_CHANNEL(TVKR_SIP_Call* Call);
  virtual bool RTP_START_RECORD_CALL(TVKR_SIP_Call* Call);
  virtual void RTP_STOP_RECORD_CALL();
  uint32_t DIAL_TOUCH_TONES(uint32_t CallID, const std::string& Digits) override;
  virtual uint32_t PLAY_TOUCH_TONES(const std::string& Digits, uint32_t Flags);
  uint32_t SET_SPEAKER_VOLUME(int32_t Volume) override;
  uint32_t SET_MICROPHONE_VOLUME(int32_t Volume) override;
  uint32_t GET_SPEAKER_VOLUME(int32_t& Volume) override;
  uint32_t GET_MICROPHONE_VOLUME(int32_t& Volume) override;
  uint32_t SET_MICROPHONE_MUTE(int32_t Mute) override;
  virtual bool RTP_MICROPHONE_MUTE(uint32_t CallID, int32_t Mute);
  virtual int32_t RTP_MICROPHONE_SIGNAL_LEVEL();
  virtual int32_t RTP_SPEAKER_SIGNAL_LEVEL();
  virtual uint32_t START_PLAY_FILE(uint32_t CallID, const std::string& FileName, int32_t Loop);
  virtual uint32_t STOP_PLAY_FILE(uint32_t CallID);
  virtual bool RTP_IS_PLAYING_FILE(uint32_t CallID);
  virtual int32_t RTP_GET_PLAYBACK_POSITION(uint32_t CallID);
  virtual int32_t RTP_GET_FILE_DURATION(const std::string& FileName);
  // Not supported: 0x8000FFFF.
  virtual uint32_t RTP_START_RECORD_FILE(uint32_t CallID, const std::string& FileName);
  virtual uint32_t RTP_STOP_RECORD_FILE(uint32_t CallID);
  virtual bool RTP_SET_PROPERTY(const std::string& Name, const std::string& Value);
  virtual void RTP_GET_PROPERTY(const std::string& Name, std::string& Value);
  // The audio settings wizard, modal over Owner (a QWidget, or null); on Finish the chosen devices and volumes
  // are applied and true is returned.
  virtual bool RTP_AUDIO_SOUND_DEVICE_WIZARD(void* Owner);

  // Call operations and holds (callcontrol/callops, the call-operations component). Results follow the channel's
  // codes; a CallID that is not found leaves VKR_RESULT_FAILED and changes nothing.
  virtual void SIP_COMPLETE_REMOTE_ADDRESS(const std::string& Target, const std::string& Host, std::string& Address);
  virtual void SIP_COMPLETE_LOCAL_ADDRESS(const std::string& User, const std::string& Display, std::string& Address,
                                          const std::string& Host);
  // A new call of the channel (not listed yet) in State; null on failure.
  virtual std::shared_ptr<TVKR_SIP_Call> CREATE_CALL(uint32_t State, int32_t Direction);
  uint32_t SETUP(const std::string& Destination, const std::string& Reserved2, const std::string& LocalUser,
                 const std::string& DisplayName, const std::string& Reserved5, const std::string& MessageText,
                 int32_t CallType, uint32_t& CallID) override;
  virtual uint32_t MAKE_CALL(TVKR_SIP_Call& Call);
  uint32_t ACCEPT(uint32_t CallID, const std::string& Text) override;
  uint32_t REJECT(uint32_t CallID, uint16_t Cause, const std::string& Text) override;
  uint32_t CONNECT(uint32_t CallID, const std::string& Text, int32_t CallType) override;
  uint32_t DISCONNECT(uint32_t CallID, int32_t Reserved) override;
  uint32_t DIAL(uint32_t CallID, const std::string& Text1, const std::string& Text2) override;
  uint32_t DEFLECT(uint32_t CallID, const std::string& Destination) override;
  virtual uint32_t HOLD(uint32_t CallID, bool Local);
  virtual uint32_t RETRIEVE(uint32_t CallID, bool Local);
  uint32_t CONSULTATION(uint32_t CallID, const std::string& Destination, const std::string& Reserved3,
                        const std::string& LocalUser, const std::string& DisplayName, const std::string& Reserved6,
                        uint32_t& NewCallID) override;
  virtual uint32_t ALTERNATE(uint32_t CallToActivate, uint32_t CallToHold);
  virtual uint32_t RECONNECT(uint32_t CallToActivate, uint32_t CallToDrop);
  // A call to the pick-up code followed directly by Target; CallID is 0 unless the call was made.
  virtual uint32_t PICKUP(const std::string& Target, uint32_t& CallID);
  // Transfer and conference (callcontrol/transfer, the transfer and conference component).
  virtual uint32_t UNATTENDED_TRANSFER(uint32_t CallID, const std::string& Destination, const std::string& Text2);
  // A REFER on the held call's dialog that replaces the active call's dialog; both calls are then released.
  virtual uint32_t ATTENDED_TRANSFER(uint32_t HeldCallID, uint32_t ActiveCallID);
  // The local conference: the active call's media joins the mix, the held call is taken back into it.
  uint32_t CONFERENCE_MAKE(uint32_t HeldCallID, uint32_t ActiveCallID) override;
  uint32_t CONFERENCE_SPLIT(uint32_t CallID) override;
  uint32_t CONFERENCE_ADD_USER(uint32_t CallID1, uint32_t CallID2) override;
  uint32_t CONFERENCE_DELETE_USER(uint32_t CallID1, uint32_t CallID2) override;
  // The call's state change, then the follow-up call waiting for it (by CallID) once it is idle or held.
  virtual uint32_t VKRD_SIP_SET_CALL_STATE(TVKR_SIP_Call& Call, uint32_t NewState);
  // A removed call's media is closed, its follow-up runs and VKE_RELEASE_IND is posted before it is unlisted.
  void REMOVE_CALL(TVKR_CallRef& Call) override;
  // The first call in state 9.
  virtual bool FIND_HELD_CALL(TVKR_CallRef& Call);
  // The listed SIP call with CallID, kept alive by Holder; null when there is none (for the channel's components).
  TVKR_SIP_Call* FindSipCall(uint32_t CallID, TVKR_CallRef& Holder);

  // Clock (date and time, and millisecond ticks) and processor usage (percent) for the timer; for tests. The
  // usage is the performance monitor's processor time unless a test gives its own.
  void SetClock(std::function<base::TDateTime()> Now, std::function<uint32_t()> Tick);
  void SetProcessorUsage(std::function<int32_t()> Usage);

  // Settings and start (callcontrol/account).
  static constexpr uint32_t kLibraryCapabilities = 0x17F36;
  // The engine and media bindings, which every component uses: made by the account component's start and freed by
  // Stop, on the channel's thread (the one that made it, which the application calls on and whose window handles
  // the engine's records); tests set their own before the channel starts.
  std::unique_ptr<TVKRD_SIP_Library> EngineLibrary;
  std::unique_ptr<TPKRD_RTP_Library> MediaLibrary;
  // The longest wait for the removals' answers after unregistering when stopping, read by Stop; tests shorten it
  // before the channel starts.
  uint32_t FinalizePauseMs = 2000;
  // The least time between two account status events.
  static constexpr uint32_t kStatusIntervalMs = 5001;
  static constexpr uint32_t kMaxStatusCount = 11;
  // What the components read of the account and of presence (callcontrol/sip/ComponentViews.h). The account's
  // view gives the defaults of a channel without an account component; presence's is null then.
  const TSIP_AccountView& Account() const;
  TSIP_PresenceView* Presence() const { return Component<TSIP_PresenceView>(); }

 protected:
  // The SIP parts of set-up and tear-down; the generic set-up ran in the generic constructor already.
  void INIT_INSTANCE() override;
  void DONE_INSTANCE() override;

 private:
  // Makes the channel's components in their declared order and registers their handlers (callcontrol/assembly).
  void CREATE_COMPONENTS();

  // Runs what AfterOwnHandling kept; Sent: the handling was of a sent record, whose sender is answered first.
  void RunAfterOwnHandling(bool Sent);
  // Arms the timer for the housekeeping's next tick, or kills it when nothing is due. AfterTick: a tick has just
  // run (a periodic timer's next one is one period on); otherwise the timer is only ever brought forward.
  void ArmHousekeeping(bool AfterTick);

  // The hidden window: made and destroyed on the channel's thread, read on any (atomic).
  std::atomic<platform::HWND> window_{nullptr};
  // Both on the window's thread only.
  int handlingDepth_ = 0;
  std::vector<std::function<void()>> afterHandling_;
  // Guards the SIP message thread: the engine's callback queues on it from the engine's threads.
  mutable platform::Mutex threadLock_;
  std::unique_ptr<TSIP_MessageThread> sipMessageThread_ TS_GUARDED_BY(threadLock_);
  // The engine binding the records' whole bodies are taken from while the engine hands them over (on its thread):
  // set with the SIP message thread, which runs only while the engine is there.
  TVKRD_SIP_Library* eventBodies_ TS_GUARDED_BY(threadLock_) = nullptr;
  // The copy whose record is being handled, on the window's thread.
  const TSIP_EventCopy* handledCopy_ = nullptr;
  // Run by the window's timer, on the window's thread; its clock is set by tests before the channel starts.
  TSIP_Housekeeping housekeeping_;
  // The timer as armed, on the window's thread: its period (0: not armed) and the tick it is due at.
  uint32_t timerPeriod_ = 0;
  uint32_t timerDue_ = 0;
  // The performance monitor's listener for high usage; 0 without one.
  int usageListener_ = 0;
  // On the channel's thread (its tear-down).
  bool sipDone_ = false;
  // Filled by the components at set-up, dispatched from and cleared at tear-down: all on the window's thread.
  TSIP_EventDispatcher events_;
  // Made at set-up on the channel's thread and unchanged until the channel goes; each owns its own state.
  std::vector<std::unique_ptr<TSIP_ChannelComponent>> components_;
};

extern "C" {
// The engine's event callback: for a record whose user tag is a SIP channel's handle, QUEUE_SIP_EVENT.
void SIP_MESSAGE_NOTIFY_HANDLER(const SIP_UA_EVENT* Record);
}

}  // namespace callcontrol
