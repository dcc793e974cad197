// The desktop's call menu, its tool-button and menu handlers, dialling from the user interface, the
// conference button and the microphone-volume steps after a call connects.
#include "app/desktop/DesktopTexts.h"
#include "app/calls/DesktopCalls.h"
#include "base/Exceptions.h"
#include "base/Fields.h"
#include "ui/forms/SkinEngine.h"
#include "ui/standard/Edit.h"

namespace app {

namespace {

// Logs the exception being handled: label, "EXCEPTION", an optional step, its message (level 1).
void LogHandlerException(const char* Label, const char* Step = nullptr) {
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
  return Text + std::string(1000, ' ') + '\x01' + ContactID;
}

}  // namespace

void TDesktopCalls::WireCallControls() {
  QVO_ToolButtonDial->OnClick = [this](ui::Component&) { QVO_ToolButtonDialClick(); };
  QVO_ToolButtonHangUp->OnClick = [this](ui::Component&) { QVO_ToolButtonHangUpClick(); };
  QVO_ToolButtonConference->OnClick = [this](ui::Component&) { QVO_ToolButtonConferenceClick(); };
  Answer1->OnClick = [this](ui::Component&) { Answer1Click(); };
  Ignore1->OnClick = [this](ui::Component&) { Ignore1Click(); };
  Resume1->OnClick = [this](ui::Component&) { Resume1Click(); };
  Hold1->OnClick = [this](ui::Component&) { Hold1Click(); };
  HangUp1->OnClick = [this](ui::Component&) { QVO_ToolButtonHangUpClick(); };
  QObject::connect(QVO_VolumeTimer, &QTimer::timeout, QVO_VolumeTimer, [this] { QVO_VolumeTimerTimer(); });
  QObject::connect(volumeStepTimer_, &QTimer::timeout, volumeStepTimer_, [this] { VolumeStep(); });
  CallMenu(0);
}

void TDesktopCalls::CallMenu(int Mode) {
  const int mode = Mode & 3;
  Answer1->Enabled = mode == 3;
  Ignore1->Enabled = mode == 3;
  for (ui::TMenuItem* item : {Resume1, Hold1, Mute1, HangUp1}) item->Enabled = mode == 2;
  // Green dial and grey hang-up while nothing or a ringing call is there; else the other way round.
  const bool idleOrRinging = mode == 0 || mode == 3;
  QVO_ToolButtonDial->ImageIndex = idleOrRinging ? 2 : 0;
  QVO_ToolButtonHangUp->ImageIndex = idleOrRinging ? 1 : 3;
}

void TDesktopCalls::MakeCallEx(const std::string& Number, bool Clir, TQVO_Contact* Contact) {
  try {
    if (CallCount() >= 2 || host_.FIND_CALLING_CALL() != nullptr) return;
    if (TQVO_Call* conference = host_.FIND_CONFERENCE_CALL()) {
      // A dialled number joins the conference while it has room.
      if (conference->Members().size() < 4 && CallHooks.SetupConferenceAddSubCall) {
        CallHooks.SetupConferenceAddSubCall(*conference, gSipUsername,
                                            host_.OwnProfile() ? host_.OwnProfile()->ContactName() : "",
                                            base::GetField(' ', Number, 0), conference->Subject);
      }
      return;
    }
    if (host_.DialBox() != nullptr && !host_.DialBox()->Text().empty()) {
      try {
        if (TQVO_Call* active = host_.FIND_ACTIVE_CALL()) host_.HOLD_CALL(active->CallGUID());
      } catch (...) {
        LogHandlerException("MakeCallEx", "Hold");
      }
      std::string number = Number, calledName;
      TQVO_Contact* contact = Contact;
      if (contact == nullptr) contact = host_.CallContact(Number);
      if (contact != nullptr) {
        number = contact->Properties.Values("VoipPhone");
        if (number.empty()) number = contact->ContactID();
        calledName = contact->ContactNameWithAlias();
      }
      number = SqueezeDialBlanks(number);
      try {
        const int fields = base::CountChar(' ', number) + 1;
        std::string guid;
        host_.MAKE_CALL("", "", base::GetField(' ', number, 0), calledName, base::GetFields(' ', number, 1, fields), guid,
                  3, Clir);
      } catch (...) {
        LogHandlerException("MakeCallEx", "MakeCall");
      }
    }
    if (host_.DialBox() != nullptr) host_.DialBox()->SetText("");
    if (auto* edit = dynamic_cast<ui::TEdit*>(MainSkinComponent("Edit_PhoneNum"))) edit->SetText("");
  } catch (...) {
    LogHandlerException("MakeCallEx");
  }
}

void TDesktopCalls::QVO_ToolButtonDialClick() {
  try {
    if (TQVO_Call* ringing = host_.FIND_DELIVERED_CALL())
      host_.ANSWER_CALL(ringing->CallGUID(), "");
    else
      MakeCallEx(host_.DialBox() != nullptr ? host_.DialBox()->Text() : "", false, nullptr);
  } catch (...) {
    LogHandlerException("DialClick");
  }
}

void TDesktopCalls::QVO_ToolButtonHangUpClick() {
  try {
    if (TQVO_Call* call = host_.FIND_SELECTED_CALL("")) host_.RELEASE_CALL(call->CallGUID(), "");
  } catch (...) {
    LogHandlerException("HangUpClick");
  }
}

void TDesktopCalls::Hold1Click() {
  try {
    if (TQVO_Call* active = host_.FIND_ACTIVE_CALL()) host_.HOLD_CALL(active->CallGUID());
  } catch (...) {
    LogHandlerException("HoldClick");
  }
}

void TDesktopCalls::Resume1Click() {
  TQVO_Call* held = host_.FIND_HELD_CALL();
  if (held == nullptr) return;
  const std::string heldGuid = held->CallGUID();
  try {
    if (TQVO_Call* active = host_.FIND_ACTIVE_CALL()) host_.HOLD_CALL(active->CallGUID());
  } catch (...) {
    LogHandlerException("ResumeClick", "Hold");
  }
  try {
    host_.RETRIEVE_CALL(heldGuid);
  } catch (...) {
    LogHandlerException("ResumeClick", "Retrieve");
  }
}

void TDesktopCalls::Answer1Click() {
  try {
    if (TQVO_Call* ringing = host_.FIND_DELIVERED_CALL()) host_.ANSWER_CALL(ringing->CallGUID(), "");
  } catch (...) {
    LogHandlerException("AnswerClick");
  }
}

void TDesktopCalls::Ignore1Click() {
  try {
    if (TQVO_Call* ringing = host_.FIND_DELIVERED_CALL()) host_.IgnoreCall(ringing->CallGUID(), "");
  } catch (...) {
    LogHandlerException("IgnoreClick");
  }
}

void TDesktopCalls::ForwardingClick(int Kind) {
  static const char* const labels[] = {"", "Unconditional1Click", "Busy1Click", "NoAnswer1Click"};
  try {
    Divert1->SetTag(Kind);
    if (CallHooks.ForwardingDialog) CallHooks.ForwardingDialog(Kind, host_.ForwardingTarget(Kind));
  } catch (...) {
    LogHandlerException(labels[Kind & 3]);
  }
}

void TDesktopCalls::QVO_ToolButtonConferenceClick() {
  try {
    TQVO_Call* active = host_.FIND_ACTIVE_CALL();
    TQVO_Call* held = host_.FIND_HELD_CALL();
    if (active != nullptr && held != nullptr) {
      // Joins the held and the active call.
      const std::string heldGuid = held->CallGUID(), activeGuid = active->CallGUID();
      host_.RETRIEVE_CALL(heldGuid);
      host_.CONFERENCE_ADD_USER(heldGuid);
      host_.CONFERENCE_ADD_USER(activeGuid);
      return;
    }
    if (CallCount() != 0 || !CallHooks.ConferenceDialog) return;
    std::vector<std::string> contacts;
    host_.VisitContacts([&](const TQVO_Contact& contact) {
      const std::string name = contact.ContactNameWithAlias();
      contacts.push_back(ConferenceLine(name, contact.ContactID()));
      for (const auto& kind : kPhoneKinds)
        if (!contact.Properties.Values(kind[0]).empty())
          contacts.push_back(ConferenceLine(name + " - " + kind[1], contact.ContactID()));
    });
    std::vector<std::string> participants;
    std::string topic;
    if (!CallHooks.ConferenceDialog(contacts, participants, topic)) return;
    std::string numbers;
    for (size_t i = 0; i < participants.size(); ++i) {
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
void TDesktopCalls::QVO_VolumeTimerTimer() {
  QVO_VolumeTimer->stop();
  // A run under way restores the volume it read; a second one would read its 1 or 1000 and keep that.
  if (volumeStep_ != 0) return;
  try {
    if (Library() == nullptr || Channel() == 0) return;
    int32_t volume = 0;
    if (Library()->GetMicrophoneVolume(Channel(), volume) == 0) {
      // Without the present volume there is nothing to restore: the microphone is left as it is.
      Log(3, "", {"QVO_VolumeTimerTimer", "WARNING", "volume not read"});
      return;
    }
    volumeSaved_ = volume;
    Library()->SetMicrophoneVolume(Channel(), 1);
    volumeStep_ = 1;
    volumeStepTimer_->start(VolumeStepInterval);
  } catch (...) {
    volumeStep_ = 0;
    LogHandlerException("QVO_VolumeTimerTimer");
  }
}

void TDesktopCalls::VolumeStep() {
  try {
    if (Library() == nullptr || Channel() == 0) {
      volumeStep_ = 0;
      return;
    }
    if (volumeStep_ == 1) {
      Library()->SetMicrophoneVolume(Channel(), 1000);
      volumeStep_ = 2;
      volumeStepTimer_->start(VolumeStepInterval);
      return;
    }
    volumeStep_ = 0;
    Library()->SetMicrophoneVolume(Channel(), volumeSaved_);
  } catch (...) {
    volumeStep_ = 0;
    LogHandlerException("QVO_VolumeTimerTimer");
  }
}

}  // namespace app
