// The call-control library's exports. Each resolves its handle to the library's channel and runs one channel
// operation inside the frame of ExportFrame.h; the table of tags names the log line of an export whose errors
// are logged (silent exports pass none).
#include "callcontrol/VkrExports.h"

#include <exception>
#include <filesystem>
#include <string>

#include "base/SysUtils.h"
#include "callcontrol/account/EngineRetirement.h"
#include "callcontrol/exports/ExportFrame.h"

using callcontrol::TVKR_SIP_Channel;
using callcontrol::exports::Bool;
using callcontrol::exports::Guarded;
using callcontrol::exports::kFalse;
using callcontrol::exports::kTrue;
using callcontrol::exports::Ok;
using callcontrol::exports::Text;
using Channel_ = TVKR_SIP_Channel;

namespace {

// Given out by VKR_GetLibraryCapabilities for handle 0 alone; with a channel handle the answer
// comes from the channel itself, so a change here does not reach that path.
constexpr uint32_t kLibraryCapabilities = 0x1FF36;
// The CallType for which VKR_Setup sends a text message in place of a call, provided the text is
// not empty.
constexpr int32_t kCallTypeMessage = 8;

}  // namespace

// ---- Channel life ----

VKR_API int32_t VKR_AllocateChannel(int32_t, TVKR_ChannelHandle* Channel) {
  try {
    // Tested before anything is allocated: without a place for the handle, the caller could not
    // name the new channel afterwards.
    if (Channel == nullptr) return kFalse;
    const TVKR_ChannelHandle handle = callcontrol::exports::AllocateLibraryChannel();
    // 0 means that a channel exists already. That channel stays as it is and the caller's variable
    // is not written, so a second allocation cannot disturb the first.
    if (handle == 0) return kFalse;
    *Channel = handle;
    return kTrue;
  } catch (...) {
    // The failure is logged before the clean-up below, so that its own message is kept even if the
    // release fails as well.
    callcontrol::exports::LogExportException("VKR_ALLOCATE_CHANNEL");
    try {
      // A failed allocation must not leave a channel in the library: no handle was given out for
      // it, and the next allocation would be refused with 0 because one exists.
      callcontrol::exports::ReleaseLibraryChannel();
    } catch (...) {
      // The release runs in a handler, outside the first try, so it needs a guard of its own to
      // keep a second exception from crossing the export. The added RELEASE in the tag tells the
      // two failures apart in the log.
      callcontrol::exports::LogExportException("VKR_ALLOCATE_CHANNEL\tRELEASE");
    }
    return kFalse;
  }
}

// The handle is unnamed and not compared with anything: the library holds at most one channel, and
// that one is released whatever value is passed. This is also why the export does not go through
// Guarded, which would hold a reference to the channel during the release.
VKR_API int32_t VKR_DeAllocateChannel(TVKR_ChannelHandle) {
  try {
    callcontrol::exports::ReleaseLibraryChannel();
  } catch (...) {
    callcontrol::exports::LogExportException("VKR_DEALLOCATE_CHANNEL");
  }
  // Reached after a logged exception too, so the result does not tell whether the release
  // succeeded.
  return kTrue;
}

// Shows the pattern of the logged exports: r is assigned after the channel operation returns, so
// an exception inside the operation leaves it at the starting kFalse, and that is what the caller
// gets once the error is logged.
VKR_API int32_t VKR_InitializeEx(TVKR_ChannelHandle Channel, TVKR_EventHandler Handler, uint32_t User) {
  return Guarded(Channel, kFalse, "VKR_INITIALIZE_EX",
                 [&](Channel_& c, int32_t& r) { r = Bool(c.INITIALIZE_EX(Handler, User)); });
}

VKR_API int32_t VKR_InitializeHandler(TVKR_ChannelHandle Channel, const TVKR_HandlerInfo* Info, uint32_t User) {
  return Guarded(Channel, kFalse, "VKR_INITIALIZE_HANDLER",
                 [&](Channel_& c, int32_t& r) { r = Bool(c.INITIALIZE_HANDLER(Info, User)); });
}

