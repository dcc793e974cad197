// The call-control library's exports: the one list that their declarations (VkrExports.h), the export maps of
// both builds of the library (callcontrol/exports/CMakeLists.txt), the main program's binding table
// (app/binding/VkrEntries.h) and the fake library of the tests (testsupport/fakecallcontrol/) are made from. A new
// export is one row here and its body in callcontrol/exports/VkrExports.cpp.
//
// No include guard: include it where VKR_EXPORT(Builds, Result, Prefix, Name, (Parameters), (Arguments)) is
// defined, e.g.
//   #define VKR_EXPORT(Builds, Result, Prefix, Name, Parameters, Arguments) VKR_API Result Prefix##Name Parameters;
//   #include "callcontrol/VkrExportList.h"
//   #undef VKR_EXPORT
// The exported name is Prefix and Name ("VKR_" or "PKR_"); the program's binding names the entry Name. Builds is
// BOTH when both builds export it, FULL when the instant-messaging build (VKR_SIP30_OSIP_IM) leaves it out.
// Arguments are the parameter names in order, for forwarding.
//
// Each row starts a line of its own and gives Builds, Result, Prefix and Name on that line: the build reads the
// export names from the lines that begin with the macro. The names and parameters are those callers bind to by
// name; keep them as they are.
//
// Every export but VKR_AllocateChannel, VKR_DeAllocateChannel, VKR_Listen and the four of the generic channel at
// the end takes the channel handle that VKR_AllocateChannel wrote. BOOL results are -1 (true) and 0 (false); code
// results are the channel operation's own result. A null text counts as the empty text; text results are copied
// into the caller's buffer as at most Size - 1 characters and a zero, and a buffer that is null or smaller than
// one character is not written.

// Channel life.
VKR_EXPORT(BOTH, int32_t, VKR_, AllocateChannel, (int32_t Reserved, TVKR_ChannelHandle* Channel), (Reserved, Channel))
VKR_EXPORT(BOTH, int32_t, VKR_, DeAllocateChannel, (TVKR_ChannelHandle Channel), (Channel))
VKR_EXPORT(BOTH, int32_t, VKR_, InitializeEx, (TVKR_ChannelHandle Channel, TVKR_EventHandler Handler, uint32_t User),
           (Channel, Handler, User))
VKR_EXPORT(BOTH, int32_t, VKR_, InitializeHandler,
           (TVKR_ChannelHandle Channel, const TVKR_HandlerInfo* Info, uint32_t User), (Channel, Info, User))
VKR_EXPORT(BOTH, int32_t, VKR_, Finalize, (TVKR_ChannelHandle Channel), (Channel))
VKR_EXPORT(BOTH, int32_t, VKR_, InitializeAccount, (TVKR_ChannelHandle Channel, int32_t Reserved1, int32_t Reserved2),
           (Channel, Reserved1, Reserved2))

// Registration and properties. VKR_SIP_Register answers the registration id, -1 when nothing was sent.
VKR_EXPORT(BOTH, int32_t, VKR_, SIP_Register,
           (TVKR_ChannelHandle Channel, const char* AddressOfRecord, const char* Password, const char* Registrar,
            const char* Domain, const char* Kind, int32_t Expires),
           (Channel, AddressOfRecord, Password, Registrar, Domain, Kind, Expires))
VKR_EXPORT(BOTH, int32_t, VKR_, SIP_UnRegister, (TVKR_ChannelHandle Channel), (Channel))
VKR_EXPORT(BOTH, int32_t, VKR_, SIP_SetProperty, (TVKR_ChannelHandle Channel, const char* Name, const char* Value),
           (Channel, Name, Value))

// Calls. VKR_Setup with CallType 8 and a message text sends the text as a message (CallID 0) instead of making a
// call.
VKR_EXPORT(BOTH, int32_t, VKR_, Setup,
           (TVKR_ChannelHandle Channel, const char* Destination, const char* Reserved2, const char* LocalUser,
            const char* DisplayName, const char* Reserved5, const char* MessageText, int32_t CallType,
            uint32_t* CallID),
           (Channel, Destination, Reserved2, LocalUser, DisplayName, Reserved5, MessageText, CallType, CallID))
