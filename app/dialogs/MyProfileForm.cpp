/*
 * Lets the user edit a person's record, for the own profile as well as for a contact. The
 * constructor makes the controls, binds them to property names, loads the skin and then fills the
 * lists. LoadFromContact and SaveToContact run over the same bindings and treat the portrait and
 * the birth date apart. Showing the form settles which notes are visible and moves the controls to
 * suit. The buttons set a modal result and store nothing, so the caller has to call SaveToContact
 * after mrOk.
 */
#include "app/dialogs/MyProfileForm.h"

#include <QApplication>
#include <QBuffer>
#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QImageWriter>
#include <QPainter>
#include <QThread>
#include <QTime>
#include <QTimer>
#include <QUuid>

#include "app/desktop/DesktopTexts.h"
#include "app/dialogs/DesktopHost.h"
#include "app/dialogs/MessageBoxForm.h"
#include "app/dialogs/ProfileTables.h"
#include "base/StringList.h"
#include "base/SysUtils.h"
#include "base/core/SysClock.h"
#include "base/sys/Base64.h"
#include "platform/Process.h"
#include "ui/graphics/Drawing.h"

namespace app {

namespace {

// Leads the portrait text that ChangePortrait writes: the format's name padded with blanks to
// eight characters, with the Base64 data right behind it.
const char kPortraitPrefix[] = "JPEG    ";
// The memo's line break as the directory stores it.
const char kStoredBreak[] = "\x02\x03";

// The search goes on behind the inserted text, so a To that contains From is not replaced again.
// From must not be empty: an empty one is found at every place and the loop would not end.
std::string Replaced(std::string Text, const std::string& From, const std::string& To) {
  for (size_t at = Text.find(From); at != std::string::npos; at = Text.find(From, at + To.size()))
    Text.replace(at, From.size(), To);
  return Text;
}

// The key is kept as the item's user data, where LoadFixedList and SavedListValue look for it with
// itemData.
void FillKeyed(ui::TComboBox* List, const std::vector<TProfileListItem>& Items) {
  for (const TProfileListItem& item : Items)
    List->ComboWidget()->addItem(QString::fromStdString(item.Text), QString::fromStdString(item.Key));
}

// Counts from From to To with both ends included, downwards when From is the larger. The end is
// tested after adding, so equal ends give one item.
void FillNumbers(ui::TComboBox* List, int From, int To) {
  const int step = From <= To ? 1 : -1;
  for (int n = From;; n += step) {
    List->AddItem(std::to_string(n));
    if (n == To) break;
  }
}

// The exact item, else the item whose key is Value ignoring case, else Value added as an item of its own.
void LoadFixedList(ui::TComboBox* List, const std::string& Value) {
  QComboBox* combo = List->ComboWidget();
  const QString value = QString::fromStdString(Value);
  // No value chooses nothing (the "none" entries have no text but a key of their own).
  int index = Value.empty() ? -1 : combo->findText(value, Qt::MatchExactly | Qt::MatchCaseSensitive);
  // Runs when the text was not found, and stops at the first match. A stored "de" would thus
  // choose an item whose key is "DE", whatever text it shows.
  for (int i = 0; index < 0 && i < combo->count(); ++i) {
    const QString key = combo->itemData(i).toString();
    if (!key.isEmpty() && key.compare(value, Qt::CaseInsensitive) == 0) index = i;
  }
  // A value the list does not know becomes an item with itself as key, so saving gives it back
  // unchanged instead of losing it.
  if (index < 0 && !Value.empty()) {
    combo->addItem(value, value);
    index = combo->count() - 1;
  }
  combo->setCurrentIndex(index);
}

// The chosen item's key, else the text shown.
std::string SavedListValue(const ui::TComboBox* List) {
  const QComboBox* combo = List->ComboWidget();
  const int index = combo->currentIndex();
  // Keys count only where the user cannot type, since typed text may differ from the item last
  // chosen. Items without a key, such as the line slots, fall through to their text.
  if (List->Style() == ui::TComboBoxStyle::csDropDownList && index >= 0) {
    const QString key = combo->itemData(index).toString();
    if (!key.isEmpty()) return key.toStdString();
  }
  return List->Text();
}

}  // namespace

// The order matters: controls and bindings come first, then FormCreate lets the skin work on them,
// and whatever must win over the skin or be read from it follows.
TQVO_MyProfile::TQVO_MyProfile(ui::Component* owner)
    : TQVO_DialogFrame(owner, "QVO_MyProfile", TDialogCommands::Global, true) {
  // The form belongs to the GUI thread: made elsewhere it is a fault worth hearing.
  if (QThread::currentThread() != QApplication::instance()->thread()) QApplication::beep();
  SetCaption("My profile");
  SetBounds(0, 0, 600, 500);
  // The title, and under it the note with its sign; a dialog without a note closes that row up when shown.
  L_Title = MakeControl<ui::TLabel>("L_Title", 16, 12, 568, 20);
  L_Title->SetAutoSize(false);
  L_Title->SetCaption("My profile");
  Image_Info = MakeControl<ui::TImage>("Image_Info", 16, 40, 16, 16);
  L_TitleInfo = MakeControl<ui::TLabel>("L_TitleInfo", 38, 38, 546, 32);
  L_TitleInfo->SetAutoSize(false);
  L_TitleInfo->SetWordWrap(true);
  // Each field with its label on its left: the personal details in the left column, the rest on the right.
  auto caption = [this](const char* name, const char* text, int left, int top, int width) {
    auto* label = MakeControl<ui::TLabel>(name, left, top + 4, width, 16);
    label->SetCaption(text);
    return label;
  };
  auto edit = [&](ui::TLabel*& label, const char* labelName, const char* text, const char* name, int row) {
    // Rows are 30 apart, starting at 80: row 3 lies at 170 and the last one, row 10, at 380. The
    // label sits 4 lower than its field to line up with the text.
    const int top = 80 + 30 * row;
    label = caption(labelName, text, 16, top, 100);
    return MakeControl<ui::TEdit>(name, 120, top, 192, 24);
  };
  E_DisplayName = edit(L_DisplayName, "L_DisplayName", "Display name:", "E_DisplayName", 0);
  E_IMAlias = edit(L_IMAlias, "L_IMAlias", "Chat address:", "E_IMAlias", 1);
  E_Email = edit(L_Email, "L_Email", "E-mail:", "E_Email", 2);
  E_HomePhone = edit(L_HomePhone, "L_HomePhone", "Home phone:", "E_HomePhone", 3);
  E_WorkPhone = edit(L_WorkPhone, "L_WorkPhone", "Work phone:", "E_WorkPhone", 4);
  E_MobilePhone = edit(L_MobilePhone, "L_MobilePhone", "Mobile phone:", "E_MobilePhone", 5);
  E_VoipPhone = edit(L_VoipPhone, "L_VoipPhone", "VoIP number:", "E_VoipPhone", 6);
  E_City = edit(L_City, "L_City", "City:", "E_City", 7);
  E_State = edit(L_State, "L_State", "State:", "E_State", 8);
  E_Homepage = edit(L_Homepage, "L_Homepage", "Homepage:", "E_Homepage", 9);
  E_Homepage->SetText("http://");
  E_AboutMe = edit(L_AboutMe, "L_AboutMe", "About me:", "E_AboutMe", 10);
  Image_EmailInfo = MakeControl<ui::TImage>("Image_EmailInfo", 16, 414, 16, 16);
  L_EmailInfo = MakeControl<ui::TLabel>("L_EmailInfo", 38, 414, 274, 16);
  Image_Portrait = MakeControl<ui::TImage>("Image_Portrait", 328, 80, 96, 96);
  B_PortraitChange = MakeControl<ui::TButton>("B_PortraitChange", 436, 80, 148, 28);
  B_PortraitChange->SetCaption("Change...");
  B_PortraitReset = MakeControl<ui::TButton>("B_PortraitReset", 436, 114, 148, 28);
  B_PortraitReset->SetCaption("Reset to Default");
  B_FindContact = MakeControl<ui::TButton>("B_FindContact", 436, 148, 148, 28);
  B_FindContact->SetCaption("Find in directory");
  auto list = [&](ui::TLabel*& label, const char* labelName, const char* text, const char* name, int top,
                  ui::TComboBoxStyle style) {
    label = caption(labelName, text, 328, top, 72);
    auto* c = MakeControl<ui::TComboBox>(name, 404, top, 180, 24);
    c->SetStyle(style);
    return c;
  };
  using ui::TComboBoxStyle;
  CB_BirthDay = list(L_BirthDate, "L_BirthDate", "Birth date:", "CB_BirthDay", 188, TComboBoxStyle::csDropDown);
  // list() makes a box 180 wide. The day is cut to 48 so that month and year fit beside it: 404 to
  // 452, 458 to 514 and 520 to 584, the same right edge as the boxes below.
  CB_BirthDay->SetBounds(404, 188, 48, 24);
  CB_BirthMonth = MakeControl<ui::TComboBox>("CB_BirthMonth", 458, 188, 56, 24);
  CB_BirthYear = MakeControl<ui::TComboBox>("CB_BirthYear", 520, 188, 64, 24);
  CB_Country = list(L_Country, "L_Country", "Country:", "CB_Country", 218, TComboBoxStyle::csDropDownList);
  CB_Gender = list(L_Gender, "L_Gender", "Gender:", "CB_Gender", 248, TComboBoxStyle::csDropDownList);
  CB_Language = list(L_Language, "L_Language", "Language:", "CB_Language", 278, TComboBoxStyle::csDropDownList);
  CB_LinesSlot = list(L_LinesSlot, "L_LinesSlot", "Line slot:", "CB_LinesSlot", 308, TComboBoxStyle::csDropDownList);
  CB_Ringtone = list(L_Ringtone, "L_Ringtone", "Ring tone:", "CB_Ringtone", 338, TComboBoxStyle::csDropDown);
  CB_Presence = MakeControl<ui::TCheckBox>("CB_Presence", 328, 370, 256, 20);
  CB_Presence->SetCaption("My presence");
  // The check box's explanation, under its caption.
  L_Info_Presence = MakeControl<ui::TLabel>("L_Info_Presence", 350, 392, 234, 32);
  L_Info_Presence->SetWordWrap(true);
  L_Info_Presence->SetCaption("Allow this contact to see your online status");
  CB_ShowMyContactCount = MakeControl<ui::TCheckBox>("CB_ShowMyContactCount", 328, 420, 256, 20);
  CB_ShowMyContactCount->SetCaption("Show how many contacts I have");
  CB_ShowMyContactCount->SetVisible(false);
  CB_ShowMyTime = MakeControl<ui::TCheckBox>("CB_ShowMyTime", 328, 420, 256, 20);
  CB_ShowMyTime->SetCaption("Show my local time");
  CB_ShowMyTime->SetVisible(false);
  L_LocalTime = MakeControl<ui::TLabel>("L_LocalTime", 328, 420, 256, 16);
  L_LocalTime->SetVisible(false);
  // What a new contact's details are for, beside the buttons.
  L_DetailsAllUsers = MakeControl<ui::TLabel>("L_DetailsAllUsers", 16, 452, 376, 32);
  L_DetailsAllUsers->SetAutoSize(false);
  L_DetailsAllUsers->SetWordWrap(true);
  B_Update = MakeControl<ui::TButton>("B_Update", 408, 456, 84, 28);
  B_Update->SetCaption("Update");
  B_Update->SetDefault(true);
  B_Cancel = MakeControl<ui::TButton>("B_Cancel", 500, 456, 84, 28);
  B_Cancel->SetCaption("Cancel");
  B_Cancel->SetCancel(true);
  // Made here but started in FormShow, so it does not tick while the dialog is merely being
  // prepared.
  Timer = new QTimer(this);
  Timer->setInterval(100);
  QObject::connect(Timer, &QTimer::timeout, this, [this] { TimerTimer(); });

  // Each name is a key in the contact's Properties, used for both loading and saving, so changing
  // one here cuts the field off from values already stored. CB_Presence is not bound, and neither
  // loading nor saving touches it.
  Bind(E_DisplayName, "DisplayName");
  Bind(CB_Gender, "Gender");
  Bind(CB_Country, "Country");
  Bind(E_State, "State");
  Bind(E_City, "City");
  Bind(CB_Language, "Language");
  Bind(E_HomePhone, "HomePhone");
  Bind(E_WorkPhone, "WorkPhone");
  Bind(E_MobilePhone, "MobilePhone");
  Bind(E_VoipPhone, "VoipPhone");
  Bind(E_IMAlias, "IMAlias");
  Bind(E_Email, "EMail");
  Bind(E_Homepage, "Homepage");
  Bind(E_AboutMe, "AboutMe");
  Bind(CB_Ringtone, "Ringtone");
  Bind(CB_LinesSlot, "LinesSlot");

  B_Update->OnClick = [this](ui::Component&) { B_UpdateClick(); };
  B_Cancel->OnClick = [this](ui::Component&) { SetModalResult(ui::mrCancel); };
  B_PortraitChange->OnClick = [this](ui::Component&) { B_PortraitChangeClick(); };
  B_PortraitReset->OnClick = [this](ui::Component&) { B_PortraitResetClick(); };
  OnShow = [this](ui::Component&) { FormShow(); };
  FormCreate();

  // Read after FormCreate, so it is the picture the skin supplies. Resetting the portrait and
  // showing a record without one both come back to it.
  DefaultPortrait = Image_Portrait->Picture();
  // The empty first entry is the way back to no choice, since nothing can be typed or deleted in
  // this box. CB_LinesSlot gets one for the same reason.
  CB_Gender->SetItems({"", "male", "female"});
  FillNumbers(CB_BirthDay, 1, 31);
  FillNumbers(CB_BirthMonth, 1, 12);
  const int year = QDate::currentDate().year();
  // The newest year comes first: in 2024 the list runs from 2024 down to 1924, 101 entries.
  FillNumbers(CB_BirthYear, year, year - 100);
  FillKeyed(CB_Country, ProfileCountries());
  FillKeyed(CB_Language, ProfileLanguages());
  base::TStringList lineSlots;
  // Without a collector the list stays empty, and the box offers just its empty entry.
  CollectLineSlots(lineSlots);
  CB_LinesSlot->AddItem("");
  for (int i = 0; i < lineSlots.Count(); ++i) CB_LinesSlot->AddItem(lineSlots.Strings(i));
  CB_Ringtone->SetItems(RingtoneNames(platform::ProgramFolder()));
  // A QComboBox makes its first item current when it is filled, so the choice is taken back here.
  // Otherwise a new record would be saved with the first country and language.
  for (ui::TComboBox* fixed : {CB_Gender, CB_Country, CB_Language, CB_LinesSlot}) fixed->SetItemIndex(-1);
  // The three date boxes must be empty together, because BirthDate takes that, and nothing less,
  // as no date.
  CB_BirthDay->SetText("");
  CB_BirthMonth->SetText("");
  CB_BirthYear->SetText("");
  // The directory's page for adding this record; the main window fills the placeholders when it is clicked.
  B_FindContact->SetCommand("START:http://<WEBDOMAIN>/orvela/user/addContact.php?username=<WEBUSERNAME>"
                            "&masterid=<MASTERID>");
  // Titles and notes show names and stored texts as they are.
  for (ui::TLabel* label : {L_Title, L_TitleInfo, L_DetailsAllUsers}) label->SetShowAccelChar(false);
  L_DetailsAllUsers->SetCaption("");
  // A new record's homepage starts with the web scheme (the layout empties the box).
  if (E_Homepage->Text().empty()) E_Homepage->SetText("http://");
  // Hidden whatever the layout says: they are not stored.
  CB_ShowMyContactCount->SetVisible(false);
  CB_ShowMyTime->SetVisible(false);
  L_LocalTime->SetVisible(false);
  // The layout places the presence box as a field; it is a check box and writes like the dialog's others.
  CB_Presence->SetFont(CB_ShowMyTime->Font());
}

// Finds the property by comparing pointers; a control without a binding gives an empty text.
std::string TQVO_MyProfile::PropertyOf(const ui::Component* Control) const {
  for (const TBinding& b : bindings_)
    if (b.Control == Control) return b.Property;
  return {};
}

void TQVO_MyProfile::LoadFromContact(const TQVO_Contact& Contact) {
  // Kept for GetMasterId, which returns the contact's own id as long as this is not empty.
  MasterId = Contact.ContactID();
  E_DisplayName->SetText(Contact.GetDisplayName());
  PortraitData = Contact.Properties.Values("portrait");
  for (const TBinding& b : bindings_) {
    const std::string value = Contact.Properties.Values(b.Property);
    // Tested before the TEdit case, which this control would match as well, because its stored
    // breaks must first become line feeds.
    if (b.Control == E_AboutMe) {
      E_AboutMe->SetText(Replaced(value, kStoredBreak, "\n"));
    } else if (auto* e = dynamic_cast<ui::TEdit*>(b.Control)) {
      e->SetText(value);
    } else if (auto* c = dynamic_cast<ui::TComboBox*>(b.Control)) {
      // A pure drop-down list can show nothing but its items, so the value must be matched or
      // added; an editable box takes any text directly.
      if (c->Style() == ui::TComboBoxStyle::csDropDownList)
        LoadFixedList(c, value);
      else
        c->SetText(value);
    }
  }
  std::string birth = Contact.Properties.Values("birthDate");
  // An all-zero date is a stored form of no date and is treated like an empty value.
  if (birth == "0000-00-00") birth.clear();
  const base::TDateTime date = base::ParseDateTimeStampDef(birth, 0);
  // 0 stands for no date, as in BirthDate. Empty boxes are saved as 1899-12-30, which is day 0, so
  // they come back here as empty boxes.
  if (date == 0) {
    CB_BirthDay->SetText("");
    CB_BirthMonth->SetText("");
    CB_BirthYear->SetText("");
  } else {
    int y = 0, m = 0, d = 0;
    base::DecodeDate(date, y, m, d);
    CB_BirthDay->SetText(std::to_string(d));
    CB_BirthMonth->SetText(std::to_string(m));
    CB_BirthYear->SetText(std::to_string(y));
  }
  // Before the dialog is shown this can wait, since FormShow draws the portrait; a dialog already
  // on the screen needs it now.
  if (isVisible()) ShowPortrait();
}

void TQVO_MyProfile::SaveToContact(TQVO_Contact& Contact) {
  for (const TBinding& b : bindings_) {
    std::string value;
    // CR LF is reduced to LF first, or a CR would stay in front of each stored break. "a", CR LF,
    // "b" is stored as "a", the bytes 2 and 3, "b".
    if (b.Control == E_AboutMe)
      value = Replaced(Replaced(E_AboutMe->Text(), "\r\n", "\n"), "\n", kStoredBreak);
    else if (auto* e = dynamic_cast<ui::TEdit*>(b.Control))
      value = e->Text();
    else if (auto* c = dynamic_cast<ui::TComboBox*>(b.Control))
      value = SavedListValue(c);
    Contact.Properties.SetValue(b.Property, value);
  }
  Contact.SetDisplayName(E_DisplayName->Text());
  // Written from the kept text and not from the picture on the form, so an untouched portrait goes
  // back exactly as it was loaded, without another JPEG compression.
  Contact.Properties.SetValue("portrait", PortraitData);
  // No date is the date 0, which the directory has always been sent as 1899-12-30.
  const base::TDateTime date = BirthDate();
  std::string birth;
  // -1 marks boxes that form no date, and the property is then stored empty. B_UpdateClick refuses
  // such input, so this matters to a caller that saves without it.
  if (date != -1) {
    int y = 0, m = 0, d = 0;
    base::DecodeDate(date, y, m, d);
    // Month and day are padded to two digits: 5 March 1980 becomes "1980-03-05".
    birth = QDate(y, m, d).toString(QStringLiteral("yyyy-MM-dd")).toStdString();
  }
  Contact.Properties.SetValue("birthDate", birth);
}

// With no id loaded, each call makes a new one and does not keep it, so a caller that needs the
// same id twice must hold on to the first.
std::string TQVO_MyProfile::GetMasterId() {
  if (!MasterId.empty()) return MasterId;
  return QUuid::createUuid().toString(QUuid::WithBraces).toUpper().toStdString();
}

base::TDateTime TQVO_MyProfile::BirthDate() const {
  const std::string d = base::Trim(CB_BirthDay->Text());
  const std::string m = base::Trim(CB_BirthMonth->Text());
  const std::string y = base::Trim(CB_BirthYear->Text());
  // Three empty boxes give 0, a valid answer meaning no date; a partly filled date goes on to the
  // check below.
  if (d.empty() && m.empty() && y.empty()) return 0;
  base::TDateTime date = 0;
  // A part that is missing or not a number counts as 0, and there is no day 0 or month 0. A day
  // alone therefore gives -1, and so does 31 with month 2.
  if (!base::TryEncodeDate(base::StrToIntDef(y, 0), base::StrToIntDef(m, 0), base::StrToIntDef(d, 0), date))
    return -1;
  return date;
}

// The window's caption takes the full title, while the label may have to shorten it.
void TQVO_MyProfile::SetTitle(const std::string& Title, const std::string& Note) {
  SetCaption(Title);
  ShowTitle(Title);
  ShowNote(Note);
}

void TQVO_MyProfile::ShowTitle(const std::string& Text) {
  // A contact's name may be longer than the line: cut with "..", whole as the hint.
  const std::string shown = ui::ShortenTextToWidth(Text, L_Title->Width(), &L_Title->Font());
  L_Title->SetCaption(shown);
  // The hint is emptied when the title fits, so that the hint of an earlier, longer title does not
  // linger.
  L_Title->SetHint(shown != Text ? Text : std::string());
  L_Title->SetShowHint(shown != Text);
}

void TQVO_MyProfile::ShowNote(const std::string& Text) {
  // A stored text: its leading blank goes, and the product word becomes the provider's.
  L_TitleInfo->SetCaption(ReplaceBrandWords(base::Trim(Text)));
}

// Has to follow LoadFromContact, which would overwrite both texts. Read-only fields stay bound, so
// SaveToContact writes these values as well.
void TQVO_MyProfile::ShowReadOnly(const std::string& Alias, const std::string& VoipPhone) {
  E_IMAlias->SetText(Alias);
  E_IMAlias->SetReadOnly(true);
  E_VoipPhone->SetText(VoipPhone);
  E_VoipPhone->SetReadOnly(true);
  // The own profile grants no presence to itself.
  CB_Presence->SetVisible(false);
  L_Info_Presence->SetVisible(false);
}

void TQVO_MyProfile::PrepareForNewContact(const std::string& Title, const std::string& TitleInfo,
                                          const std::string& DetailsAllUsers, const std::string& UpdateCaption) {
  SetCaption(Title);
  ShowTitle(Title);
  ShowNote(TitleInfo);
  L_DetailsAllUsers->SetCaption(ReplaceBrandWords(base::Trim(DetailsAllUsers)));
  B_Update->SetCaption(UpdateCaption);
  // An empty caption makes FormShow hide this line together with its sign.
  L_EmailInfo->SetCaption("");
  E_IMAlias->SetReadOnly(false);
  CB_Presence->SetChecked(true);
  // Without an id, GetMasterId makes one for the new contact. A LoadFromContact after this call
  // would bring in the loaded contact's id again.
  MasterId.clear();
}

void TQVO_MyProfile::FormShow() {
  // Each sign and explanation shows only with its text (or its check box).
  Image_EmailInfo->SetVisible(L_EmailInfo->Visible() && !L_EmailInfo->Caption().empty());
  L_EmailInfo->SetVisible(!L_EmailInfo->Caption().empty());
  L_Info_Presence->SetVisible(CB_Presence->Visible());
  L_DetailsAllUsers->SetVisible(!L_DetailsAllUsers->Caption().empty());
  ArrangeNoteRow();
  ShowPortrait();
  // Fills the time at once, since the first tick comes 100 ms later.
  TimerTimer();
  Timer->start();
}

// Brings the layout in line with the note in either direction, so it may run at each show, also
// when the note has come or gone since the last one.
void TQVO_MyProfile::ArrangeNoteRow() {
  const bool note = !L_TitleInfo->Caption().empty();
  L_TitleInfo->SetVisible(note);
  Image_Info->SetVisible(note);
  if (note) {
    OpenNoteRow();
    return;
  }
  // Controls in closedUp_ mean that the row is closed already; going on would move them up a
  // second time.
  if (!closedUp_.empty()) return;
  // Without a note its row goes: everything under it moves up by the row, and the dialog is that much lower.
  const int below = L_TitleInfo->Top() + L_TitleInfo->Height();
  // The height is remembered, so that opening the row undoes exactly this move. With the places
  // set in the constructor, the note ends at 38 + 32 = 70 and the row is 36: a field at 80 goes to
  // 44, and a form 500 high becomes 464.
  noteRow_ = L_TitleInfo->Height() + 4;
  // The form's children also include objects that are no controls, such as the timer, and the cast
  // passes over them. A control that starts above the note's lower edge stays where it is.
  for (QObject* child : children()) {
    auto* control = dynamic_cast<ui::Control*>(child);
    if (control == nullptr || control->parentWidget() != this || control->Top() < below) continue;
    closedUp_.push_back(control);
    control->SetTop(control->Top() - noteRow_);
  }
  SetHeight(Height() - noteRow_);
}

// Moves back the remembered controls by the remembered height, whatever the label's size is now.
// Emptying the list makes a second call harmless. The pointers are not owned, so these controls
// must live as long as they are listed.
void TQVO_MyProfile::OpenNoteRow() {
  if (closedUp_.empty()) return;
  for (ui::Control* control : closedUp_) control->SetTop(control->Top() + noteRow_);
  closedUp_.clear();
  SetHeight(Height() + noteRow_);
}

// The row is not closed again here; the next show does that through ArrangeNoteRow.
void TQVO_MyProfile::BeforeSkinSave() {
  // The skin keeps the designed places, the note's row open.
  OpenNoteRow();
}

void TQVO_MyProfile::TimerTimer() {
  L_LocalTime->SetCaption(QTime::currentTime().toString(QStringLiteral("hh:mm")).toStdString());
}

void TQVO_MyProfile::B_UpdateClick() {
  // Only an impossible date is refused; empty boxes give 0 and pass.
  if (BirthDate() == -1) {
    CB_BirthDay->setFocus();
    QApplication::beep();
    // mrNone leaves the dialog open, with the focus on the day for correction.
    SetModalResult(ui::mrNone);
    return;
  }
  SetModalResult(ui::mrOk);
}

void TQVO_MyProfile::B_PortraitChangeClick() {
  const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Picture"), QString(),
                                                    QStringLiteral("Pictures (*.jpg *.jpeg *.png *.bmp *.gif)"));
  // A cancelled choice leaves the portrait as it is.
  if (file.isEmpty()) return;
  if (!ChangePortrait(file.toStdString()))
    ShowMessageBoxForm("Quillet", "The picture cannot be read: " + QDir::toNativeSeparators(file).toStdString());
}