VKR_API int32_t VKR_Finalize(TVKR_ChannelHandle Channel) {
  try {
    // The application finalises the library before it unloads it (with a null channel): an engine that a freed
    // channel left finishing its removals goes now, outside the unload, where waiting for its thread is safe.
    callcontrol::WaitForRetiredEngines();
  } catch (...) {
    // A failed wait is logged and does not stop the finalise of the channel below.
    callcontrol::exports::LogExportException("VKR_FINALIZE");
  }
  // With a null channel the lookup finds nothing and the result is kFalse, although the wait above
  // has been done; that result is no sign of an error in the wait.
  return Guarded(Channel, kFalse, "VKR_FINALIZE", [&](Channel_& c, int32_t& r) { r = Bool(c.FINALIZE()); });
}

VKR_API int32_t VKR_InitializeAccount(TVKR_ChannelHandle Channel, int32_t Reserved1, int32_t Reserved2) {
  return Guarded(Channel, kFalse, "VKR_INITIALIZE_ACCOUNT",
                 [&](Channel_& c, int32_t& r) { r = Bool(c.INITIALIZE_ACCOUNT(Reserved1, Reserved2)); });
}

// ---- Registration and properties ----

VKR_API int32_t VKR_SIP_Register(TVKR_ChannelHandle Channel, const char* AddressOfRecord, const char* Password,
                                 const char* Registrar, const char* Domain, const char* Kind, int32_t Expires) {
  // The channel takes the registrar first: (Registrar, AddressOfRecord, Password, Domain, Kind, Expires).
  return Guarded(Channel, kFalse, "SIP_REGISTER", [&](Channel_& c, int32_t& r) {
    // The five texts have the same type, so two of them exchanged would still compile; the order
    // has to be checked by hand. The channel's int32_t result is passed on as it is, without Ok or
    // Bool.
    r = c.SIP_REGISTER(Text(Registrar), Text(AddressOfRecord), Text(Password), Text(Domain), Text(Kind), Expires);
  });
}

// As in VKR_SIP_Register, the channel's own result is returned unmapped.
VKR_API int32_t VKR_SIP_UnRegister(TVKR_ChannelHandle Channel) {
  return Guarded(Channel, kFalse, "SIP_UNREGISTER", [&](Channel_& c, int32_t& r) { r = c.SIP_UNREGISTER(); });
}

VKR_API int32_t VKR_SIP_SetProperty(TVKR_ChannelHandle Channel, const char* Name, const char* Value) {
  return Guarded(Channel, kFalse, "SIP_SET_PROPERTY",
                 [&](Channel_& c, int32_t& r) { r = Bool(c.SIP_SET_PROPERTY(Text(Name), Text(Value))); });
}

// ---- Calls ----

VKR_API int32_t VKR_Setup(TVKR_ChannelHandle Channel, const char* Destination, const char* Reserved2,
                          const char* LocalUser, const char* DisplayName, const char* Reserved5,
                          const char* MessageText, int32_t CallType, uint32_t* CallID) {
  // Without a tag an exception leaves no log line and the caller sees kFalse, the same answer as
  // for a handle of no channel.
  return Guarded(Channel, kFalse, nullptr, [&](Channel_& c, int32_t& r) {
    const std::string message = Text(MessageText);
    // Both conditions are needed. CallType 8 with a null or empty text goes on to SETUP, and a
    // text with another call type is handed to SETUP along with the call.
    if (!message.empty() && CallType == kCallTypeMessage) {
      // A message has no call to identify, so the caller's variable is cleared before sending,
      // whether or not the sending then succeeds.
      if (CallID != nullptr) *CallID = 0;
      r = Ok(c.MESSAGE_SEND(Text(Destination), Text(LocalUser), 0, message));
      return;
    }
    // SETUP fills a local id, so the caller's variable changes on success alone. After a failed
    // call setup it keeps its old value, unlike in VKR_Consultation and VKR_PickUp, which clear it
    // first.
    uint32_t id = 0;
    r = Ok(c.SETUP(Text(Destination), Text(Reserved2), Text(LocalUser), Text(DisplayName), Text(Reserved5), message,
                   CallType, id));
    if (r == kTrue && CallID != nullptr) *CallID = id;
  });
}

