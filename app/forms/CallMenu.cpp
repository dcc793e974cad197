// The desktop form's call menu, its tool-button and menu handlers, dialling from the user interface, the
// conference button and the microphone-volume steps after a call connects.
#include "app/desktop/DesktopTexts.h"
#include "app/forms/DesktopForm.h"
#include "app/forms/MainWindow.h"
#include "app/globals/Globals.h"
#include "base/Exceptions.h"
#include "base/Fields.h"
#include "ui/forms/SkinEngine.h"
#include "ui/standard/Edit.h"

namespace app {

namespace {

// Logs the exception being handled: label, "EXCEPTION", an optional step, its message (level 1).
void LogHandlerException(const char* Label, const char* Step = nullptr) {
  // The text comes from the exception in flight, because the catch (...) blocks have no object to
  // pass. Call this only from inside a catch block.
  const std::string message = base::CurrentExceptionMessage();
  if (Step != nullptr)
    Log(1, "", {Label, "EXCEPTION", Step, message});
  else
    Log(1, "", {Label, "EXCEPTION", message});
}

// The texts of the conference dialog's contact lines: "home", "office", "mobile".
const char* const kPhoneKinds[3][2] = {{"homePhone", "home"}, {"workPhone", "office"}, {"mobilePhone", "mobile"}};

// A line of the conference dialog's list: the text, 1000 blanks (the list shows only the start), 0x01, the key.
std::string ConferenceLine(const std::string& Text, const std::string& ContactID) {
  // QVO_ToolButtonConferenceClick gets the key back by cutting after the first 0x01, so the text
  // itself must not contain that character.
  return Text + std::string(1000, ' ') + '\x01' + ContactID;
}

}  // namespace

// Run this once per form: a second run would merely replace the OnClick handlers, but each connect
// adds a further connection, and the timers would then call their handlers twice.
bool TQVO_MainDesktopForm::WireCallControls() {
  QVO_ToolButtonDial->OnClick = [this](ui::Component&) { QVO_ToolButtonDialClick(); };
  QVO_ToolButtonHangUp->OnClick = [this](ui::Component&) { QVO_ToolButtonHangUpClick(); };
  QVO_ToolButtonConference->OnClick = [this](ui::Component&) { QVO_ToolButtonConferenceClick(); };
  Answer1->OnClick = [this](ui::Component&) { Answer1Click(); };
  Ignore1->OnClick = [this](ui::Component&) { Ignore1Click(); };
  Resume1->OnClick = [this](ui::Component&) { Resume1Click(); };
  Hold1->OnClick = [this](ui::Component&) { Hold1Click(); };
  HangUp1->OnClick = [this](ui::Component&) { QVO_ToolButtonHangUpClick(); };
  QObject::connect(QVO_VolumeTimer, &QTimer::timeout, this, [this] { QVO_VolumeTimerTimer(); });
  // The work queue's commands reach the calls through these.
  login_->QueuedOperations.FindDeliveredCall = [this] { return FIND_DELIVERED_CALL(); };
  login_->QueuedOperations.FindActiveCall = [this] { return FIND_ACTIVE_CALL(); };
  login_->QueuedOperations.AnswerCall = [this](const std::string& CallGUID, const char* Text) {
    // A null text is turned into "" because a std::string must not be built from a null pointer.
    return ANSWER_CALL(CallGUID, Text != nullptr ? Text : "");
  };
  login_->QueuedOperations.StartPlayFile = [this](const std::string& CallGUID, const std::string& FileName,
                                                  bool Repeat) { return START_PLAY_FILE(CallGUID, FileName, Repeat); };
  QObject::connect(volumeStepTimer_, &QTimer::timeout, this, [this] { VolumeStep(); });
  CallMenu(0);
  return true;
}

void TQVO_MainDesktopForm::CallMenu(int Mode) {
  // Only the low two bits count, so 6 acts as 2. Mode 3 is a ringing call and enables answer and
  // ignore; mode 2 enables the items for a call in progress; 0 and 1 disable all six.
  const int mode = Mode & 3;
  Answer1->Enabled = mode == 3;
  Ignore1->Enabled = mode == 3;
  for (ui::TMenuItem* item : {Resume1, Hold1, Mute1, HangUp1}) item->Enabled = mode == 2;
  // Green dial and grey hang-up while nothing or a ringing call is there; else the other way round.
  const bool idleOrRinging = mode == 0 || mode == 3;
  QVO_ToolButtonDial->ImageIndex = idleOrRinging ? 2 : 0;
  QVO_ToolButtonHangUp->ImageIndex = idleOrRinging ? 1 : 3;
}

void TQVO_MainDesktopForm::MakeCallEx(const std::string& Number, bool Clir, TQVO_Contact* Contact) {
  try {
    // No third call is started, and none while another is still being dialled. This return, like
    // the conference one below, leaves the dial box as it is.
    if (CallCount() >= 2 || FIND_CALLING_CALL() != nullptr) return;
    if (TQVO_Call* conference = FIND_CONFERENCE_CALL()) {
      // A dialled number joins the conference while it has room.
      if (conference->Members().size() < 4 && CallHooks.SetupConferenceAddSubCall) {
        CallHooks.SetupConferenceAddSubCall(*conference, gSipUsername, OwnContact ? OwnContact->ContactName() : "",
                                            base::GetField(' ', Number, 0), conference->Subject);
      }
      return;
    }
    if (QVO_ComboBox_Dial != nullptr && !QVO_ComboBox_Dial->Text().empty()) {
      try {
        // The active call is put on hold before the new one is made. If that fails, it is logged
        // and the dialling goes on.
        if (TQVO_Call* active = FIND_ACTIVE_CALL()) HOLD_CALL(active->CallGUID());
      } catch (...) {
        LogHandlerException("MakeCallEx", "Hold");
      }
      std::string number = Number, calledName;
      TQVO_Contact* contact = Contact;
      if (contact == nullptr) contact = FindContact(Number, false, false);
      // A known contact replaces the number given: its VoipPhone is dialled, or its ContactID if
      // that is empty.
      if (contact != nullptr) {
        number = contact->Properties.Values("VoipPhone");
        if (number.empty()) number = contact->ContactID();
        calledName = contact->ContactNameWithAlias();
      }
      number = SqueezeDialBlanks(number);
      try {
        // Blanks are squeezed first because they separate the fields. "123 45 6" has two blanks,
        // so fields is 3: field 0, "123", is the address called, and the fields from 1 on go along
        // as the information text.
        const int fields = base::CountChar(' ', number) + 1;
        std::string guid;
        MAKE_CALL("", "", base::GetField(' ', number, 0), calledName, base::GetFields(' ', number, 1, fields), guid,
                  3, Clir);
      } catch (...) {
        LogHandlerException("MakeCallEx", "MakeCall");
      }
    }
    // Reached after a failed MAKE_CALL too, as its exception was caught above, so the box is
    // cleared either way.
    if (QVO_ComboBox_Dial != nullptr) QVO_ComboBox_Dial->SetText("");
    if (MainWindow != nullptr && MainWindow->SkinEngine() != nullptr)
      if (auto* edit = dynamic_cast<ui::TEdit*>(MainWindow->SkinEngine()->FindComponentR("Edit_PhoneNum")))
        edit->SetText("");
  } catch (...) {
    LogHandlerException("MakeCallEx");
  }
}

// One button with two jobs: a ringing call is answered first, and only without one is the text of
// the dial box dialled.
void TQVO_MainDesktopForm::QVO_ToolButtonDialClick() {
  try {
    if (TQVO_Call* ringing = FIND_DELIVERED_CALL())
      ANSWER_CALL(ringing->CallGUID(), "");
    else
      MakeCallEx(QVO_ComboBox_Dial != nullptr ? QVO_ComboBox_Dial->Text() : "", false, nullptr);
  } catch (...) {
    LogHandlerException("DialClick");
  }
}

// Serves both the tool button and the HangUp1 menu item. With no call selected nothing happens.
void TQVO_MainDesktopForm::QVO_ToolButtonHangUpClick() {
  try {
    if (TQVO_Call* call = FIND_SELECTED_CALL("")) RELEASE_CALL(call->CallGUID(), "");
  } catch (...) {
    LogHandlerException("HangUpClick");
  }
}

void TQVO_MainDesktopForm::Hold1Click() {
  try {
    if (TQVO_Call* active = FIND_ACTIVE_CALL()) HOLD_CALL(active->CallGUID());
  } catch (...) {
    LogHandlerException("HoldClick");
  }
}

void TQVO_MainDesktopForm::Resume1Click() {
  // The held call is looked up before the active one is put on hold; afterwards two calls could be
  // on hold and the search might return the wrong one. Its GUID is copied so that the steps below
  // do not depend on the call object.
  TQVO_Call* held = FIND_HELD_CALL();
  if (held == nullptr) return;
  const std::string heldGuid = held->CallGUID();
  try {
    if (TQVO_Call* active = FIND_ACTIVE_CALL()) HOLD_CALL(active->CallGUID());
  } catch (...) {
    LogHandlerException("ResumeClick", "Hold");
  }
  // Kept apart from the hold step, so a failed hold does not stop the held call from being
  // resumed.
  try {
    RETRIEVE_CALL(heldGuid);
  } catch (...) {
    LogHandlerException("ResumeClick", "Retrieve");
  }
}

void TQVO_MainDesktopForm::Answer1Click() {
  try {
    // Unlike the dial button, this does not fall back to dialling when no call is ringing.
    if (TQVO_Call* ringing = FIND_DELIVERED_CALL()) ANSWER_CALL(ringing->CallGUID(), "");
  } catch (...) {
    LogHandlerException("AnswerClick");
  }
}

void TQVO_MainDesktopForm::Ignore1Click() {
  try {
    if (TQVO_Call* ringing = FIND_DELIVERED_CALL()) IgnoreCall(ringing->CallGUID(), "");
  } catch (...) {
    LogHandlerException("IgnoreClick");
  }
}

void TQVO_MainDesktopForm::ForwardingClick(int Kind) {
  static const char* const labels[] = {"", "Unconditional1Click", "Busy1Click", "NoAnswer1Click"};
  try {
    // Divert1's tag keeps the kind of forwarding chosen, and it is set before the dialog hook
    // runs. Kind 1 offers CfuTarget, 2 offers CfbTarget and 3 offers CfnrTarget.
    Divert1->SetTag(Kind);
    const std::string& target = Kind == 1 ? CfuTarget : Kind == 2 ? CfbTarget : CfnrTarget;
    if (CallHooks.ForwardingDialog) CallHooks.ForwardingDialog(Kind, target);
  } catch (...) {
    // The mask keeps the index inside the four labels.
    LogHandlerException(labels[Kind & 3]);
  }
}

void TQVO_MainDesktopForm::QVO_ToolButtonConferenceClick() {
  try {
    TQVO_Call* active = FIND_ACTIVE_CALL();
    TQVO_Call* held = FIND_HELD_CALL();
    // Both GUIDs are copied before the first request, since the later ones must not rely on call
    // objects that a request may change.
    if (active != nullptr && held != nullptr) {
      // Joins the held and the active call.
      const std::string heldGuid = held->CallGUID(), activeGuid = active->CallGUID();
      RETRIEVE_CALL(heldGuid);
      CONFERENCE_ADD_USER(heldGuid);
      CONFERENCE_ADD_USER(activeGuid);
      return;
    }
    // The dialog is for starting a conference from nothing; with a single call present the button
    // does nothing.
    if (CallCount() != 0 || !CallHooks.ConferenceDialog) return;
    std::vector<std::string> contacts;
    {
      // The lock covers only the copying into strings and is released before the dialog opens, so
      // the contact list is not blocked while the user chooses.
      platform::Lock guard(Contacts.Lock);
      for (const auto& contact : Contacts.Items) {
        const std::string name = contact->ContactNameWithAlias();
        contacts.push_back(ConferenceLine(name, contact->ContactID()));
        // A contact with a home and a mobile number gets three lines: the name alone, "name -
        // home" and "name - mobile".
        for (const auto& kind : kPhoneKinds)
          if (!contact->Properties.Values(kind[0]).empty())
            contacts.push_back(ConferenceLine(name + " - " + kind[1], contact->ContactID()));
      }
    }
    std::vector<std::string> participants;
    std::string topic;
    if (!CallHooks.ConferenceDialog(contacts, participants, topic)) return;
    std::string numbers;
    for (size_t i = 0; i < participants.size(); ++i) {
      // Chosen lines with the keys 17 and 42 give "17", a tab, "42". A line without the 0x01 mark
      // adds an empty field, so the positions still match the participants.
      const size_t mark = participants[i].find('\x01');
      numbers += (i == 0 ? "" : "\t") + (mark == std::string::npos ? std::string() : participants[i].substr(mark + 1));
    }
    if (CallHooks.SetupConference) CallHooks.SetupConference(numbers, topic);
  } catch (...) {
    LogHandlerException("ConferenceClick");
  }
}

// The microphone is set to 1, then to 1000, then back to what it was, one step every VolumeStepInterval ms; the
// GUI thread runs on between the steps.
void TQVO_MainDesktopForm::QVO_VolumeTimerTimer() {
  // Stopping the timer first makes each start of it good for one run only.
  QVO_VolumeTimer->stop();
  // A run under way restores the volume it read; a second one would read its 1 or 1000 and keep that.
  if (volumeStep_ != 0) return;
  try {
    if (login_->VkrLibrary == nullptr || login_->VkrChannel == 0) return;
    int32_t volume = 0;
    if (login_->VkrLibrary->GetMicrophoneVolume(login_->VkrChannel, volume) == 0) {
      // Without the present volume there is nothing to restore: the microphone is left as it is.
      Log(3, "", {"QVO_VolumeTimerTimer", "WARNING", "volume not read"});
      return;
    }
    // With a present volume of 640 the microphone goes to 1 now, to 1000 one interval later and
    // back to 640 after another. volumeStep_ holds the stage: 0 idle, 1 after the first change, 2
    // after the second.
    volumeSaved_ = volume;
    login_->VkrLibrary->SetMicrophoneVolume(login_->VkrChannel, 1);
    volumeStep_ = 1;
    volumeStepTimer_->start(VolumeStepInterval);
  } catch (...) {
    volumeStep_ = 0;
    LogHandlerException("QVO_VolumeTimerTimer");
  }
}

void TQVO_MainDesktopForm::VolumeStep() {
  try {
    // The library or channel can go away between two steps. The run then ends, and volumeStep_
    // returns to 0 so that a later run is not turned away.
    if (login_->VkrLibrary == nullptr || login_->VkrChannel == 0) {
      volumeStep_ = 0;
      return;
    }
    if (volumeStep_ == 1) {
      login_->VkrLibrary->SetMicrophoneVolume(login_->VkrChannel, 1000);
      volumeStep_ = 2;
      volumeStepTimer_->start(VolumeStepInterval);
      return;
    }
    // Marked idle before the volume is restored, so the run counts as finished even if that call
    // throws.
    volumeStep_ = 0;
    login_->VkrLibrary->SetMicrophoneVolume(login_->VkrChannel, volumeSaved_);
  } catch (...) {
    volumeStep_ = 0;
    LogHandlerException("QVO_VolumeTimerTimer");
  }
}

}  // namespace app