void TQVO_MyProfile::B_PortraitResetClick() {
  // An empty text is how a record says that it has no portrait of its own, so SaveToContact then
  // clears the stored one too.
  PortraitData.clear();
  Image_Portrait->SetPicture(DefaultPortrait);
}

// Gives the largest rectangle of the picture's shape that fits the box, centred in the direction
// that has room left. A picture without width or height gives an empty rectangle, which also keeps
// the divisions below away from zero.
QRect TQVO_MyProfile::FitPortrait(QSize Picture, QSize Box) {
  if (Picture.width() <= 0 || Picture.height() <= 0) return {};
  // Compared as products: w/h <= W/H.
  if (static_cast<int64_t>(Picture.width()) * Box.height() <= static_cast<int64_t>(Box.width()) * Picture.height()) {
    // The height is the limit here. The products are taken in 64 bits because large pictures could
    // overflow an int. A picture of 100 x 200 in a box of 96 x 96 becomes 48 wide and starts at
    // 24.
    const int width = static_cast<int>(static_cast<int64_t>(Picture.width()) * Box.height() / Picture.height());
    return QRect((Box.width() - width) / 2, 0, width, Box.height());
  }
  // The width is the limit here: 200 x 100 in 96 x 96 becomes 48 high and starts 24 down.
  const int height = static_cast<int>(static_cast<int64_t>(Picture.height()) * Box.width() / Picture.width());
  return QRect(0, (Box.height() - height) / 2, Box.width(), height);
}