// The parameter is called Text_ because the plain name would hide the helper Text(), which the
// body needs to turn a null into the empty text. VKR_Reject, VKR_Connect and VKR_MessageSend do
// the same.
VKR_API int32_t VKR_Accept(TVKR_ChannelHandle Channel, uint32_t CallID, const char* Text_) {
  return Guarded(Channel, kFalse, nullptr, [&](Channel_& c, int32_t& r) { r = Ok(c.ACCEPT(CallID, Text(Text_))); });
}

VKR_API int32_t VKR_Reject(TVKR_ChannelHandle Channel, uint32_t CallID, int32_t Cause, const char* Text_) {
  return Guarded(Channel, kFalse, nullptr, [&](Channel_& c, int32_t& r) {
    // Only the low 16 bits of Cause reach the channel: 0x10010 arrives as 0x0010, which is 16, and
    // -1 arrives as 65535.
    r = Ok(c.REJECT(CallID, static_cast<uint16_t>(Cause & 0xFFFF), Text(Text_)));
  });
}

VKR_API int32_t VKR_Connect(TVKR_ChannelHandle Channel, uint32_t CallID, const char* Text_, int32_t Value) {
  return Guarded(Channel, kFalse, nullptr,
                 [&](Channel_& c, int32_t& r) { r = Ok(c.CONNECT(CallID, Text(Text_), Value)); });
}

// The last argument is accepted for the signature and ignored; the channel is given 0 in its
// place.
VKR_API int32_t VKR_Disconnect(TVKR_ChannelHandle Channel, uint32_t CallID, int32_t) {
  return Guarded(Channel, kFalse, nullptr, [&](Channel_& c, int32_t& r) { r = Ok(c.DISCONNECT(CallID, 0)); });
}

VKR_API int32_t VKR_Deflect(TVKR_ChannelHandle Channel, uint32_t CallID, const char* Destination) {
  return Guarded(Channel, kFalse, nullptr,
                 [&](Channel_& c, int32_t& r) { r = Ok(c.DEFLECT(CallID, Text(Destination))); });
}

VKR_API int32_t VKR_Dial(TVKR_ChannelHandle Channel, uint32_t CallID, const char* Text1, const char* Text2) {
  return Guarded(Channel, kFalse, nullptr,
                 [&](Channel_& c, int32_t& r) { r = Ok(c.DIAL(CallID, Text(Text1), Text(Text2))); });
}

VKR_API int32_t VKR_Consultation(TVKR_ChannelHandle Channel, uint32_t CallID, const char* Destination,
                                 const char* Reserved3, const char* LocalUser, const char* DisplayName,
                                 const char* Reserved6, uint32_t* NewCallID) {
  // Cleared outside the guard, so the caller reads 0 also when the handle finds no channel or the
  // operation throws.
  if (NewCallID != nullptr) *NewCallID = 0;
  return Guarded(Channel, kFalse, "CONSULTATION", [&](Channel_& c, int32_t& r) {
    uint32_t id = 0;
    r = Ok(c.CONSULTATION(CallID, Text(Destination), Text(Reserved3), Text(LocalUser), Text(DisplayName),
                          Text(Reserved6), id));
    // The new id is handed out only with code 0; an id that CONSULTATION may have filled before
    // failing stays inside the export.
    if (r == kTrue && NewCallID != nullptr) *NewCallID = id;
  });
}

VKR_API int32_t VKR_Hold(TVKR_ChannelHandle Channel, uint32_t CallID) {
  return Guarded(Channel, kFalse, "HOLD", [&](Channel_& c, int32_t& r) { r = Ok(c.HOLD(CallID, true)); });
}

VKR_API int32_t VKR_Retrieve(TVKR_ChannelHandle Channel, uint32_t CallID) {
  return Guarded(Channel, kFalse, "RETRIEVE", [&](Channel_& c, int32_t& r) { r = Ok(c.RETRIEVE(CallID, true)); });
}

