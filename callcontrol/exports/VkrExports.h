#pragma once
// The call-control interface of the library: plain C functions that the main program binds by name. Every one
// but VKR_AllocateChannel, VKR_DeAllocateChannel and VKR_Listen takes the channel handle that
// VKR_AllocateChannel wrote. BOOL results are -1 (true) and 0 (false); code results are the channel operation's
// own result. A null text counts as the empty text; text results are copied into the caller's buffer as at most
// Size - 1 characters and a zero, and a buffer that is null or smaller than one character is not written.
//
// The instant-messaging build of the library exports the same functions except the call pick-up, the local
// conference, the account settings form, monitoring and the media file and property functions.
#include <cstdint>

#include "callcontrol/EventRecord.h"
#include "callcontrol/channel/LibraryExports.h"

VKR_API int32_t VKR_AllocateChannel(int32_t Reserved, TVKR_ChannelHandle* Channel);
VKR_API int32_t VKR_DeAllocateChannel(TVKR_ChannelHandle Channel);
VKR_API int32_t VKR_InitializeEx(TVKR_ChannelHandle Channel, TVKR_EventHandler Handler, uint32_t User);
VKR_API int32_t VKR_InitializeHandler(TVKR_ChannelHandle Channel, const TVKR_HandlerInfo* Info, uint32_t User);
VKR_API int32_t VKR_Finalize(TVKR_ChannelHandle Channel);
VKR_API int32_t VKR_InitializeAccount(TVKR_ChannelHandle Channel, int32_t Reserved1, int32_t Reserved2);
// The registration id, -1 when nothing was sent.
VKR_API int32_t VKR_SIP_Register(TVKR_ChannelHandle Channel, const char* AddressOfRecord, const char* Password,
                                 const char* Registrar, const char* Domain, const char* Kind, int32_t Expires);
VKR_API int32_t VKR_SIP_UnRegister(TVKR_ChannelHandle Channel);
VKR_API int32_t VKR_SIP_SetProperty(TVKR_ChannelHandle Channel, const char* Name, const char* Value);
// CallType 8 with a message text sends the text as a message (CallID 0) instead of making a call.
VKR_API int32_t VKR_Setup(TVKR_ChannelHandle Channel, const char* Destination, const char* Reserved2,
                          const char* LocalUser, const char* DisplayName, const char* Reserved5,
                          const char* MessageText, int32_t CallType, uint32_t* CallID);
VKR_API int32_t VKR_Accept(TVKR_ChannelHandle Channel, uint32_t CallID, const char* Text);
VKR_API int32_t VKR_Reject(TVKR_ChannelHandle Channel, uint32_t CallID, int32_t Cause, const char* Text);
VKR_API int32_t VKR_Connect(TVKR_ChannelHandle Channel, uint32_t CallID, const char* Text, int32_t Value);
VKR_API int32_t VKR_Disconnect(TVKR_ChannelHandle Channel, uint32_t CallID, int32_t Reserved);
VKR_API int32_t VKR_Deflect(TVKR_ChannelHandle Channel, uint32_t CallID, const char* Destination);
VKR_API int32_t VKR_Dial(TVKR_ChannelHandle Channel, uint32_t CallID, const char* Text1, const char* Text2);
VKR_API int32_t VKR_Consultation(TVKR_ChannelHandle Channel, uint32_t CallID, const char* Destination,
                                 const char* Reserved3, const char* LocalUser, const char* DisplayName,
                                 const char* Reserved6, uint32_t* NewCallID);
VKR_API int32_t VKR_Hold(TVKR_ChannelHandle Channel, uint32_t CallID);
VKR_API int32_t VKR_Retrieve(TVKR_ChannelHandle Channel, uint32_t CallID);
VKR_API int32_t VKR_Alternate(TVKR_ChannelHandle Channel, uint32_t CallToActivate, uint32_t CallToHold);
VKR_API int32_t VKR_Reconnect(TVKR_ChannelHandle Channel, uint32_t CallToActivate, uint32_t CallToDrop);
VKR_API int32_t VKR_PickUp(TVKR_ChannelHandle Channel, const char* Target, uint32_t* CallID);
VKR_API int32_t VKR_Transfer(TVKR_ChannelHandle Channel, uint32_t HeldCallID, uint32_t ActiveCallID);
VKR_API int32_t VKR_UnAttendedCallTransfer(TVKR_ChannelHandle Channel, uint32_t CallID, const char* Destination,
                                           const char* Text2);