VKR_EXPORT(BOTH, int32_t, VKR_, Accept, (TVKR_ChannelHandle Channel, uint32_t CallID, const char* Text),
           (Channel, CallID, Text))
VKR_EXPORT(BOTH, int32_t, VKR_, Reject,
           (TVKR_ChannelHandle Channel, uint32_t CallID, int32_t Cause, const char* Text),
           (Channel, CallID, Cause, Text))
VKR_EXPORT(BOTH, int32_t, VKR_, Connect,
           (TVKR_ChannelHandle Channel, uint32_t CallID, const char* Text, int32_t Value),
           (Channel, CallID, Text, Value))
VKR_EXPORT(BOTH, int32_t, VKR_, Disconnect, (TVKR_ChannelHandle Channel, uint32_t CallID, int32_t Reserved),
           (Channel, CallID, Reserved))
VKR_EXPORT(BOTH, int32_t, VKR_, Deflect, (TVKR_ChannelHandle Channel, uint32_t CallID, const char* Destination),
           (Channel, CallID, Destination))
VKR_EXPORT(BOTH, int32_t, VKR_, Dial,
           (TVKR_ChannelHandle Channel, uint32_t CallID, const char* Text1, const char* Text2),
           (Channel, CallID, Text1, Text2))
VKR_EXPORT(BOTH, int32_t, VKR_, Consultation,
           (TVKR_ChannelHandle Channel, uint32_t CallID, const char* Destination, const char* Reserved3,
            const char* LocalUser, const char* DisplayName, const char* Reserved6, uint32_t* NewCallID),
           (Channel, CallID, Destination, Reserved3, LocalUser, DisplayName, Reserved6, NewCallID))
VKR_EXPORT(BOTH, int32_t, VKR_, Hold, (TVKR_ChannelHandle Channel, uint32_t CallID), (Channel, CallID))
VKR_EXPORT(BOTH, int32_t, VKR_, Retrieve, (TVKR_ChannelHandle Channel, uint32_t CallID), (Channel, CallID))
VKR_EXPORT(BOTH, int32_t, VKR_, Alternate,
           (TVKR_ChannelHandle Channel, uint32_t CallToActivate, uint32_t CallToHold),
           (Channel, CallToActivate, CallToHold))
VKR_EXPORT(BOTH, int32_t, VKR_, Reconnect,
           (TVKR_ChannelHandle Channel, uint32_t CallToActivate, uint32_t CallToDrop),
           (Channel, CallToActivate, CallToDrop))
VKR_EXPORT(FULL, int32_t, VKR_, PickUp, (TVKR_ChannelHandle Channel, const char* Target, uint32_t* CallID),
           (Channel, Target, CallID))
VKR_EXPORT(BOTH, int32_t, VKR_, Transfer, (TVKR_ChannelHandle Channel, uint32_t HeldCallID, uint32_t ActiveCallID),
           (Channel, HeldCallID, ActiveCallID))
VKR_EXPORT(BOTH, int32_t, VKR_, UnAttendedCallTransfer,
           (TVKR_ChannelHandle Channel, uint32_t CallID, const char* Destination, const char* Text2),
           (Channel, CallID, Destination, Text2))
VKR_EXPORT(BOTH, int32_t, VKR_, ConferenceAddUser, (TVKR_ChannelHandle Channel, uint32_t CallID1, uint32_t CallID2),
           (Channel, CallID1, CallID2))
VKR_EXPORT(BOTH, int32_t, VKR_, ConferenceDeleteUser,
           (TVKR_ChannelHandle Channel, uint32_t CallID1, uint32_t CallID2), (Channel, CallID1, CallID2))
VKR_EXPORT(FULL, int32_t, VKR_, ConferenceMake,
           (TVKR_ChannelHandle Channel, uint32_t HeldCallID, uint32_t ActiveCallID),
           (Channel, HeldCallID, ActiveCallID))
VKR_EXPORT(FULL, int32_t, VKR_, ConferenceSplit, (TVKR_ChannelHandle Channel, uint32_t CallID), (Channel, CallID))

// Tones, volumes, files, forms. A form's Owner is the parent widget of the modal form, or null.
VKR_EXPORT(BOTH, int32_t, VKR_, DialTouchTones, (TVKR_ChannelHandle Channel, uint32_t CallID, const char* Digits),
           (Channel, CallID, Digits))