// The call to activate comes first and the call to hold second. Both are plain uint32_t, so the
// compiler does not notice an exchange; VKR_Reconnect has the same order, with the call to drop
// second.
VKR_API int32_t VKR_Alternate(TVKR_ChannelHandle Channel, uint32_t CallToActivate, uint32_t CallToHold) {
  return Guarded(Channel, kFalse, "ALTERNATE",
                 [&](Channel_& c, int32_t& r) { r = Ok(c.ALTERNATE(CallToActivate, CallToHold)); });
}

VKR_API int32_t VKR_Reconnect(TVKR_ChannelHandle Channel, uint32_t CallToActivate, uint32_t CallToDrop) {
  return Guarded(Channel, kFalse, "RECONNECT",
                 [&](Channel_& c, int32_t& r) { r = Ok(c.RECONNECT(CallToActivate, CallToDrop)); });
}

VKR_API int32_t VKR_PickUp(TVKR_ChannelHandle Channel, const char* Target, uint32_t* CallID) {
  // Same rule as in VKR_Consultation: 0 for each kind of failure, the new id on success.
  if (CallID != nullptr) *CallID = 0;
  return Guarded(Channel, kFalse, "PICKUP", [&](Channel_& c, int32_t& r) {
    uint32_t id = 0;
    r = Ok(c.PICKUP(Text(Target), id));
    if (r == kTrue && CallID != nullptr) *CallID = id;
  });
}

// The held call comes first and the active one second, as in VKR_ConferenceMake; VKR_Alternate, by
// contrast, starts with the call to activate.
VKR_API int32_t VKR_Transfer(TVKR_ChannelHandle Channel, uint32_t HeldCallID, uint32_t ActiveCallID) {
  return Guarded(Channel, kFalse, "ATTENDED_CALL_TRANSFER",
                 [&](Channel_& c, int32_t& r) { r = Ok(c.ATTENDED_TRANSFER(HeldCallID, ActiveCallID)); });
}

VKR_API int32_t VKR_UnAttendedCallTransfer(TVKR_ChannelHandle Channel, uint32_t CallID, const char* Destination,
                                           const char* Text2) {
  return Guarded(Channel, kFalse, "UNATTENDED_CALL_TRANSFER", [&](Channel_& c, int32_t& r) {
    r = Ok(c.UNATTENDED_TRANSFER(CallID, Text(Destination), Text(Text2)));
  });
}

VKR_API int32_t VKR_ConferenceAddUser(TVKR_ChannelHandle Channel, uint32_t CallID1, uint32_t CallID2) {
  return Guarded(Channel, kFalse, "VKR_CONFERENCE_ADD_USER",
                 [&](Channel_& c, int32_t& r) { r = Ok(c.CONFERENCE_ADD_USER(CallID1, CallID2)); });
}

VKR_API int32_t VKR_ConferenceDeleteUser(TVKR_ChannelHandle Channel, uint32_t CallID1, uint32_t CallID2) {
  return Guarded(Channel, kFalse, "VKR_CONFERENCE_DELETE_USER",
                 [&](Channel_& c, int32_t& r) { r = Ok(c.CONFERENCE_DELETE_USER(CallID1, CallID2)); });
}

VKR_API int32_t VKR_ConferenceMake(TVKR_ChannelHandle Channel, uint32_t HeldCallID, uint32_t ActiveCallID) {
  return Guarded(Channel, kFalse, "VKR_CONFERENCE_MAKE",
                 [&](Channel_& c, int32_t& r) { r = Ok(c.CONFERENCE_MAKE(HeldCallID, ActiveCallID)); });
}

VKR_API int32_t VKR_ConferenceSplit(TVKR_ChannelHandle Channel, uint32_t CallID) {
  return Guarded(Channel, kFalse, "VKR_CONFERENCE_SPLIT",
                 [&](Channel_& c, int32_t& r) { r = Ok(c.CONFERENCE_SPLIT(CallID)); });
}

// ---- Tones, volumes, files, forms ----

