#pragma once
// TVKR_Library: the main program's way into a call-control library. It loads one library file (or the first of a
// comma-separated list that loads), looks up its entry points (VkrEntries.h) by name and offers each as a method.
// A method whose entry the library does not export answers its default (0; -1 for SIP_Register and GetChannelType)
// without calling anything, so a library with fewer exports (the instant-messaging build) is still usable.
//
// Calls are named by CallID (the library's 32-bit number) or by CallGUID (its 32-character text). A CallGUID form
// converts each CallGUID with VKR_GUIDToCallID first; Setup, Consultation, PickUp and Resume in their CallGUID
// form also turn the CallID they got back into a CallGUID with VKR_CallIDToGUID. "Guarded" methods answer their
// default when anything inside them throws.
//
// Not locked: every method runs on the GUI thread. The library calls back only through the event handler and the
// logging handler, never into this object.
#include <cstdint>
#include <string>

#include "app/binding/LibraryLoader.h"
#include "app/binding/VkrEntries.h"

namespace app {

// The handler every instance installs in its library: one LogMessage line per line of the library; returns -1.
int32_t VKR_DefaultLogHandler(int32_t Level, const char* Source, const char* Text, uint32_t Reserved);

// A handler descriptor for VKR_InitializeHandler: version, its own size (16 on 64 bits), the handler.
TVKR_HandlerInfo MakeHandlerInfo(TVKR_EventHandler Handler);

// "<name without folder and extension>_D6<extension>", the second name tried for a library file.
std::string LibraryFallbackName(const std::string& FileName);

class TVKR_Library {
 public:
  // Stores FileNames and loads at once. Never fails: a file that does not load leaves every entry unset.
  explicit TVKR_Library(const std::string& FileNames, TLibraryLoader& Loader = ProgramLibraryLoader());
  virtual ~TVKR_Library();
  TVKR_Library(const TVKR_Library&) = delete;
  TVKR_Library& operator=(const TVKR_Library&) = delete;

  // Loads and binds; always false (callers judge by the entries). Does nothing once loaded.
  bool Load();
  // Finalize(0), frees the library and clears every entry; harmless when nothing is loaded. Always 0.
  int32_t Unload();

  const std::string& FileNames() const { return fileNames_; }
  platform::LibHandle Handle() const { return handle_; }
  const TVKR_Entries& Entries() const { return e_; }
  // How many of its entry names the loaded file exports.
  int BoundCount() const;

  using Channel_t = TVKR_ChannelHandle;

