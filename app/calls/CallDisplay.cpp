// The desktop form's call display: conferences made from a list of numbers, the texts of the call tabs (status,
// subject, conference member slots), the running call times and the pressed state of the mute button.
#include <QImage>

#include <cmath>

#include "app/desktop/DesktopTexts.h"
#include "app/calls/DesktopCalls.h"
#include "base/DateTime.h"
#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/SysUtils.h"
#include "platform/Clock.h"
#include "ui/controls/FancyButton.h"
#include "ui/controls/Label.h"
#include "ui/forms/SkinEngine.h"
#include "ui/pages/FancyPageControl.h"
#include "ui/standard/Image.h"

namespace app {

namespace {

// Builds conference calls from tab-separated numbers and writes the calls' state into controls
// that are looked up by name. The labels and images of a tab carry the key from CallKey in their
// names, and those of a conference member also a slot number, which is its position in Members()
// plus one. RefreshConferencePanel fills the member slots and then runs RefreshCallDisplay, which
// chooses the status texts and passes each call on to UpdateCallPanel. The timer handler works
// apart from these and writes only the times of the selected tab.
constexpr int kMemberSlots = 10;

// Times are in days, so 0.5 gives 43200 seconds. Rounding matters because a whole second stored as
// a fraction of a day can come out just below the integer, and truncation would then show one
// second less.
int32_t DurationSeconds(base::TDateTime Days) { return static_cast<int32_t>(std::lround(Days * 86400.0)); }

// Prefix "Label_Call_Status__", slot 3 and key K give "Label_Call_Status__3_K". The names must
// match those of the controls exactly, as they are the only link to them.
std::string SlotName(const char* Prefix, int N, const std::string& Key) {
  return std::string(Prefix) + std::to_string(N) + "_" + Key;
}

}  // namespace

// Hours appear only from 3600 seconds on: 75 gives "1:15", 3599 gives "59:59" and 3600 gives
// "1:00:00".
std::string TDesktopCalls::FormatDuration(int32_t Seconds) {
  if (Seconds < 3600) return base::Format("%d:%.2d", Seconds / 60, Seconds % 60);
  return base::Format("%d:%.2d:%.2d", Seconds / 3600, (Seconds / 60) % 60, Seconds % 60);
}

void TDesktopCalls::QVO_SetupConference(const std::string& Numbers, const std::string& Subject) {
  // An empty text holds no tab but would still count as one field below, giving a member without a
  // number.
  if (Numbers.empty()) return;
  const std::string key = "CONF@" + base::IntToHex(host_.CallTick(), 8);
  TQVO_Call* conference = host_.ADD_CALL(key, CALL_KIND_CONFERENCE, csIdle, "", "", "CONF", "", Subject);
  const std::string own = host_.OwnProfile() ? host_.OwnProfile()->ContactName() : std::string();
  // Tabs separate the numbers, so there is one more field than tabs: "100\t200" has one tab and
  // gives fields 0 and 1.
  const int fields = base::CountChar('\t', Numbers) + 1;
  for (int i = 0; i < fields; ++i)
    QVO_SetupConference_AddSubCall(conference, gSipUsername, own, base::GetField('\t', Numbers, i), Subject);
}

// Fills in the member completely before handing it over, since AddMember takes ownership. Unlike
// the refresh methods, which return quietly, a null conference raises an exception here. CalledSub
// serves both as the called subaddress and as the member's subject.
TQVO_Call* TDesktopCalls::QVO_SetupConference_AddSubCall(TQVO_Call* Conference,
                                                                const std::string& CallingParty,
                                                                const std::string& CallingSub,
                                                                const std::string& CalledParty,
                                                                const std::string& CalledSub) {
  if (Conference == nullptr) throw base::Exception("QVO_SetupConference_AddSubCall: Internal Error");
  auto member = std::make_unique<TQVO_Call>("", CALL_KIND_OUTGOING);
  member->SetCallingParty(CallingParty);
  member->SetCallingSub(CallingSub);
  member->SetCalledParty(CalledParty);
  member->SetCalledSub(CalledSub);
  member->SetState(csIdle);
  member->Subject = CalledSub;
  if (TQVO_Contact* contact = host_.CallContact(CalledParty)) {
    member->DisplayName = contact->ContactName();
    member->ContactID = contact->ContactID();
    QImage picture;
    // Without a loadable picture Portrait stays null, and RefreshConferencePanel then shows the
    // default CallPortrait.
    if (LoadPortrait(contact->Properties.Values("portrait"), picture)) member->Portrait = picture;
  } else {
    // No contact: the member is known by its number.
    member->DisplayName = CalledParty;
  }
  return Conference->AddMember(std::move(member));
}

void TDesktopCalls::RefreshConferencePanel(TQVO_Call* Conference) {
  if (Conference == nullptr) return;
  const std::string key = CallKey(*Conference);
  SetLabelText("Label_Conf_Subject_" + key, Conference->Subject);
  const auto& members = Conference->Members();
  // Slots count from 1 and members from 0. All ten slots are visited so that those past the last
  // member are emptied: with three members, slots 4 to 10 lose their texts and picture.
  for (int n = 1; n <= kMemberSlots; ++n) {
    TQVO_Call* member = n <= static_cast<int>(members.size()) ? members[n - 1].get() : nullptr;
    // Only an unused slot's status is cleared here; the status of a member's slot comes from
    // RefreshCallDisplay at the end.
    if (member == nullptr) SetLabelText(SlotName("Label_Call_Status__", n, key), "");
    if (auto* name = DisplayControl<ui::TLabel>(SlotName("Label_Call_Number__", n, key))) {
      // The caption shows the name, so the hint gives the number behind it.
      const std::string hint = member != nullptr ? member->GetCalledParty() : std::string();
      name->SetCaption(member != nullptr ? member->DisplayName : std::string());
      name->SetHint(hint);
      name->SetShowHint(!hint.empty());
    }
    SetLabelText(SlotName("Label_Call_Subject__", n, key), member != nullptr ? member->Subject : std::string());
    if (auto* image = DisplayControl<ui::TImage>(SlotName("Image_Conf_Portrait__", n, key))) {
      if (member == nullptr)
        image->SetPicture(ui::Bitmap());
      else if (!member->Portrait.isNull())
        image->SetPicture(ui::Bitmap(member->Portrait, ui::TPixelFormat::pfDevice));
      else
        image->SetPicture(CallPortrait ? *CallPortrait : ui::Bitmap());
    }
  }
  RefreshCallDisplay();
}

void TDesktopCalls::RefreshCallDisplay() {
  // The active calls are counted in a pass of their own, because the wording for every active call
  // depends on the total. Only the tabs' own calls count, not conference members.
  int active = 0;
  const int tabs = Pages() != nullptr ? Pages()->PageCount() : 0;
  for (int i = 0; i < tabs; ++i)
    if (TQVO_Call* call = CallOfTab(i); call != nullptr && call->State() == csActive) ++active;
  // Zero or one active call gives text 29, two or more give text 30.
  const std::string activeText = active < 2 ? host_.CallText(29, "Call with") : host_.CallText(30, "Conference");
  for (int i = 0; i < tabs; ++i) {
    TQVO_Call* call = CallOfTab(i);
    if (call == nullptr) continue;
    if (call->Kind() != CALL_KIND_CONFERENCE) {
      switch (call->State()) {
        case csActive: UpdateCallPanel(*call, activeText); break;
        case csHeld: UpdateCallPanel(*call, host_.CallText(31, "On Hold")); break;
        case csDisconnected: UpdateCallPanel(*call, host_.CallText(32, "Disconnected")); break;
        // In any other state the call's panel is left untouched, subject included.
        default: break;
      }
      continue;
    }
    for (const auto& member : call->Members()) {
      std::string text;
      switch (member->State()) {
        case csCalling: text = host_.CallText(9, "Calling"); break;
        case csDelivered: text = host_.CallText(8, "Calling..."); break;
        case csActive: text = activeText; break;
        case csHeld: text = host_.CallText(31, "On Hold"); break;
        case csDisconnected: text = host_.CallText(32, "Disconnected"); break;
        // The text stays empty here, so UpdateCallPanel keeps the member's status label but still
        // refreshes its subject.
        default: break;
      }
      UpdateCallPanel(*member, text);
    }
  }
}

void TDesktopCalls::UpdateCallPanel(TQVO_Call& Call, const std::string& StatusText) {
  // Once the call is disconnected the cause replaces the subject, even when the cause is empty.
  // Before that, a notice takes precedence over the subject.
  const std::string subject =
      Call.State() == csDisconnected ? Call.CauseText : (Call.Notice.empty() ? Call.Subject : Call.Notice);
  if (TQVO_Call* conference = Call.Conference()) {
    const auto& members = conference->Members();
    for (size_t i = 0; i < members.size(); ++i) {
      // The member is found by identity, not by number. Its index gives the slot: index 2 is slot
      // 3, under the conference's key rather than its own.
      if (members[i].get() != &Call) continue;
      const std::string key = CallKey(*conference);
      const int n = static_cast<int>(i) + 1;
      if (!StatusText.empty()) SetLabelText(SlotName("Label_Call_Status__", n, key), StatusText);
      SetLabelText(SlotName("Label_Call_Subject__", n, key), subject);
      break;
    }
  } else {
    const std::string key = CallKey(Call);
    if (!StatusText.empty()) SetLabelText("Label_Call_Status_" + key, StatusText);
    SetLabelText("Label_Call_Subject_" + key, subject);
  }
  if (auto* mute = DisplayControl<ui::TQelFancyButton>("B_Mute")) {
    // The button follows the active call, which need not be the one passed in; with no active call
    // it is shown released. Only the pressed bit changes, the other style bits are kept.
    TQVO_Call* active = host_.FIND_ACTIVE_CALL();
    const bool pressed = active != nullptr && active->Muted;
    mute->SetStyle(pressed ? (mute->Style() | ui::fbsPressed) : (mute->Style() & ~ui::fbsPressed));
  }
}

void TDesktopCalls::Timer_UpdateCallTimeTimer() {
  if (Pages() == nullptr) return;
  const int selected = Pages()->ActivePageIndex();
  // The page index can be negative when no page is selected, so it is checked before the lookup.
  TQVO_Call* call = selected >= 0 ? CallOfTab(selected) : nullptr;
  if (call == nullptr) return;
  const std::string key = CallKey(*call);
  if (call->Kind() != CALL_KIND_CONFERENCE) {
    const std::string shown = FormatDuration(DurationSeconds(call->Duration()));
    SetLabelText("Label_Call_Time_" + key, shown);
    Log(9, "", {"CallTime", key, shown});  // each turn of a second, for a verbose log only
    return;
  }
  int n = 0;
  for (const auto& member : call->Members())
    SetLabelText(SlotName("Label_Call_Time__", ++n, key), FormatDuration(DurationSeconds(member->Duration())));
  // The conference's own time runs from its creation, whereas each member shows its own duration.
  SetLabelText("Label_Conf_Time_" + key, FormatDuration(DurationSeconds(base::Now() - call->Created)));
}

}  // namespace app