VKR_EXPORT(BOTH, int32_t, VKR_, PlayTouchTones, (TVKR_ChannelHandle Channel, const char* Digits, int32_t Duration),
           (Channel, Digits, Duration))
VKR_EXPORT(BOTH, int32_t, VKR_, SetSpeakerVolume, (TVKR_ChannelHandle Channel, int32_t Volume), (Channel, Volume))
VKR_EXPORT(BOTH, int32_t, VKR_, GetSpeakerVolume, (TVKR_ChannelHandle Channel, int32_t* Volume), (Channel, Volume))
VKR_EXPORT(BOTH, int32_t, VKR_, SetMicrophoneVolume, (TVKR_ChannelHandle Channel, int32_t Volume), (Channel, Volume))
VKR_EXPORT(BOTH, int32_t, VKR_, GetMicrophoneVolume, (TVKR_ChannelHandle Channel, int32_t* Volume), (Channel, Volume))
VKR_EXPORT(BOTH, int32_t, VKR_, SetMicrophoneMute, (TVKR_ChannelHandle Channel, int32_t Mute), (Channel, Mute))
VKR_EXPORT(BOTH, int32_t, VKR_, StartPlayFile,
           (TVKR_ChannelHandle Channel, uint32_t CallID, const char* FileName, int32_t Options),
           (Channel, CallID, FileName, Options))
VKR_EXPORT(BOTH, int32_t, VKR_, StopPlayFile, (TVKR_ChannelHandle Channel, uint32_t CallID), (Channel, CallID))
VKR_EXPORT(BOTH, int32_t, VKR_, OpenAudioSettingsForm, (TVKR_ChannelHandle Channel, void* Owner), (Channel, Owner))
VKR_EXPORT(FULL, int32_t, VKR_, OpenAccountSettingsForm, (TVKR_ChannelHandle Channel, void* Owner), (Channel, Owner))

// Presence, contacts, messages. VKR_MonitorStart takes the kind "DIALOG" or "PRESENCE" (blanks and case
// ignored); any other kind subscribes to nothing.
VKR_EXPORT(BOTH, int32_t, VKR_, SetLocalPresence,
           (TVKR_ChannelHandle Channel, const char* Status, const char* SubStatus, const char* Note),
           (Channel, Status, SubStatus, Note))
VKR_EXPORT(BOTH, int32_t, VKR_, AddContact,
           (TVKR_ChannelHandle Channel, const char* DisplayName, const char* Contact, int32_t Reserved3,
            int32_t Reserved4),
           (Channel, DisplayName, Contact, Reserved3, Reserved4))
VKR_EXPORT(BOTH, int32_t, VKR_, SetWatcherState,
           (TVKR_ChannelHandle Channel, const char* Watcher, const char* Event, int32_t TransactionId, int32_t State),
           (Channel, Watcher, Event, TransactionId, State))
VKR_EXPORT(FULL, int32_t, VKR_, MonitorStart,
           (TVKR_ChannelHandle Channel, const char* DisplayName, const char* Target, int32_t Reserved3,
            const char* Kind),
           (Channel, DisplayName, Target, Reserved3, Kind))
VKR_EXPORT(FULL, int32_t, VKR_, MonitorStop,
           (TVKR_ChannelHandle Channel, int32_t Reserved1, int32_t Reserved2, int32_t Reserved3),
           (Channel, Reserved1, Reserved2, Reserved3))
VKR_EXPORT(BOTH, int32_t, VKR_, MessageSend,
           (TVKR_ChannelHandle Channel, const char* To, const char* From, const char* Text), (Channel, To, From, Text))
// From inside the handler, for the event message it was given with a TextId: at most Size bytes of the message's
// whole text into Buffer, as bytes (no zero added, zero bytes of the text kept); the result is the text's length,
// -1 for another TextId or once the handler has returned.
VKR_EXPORT(BOTH, int32_t, VKR_, GetMessageText,
           (TVKR_ChannelHandle Channel, uint32_t TextId, char* Buffer, int32_t Size), (Channel, TextId, Buffer, Size))

// Supplementary services.
VKR_EXPORT(BOTH, uint32_t, VKR_, SupplementaryServiceActivate,
           (TVKR_ChannelHandle Channel, const char* Service, const char* Parameter), (Channel, Service, Parameter))