bool TQVO_MyProfile::ChangePortrait(const std::string& File) {
  const QImage picture(QString::fromStdString(File));
  if (picture.isNull()) {
    Log(3, "", {"Portrait", "not a picture", File});
    return false;
  }
  // The control's present size decides the size of the stored picture, so a skin that changes the
  // control changes new portraits too.
  const QSize box(Image_Portrait->Width(), Image_Portrait->Height());
  QImage canvas(box, QImage::Format_RGB888);
  // A new QImage has undefined content, so it must be filled. White then shows in the margins and
  // through the transparent parts of the picture, as this format has no alpha.
  canvas.fill(Qt::white);
  {
    // The block ends the painter before the canvas is shown and encoded, so the drawing is
    // complete by then.
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(FitPortrait(picture.size(), box), picture);
  }
  Image_Portrait->SetPicture(ui::Bitmap(canvas, ui::TPixelFormat::pf24bit));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(80);
  if (!writer.write(canvas)) {
    Log(3, "", {"Portrait", "JPEG", writer.errorString().toStdString()});
    return false;
  }
  // Replaced only once the JPEG has been written, so after a failure SaveToContact still has the
  // former portrait.
  PortraitData = kPortraitPrefix + base::Base64Encode(bytes.toStdString());
  return true;
}