  virtual uint32_t GetVersion();
  virtual int32_t MaxControllerCount();
  virtual int32_t MaxChannelCount(int32_t Controller);
  virtual bool AllocateChannel(int32_t Controller, Channel_t& Channel);
  virtual int32_t DeAllocateChannel(Channel_t Channel);
  virtual int32_t Initialize(Channel_t Channel, TVKR_EventHandler Handler);
  virtual int32_t InitializeEx(Channel_t Channel, TVKR_EventHandler Handler, uint32_t User);
  virtual int32_t InitializeHandler(Channel_t Channel, TVKR_HandlerInfo Info, uint32_t User);
  virtual int32_t Finalize(Channel_t Channel);
  virtual int32_t InitializeAccount(Channel_t Channel, int32_t A, int32_t B);
  virtual int32_t Listen(int32_t A, int32_t B);
  virtual int32_t Accept(Channel_t Channel, uint32_t CallID, const char* Text);
  virtual int32_t Accept(Channel_t Channel, const std::string& CallGUID, const char* Text);
  virtual int32_t Reject(Channel_t Channel, uint32_t CallID, int32_t Cause, const char* Text);
  virtual int32_t Reject(Channel_t Channel, const std::string& CallGUID, int32_t Cause, const char* Text);
  // CallID is written only when the library reports success.
  virtual int32_t Setup(Channel_t Channel, const char* Destination, const char* Text2, const char* LocalUser,
                        const char* DisplayName, const char* Text5, const char* MessageText, int32_t Kind,
                        uint32_t& CallID);
  virtual int32_t Setup(Channel_t Channel, const char* Destination, const char* Text2, const char* LocalUser,
                        const char* DisplayName, const char* Text5, const char* MessageText, int32_t Kind,
                        std::string& CallGUID);
  virtual int32_t Consultation(Channel_t Channel, uint32_t CallID, const char* Destination, const char* Text3,
                               const char* LocalUser, const char* DisplayName, const char* Text6,
                               uint32_t& NewCallID);
  virtual int32_t Consultation(Channel_t Channel, const std::string& CallGUID, const char* Destination,
                               const char* Text3, const char* LocalUser, const char* DisplayName, const char* Text6,
                               std::string& NewCallGUID);
  virtual int32_t Connect(Channel_t Channel, uint32_t CallID, const char* Text, int32_t Value);
  virtual int32_t Connect(Channel_t Channel, const std::string& CallGUID, const char* Text, int32_t Value);
  virtual int32_t Dial(Channel_t Channel, uint32_t CallID, const char* Text1, const char* Text2);
  virtual int32_t Dial(Channel_t Channel, const std::string& CallGUID, const char* Text1, const char* Text2);
  virtual int32_t Alternate(Channel_t Channel, uint32_t CallID1, uint32_t CallID2);
  virtual int32_t Alternate(Channel_t Channel, const std::string& CallGUID1, const std::string& CallGUID2);
  virtual int32_t Disconnect(Channel_t Channel, uint32_t CallID, int32_t A);
  virtual int32_t Disconnect(Channel_t Channel, const std::string& CallGUID, int32_t A);
  virtual int32_t Reconnect(Channel_t Channel, uint32_t CallID1, uint32_t CallID2);
  virtual int32_t Reconnect(Channel_t Channel, const std::string& CallGUID1, const std::string& CallGUID2);
  virtual int32_t PickUp(Channel_t Channel, const char* Target, uint32_t& CallID);
  virtual int32_t PickUp(Channel_t Channel, const char* Target, std::string& CallGUID);
  virtual int32_t Deflect(Channel_t Channel, uint32_t CallID, const char* Destination);
  virtual int32_t Deflect(Channel_t Channel, const std::string& CallGUID, const char* Destination);
  virtual int32_t Transfer(Channel_t Channel, uint32_t HeldCallID, uint32_t ActiveCallID);
  virtual int32_t Transfer(Channel_t Channel, const std::string& HeldCallGUID, const std::string& ActiveCallGUID);
  virtual int32_t UnAttendedCallTransfer(Channel_t Channel, uint32_t CallID, const std::string& Text1,
                                         const std::string& Text2);
  virtual int32_t UnAttendedCallTransfer(Channel_t Channel, const std::string& CallGUID, const std::string& Text1,
                                         const std::string& Text2);
  virtual int32_t ConferenceMake(Channel_t Channel, uint32_t HeldCallID, uint32_t ActiveCallID);
  virtual int32_t ConferenceMake(Channel_t Channel, const std::string& HeldCallGUID,
                                 const std::string& ActiveCallGUID);
  virtual int32_t ConferenceSplit(Channel_t Channel, uint32_t CallID);
  virtual int32_t ConferenceSplit(Channel_t Channel, const std::string& CallGUID);
  virtual int32_t Hold(Channel_t Channel, uint32_t CallID);
  virtual int32_t Hold(Channel_t Channel, const std::string& CallGUID);
  virtual int32_t Retrieve(Channel_t Channel, uint32_t CallID);
  virtual int32_t Retrieve(Channel_t Channel, const std::string& CallGUID);
  virtual int32_t Suspend(Channel_t Channel, uint32_t CallID, int32_t A);
  virtual int32_t Suspend(Channel_t Channel, const std::string& CallGUID, int32_t A);
  virtual int32_t Resume(Channel_t Channel, int32_t A, int32_t B, uint32_t& CallID);
  virtual int32_t Resume(Channel_t Channel, int32_t A, int32_t B, std::string& CallGUID);
  virtual int32_t SupplementaryService(Channel_t Channel, int32_t A, int32_t B, int32_t C, int32_t D);
  virtual int32_t SendMessage(Channel_t Channel, uint32_t CallID, const char* A, const char* B);
  virtual int32_t SendMessage(Channel_t Channel, const std::string& CallGUID, const char* A, const char* B);
  // The library takes the recipient, the sender and the text, in that order.
  virtual int32_t MessageSend(Channel_t Channel, const char* To, const char* From, const char* Text);
  // From inside the event handler, the whole text of the event message it was given with TextId (of Length
  // bytes, as the event says): true with Text when the library gave all of it.
  virtual bool GetMessageText(Channel_t Channel, uint32_t TextId, uint32_t Length, std::string& Text);
  virtual int32_t UserToUserMessage(Channel_t Channel, int32_t A, int32_t B, int32_t C, int32_t D, int32_t E,
                                    int32_t F, int32_t G);
  virtual int32_t SetSpeakerVolume(Channel_t Channel, int32_t Volume);
  // Volume is written only when the library reports success.
  virtual int32_t GetSpeakerVolume(Channel_t Channel, int32_t& Volume);
  virtual int32_t SetMicrophoneVolume(Channel_t Channel, int32_t Volume);
  virtual int32_t GetMicrophoneVolume(Channel_t Channel, int32_t& Volume);
  virtual int32_t SetMicrophoneMute(Channel_t Channel, int32_t Mute);
  virtual int32_t SetSpeakerPhone(Channel_t Channel, int32_t A, int32_t B);
  virtual int32_t PlayTouchTones(Channel_t Channel, const char* Digits, int32_t A);
  virtual int32_t DialTouchTones(Channel_t Channel, uint32_t CallID, const char* Digits);
  virtual int32_t DialTouchTones(Channel_t Channel, const std::string& CallGUID, const char* Digits);
  virtual int32_t DialSelectorTones(Channel_t Channel, uint32_t CallID, int32_t A, int32_t B);
  virtual int32_t DialSelectorTones(Channel_t Channel, const std::string& CallGUID, int32_t A, int32_t B);
  virtual int32_t DialOperatorTones(Channel_t Channel, uint32_t CallID, int32_t A, int32_t B, int32_t C);
  virtual int32_t DialOperatorTones(Channel_t Channel, const std::string& CallGUID, int32_t A, int32_t B, int32_t C);
  virtual int32_t SendBlock(Channel_t Channel, int32_t A, int32_t B, int32_t C);
  virtual int32_t ReceiveBlock(Channel_t Channel, int32_t A, int32_t B, int32_t C);
  virtual int32_t SetLoggingHandler(TVKR_LogHandler Handler);
  virtual int32_t SetLoggingHandlerEx(TVKR_LogHandler Handler);
  virtual int32_t SetChannelType(Channel_t Channel, int32_t Kind);
  virtual int32_t GetChannelType(Channel_t Channel);
  virtual int32_t SetDefaultNumber(Channel_t Channel, const std::string& Number);
  virtual int32_t ConferenceBegin(Channel_t Channel, int32_t A, int32_t B);
  virtual int32_t ConferenceAddUser(Channel_t Channel, uint32_t CallID1, uint32_t CallID2);
  virtual int32_t ConferenceAddUser(Channel_t Channel, const char* CallGUID, uint32_t CallID2);
  virtual int32_t ConferenceDeleteUser(Channel_t Channel, uint32_t CallID1, uint32_t CallID2);
  virtual int32_t ConferenceDeleteUser(Channel_t Channel, const char* CallGUID, uint32_t CallID2);
  virtual int32_t DivertActivate(Channel_t Channel, int32_t A, int32_t B);
  virtual int32_t DivertDeActivate(Channel_t Channel, int32_t A);
  virtual int32_t DivertStatus(Channel_t Channel, int32_t A);
  virtual int32_t OpenLibrarySettingsForm(Channel_t Channel, void* A);
  virtual int32_t OpenAccountSettingsForm(Channel_t Channel, void* A);
  virtual int32_t OpenAudioSettingsForm(Channel_t Channel, void* A);
  virtual int32_t GetLibraryCapabilities(Channel_t Channel, uint32_t& Capabilities, int32_t A);
  virtual int32_t UpdateDebugTrace(Channel_t Channel, int32_t A);
  virtual bool SetLocalPresence(Channel_t Channel, const std::string& Status, const std::string& SubStatus,
                                const std::string& Note);
  virtual bool SetWatcherState(Channel_t Channel, const std::string& Watcher, const std::string& Event,
                               int32_t TransactionId, int32_t State);
  virtual bool AccountRegister(Channel_t Channel, const std::string& A, const std::string& B, const std::string& C);
  virtual bool AccountUnRegister(Channel_t Channel);
  virtual bool AddContact(Channel_t Channel, const std::string& Display, const std::string& Contact, bool Flag,
                          int32_t Value);
  virtual bool SupplementaryServiceActivate(Channel_t Channel, const std::string& Service,
                                            const std::string& Parameter);
  virtual bool SupplementaryServiceDeActivate(Channel_t Channel, const std::string& Service);
  virtual bool SupplementaryServiceQueryStatus(Channel_t Channel, const std::string& Service);
  virtual int32_t MonitorStart(Channel_t Channel, const std::string& DisplayName, const std::string& Target,
                               int32_t Value, const std::string& Kind);
  virtual int32_t MonitorStop(Channel_t Channel, int32_t A, int32_t B, int32_t C);
  virtual uint32_t GUIDToCallID(Channel_t Channel, const std::string& CallGUID);
  virtual int32_t SIP_Register(Channel_t Channel, const std::string& User, const std::string& Password,
                               const std::string& Domain, const char* Proxy, const char* Events, int32_t Expires);
  virtual int32_t SIP_UnRegister(Channel_t Channel);
  virtual int32_t SIP_SetProperty(Channel_t Channel, const std::string& Name, const char* Value);
  virtual int32_t RTP_SetProperty(Channel_t Channel, const std::string& Name, const char* Value);
  // Value holds at most 255 characters.
  virtual int32_t RTP_GetProperty(Channel_t Channel, const std::string& Name, std::string& Value);
  virtual int32_t RTP_MicrophoneMute(Channel_t Channel, uint32_t CallID, int32_t B);
  virtual int32_t RTP_MicrophoneMute(Channel_t Channel, const std::string& CallGUID, int32_t B);
  virtual int32_t RTP_GetMicrophoneSignalLevel(Channel_t Channel);
  virtual int32_t RTP_GetSpeakerSignalLevel(Channel_t Channel);

  int32_t StartPlayFile(Channel_t Channel, const char* CallGUID, const char* FileName, int32_t B);
  int32_t RTP_StartRecordFile(Channel_t Channel, const char* CallGUID, const char* FileName);
  // 0 without a call for a null FileName.
  int32_t RTP_GetFileDuration(Channel_t Channel, const char* FileName);

 private:
  platform::LibHandle LoadOne(const std::string& FileName);
  // VKR_GUIDToCallID of a CallGUID; the caller has checked the entry.
  uint32_t ToCallID(Channel_t Channel, const std::string& CallGUID);
  // Rule 3: the CallGUID of the CallID that a successful operation returned.
  int32_t ToCallGUID(Channel_t Channel, int32_t Result, uint32_t CallID, std::string& CallGUID);

  std::string fileNames_;
  TLibraryLoader& loader_;
  platform::LibHandle handle_ = nullptr;
  TVKR_Entries e_;
};

}  // namespace app