VKR_API int32_t VKR_DialTouchTones(TVKR_ChannelHandle Channel, uint32_t CallID, const char* Digits) {
  return Guarded(Channel, kFalse, nullptr,
                 [&](Channel_& c, int32_t& r) { r = Ok(c.DIAL_TOUCH_TONES(CallID, Text(Digits))); });
}

VKR_API int32_t VKR_PlayTouchTones(TVKR_ChannelHandle Channel, const char* Digits, int32_t Duration) {
  return Guarded(Channel, kFalse, nullptr, [&](Channel_& c, int32_t& r) {
    // The cast keeps the bits, so a negative Duration becomes a very large one: -1 reaches the
    // channel as 4294967295.
    r = Ok(c.PLAY_TOUCH_TONES(Text(Digits), static_cast<uint32_t>(Duration)));
  });
}

VKR_API int32_t VKR_SetSpeakerVolume(TVKR_ChannelHandle Channel, int32_t Volume) {
  return Guarded(Channel, kFalse, nullptr, [&](Channel_& c, int32_t& r) { r = Ok(c.SET_SPEAKER_VOLUME(Volume)); });
}

VKR_API int32_t VKR_GetSpeakerVolume(TVKR_ChannelHandle Channel, int32_t* Volume) {
  // Refused before the handle is looked up, since there would be nowhere to put the answer.
  if (Volume == nullptr) return kFalse;
  return Guarded(Channel, kFalse, nullptr, [&](Channel_& c, int32_t& r) {
    int32_t volume = 0;
    // Any code but 0 leaves the result at kFalse and the caller's variable untouched; the value is
    // copied out after the channel has reported success.
    if (c.GET_SPEAKER_VOLUME(volume) != 0) return;
    *Volume = volume;
    r = kTrue;
  });
}

VKR_API int32_t VKR_SetMicrophoneVolume(TVKR_ChannelHandle Channel, int32_t Volume) {
  return Guarded(Channel, kFalse, nullptr,
                 [&](Channel_& c, int32_t& r) { r = Ok(c.SET_MICROPHONE_VOLUME(Volume)); });
}

VKR_API int32_t VKR_GetMicrophoneVolume(TVKR_ChannelHandle Channel, int32_t* Volume) {
  if (Volume == nullptr) return kFalse;
  return Guarded(Channel, kFalse, nullptr, [&](Channel_& c, int32_t& r) {
    int32_t volume = 0;
    // Same rule as for the speaker: nothing is written to the caller unless the code is 0.
    if (c.GET_MICROPHONE_VOLUME(volume) != 0) return;
    *Volume = volume;
    r = kTrue;
  });
}

VKR_API int32_t VKR_SetMicrophoneMute(TVKR_ChannelHandle Channel, int32_t Mute) {
  return Guarded(Channel, kFalse, nullptr, [&](Channel_& c, int32_t& r) { r = Ok(c.SET_MICROPHONE_MUTE(Mute)); });
}

// PKR_RTP_StartPlayFile comes through here as well, so a change of the guard or of the result
// mapping affects both exports.
VKR_API int32_t VKR_StartPlayFile(TVKR_ChannelHandle Channel, uint32_t CallID, const char* FileName,
                                  int32_t Options) {
  return Guarded(Channel, kFalse, nullptr,
                 [&](Channel_& c, int32_t& r) { r = Ok(c.START_PLAY_FILE(CallID, Text(FileName), Options)); });
}

VKR_API int32_t VKR_StopPlayFile(TVKR_ChannelHandle Channel, uint32_t CallID) {
  return Guarded(Channel, kFalse, nullptr, [&](Channel_& c, int32_t& r) { r = Ok(c.STOP_PLAY_FILE(CallID)); });
}

VKR_API int32_t VKR_OpenAudioSettingsForm(TVKR_ChannelHandle Channel, void* Owner) {
  return Guarded(Channel, kFalse, nullptr,
                 [&](Channel_& c, int32_t& r) { r = Bool(c.RTP_AUDIO_SOUND_DEVICE_WIZARD(Owner)); });
}