void TQVO_MyProfile::ShowPortrait() {
  QImage picture;
  // Data that cannot be decoded shows the default picture but stays in PortraitData, so saving
  // passes it on unchanged.
  if (!PortraitData.empty() && LoadPortrait(PortraitData, picture))
    Image_Portrait->SetPicture(ui::Bitmap(picture, ui::TPixelFormat::pf24bit));
  else
    Image_Portrait->SetPicture(DefaultPortrait);
}

// Lists the names without their last extension, sorted by name: "a.b.wav" appears as "a.b". A
// missing folder gives an empty list, and the box still takes typed text.
std::vector<std::string> TQVO_MyProfile::RingtoneNames(const std::string& Folder) {
  std::vector<std::string> names;
  const QDir dir(QString::fromStdString(Folder + "/RingTones"));
  for (const QFileInfo& file : dir.entryInfoList({QStringLiteral("*.wav")}, QDir::Files, QDir::Name))
    names.push_back(file.completeBaseName().toStdString());
  return names;
}

// Both makers build the same form without an owner, so the returned pointer alone decides how long
// it lives. What tells the two uses apart is set by the calls made on it afterwards.
std::unique_ptr<TProfileDialog> MakeProfileDialog() { return std::make_unique<TQVO_MyProfile>(nullptr); }
std::unique_ptr<TAddContactDialog> MakeAddContactDialog() { return std::make_unique<TQVO_MyProfile>(nullptr); }

}  // namespace app
