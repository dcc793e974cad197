#pragma once
// The pieces the desktop form's call operations are built from: the tab of a call on the form's page control, the
// tool buttons, the hooks into the form's other duties, and the text rules of dialling.
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/binding/VkrLibrary.h"
#include "app/records/CallRecord.h"
#include "app/records/ContactRecord.h"
#include "base/StringList.h"
#include "ui/core/Component.h"
#include "ui/core/Control.h"
#include "ui/standard/Lists.h"
#include "ui/standard/Menus.h"
#include "ui/standard/PageControl.h"

namespace ui {
class Form;
class TImage;
class TLabel;
class TQelFancyTabSheet;
}  // namespace ui

namespace app {

// The tab of one call on the desktop form's page control. It owns its record; its Tag is the record's serial.
// It shows a centred image, the status label and the name label, in that order (the status label is the
// second control). The skinned tab made for the call on the main window goes with it.
class TQVO_CallTab : public ui::TTabSheet {
 public:
  TQVO_CallTab(std::unique_ptr<TQVO_Call> Call);
  ~TQVO_CallTab() override;

  TQVO_Call* Call() const { return call_.get(); }
  ui::TImage* Image() const { return image_; }
  ui::TLabel* StatusLabel() const { return status_; }
  ui::TLabel* NameLabel() const { return name_; }
  int ImageIndex = 3;
  // The tab's caption as given; the sheet's own caption doubles "&" (no mnemonics from a peer's name).
  std::string PartyCaption;
  // The skinned tab "TabSheet_<key>" on the main window, when one was made.
  ui::ComponentRef<ui::TQelFancyTabSheet> SkinnedTab;

 private:
  std::unique_ptr<TQVO_Call> call_;
  ui::TImage* image_;
  ui::TLabel* status_;
  ui::TLabel* name_;
};

// A tool button of the desktop form: a click runs OnClick; ImageIndex picks its picture.
class TQVO_ToolButton : public ui::Control {
 public:
  explicit TQVO_ToolButton(ui::Component* Owner);
  int ImageIndex = -1;
};

// What the call operations need of the form's other duties. Each is optional: an unset hook is skipped (and a
// lookup finds nothing).
struct TCallHooks {
  std::function<void(TQVO_Call& Conference)> RefreshConferencePanel;
  std::function<void()> RefreshCallDisplay;
  // Chooses and starts (or stops) the call tone; Start is false here.
  std::function<void(bool Start)> UpdateCallTones;
  // A conference from TAB-separated numbers, and one member more for a conference.
  std::function<void(const std::string& Numbers, const std::string& Subject)> SetupConference;
  std::function<TQVO_Call*(TQVO_Call& Conference, const std::string& CallingParty, const std::string& CallingSub,
                           const std::string& CalledParty, const std::string& CalledSub)>
      SetupConferenceAddSubCall;
  // The chat window for a message conversation placed with MAKE_CALL (its Tag 1, its CallGUID list := CallGUID).
  std::function<void(const std::string& Number, const std::string& CallGUID)> SelectMessageConversation;
  // The conference dialog (modal): the lines of its contact list in; true on OK, with the lines of its
  // participant list and its topic.
  std::function<bool(const std::vector<std::string>& AllContacts, std::vector<std::string>& Participants,
                      std::string& Topic)>
      ConferenceDialog;
  // The call-forwarding dialog (modal) for forwarding Kind (1 unconditional, 2 busy, 3 no answer), its address
  // field filled with Address.
  std::function<void(int Kind, const std::string& Address)> ForwardingDialog;
};

// Made as the desktop form's fields are made (the form is their parent and owner).
ui::TMenuItem* MakeCallMenuItem(ui::Form& Form, const std::string& Name);
TQVO_ToolButton* MakeCallToolButton(ui::Form& Form, const std::string& Name);
QTimer* MakeVolumeTimer(ui::Form& Form);
// The answering machine's ring timer: 1000 ms, repeating, stopped.
QTimer* MakeRingCountTimer(ui::Form& Form);

// A call's key: its record's serial as 8 upper-case hexadecimal digits.
std::string CallKey(const TQVO_Call& Call);
// The dialled text with every character but 0-9, "*", "+" and "#" removed.
std::string FilterDialNumber(const std::string& Text);
// What a voice call to Text dials. A SIP address (a "sip:" or "sips:" address, or any text with "@") as given,
// trimmed, a "sip:" or "sips:" one in angle brackets so that the library takes it whole; any other text is a
// telephone number and goes through FilterDialNumber. False, with an empty Target, for a SIP address with a
// blank, a control character, a quote or an angle bracket inside: it would be no address but a piece of a header.
bool DialTarget(const std::string& Text, std::string& Target);
// The number put into the service's pattern for withholding the own number: its one "%s" becomes the number
// as plain text and "%%" a "%". False, with an empty result, for any other specifier or a second "%s" (the
// pattern comes from the service and must not steer formatting); Problem names it.
bool ApplyClirPattern(const std::string& Pattern, const std::string& Number, std::string& Result,
                      std::string& Problem);
// Blanks squeezed out of a dialled text from the left: a blank that ends the text or is followed by a blank or a
// digit goes; the first blank followed by anything else stops the squeezing.
std::string SqueezeDialBlanks(const std::string& Text);
// The ring tone a contact's "Ringtone" value names: only a plain file name inside `RingTonesFolder` (made a
// valid file name first): the file itself when it exists there, else that name + ".wav". Empty for an empty
// value or one that names no file ("." or "..").
std::string ContactRingtone(const std::string& Value, const std::string& RingTonesFolder);

}  // namespace app