VKR_API int32_t VKR_OpenAccountSettingsForm(TVKR_ChannelHandle Channel, void* Owner) {
  return Guarded(Channel, kFalse, nullptr,
                 [&](Channel_& c, int32_t& r) { r = Bool(c.OPEN_USER_ACCOUNT_WIZARD(Owner)); });
}

// ---- Presence, contacts, messages ----

VKR_API int32_t VKR_SetLocalPresence(TVKR_ChannelHandle Channel, const char* Status, const char* SubStatus,
                                     const char* Note) {
  return Guarded(Channel, kFalse, nullptr, [&](Channel_& c, int32_t& r) {
    // The code is returned as it is, not mapped by Ok: code 0 comes out as 0 here, where VKR_Hold,
    // for example, would turn it into -1.
    r = static_cast<int32_t>(c.SET_PRESENCE_STATUS(Text(Status), Text(SubStatus), Text(Note)));
  });
}

VKR_API int32_t VKR_AddContact(TVKR_ChannelHandle Channel, const char* DisplayName, const char* Contact, int32_t,
                               int32_t) {
  return Guarded(Channel, kFalse, nullptr, [&](Channel_& c, int32_t& r) {
    // Another unmapped code, as in VKR_SetLocalPresence. The two unnamed integers of the signature
    // are not used.
    r = static_cast<int32_t>(c.ADD_CONTACT(Text(DisplayName), Text(Contact)));
  });
}

VKR_API int32_t VKR_SetWatcherState(TVKR_ChannelHandle Channel, const char* Watcher, const char* Event,
                                    int32_t TransactionId, int32_t State) {
  // The result reference is unnamed because the body does not set it: the export returns kFalse
  // whether the state was passed on, the handle found no channel or an exception was caught.
  return Guarded(Channel, kFalse, nullptr, [&](Channel_& c, int32_t&) {
    c.SET_WATCHER_STATE(Text(Watcher), Text(Event), TransactionId, State);
  });
}

VKR_API int32_t VKR_MonitorStart(TVKR_ChannelHandle Channel, const char* DisplayName, const char* Target, int32_t,
                                 const char* Kind) {
  return Guarded(Channel, kFalse, "MONITOR_START", [&](Channel_& c, int32_t& r) {
    // Case and surrounding blanks do not matter: " Dialog " becomes "DIALOG", selects
    // application/dialog-info+xml and is passed to SUBSCRIBE as "dialog". A null Kind becomes the
    // empty text and matches neither name.
    const std::string kind = base::UpperCase(base::Trim(Text(Kind)));
    const char* type = kind == "DIALOG"     ? "application/dialog-info+xml"
                       : kind == "PRESENCE" ? "application/xpidf+xml"
                                            : nullptr;
    // An unknown kind ends with kFalse before any subscription is made, and without a log line,
    // since nothing was thrown.
    if (type == nullptr) return;
    r = static_cast<int32_t>(c.SUBSCRIBE(Text(DisplayName), Text(Target), base::LowerCase(kind), type));
  });
}

VKR_API int32_t VKR_MonitorStop(TVKR_ChannelHandle Channel, int32_t, int32_t, int32_t) {
  return Guarded(Channel, kFalse, "MONITOR_STOP", [](Channel_&, int32_t&) {});
}

VKR_API int32_t VKR_MessageSend(TVKR_ChannelHandle Channel, const char* To, const char* From, const char* Text_) {
  return Guarded(Channel, kFalse, "VKR_MessageSend", [&](Channel_& c, int32_t& r) {
    // The code is not mapped here, while VKR_Setup maps the code of the same operation: a 0 from
    // MESSAGE_SEND is returned as 0 by this export and as -1 (kTrue) by VKR_Setup.
    r = static_cast<int32_t>(c.MESSAGE_SEND(Text(To), Text(From), 0, Text(Text_)));
  });
}

VKR_API int32_t VKR_GetMessageText(TVKR_ChannelHandle Channel, uint32_t TextId, char* Buffer, int32_t Size) {
  // Starts at -1, so an unknown handle or an exception gives -1 and not 0. That number equals
  // kTrue, so the result must not be read as a BOOL.
  return Guarded(Channel, -1, "VKR_GetMessageText",
                 [&](Channel_& c, int32_t& r) { r = c.GET_MESSAGE_TEXT(TextId, Buffer, Size); });
}

