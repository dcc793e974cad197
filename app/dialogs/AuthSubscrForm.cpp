#include "app/dialogs/AuthSubscrForm.h"

#include <QFontMetrics>
#include <QString>
#include <algorithm>
#include <charconv>

#include "app/desktop/DesktopTexts.h"
#include "app/dialogs/DesktopHost.h"
#include "app/records/ContactRecord.h"
#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/FormatText.h"
#include "base/SysUtils.h"
#include "ui/core/Fonts.h"
#include "ui/graphics/Drawing.h"

namespace app {

std::vector<TQVO_AuthSubscrForm*> AuthSubscrForms;
std::deque<TWatcherRequest> PendingWatcherRequests;

namespace {

// The list with Watcher in front, unless it names it already.
std::string WithWatcherInFront(const std::string& List, const std::string& Watcher) {
  if (WatcherListed(List, Watcher)) return List;
  return List.empty() ? Watcher : Watcher + ";" + List;
}

void SendWatcherState(const char* What, const std::string& Watcher, const std::string& TransactionID,
                      const std::string& EventID, int32_t State) {
  Log(7, "", {What, Watcher});
  TDesktopHost* desktop = DesktopHost();
  if (desktop == nullptr) return;
  // The whole text must be the number: anything else is no transaction of the library's.
  int32_t transaction = -1;
  const char* end = TransactionID.data() + TransactionID.size();
  const auto read = std::from_chars(TransactionID.data(), end, transaction);
  if (TransactionID.empty() || read.ec != std::errc() || read.ptr != end) transaction = -1;
  // The library's answer is not looked at. Without the library (it went since the request came) the watcher's
  // subscription went with it; the decision, kept in the own profile's lists, answers its next request.
  if (!desktop->SendWatcherState(FullAlias(Watcher), EventID, transaction, State))
    Log(3, "", {What, "WARNING: no instant-messaging library; the lists answer the next request", Watcher});
}

}  // namespace

bool WatcherListed(const std::string& List, const std::string& Watcher) {
  if (List.empty() || Watcher.empty()) return false;
  if (base::FindField(';', Watcher, List) >= 0) return true;
  for (int i = 0; i <= base::CountChar(';', List); ++i)
    if (SameAddress(base::Trim(base::GetField(';', List, i)), Watcher)) return true;
  return false;
}

void AllowWatcher(const std::string& Watcher, const std::string& TransactionID, const std::string& EventID) {
  SendWatcherState("Watcher allowed", Watcher, TransactionID, EventID, 2);
  TDesktopHost* desktop = DesktopHost();
  if (desktop == nullptr) return;
  if (TQVO_Contact* contact = desktop->ContactWithAddress(Watcher)) contact->WatchTick = 0;
}

void RejectWatcher(const std::string& Watcher, const std::string& TransactionID, const std::string& EventID) {
  SendWatcherState("Watcher rejected", Watcher, TransactionID, EventID, 3);
}

std::string WatcherCaption(const std::string& Caption, const std::string& Display) {
  // Every "%s" takes the one argument; the watcher's name is only ever the argument, never the pattern.
  std::string pattern;
  for (size_t i = 0; i < Caption.size(); ++i) {
    if (Caption[i] == '%' && i + 1 < Caption.size() && Caption[i + 1] == '%') {
      pattern += "%%";
      ++i;
    } else if (Caption[i] == '%' && i + 1 < Caption.size() && (Caption[i + 1] == 's' || Caption[i + 1] == 'S')) {
      pattern += "%0:s";
      ++i;
    } else {
      pattern += Caption[i];
    }
  }
  if (pattern == Caption) return Caption;
  return base::Format(pattern, {Display});
}

std::string FitNameIntoCaption(const std::string& Caption, const std::string& Name, const ui::FontSpec& Font,
                               const std::function<bool(const std::string&)>& Fits) {
  const std::string whole = WatcherCaption(Caption, Name);
  if (Fits(whole)) return whole;
  const QFontMetrics metrics(ui::ToQFont(Font));
  const auto withName = [&](int room) { return WatcherCaption(Caption, ui::ShortenTextToWidth(Name, room, &Font)); };
  // The widest room for the name whose caption fits; the name's first character and ".." at the least.
  int lo = 0, hi = metrics.horizontalAdvance(QString::fromStdString(Name));
  while (lo < hi) {
    const int mid = lo + (hi - lo + 1) / 2;
    if (Fits(withName(mid)))
      lo = mid;
    else
      hi = mid - 1;
  }
  return withName(lo);
}

TQVO_AuthSubscrForm::TQVO_AuthSubscrForm(ui::Component* owner)
    : TQVO_DialogFrame(owner, "QVO_AuthSubscrForm", TDialogCommands::Global, true) {
  SetCaption("Authorize this user");
  SetBounds(0, 0, 400, 272);
  L_Title = MakeControl<ui::TLabel>("L_Title", 16, 12, 368, 20);
  L_Title->SetCaption("Authorize this user");
  // The request names who asks: the name is the peer's, shown as written.
  L_Info = MakeOutsideTextLabel("L_Info", 16, 40, 368, 62);
  L_Info->SetWordWrap(true);
  L_Info->SetCaption("%s wants to add you to his/her contact list");
  RB_Allow = MakeControl<ui::TRadioButton>("RB_Allow", 28, 110, 356, 20);
  RB_Allow->SetCaption("Allow this person to see you online and to contact you");
  RB_Deny = MakeControl<ui::TRadioButton>("RB_Deny", 28, 158, 356, 20);
  RB_Deny->SetCaption("Do not allow this person to see when you are online");
  RB_Block = MakeControl<ui::TRadioButton>("RB_Block", 28, 134, 356, 20);
  RB_Block->SetCaption("Block this person from contacting you in the future");
  CB_AddToContacts = MakeControl<ui::TCheckBox>("CB_AddToContacts", 16, 190, 368, 20);
  CB_AddToContacts->SetCaption("Add %s to my contacts");
  B_OK = MakeControl<ui::TButton>("B_OK", 208, 228, 84, 28);
  B_OK->SetCaption("OK");
  B_OK->SetDefault(true);
  B_Cancel = MakeControl<ui::TButton>("B_Cancel", 300, 228, 84, 28);
  B_Cancel->SetCaption("Cancel");
  B_Cancel->SetCancel(true);

  B_OK->OnClick = [this](ui::Component&) { B_OKClick(); };
  B_Cancel->OnClick = [this](ui::Component&) { B_CancelClick(); };
  OnShow = [this](ui::Component&) { FormShow(); };
  const std::string designedInfo = L_Info->Caption();
  FormCreate();
  // The question names who asks: a layout whose text leaves the name out keeps the designed one.
  if (L_Info->Caption().find("%s") == std::string::npos) L_Info->SetCaption(designedInfo);
  // Names come from the peer: shown as they are, an "&" included.
  L_Title->SetShowAccelChar(false);
  L_Info->SetShowAccelChar(false);
  RB_Allow->SetChecked(true);
  CB_AddToContacts->SetChecked(true);
}

TQVO_AuthSubscrForm::~TQVO_AuthSubscrForm() { Unlist(); }

void TQVO_AuthSubscrForm::Unlist() {
  AuthSubscrForms.erase(std::remove(AuthSubscrForms.begin(), AuthSubscrForms.end(), this), AuthSubscrForms.end());
}

void TQVO_AuthSubscrForm::FormShow() {
  const std::string display = CombineNameNumber(WatcherName, Watcher);
  for (int i = 0; i < ComponentCount(); ++i) {
    ui::Component* c = Components(i);
    if (auto* label = dynamic_cast<ui::TLabel*>(c)) {
      const std::string pattern = label->Caption();
      const std::string whole = WatcherCaption(pattern, display);
      if (whole == pattern) continue;
      // The name is shortened so that the sentence around it shows whole.
      const std::string shown = FitNameIntoCaption(pattern, display, label->Font(), [label](const std::string& text) {
        label->SetCaption(text);
        return label->DisplayText() == text;
      });
      label->SetCaption(shown);
      if (shown != whole) {
        label->SetHint(whole);
        label->SetShowHint(true);
      }
    } else if (dynamic_cast<ui::TCheckBox*>(c) != nullptr || dynamic_cast<ui::TRadioButton*>(c) != nullptr) {
      auto* button = static_cast<ui::TButtonControl*>(c);
      const std::string pattern = button->Caption();
      const std::string whole = WatcherCaption(pattern, display);
      if (whole == pattern) continue;
      // "&" marks a mnemonic on a button: the name's own are doubled.
      const auto onButton = [](const std::string& text) {
        std::string doubled;
        for (char ch : text) doubled += ch == '&' ? std::string("&&") : std::string(1, ch);
        return doubled;
      };
      const std::string shown = FitNameIntoCaption(pattern, display, button->Font(), [&](const std::string& text) {
        button->SetCaption(onButton(text));
        return button->QtButton()->sizeHint().width() <= button->Width();
      });
      button->SetCaption(onButton(shown));
      if (shown != whole) {
        button->SetHint(whole);
        button->SetShowHint(true);
      }
    }
  }
}

void TQVO_AuthSubscrForm::B_OKClick() {
  TDesktopHost* desktop = DesktopHost();
  TQVO_Contact* own = desktop != nullptr ? desktop->OwnContact() : nullptr;
  const std::string storedAllow = own != nullptr ? own->Properties.Values("AllowPresence") : std::string();
  const std::string storedDeny = own != nullptr ? own->Properties.Values("DenyPresence") : std::string();
  std::string allow = storedAllow, deny = storedDeny;
  if (RB_Allow->Checked()) {
    allow = WithWatcherInFront(allow, Watcher);
    AllowWatcher(Watcher, TransactionID, EventID);
  } else if (RB_Deny->Checked() || RB_Block->Checked()) {
    // Blocking answers as denying; the blocked-users list is left alone.
    deny = WithWatcherInFront(deny, Watcher);
    RejectWatcher(Watcher, TransactionID, EventID);
  }
  try {
    // The watcher becomes a contact of its own, keyed by its own address: the name it gives itself, and a number in
    // it, are its words and pick no contact of the user's. Only a contact whose address is the watcher's is it.
    if (desktop != nullptr && CB_AddToContacts->Checked() && desktop->ContactWithAddress(Watcher) == nullptr) {
      TQVO_Contact* contact = desktop->ContactForKey(Watcher);
      if (contact->Loaded) {
        Log(3, "", {"AuthSubscr", "WARNING: a contact of that key is another's; not changed", Watcher});
      } else {
        contact->Properties.SetValue("IMAlias", Watcher);
        contact->SetDisplayName(WatcherName);
        contact->UpdateListItem(false);
        contact->Save();
      }
    }
    if (own != nullptr && (allow != storedAllow || deny != storedDeny)) {
      own->Properties.SetValue("AllowPresence", allow);
      own->Properties.SetValue("DenyPresence", deny);
      own->Save();
    }
  } catch (const std::exception& e) {
    Log(1, "", {"AuthSubscr", "EXCEPTION", base::ExceptionClassName(e), base::ExceptionMessage(e)});
    return;
  }
  Close();
}

void TQVO_AuthSubscrForm::DialogClose(ui::TCloseAction& action) {
  action = ui::TCloseAction::caFree;
  Unlist();
  // A place is free: the oldest waiting requests are taken up until one asks (the lists may answer the others).
  while (!PendingWatcherRequests.empty() && AuthSubscrForms.size() < kMaxAuthSubscrForms && DesktopHost() != nullptr) {
    const TWatcherRequest next = PendingWatcherRequests.front();
    PendingWatcherRequests.pop_front();
    DesktopHost()->HandleWatcherRequest(next.Watcher, next.DisplayText, next.TransactionID, next.EventID);
  }
}

}  // namespace app
