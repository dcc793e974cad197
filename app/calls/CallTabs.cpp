// The desktop form's call records and their tabs: a tab per call on the form's page control, and a skinned tab
// "TabSheet_<key>" per call on the main window's "QVO_MainPageControl", its controls copied from the skin's call
// or conference template by the toolkit's control factory.
#include <QImage>

#include <filesystem>

#include "app/desktop/DesktopTexts.h"
#include "app/calls/DesktopCalls.h"
#include "app/desktop/MainWindowView.h"
#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/SysUtils.h"
#include "platform/Process.h"
#include "ui/controls/Label.h"
#include "ui/forms/SkinEngine.h"
#include "ui/graphics/Drawing.h"
#include "ui/pages/FancyPageControl.h"
#include "ui/standard/ClassRegistry.h"
#include "ui/standard/Image.h"

namespace app {

namespace {


// A party text as the call keeps it: trimmed, without surrounding double quotes.
std::string PartyText(const std::string& Text) {
  // Takes off one pair of quotes and the blanks inside it. A single quote character is left alone,
  // hence the length check.
  std::string t = base::Trim(Text);
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = base::Trim(t.substr(1, t.size() - 2));
  return t;
}

// The page control shows "&" as a mnemonic: doubled, a name shows as it is.
std::string TabText(const std::string& Caption) {
  std::string out;
  for (char c : Caption) out += c == '&' ? std::string("&&") : std::string(1, c);
  return out;
}

// Gives null when the control is missing or of another type, so each caller tests the result and a
// skin may leave controls out.
template <class T>
T* SkinControl(ui::TQelSkinEngine& Engine, const std::string& Name) {
  return dynamic_cast<T*>(Engine.FindComponentR(Name));
}

// Copies each child control of the template onto the sheet as "<name>_<key>", unless that name exists already:
// made by its class name, copied with the skin engine's copier (properties, command, popup menu, click
// handlers), then placed on the page control's content area. A label's caption that is only its own name is
// left empty; labels of a call show a peer's texts, so "&" marks no mnemonic.
void CloneTemplate(ui::TQelSkinEngine& Engine, ui::Control& Template, ui::TQelFancyTabSheet& Sheet,
                   ui::TQelFancyPageControl& Pages, const std::string& Key) {
  const ui::TRect client = Pages.ClientRect();
  // The children are collected before anything is created, so the loop below does not walk Qt's
  // live child list while new controls appear.
  std::vector<ui::Control*> children;
  for (QObject* object : Template.children())
    if (auto* child = dynamic_cast<ui::Control*>(object); child != nullptr && !child->Name().empty())
      children.push_back(child);
  for (ui::Control* child : children) {
    const std::string name = child->Name() + "_" + Key;
    if (Engine.FindComponentR(name) != nullptr) continue;
    // A child whose class is unknown to the registry is left out, and the rest of the template is
    // still copied.
    const std::shared_ptr<const ui::SkinClassInfo> info = ui::SkinClassOf(*child);
    if (info == nullptr) continue;
    auto* control = dynamic_cast<ui::Control*>(ui::CreateComponent(info->className, &Sheet));
    if (control == nullptr) continue;
    // The sheet is the owner, but the visible parent is the page control's own parent, which is
    // why the position below needs the page control's offset.
    control->SetParent(Pages.parentWidget());
    Engine.CloneComponent(*child, *control);
    // Name and bounds are set after the copier has run, so nothing it copied from the template can
    // replace them.
    control->SetName(name);
    // A child at left 10, with the page control at 100 and its content area starting at 4, lands
    // at 114; the top is worked out the same way.
    control->SetBounds(child->Left() + Pages.Left() + client.Left, child->Top() + Pages.Top() + client.Top,
                       child->Width(), child->Height());
    if (auto* label = dynamic_cast<ui::TLabel*>(control)) {
      if (label->Caption() == child->Name()) label->SetCaption("");
      label->SetShowAccelChar(false);
    }
    // Each copy goes on top of those made before it, which keeps the template's stacking order;
    // controls without a window need the toolkit's own function for that.
    if (control->IsGraphic())
      ui::StackNewGraphicControl(*control);
    else
      control->raise();
  }
}

}  // namespace

// ---- the tab of a call ------------------------------------------------------------------------------------------

TQVO_CallTab::TQVO_CallTab(std::unique_ptr<TQVO_Call> Call) : ui::TTabSheet(nullptr), call_(std::move(Call)) {
  // The tab owns the record, and its tag is the call's serial. CallOfTab treats a tag of 0 as "no
  // call", so the serial of a live call has to be non-zero. The parameter is already moved from
  // here; use call_.
  SetTag(call_->Serial());
  call_->Tab = this;
  image_ = new ui::TImage(this);
  image_->SetParent(this);
  image_->SetCenter(true);
  image_->SetBounds(0, 0, 64, 64);
  status_ = new ui::TLabel(this);
  status_->SetParent(this);
  status_->SetShowAccelChar(false);
  ui::FontSpec font = status_->Font();
  font.Size = 14;
  status_->SetFont(font);
  name_ = new ui::TLabel(this);
  name_->SetParent(this);
  name_->SetShowAccelChar(false);
  font.Size = 16;
  name_->SetFont(font);
}

TQVO_CallTab::~TQVO_CallTab() {
  // RemoveCallTab has already deleted the skinned tab when it gets here, so SkinnedTab has to give
  // null by then; deleting null does nothing. On the failure path of ADD_CALL this line is what
  // removes it.
  delete SkinnedTab.Get();
  // The record is destroyed only after this body, so its pointer back to the tab is cleared first.
  if (call_) call_->Tab = nullptr;
}

TQVO_ToolButton::TQVO_ToolButton(ui::Component* Owner) : ui::Control(Owner) {}

// The form is both owner and parent of the button, so callers only keep a plain pointer.
TQVO_ToolButton* MakeCallToolButton(ui::Form& Form, const std::string& Name) {
  auto* button = new TQVO_ToolButton(&Form);
  button->SetName(Name);
  button->SetParent(&Form);
  return button;
}

// Only the owner is set; the item still has to be put into a menu by whoever asked for it.
ui::TMenuItem* MakeCallMenuItem(ui::Form& Form, const std::string& Name) {
  auto* item = new ui::TMenuItem(&Form);
  item->SetName(Name);
  return item;
}

// Fires once, a second after it is started; starting it again within that second begins the wait
// anew. It is not started here.
QTimer* MakeVolumeTimer(ui::Form& Form) {
  auto* timer = new QTimer(&Form);
  timer->setSingleShot(true);
  timer->setInterval(1000);
  return timer;
}

// Repeats every second until it is stopped, and is not started here.
QTimer* MakeRingCountTimer(ui::Form& Form) {
  auto* timer = new QTimer(&Form);
  timer->setInterval(1000);
  return timer;
}

// The serial as eight hexadecimal digits, so 18 gives "00000012". FIND_SELECTED_CALL recognises a
// key by exactly this width, so the two must change together.
std::string CallKey(const TQVO_Call& Call) { return base::IntToHex(Call.Serial(), 8); }

// ---- looking calls up ---------------------------------------------------------------------------------------------

int TDesktopCalls::CallCount() const {
  // Tabs that hold no call do not count, and a conference counts as one whatever its number of
  // members.
  int n = 0;
  for (int i = 0; Pages() != nullptr && i < Pages()->PageCount(); ++i)
    if (CallOfTab(i) != nullptr) ++n;
  return n;
}

// Gives null for a page of another kind and for a tab whose tag is 0. RemoveCallTab sets that tag
// before deleting, so a lookup made during the removal no longer finds the call.
TQVO_Call* TDesktopCalls::CallOfTab(int Index) const {
  auto* tab = Pages() != nullptr ? dynamic_cast<TQVO_CallTab*>(Pages()->Page(Index)) : nullptr;
  return tab != nullptr && tab->Tag() != 0 ? tab->Call() : nullptr;
}

// A conference member has no tab of its own and gives null here.
TQVO_CallTab* TDesktopCalls::TabOfCall(const TQVO_Call& Call) const {
  for (int i = 0; Pages() != nullptr && i < Pages()->PageCount(); ++i)
    if (CallOfTab(i) == &Call) return dynamic_cast<TQVO_CallTab*>(Pages()->Page(i));
  return nullptr;
}

// The selected tab is tried first, then the others from left to right, so of two held calls the
// selected one wins. Only the calls of the tabs are looked at, not the members of a conference.
TQVO_Call* TDesktopCalls::FindCallWhere(const std::function<bool(const TQVO_Call&)>& Matches) {
  if (Pages() == nullptr) return nullptr;
  const int selected = Pages()->ActivePageIndex();
  if (TQVO_Call* call = selected >= 0 ? CallOfTab(selected) : nullptr; call != nullptr && Matches(*call)) return call;
  for (int i = 0; i < Pages()->PageCount(); ++i)
    if (TQVO_Call* call = CallOfTab(i); i != selected && call != nullptr && Matches(*call)) return call;
  return nullptr;
}

TQVO_Call* TDesktopCalls::FindInState(TQVO_CallState State) {
  // A ringing call that the user ignored no longer counts as the ringing call.
  return FindCallWhere([&](const TQVO_Call& call) {
    return call.State() == State && !(State == csDelivered && IsIgnored(call));
  });
}

TQVO_Call* TDesktopCalls::FIND_DELIVERED_CALL() { return FindInState(csDelivered); }
TQVO_Call* TDesktopCalls::FIND_CALLING_CALL() { return FindInState(csCalling); }
TQVO_Call* TDesktopCalls::FIND_ACTIVE_CALL() { return FindInState(csActive); }
TQVO_Call* TDesktopCalls::FIND_HELD_CALL() { return FindInState(csHeld); }
TQVO_Call* TDesktopCalls::FIND_DISCONNECTED_CALL() { return FindInState(csDisconnected); }
TQVO_Call* TDesktopCalls::FIND_CONFERENCE_CALL() {
  return FindCallWhere([](const TQVO_Call& call) { return call.Kind() == CALL_KIND_CONFERENCE; });
}

// Finds the call a control belongs to, or the one the user most likely means. The order is the key
// in the name, the selected tab, the active call, then the first tab with a call. A key whose call
// is gone falls through to the same choices, so the result can be another call than the name says.
TQVO_Call* TDesktopCalls::FIND_SELECTED_CALL(const std::string& Name) {
  try {
    if (!Name.empty()) {
      const int count = base::CountChar('_', Name) + 1;
      const std::string last = base::GetField('_', Name, count - 1);
      // A control made for a call ends in "_" and the call's key; a field of 8 characters that is no
      // hexadecimal number ("TabSheet_Contacts") names no call.
      const bool hex = last.size() == 8 && last.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
      if (hex) {
        // Eight hexadecimal digits fit in 32 bits, so after the check above the conversion cannot
        // throw.
        const auto key = static_cast<intptr_t>(std::stoul(last, nullptr, 16));
        for (int i = 0; Pages() != nullptr && i < Pages()->PageCount(); ++i) {
          TQVO_Call* call = CallOfTab(i);
          if (call == nullptr || static_cast<intptr_t>(call->Serial()) != key) continue;
          // In a conference the field before the key may be a member's number, counted from 1:
          // "Label_Name_2_00000012" means the second member of call 18. Text that is no number
          // becomes 0, which is out of range, and the conference itself is returned.
          if (call->Kind() == CALL_KIND_CONFERENCE && count >= 2) {
            const std::string field = base::GetField('_', Name, count - 2);
            const int n = base::StrToIntDef(field, 0);
            if (n >= 1 && n <= static_cast<int>(call->Members().size())) return call->Members()[n - 1].get();
          }
          return call;
        }
      }
    }
    const int selected = Pages() != nullptr ? Pages()->ActivePageIndex() : -1;
    if (selected >= 0 && CallOfTab(selected) != nullptr) return CallOfTab(selected);
    if (TQVO_Call* active = host_.FIND_ACTIVE_CALL()) return active;
    for (int i = 0; Pages() != nullptr && i < Pages()->PageCount(); ++i)
      if (CallOfTab(i) != nullptr) return CallOfTab(i);
  } catch (const std::exception& e) {
    Log(1, "", {"FIND_SELECTED_CALL", "EXCEPTION", Name, base::ExceptionClassName(e), base::ExceptionMessage(e)});
  }
  return nullptr;
}

// Also looks into conferences, so the result may be a member that has no tab. With Select, the tab
// of the conference comes to the front in that case.
TQVO_Call* TDesktopCalls::FIND_CALL(const std::string& CallGUID, bool Select) {
  try {
    for (int i = 0; Pages() != nullptr && i < Pages()->PageCount(); ++i) {
      TQVO_Call* call = CallOfTab(i);
      if (call == nullptr) continue;
      TQVO_Call* found = call->CallGUID() == CallGUID ? call : nullptr;
      for (size_t m = 0; found == nullptr && m < call->Members().size(); ++m)
        if (call->Members()[m]->CallGUID() == CallGUID) found = call->Members()[m].get();
      if (found == nullptr) continue;
      if (Select) {
        Pages()->SetActivePageIndex(i);
        auto* tab = dynamic_cast<TQVO_CallTab*>(Pages()->Page(i));
        // The call has two tabs, one on the form and one in the main window, and both are brought
        // forward; the second exists only when the skin provided it.
        if (ui::TQelFancyTabSheet* sheet = tab->SkinnedTab.Get(); sheet != nullptr && sheet->PageControl())
          sheet->PageControl()->SetActivePage(sheet);
      }
      return found;
    }
  } catch (const std::exception& e) {
    Log(1, "", {"FIND_CALL", "EXCEPTION", CallGUID, base::ExceptionClassName(e), base::ExceptionMessage(e)});
  }
  return nullptr;
}

// ---- adding and removing ---------------------------------------------------------------------------------------

TQVO_Call* TDesktopCalls::ADD_CALL(const std::string& CallGUID, int32_t Kind, TQVO_CallState State,
                                          const std::string& CallingParty, const std::string& CallingSub,
                                          const std::string& CalledParty, const std::string& CalledSub,
                                          const std::string& Subject) {
  try {
    // A record without an id could not be found again by FIND_CALL or REMOVE_CALL.
    if (CallGUID.empty() || Pages() == nullptr) return nullptr;
    CallMenu(3);
    // Declared outside the inner try so the handler can delete it; it is still null if creating
    // the record failed.
    TQVO_CallTab* tab = nullptr;
    try {
      auto record = std::make_unique<TQVO_Call>(CallGUID, Kind);
      record->SetCallingParty(PartyText(CallingParty));
      record->SetCallingSub(PartyText(CallingSub));
      record->SetCalledParty(PartyText(CalledParty));
      record->SetCalledSub(PartyText(CalledSub));
      record->SetState(State);
      record->Subject = Subject;
      // Stays valid after the move below, since only the ownership passes to the tab and the
      // record itself stays where it is.
      TQVO_Call& call = *record;
      tab = new TQVO_CallTab(std::move(record));

      // Number and name of the far end: the calling side of an incoming call, the called side of
      // an outgoing one. A conference leaves both empty, so no contact is looked up for it.
      std::string number, name;
      if (Kind == CALL_KIND_INCOMING) {
        tab->PartyCaption = call.GetCallingParty();
        tab->StatusLabel()->SetCaption(host_.CallText(8, "Calling..."));
        number = call.GetCallingParty();
        name = call.GetCallingSub();
      } else if (Kind == CALL_KIND_OUTGOING) {
        tab->PartyCaption = call.GetCalledParty();
        tab->StatusLabel()->SetCaption(host_.CallText(9, "Calling"));
        number = call.GetCalledParty();
        name = call.GetCalledSub();
      } else if (Kind == CALL_KIND_CONFERENCE) {
        tab->PartyCaption = "Conf";
      }
      TQVO_Contact* contact = !number.empty() ? host_.CallContact(number) : nullptr;
      if (contact != nullptr) {
        // The name from the contact replaces the one that came with the call.
        name = contact->ContactName();
        call.ContactID = contact->ContactID();
        const std::string tones = platform::ProgramFolder() + "/RingTones";
        call.Ringtone = ContactRingtone(contact->Properties.Values("Ringtone"), tones);
      }
      // With a name of its own, the number moves into the hint: "Reception" is shown with "200" as
      // its hint. A name that only repeats the number is treated as no name.
      if (!name.empty() && !base::SameText(name, number)) {
        call.DisplayName = name;
        tab->NameLabel()->SetCaption(name);
        tab->NameLabel()->SetHint(number);
        tab->NameLabel()->SetShowHint(true);
      } else {
        call.DisplayName = number;
        tab->NameLabel()->SetCaption(number);
        tab->NameLabel()->SetHint("");
        tab->NameLabel()->SetShowHint(false);
      }
      tab->SetCaption(TabText(tab->PartyCaption));
      tab->SetParent(Pages());
      Pages()->SetActivePage(tab);
      // Has to come after the labels are filled, because the skinned tab copies its texts from
      // them.
      BuildSkinnedTab(call, *tab, contact);
      if (!Timer_UpdateCallTime.isActive()) ScheduleCallTime(100);  // the display runs while calls are on the tabs
      return &call;
    } catch (const std::exception& e) {
      Log(1, "", {"ADD_CALL", "EXCEPTION", "LIST_BOX", CallGUID, Kind, CallingParty, CalledParty,
                  base::ExceptionMessage(e)});
      // The record moved into the tab, so deleting the tab frees both, along with any skinned tab.
      delete tab;  // the record and whatever of its tabs was made
      return nullptr;
    }
  } catch (const std::exception& e) {
    Log(1, "", {"ADD_CALL", "EXCEPTION", CallGUID, Kind, CallingParty, CalledParty, base::ExceptionMessage(e)});
  }
  return nullptr;
}

// The skinned tab is optional: without a main window, an engine or the page control, the call
// keeps only its tab on the form.
void TDesktopCalls::BuildSkinnedTab(TQVO_Call& Call, TQVO_CallTab& Tab, TQVO_Contact* Contact) {
  ui::TQelSkinEngine* engine = MainWindow() != nullptr ? MainWindow()->SkinEngine() : nullptr;
  if (engine == nullptr) return;
  auto* pages = SkinControl<ui::TQelFancyPageControl>(*engine, "QVO_MainPageControl");
  if (pages == nullptr) return;
  const std::string key = CallKey(Call);
  auto* sheet = new ui::TQelFancyTabSheet(MainWindowForm());
  // Handed to the tab at once, so an exception further on lets ADD_CALL's cleanup delete the sheet
  // too.
  Tab.SkinnedTab.Reset(sheet);
  sheet->SetName("TabSheet_" + key);
  sheet->SetTag(static_cast<intptr_t>(Call.Serial()));
  // The page control fits the caption to the tab's width and font as the tabs come and go.
  sheet->SetCaption(Tab.PartyCaption);
  sheet->SetPageControl(pages);
  const bool conference = Call.Kind() == CALL_KIND_CONFERENCE;
  if (auto* tmpl = SkinControl<ui::Control>(*engine, conference ? "Panel_Conference_Template" : "Panel_Call_Template"))
    CloneTemplate(*engine, *tmpl, *sheet, *pages, key);
  pages->SetActivePage(sheet);
  // A conference's panel is filled by the hook from its members; the labels below exist for single
  // calls.
  if (conference) {
    if (CallHooks.RefreshConferencePanel) CallHooks.RefreshConferencePanel(Call);
    return;
  }
  // These names were made by CloneTemplate with the same key, so the lookups work only after it
  // has run. A label missing from the skin is skipped.
  if (auto* status = SkinControl<ui::TLabel>(*engine, "Label_Call_Status_" + key))
    status->SetCaption(Tab.StatusLabel()->Caption());
  if (auto* number = SkinControl<ui::TLabel>(*engine, "Label_Call_Number_" + key)) {
    number->SetCaption(Tab.NameLabel()->Caption());
    number->SetHint(Tab.NameLabel()->Hint());
    number->SetShowHint(Tab.NameLabel()->ShowHint());
  }
  if (auto* subject = SkinControl<ui::TLabel>(*engine, "Label_Call_Subject_" + key)) subject->SetCaption(Call.Subject);
  if (Contact != nullptr) {
    if (auto* image = SkinControl<ui::TImage>(*engine, "Image_Call_Portrait_" + key)) {
      QImage picture;
      // The picture is kept in the call only when the skin has a portrait control and the load
      // succeeded; otherwise the template's own image stays.
      if (LoadPortrait(Contact->Properties.Values("portrait"), picture)) {
        Call.Portrait = picture;
        image->SetPicture(ui::Bitmap(picture, ui::TPixelFormat::pfDevice));
      }
    }
  }
}

void TDesktopCalls::RemoveCallTab(TQVO_CallTab* Tab) {
  try {
    // Reads the serial from the tag, so it must come before the tag is set to 0.
    ignored_.erase(static_cast<uint32_t>(Tab->Tag()));
    // The skinned tab, then the record with its tab.
    delete Tab->SkinnedTab.Get();
    Tab->SetTag(0);
    delete Tab;
  } catch (const std::exception& e) {
    Log(1, "", {"REMOVE_CALL", "EXCEPTION", base::ExceptionClassName(e), base::ExceptionMessage(e)});
  }
}

// Removes the record of one ended call. In a conference only the members' ids are compared, so the
// conference's own id matches nothing here; its tab goes with its last member.
void TDesktopCalls::REMOVE_CALL(const std::string& CallGUID) {
  try {
    for (int i = 0; Pages() != nullptr && i < Pages()->PageCount(); ++i) {
      TQVO_Call* call = CallOfTab(i);
      if (call == nullptr) continue;
      auto* tab = dynamic_cast<TQVO_CallTab*>(Pages()->Page(i));
      if (call->Kind() != CALL_KIND_CONFERENCE) {
        if (call->CallGUID() != CallGUID) continue;
        RemoveCallTab(tab);
        return;
      }
      const auto& members = call->Members();
      for (size_t m = members.size(); m-- > 0;) {
        if (members[m]->CallGUID() != CallGUID) continue;
        // The member is taken out of the list and destroyed at once, so the test for an empty list
        // below already counts without it.
        call->ReleaseMember(members[m].get()).reset();
        if (!call->Members().empty()) {
          if (CallHooks.RefreshConferencePanel) CallHooks.RefreshConferencePanel(*call);
        } else {
          RemoveCallTab(tab);
        }
        // The search must end here: the lists have changed, and the conference itself may be gone.
        return;
      }
    }
  } catch (const std::exception& e) {
    Log(1, "", {"REMOVE_CALL", "EXCEPTION/2", CallGUID, base::ExceptionClassName(e), base::ExceptionMessage(e)});
  }
}

}  // namespace app