// ---- Supplementary services ----

VKR_API uint32_t VKR_SupplementaryServiceActivate(TVKR_ChannelHandle Channel, const char* Service,
                                                  const char* Parameter) {
  // The u matters: Guarded takes its result type from the starting value, and a plain 0 would make
  // it an int, which cannot bind to the uint32_t& of the body. The same holds for the other
  // exports that return uint32_t.
  return Guarded(Channel, 0u, "SUPPLEMENTARY_SERVICE_ACTIVATE", [&](Channel_& c, uint32_t& r) {
    r = c.SUPPLEMENTARY_SERVICE_ACTIVATE(Text(Service), Text(Parameter));
  });
}

VKR_API uint32_t VKR_SupplementaryServiceDeActivate(TVKR_ChannelHandle Channel, const char* Service) {
  return Guarded(Channel, 0u, "SUPPLEMENTARY_SERVICE_DEACTIVATE",
                 [&](Channel_& c, uint32_t& r) { r = c.SUPPLEMENTARY_SERVICE_DEACTIVATE(Text(Service)); });
}

VKR_API uint32_t VKR_SupplementaryServiceQueryStatus(TVKR_ChannelHandle Channel, const char* Service) {
  return Guarded(Channel, 0u, "SUPPLEMENTARY_SERVICE_QUERY_STATUS",
                 [&](Channel_& c, uint32_t& r) { r = c.SUPPLEMENTARY_SERVICE_QUERY_STATUS(Text(Service)); });
}

// ---- Library facts and call identities ----

VKR_API int32_t VKR_GetLibraryCapabilities(TVKR_ChannelHandle Channel, uint32_t* Capabilities, int32_t) {
  if (Capabilities == nullptr) return kFalse;
  // Handle 0 is answered without a channel, so an application can ask before it allocates one.
  // Another handle that finds no channel gives kFalse and leaves the variable alone.
  if (Channel == 0) {
    *Capabilities = kLibraryCapabilities;
    return kTrue;
  }
  return Guarded(Channel, kFalse, "VKR_GET_LIBRARY_CAPABILITIES",
                 [&](Channel_& c, int32_t& r) { r = c.GET_LIBRARY_CAPABILITIES(Capabilities, nullptr); });
}

VKR_API uint32_t VKR_GUIDToCallID(TVKR_ChannelHandle Channel, const char* CallGUID) {
  return Guarded(Channel, 0u, "GUID_TO_CALLID", [&](Channel_& c, uint32_t& r) { r = c.GUIDToCallID(Text(CallGUID)); });
}

VKR_API int32_t VKR_CallIDToGUID(TVKR_ChannelHandle Channel, uint32_t CallID, char* Buffer, int32_t Size) {
  return Guarded(Channel, kFalse, "CALLID_TO_GUID", [&](Channel_& c, int32_t& r) {
    std::string guid;
    // An unknown call leaves the result at kFalse and the buffer as it was.
    if (!c.CallIDToGUID(CallID, guid)) return;
    // Set before the copy, so kTrue says that the call was found, not that the text fitted. With
    // Size 5 a longer text is cut to 4 characters and a zero; with a null buffer nothing is copied
    // and the result is still kTrue.
    r = kTrue;
    callcontrol::exports::CopyToBuffer(guid, Buffer, Size);
  });
}

VKR_API int32_t VKR_Listen(int32_t, int32_t) { return kTrue; }

// ---- Media ----

VKR_API int32_t PKR_RTP_SetProperty(TVKR_ChannelHandle Channel, const char* Name, const char* Value) {
  return Guarded(Channel, kFalse, "RTP_SET_PROPERTY",
                 [&](Channel_& c, int32_t& r) { r = Bool(c.RTP_SET_PROPERTY(Text(Name), Text(Value))); });
}