VKR_EXPORT(BOTH, uint32_t, VKR_, SupplementaryServiceDeActivate, (TVKR_ChannelHandle Channel, const char* Service),
           (Channel, Service))
VKR_EXPORT(BOTH, uint32_t, VKR_, SupplementaryServiceQueryStatus, (TVKR_ChannelHandle Channel, const char* Service),
           (Channel, Service))

// Library facts and call identities. VKR_GetLibraryCapabilities with a null handle: the library's mask, true;
// with a channel: the channel's mask and its result 0.
VKR_EXPORT(BOTH, int32_t, VKR_, GetLibraryCapabilities,
           (TVKR_ChannelHandle Channel, uint32_t* Capabilities, int32_t Reserved), (Channel, Capabilities, Reserved))
VKR_EXPORT(BOTH, uint32_t, VKR_, GUIDToCallID, (TVKR_ChannelHandle Channel, const char* CallGUID), (Channel, CallGUID))
VKR_EXPORT(BOTH, int32_t, VKR_, CallIDToGUID,
           (TVKR_ChannelHandle Channel, uint32_t CallID, char* Buffer, int32_t Size), (Channel, CallID, Buffer, Size))
VKR_EXPORT(BOTH, int32_t, VKR_, Listen, (int32_t Reserved1, int32_t Reserved2), (Reserved1, Reserved2))

// Media. PKR_RTP_GetFileDuration answers -1 for a file that does not exist.
VKR_EXPORT(BOTH, int32_t, PKR_, RTP_SetProperty, (TVKR_ChannelHandle Channel, const char* Name, const char* Value),
           (Channel, Name, Value))
VKR_EXPORT(FULL, int32_t, PKR_, RTP_GetProperty,
           (TVKR_ChannelHandle Channel, const char* Name, char* Buffer, int32_t Size), (Channel, Name, Buffer, Size))
VKR_EXPORT(BOTH, int32_t, PKR_, RTP_MicrophoneMute, (TVKR_ChannelHandle Channel, uint32_t CallID, int32_t Mute),
           (Channel, CallID, Mute))
VKR_EXPORT(FULL, int32_t, PKR_, RTP_StartPlayFile,
           (TVKR_ChannelHandle Channel, uint32_t CallID, const char* FileName, int32_t Options),
           (Channel, CallID, FileName, Options))
VKR_EXPORT(FULL, int32_t, PKR_, RTP_StopPlayFile, (TVKR_ChannelHandle Channel, uint32_t CallID), (Channel, CallID))
VKR_EXPORT(FULL, int32_t, PKR_, RTP_IsPlayingFile, (TVKR_ChannelHandle Channel, uint32_t CallID), (Channel, CallID))
VKR_EXPORT(FULL, int32_t, PKR_, RTP_GetPlayBackPosition, (TVKR_ChannelHandle Channel, uint32_t CallID),
           (Channel, CallID))
VKR_EXPORT(FULL, int32_t, PKR_, RTP_GetFileDuration, (TVKR_ChannelHandle Channel, const char* FileName),
           (Channel, FileName))
VKR_EXPORT(FULL, int32_t, PKR_, RTP_StartRecordFile,
           (TVKR_ChannelHandle Channel, uint32_t CallID, const char* FileName), (Channel, CallID, FileName))
VKR_EXPORT(FULL, int32_t, PKR_, RTP_StopRecordFile, (TVKR_ChannelHandle Channel, uint32_t CallID), (Channel, CallID))

// The generic channel's small exports, which take no handle (their bodies are in callcontrol/channel/).
// VKR_SetLoggingHandlerEx makes the handler the library's log hook, and answers -1 (true); VKR_GetVersion answers
// 0x30001; VKR_MaxControllerCount 1; VKR_MaxChannelCount 1, whatever the controller.
VKR_EXPORT(BOTH, int32_t, VKR_, SetLoggingHandlerEx, (base::LogHookFn Handler), (Handler))
VKR_EXPORT(BOTH, uint32_t, VKR_, GetVersion, (), ())
VKR_EXPORT(BOTH, int32_t, VKR_, MaxControllerCount, (), ())
VKR_EXPORT(BOTH, int32_t, VKR_, MaxChannelCount, (int32_t Controller), (Controller))
