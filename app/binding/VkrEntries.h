#pragma once
// The 91 entry points that the main program looks up in a call-control library, in their fixed order, each typed
// by the library's own prototype. The names that no library of ours exports have prototypes of their own here:
// the program only passes their arguments through.
#include <cstdint>

#include "callcontrol/EventRecord.h"
#include "callcontrol/exports/VkrExports.h"

namespace app {

// The log handler a library takes: (level, source, text, reserved); it returns -1.
using TVKR_LogHandler = base::LogHookFn;

extern "C" {
typedef int32_t (*TVKR_Initialize_Fn)(TVKR_ChannelHandle Channel, TVKR_EventHandler Handler);
typedef int32_t (*TVKR_CallArg_Fn)(TVKR_ChannelHandle Channel, uint32_t CallID, int32_t A);
typedef int32_t (*TVKR_Resume_Fn)(TVKR_ChannelHandle Channel, int32_t A, int32_t B, uint32_t* CallID);
typedef int32_t (*TVKR_Args4_Fn)(TVKR_ChannelHandle Channel, int32_t A, int32_t B, int32_t C, int32_t D);
typedef int32_t (*TVKR_SendMessage_Fn)(TVKR_ChannelHandle Channel, uint32_t CallID, const char* A, const char* B);
typedef int32_t (*TVKR_UserToUser_Fn)(TVKR_ChannelHandle Channel, int32_t A, int32_t B, int32_t C, int32_t D,
                                      int32_t E, int32_t F, int32_t G);
typedef int32_t (*TVKR_Args2_Fn)(TVKR_ChannelHandle Channel, int32_t A, int32_t B);
typedef int32_t (*TVKR_Args1_Fn)(TVKR_ChannelHandle Channel, int32_t A);
typedef int32_t (*TVKR_Args3_Fn)(TVKR_ChannelHandle Channel, int32_t A, int32_t B, int32_t C);
typedef int32_t (*TVKR_CallArgs2_Fn)(TVKR_ChannelHandle Channel, uint32_t CallID, int32_t A, int32_t B);
typedef int32_t (*TVKR_CallArgs3_Fn)(TVKR_ChannelHandle Channel, uint32_t CallID, int32_t A, int32_t B, int32_t C);
typedef int32_t (*TVKR_SetLoggingHandler_Fn)(TVKR_LogHandler Handler);
typedef int32_t (*TVKR_Channel_Fn)(TVKR_ChannelHandle Channel);
typedef int32_t (*TVKR_SetDefaultNumber_Fn)(TVKR_ChannelHandle Channel, const char* Number);
typedef int32_t (*TVKR_AccountRegister_Fn)(TVKR_ChannelHandle Channel, const char* A, const char* B, const char* C);
typedef int32_t (*TVKR_Level_Fn)(TVKR_ChannelHandle Channel);
}

struct TVKR_Entries {
  decltype(&VKR_GetVersion) GetVersion = nullptr;
  decltype(&VKR_MaxControllerCount) MaxControllerCount = nullptr;
  decltype(&VKR_MaxChannelCount) MaxChannelCount = nullptr;
  decltype(&VKR_AllocateChannel) AllocateChannel = nullptr;
  decltype(&VKR_DeAllocateChannel) DeAllocateChannel = nullptr;
  TVKR_Initialize_Fn Initialize = nullptr;
  decltype(&VKR_InitializeEx) InitializeEx = nullptr;
  decltype(&VKR_InitializeHandler) InitializeHandler = nullptr;
  decltype(&VKR_Finalize) Finalize = nullptr;
  decltype(&VKR_InitializeAccount) InitializeAccount = nullptr;
  decltype(&VKR_Listen) Listen = nullptr;
  decltype(&VKR_Accept) Accept = nullptr;
  decltype(&VKR_Reject) Reject = nullptr;
  decltype(&VKR_Setup) Setup = nullptr;
  decltype(&VKR_Consultation) Consultation = nullptr;
  decltype(&VKR_Connect) Connect = nullptr;
  decltype(&VKR_Dial) Dial = nullptr;
  decltype(&VKR_Alternate) Alternate = nullptr;
  decltype(&VKR_Disconnect) Disconnect = nullptr;
  decltype(&VKR_Reconnect) Reconnect = nullptr;
  decltype(&VKR_PickUp) PickUp = nullptr;
  decltype(&VKR_Deflect) Deflect = nullptr;
  decltype(&VKR_Transfer) Transfer = nullptr;
  decltype(&VKR_UnAttendedCallTransfer) UnAttendedCallTransfer = nullptr;
  decltype(&VKR_ConferenceMake) ConferenceMake = nullptr;
  decltype(&VKR_ConferenceSplit) ConferenceSplit = nullptr;
  decltype(&VKR_Hold) Hold = nullptr;
  decltype(&VKR_Retrieve) Retrieve = nullptr;
  TVKR_CallArg_Fn Suspend = nullptr;
  TVKR_Resume_Fn Resume = nullptr;
  TVKR_Args4_Fn SupplementaryService = nullptr;
  TVKR_SendMessage_Fn SendMessage = nullptr;
  TVKR_UserToUser_Fn UserToUserMessage = nullptr;
  decltype(&VKR_MessageSend) MessageSend = nullptr;
  decltype(&VKR_SetSpeakerVolume) SetSpeakerVolume = nullptr;
  decltype(&VKR_GetSpeakerVolume) GetSpeakerVolume = nullptr;
  decltype(&VKR_SetMicrophoneVolume) SetMicrophoneVolume = nullptr;
  decltype(&VKR_GetMicrophoneVolume) GetMicrophoneVolume = nullptr;
  decltype(&VKR_SetMicrophoneMute) SetMicrophoneMute = nullptr;
  TVKR_Args2_Fn SetSpeakerPhone = nullptr;
  decltype(&VKR_DialTouchTones) DialTouchTones = nullptr;
  decltype(&VKR_PlayTouchTones) PlayTouchTones = nullptr;
  TVKR_CallArgs2_Fn DialSelectorTones = nullptr;
  TVKR_CallArgs3_Fn DialOperatorTones = nullptr;
  TVKR_Args3_Fn SendBlock = nullptr;
  TVKR_Args3_Fn ReceiveBlock = nullptr;
  decltype(&VKR_StartPlayFile) StartPlayFile = nullptr;
  decltype(&VKR_StopPlayFile) StopPlayFile = nullptr;
  TVKR_SetLoggingHandler_Fn SetLoggingHandler = nullptr;
  decltype(&VKR_SetLoggingHandlerEx) SetLoggingHandlerEx = nullptr;
  TVKR_Args1_Fn SetChannelType = nullptr;
  TVKR_Channel_Fn GetChannelType = nullptr;
  TVKR_SetDefaultNumber_Fn SetDefaultNumber = nullptr;
  TVKR_Args2_Fn ConferenceBegin = nullptr;
  decltype(&VKR_ConferenceAddUser) ConferenceAddUser = nullptr;
  decltype(&VKR_ConferenceDeleteUser) ConferenceDeleteUser = nullptr;
  TVKR_Args2_Fn DivertActivate = nullptr;
  TVKR_Args1_Fn DivertDeActivate = nullptr;
  TVKR_Args1_Fn DivertStatus = nullptr;
  decltype(&VKR_OpenAudioSettingsForm) OpenLibrarySettingsForm = nullptr;
  decltype(&VKR_OpenAccountSettingsForm) OpenAccountSettingsForm = nullptr;
  decltype(&VKR_OpenAudioSettingsForm) OpenAudioSettingsForm = nullptr;
  decltype(&VKR_GetLibraryCapabilities) GetLibraryCapabilities = nullptr;
  TVKR_Args1_Fn UpdateDebugTrace = nullptr;
  decltype(&VKR_GUIDToCallID) GUIDToCallID = nullptr;
  decltype(&VKR_CallIDToGUID) CallIDToGUID = nullptr;
  decltype(&VKR_SetLocalPresence) SetLocalPresence = nullptr;
  decltype(&VKR_SetWatcherState) SetWatcherState = nullptr;
  TVKR_AccountRegister_Fn AccountRegister = nullptr;
  TVKR_Channel_Fn AccountUnRegister = nullptr;
  decltype(&VKR_AddContact) AddContact = nullptr;
  decltype(&VKR_SupplementaryServiceActivate) SupplementaryServiceActivate = nullptr;
  decltype(&VKR_SupplementaryServiceDeActivate) SupplementaryServiceDeActivate = nullptr;
  decltype(&VKR_SupplementaryServiceQueryStatus) SupplementaryServiceQueryStatus = nullptr;
  decltype(&VKR_MonitorStart) MonitorStart = nullptr;
  decltype(&VKR_MonitorStop) MonitorStop = nullptr;
  decltype(&VKR_SIP_Register) SIP_Register = nullptr;
  decltype(&VKR_SIP_UnRegister) SIP_UnRegister = nullptr;
  decltype(&VKR_SIP_SetProperty) SIP_SetProperty = nullptr;
  decltype(&PKR_RTP_SetProperty) RTP_SetProperty = nullptr;
  decltype(&PKR_RTP_GetProperty) RTP_GetProperty = nullptr;
  decltype(&PKR_RTP_MicrophoneMute) RTP_MicrophoneMute = nullptr;
  TVKR_Level_Fn RTP_GetMicrophoneSignalLevel = nullptr;
  TVKR_Level_Fn RTP_GetSpeakerSignalLevel = nullptr;
  decltype(&PKR_RTP_StartPlayFile) RTP_StartPlayFile = nullptr;
  decltype(&PKR_RTP_StopPlayFile) RTP_StopPlayFile = nullptr;
  decltype(&PKR_RTP_IsPlayingFile) RTP_IsPlayingFile = nullptr;
  decltype(&PKR_RTP_GetPlayBackPosition) RTP_GetPlayBackPosition = nullptr;
  decltype(&PKR_RTP_GetFileDuration) RTP_GetFileDuration = nullptr;
  decltype(&PKR_RTP_StartRecordFile) RTP_StartRecordFile = nullptr;
  decltype(&PKR_RTP_StopRecordFile) RTP_StopRecordFile = nullptr;