VKR_API int32_t VKR_ConferenceAddUser(TVKR_ChannelHandle Channel, uint32_t CallID1, uint32_t CallID2);
VKR_API int32_t VKR_ConferenceDeleteUser(TVKR_ChannelHandle Channel, uint32_t CallID1, uint32_t CallID2);
VKR_API int32_t VKR_ConferenceMake(TVKR_ChannelHandle Channel, uint32_t HeldCallID, uint32_t ActiveCallID);
VKR_API int32_t VKR_ConferenceSplit(TVKR_ChannelHandle Channel, uint32_t CallID);
VKR_API int32_t VKR_DialTouchTones(TVKR_ChannelHandle Channel, uint32_t CallID, const char* Digits);
VKR_API int32_t VKR_PlayTouchTones(TVKR_ChannelHandle Channel, const char* Digits, int32_t Duration);
VKR_API int32_t VKR_SetSpeakerVolume(TVKR_ChannelHandle Channel, int32_t Volume);
VKR_API int32_t VKR_GetSpeakerVolume(TVKR_ChannelHandle Channel, int32_t* Volume);
VKR_API int32_t VKR_SetMicrophoneVolume(TVKR_ChannelHandle Channel, int32_t Volume);
VKR_API int32_t VKR_GetMicrophoneVolume(TVKR_ChannelHandle Channel, int32_t* Volume);
VKR_API int32_t VKR_SetMicrophoneMute(TVKR_ChannelHandle Channel, int32_t Mute);
VKR_API int32_t VKR_StartPlayFile(TVKR_ChannelHandle Channel, uint32_t CallID, const char* FileName, int32_t Options);
VKR_API int32_t VKR_StopPlayFile(TVKR_ChannelHandle Channel, uint32_t CallID);
// Owner: the parent widget of the modal form, or null.
VKR_API int32_t VKR_OpenAudioSettingsForm(TVKR_ChannelHandle Channel, void* Owner);
VKR_API int32_t VKR_OpenAccountSettingsForm(TVKR_ChannelHandle Channel, void* Owner);
VKR_API int32_t VKR_SetLocalPresence(TVKR_ChannelHandle Channel, const char* Status, const char* SubStatus,
                                     const char* Note);
VKR_API int32_t VKR_AddContact(TVKR_ChannelHandle Channel, const char* DisplayName, const char* Contact,
                               int32_t Reserved3, int32_t Reserved4);
VKR_API int32_t VKR_SetWatcherState(TVKR_ChannelHandle Channel, const char* Watcher, const char* Event,
                                    int32_t TransactionId, int32_t State);
// Kind "DIALOG" or "PRESENCE" (blanks and case ignored); any other kind subscribes to nothing.
VKR_API int32_t VKR_MonitorStart(TVKR_ChannelHandle Channel, const char* DisplayName, const char* Target,
                                 int32_t Reserved3, const char* Kind);
VKR_API int32_t VKR_MonitorStop(TVKR_ChannelHandle Channel, int32_t Reserved1, int32_t Reserved2, int32_t Reserved3);
VKR_API int32_t VKR_MessageSend(TVKR_ChannelHandle Channel, const char* To, const char* From, const char* Text);
VKR_API uint32_t VKR_SupplementaryServiceActivate(TVKR_ChannelHandle Channel, const char* Service,
                                                  const char* Parameter);
VKR_API uint32_t VKR_SupplementaryServiceDeActivate(TVKR_ChannelHandle Channel, const char* Service);
VKR_API uint32_t VKR_SupplementaryServiceQueryStatus(TVKR_ChannelHandle Channel, const char* Service);
// A null handle: the library's mask, true. A channel: the channel's mask and its result 0.
VKR_API int32_t VKR_GetLibraryCapabilities(TVKR_ChannelHandle Channel, uint32_t* Capabilities, int32_t Reserved);
VKR_API uint32_t VKR_GUIDToCallID(TVKR_ChannelHandle Channel, const char* CallGUID);
VKR_API int32_t VKR_CallIDToGUID(TVKR_ChannelHandle Channel, uint32_t CallID, char* Buffer, int32_t Size);
VKR_API int32_t VKR_Listen(int32_t Reserved1, int32_t Reserved2);
VKR_API int32_t PKR_RTP_SetProperty(TVKR_ChannelHandle Channel, const char* Name, const char* Value);
VKR_API int32_t PKR_RTP_GetProperty(TVKR_ChannelHandle Channel, const char* Name, char* Buffer, int32_t Size);
VKR_API int32_t PKR_RTP_MicrophoneMute(TVKR_ChannelHandle Channel, uint32_t CallID, int32_t Mute);
VKR_API int32_t PKR_RTP_StartPlayFile(TVKR_ChannelHandle Channel, uint32_t CallID, const char* FileName,
                                      int32_t Options);
VKR_API int32_t PKR_RTP_StopPlayFile(TVKR_ChannelHandle Channel, uint32_t CallID);
VKR_API int32_t PKR_RTP_IsPlayingFile(TVKR_ChannelHandle Channel, uint32_t CallID);
VKR_API int32_t PKR_RTP_GetPlayBackPosition(TVKR_ChannelHandle Channel, uint32_t CallID);
// -1 for a file that does not exist.
VKR_API int32_t PKR_RTP_GetFileDuration(TVKR_ChannelHandle Channel, const char* FileName);
VKR_API int32_t PKR_RTP_StartRecordFile(TVKR_ChannelHandle Channel, uint32_t CallID, const char* FileName);
VKR_API int32_t PKR_RTP_StopRecordFile(TVKR_ChannelHandle Channel, uint32_t CallID);
