#pragma once
// TQVO_MyProfile: edits the properties of a contact record: the own profile, and a contact when it is added,
// edited or viewed. The logic is generic: each editable control is bound to the property it edits, and loading
// and saving follow the control's kind (edit, memo, list that takes free text, fixed list).
//
// Fixed lists carry the stored key as the item's data and show the text ("194" shows "Slovenija"). A stored value
// that no item has is added as an item, so that it survives a save. The memo keeps line breaks as the bytes
// 02 03. The birth date is "birthDate" as "yyyy-mm-dd". The portrait is "JPEG" and four blanks, then the Base64
// text of a JPEG (quality 80) of the picture fitted and centred into the portrait box.
#include <QRect>
#include <QSize>
#include <memory>
#include <string>
#include <vector>

#include "app/dialogs/ContactDialogs.h"
#include "app/dialogs/DialogFrame.h"
#include "base/DateTime.h"
#include "ui/controls/Label.h"
#include "ui/graphics/Bitmap.h"
#include "ui/standard/Buttons.h"
#include "ui/standard/Edit.h"
#include "ui/standard/Image.h"
#include "ui/standard/Lists.h"

class QTimer;

namespace app {

class TQVO_MyProfile : public TQVO_DialogFrame, public TProfileDialog, public TAddContactDialog {
 public:
  explicit TQVO_MyProfile(ui::Component* owner);

  // The title, and under it the note (L_TitleInfo) with its sign (Image_Info); without a note that row closes up.
  ui::TLabel* L_Title;
  ui::TImage* Image_Info;
  ui::TLabel* L_TitleInfo;
  // Every field has its label: L_<field> for E_<field>, L_BirthDate for the three birth boxes.
  ui::TLabel* L_DisplayName;
  ui::TEdit* E_DisplayName;
  ui::TLabel* L_IMAlias;
  ui::TEdit* E_IMAlias;
  ui::TLabel* L_Email;
  ui::TEdit* E_Email;
  ui::TLabel* L_HomePhone;
  ui::TEdit* E_HomePhone;
  ui::TLabel* L_WorkPhone;
  ui::TEdit* E_WorkPhone;
  ui::TLabel* L_MobilePhone;
  ui::TEdit* E_MobilePhone;
  ui::TLabel* L_VoipPhone;
  ui::TEdit* E_VoipPhone;
  ui::TLabel* L_City;
  ui::TEdit* E_City;
  ui::TLabel* L_State;
  ui::TEdit* E_State;
  ui::TLabel* L_Homepage;
  ui::TEdit* E_Homepage;
  ui::TLabel* L_AboutMe;
  ui::TEdit* E_AboutMe;
  ui::TImage* Image_EmailInfo;
  ui::TLabel* L_EmailInfo;
  ui::TImage* Image_Portrait;
  ui::TButton* B_PortraitChange;
  ui::TButton* B_PortraitReset;
  ui::TButton* B_FindContact;
  ui::TLabel* L_BirthDate;
  ui::TComboBox* CB_BirthDay;
  ui::TComboBox* CB_BirthMonth;
  ui::TComboBox* CB_BirthYear;
  ui::TLabel* L_Country;
  ui::TComboBox* CB_Country;
  ui::TLabel* L_Gender;
  ui::TComboBox* CB_Gender;
  ui::TLabel* L_Language;
  ui::TComboBox* CB_Language;
  ui::TLabel* L_LinesSlot;
  ui::TComboBox* CB_LinesSlot;
  ui::TLabel* L_Ringtone;
  ui::TComboBox* CB_Ringtone;
  ui::TCheckBox* CB_Presence;
  ui::TLabel* L_Info_Presence;
  ui::TCheckBox* CB_ShowMyContactCount;
  ui::TCheckBox* CB_ShowMyTime;
  ui::TLabel* L_LocalTime;
  // A new contact's word on who sees its details, beside the buttons; hidden when empty.
  ui::TLabel* L_DetailsAllUsers;
  ui::TButton* B_Update;
  ui::TButton* B_Cancel;
  QTimer* Timer;

  ui::Bitmap DefaultPortrait;
  std::string MasterId;
  std::string PortraitData;

  // The property a control edits; empty for none.
  std::string PropertyOf(const ui::Component* Control) const;

  void LoadFromContact(const TQVO_Contact& Contact) override;
  void SaveToContact(TQVO_Contact& Contact) override;
  // MasterId, or a new braced GUID when it is empty.
  std::string GetMasterId() override;
  // From the birth boxes: 0 when all are empty, -1 for an impossible date.
  base::TDateTime BirthDate() const;

  void SetTitle(const std::string& Title, const std::string& Note) override;
  void ShowReadOnly(const std::string& IMAlias, const std::string& VoipPhone) override;
  void SetPresenceAllowed(bool Allowed) override { CB_Presence->SetChecked(Allowed); }
  void PrepareForNewContact(const std::string& Title, const std::string& TitleInfo,
                            const std::string& DetailsAllUsers, const std::string& UpdateCaption) override;
  ui::TModalResult ShowModal() override { return TQVO_DialogFrame::ShowModal(); }
  std::string IMAlias() override { return E_IMAlias->Text(); }
  bool PresenceAllowed() override { return CB_Presence->Checked(); }

  void FormShow();
  void TimerTimer();
  // An invalid birth date keeps the dialog open (the day box gets the focus); else it closes with OK.
  void B_UpdateClick();
  void B_PortraitChangeClick();
  void B_PortraitResetClick();
  // The picture of File fitted into the portrait box becomes the portrait; false (nothing changed) when the file
  // is no picture.
  bool ChangePortrait(const std::string& File);

  // Where a picture of size Picture lies in Box: scaled to fit, centred.
  static QRect FitPortrait(QSize Picture, QSize Box);
  // The ring tones: file names without extension of "RingTones/*.wav" in Folder.
  static std::vector<std::string> RingtoneNames(const std::string& Folder);

 protected:
  void BeforeSkinSave() override;

 private:
  struct TBinding {
    ui::Component* Control;
    std::string Property;
  };
  std::vector<TBinding> bindings_;
  // The title line, shortened to its place; the note, whole over its two lines.
  void ShowTitle(const std::string& Text);
  void ShowNote(const std::string& Text);
  // Shows the note's row with a note, else closes it up (once); OpenNoteRow puts the controls back.
  void ArrangeNoteRow();
  void OpenNoteRow();
  std::vector<ui::Control*> closedUp_;  // the form's own controls, moved up while the row is closed
  int noteRow_ = 0;
  void Bind(ui::Component* Control, const std::string& Property) { bindings_.push_back({Control, Property}); }
  void ShowPortrait();
};

// The desktop form's profile dialogs.
std::unique_ptr<TProfileDialog> MakeProfileDialog();
std::unique_ptr<TAddContactDialog> MakeAddContactDialog();

}  // namespace app
