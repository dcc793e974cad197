#pragma once
// TQVO_MainDesktopForm: the hidden form that drives login, calls, presence, chat, contacts and file transfer. Its
// start-up timer, work queue and handlers arrive with the issues that build them; the start-up makes it second.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "app/callbacks/TerminalList.h"
#include "app/forms/CallControls.h"
#include "platform/Messages.h"
#include "ui/core/Form.h"

namespace app {

class TQVO_MainDesktopForm : public ui::Form {
 public:
  explicit TQVO_MainDesktopForm(ui::Component* owner);
  ~TQVO_MainDesktopForm() override;

  std::string ClassName() const override { return "TQVO_MainDesktopForm"; }

  // The window the libraries' and plug-ins' callbacks send to (app/callbacks); owned by the GUI thread.
  platform::HWND Handle() const { return handle_; }
  // The handler of one of the window's messages (WM_VKR_EVENT, WM_WBQ_CONTACT, ...); a message without one
  // answers 0. An exception of a handler is logged with its message's label and answers 0.
  using TMessageHandler = std::function<platform::LRESULT(platform::WPARAM, platform::LPARAM)>;
  void SetMessageHandler(platform::UINT msg, TMessageHandler handler);

  // The loaded terminal bindings.
  TTerminalList Terminals;
  // GetTickCount of the last key typed on a handset (0: none); the misc timer dials 2000 ms after it.
  uint32_t PendingDialTick = 0;
  // Set while the profile dialog is open: handset hook events are ignored.
  bool TerminalEventsSuspended = false;
  // The tone the terminals play; -999 is none, so the next tone update sends one again.
  int32_t CurrentTone = -999;

  // Handset steps of the terminal events. Answers the ringing call (with an empty text) and returns true, or
  // returns false when no call rings.
  bool AnswerRingingCall();
  // The dial-tone step of the tone update.
  void UpdateDialTone();
  // Clicks the hang-up tool button, which releases the selected call.
  void ClickHangUp();

 private:
  platform::LRESULT WindowProc(platform::UINT msg, platform::WPARAM w, platform::LPARAM l);

  platform::HWND handle_ = nullptr;
  std::map<platform::UINT, TMessageHandler> handlers_;

  // ------------------------------------------------------------------------------------------------------------
  // call operations and call tabs (app/forms/CallOperations.cpp, CallTabs.cpp, CallMenu.cpp)
  //
  // The operations carry their log labels as names. Each catches its exceptions, logs them (level 1, label,
  // "EXCEPTION", CallGUID, class, message) and answers false or nullptr. An operation that talks to the library
  // does nothing and answers false without VkrLibrary, without VkrChannel or with an empty CallGUID.
 public:
  // State of the login, the form's set-up and the event handling that these operations read. Until those are
  // joined here they are plain fields that the set-up (and the tests) fill.
  TVKR_Library* VkrLibrary = nullptr;  // the main call-control library, not owned here
  TVKR_ChannelHandle VkrChannel = 0;   // its channel; 0: none
  base::TStringList ServiceValues;     // name=value lines of the service login ("vkr_svc_clirs_activate")
  bool ClirEnabled = false;            // "Options\CLIR": the own number withheld on every call
  bool ImMessageSupported = false;     // the IM registrar announced MESSAGE
  std::string CfuTarget, CfbTarget, CfnrTarget;  // the call-forwarding targets; empty: off
  // What other parts of the form do for these operations (contacts, call display, conference set-up, chats,
  // tones, dialogs); an unset hook is skipped.
  TCallHooks CallHooks;

  // The form's page control of calls: one TQVO_CallTab per call, in tab order.
  QTabWidget* QVO_PageControl = MakeCallPageControl(*this);
  // Menu items and tool buttons whose state CallMenu sets, the dial box and the forwarding menu.
  ui::TMenuItem* Answer1 = MakeCallMenuItem(*this, "Answer1");
  ui::TMenuItem* Ignore1 = MakeCallMenuItem(*this, "Ignore1");
  ui::TMenuItem* Resume1 = MakeCallMenuItem(*this, "Resume1");
  ui::TMenuItem* Hold1 = MakeCallMenuItem(*this, "Hold1");
  ui::TMenuItem* Mute1 = MakeCallMenuItem(*this, "Mute1");
  ui::TMenuItem* HangUp1 = MakeCallMenuItem(*this, "HangUp1");
  ui::TMenuItem* Divert1 = MakeCallMenuItem(*this, "Divert1");
  TQVO_ToolButton* QVO_ToolButtonDial = MakeCallToolButton(*this, "QVO_ToolButtonDial");
  TQVO_ToolButton* QVO_ToolButtonHangUp = MakeCallToolButton(*this, "QVO_ToolButtonHangUp");
  TQVO_ToolButton* QVO_ToolButtonConference = MakeCallToolButton(*this, "QVO_ToolButtonConference");
  ui::TComboBox* QVO_ComboBox_Dial = MakeDialBox(*this);
  // Single shot; its tick runs QVO_VolumeTimerTimer. The event handling starts it when a call connects or is
  // retrieved.
  QTimer* QVO_VolumeTimer = MakeVolumeTimer(*this);
  // The pause between the steps of QVO_VolumeTimerTimer (ms).
  int VolumeStepInterval = 200;