VKR_API int32_t PKR_RTP_GetProperty(TVKR_ChannelHandle Channel, const char* Name, char* Buffer, int32_t Size) {
  // A null buffer is an error here, whereas VKR_CallIDToGUID accepts one.
  if (Buffer == nullptr) return kFalse;
  return Guarded(Channel, kFalse, "RTP_GET_PROPERTY", [&](Channel_& c, int32_t& r) {
    std::string value;
    c.RTP_GET_PROPERTY(Text(Name), value);
    // Set as soon as the call returns, with no look at whether it filled the value: a value left
    // empty gives an empty text and kTrue. Only an exception, a null buffer or a handle of no
    // channel gives kFalse.
    r = kTrue;
    callcontrol::exports::CopyToBuffer(value, Buffer, Size);
  });
}

VKR_API int32_t PKR_RTP_MicrophoneMute(TVKR_ChannelHandle Channel, uint32_t CallID, int32_t Mute) {
  return Guarded(Channel, kFalse, "RTP_MICROPHONE_MUTE",
                 [&](Channel_& c, int32_t& r) { r = Bool(c.RTP_MICROPHONE_MUTE(CallID, Mute)); });
}

VKR_API int32_t PKR_RTP_StartPlayFile(TVKR_ChannelHandle Channel, uint32_t CallID, const char* FileName,
                                      int32_t Options) {
  // Goes through the VKR_ export and so shares its silent guard: an exception here is not logged,
  // unlike in the PKR_RTP_ exports that pass a tag.
  return VKR_StartPlayFile(Channel, CallID, FileName, Options);
}

VKR_API int32_t PKR_RTP_StopPlayFile(TVKR_ChannelHandle Channel, uint32_t CallID) {
  return VKR_StopPlayFile(Channel, CallID);
}

VKR_API int32_t PKR_RTP_IsPlayingFile(TVKR_ChannelHandle Channel, uint32_t CallID) {
  return Guarded(Channel, kFalse, "RTP_IS_PLAYING_FILE",
                 [&](Channel_& c, int32_t& r) { r = Bool(c.RTP_IS_PLAYING_FILE(CallID)); });
}

VKR_API int32_t PKR_RTP_GetPlayBackPosition(TVKR_ChannelHandle Channel, uint32_t CallID) {
  // The position is returned as a number, not as a BOOL. The starting kFalse is 0, so a handle of
  // no channel reads like position 0.
  return Guarded(Channel, kFalse, "RTP_GET_PLAYBACK_POSITION",
                 [&](Channel_& c, int32_t& r) { r = c.RTP_GET_PLAYBACK_POSITION(CallID); });
}

VKR_API int32_t PKR_RTP_GetFileDuration(TVKR_ChannelHandle Channel, const char* FileName) {
  return Guarded(Channel, -1, "RTP_GET_FILE_DURATION", [&](Channel_& c, int32_t& r) {
    std::error_code error;
    // The null test must come first, because a path cannot be built from a null pointer. The
    // overload with an error code reports a missing or unreadable path as false instead of
    // throwing, so such a file, or a directory, gives -1 without a log line.
    if (FileName == nullptr || !std::filesystem::is_regular_file(FileName, error)) return;
    r = c.RTP_GET_FILE_DURATION(FileName);
  });
}

VKR_API int32_t PKR_RTP_StartRecordFile(TVKR_ChannelHandle Channel, uint32_t CallID, const char* FileName) {
  // Recording needs a name, so a null is refused here instead of being turned into the empty text
  // as Text() would do.
  if (FileName == nullptr) return kFalse;
  return Guarded(Channel, kFalse, "RTP_START_RECORD_FILE",
                 [&](Channel_& c, int32_t& r) { r = Ok(c.RTP_START_RECORD_FILE(CallID, FileName)); });
}

VKR_API int32_t PKR_RTP_StopRecordFile(TVKR_ChannelHandle Channel, uint32_t CallID) {
  return Guarded(Channel, kFalse, "RTP_STOP_RECORD_FILE",
                 [&](Channel_& c, int32_t& r) { r = Ok(c.RTP_STOP_RECORD_FILE(CallID)); });
}