  static constexpr int kCount = 91;

  // Calls f(entry, export name) for every entry in the binding order.
  template <class Self, class F>
  static void ForEach(Self& e, F&& f) {
    f(e.GetVersion, "VKR_GetVersion");
    f(e.MaxControllerCount, "VKR_MaxControllerCount");
    f(e.MaxChannelCount, "VKR_MaxChannelCount");
    f(e.AllocateChannel, "VKR_AllocateChannel");
    f(e.DeAllocateChannel, "VKR_DeAllocateChannel");
    f(e.Initialize, "VKR_Initialize");
    f(e.InitializeEx, "VKR_InitializeEx");
    f(e.InitializeHandler, "VKR_InitializeHandler");
    f(e.Finalize, "VKR_Finalize");
    f(e.InitializeAccount, "VKR_InitializeAccount");
    f(e.Listen, "VKR_Listen");
    f(e.Accept, "VKR_Accept");
    f(e.Reject, "VKR_Reject");
    f(e.Setup, "VKR_Setup");
    f(e.Consultation, "VKR_Consultation");
    f(e.Connect, "VKR_Connect");
    f(e.Dial, "VKR_Dial");
    f(e.Alternate, "VKR_Alternate");
    f(e.Disconnect, "VKR_Disconnect");
    f(e.Reconnect, "VKR_Reconnect");
    f(e.PickUp, "VKR_PickUp");
    f(e.Deflect, "VKR_Deflect");
    f(e.Transfer, "VKR_Transfer");
    f(e.UnAttendedCallTransfer, "VKR_UnAttendedCallTransfer");
    f(e.ConferenceMake, "VKR_ConferenceMake");
    f(e.ConferenceSplit, "VKR_ConferenceSplit");
    f(e.Hold, "VKR_Hold");
    f(e.Retrieve, "VKR_Retrieve");
    f(e.Suspend, "VKR_Suspend");
    f(e.Resume, "VKR_Resume");
    f(e.SupplementaryService, "VKR_SupplementaryService");
    f(e.SendMessage, "VKR_SendMessage");
    f(e.UserToUserMessage, "VKR_UserToUserMessage");
    f(e.MessageSend, "VKR_MessageSend");
    f(e.SetSpeakerVolume, "VKR_SetSpeakerVolume");
    f(e.GetSpeakerVolume, "VKR_GetSpeakerVolume");
    f(e.SetMicrophoneVolume, "VKR_SetMicrophoneVolume");
    f(e.GetMicrophoneVolume, "VKR_GetMicrophoneVolume");
    f(e.SetMicrophoneMute, "VKR_SetMicrophoneMute");
    f(e.SetSpeakerPhone, "VKR_SetSpeakerPhone");
    f(e.DialTouchTones, "VKR_DialTouchTones");
    f(e.PlayTouchTones, "VKR_PlayTouchTones");
    f(e.DialSelectorTones, "VKR_DialSelectorTones");
    f(e.DialOperatorTones, "VKR_DialOperatorTones");
    f(e.SendBlock, "VKR_SendBlock");
    f(e.ReceiveBlock, "VKR_ReceiveBlock");
    f(e.StartPlayFile, "VKR_StartPlayFile");
    f(e.StopPlayFile, "VKR_StopPlayFile");
    f(e.SetLoggingHandler, "VKR_SetLoggingHandler");
    f(e.SetLoggingHandlerEx, "VKR_SetLoggingHandlerEx");
    f(e.SetChannelType, "VKR_SetChannelType");
    f(e.GetChannelType, "VKR_GetChannelType");
    f(e.SetDefaultNumber, "VKR_SetDefaultNumber");
    f(e.ConferenceBegin, "VKR_ConferenceBegin");
    f(e.ConferenceAddUser, "VKR_ConferenceAddUser");
    f(e.ConferenceDeleteUser, "VKR_ConferenceDeleteUser");
    f(e.DivertActivate, "VKR_DivertActivate");
    f(e.DivertDeActivate, "VKR_DivertDeActivate");
    f(e.DivertStatus, "VKR_DivertStatus");
    f(e.OpenLibrarySettingsForm, "VKR_OpenLibrarySettingsForm");
    f(e.OpenAccountSettingsForm, "VKR_OpenAccountSettingsForm");
    f(e.OpenAudioSettingsForm, "VKR_OpenAudioSettingsForm");
    f(e.GetLibraryCapabilities, "VKR_GetLibraryCapabilities");
    f(e.UpdateDebugTrace, "VKR_UpdateDebugTrace");
    f(e.GUIDToCallID, "VKR_GUIDToCallID");
    f(e.CallIDToGUID, "VKR_CallIDToGUID");
    f(e.SetLocalPresence, "VKR_SetLocalPresence");
    f(e.SetWatcherState, "VKR_SetWatcherState");
    f(e.AccountRegister, "VKR_AccountRegister");
    f(e.AccountUnRegister, "VKR_AccountUnRegister");
    f(e.AddContact, "VKR_AddContact");
    f(e.SupplementaryServiceActivate, "VKR_SupplementaryServiceActivate");
    f(e.SupplementaryServiceDeActivate, "VKR_SupplementaryServiceDeActivate");
    f(e.SupplementaryServiceQueryStatus, "VKR_SupplementaryServiceQueryStatus");
    f(e.MonitorStart, "VKR_MonitorStart");
    f(e.MonitorStop, "VKR_MonitorStop");
    f(e.SIP_Register, "VKR_SIP_Register");
    f(e.SIP_UnRegister, "VKR_SIP_UnRegister");
    f(e.SIP_SetProperty, "VKR_SIP_SetProperty");
    f(e.RTP_SetProperty, "PKR_RTP_SetProperty");
    f(e.RTP_GetProperty, "PKR_RTP_GetProperty");
    f(e.RTP_MicrophoneMute, "PKR_RTP_MicrophoneMute");
    f(e.RTP_GetMicrophoneSignalLevel, "PKR_RTP_GetMicrophoneSignalLevel");
    f(e.RTP_GetSpeakerSignalLevel, "PKR_RTP_GetSpeakerSignalLevel");
    f(e.RTP_StartPlayFile, "PKR_RTP_StartPlayFile");
    f(e.RTP_StopPlayFile, "PKR_RTP_StopPlayFile");
    f(e.RTP_IsPlayingFile, "PKR_RTP_IsPlayingFile");
    f(e.RTP_GetPlayBackPosition, "PKR_RTP_GetPlayBackPosition");
    f(e.RTP_GetFileDuration, "PKR_RTP_GetFileDuration");
    f(e.RTP_StartRecordFile, "PKR_RTP_StartRecordFile");
    f(e.RTP_StopRecordFile, "PKR_RTP_StopRecordFile");
  }
};

}  // namespace app
