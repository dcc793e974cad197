#pragma once
// The entry points that the main program looks up in a call-control library: every export of the library's list,
// each typed by its own prototype, and the names that no library of ours exports, with prototypes of their own
// here (the program only passes their arguments through).
#include <cstdint>

#include "callcontrol/EventRecord.h"
#include "callcontrol/VkrExports.h"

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

// The entries that no library of ours exports: Type, Prefix, Name (exported as Prefix and Name).
#define VKR_FOREIGN_ENTRIES(X)                                                 \
  X(TVKR_Initialize_Fn, VKR_, Initialize)                                      \
  X(TVKR_CallArg_Fn, VKR_, Suspend)                                            \
  X(TVKR_Resume_Fn, VKR_, Resume)                                              \
  X(TVKR_Args4_Fn, VKR_, SupplementaryService)                                 \
  X(TVKR_SendMessage_Fn, VKR_, SendMessage)                                    \
  X(TVKR_UserToUser_Fn, VKR_, UserToUserMessage)                               \
  X(TVKR_Args2_Fn, VKR_, SetSpeakerPhone)                                      \
  X(TVKR_CallArgs2_Fn, VKR_, DialSelectorTones)                                \
  X(TVKR_CallArgs3_Fn, VKR_, DialOperatorTones)                                \
  X(TVKR_Args3_Fn, VKR_, SendBlock)                                            \
  X(TVKR_Args3_Fn, VKR_, ReceiveBlock)                                         \
  X(TVKR_SetLoggingHandler_Fn, VKR_, SetLoggingHandler)                        \
  X(TVKR_Args1_Fn, VKR_, SetChannelType)                                       \
  X(TVKR_Channel_Fn, VKR_, GetChannelType)                                     \
  X(TVKR_SetDefaultNumber_Fn, VKR_, SetDefaultNumber)                          \
  X(TVKR_Args2_Fn, VKR_, ConferenceBegin)                                      \
  X(TVKR_Args2_Fn, VKR_, DivertActivate)                                       \
  X(TVKR_Args1_Fn, VKR_, DivertDeActivate)                                     \
  X(TVKR_Args1_Fn, VKR_, DivertStatus)                                         \
  X(decltype(&VKR_OpenAudioSettingsForm), VKR_, OpenLibrarySettingsForm)       \
  X(TVKR_Args1_Fn, VKR_, UpdateDebugTrace)                                     \
  X(TVKR_AccountRegister_Fn, VKR_, AccountRegister)                            \
  X(TVKR_Channel_Fn, VKR_, AccountUnRegister)                                  \
  X(TVKR_Level_Fn, PKR_, RTP_GetMicrophoneSignalLevel)                         \
  X(TVKR_Level_Fn, PKR_, RTP_GetSpeakerSignalLevel)

struct TVKR_Entries {
  // One entry for each export of the list (callcontrol/VkrExportList.h), named as there without its prefix.
#define VKR_EXPORT(Builds, Result, Prefix, Name, Parameters, Arguments) decltype(&Prefix##Name) Name = nullptr;
#include "callcontrol/VkrExportList.h"
#undef VKR_EXPORT
#define VKR_FOREIGN_ENTRY(Type, Prefix, Name) Type Name = nullptr;
  VKR_FOREIGN_ENTRIES(VKR_FOREIGN_ENTRY)
#undef VKR_FOREIGN_ENTRY

#define VKR_EXPORT(Builds, Result, Prefix, Name, Parameters, Arguments) +1
#define VKR_FOREIGN_ENTRY(Type, Prefix, Name) +1
  static constexpr int kCount = 0
#include "callcontrol/VkrExportList.h"
      VKR_FOREIGN_ENTRIES(VKR_FOREIGN_ENTRY);
#undef VKR_FOREIGN_ENTRY
#undef VKR_EXPORT

  // Calls f(entry, export name) for every entry: the library's exports in the list's order, then the others.
  template <class Self, class F>
  static void ForEach(Self& e, F&& f) {
#define VKR_EXPORT(Builds, Result, Prefix, Name, Parameters, Arguments) f(e.Name, #Prefix #Name);
#include "callcontrol/VkrExportList.h"
#undef VKR_EXPORT
#define VKR_FOREIGN_ENTRY(Type, Prefix, Name) f(e.Name, #Prefix #Name);
    VKR_FOREIGN_ENTRIES(VKR_FOREIGN_ENTRY)
#undef VKR_FOREIGN_ENTRY
  }
};

#undef VKR_FOREIGN_ENTRIES

}  // namespace app