  virtual bool MAKE_CALL(const std::string& CallingParty, const std::string& CallingName, const std::string& Number,
                         const std::string& CalledName, const std::string& Subject, std::string& CallGUID,
                         int16_t CallType, bool ClirOnce);
  virtual bool RELEASE_CALL(const std::string& CallGUID, const std::string& Reason);
  virtual TQVO_Call* FIND_DELIVERED_CALL();
  virtual TQVO_Call* FIND_CALLING_CALL();
  virtual TQVO_Call* FIND_ACTIVE_CALL();
  virtual TQVO_Call* FIND_HELD_CALL();
  virtual TQVO_Call* FIND_SELECTED_CALL(const std::string& Name);
  virtual TQVO_Call* FIND_CONFERENCE_CALL();
  virtual TQVO_Call* FIND_DISCONNECTED_CALL();
  virtual TQVO_Call* ADD_CALL(const std::string& CallGUID, int32_t Kind, TQVO_CallState State,
                              const std::string& CallingParty, const std::string& CallingSub,
                              const std::string& CalledParty, const std::string& CalledSub,
                              const std::string& Subject);
  virtual void REMOVE_CALL(const std::string& CallGUID);
  virtual TQVO_Call* FIND_CALL(const std::string& CallGUID, bool Select);
  virtual bool ANSWER_CALL(const std::string& CallGUID, const std::string& Text);
  virtual bool DEFLECT_CALL(const std::string& CallGUID, const std::string& Destination);
  virtual bool TRANSFER_CALL(const std::string& CallGUID, const std::string& Destination, const std::string& Extra);
  // Stops the ringing of that call and leaves its end to the network (the caller gives up or the network times
  // it out); nothing is sent. Always false.
  virtual bool IgnoreCall(const std::string& CallGUID, const std::string& Text);
  virtual bool HOLD_CALL(const std::string& CallGUID);
  virtual bool RETRIEVE_CALL(const std::string& CallGUID);
  virtual bool CONFERENCE_ADD_USER(const std::string& CallGUID);
  bool START_PLAY_FILE(const std::string& CallGUID, const std::string& FileName, bool Repeat);
  // Dials from the user interface: squeezes blanks out of the number, the words after it become the subject.
  void MakeCallEx(const std::string& Number, bool Clir, TQVO_Contact* Contact);
  // Mode 0..3: bit 1 a call is present, bit 0 it rings or is being set up.
  void CallMenu(int Mode);

  // Tool-button and menu handlers.
  void QVO_ToolButtonDialClick();
  void QVO_ToolButtonHangUpClick();
  void QVO_ToolButtonConferenceClick();
  void Hold1Click();
  void Resume1Click();
  void Answer1Click();
  void Ignore1Click();
  void Unconditional1Click() { ForwardingClick(1); }
  void Busy1Click() { ForwardingClick(2); }
  void NoAnswer1Click() { ForwardingClick(3); }
  void QVO_VolumeTimerTimer();

  // The number of calls: tabs of QVO_PageControl that hold one.
  int CallCount() const;
  // The call of a tab of QVO_PageControl (nullptr for a tab without one).
  TQVO_Call* CallOfTab(int Index) const;
  // True while the steps of QVO_VolumeTimerTimer run.
  bool VolumeStepsRunning() const { return volumeStep_ != 0; }
  // Whether IgnoreCall silenced the call.
  bool IsIgnored(const TQVO_Call& Call) const { return ignored_.count(Call.Serial()) != 0; }

 private:
  // The call of the selected tab when it matches, else the first other tab's call that matches.
  TQVO_Call* FindCallWhere(const std::function<bool(const TQVO_Call&)>& Matches);
  TQVO_Call* FindInState(TQVO_CallState State);
  TQVO_CallTab* TabOfCall(const TQVO_Call& Call) const;
  void RemoveCallTab(TQVO_CallTab* Tab);
  void BuildSkinnedTab(TQVO_Call& Call, TQVO_CallTab& Tab, TQVO_Contact* Contact);
  void ForwardingClick(int Kind);
  void VolumeStep();
  // Connects the controls above to their handlers; runs as the form's fields are made.
  bool WireCallControls();

  std::set<uint32_t> ignored_;  // serials of ringing calls that IgnoreCall silenced
  int volumeStep_ = 0;          // 0: idle; 1, 2: the step that runs next
  int32_t volumeSaved_ = 0;
  QTimer* volumeStepTimer_ = MakeVolumeTimer(*this);
  bool callControlsWired_ = WireCallControls();
};

}  // namespace app
